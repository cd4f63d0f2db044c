// Installed applications registered by name (the App Paths registration).
#pragma once

#include <string>

namespace quilmo::platform {

// The installation directory registered for `app`, or empty when none is. The user's entry
// counts first; the machine's only when the user's is empty. On POSIX the registrations are
// the key `path` in section `app` of $XDG_CONFIG_HOME/Quilmo/AppPaths.ini (default
// ~/.config/Quilmo/AppPaths.ini) and of $QUILMO_SYSCONFDIR/AppPaths.ini (default
// /etc/quilmo/AppPaths.ini, beside the package's other settings; /etc/Quilmo/AppPaths.ini of
// earlier versions is still read). The text is returned as stored.
std::string ReadAppPath(const std::string& app);

// Where the registrations are, in words for a program's help text.
extern const char* const kAppPathsWhere;

// How an installation directory is registered for `app`, in German words for the user: where
// the entry goes and what it holds.
std::string AppPathsHowToRegister(const std::string& app);

}  // namespace quilmo::platform
