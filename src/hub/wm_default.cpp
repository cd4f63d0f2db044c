// The actions of the HTTP command API.
#include "hub/wm_default.h"

#include <algorithm>

#include "common/text_codec.h"
#include "platform/guid.h"

namespace quilmo::hub {
namespace {

constexpr std::string_view kBusyText =
    "Es wird derzeit eine andere Aufgabe bearbeitet. Versuchen Sie es bitte erneut.";

}  // namespace

std::optional<WebResponse> TWebModule1::AnswerAtOnce(std::string_view target, bool run_commands) {
  const std::string_view path = SplitTarget(target).first;
  if (EqualsIgnoreCase(path, "/info")) return WebModule1infoAction();
  if (EqualsIgnoreCase(path, "/clientcount")) return WebModule1clientcountAction();
  if (EqualsIgnoreCase(path, "/exec")) {
    if (run_commands) return std::nullopt;
    return WebResponse{"", kPlainContentType};
  }
  return WebModule1DefaultHandlerAction();
}

IoAwaitable<WebResponse> TWebModule1::Exec(std::string_view target) {
  return WebModule1execAction(ParseQueryFields(SplitTarget(target).second));
}

WebResponse TWebModule1::WebModule1DefaultHandlerAction() {
  try {
    const int count = AgentServer.ConnectionCount();
    if (count != status_count_) {
      status_page_ =
          "<html><head><title>Devices-Service</title></head><body>Quilmo Devices-Service, " +
          std::to_string(count) + " Connection(s). </body></html>";
      status_count_ = count;
    }
    return {status_page_};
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

IoAwaitable<WebResponse> TWebModule1::WebModule1execAction(std::vector<QueryField> fields) {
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
  // The busy test and the sending of the frame are one step, so two calls arriving together
  // never both send a command.
  const std::shared_ptr<PendingCall> call = AgentServer.WriteToClientIfIdle(id, command, params);
  if (!call) co_return WebResponse{StatusBody(kBusyText)};

  // The wait ends at the answer, at the time limit, or early when the agent that got the
  // frame is gone (no answer can come then) or the server stops.
  const auto deadline = std::chrono::steady_clock::now() + timing_.exec_limit;
  if (!AddWaiting(call) || co_await call->Wait(deadline) == PendingCall::State::kCancelled) {
    AgentServer.ClearBusy(id);
    throw std::runtime_error("HTTP server stopped");
  }
  WebResponse response{"", kPlainContentType};
  try {
    std::string answer = call->TakeAnswer();
    response.body =
        answer.empty()
            ? StatusBody("Der Aufruf (" + command + ") konnte nicht verarbeitet werden. (Timeout)")
            : std::move(answer);
  } catch (const std::exception& e) {
    response.body = StatusBody("Der Aufruf (" + command +
                               ") konnte nicht verarbeitet werden. Fehler: " + e.what());
  }
  AgentServer.ClearBusy(id);
  co_return response;
}

bool TWebModule1::AddWaiting(const std::shared_ptr<PendingCall>& call) {
  std::lock_guard guard(lock_);
  if (stopping_) return false;
  std::erase_if(waiting_, [](const auto& w) { return w.expired(); });
  waiting_.push_back(call);
  return true;
}

void TWebModule1::StopAll() {
  std::vector<std::weak_ptr<PendingCall>> waiting;
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
    waiting.swap(waiting_);
  }
  for (const auto& w : waiting) {
    if (auto call = w.lock()) call->Cancel();
  }
}

}  // namespace quilmo::hub
