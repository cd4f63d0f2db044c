// Who may change a file: for files whose content decides what a service runs.
#pragma once

#include <filesystem>
#include <string>

namespace quilmo::platform {

// Why `path` (a file or a folder, links followed) can be changed by someone who is neither an
// administrator nor the account this program runs as, in German ("gehört praxis", "die
// Gruppe users darf schreiben"; on Windows the accounts an access list lets write); empty
// when only they can, and when `path` does not exist. POSIX: the owner must be root or this
// program's user, and neither group nor others may write (as cron requires of a crontab).
// Windows: the owner and every account the access list lets write, change its rights or
// delete must be Administrators, SYSTEM, TrustedInstaller or this program's account.
std::string ChangeableByOthers(const std::filesystem::path& path);

}  // namespace quilmo::platform
