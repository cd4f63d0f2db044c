// The user running the program and the places that belong to them.
#pragma once

#include <filesystem>
#include <string>

namespace quilmo::platform {

// True for an administrator: root, or a member of the administrators' group (sudo, wheel or
// admin), whether or not the program runs elevated.
bool IsAdmin();

// The temporary directory with its trailing separator: $TMPDIR, else /tmp.
std::string TempDirectory();

// Makes a new directory in `parent` with a name of its own that only this user may use
// (0700; on Windows an access list that holds the user alone) and returns it. Throws
// std::runtime_error naming the parent when it cannot be made.
std::filesystem::path MakePrivateDirectory(const std::filesystem::path& parent);

// Asks the desktop to open `file` (xdg-open when present, else the file itself is run when it
// is executable) and does not wait. False when nothing could be started.
bool ShellOpen(const std::filesystem::path& file);

// Whether a window can be shown in this session: a windowing platform is chosen for the
// toolkit, or a display is named whose local server is there (a display that is named but
// not there would end a toolkit that tries it).
bool DisplayAvailable();

}  // namespace quilmo::platform
