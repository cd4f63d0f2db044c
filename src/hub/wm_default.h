// The hub's HTTP command API: status page, information page, agent count and /exec.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hub/http_query.h"
#include "hub/socks_com.h"
#include "platform/asio.h"

namespace quilmo::hub {

inline constexpr std::string_view kDefaultContentType = "text/html; charset=utf-8";
inline constexpr std::string_view kPlainContentType = "text/plain; charset=UTF-8";

// What an action answers; the HTTP status is always 200.
struct WebResponse {
  std::string body;
  std::string content_type{kDefaultContentType};
};

// Wakes waiting /exec calls when their answer arrives.
class ExecWaiters;

class TWebModule1 {
 public:
  struct Timing {
    std::chrono::milliseconds exec_limit{30000};  // how long /exec waits for its answer
  };

  TWebModule1(TTCPSOCKServer& agent_server, ExecWaiters& waiters, Timing timing)
      : AgentServer(agent_server), waiters_(waiters), timing_(timing) {}

  // Runs the action that the request target's path selects (whole path, any case); an
  // unknown path gets the default action. Without `run_commands` (a HEAD request) /exec
  // sends nothing and answers with an empty text.
  asio::awaitable<WebResponse> Dispatch(std::string_view target, bool run_commands = true);

  WebResponse WebModule1DefaultHandlerAction();
  WebResponse WebModule1infoAction();
  WebResponse WebModule1clientcountAction();
  asio::awaitable<WebResponse> WebModule1execAction(std::vector<QueryField> fields);

 private:
  TTCPSOCKServer& AgentServer;
  ExecWaiters& waiters_;
  Timing timing_;
};

class ExecWaiters {
 public:
  explicit ExecWaiters(asio::io_context& io) : io_(io) {}

  // Registers a waiter for `id`; its timer is cancelled as soon as Notify(id) is called.
  std::shared_ptr<asio::steady_timer> Add(const std::string& id);
  void Remove(const std::string& id);
  // Wakes the waiter of `id`, if any. May be called from any thread.
  void Notify(const std::string& id);
  // Wakes every waiter and marks the API stopping: waiting calls end without an answer.
  void StopAll();
  bool stopping() const { return stopping_; }

 private:
  asio::io_context& io_;
  std::mutex lock_;
  std::vector<std::pair<std::string, std::shared_ptr<asio::steady_timer>>> waiting_;
  bool stopping_ = false;
};

}  // namespace quilmo::hub
