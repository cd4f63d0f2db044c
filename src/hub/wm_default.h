// The hub's HTTP command API: status page, information page, agent count and /exec.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/http_query.h"
#include "hub/pending_call.h"
#include "hub/socks_com.h"
#include "platform/asio.h"

namespace quilmo::hub {

inline constexpr std::string_view kDefaultContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kPlainContentType = "text/plain; charset=UTF-8";

// What an action answers; the HTTP status is always 200.
struct WebResponse {
  std::string body;
  std::string_view content_type{kDefaultContentType};
};

class TWebModule1 {
 public:
  struct Timing {
    std::chrono::milliseconds exec_limit{30000};  // how long /exec waits for its answer
  };

  TWebModule1(TTCPSOCKServer& agent_server, Timing timing)
      : AgentServer(agent_server), timing_(timing) {}

  // The answer of the action that the request target's path selects (whole path, any
  // case; an unknown path gets the default action), or nothing for an /exec that is to run:
  // its answer is awaited from Exec. Without `run_commands` (a HEAD request) /exec sends
  // nothing and answers with an empty text at once.
  std::optional<WebResponse> AnswerAtOnce(std::string_view target, bool run_commands = true);
  // Runs the /exec action of `target`.
  IoAwaitable<WebResponse> Exec(std::string_view target);

  WebResponse WebModule1DefaultHandlerAction();
  WebResponse WebModule1infoAction();
  WebResponse WebModule1clientcountAction();
  IoAwaitable<WebResponse> WebModule1execAction(std::vector<QueryField> fields);

  // The server is stopping: every waiting /exec call, and every later one, ends unanswered
  // (its coroutine throws). Any thread.
  void StopAll();

 private:
  // Registers a call that is about to wait; false when the module is stopping.
  bool AddWaiting(const std::shared_ptr<PendingCall>& call);

  TTCPSOCKServer& AgentServer;
  Timing timing_;
  // The status page of the agent count `status_count_`: built again only when it changes.
  int status_count_ = -1;
  std::string status_page_;
  std::mutex lock_;  // guards the two below
  std::vector<std::weak_ptr<PendingCall>> waiting_;
  bool stopping_ = false;
};

}  // namespace quilmo::hub
