// Kivo2Service /CHECK and the warnings the service logs at start.
#include "hub/conf_check.h"

#include <algorithm>
#include <map>
#include <optional>

#include "common/text_codec.h"
#include "hub/agents/socks_com.h"
#include "hub/rules/caller_policy.h"
#include "platform/codepage.h"
#include "platform/conf_file.h"
#include "platform/fs.h"
#include "service/service_app.h"

namespace quilmo::hub {
namespace {

// „text“ as German quotes it.
std::string Quoted(std::string_view text) { return "\u201e" + std::string(text) + "\u201c"; }

// Edits (insert, delete, replace) that turn `a` into `b`, letters compared without case.
size_t EditDistance(std::string_view a, std::string_view b) {
  // Works on one row of the edit table instead of the whole: after round i, row[j] is the number
  // of edits from the first i bytes of `x` to the first j bytes of `y`. "tcport" against "tcpport"
  // ends at 1, the one insertion.
  const std::string x = FoldCase(a), y = FoldCase(b);
  std::vector<size_t> row(y.size() + 1);
  // From an empty beginning of `x`, j insertions are needed.
  for (size_t j = 0; j <= y.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    // Keeps the previous round's row[j - 1], which the inner loop has already overwritten when a
    // replacement needs it.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= y.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

bool IsKnownKey(std::string_view key) {
  return std::any_of(std::begin(kKivo2Keys), std::end(kKivo2Keys),
                     [&](std::string_view known) { return EqualsIgnoreCase(key, known); });
}

// Whether every address of `bind` (every address when empty) is a loopback address.
bool OnlyLoopback(const std::vector<std::string>& bind) {
  // An empty list means listening on every address, and all_of would return true for it.
  if (bind.empty()) return false;
  return std::all_of(bind.begin(), bind.end(), [](const std::string& address) {
    ErrorCode ec;
    const auto parsed = asio::ip::make_address(address, ec);
    // An address that does not parse counts as reachable from outside.
    return !ec && parsed.is_loopback();
  });
}

std::string Addresses(const std::vector<std::string>& bind) {
  if (bind.empty()) return "allen Adressen";
  std::string text;
  for (const auto& address : bind) text += (text.empty() ? "" : ", ") + address;
  return text;
}

std::string ListOrNone(std::string_view value) {
  return value.empty() ? "(nicht gesetzt)" : std::string(value);
}

// The lines of the file the service would not read as they stand.
void CheckLines(const Kivo2Conf& conf, std::vector<std::string>& warnings) {
  const auto bytes = platform::ReadFileBytes(conf.file());
  // A file that cannot be read yields no line warnings; CheckKivo2Conf reports an unreadable one
  // before it gets here.
  if (!bytes) return;
  const std::string name = platform::PathToUtf8(platform::PathFromUtf8(conf.Where()).filename());
  const std::string text = platform::DecodeTextBytes(*bytes);
  std::map<std::string, size_t> first_line;  // folded key -> line
  size_t number = 0;
  size_t pos = 0;
  // With "<=" a text without a final line break ends cleanly: its last line sets `pos` to size +
  // 1. After a final line break one more empty line is seen and skipped.
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = TrimControl(std::string_view(text).substr(pos, end - pos));
    pos = end + ((end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ? 2 : 1);
    ++number;
    // The service reads a "#" line as an entry whose key begins with "#", which no lookup
    // asks for: whatever such a line holds, "=" or not, is a comment.
    if (line.empty() || line.front() == '#') continue;
    const std::string where = name + ", Zeile " + std::to_string(number) + ": ";
    // The first "=" divides the line; later ones belong to the value.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      warnings.push_back(where + Quoted(line) +
                         " enthält kein \u201e=\u201c und wird nicht gelesen.");
      continue;
    }
    const std::string_view raw_key = line.substr(0, eq);
    const std::string_view key = TrimControl(raw_key);
    // The line is trimmed already, so a difference can only come from characters between the key
    // and "=": "tcpport =4000" has a raw key of 8 characters and a key of 7. The line is left out
    // of `first_line`, since it does not set the key.
    if (key.size() != raw_key.size()) {
      warnings.push_back(
          where + "Vor dem \u201e=\u201c stehen Leerzeichen, so liest der Dienst " +
          Quoted(raw_key) + " nicht als Schlüssel " + Quoted(key) + ". Schreiben Sie " +
          Quoted(std::string(key) + "=" + std::string(TrimControl(line.substr(eq + 1)))) + ".");
      continue;
    }
    if (!IsKnownKey(key)) {
      const std::string nearest = NearestKivo2Key(key);
      warnings.push_back(where + "Den Schlüssel " + Quoted(key) + " kennt der Dienst nicht" +
                         (nearest.empty() ? "; er wird nicht gelesen."
                                          : "; gemeint ist wohl " + Quoted(nearest) + "."));
      continue;
    }
    // emplace leaves an existing entry as it is, so `at` points to the key's first line and a
    // third occurrence names that line too. Folding makes spellings that differ only in case the
    // same key.
    const auto [at, first] = first_line.emplace(FoldCase(key), number);
    if (!first) {
      warnings.push_back(where + Quoted(key) + " steht schon in Zeile " +
                         std::to_string(at->second) + "; es gilt nur die erste Zeile.");
    }
  }
}

// Runs `read`; a failure (an ExitError: a value that stops the start) becomes a warning.
template <typename Read>
auto Try(std::vector<std::string>& warnings, Read&& read) -> std::optional<decltype(read())> {
  try {
    return read();
  } catch (const std::exception& e) {
    // The exception's text goes to the operator as it stands, so what `read` throws must be
    // readable there.
    warnings.push_back(e.what());
  }
  // The empty result lets the caller carry on, so one run collects the failures of several
  // settings.
  return std::nullopt;
}

// An empty optional means that reading the value failed and the reason is already among the
// warnings. `tls_state` stays empty unless the TLS files were tried.
struct Effective {
  std::optional<AgentServerSettings> agents;
  std::optional<uint16_t> http_port;
  std::optional<std::vector<std::string>> http_bind;
  std::optional<CallerPolicy> callers;
  std::optional<std::string> service_name;
  std::string tls_state;  // how the TLS files load
};

// The settings in effect. With `whole`, also what the running service tells in its own start
// lines: whether the TLS files load, and an agent port without a password.
Effective Read(const Kivo2Conf& conf, std::vector<std::string>& warnings, bool whole) {
  Effective e;
  // Each setting is read in a Try of its own, so a bad port does not hide a bad address list.
  e.agents = Try(warnings, [&] { return ReadAgentServerSettings(conf); });
  e.http_port = Try(warnings, [&] { return conf.Port("httpport", kDefaultHttpPort); });
  e.http_bind = Try(warnings, [&] { return conf.Addresses("httpbind"); });
  e.callers = Try(warnings, [&] { return ReadCallerPolicy(conf); });
  e.service_name = Try(warnings, [&] {
    // A prefix "Test" and a Servicename "A" give "TestKivo2A"; with both empty the name is
    // "Kivo2". Only the prefix is trimmed here.
    const std::string name = std::string(TrimControl(conf.GetConfValue("ServicenamePrefix"))) +
                             "Kivo2" + conf.GetConfValue("Servicename");
    service::CheckComponentName(name);
    return name;
  });
  const std::string ssl = conf.GetConfValue("ssl");
  // The comparison is exact: "True" or "1" leaves TLS off and is told here. An empty value gives
  // no warning.
  if (!ssl.empty() && ssl != "true") {
    warnings.push_back("ssl=" + ssl +
                       ": TLS bleibt aus; nur \u201essl=true\u201c schaltet es ein.");
  }
  if (!whole) return e;
  // Depends on the files being found, not on ssl=true: Activate loads them in both cases, and a
  // failure there stops the start.
  if (e.agents && e.agents->tls) {
    const TlsFiles& tls = *e.agents->tls;
    const bool loads =
        Try(warnings, [&] {
          // The context is thrown away at once; only whether it can be built matters, and what it
          // logs on the way.
          MakeTlsContext(tls, [&](const std::string& line) {
            constexpr std::string_view kPrefix = "Warnung: ";
            // The report lists the line under its own heading for warnings, so the prefix would
            // say it twice.
            warnings.push_back(line.starts_with(kPrefix) ? line.substr(kPrefix.size()) : line);
          });
          // Try wraps the result in an optional, so the lambda has to return a value.
          return true;
        }).has_value();
    e.tls_state = loads ? "lädt" : "lädt nicht (siehe Warnungen)";
  }
  if (e.agents && e.agents->password.empty() && !OnlyLoopback(e.agents->bind)) {
    warnings.push_back(
        "Ohne password nimmt der Dienst Geräteagenten nur von diesem Computer an, obwohl ihr Port "
        "(tcpport) auch aus dem Netz erreichbar ist: Setzen Sie ein password für einen Agenten auf "
        "einem anderen Computer, oder tcpbind=127.0.0.1.");
  }
  return e;
}

}  // namespace

// Looks for a likely typing error first, and for a fragment of a key only when no key is close
// enough. An empty result means no suggestion.
std::string NearestKivo2Key(std::string_view key) {
  std::string nearest;
  size_t nearest_distance = 3;          // at most two edits apart
  std::vector<std::string_view> parts;  // known keys that begin or end with the key
  const std::string folded = FoldCase(key);
  for (const std::string_view known : kKivo2Keys) {
    // The strict "<" keeps the earlier key of kKivo2Keys when two are equally near.
    if (const size_t distance = EditDistance(key, known); distance < nearest_distance) {
      nearest = known;
      nearest_distance = distance;
    }
    const std::string folded_known = FoldCase(known);
    // Shorter fragments are left out. "port" is long enough, but where both "httpport" and
    // "tcpport" are known keys it fits two and so suggests neither.
    if (folded.size() >= 4 &&
        (folded_known.starts_with(folded) || folded_known.ends_with(folded))) {
      parts.push_back(known);
    }
  }
  if (nearest.empty() && parts.size() == 1) nearest = parts.front();  // only where it is clear
  return nearest;
}

std::vector<std::string> Kivo2ConfWarnings(const Kivo2Conf& conf) {
  std::vector<std::string> warnings;
  CheckLines(conf, warnings);
  // Called for its warnings alone; the values it returns are dropped.
  Read(conf, warnings, /*whole=*/false);
  return warnings;
}

// Returns 0 only when there is no warning, otherwise 1, also for an unreadable file. `report` is
// overwritten, not extended.
int CheckKivo2Conf(const Kivo2Conf& conf, std::string& report) {
  std::vector<std::string> warnings;
  const std::string file = conf.Where();
  if (const auto unreadable = platform::UnreadableConfMessage(conf.file())) {
    report = *unreadable + "\nDer Dienst startet so nicht.\n";
    return 1;
  }
  // A missing file is no failure in itself: the defaults are checked and shown like settings from
  // a file.
  report = platform::FileExists(conf.file()) ? "Einstellungen aus " + file + ":\n"
                                             : file + " fehlt: Es gelten die Voreinstellungen.\n";
  CheckLines(conf, warnings);
  // Has to run before the lines below, which show its values and, through `tls_state`, the outcome
  // of loading the TLS files.
  const Effective e = Read(conf, warnings, /*whole=*/true);
  auto line = [&report](std::string_view label, std::string_view value) {
    report += "  " + std::string(label) + ": " + std::string(value) + "\n";
  };
  const std::string invalid = "ungültig (siehe Warnungen)";
  line("HTTP-Befehlsschnittstelle",
       e.http_port && e.http_bind
           ? "Port " + std::to_string(*e.http_port) + " auf " + Addresses(*e.http_bind)
           : invalid);
  if (e.agents) {
    line("Geräteagenten", "Port " + std::to_string(e.agents->port) + " auf " +
                              Addresses(e.agents->bind) +
                              (e.agents->force_ssl ? ", nur mit TLS" : ", TLS aus"));
    if (e.agents->tls) {
      line("Zertifikat", e.agents->tls->cert + ", " + e.tls_state);
      line("Schlüssel", e.agents->tls->key);
    } else {
      line("Zertifikat", "keines gefunden (certdir)");
    }
    // The password and, further down, the client token are told only as set or not set, so the
    // report can be shown without giving them away.
    line("password", e.agents->password.empty() ? "nicht gesetzt" : "gesetzt");
    // Shifting by 20 divides by 1048576 and rounds down: 16777216 bytes show as 16 MB.
    line("maxline", std::to_string(e.agents->max_line >> 20) + " MB");
  } else {
    line("Geräteagenten", invalid);
  }
  line("allowedclients", ListOrNone(conf.GetConfValue("allowedclients")));
  line("clienttoken", conf.GetConfValue("clienttoken").empty() ? "nicht gesetzt" : "gesetzt");
  line("alloworigins", ListOrNone(conf.GetConfValue("alloworigins")));
  line("allowedhosts", ListOrNone(conf.GetConfValue("allowedhosts")));
  line("Dienstname", e.service_name ? *e.service_name : invalid);
  if (warnings.empty()) {
    report += "Keine Warnungen.\n";
    return 0;
  }
  report += "Warnungen:\n";
  for (const auto& warning : warnings) report += "  - " + warning + "\n";
  return 1;
}

}  // namespace quilmo::hub
