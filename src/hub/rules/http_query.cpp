// Decoding request targets by the usual URL rules.
#include "hub/rules/http_query.h"

#include "common/json_escape.h"
#include "common/text_codec.h"

namespace quilmo::hub {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string UrlDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return SanitizeUtf8(out);
}

}  // namespace

std::pair<std::string_view, std::string_view> SplitTarget(std::string_view target) {
  // The absolute form "http://host:port/path?query" names the same resource as its path
  // and query; every HTTP/1.1 server must take it.
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithIgnoreCase(target, scheme)) {
      const size_t path = target.find_first_of("/?#", scheme.size());
      target = path == std::string_view::npos ? std::string_view() : target.substr(path);
      break;
    }
  }
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  std::string_view query = target.substr(q + 1);
  query = query.substr(0, query.find('#'));
  return {target.substr(0, q), query};
}

std::optional<std::string_view> TargetAuthority(std::string_view target) {
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithIgnoreCase(target, scheme)) {
      const std::string_view rest = target.substr(scheme.size());
      return rest.substr(0, rest.find_first_of("/?#"));
    }
  }
  return std::nullopt;
}

std::vector<QueryField> ParseQueryFields(std::string_view query) {
  std::vector<QueryField> fields;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (part.empty()) continue;
    const size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      fields.push_back({UrlDecode(part), "", false});
    } else {
      fields.push_back({UrlDecode(part.substr(0, eq)), UrlDecode(part.substr(eq + 1)), true});
    }
  }
  return fields;
}

std::string StatusBody(std::string_view text) {
  return "{\"status\":\"" + JsonEscapeText(text) + "\"}";
}

}  // namespace quilmo::hub
