// POSIX process start with posix_spawn.
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/fs.h"

// Starts programs with posix_spawn, and forks a copy of this process for work that may abort.
// RunAndWait and RunIsolated each wait for their own child by pid, while the detached starts
// return at once and leave the pid in g_started. ReapStartedProcesses later polls just those pids
// under the same lock, so it cannot take an exit status the other two are waiting for.
extern char** environ;

namespace quilmo::platform {

std::optional<std::filesystem::path> FindInPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // The last entry has no colon and was taken whole above; the empty view then ends the loop.
    // "/a:/b" gives "/a", then "/b".
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
    // A shell would read an empty entry as the current directory; here "/a::/b" searches "/a" and
    // "/b" only.
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (FileExists(candidate) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

void SetEnvironment(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

int RunAndWait(const std::vector<std::string>& argv, ChildCost* cost) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  struct rusage usage {};
  // A signal handler can interrupt the wait. Without the retry the child would stay a zombie and
  // its exit code would be lost.
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return -1;
  }
  if (cost != nullptr) {
    // Seconds and microseconds to milliseconds: 1 s and 250000 us give 1000 + 250 = 1250.
    auto ms = [](const timeval& t) {
      return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3;
    };
    cost->cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    cost->page_faults = usage.ru_minflt + usage.ru_majflt;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::mutex g_started_lock;
std::vector<pid_t> g_started;  // children not yet collected

StartResult SpawnDetached(std::vector<std::string> argv, const std::filesystem::path& working_dir) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  pid_t pid;
  // posix_spawn returns the error number itself instead of setting errno. StartDetachedProcess
  // depends on getting it unchanged to recognise ENOEXEC.
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return {false, rc};
  // A child that has already ended stays a zombie until it is waited for, so its pid cannot be
  // reused before it is listed here.
  std::lock_guard guard(g_started_lock);
  g_started.push_back(pid);
  return {true, 0, pid};
}

}  // namespace

StartResult StartDetachedProcess(const std::filesystem::path& program,
                                 const std::filesystem::path& working_dir) {
  if (!FileExists(program)) return {false, ENOENT};
  std::vector<std::string> argv;
  if (::access(program.c_str(), X_OK) == 0) {
    argv = {program.string()};
  } else if (::access(program.c_str(), R_OK) == 0) {
    argv = {"/bin/sh", program.string()};
  } else {
    return {false, EACCES};
  }
  StartResult result = SpawnDetached(argv, working_dir);
  // An executable script without a "#!" line is not a format the kernel runs: as a shell
  // would, run it through /bin/sh.
  if (!result.started && result.error == ENOEXEC) {
    result = SpawnDetached({"/bin/sh", program.string()}, working_dir);
  }
  return result;
}

StartResult StartDetachedProcessWithArgs(const std::vector<std::string>& argv) {
  return SpawnDetached(argv, {});
}

std::vector<ChildExit> ReapStartedProcesses() {
  std::vector<ChildExit> ended;
  std::lock_guard guard(g_started_lock);
  std::erase_if(g_started, [&](pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) ended.push_back({pid, WIFEXITED(status) ? WEXITSTATUS(status) : -1});
    // A pid leaves the list once collected, or when it is no longer a child to wait for (ECHILD),
    // then without an entry in the result. waitpid gives 0 for one still running, which stays
    // listed.
    return r == pid || (r < 0 && errno == ECHILD);
  });
  return ended;
}

std::optional<std::string> RunIsolated(const std::function<std::string()>& work) {
  int fds[2];
  // Close-on-exec keeps the write end out of programs that other threads start meanwhile; a copy
  // held there would keep the read loop below from seeing the end.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    // The copy: what an abort prints is not the program's to show.
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDERR_FILENO);
    ::close(fds[0]);
    std::string out;
    try {
      out = work();
    } catch (...) {
      ::_exit(1);
    }
    std::string_view rest = out;
    // A pipe may take a long text in several parts, so each round drops what was written and sends
    // the rest.
    while (!rest.empty()) {
      const ssize_t n = ::write(fds[1], rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(1);
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  // Read to the end before waiting: a child with more text than the pipe holds blocks in write
  // until someone reads, and waiting first would block both sides.
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that died midway may have sent part of its text; only exit code 0 shows that all of it
  // was written. An empty text with code 0 is a result, not a failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace quilmo::platform
