// Files whose content decides what Chronel starts (schedule.conf, a task's script) and who
// else may change them: whoever can change them runs programs with the service's rights.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quilmo::scheduler {

// A warning each for `file` and for its folder (links followed) when someone who is neither
// an administrator nor the service's own account can change them; empty when nobody can,
// and for a file that does not exist.
std::vector<std::string> ChangeableFileWarnings(const std::filesystem::path& file);

}  // namespace quilmo::scheduler
