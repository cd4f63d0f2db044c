// One client connection of the command API: its socket, its deadline and whether it is idle,
// which makes it the first to go when the server is full. On the hub's io thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "hub/edge/clock.h"
#include "platform/asio.h"

namespace quilmo::hub {

// How often the server closes the connections whose deadline has passed: deadlines are kept
// to within this.
inline constexpr std::chrono::seconds kSweepPeriod{1};

// When the server closes a connection: every wait of a connection (for a request, a body, the
// client reading an answer) has one, so a client that stops sending or reading ends. The
// server's sweep closes it once the time has passed; only a call waiting for the agent, which
// has its own limit, lifts it.
class ConnectionDeadline {
 public:
  void Set(HubTime at) { at_ = at; }
  void Lift() { at_ = HubTime::max(); }
  bool Passed(HubTime now) const { return at_ <= now; }

 private:
  HubTime at_ = HubTime::max();
};

struct HttpConnection : std::enable_shared_from_this<HttpConnection> {
  HttpConnection(IoSocket s, const HubClock& clock, asio::ip::address a)
      : socket(std::move(s)), address(std::move(a)), clock_(clock) {}
  // `limit` from now.
  void LimitTo(HubDuration limit) { deadline.Set(clock_.Now() + limit); }
  void NoLimit() { deadline.Lift(); }
  // Waits for a request, as the `order`-th connection to do so, until `limit`; with
  // `head_limit`, the request's first byte starts that limit for its header.
  void WaitIdle(uint64_t order, HubDuration limit,
                std::optional<HubDuration> head_limit = std::nullopt) {
    answering = false;
    idle = true;
    idle_order = order;
    idle_since = clock_.Now();
    deadline.Set(idle_since + limit);
    head_limit_ = head_limit;
  }
  // Bytes of a request have come: the connection is no longer idle.
  void Received() {
    if (!idle) return;
    idle = false;
    if (head_limit_) LimitTo(*head_limit_);
  }
  // Whether it has been idle for a sweep period at least, `now`.
  bool SettledIdle(HubTime now) const { return idle && now - idle_since >= kSweepPeriod; }
  void Close() {
    closed = true;
    ErrorCode ignored;
    socket.close(ignored);  // its pending read or write ends with an error
  }

  IoSocket socket;
  const asio::ip::address address;
  ConnectionDeadline deadline;
  bool idle = false;
  // Its request is whole and being answered (a call may wait for the agent): it does not
  // make room for a newcomer.
  bool answering = false;
  uint64_t idle_order = 0;  // lower: waiting for a request since earlier
  HubTime idle_since;
  bool closed = false;  // closed by the server, its session not ended yet

 private:
  const HubClock& clock_;
  std::optional<HubDuration> head_limit_;
};

}  // namespace quilmo::hub
