// Scanvo's argument list: every command-line argument that holds "=", in order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quilmo::scan {

class TParameterList {
 public:
  TParameterList() = default;
  // Keeps every argument that contains "=", in command-line order.
  explicit TParameterList(const std::vector<std::string>& args);

  // The value of the first entry whose name (the text before its first "=") equals `key`
  // without regard to case; empty when there is none.
  std::string Value(std::string_view key) const;
  void Append(std::string entry) { entries_.push_back(std::move(entry)); }
  const std::vector<std::string>& entries() const { return entries_; }

 private:
  std::vector<std::string> entries_;
};

// True when an argument equals "hidden" once converted to lower case.
bool HasHiddenSwitch(const std::vector<std::string>& args);

}  // namespace quilmo::scan
