// The actions of the HTTP command API.
#include "hub/http/wm_default.h"

#include <optional>
#include <stdexcept>

#include "common/text_codec.h"
#include "platform/guid.h"

namespace quilmo::hub {
namespace {

constexpr std::string_view kBusyText =
    "Es wird derzeit eine andere Aufgabe bearbeitet. Versuchen Sie es bitte erneut.";

}  // namespace

std::variant<WebResponse, ExecCall> TWebModule1::Route(std::string_view target, bool run_commands) {
  const auto [path, query] = SplitTarget(target);
  if (EqualsIgnoreCase(path, "/info")) return WebModule1infoAction();
  if (EqualsIgnoreCase(path, "/clientcount")) return WebModule1clientcountAction();
  if (!EqualsIgnoreCase(path, "/exec")) return WebModule1DefaultHandlerAction();
  if (!run_commands) return WebResponse{"", kPlainContentType};
  ExecCall call;
  bool named = false;
  for (const auto& f : ParseQueryFields(query)) {
    call.params += f.has_equals ? f.name + "=" + f.value : f.name;
    call.params += "\r\n";
    if (!named && f.has_equals && EqualsIgnoreCase(f.name, "command")) {
      call.command = f.value;
      named = true;
    }
  }
  return call;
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

IoAwaitable<WebResponse> TWebModule1::WebModule1execAction(ExecCall exec) {
  const std::string failed = "Der Aufruf (" + exec.command + ") konnte nicht verarbeitet werden.";
  std::shared_ptr<PendingCall> call;
  PendingCall::State state{};
  std::optional<std::string> error;
  try {
    // The busy test and the sending of the frame are one step.
    call = AgentServer.WriteToClientIfIdle(
        timing_.request_id ? timing_.request_id() : platform::NewGuid(), exec.command, exec.params);
    if (!call) co_return WebResponse{StatusBody(kBusyText)};
    // The wait ends at the answer, at the time limit, or early when the agent that got the
    // frame is gone or none was there (no answer can come then) or the server stops.
    state = co_await call->Wait(timing_.exec_limit);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (error) {
    if (call) call->Cancel();  // it ends here, so that the hub is not left busy
    co_return WebResponse{StatusBody(failed + " Fehler: " + *error), kPlainContentType};
  }
  if (state == PendingCall::State::kCancelled) throw std::runtime_error("HTTP server stopped");
  std::string answer = call->TakeAnswer();
  co_return WebResponse{answer.empty() ? StatusBody(failed + " (Timeout)") : std::move(answer),
                        kPlainContentType};
}

void TWebModule1::StopAll() { AgentServer.CancelCallInFlight(); }

}  // namespace quilmo::hub
