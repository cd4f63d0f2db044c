// Splitting a Windows command line into arguments by the rules the programs rely on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quilmo {

// Splits `line` at characters of code 32 or less. A double quote starts a quoted stretch,
// which may begin anywhere in an argument and runs to the next double quote; blanks inside
// it belong to the argument and the quotes themselves are dropped. Backslashes have no
// special meaning.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace quilmo
