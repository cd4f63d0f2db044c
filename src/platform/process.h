// Starting other programs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quilmo::platform {

// The full path of `program` found along PATH, or nullopt.
std::optional<std::filesystem::path> FindInPath(const std::string& program);

// Sets a variable of this process's environment (UTF-8), which the programs it starts from
// then on inherit.
void SetEnvironment(const std::string& name, const std::string& value);

// What a finished child cost: its CPU time (user and system) and its page faults.
struct ChildCost {
  double cpu_ms = 0;
  long page_faults = 0;
};

// Runs `argv` (argv[0] looked up along PATH) and waits for it; returns its exit code, or
// -1 when it could not be started or ended by a signal. `cost`, when given, gets what the
// child cost.
int RunAndWait(const std::vector<std::string>& argv, ChildCost* cost = nullptr);

struct StartResult {
  bool started = false;
  int error = 0;    // the system's error code when not started (SystemErrorText)
  int64_t pid = 0;  // the started process's id
};

// A started process that has ended.
struct ChildExit {
  int64_t pid = 0;
  int exit_code = -1;  // -1 when it ended by a signal
};

// Starts `program` with no arguments and never waits for it. `working_dir` empty: the child
// inherits the current directory. Ended children are collected by ReapStartedProcesses,
// which tells their exit codes.
// POSIX: the child gets a session of its own, so stopping the starter leaves it running; a
// file that is readable but not executable, or executable but without a format the system
// runs (a script without "#!"), runs through /bin/sh.
// Windows: the child gets a process group of its own and no console window; a ".bat" or
// ".cmd" file runs through the system's command processor (cmd.exe /d /c, from the system
// directory, never one found along PATH).
StartResult StartDetachedProcess(const std::filesystem::path& program,
                                 const std::filesystem::path& working_dir);

// Starts `argv` (argv[0] a full path) the same way, without waiting.
StartResult StartDetachedProcessWithArgs(const std::vector<std::string>& argv);

// Collects every process started by StartDetachedProcess that has ended, without blocking,
// so none stays behind (a zombie, or an open handle on Windows), and returns them with
// their exit codes. ChildWatch calls it as they end; call it now and then as well.
std::vector<ChildExit> ReapStartedProcesses();

// Runs `work` so that code which stops the process on input it cannot handle (an assertion,
// an abort, a crash) cannot end the program, where the system allows that, and returns what
// `work` returned; nullopt when it ended without returning or failed.
// POSIX: `work` runs in a copy of this process (fork), which sees the memory as it is now
// and hands its text back through a pipe. Only the calling thread exists in the copy: `work`
// must not wait for other threads, nor take a lock another thread may have held at the
// fork (allocation is safe; the library's own mutexes and stdio of other threads are
// not). The copy's stderr goes nowhere, and it ends with _exit, so no handler at exit and
// no destructor of static objects runs there.
// Windows makes no copy of a running process: `work` runs here, and only a failure that it
// reports by exception is caught; an abort ends the program.
std::optional<std::string> RunIsolated(const std::function<std::string()>& work);

}  // namespace quilmo::platform
