// Text files that the programs write themselves: scripts, help files, results, logs.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quilmo::platform {

// The bytes of a text file made of `lines`: system code page, no byte-order mark, every
// line (the last one included) ended with CR LF.
std::string TextFileBytes(const std::vector<std::string>& lines);

// Writes `lines` to `file`, created anew: an existing file is replaced durably and whole
// (ReplaceFileDurably), so it holds the old lines or the new ones. Throws
// std::runtime_error naming the file and the system's reason when it cannot be written.
void WriteTextFile(const std::filesystem::path& file, const std::vector<std::string>& lines);

}  // namespace quilmo::platform
