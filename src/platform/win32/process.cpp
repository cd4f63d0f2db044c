// Windows process start with CreateProcessW; batch files through the command processor.
#include "platform/process.h"

#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/fs.h"
// clang-format off
#include "platform/win32/wide.h"
#include <psapi.h>
// clang-format on

namespace quilmo::platform {
namespace {

// One argument as the C runtime's parser (CommandLineToArgvW) reads it back.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring quoted = L"\"";
  for (auto it = arg.begin();; ++it) {
    size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      quoted.append(backslashes * 2, L'\\');  // before the closing quote
      break;
    }
    if (*it == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(*it);
  }
  quoted.push_back(L'"');
  return quoted;
}

std::wstring CommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& arg : argv) {
    if (!line.empty()) line.push_back(L' ');
    line += QuoteArgument(win32::Widen(arg));
  }
  return line;
}

std::wstring Lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(std::towlower(c));
  return text;
}

bool IsBatchFile(const std::filesystem::path& program) {
  const std::wstring ext = Lower(program.extension().native());
  return ext == L".bat" || ext == L".cmd";
}

std::wstring CommandProcessor() {
  wchar_t dir[MAX_PATH] = {};
  const UINT n = ::GetSystemDirectoryW(dir, MAX_PATH);
  return (n > 0 && n < MAX_PATH ? std::wstring(dir, n) : std::wstring(L"C:\\Windows\\System32")) +
         L"\\cmd.exe";
}

std::mutex g_started_lock;
std::vector<std::pair<DWORD, HANDLE>> g_started;  // started processes not yet collected

// Creates the process without a window and without inherited handles. With `exit_code` it
// waits for the end; with `keep` the process handle is kept for ReapStartedProcesses;
// otherwise it is closed at once.
StartResult Create(const std::wstring* application, std::wstring command_line,
                   const std::filesystem::path& working_dir, DWORD* exit_code = nullptr,
                   ChildCost* cost = nullptr, bool keep = false) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NO_WINDOW | CREATE_NEW_PROCESS_GROUP;
  if (!::CreateProcessW(application != nullptr ? application->c_str() : nullptr,
                        command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                        working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &info)) {
    return {false, static_cast<int>(::GetLastError())};
  }
  ::CloseHandle(info.hThread);
  if (exit_code != nullptr) {
    ::WaitForSingleObject(info.hProcess, INFINITE);
    if (!::GetExitCodeProcess(info.hProcess, exit_code)) *exit_code = static_cast<DWORD>(-1);
    FILETIME created, exited, kernel, user;
    PROCESS_MEMORY_COUNTERS memory{};
    if (cost != nullptr && ::GetProcessTimes(info.hProcess, &created, &exited, &kernel, &user)) {
      auto ms = [](const FILETIME& t) {  // 100 ns units
        return static_cast<double>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 1e4;
      };
      cost->cpu_ms = ms(kernel) + ms(user);
    }
    if (cost != nullptr && ::K32GetProcessMemoryInfo(info.hProcess, &memory, sizeof memory)) {
      cost->page_faults = static_cast<long>(memory.PageFaultCount);
    }
  }
  if (keep && exit_code == nullptr) {
    std::lock_guard guard(g_started_lock);
    g_started.emplace_back(info.dwProcessId, info.hProcess);
  } else {
    ::CloseHandle(info.hProcess);
  }
  return {true, 0, static_cast<int64_t>(info.dwProcessId)};
}

}  // namespace

std::optional<std::filesystem::path> FindInPath(const std::string& program) {
  const std::filesystem::path name = PathFromUtf8(program);
  std::vector<std::wstring> extensions = {L""};
  if (!name.has_extension()) {
    const wchar_t* pathext = ::_wgetenv(L"PATHEXT");
    std::wstring_view rest = pathext != nullptr ? pathext : L".COM;.EXE;.BAT;.CMD";
    while (!rest.empty()) {
      const size_t semi = rest.find(L';');
      if (semi != 0) extensions.emplace_back(rest.substr(0, semi));
      rest = semi == std::wstring_view::npos ? std::wstring_view() : rest.substr(semi + 1);
    }
  }
  const wchar_t* path = ::_wgetenv(L"PATH");
  std::wstring_view dirs = path != nullptr ? path : L"";
  while (!dirs.empty()) {
    const size_t semi = dirs.find(L';');
    const std::wstring_view dir = dirs.substr(0, semi);
    dirs = semi == std::wstring_view::npos ? std::wstring_view() : dirs.substr(semi + 1);
    if (dir.empty()) continue;
    for (const auto& ext : extensions) {
      std::filesystem::path candidate = std::filesystem::path(dir) / name;
      candidate += ext;
      if (FileExists(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

void SetEnvironment(const std::string& name, const std::string& value) {
  // Both the C runtime's copy and the system's block, which started programs inherit.
  ::_wputenv_s(win32::Widen(name).c_str(), win32::Widen(value).c_str());
}

int RunAndWait(const std::vector<std::string>& argv, ChildCost* cost) {
  if (argv.empty()) return -1;
  std::vector<std::string> full = argv;
  if (const auto found = FindInPath(argv[0])) full[0] = PathToUtf8(*found);
  DWORD code = 0;
  if (!Create(nullptr, CommandLine(full), {}, &code, cost).started) return -1;
  return static_cast<int>(code);
}

StartResult StartDetachedProcess(const std::filesystem::path& program,
                                 const std::filesystem::path& working_dir) {
  // The program is named by the command line alone: the file in quotes and one blank.
  const std::wstring quoted = L"\"" + program.native() + L"\" ";
  if (IsBatchFile(program)) {
    // A batch file runs in the command processor; /c takes the quoted line whole.
    const std::wstring cmd = CommandProcessor();
    return Create(&cmd, L"cmd.exe /d /c \"" + quoted + L"\"", working_dir, nullptr, nullptr,
                  /*keep=*/true);
  }
  return Create(nullptr, quoted, working_dir, nullptr, nullptr, /*keep=*/true);
}

StartResult StartDetachedProcessWithArgs(const std::vector<std::string>& argv) {
  if (argv.empty()) return {false, ERROR_INVALID_PARAMETER};
  return Create(nullptr, CommandLine(argv), {});
}

std::vector<ChildExit> ReapStartedProcesses() {
  std::vector<ChildExit> ended;
  std::lock_guard guard(g_started_lock);
  std::erase_if(g_started, [&](const std::pair<DWORD, HANDLE>& p) {
    if (::WaitForSingleObject(p.second, 0) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    if (!::GetExitCodeProcess(p.second, &code)) code = static_cast<DWORD>(-1);
    ended.push_back({static_cast<int64_t>(p.first), static_cast<int>(code)});
    ::CloseHandle(p.second);
    return true;
  });
  return ended;
}

// Windows makes no copy of a running process: the work runs here, and only a failure it
// reports by exception is caught.
std::optional<std::string> RunIsolated(const std::function<std::string()>& work) {
  try {
    return work();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace quilmo::platform
