// The web stack's directories, its db.ini and its form files.
#include "wizard/settings_store.h"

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
    // The separator goes in front of every part but the first, an empty one included. That is how
    // callers get a suffix for a root directory: the parts "", "files" and "templates" give
    // "/files/templates".
    if (!first) text.push_back(platform::kPathSeparator);
    first = false;
    text += part;
  }
  return text;
}

bool IsDirectory(const std::string& dir) {
  return platform::DirectoryExists(platform::PathFromUtf8(dir));
}

// The base letters of U+00C0 to U+00FF, capitals and small ones alike; null for the two
// signs among them (multiplication, division).
constexpr const char* kLatin1Base[64] = {
    "a", "a", "a", "a", "a", "a", "ae", "c",     "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  nullptr, "o", "u", "u", "u", "u", "y", "th", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c",     "e", "e", "e", "e", "i", "i", "i",  "i",
    "d", "n", "o", "o", "o", "o", "o",  nullptr, "o", "u", "u", "u", "u", "y", "th", "y"};

// Spaces, punctuation and signs of ASCII in the order a dictionary gives them.
constexpr std::string_view kPunctuationOrder = "\t\n\v\f\r _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$";

// A name's first-level sort key: each character's class (spaces and punctuation, digits,
// letters, other scripts) above its value, letters by their base letter in lower case.
std::u32string PrimaryKey(std::string_view utf8) {
  enum Class : char32_t { kPunctuation = 0, kDigit = 1, kLetter = 2, kOther = 3 };
  // The class sits above bit 20, so it decides before the value does, and no Unicode value, at
  // most 0x10FFFF, can reach into it. "B" becomes 2 << 21 | 0x62 and sorts after every digit,
  // which has 1 << 21 above its value.
  const auto weight = [](Class c, char32_t value) { return (char32_t{c} << 21) | value; };
  std::u32string key;
  for (const char16_t unit : Utf8ToUtf16(utf8)) {
    const char32_t c = unit;
    if (c >= 'A' && c <= 'Z') {
      key.push_back(weight(kLetter, c + ('a' - 'A')));
    } else if (c >= 'a' && c <= 'z') {
      key.push_back(weight(kLetter, c));
    } else if (c >= '0' && c <= '9') {
      key.push_back(weight(kDigit, c));
    } else if (c >= 0xC0 && c <= 0xFF && kLatin1Base[c - 0xC0] != nullptr) {
      // A base may have two letters, and each gets a weight of its own: "ß" adds the same two
      // entries as "ss", so the two spellings tie at this level.
      for (const char* base = kLatin1Base[c - 0xC0]; *base != '\0'; ++base) {
        key.push_back(weight(kLetter, static_cast<char32_t>(*base)));
      }
    } else if (const size_t place = kPunctuationOrder.find(static_cast<char>(c));
               c < 0x80 && place != std::string_view::npos) {
      // The weight is the place in kPunctuationOrder. The c < 0x80 test is needed because find
      // sees only the low byte: U+0120 would otherwise pass for the space, 0x20.
      key.push_back(weight(kPunctuation, static_cast<char32_t>(place)));
    } else if (c < 0x100) {  // other control characters and the signs of Latin-1
      key.push_back(weight(kPunctuation, 0x100 + c));
    } else {
      key.push_back(weight(kOther, c));
    }
  }
  return key;
}

}  // namespace

bool ListedBefore(std::string_view a, std::string_view b) {
  const std::u32string key_a = PrimaryKey(a);
  const std::u32string key_b = PrimaryKey(b);
  // Keys compare entry by entry, and a prefix comes first. Digits count as single characters, not
  // as numbers: "Form 10" comes before "Form 2", since "1" is below "2".
  if (key_a != key_b) return key_a < key_b;
  // A plain letter is one byte, below the lead byte of any accented one: the folded bytes
  // put "Apfel" before "Äpfel" and "Strasse" before "Straße".
  const std::string folded_a = FoldCase(a);
  const std::string folded_b = FoldCase(b);
  if (folded_a != folded_b) return folded_a < folded_b;
  // Names that differ in case alone get here, and their bytes settle the order. Only identical
  // names compare false both ways, which gives std::sort the strict order it needs.
  return a < b;
}

std::string ConfigDir() {
  const std::string relative = Joined({"..", "htdocs", "config"});
  if (IsDirectory(relative)) return relative;
  const std::string root = platform::ReadAppPath(kAppName);
  if (IsDirectory(root + Joined({"", "files", "templates"}))) {
    return root + Joined({"", "htdocs", "config"});
  }
  // A registered directory without files/templates still counts as an installation, because
  // Installed only asks whether this text is empty; db.ini is then looked for right in that
  // directory.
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
  // Only the registered directory counts here. When ConfigDir found its directory relative to the
  // current one, Installed can be true while this is empty, and FormNames then throws.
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

platform::TIniFile& SettingsStore::Ini() {
  // Without a web stack the path would be the root's db.ini, which nothing reads.
  if (!Installed()) throw std::runtime_error(NoInstallationText());
  // The object is made on first use and then reused with the path it was given, until Load
  // replaces it. The check above runs on every call all the same.
  if (!ini_) ini_ = std::make_unique<platform::TIniFile>(platform::PathFromUtf8(File()));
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
  // What a write of an earlier run that was killed left beside db.ini.
  platform::RemoveInterruptedWrites(platform::PathFromUtf8(s.file));
  ini_ = std::make_unique<platform::TIniFile>(platform::PathFromUtf8(s.file));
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
  // The three keys of the connection in one replace: all of them are written, or none.
  Ini().WriteStrings({{"dataapi", "user", "\"" + user + "\""},
                      {"dataapi", "pwd", "\"" + password + "\""},
                      {"dataapi", "standalone", active ? "\"false\"" : "\"true\""}});
}

void SettingsStore::WriteNotActive() { Ini().WriteString("dataapi", "standalone", "\"true\""); }

void SettingsStore::WriteAgentScanner(bool on) {
  Ini().WriteString("devices", "defaultscanner", on ? "\"zarvellink\"" : "");
}

std::vector<std::string> FormNames() {
  std::vector<std::string> names;
  for (const auto& file : FormFiles(TemplateDir())) {
    std::string name = FormDisplayName(file);
    // Files that differ only before the first underscore or in case, such as "1_Brief.fr3" and
    // "2_brief.fr3", give one entry; the spelling that FormFiles lists first stays.
    const bool seen = std::any_of(names.begin(), names.end(),
                                  [&](const std::string& n) { return EqualsIgnoreCase(n, name); });
    if (!seen) names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end(), ListedBefore);
  return names;
}

ImportOutcome ImportForm(const std::filesystem::path& chosen) {
  const std::string dir = TemplateDir();
  // An empty directory must stop here: joined with the file name it would give a bare relative
  // path, and the copy would land in the current directory.
  if (dir.empty()) return {"Das Templateverzeichnis konnte nicht ermittelt werden.", false};
  std::error_code ec;
  std::filesystem::copy_file(chosen, platform::PathFromUtf8(dir) / chosen.filename(),
                             std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return {"FEHLER: Das Formular konnte nicht eingelesen werden.", false};
  return {"Das Formular wurde erfolgreich eingelesen.", true};
}

}  // namespace quilmo::wizard
