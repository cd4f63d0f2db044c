// The one place where a program's failure turns into a message and an exit code.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quilmo::platform {

// Makes `argc` and `argv` the program's arguments as UTF-8 text. On Windows they are read
// from the wide command line (the C runtime's argv there is in the ANSI code page, which
// loses characters); elsewhere they stay as they are. Call it first in main.
void UseUtf8Arguments(int& argc, char**& argv);

// The command line as one text (UTF-8), program name first, where the system keeps it so
// (Windows); nullopt where programs get their arguments already split.
std::optional<std::string> RawCommandLine();

enum class StdStream { kOut, kErr };

// The version of this build, shared by every program ("2.0.0").
const char* BuildVersion();

// Writes UTF-8 text to standard output or standard error. A Windows console gets it as wide
// characters, so that it shows every character whatever its code page; anywhere else (a
// pipe, a file, a POSIX terminal) the bytes are UTF-8.
void WriteStd(StdStream stream, std::string_view utf8);

// True when the command line asks for help ("--help", "-h" or "/?").
bool WantsHelp(int argc, char** argv);

// Raises the limit of open files to the most the system allows this process, so that a
// server with many clients does not run out of descriptors early.
void RaiseOpenFileLimit() noexcept;

// A write to a pipe or socket whose reader has gone fails with an error instead of ending
// the process.
void IgnoreBrokenPipe() noexcept;

// Ends the process at once with `exit_code`: standard output is flushed, nothing else runs
// (no destructors, no handlers at exit).
[[noreturn]] void EndProcessNow(int exit_code);

// The real main of every program: makes the arguments UTF-8 (UseUtf8Arguments), answers
// "--help", "-h" and "/?" with `usage`, and "--version" and "/VERSION" with "<program>
// <version>", on standard output and exit code 0, and else runs `body` as RunMain does.
int RunProgram(int& argc, char**& argv, const char* program, std::string_view usage,
               const std::function<int()>& body);

// Runs `body` and returns its exit code. A failure that escapes it is written to stderr
// (WriteStd) as "<program>: <message>" and ends the program with exit code 1 (or the ExitError's,
// platform/exit_error.h).
int RunMain(const char* program, const std::function<int()>& body);

}  // namespace quilmo::platform
