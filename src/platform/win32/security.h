// Windows: who may change a file system object, for the platform's own Windows code.
#pragma once

#include <filesystem>
#include <string>

namespace quilmo::platform {

// As ChangeableByOthers, for a reparse point itself (a symbolic link or a junction, not what
// it leads to): its owner and the accounts its access list lets change it, in German; empty
// when only Administrators, SYSTEM, TrustedInstaller or this program's account can. A link
// whose rights cannot be read gives a reason too.
std::string LinkChangeableByOthers(const std::filesystem::path& link);

}  // namespace quilmo::platform
