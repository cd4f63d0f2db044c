// The wizard's desktop on the platform layer.
#include "wizard/platform_desktop.h"

#include "platform/fs.h"
#include "platform/user.h"

namespace quilmo::wizard {
namespace {

// The platform's held file: a read maps the file through its one handle, so that an
// installer of hundreds of megabytes is not copied into memory.
class PlatformHeldFile : public Desktop::HeldFile {
 public:
  explicit PlatformHeldFile(const std::string& file) : file_(platform::PathFromUtf8(file)) {}
  bool Check(const std::function<bool(std::string_view bytes)>& check) const override {
    const auto view = file_.Map();
    return view && check(view->bytes());
  }

 private:
  platform::HeldFile file_;
};

}  // namespace

bool PlatformDesktop::IsAdmin() { return platform::IsAdmin(); }

std::string PlatformDesktop::TempDirectory() { return platform::TempDirectory(); }

std::string PlatformDesktop::MakePrivateDirectory(const std::string& parent) {
  return platform::PathToUtf8(platform::MakePrivateDirectory(platform::PathFromUtf8(parent)));
}

bool PlatformDesktop::FileExists(const std::string& file) {
  return platform::FileExists(platform::PathFromUtf8(file));
}

std::optional<std::string> PlatformDesktop::ReadBytes(const std::string& file) {
  return platform::ReadFileBytes(platform::PathFromUtf8(file));
}

std::unique_ptr<Desktop::HeldFile> PlatformDesktop::Hold(const std::string& file) {
  return std::make_unique<PlatformHeldFile>(file);
}

void PlatformDesktop::DeleteIfExists(const std::string& file) {
  platform::DeleteFileIfExists(platform::PathFromUtf8(file));
}

void PlatformDesktop::RemoveEmptyDirectory(const std::string& dir) {
  platform::RemoveEmptyDirectory(platform::PathFromUtf8(dir));
}

bool PlatformDesktop::OpenWithShell(const std::string& file) {
  return platform::ShellOpen(platform::PathFromUtf8(file));
}

std::optional<std::string> PlatformDesktop::FileVersion(const std::string& file) {
  return platform::ProgramFileVersion(platform::PathFromUtf8(file));
}

}  // namespace quilmo::wizard
