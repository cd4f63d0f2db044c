// What the fault lane's tables share: a child process run as another user, and the kinds of
// fault a file meets on a practice's computer.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>

namespace quilmo::test {

// The user that the tables run as when they need one with fewer rights: nobody.
inline constexpr uid_t kOtherUser = 65534;

// Runs `body` in a forked child, as `uid` when the test runs as root (else as the test's own
// user), and returns whether it returned true. Nothing the child does reaches the parent.
bool RunInChild(const std::function<bool()>& body, bool as_other);

// As RunInChild, in this process's own rights, giving the child's exit code (-1 when it did
// not exit).
int RunInChildCode(const std::function<int()>& body);

// The lane's summary, printed as its last line when the test program ends: how many rows of
// each kind were checked, and which kinds were skipped and why.
void CountRows(const std::string& kind, int rows);
void SkipRows(const std::string& kind, const std::string& why);

// The faults a file of a program can meet in its place.
enum class FileFault {
  kModeZero,    // the file is there with mode 000 (the program runs as another user)
  kOtherOwner,  // the file is mode 0600 and belongs to root (the program runs as another user)
  kDirectory,   // a directory stands where the file should be
};

// Puts `fault` in place of `file` (which holds `bytes` where the fault leaves a file) and
// returns whether the program must run as another user for it to show.
bool MakeFault(const std::filesystem::path& file, FileFault fault, const std::string& bytes);

const char* FaultName(FileFault fault);

}  // namespace quilmo::test
