// The system's error codes with the system's own words.
#include "platform/system_error.h"

namespace quilmo::platform {
namespace {

// Plugs SystemErrorText into std::error_code through a category with one shared instance.
class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "quilmo-system"; }
  std::string message(int error) const override { return SystemErrorText(error); }
  std::error_condition default_error_condition(int error) const noexcept override {
#ifdef _WIN32
    return std::system_category().default_error_condition(error);
#else
    // errno values are already std::errc's numbers, so ENOENT matches no_such_file_or_directory
    // without a mapping.
    return {error, std::generic_category()};
#endif
  }
};

}  // namespace

const std::error_category& SystemErrorCategory() {
  // Categories compare by address, so a second instance would make equal codes differ.
  static const Category category;
  return category;
}

}  // namespace quilmo::platform
