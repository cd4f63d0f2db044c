// Where the web stack lives and what the wizard keeps in it: the configuration directory
// with its db.ini, and the template directory with its form files. The window and the flows
// read and write them through here only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile_file.h"

namespace quilmo::wizard {

// The application name under which the web stack registers its installation directory.
inline constexpr const char* kAppName = "divavuvuz";

// "../htdocs/config" when that directory exists relative to the current directory; else the
// registered directory + "/htdocs/config" when it holds "files/templates"; else the
// registered directory itself (empty when nothing is registered).
std::string ConfigDir();

// The registered directory + "/files/templates" when it exists, else empty.
std::string TemplateDir();

// Whether a web stack was found: ConfigDir is not empty.
bool Installed();

// The line the window shows when no web stack was found: that nothing is stored, and how to
// register an installation.
std::string NoInstallationText();

// What the pages show of db.ini.
struct StoredSettings {
  bool installed = true;       // a web stack was found; without one nothing else is read
  std::string file;            // the settings file, for the status bar; empty when none
  std::string root;            // hubroot/rooturl; "localhost" when empty or missing
  std::string user;            // dataapi/user
  std::string password;        // dataapi/pwd
  std::string data_url;        // dataapi/url
  bool standalone = false;     // dataapi/standalone is "true": the connection is off
  bool agent_scanner = false;  // devices/defaultscanner is "zarvellink"
};

// db.ini in the web stack's configuration directory.
class SettingsStore {
 public:
  // The settings file: the configuration directory and "db.ini".
  std::string File() const;
  // Reads the pages' values from the file, opened afresh. Without a web stack nothing is read
  // or opened, and every write throws NoInstallationText: no db.ini is made anywhere.
  StoredSettings Load();
  // The connection page: user and password, each in double quotes, and standalone "false"
  // when `active`, else "true".
  void WriteConnection(const std::string& user, const std::string& password, bool active);
  // The connection is off: standalone "true".
  void WriteNotActive();
  // The device page's toggle: "zarvellink" in double quotes when on, empty when off.
  void WriteAgentScanner(bool on);

 private:
  platform::TIniFile& Ini();
  std::unique_ptr<platform::TIniFile> ini_;
};

// The text shown for a form file: everything after the name's first underscore, or the
// whole name when it has none.
std::string FormDisplayName(const std::string& file_name);

// The names of the plain files directly in `dir` that match "*.fr3" without regard to case.
// Throws std::runtime_error("Pfad ist leer") for an empty `dir`.
std::vector<std::string> FormFiles(const std::string& dir);

// Whether `a` comes before `b` in a list the user reads, in the order of a German
// dictionary, the same on every system: letters without regard to case or accents ("Ä" as
// "A", "ß" as "ss", for the letters of Latin-1), spaces and punctuation before digits before
// letters before other scripts; names alike so are ordered unaccented before accented,
// then by their bytes.
bool ListedBefore(std::string_view a, std::string_view b);

// The forms page: the display names of the template directory's forms, each name once
// (letter case aside) in ListedBefore's order. Throws std::runtime_error("Pfad ist leer")
// when there is no template directory.
std::vector<std::string> FormNames();

// Copies a chosen form file into the template directory, replacing one of the same name.
// The message tells the user how it went.
struct ImportOutcome {
  std::string message;
  bool imported = false;
};
ImportOutcome ImportForm(const std::filesystem::path& chosen);

}  // namespace quilmo::wizard
