// Request targets of the HTTP command API: path, query fields, and the status body.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quilmo::hub {

// Query fields in query-string order, decoded by the usual URL rules ("+" is a blank,
// %XX a byte; a malformed escape stays as written; text is made valid UTF-8). A field
// without "=" has an empty value and has_equals false.
struct QueryField {
  std::string name;
  std::string value;
  bool has_equals = true;
};
std::vector<QueryField> ParseQueryFields(std::string_view query);

// Splits a request target into its path and query string; a target in absolute form
// ("http://host:port/path?query") gives the path and query it names.
std::pair<std::string_view, std::string_view> SplitTarget(std::string_view target);

// The authority ("host:port") of a request target in absolute form, which names the host
// the request is for in place of its Host field; nothing for a target in origin form.
std::optional<std::string_view> TargetAuthority(std::string_view target);

// The status body: {"status":"<text>"}, the text JSON-escaped (JsonEscapeText), so that the
// body is JSON whatever a command inserted into the text holds.
std::string StatusBody(std::string_view text);

}  // namespace quilmo::hub
