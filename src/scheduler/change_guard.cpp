// Who else may change the files that decide what Chronel starts.
#include "scheduler/change_guard.h"

#include <system_error>

#include "platform/change_rights.h"
#include "platform/fs.h"

namespace quilmo::scheduler {

// Links are resolved first, so that the rights checked and the path named are those of the real
// file and its real folder. The file's warning comes before the folder's.
std::vector<std::string> ChangeableFileWarnings(const std::filesystem::path& file) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(file, ec);
  if (ec) return {};
  std::vector<std::string> out;
  // Each entry carries the German pronoun for its noun ("sie" for Datei, "ihn" for Ordner), so one
  // sentence serves both.
  const struct {
    const char* what;
    const char* it;
    std::filesystem::path path;
  } kChecked[] = {{"die Datei ", "sie", real}, {"ihr Ordner ", "ihn", real.parent_path()}};
  for (const auto& checked : kChecked) {
    const std::string reason = platform::ChangeableByOthers(checked.path);
    // An empty reason means there is nothing to warn about for this path.
    if (reason.empty()) continue;
    out.push_back(checked.what + platform::PathToUtf8(checked.path) +
                  " kann auch ändern, wer kein Administrator ist (" + reason + "): wer " +
                  checked.it +
                  " ändert, startet Programme mit den Rechten des Dienstes. Geben "
                  "Sie nur Administratoren das Recht, " +
                  checked.it + " zu ändern.");
  }
  return out;
}

}  // namespace quilmo::scheduler
