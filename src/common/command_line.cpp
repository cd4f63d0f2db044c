// Command-line splitting with quotes anywhere and no escapes.
#include "common/command_line.h"

namespace quilmo {

// Walks the line once, skipping blanks and then collecting an argument up to the next blank
// outside quotes. A quote that is never closed runs to the end of the line, and "" standing alone
// gives an empty argument.
std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && static_cast<unsigned char>(line[pos]) <= 32) ++pos;
    if (pos >= line.size()) break;
    std::string arg;
    bool quoted = false;
    for (; pos < line.size(); ++pos) {
      const char c = line[pos];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && static_cast<unsigned char>(c) <= 32) {
        break;
      } else {
        arg.push_back(c);
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace quilmo
