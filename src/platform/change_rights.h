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

// As ChangeableByOthers for a folder, except that on POSIX a folder of root's with the sticky
// bit (as /tmp) counts as safe: in it only a file's owner may rename or delete the file.
std::string FolderChangeableByOthers(const std::filesystem::path& folder);

// Why `file` (links followed) can be changed, replaced or moved away by someone who is neither
// an administrator nor this program's account, in German, naming the place
// ("der Ordner /opt/praxis: die Gruppe users darf schreiben"); empty when only they can, and
// when `file` does not exist. POSIX: the file and every folder above it, and above a link in
// its place, up to "/", each judged as ChangeableByOthers does, except that a folder of root's
// with the sticky bit (as /tmp) counts as safe: in it only a file's owner may rename or
// delete the file. Windows: the file and the folder that holds it (the installation folder,
// whose rights the setup keeps to the Administrators and SYSTEM); the folders above belong to
// the system, and the right to make new folders in a drive's root that every user has there
// changes none that exist.
std::string ChangeableOnTheWay(const std::filesystem::path& file);

}  // namespace quilmo::platform
