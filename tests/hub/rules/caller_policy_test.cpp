#include "hub/rules/caller_policy.h"

#include <gtest/gtest.h>

#include "platform/exit_error.h"
#include "support/temp_dir.h"

namespace quilmo::hub {
namespace {

asio::ip::address Address(const char* text) { return asio::ip::make_address(text); }

TEST(CallerPolicyTest, ServerNames) {
  CallerPolicy policy;
  policy.host_names = {"praxis-pc"};
  const struct {
    const char* host;
    bool allowed;
    bool loopback;
  } kCases[] = {
      {"localhost", true, true},
      {"LocalHost.:38921", true, true},
      {"127.0.0.1", true, true},
      {"127.8.9.10:80", true, true},
      {"[::1]:38921", true, true},
      {"[::ffff:127.0.0.1]", true, true},
      {"praxis-pc", true, false},
      {"192.0.2.10:38921", true, false},
      {"[fd00::2]", true, false},
      {"0.0.0.0:38921", false, false},
      {"0.0.0.0", false, false},
      {"[::]:38921", false, false},
      {"[::ffff:0.0.0.0]", false, false},
      {"attacker.example", false, false},
      {"localhost:99999", false, false},
      {"[::1", false, false},
      {"", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.host);
    EXPECT_EQ(HostAllowed(c.host, policy), c.allowed);
    EXPECT_EQ(IsLoopbackHost(c.host), c.loopback);
  }
  policy.any_host = true;  // every name, but still no unspecified address
  EXPECT_TRUE(HostAllowed("attacker.example", policy));
  EXPECT_FALSE(HostAllowed("0.0.0.0", policy));
  EXPECT_FALSE(HostAllowed("[::]", policy));
  // A name taken only because of "*" does not name this hub by its own right.
  EXPECT_FALSE(HostNamed("attacker.example", policy));
  EXPECT_TRUE(HostNamed("praxis-pc", policy));
  EXPECT_TRUE(HostNamed("192.0.2.10", policy));
}

// Without an Origin: the web stack on this computer naming a loopback host, or an address of
// allowedclients; nobody else, whatever name it gives.
// A Host value is parsed once into what the rules read: its literal address, or its name in
// lower case without the dot of the absolute form, and the folded value for the origin.
TEST(CallerPolicyTest, HostIsParsedOnce) {
  const struct {
    const char* text;
    bool well_formed;
    const char* address;  // empty: none
    const char* name;
    const char* folded;
  } kCases[] = {
      {"Praxis-PC.:8080", true, "", "praxis-pc", "praxis-pc.:8080"},
      {" 127.0.0.1:38921", true, "127.0.0.1", "", "127.0.0.1:38921"},
      {"[::ffff:127.0.0.1]", true, "127.0.0.1", "", "[::ffff:127.0.0.1]"},
      {"[::1]:80", true, "::1", "", "[::1]:80"},
      {"[praxis]", true, "", "", "[praxis]"},  // brackets, no address: names nothing
      {"praxis:http", false, "", "", "praxis:http"},
      {"", false, "", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const RequestHost host = ParseHost(c.text);
    EXPECT_EQ(host.well_formed, c.well_formed);
    EXPECT_EQ(host.address ? host.address->to_string() : "", c.address);
    EXPECT_EQ(host.name, c.name);
    EXPECT_EQ(host.folded, c.folded);
  }
}

TEST(CallerPolicyTest, ClientsWithoutOrigin) {
  CallerPolicy policy;
  policy.clients = {*ParseAddressRange("192.0.2.11"), *ParseAddressRange("198.51.100.0/24"),
                    *ParseAddressRange("[2001:db8::]/32")};
  const struct {
    const char* peer;
    const char* host;
    bool allowed;
  } kCases[] = {
      {"127.0.0.1", "localhost:38921", true},   {"::1", "[::1]:38921", true},
      {"::ffff:127.0.0.1", "127.0.0.1", true},  {"127.0.0.1", "praxis-pc", false},
      {"127.0.0.1", "192.0.2.10", false},       {"192.0.2.12", "localhost", false},
      {"192.0.2.12", "192.0.2.10", false},      {"192.0.2.11", "192.0.2.10", true},
      {"::ffff:192.0.2.11", "praxis-pc", true}, {"198.51.100.200", "192.0.2.10", true},
      {"198.51.101.1", "192.0.2.10", false},    {"2001:db8:1::5", "[fd00::2]", true},
      {"2001:db9::5", "[fd00::2]", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.peer) + " " + c.host);
    EXPECT_EQ(ClientAllowed(Address(c.peer), c.host, policy), c.allowed);
  }
}

TEST(CallerPolicyTest, AddressRanges) {
  const struct {
    const char* text;
    bool valid;
    unsigned prefix;
  } kCases[] = {
      {"192.0.2.11", true, 32},  {" 10.0.0.0/8 ", true, 8}, {"::1", true, 128},
      {"[fd00::]/8", true, 8},   {"0.0.0.0/0", true, 0},    {"::ffff:10.0.0.0/104", true, 8},
      {"10.0.0.0/33", false, 0}, {"10.0.0.0/", false, 0},   {"10.0.0/8", false, 0},
      {"praxis-pc", false, 0},   {"10.0.0.0/8x", false, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto range = ParseAddressRange(c.text);
    ASSERT_EQ(range.has_value(), c.valid);
    if (range) {
      EXPECT_EQ(range->prefix, c.prefix);
    }
  }
}

TEST(CallerPolicyTest, SettingsThatWouldOpenTheHubAreRefusedAtStart) {
  const test::TempDir dir;
  const struct {
    const char* conf;
    const char* named;  // the refusal names it
  } kCases[] = {
      {"alloworigins=https://termine.example, null\r\n", "null"},
      {"alloworigins=NULL\r\n", "NULL"},
      {"allowedclients=192.0.2.0/24, praxis-pc\r\nclienttoken=k7Qw\r\n", "praxis-pc"},
      {"allowedclients=192.0.2.0/24\r\n", "clienttoken"},
      {"allowedclients=192.0.2.0/24\r\n", "allowedclients"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.conf);
    dir.Write("Kivo2.conf", c.conf);
    try {
      ReadCallerPolicy(Kivo2Conf(dir.path() / "Kivo2.conf"));
      ADD_FAILURE() << "accepted";
    } catch (const platform::ExitError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
  dir.Write("Kivo2.conf",
            "alloworigins=https://termine.example\r\nallowedclients=192.0.2.11\r\n"
            "clienttoken=k7Qw-2vLp\r\n");
  const auto policy = ReadCallerPolicy(Kivo2Conf(dir.path() / "Kivo2.conf"));
  EXPECT_TRUE(OriginListed("https://termine.example", policy));
  EXPECT_TRUE(ClientAllowed(Address("192.0.2.11"), "192.0.2.10", policy));
  EXPECT_EQ(ClientKindOf(Address("192.0.2.11"), "192.0.2.10", policy), ClientKind::kListed);
  EXPECT_EQ(ClientKindOf(Address("127.0.0.1"), "localhost", policy), ClientKind::kWebStack);
  EXPECT_TRUE(TokenPresented("Bearer k7Qw-2vLp", policy));
  EXPECT_FALSE(TokenPresented("Bearer k7Qw-2vL", policy));
}

}  // namespace
}  // namespace quilmo::hub
