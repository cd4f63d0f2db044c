#include "hub/edge/refusal_log.h"

#include <gtest/gtest.h>

namespace quilmo::hub {
namespace {

using namespace std::chrono_literals;

// A key's first refusal is told at once; those within the interval after a line are counted
// by reason and told with the next refusal after it, with the time since that line.
TEST(RefusalLogTest, OneLinePerIntervalAndKeyWithTheCountsInBetween) {
  const HubTime t0{};
  RefusalLog log(60s, 8);
  using Reasons = std::map<std::string, int>;
  const struct {
    HubDuration at;
    const char* key;
    const char* reason;
    bool told;
    Reasons reasons;
    std::optional<HubDuration> since;
  } kCases[] = {
      {0s, "a", "falsch", true, {{"falsch", 1}}, std::nullopt},
      {1s, "a", "falsch", false, {}, {}},
      {2s, "a", "zu viele", false, {}, {}},
      {3s, "b", "falsch", true, {{"falsch", 1}}, std::nullopt},  // another key
      {59s, "a", "falsch", false, {}, {}},
      {60s, "a", "falsch", true, {{"falsch", 3}, {"zu viele", 1}}, 60s},
      {61s, "a", "falsch", false, {}, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.at / 1s));
    const auto line = log.Note(c.key, c.reason, t0 + c.at);
    ASSERT_EQ(line.has_value(), c.told);
    if (!line) continue;
    EXPECT_EQ(line->reasons, c.reasons);
    EXPECT_EQ(line->since, c.since);
  }
}

// At its limit the log first forgets keys with nothing untold, then the first by key order;
// what it has not told yet of a key it keeps while there is room.
TEST(RefusalLogTest, RoomForANewKey) {
  const HubTime t0{};
  RefusalLog log(10s, 2);
  ASSERT_TRUE(log.Note("a", "x", t0));
  ASSERT_TRUE(log.Note("b", "x", t0 + 20s));
  EXPECT_FALSE(log.Note("b", "x", t0 + 21s));  // b has one untold
  ASSERT_TRUE(log.Note("c", "x", t0 + 22s));   // a goes: told long ago, nothing untold
  EXPECT_EQ(log.size(), 2u);
  const auto b = log.Note("b", "x", t0 + 30s);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->reasons.at("x"), 2);
}

}  // namespace
}  // namespace quilmo::hub
