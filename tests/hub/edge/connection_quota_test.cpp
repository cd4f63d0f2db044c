#include "hub/edge/connection_quota.h"

#include <gtest/gtest.h>

#include <string>

namespace quilmo::hub {
namespace {

using Quota = ConnectionQuota<std::string>;

// Who makes room for a newcomer: at its address's cap the one of that address with the least
// claim that may go; at the total cap the least of all, or, where the fullest address gives,
// of the address with the most that has one that may go; nobody when none may go.
TEST(ConnectionQuotaTest, TheLeastClaimMakesRoom) {
  const std::vector<Quota::Held> held = {
      {"a", false, true, 5},  // idle, but not long enough to go for its own address
      {"a", true, true, 3},  {"a", false, false, 1},  // busy
      {"b", true, true, 2},  {"c", true, true, 4},
  };
  const struct {
    const char* name;
    Quota::Limits limits;
    std::string from;
    bool loopback;
    bool full;
    std::optional<size_t> goes;
  } kCases[] = {
      {"room", {3, 9}, "b", false, false, std::nullopt},
      {"address cap: its least that may go", {3, 9}, "a", false, true, 1},
      {"address cap, none may go", {1, 9}, "c", false, true, 4},
      {"this computer counts to the total only", {3, 9, true}, "a", true, false, std::nullopt},
      {"total cap: the least of all", {9, 5}, "d", false, true, 3},
      {"total cap: the fullest address gives", {9, 5, false, true}, "d", false, true, 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto v = Quota(c.limits).RoomFor(held, c.from, c.loopback);
    EXPECT_EQ(v.full, c.full);
    EXPECT_EQ(v.goes, c.goes);
  }
  const std::vector<Quota::Held> busy = {{"a", false, false, 1}, {"b", false, false, 2}};
  const auto v = Quota({9, 2, false, true}).RoomFor(busy, "c", false);
  EXPECT_TRUE(v.full);
  EXPECT_EQ(v.goes, std::nullopt);  // the newcomer is turned away
}

}  // namespace
}  // namespace quilmo::hub
