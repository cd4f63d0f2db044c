// One command in flight to the device agent: its request id, the slot its answer goes to,
// and the wake-up of the /exec call that waits for it. The agent server makes it when it
// sends the command, the agent connection completes it, the waiting action awaits it.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "platform/asio.h"

namespace quilmo::hub {

class PendingCall : public std::enable_shared_from_this<PendingCall> {
 public:
  enum class State {
    kWaiting,    // no answer yet
    kAnswered,   // the answer line arrived
    kAgentLost,  // the connection that was sent the command ended: no answer can come
    kCancelled,  // the hub is stopping
  };

  // A call for `id`; its waiter runs on `io`. Made as a shared_ptr, which the server, the
  // connection that was sent the command and the waiter share.
  PendingCall(asio::io_context& io, std::string id) : id_(std::move(id)), wake_(io) {}

  const std::string& id() const { return id_; }

  // The ends of a call; each wakes the waiter. Only the first end counts, except that a
  // later answer replaces an earlier one that has not been taken yet. Any thread.
  void Complete(std::string answer);
  void MarkAgentLost() { End(State::kAgentLost); }
  void Cancel() { End(State::kCancelled); }

  // Waits on the io thread until the call ends or `deadline` passes; returns the state then
  // (kWaiting when the deadline passed).
  IoAwaitable<State> Wait(std::chrono::steady_clock::time_point deadline);

  // The answer, moved out (empty unless answered).
  std::string TakeAnswer();

 private:
  void End(State state);
  void Wake();

  const std::string id_;
  IoTimer wake_;  // io thread only
  mutable std::mutex lock_;
  State state_ = State::kWaiting;
  std::string answer_;
};

}  // namespace quilmo::hub
