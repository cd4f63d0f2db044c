// A program's own settings file beside it (Konfan.conf, Scanvo.conf): name=value lines that
// may say which server a program trusts or what it scans. Whoever can write such a file
// decides that, so it is taken only when nobody but an administrator or the program's own
// account can change it; the user's environment never stands in for it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quilmo::platform {

struct ProgramConf {
  std::filesystem::path file;
  // Why the file is there but not taken, one German sentence naming the file and what to
  // change; empty when it is taken or when there is none.
  std::string ignored;
  // Whether the file is taken, and its text (UTF-8) then.
  bool taken = false;
  std::string text;

  // The value of `key` as in Kivo2.conf: the first line whose text before "=" is `key`
  // without regard to case, trimmed, without double quotes; empty when none.
  std::string Value(std::string_view key) const;
};

// Reads `file` when it exists, can be read, and neither it nor a folder on its way can be
// changed by anyone else (ChangeableOnTheWay). Never throws.
ProgramConf ReadProgramConf(const std::filesystem::path& file) noexcept;

// The file `name` beside the running program.
ProgramConf ReadConfBesideProgram(std::string_view name) noexcept;

}  // namespace quilmo::platform
