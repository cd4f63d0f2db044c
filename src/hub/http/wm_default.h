// The hub's HTTP command API: status page, information page, agent count and /exec. On
// the hub's io thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "hub/agents/pending_call.h"
#include "hub/agents/socks_com.h"
#include "hub/rules/http_query.h"
#include "platform/asio.h"

namespace quilmo::hub {

// The content types of the command API's answers, each in the byte form web/kivo2-api.yaml
// gives: the status page and the busy status as HTML, the rest as plain text.
inline constexpr std::string_view kDefaultContentType = "text/html; charset=utf-8";
// /exec's answer, time-out and error status, and the HTTP server's refusals (400, 403, 421,
// 501).
inline constexpr std::string_view kPlainContentType = "text/plain; charset=UTF-8";

// What an action answers; the HTTP status is always 200.
struct WebResponse {
  std::string body;
  std::string_view content_type{kDefaultContentType};
};

// The command an /exec request gives the agent: the `command` field's value, and every
// field of the query as a "name=value" line.
struct ExecCall {
  std::string command;
  std::string params;
};

class TWebModule1 {
 public:
  struct Timing {
    std::chrono::milliseconds exec_limit{30000};  // how long /exec waits for its answer
    std::function<std::string()> request_id;      // makes a call's id; empty: platform::NewGuid
  };

  TWebModule1(TTCPSOCKServer& agent_server, Timing timing)
      : AgentServer(agent_server), timing_(timing) {}

  // What the request target's path selects (whole path, any case; an unknown path gets the
  // default action): an answer at once, or for /exec the command whose answer
  // WebModule1execAction awaits. Without `run_commands` (a HEAD request) /exec sends nothing
  // and answers an empty text.
  std::variant<WebResponse, ExecCall> Route(std::string_view target, bool run_commands = true);

  WebResponse WebModule1DefaultHandlerAction();
  WebResponse WebModule1infoAction();
  WebResponse WebModule1clientcountAction();
  // Sends the command to the agent and awaits its answer, or gives the busy text, the
  // time-out text, or the error text with the message of what failed on the way (the call
  // has ended then). Throws when the server stops meanwhile.
  IoAwaitable<WebResponse> WebModule1execAction(ExecCall call);

  // The server is stopping: the agent server ends the /exec call in flight as cancelled, so
  // that its waiter ends unanswered. The server sends no later request here.
  void StopAll();

 private:
  TTCPSOCKServer& AgentServer;
  Timing timing_;
  // The status page of the agent count `status_count_`: built again only when it changes.
  int status_count_ = -1;
  std::string status_page_;
};

}  // namespace quilmo::hub
