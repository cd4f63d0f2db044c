// The HTTP API's request handling: request target split into path and query, query fields
// decoded by the URL rules, the path matched against the actions; the server names and
// address ranges of the callers' rules.
#include <algorithm>
#include <cstdint>
#include <string>

#include "common/text_codec.h"
#include "fuzz_check.h"
#include "hub/rules/caller_policy.h"
#include "hub/rules/http_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quilmo;
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const auto [path, query] = hub::SplitTarget(target);
  FUZZ_CHECK(path.size() + query.size() <= target.size());
  // The action is matched in any case, and by nothing but its five ASCII characters: no
  // other letter folds onto one of them.
  const bool ascii_exec =
      path.size() == 5 && std::equal(path.begin(), path.end(), "/exec", [](char c, char e) {
        return (c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) == e;
      });
  FUZZ_CHECK(EqualsIgnoreCase(path, "/exec") == ascii_exec);
  std::string params;
  for (const auto& field : hub::ParseQueryFields(query)) {
    FUZZ_CHECK(IsValidUtf8(field.name));
    FUZZ_CHECK(IsValidUtf8(field.value));
    FUZZ_CHECK(field.has_equals || field.value.empty());
    params += field.name + "=" + field.value + "\r\n";
  }
  FUZZ_CHECK(hub::StatusBody(params).starts_with("{\"status\":\""));
  if (const auto authority = hub::TargetAuthority(target)) {
    FUZZ_CHECK(authority->size() < target.size());
  }
  // A loopback name is always one of the hub's own names.
  FUZZ_CHECK(!hub::IsLoopbackHost(target) || hub::HostAllowed(target, hub::CallerPolicy{}));
  if (const auto range = hub::ParseAddressRange(target)) {
    FUZZ_CHECK(range->prefix <= (range->net.is_v4() ? 32u : 128u));
  }
  return 0;
}
