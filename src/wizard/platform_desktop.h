// The wizard's desktop on the platform layer: everything but the event loop, which a
// toolkit's desktop adds.
#pragma once

#include "wizard/setup_run.h"

namespace quilmo::wizard {

// The user's rights, the temporary directory, a download's files, the shell and version
// resources as the system has them (src/platform); EndProgram and After are left to the
// program's event loop.
class PlatformDesktop : public Desktop {
 public:
  bool IsAdmin() override;
  std::string TempDirectory() override;
  std::string MakePrivateDirectory(const std::string& parent) override;
  bool FileExists(const std::string& file) override;
  std::optional<std::string> ReadBytes(const std::string& file) override;
  std::unique_ptr<HeldFile> Hold(const std::string& file) override;
  void DeleteIfExists(const std::string& file) override;
  void RemoveEmptyDirectory(const std::string& dir) override;
  bool OpenWithShell(const std::string& file) override;
  std::optional<std::string> FileVersion(const std::string& file) override;
};

}  // namespace quilmo::wizard
