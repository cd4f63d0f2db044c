// Failed agent logins by address: each failure delays the address's next wrong-password
// verdict, twice as long after each further one up to the longest delay; a right password
// never waits and starts the count afresh. Failures are forgotten after kFailureMemory
// without one. Decides only; the agent server waits.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "hub/edge/clock.h"

namespace quilmo::hub {

class LoginThrottle {
 public:
  // Failures of an address are forgotten after this long without one.
  static constexpr HubDuration kFailureMemory = std::chrono::minutes(10);
  // The most addresses remembered.
  static constexpr size_t kMostRemembered = 4096;

  LoginThrottle(HubDuration first_delay, HubDuration longest_delay)
      : first_(first_delay), most_(longest_delay) {}

  // No wrong-password verdict of `address` is told before this (the past when it may be now).
  HubTime NextVerdict(const std::string& address) const;
  // A wrong password from `address` at `now`: its next verdict waits longer.
  void Failed(const std::string& address, HubTime now);
  // The right password from `address`.
  void Succeeded(const std::string& address);
  // Forgets the addresses whose failures are old, and the first ones while there are too
  // many, so that a new address has room.
  void Forget(HubTime now);

 private:
  struct Failures {
    int count = 0;
    HubTime last;
    HubTime next_verdict;
  };
  const HubDuration first_;
  const HubDuration most_;
  std::map<std::string, Failures> addresses_;
};

}  // namespace quilmo::hub
