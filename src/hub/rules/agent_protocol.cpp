// Login decision, command frames and answer lines of the agent protocol.
#include "hub/rules/agent_protocol.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "common/base64.h"
#include "common/json_escape.h"
#include "common/text_codec.h"

namespace quilmo::hub {
namespace {

constexpr std::string_view kSeparator = "::";
constexpr std::string_view kLoginWord = "password";

}  // namespace

std::string RemoveCrLfPairs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view AfterSeparator(std::string_view text) {
  const size_t pos = text.find(kSeparator);
  return pos == std::string_view::npos ? text : text.substr(pos + kSeparator.size());
}

bool SecretsEqual(std::string_view a, std::string_view b) {
  unsigned char ha[SHA256_DIGEST_LENGTH];
  unsigned char hb[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(a.data()), a.size(), ha);
  SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), hb);
  return CRYPTO_memcmp(ha, hb, sizeof ha) == 0 && a.size() == b.size();
}

LoginReply DecideLogin(std::string_view payload, std::string_view password, bool from_loopback) {
  const bool login_word = payload.starts_with(kLoginWord);
  if (password.empty()) {
    if (login_word && !AfterSeparator(payload).empty()) return LoginReply::kWrongPassword;
    if (!from_loopback) return LoginReply::kPasswordRequired;
    return login_word ? LoginReply::kOk : LoginReply::kHello;
  }
  if (!login_word) return LoginReply::kWrongPassword;
  return SecretsEqual(AfterSeparator(payload), password) ? LoginReply::kOk
                                                         : LoginReply::kWrongPassword;
}

std::string_view LoginReplyText(LoginReply reply) {
  switch (reply) {
    case LoginReply::kHello:
      return "Hello vom Server";
    case LoginReply::kOk:
      return "OK";
    case LoginReply::kWrongPassword:
    case LoginReply::kPasswordRequired:
      return "Passwort falsch.";
  }
  return {};
}

std::string BuildCommandFrame(std::string_view id, std::string_view text, std::string_view params) {
  std::string frame;
  frame.reserve(id.size() + text.size() + params.size() * 2 + 32);
  frame.append(id);
  frame.append(kSeparator);
  frame.append(R"({"cmd":")");
  frame.append(JsonEscapeAscii(RemoveCrLfPairs(text)));
  frame.append(R"(","params":")");
  frame.append(JsonEscapeAscii(Base64EncodeLines(params)));
  frame.append("\"}\r\n");
  return frame;
}

std::optional<CommandFrame> ParseCommandFrame(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const size_t sep = line.find(kSeparator);
  if (sep == std::string_view::npos) return std::nullopt;
  CommandFrame frame;
  frame.id = std::string(line.substr(0, sep));
  std::string_view json = line.substr(sep + kSeparator.size());
  constexpr std::string_view kHead = R"({"cmd":")";
  constexpr std::string_view kMiddle = R"(","params":")";
  constexpr std::string_view kTail = "\"}";
  if (!json.starts_with(kHead) || !json.ends_with(kTail)) return std::nullopt;
  json = json.substr(kHead.size(), json.size() - kHead.size() - kTail.size());
  // The escaped cmd holds no bare double quote, so the first kMiddle ends it.
  const size_t mid = json.find(kMiddle);
  if (mid == std::string_view::npos) return std::nullopt;
  std::string params_text;
  if (!JsonUnescape(json.substr(0, mid), frame.cmd) ||
      !JsonUnescape(json.substr(mid + kMiddle.size()), params_text)) {
    return std::nullopt;
  }
  frame.params = Base64Decode(params_text);
  return frame;
}

AgentLine SplitAgentLine(std::string payload) {
  const size_t sep = payload.find(kSeparator);
  if (sep == std::string::npos) return {"", std::move(payload)};
  std::string id = payload.substr(0, sep);
  payload.erase(0, sep + kSeparator.size());  // the answer may be large: no second copy
  return {std::move(id), std::move(payload)};
}

std::string DecodeAgentLine(std::string_view line) { return Base64Decode(TrimControl(line)); }

std::string EncodeAgentLine(std::string_view payload) { return Base64Encode(payload) + "\r\n"; }

}  // namespace quilmo::hub
