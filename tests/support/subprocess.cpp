// Child processes for tests.
#include "support/subprocess.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts a program with its output going to two temporary files, and collects its end and its
// text. The constructor starts the child, Wait polls for its end and keeps the result, and the
// destructor kills a child that was not waited for and deletes the files. Because the output is in
// files, it can be read while the child runs and a full pipe cannot block it. RunProgram joins
// these steps in one call; FreePort finds an unused TCP port.
extern char** environ;

namespace quilmo::test {
namespace {

std::string ReadAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

Subprocess::Subprocess(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env,
                       const std::filesystem::path& cwd) {
  // The process id separates test processes running side by side, the counter the children of one
  // process.
  static int counter = 0;
  const auto base = std::filesystem::temp_directory_path() /
                    ("quilmo-proc-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
  out_file_ = base.string() + ".out";
  err_file_ = base.string() + ".err";

  std::map<std::string, std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // An empty value removes the variable from the child's environment; other values add to or
  // replace what is inherited.
  for (const auto& [k, v] : env) {
    if (v.empty()) {
      merged.erase(k);
    } else {
      merged[k] = v;
    }
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  // The pointers go into env_strings, which must be complete by now: growing it would move the
  // strings. The same holds for argv below.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings = {program.string()};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With /dev/null as its input, a child that reads gets an end of file instead of waiting.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // The child changes directory before the program is loaded, so a relative `program` is looked up
  // from `cwd`.
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and does not report through errno.
  if (rc != 0)
    throw std::runtime_error("cannot start " + program.string() + ": " + std::strerror(rc));
}

// After Wait the child has been reaped and its process id may belong to another process, so it is
// not signalled again.
Subprocess::~Subprocess() {
  if (!waited_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove(out_file_, ec);
  std::filesystem::remove(err_file_, ec);
}

void Subprocess::Signal(int sig) { ::kill(pid_, sig); }

// A later call returns the stored result and ignores its timeout. A child still running at the
// deadline is killed, reaped and reported with exit code -1, along with the output it wrote until
// then.
ProcessResult Subprocess::Wait(std::chrono::milliseconds timeout) {
  if (waited_) return result_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  bool ended = false;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      ended = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    result_.exit_code = -1;
  } else if (WIFEXITED(status)) {
    result_.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result_.signal = WTERMSIG(status);
  }
  waited_ = true;
  result_.out = ReadAll(out_file_);
  result_.err = ReadAll(err_file_);
  return result_;
}

std::string Subprocess::OutSoFar() const { return ReadAll(out_file_); }
std::string Subprocess::ErrSoFar() const { return ReadAll(err_file_); }

ProcessResult RunProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::filesystem::path& cwd, std::chrono::milliseconds timeout) {
  Subprocess p(program, args, env, cwd);
  return p.Wait(timeout);
}

// Binding to port 0 makes the system choose a port, which getsockname reads back. The port is not
// reserved, as the socket is closed before the return.
uint16_t FreePort() {
  for (;;) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_addr = in6addr_any;  // dual-stack: free on IPv4 and IPv6
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    const uint16_t port = ntohs(addr.sin6_port);
    if (port != 0) return port;
  }
}

}  // namespace quilmo::test
