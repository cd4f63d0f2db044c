// The failure that ends a program with an exit code of its choosing: thrown where a program's
// input (its settings, its command line) makes going on pointless, caught by RunMain.
#pragma once

#include <stdexcept>
#include <string>

namespace quilmo::platform {

// A failure that ends the program with a chosen exit code and message.
class ExitError : public std::runtime_error {
 public:
  ExitError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace quilmo::platform
