#include "hub/rules/agent_protocol.h"

#include <gtest/gtest.h>

#include "common/base64.h"

namespace quilmo::hub {
namespace {

TEST(AgentProtocolTest, LoginDecisionTable) {
  const struct {
    const char* name;
    std::string_view payload;
    std::string_view password;
    LoginReply expected;
    bool from_loopback = true;
  } kCases[] = {
      {"right password", "password::geheim", "geheim", LoginReply::kOk},
      {"one character changed", "password::geheIm", "geheim", LoginReply::kWrongPassword},
      {"password longer", "password::geheim1", "geheim", LoginReply::kWrongPassword},
      {"password with separator", "password::a::b", "a::b", LoginReply::kOk},
      {"no separator: whole payload is the password", "password", "password", LoginReply::kOk},
      {"configured, payload not a login", "hello", "geheim", LoginReply::kWrongPassword},
      {"configured, capitals are not a login", "PASSWORD::geheim", "geheim",
       LoginReply::kWrongPassword},
      {"none configured, empty password", "password::", "", LoginReply::kOk},
      {"none configured, a password sent", "password::x", "", LoginReply::kWrongPassword},
      {"none configured, bare word", "password", "", LoginReply::kWrongPassword},
      {"none configured, capitals greeted", "PASSWORD::x", "", LoginReply::kHello},
      {"none configured, empty payload greeted", "", "", LoginReply::kHello},
      {"none configured, from the network", "password::", "", LoginReply::kPasswordRequired, false},
      {"none configured, greeting from the network", "hello", "", LoginReply::kPasswordRequired,
       false},
      {"none configured, a password sent from the network", "password::x", "",
       LoginReply::kWrongPassword, false},
      {"configured, from the network", "password::geheim", "geheim", LoginReply::kOk, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecideLogin(c.payload, c.password, c.from_loopback), c.expected);
  }
  EXPECT_EQ(LoginReplyText(LoginReply::kHello), "Hello vom Server");
  EXPECT_EQ(LoginReplyText(LoginReply::kOk), "OK");
  EXPECT_EQ(LoginReplyText(LoginReply::kWrongPassword), "Passwort falsch.");
  EXPECT_EQ(LoginReplyText(LoginReply::kPasswordRequired), "Passwort falsch.");
}

TEST(AgentProtocolTest, CommandFramesAreExactAndAscii) {
  const std::string long_params(60, 'p');  // 80 Base64 characters: one break
  const struct {
    const char* name;
    std::string_view id;
    std::string_view text;
    std::string_view params;
    std::string expected;
  } kCases[] = {
      {"simple", "{ID}", "scan", "command=scan\r\n",
       "{ID}::{\"cmd\":\"scan\",\"params\":\"Y29tbWFuZD1zY2FuDQo=\"}\r\n"},
      {"keep-alive", "", "aktiv", "12.12.2026 22:05:07",
       "::{\"cmd\":\"aktiv\",\"params\":\"MTIuMTIuMjAyNiAyMjowNTowNw==\"}\r\n"},
      {"CR LF pairs removed, lone CR and LF kept", "i", "a\r\nb\rc\nd", "",
       "i::{\"cmd\":\"ab\\rc\\nd\",\"params\":\"\"}\r\n"},
      {"umlaut and quote escaped", "i", "S\xc3\xbc\"\\", "",
       "i::{\"cmd\":\"S\\u00FC\\\"\\\\\",\"params\":\"\"}\r\n"},
      {"slash in Base64 escaped", "i", "x", "\xff\xff",
       "i::{\"cmd\":\"x\",\"params\":\"\\/\\/8=\"}\r\n"},
      {"params broken after 76 characters", "i", "x", long_params,
       "i::{\"cmd\":\"x\",\"params\":\"" + Base64Encode(long_params).substr(0, 76) + "\\r\\n" +
           Base64Encode(long_params).substr(76) + "\"}\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string frame = BuildCommandFrame(c.id, c.text, c.params);
    EXPECT_EQ(frame, c.expected);
    for (const char ch : frame) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
    const auto parsed = ParseCommandFrame(frame);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->id, c.id);
    EXPECT_EQ(parsed->params, c.params);
  }
  EXPECT_EQ(ParseCommandFrame(BuildCommandFrame("i", "a\r\nb", ""))->cmd, "ab");
  EXPECT_FALSE(ParseCommandFrame("no frame").has_value());
  EXPECT_FALSE(ParseCommandFrame("Passwort falsch.").has_value());
}

TEST(AgentProtocolTest, AnswerLinesSplitAtTheFirstSeparator) {
  const struct {
    std::string_view payload;
    std::string_view id;
    std::string_view answer;
  } kCases[] = {
      {"{ID}::antwort", "{ID}", "antwort"},
      {"{ID}::a::b", "{ID}", "a::b"},
      {"{ID}::", "{ID}", ""},
      {"ohne trenner", "", "ohne trenner"},
      {"::nur antwort", "", "nur antwort"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.payload);
    const AgentLine line = SplitAgentLine(DecodeAgentLine(" " + Base64Encode(c.payload) + "\t"));
    EXPECT_EQ(line.id, c.id);
    EXPECT_EQ(line.answer, c.answer);
  }
  EXPECT_EQ(AfterSeparator("password::x::y"), "x::y");
  EXPECT_EQ(AfterSeparator("nothing"), "nothing");
}

}  // namespace
}  // namespace quilmo::hub
