// Argument list lookups.
#include "scan/parameter_list.h"

#include "common/text_codec.h"

namespace quilmo::scan {

// Keeps the arguments that hold "=" for lookup by name; the hidden switch has none, so it is
// searched for in the full argument list instead.
TParameterList::TParameterList(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg.find('=') != std::string::npos) entries_.push_back(arg);
  }
}

std::string TParameterList::Value(std::string_view key) const {
  for (const auto& entry : entries_) {
    const size_t eq = entry.find('=');
    // Only the first "=" splits: filename=a=b.jpg gives a=b.jpg.
    if (EqualsIgnoreCase(std::string_view(entry).substr(0, eq), key)) return entry.substr(eq + 1);
  }
  return {};
}

bool HasHiddenSwitch(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (FoldCase(arg) == "hidden") return true;
  }
  return false;
}

}  // namespace quilmo::scan
