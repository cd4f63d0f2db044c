// POSIX: errno's text in the locale's language.
#include "platform/system_error.h"

#include <locale.h>

#include <cstring>

namespace quilmo::platform {

std::string SystemErrorText(int error) {
  // The locale's messages (LC_ALL, LC_MESSAGES or LANG, as the environment sets them) in
  // UTF-8, whatever the locale's own code set: the programs keep the C locale, whose code set
  // would turn every umlaut into "?". A locale that is not installed gives the C locale's.
  static const locale_t kMessages = [] {
    const locale_t messages = ::newlocale(LC_MESSAGES_MASK, "", static_cast<locale_t>(nullptr));
    if (messages == static_cast<locale_t>(nullptr)) return messages;
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", messages);
    if (utf8 == static_cast<locale_t>(nullptr)) ::freelocale(messages);
    return utf8;
  }();
  char buffer[256];
  if (kMessages == static_cast<locale_t>(nullptr))
    return ::strerror_r(error, buffer, sizeof buffer);
  const locale_t before = ::uselocale(kMessages);
  std::string text = ::strerror_r(error, buffer, sizeof buffer);
  ::uselocale(before);
  return text;
}

// Here both the system's and the generic category hold errno values.
std::string ErrorCodeText(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return SystemErrorText(error.value());
  }
  return error.message();
}

std::string ErrorCodeText(const boost::system::error_code& error) {
  if (error.category() == boost::system::system_category() ||
      error.category() == boost::system::generic_category()) {
    return SystemErrorText(error.value());
  }
  return error.message();
}

}  // namespace quilmo::platform
