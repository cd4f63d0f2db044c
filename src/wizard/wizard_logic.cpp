// The wizard's settings file and decisions.
#include "wizard/wizard_logic.h"

#include <QCollator>
#include <QString>
#include <algorithm>
#include <system_error>

#include "common/text_codec.h"
#include "platform/fs.h"
#include "platform/paths.h"
#include "wizard/locator.h"

namespace quilmo::wizard {

std::string SettingsStore::File() const {
  return ConfigDir() + platform::kPathSeparator + "db.ini";
}

TIniFile& SettingsStore::Ini() {
  // Opened on first use, so the Write methods also work when Load was never called.
  if (!ini_) ini_ = std::make_unique<TIniFile>(platform::PathFromUtf8(File()));
  return *ini_;
}

StoredSettings SettingsStore::Load() {
  StoredSettings s;
  s.file = File();
  // Replaces the object the Write methods share through Ini(), so later writes go through this
  // newly opened one.
  ini_ = std::make_unique<TIniFile>(platform::PathFromUtf8(s.file));
  s.root = ini_->ReadString("hubroot", "rooturl", "localhost");
  // The default passed to ReadString stands in for a missing entry; this line handles one that is
  // present but empty.
  if (s.root.empty()) s.root = "localhost";
  s.user = ini_->ReadString("dataapi", "user", "");
  s.password = ini_->ReadString("dataapi", "pwd", "");
  s.data_url = ini_->ReadString("dataapi", "url", "");
  // Compared with the bare word although the Write methods store it in double quotes, so reading
  // back a saved value depends on ReadString removing them. A missing entry gives false, which
  // means the connection is on.
  s.standalone = ini_->ReadString("dataapi", "standalone", "") == "true";
  s.agent_scanner = ini_->ReadString("devices", "defaultscanner", "") == "zarvellink";
  return s;
}

void SettingsStore::WriteConnection(const std::string& user, const std::string& password,
                                    bool active) {
  Ini().WriteString("dataapi", "user", "\"" + user + "\"");
  Ini().WriteString("dataapi", "pwd", "\"" + password + "\"");
  // The stored flag is the inverse of `active`: a working connection is saved as standalone
  // "false".
  Ini().WriteString("dataapi", "standalone", active ? "\"false\"" : "\"true\"");
}

// User and password stay in the file, so only the flag changes.
void SettingsStore::WriteNotActive() { Ini().WriteString("dataapi", "standalone", "\"true\""); }

void SettingsStore::WriteAgentScanner(bool on) {
  Ini().WriteString("devices", "defaultscanner", on ? "\"zarvellink\"" : "");
}

// Only status 200 keeps the connection on. Other 2xx codes and the 3xx codes except 304 show their
// number, for example 204 gives "HTTP-Status: 204". Whatever no branch names, such as 304, 404 or
// 500, ends with an empty message and the connection off.
ConnectionVerdict JudgeConnection(int status, bool socket_failure) {
  if (status == 200) return {"Die Verbindung zu \"Medaro ist jetzt aktiv\"", true};
  if ((status > 200 && status < 300) || (status >= 300 && status < 400 && status != 304)) {
    return {"HTTP-Status: " + std::to_string(status), false};
  }
  if (status == 403) return {"Der Benutzername oder das Passwort ist falsch.", false};
  // A socket failure counts only without an HTTP status; once a status is there, the status
  // decides.
  if (status == 0 && socket_failure) {
    return {
        "Die Datenbank antwortet nicht.\rBitte überprüfen Sie, ob das Programm \"Medaro\" "
        "gestartet wurde.",
        false};
  }
  return {"", false};
}

std::vector<std::string> FormNames() {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::vector<QString> names;
  for (const auto& file : FormFiles(TemplateDir())) {
    const QString name = QString::fromStdString(FormDisplayName(file));
    // Of names that differ only in letter case, the first one FormFiles delivers keeps its
    // spelling. The scan is linear for each file, so the cost grows with the square of the number
    // of names.
    const bool seen = std::any_of(names.begin(), names.end(), [&](const QString& n) {
      return n.compare(name, Qt::CaseInsensitive) == 0;
    });
    if (!seen) names.push_back(name);
  }
  std::sort(names.begin(), names.end(),
            [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  std::vector<std::string> out;
  for (const auto& n : names) out.push_back(n.toStdString());
  return out;
}

ImportOutcome ImportForm(const std::filesystem::path& chosen) {
  const std::string dir = TemplateDir();
  if (dir.empty()) return {"Das Templateverzeichnis konnte nicht ermittelt werden.", false};
  std::error_code ec;
  // Only the last path component of the chosen file is used, so the copy lands directly in the
  // template directory. The overload with an error_code turns a failed copy into a message instead
  // of an exception.
  std::filesystem::copy_file(chosen, platform::PathFromUtf8(dir) / chosen.filename(),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return {"FEHLER: Das Formular konnte nicht eingelesen werden.", false};
  return {"Das Formular wurde erfolgreich eingelesen.", true};
}

bool DownloadProgress::Begin(int64_t total) {
  // Later calls leave the first total in place, so the range cannot change during a transfer.
  if (begun_) return false;
  begun_ = true;
  total_ = total;
  return true;
}

std::string DownloadProgress::Work(int64_t received) const {
  return ProgressText(received, total_);
}

}  // namespace quilmo::wizard
