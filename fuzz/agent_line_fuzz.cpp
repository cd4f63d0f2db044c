// The agent line protocol: login and answer lines as the hub decodes them, and command
// frames built from what they carry, which must be ASCII and parse back.
#include <cstdint>
#include <string>

#include "common/text_codec.h"
#include "fuzz_check.h"
#include "hub/rules/agent_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quilmo;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::string payload = hub::DecodeAgentLine(line);
  hub::DecideLogin(payload, "geheim");
  hub::DecideLogin(payload, "");
  const hub::AgentLine answer = hub::SplitAgentLine(payload);
  FUZZ_CHECK(answer.id.find("::") == std::string::npos);

  // The answer's text as a command, its id as the parameter text.
  const std::string frame = hub::BuildCommandFrame("{ID}", answer.answer, answer.id);
  for (const char c : frame) FUZZ_CHECK(static_cast<unsigned char>(c) < 0x80);
  FUZZ_CHECK(frame.ends_with("\"}\r\n"));
  const auto parsed = hub::ParseCommandFrame(frame);
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(parsed->id == "{ID}");
  FUZZ_CHECK(parsed->cmd == SanitizeUtf8(hub::RemoveCrLfPairs(answer.answer)));
  FUZZ_CHECK(parsed->params == answer.id);
  return 0;
}
