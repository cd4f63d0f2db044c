// Runs a program as a child process for tests: arguments, environment, working directory,
// captured output, a time limit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace quilmo::test {

struct ProcessResult {
  int exit_code = -1;  // -1 when it did not end in time (it is then killed) or by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

class Subprocess {
 public:
  // Starts `program` with `args`; `env` entries are added to (or, with an empty value,
  // removed from) the test's environment.
  Subprocess(const std::filesystem::path& program, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env = {},
             const std::filesystem::path& cwd = {});
  ~Subprocess();
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig);
  // Waits for the end; kills the child after `timeout`.
  ProcessResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // The standard output and standard error written so far.
  std::string OutSoFar() const;
  std::string ErrSoFar() const;

 private:
  pid_t pid_ = -1;
  std::filesystem::path out_file_;
  std::filesystem::path err_file_;
  bool waited_ = false;
  ProcessResult result_;
};

// Runs a program to its end.
ProcessResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env = {},
                         const std::filesystem::path& cwd = {},
                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A TCP port that was free on 127.0.0.1 and [::] a moment ago.
uint16_t FreePort();

}  // namespace quilmo::test
