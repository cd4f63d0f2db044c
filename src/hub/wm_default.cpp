// The actions of the HTTP command API.
#include "hub/wm_default.h"

#include <algorithm>

#include "common/guid.h"
#include "common/text_codec.h"

namespace quilmo::hub {
namespace {

using asio::awaitable;
using asio::use_awaitable;

constexpr std::string_view kBusyText =
    "Es wird derzeit eine andere Aufgabe bearbeitet. Versuchen Sie es bitte erneut.";

}  // namespace

awaitable<WebResponse> TWebModule1::Dispatch(std::string_view target, bool run_commands) {
  const auto [path, query] = SplitTarget(target);
  if (EqualsIgnoreCase(path, "/info")) co_return WebModule1infoAction();
  if (EqualsIgnoreCase(path, "/clientcount")) co_return WebModule1clientcountAction();
  if (EqualsIgnoreCase(path, "/exec")) {
    if (!run_commands) co_return WebResponse{"", std::string(kPlainContentType)};
    co_return co_await WebModule1execAction(ParseQueryFields(query));
  }
  co_return WebModule1DefaultHandlerAction();
}

WebResponse TWebModule1::WebModule1DefaultHandlerAction() {
  try {
    return {"<html><head><title>Devices-Service</title></head><body>Quilmo Devices-Service, " +
            std::to_string(AgentServer.ConnectionCount()) + " Connection(s). </body></html>"};
  } catch (...) {
    return {
        "<html><head><title>Devices-Service</title></head><body>Quilmo Devices-Service, "
        "Connection(s) not readable (ERR) . </body></html>"};
  }
}

WebResponse TWebModule1::WebModule1infoAction() {
  return {
      "<html><head><title>Webserver-Anwendung</title></head><body style=\"font-family:'Courier "
      "New', Arial;max-width: 700px;\"><h3>QuilmoDevicesService</h3><br>"};
}

WebResponse TWebModule1::WebModule1clientcountAction() {
  try {
    return {"Connections: " + std::to_string(AgentServer.ConnectionCount())};
  } catch (const std::exception& e) {
    return {std::string("Connections: ") + e.what()};
  }
}

awaitable<WebResponse> TWebModule1::WebModule1execAction(std::vector<QueryField> fields) {
  std::string command;
  std::string params;
  for (const auto& f : fields) {
    params += f.has_equals ? f.name + "=" + f.value : f.name;
    params += "\r\n";
  }
  for (const auto& f : fields) {
    if (f.has_equals && EqualsIgnoreCase(f.name, "command")) {
      command = f.value;
      break;
    }
  }

  const std::string id = NewGuid();
  std::shared_ptr<asio::steady_timer> wake = waiters_.Add(id);
  // The busy test and the sending of the frame are one step, so two calls arriving together
  // never both send a command.
  if (!AgentServer.WriteToClientIfIdle(id, command, params)) {
    waiters_.Remove(id);
    co_return WebResponse{StatusBody(kBusyText)};
  }

  WebResponse response{"", std::string(kPlainContentType)};
  try {
    const auto deadline = std::chrono::steady_clock::now() + timing_.exec_limit;
    std::string answer = AgentServer.TakeResponse(id);
    // The wait ends early when the agent that got the frame is gone: no answer can come.
    while (answer.empty() && !waiters_.stopping() && std::chrono::steady_clock::now() < deadline &&
           !AgentServer.AgentLost(id)) {
      wake->expires_at(deadline);
      ErrorCode ec;
      co_await wake->async_wait(asio::redirect_error(use_awaitable, ec));
      answer = AgentServer.TakeResponse(id);  // also counts an answer from the last moment
    }
    if (waiters_.stopping() && answer.empty()) {
      waiters_.Remove(id);
      throw std::runtime_error("HTTP server stopped");
    }
    response.body =
        answer.empty()
            ? StatusBody("Der Aufruf (" + command + ") konnte nicht verarbeitet werden. (Timeout)")
            : std::move(answer);
  } catch (const std::exception& e) {
    if (waiters_.stopping()) {
      AgentServer.SetResponse(id, "");
      AgentServer.ClearBusy(id);
      throw;
    }
    response.body = StatusBody("Der Aufruf (" + command +
                               ") konnte nicht verarbeitet werden. Fehler: " + e.what());
  }
  waiters_.Remove(id);
  AgentServer.SetResponse(id, "");
  AgentServer.ClearBusy(id);
  co_return response;
}

std::shared_ptr<asio::steady_timer> ExecWaiters::Add(const std::string& id) {
  auto timer = std::make_shared<asio::steady_timer>(io_);
  std::lock_guard guard(lock_);
  waiting_.emplace_back(id, timer);
  return timer;
}

void ExecWaiters::Remove(const std::string& id) {
  std::lock_guard guard(lock_);
  std::erase_if(waiting_, [&](const auto& w) { return w.first == id; });
}

void ExecWaiters::Notify(const std::string& id) {
  std::shared_ptr<asio::steady_timer> timer;
  {
    std::lock_guard guard(lock_);
    for (const auto& w : waiting_) {
      if (w.first == id) timer = w.second;
    }
  }
  // Timers belong to the io thread; the cancel runs there after the waiter has suspended.
  if (timer) asio::post(io_, [timer] { timer->cancel(); });
}

void ExecWaiters::StopAll() {
  std::vector<std::shared_ptr<asio::steady_timer>> timers;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    for (const auto& w : waiting_) timers.push_back(w.second);
  }
  for (const auto& t : timers) asio::post(io_, [t] { t->cancel(); });
}

}  // namespace quilmo::hub
