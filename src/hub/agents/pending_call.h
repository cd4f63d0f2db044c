// One command in flight to the device agent: its request id, its answer, and the wake-up of
// the /exec call that waits for it. The agent server makes it when it sends the command and
// keeps it while it has not ended, which is what makes the hub busy; the agent's answer line,
// the agent's end, the waiter's time limit or the server's stop end it.
//
// Like all of the hub's state, a call is touched on the hub's one io thread only.
#pragma once

#include <chrono>
#include <string>

#include "hub/edge/clock.h"
#include "platform/asio.h"

namespace quilmo::hub {

class PendingCall {
 public:
  // Each state but kWaiting is an end; a call ends once, and only the first end counts.
  enum class State {
    kWaiting,    // sent, no answer yet
    kAnswered,   // the answer line arrived
    kTimedOut,   // the waiter's time limit passed first
    kAgentLost,  // no agent was logged in, or the one that was sent the command is gone
    kCancelled,  // the hub is stopping
  };

  // A call for `id`; its waiter runs on `io`, its time limit on `clock`.
  PendingCall(asio::io_context& io, std::string id, HubClock& clock = SteadyHubClock())
      : id_(std::move(id)), wake_(io.get_executor(), clock) {}

  const std::string& id() const { return id_; }
  bool ended() const { return state_ != State::kWaiting; }

  // The ends of a call; each wakes the waiter.
  void Complete(std::string answer);
  void MarkAgentLost() { End(State::kAgentLost); }
  void Cancel() { End(State::kCancelled); }

  // Waits until the call ends; after `limit` it ends as kTimedOut. Returns how it ended.
  IoAwaitable<State> Wait(HubDuration limit);

  // The answer, moved out (empty unless answered).
  std::string TakeAnswer() { return std::exchange(answer_, std::string()); }

 private:
  void End(State state);

  const std::string id_;
  HubTimer wake_;
  State state_ = State::kWaiting;
  std::string answer_;
};

}  // namespace quilmo::hub
