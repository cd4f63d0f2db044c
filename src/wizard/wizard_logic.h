// The wizard's settings file and decisions, apart from any window: the pages show what
// these give and hand them what the user did.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/profile_file.h"

namespace quilmo::wizard {

// What the pages show of db.ini.
struct StoredSettings {
  std::string file;            // the settings file, for the status bar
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
  // Reads the pages' values from the file, opened afresh.
  StoredSettings Load();
  // The connection page: user and password, each in double quotes, and standalone "false"
  // when `active`, else "true".
  void WriteConnection(const std::string& user, const std::string& password, bool active);
  // The connection is off: standalone "true".
  void WriteNotActive();
  // The device page's toggle: "zarvellink" in double quotes when on, empty when off.
  void WriteAgentScanner(bool on);

 private:
  TIniFile& Ini();
  std::unique_ptr<TIniFile> ini_;
};

// The connection test's answer: the message to show (none when empty) and whether the
// connection stays on. `socket_failure` is a request that reached no server (refused, host
// not found, no answer).
struct ConnectionVerdict {
  std::string message;
  bool active = false;
};
ConnectionVerdict JudgeConnection(int http_status, bool socket_failure);

// The forms page: the display names of the template directory's forms, each name once
// (letter case aside) in the user's sort order. Throws std::runtime_error("Pfad ist leer")
// when there is no template directory.
std::vector<std::string> FormNames();

// Copies a chosen form file into the template directory, replacing one of the same name.
// The message tells the user how it went.
struct ImportOutcome {
  std::string message;
  bool imported = false;
};
ImportOutcome ImportForm(const std::filesystem::path& chosen);

// A download's progress as the update page shows it: the bar's range and the text under it.
class DownloadProgress {
 public:
  // The transfer began; `total` bytes are announced (0: unknown). True the first time only.
  bool Begin(int64_t total);
  int64_t total() const { return total_; }
  // "<received> MB von <total> MB geladen...".
  std::string Work(int64_t received) const;
  static constexpr const char* kDone = "Download abgeschlossen";

 private:
  bool begun_ = false;
  int64_t total_ = 0;
};

}  // namespace quilmo::wizard
