#include "hub/agents/login_throttle.h"

#include <gtest/gtest.h>

namespace quilmo::hub {
namespace {

using namespace std::chrono_literals;

// Each wrong password delays its address's next verdict twice as long as the one before, up
// to the longest delay; the right one starts afresh, and so does an address after the
// failure memory; other addresses are never held up.
TEST(LoginThrottleTest, DelaysGrowPerAddressUpToTheLongest) {
  const HubTime t0 = HubTime() + 1h;
  LoginThrottle throttle(1s, 4s);
  const struct {
    const char* what;
    HubDuration at;
    const char* address;
    HubDuration next_after;  // the address's next verdict, from `at`
  } kFailures[] = {
      {"first", 0s, "10.0.0.1", 1s},
      {"second", 1s, "10.0.0.1", 2s},
      {"third", 3s, "10.0.0.1", 4s},
      {"fourth: the longest", 7s, "10.0.0.1", 4s},
      {"another address", 7s, "10.0.0.2", 1s},
      {"after the failure memory", 7s + LoginThrottle::kFailureMemory + 1s, "10.0.0.2", 1s},
  };
  for (const auto& f : kFailures) {
    SCOPED_TRACE(f.what);
    throttle.Failed(f.address, t0 + f.at);
    EXPECT_EQ(throttle.NextVerdict(f.address), t0 + f.at + f.next_after);
  }
  throttle.Succeeded("10.0.0.1");
  throttle.Failed("10.0.0.1", t0 + 20s);
  EXPECT_EQ(throttle.NextVerdict("10.0.0.1"), t0 + 21s);
  EXPECT_EQ(throttle.NextVerdict("10.0.0.3"), HubTime());  // never failed: at once
}

}  // namespace
}  // namespace quilmo::hub
