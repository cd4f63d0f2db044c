// Windows log: stderr in a console run, the event log in a service run.
#include "platform/log.h"

#include <atomic>
#include <string>

#include "platform/main.h"
#include "platform/win32/event_log.h"
#include "platform/win32/wide.h"

namespace quilmo::platform {
namespace {

std::atomic<HANDLE> g_event_source = nullptr;

void Report(HANDLE source, WORD type, std::string_view text) {
  const std::wstring wide = win32::Widen(text);
  const wchar_t* strings[] = {wide.c_str()};
  ::ReportEventW(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
}

}  // namespace

void win32::UseEventLog(const std::string& source) {
  HANDLE handle = ::RegisterEventSourceW(nullptr, Widen(source).c_str());
  if (handle != nullptr) g_event_source = handle;
}

void win32::ReportErrorEvent(const std::string& source, std::string_view text) {
  HANDLE handle = g_event_source;
  if (handle == nullptr) {
    handle = ::RegisterEventSourceW(nullptr, Widen(source).c_str());
    if (handle == nullptr) return;
    Report(handle, EVENTLOG_ERROR_TYPE, text);
    ::DeregisterEventSource(handle);
    return;
  }
  Report(handle, EVENTLOG_ERROR_TYPE, text);
}

namespace {

void LogAs(WORD type, std::string_view line) {
  if (HANDLE source = g_event_source; source != nullptr) {
    Report(source, type, line);
    return;
  }
  // One write per line, so that lines of threads never mix.
  WriteStd(StdStream::kErr, std::string(line) + "\r\n");
}

}  // namespace

void LogLine(std::string_view line) { LogAs(EVENTLOG_INFORMATION_TYPE, line); }

void LogErrorLine(std::string_view line) { LogAs(EVENTLOG_ERROR_TYPE, line); }

}  // namespace quilmo::platform
