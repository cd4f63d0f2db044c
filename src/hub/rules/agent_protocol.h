// The bytes of the line protocol between the hub and a device agent.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quilmo::hub {

// The text after the first "::" of `text`, or the whole text when it holds none.
std::string_view AfterSeparator(std::string_view text);

enum class LoginReply {
  kHello,          // "Hello vom Server": served without a password check
  kOk,             // "OK"
  kWrongPassword,  // "Passwort falsch.", then the connection is closed
  // "Passwort falsch." and closed: no password is configured, and an agent from another
  // computer needs one (anyone could pose as it otherwise).
  kPasswordRequired,
};

// Decides the reply to a decoded login payload. With a password configured, only a
// payload "password::<the password>" is let in; without one, "password::" alone is, and a
// payload that does not start with "password" is greeted unchecked, but only `from_loopback`.
LoginReply DecideLogin(std::string_view payload, std::string_view password,
                       bool from_loopback = true);

// The reply line for `reply`, without line end.
std::string_view LoginReplyText(LoginReply reply);

// `text` with every CR LF pair removed, left to right (a lone CR or LF stays).
std::string RemoveCrLfPairs(std::string_view text);

// One command frame: id "::" {"cmd":"<text without CR LF pairs>","params":"<Base64 of
// params in 76-character lines>"} CR LF, pure ASCII.
std::string BuildCommandFrame(std::string_view id, std::string_view text, std::string_view params);

struct CommandFrame {
  std::string id;
  std::string cmd;
  std::string params;  // decoded from its Base64 form
};

// Reads a frame written by BuildCommandFrame (the line end may be missing).
std::optional<CommandFrame> ParseCommandFrame(std::string_view line);

struct AgentLine {
  std::string id;
  std::string answer;
};

// Splits a decoded answer payload at its first "::"; without one the id is empty.
AgentLine SplitAgentLine(std::string payload);

// Decodes one received line: trimmed, then Base64-decoded (the payload's UTF-8 bytes).
std::string DecodeAgentLine(std::string_view line);

// Encodes a payload as a line the agent sends: Base64 of its bytes and CR LF.
std::string EncodeAgentLine(std::string_view payload);

// Compares two secrets in time that does not depend on where they differ.
bool SecretsEqual(std::string_view a, std::string_view b);

}  // namespace quilmo::hub
