// The web stack's directories, its db.ini and its form files.
#include "wizard/settings_store.h"

#include <QCollator>
#include <QString>
#include <algorithm>
#include <initializer_list>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "common/text_codec.h"
#include "platform/app_paths.h"
#include "platform/fs.h"
#include "platform/paths.h"

namespace quilmo::wizard {

namespace {

// "a", "b", "c" joined with the system's separator: "a/b/c", or "a\b\c" on Windows.
std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  bool first = true;
  for (const auto part : parts) {
    if (!first) text.push_back(platform::kPathSeparator);
    first = false;
    text += part;
  }
  return text;
}

bool IsDirectory(const std::string& dir) {
  return platform::DirectoryExists(platform::PathFromUtf8(dir));
}

}  // namespace

std::string ConfigDir() {
  const std::string relative = Joined({"..", "htdocs", "config"});
  if (IsDirectory(relative)) return relative;
  const std::string root = platform::ReadAppPath(kAppName);
  if (IsDirectory(root + Joined({"", "files", "templates"}))) {
    return root + Joined({"", "htdocs", "config"});
  }
  return root;
}

bool Installed() { return !ConfigDir().empty(); }

std::string NoInstallationText() {
  return "Es wurde keine Installation des Web-Stacks gefunden, daher werden keine Einstellungen "
         "gespeichert. Bitte " +
         platform::AppPathsHowToRegister(kAppName) + " oder Konfan aus einem Verzeichnis neben " +
         Joined({"htdocs", "config"}) + " der Installation starten und Konfan neu öffnen.";
}

std::string TemplateDir() {
  const std::string root = platform::ReadAppPath(kAppName);
  const std::string templates = root + Joined({"", "files", "templates"});
  return IsDirectory(templates) ? templates : "";
}

std::string FormDisplayName(const std::string& file_name) {
  const size_t underscore = file_name.find('_');
  return underscore == std::string::npos ? file_name : file_name.substr(underscore + 1);
}

std::vector<std::string> FormFiles(const std::string& dir) {
  if (dir.empty()) throw std::runtime_error("Pfad ist leer");
  std::vector<std::string> files;
  const std::filesystem::path folder = platform::PathFromUtf8(dir);
  for (const auto& name : platform::ListDirectory(folder)) {
    if (FoldCase(name).ends_with(".fr3") &&
        platform::FileExists(folder / platform::PathFromUtf8(name))) {
      files.push_back(name);
    }
  }
  return files;
}

std::string SettingsStore::File() const {
  return ConfigDir() + platform::kPathSeparator + "db.ini";
}

TIniFile& SettingsStore::Ini() {
  // Without a web stack the path would be the root's db.ini, which nothing reads.
  if (!Installed()) throw std::runtime_error(NoInstallationText());
  if (!ini_) ini_ = std::make_unique<TIniFile>(platform::PathFromUtf8(File()));
  return *ini_;
}

StoredSettings SettingsStore::Load() {
  StoredSettings s;
  s.installed = Installed();
  if (!s.installed) {
    ini_.reset();
    s.root = "localhost";
    return s;
  }
  s.file = File();
  ini_ = std::make_unique<TIniFile>(platform::PathFromUtf8(s.file));
  s.root = ini_->ReadString("hubroot", "rooturl", "localhost");
  if (s.root.empty()) s.root = "localhost";
  s.user = ini_->ReadString("dataapi", "user", "");
  s.password = ini_->ReadString("dataapi", "pwd", "");
  s.data_url = ini_->ReadString("dataapi", "url", "");
  s.standalone = ini_->ReadString("dataapi", "standalone", "") == "true";
  s.agent_scanner = ini_->ReadString("devices", "defaultscanner", "") == "zarvellink";
  return s;
}

void SettingsStore::WriteConnection(const std::string& user, const std::string& password,
                                    bool active) {
  Ini().WriteString("dataapi", "user", "\"" + user + "\"");
  Ini().WriteString("dataapi", "pwd", "\"" + password + "\"");
  Ini().WriteString("dataapi", "standalone", active ? "\"false\"" : "\"true\"");
}

void SettingsStore::WriteNotActive() { Ini().WriteString("dataapi", "standalone", "\"true\""); }

void SettingsStore::WriteAgentScanner(bool on) {
  Ini().WriteString("devices", "defaultscanner", on ? "\"zarvellink\"" : "");
}

std::vector<std::string> FormNames() {
  QCollator collator;
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  std::vector<QString> names;
  for (const auto& file : FormFiles(TemplateDir())) {
    const QString name = QString::fromStdString(FormDisplayName(file));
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
  std::filesystem::copy_file(chosen, platform::PathFromUtf8(dir) / chosen.filename(),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return {"FEHLER: Das Formular konnte nicht eingelesen werden.", false};
  return {"Das Formular wurde erfolgreich eingelesen.", true};
}

}  // namespace quilmo::wizard
