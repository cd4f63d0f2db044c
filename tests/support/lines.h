// The lines of a text whose lines end in CR LF, without their line ends.
#pragma once

#include <string>
#include <vector>

namespace quilmo::test {

inline std::vector<std::string> CrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = text.find("\r\n", pos);
    lines.push_back(text.substr(pos, end - pos));
    pos = end == std::string::npos ? text.size() : end + 2;
  }
  return lines;
}

}  // namespace quilmo::test
