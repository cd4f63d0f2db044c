// A program's settings file, taken only when only an administrator can have written it.
#include "platform/program_conf.h"

#include <system_error>

#include "platform/change_rights.h"
#include "platform/codepage.h"
#include "platform/conf_file.h"
#include "platform/fs.h"

namespace quilmo::platform {

// Reads a settings file in steps that each may refuse it: the entry exists, nobody else can change
// it, a link has a target, the bytes can be read. A refusal leaves its reason in `ignored`; a
// missing file leaves `ignored` empty and `taken` false. Value searches `text`, which is filled
// only for a file that was taken.
std::string ProgramConf::Value(std::string_view key) const {
  return ConfValueInText(text, key, ConfFlavor::kTrimmedLines);
}

ProgramConf ReadProgramConf(const std::filesystem::path& file) noexcept {
  ProgramConf conf;
  try {
    conf.file = file;
    std::error_code ec;
    // symlink_status looks at the link itself, so a dangling link counts as present and gets its
    // own message below.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return conf;
    const std::string name = PathToUtf8(file);
    if (const std::string reason = ChangeableOnTheWay(file); !reason.empty()) {
      conf.ignored = name +
                     " wird nicht beachtet, denn nicht nur Administratoren können sie ändern (" +
                     reason +
                     "). Geben Sie nur Administratoren das Recht, die Datei und die Ordner über "
                     "ihr zu ändern.";
      return conf;
    }
    if (!std::filesystem::exists(file, ec)) {
      conf.ignored = name + " wird nicht beachtet: die Verknüpfung zeigt ins Leere.";
      return conf;
    }
    const auto bytes = ReadFileBytes(file);
    if (!bytes) {
      conf.ignored = name + " wird nicht beachtet: die Datei kann nicht gelesen werden (" +
                     UnreadableFileReason(file).value_or("unbekannter Grund") + ").";
      return conf;
    }
    conf.text = DecodeTextBytes(*bytes);
    // Set last, so a failure while decoding cannot leave the file marked as taken.
    conf.taken = true;
  } catch (const std::exception& e) {
    conf.taken = false;
    conf.text.clear();
    conf.ignored = PathToUtf8(file) + " wird nicht beachtet: " + e.what();
  }
  return conf;
}

ProgramConf ReadConfBesideProgram(std::string_view name) noexcept {
  // ProgramDir and the path conversion run outside ReadProgramConf's own try, and an exception
  // leaving a noexcept function would end the program.
  try {
    return ReadProgramConf(ProgramDir() / PathFromUtf8(std::string(name)));
  } catch (const std::exception& e) {
    ProgramConf conf;
    conf.ignored = std::string(name) + " wird nicht beachtet: " + e.what();
    return conf;
  }
}

}  // namespace quilmo::platform
