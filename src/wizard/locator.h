// Where the web stack lives: its configuration and template directories, and the helpers of
// the wizard's pages that need no window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quilmo::wizard {

// The application name under which the web stack registers its installation directory.
inline constexpr const char* kAppName = "divavuvuz";

// "../htdocs/config" when that directory exists relative to the current directory; else the
// registered directory + "/htdocs/config" when it holds "files/templates"; else the
// registered directory itself (empty when nothing is registered).
std::string ConfigDir();

// The registered directory + "/files/templates" when it exists, else empty.
std::string TemplateDir();

// The text shown for a form file: everything after the name's first underscore, or the
// whole name when it has none.
std::string FormDisplayName(const std::string& file_name);

// The names of the plain files directly in `dir` that match "*.fr3" without regard to case.
// Throws std::runtime_error("Pfad ist leer") for an empty `dir`.
std::vector<std::string> FormFiles(const std::string& dir);

// R(x): x in decimal megabytes, rounded to the nearest whole number, a half to the even one.
int64_t RoundedMegabytes(int64_t bytes);

// "<R(count)> MB von <R(total)> MB geladen...".
std::string ProgressText(int64_t count, int64_t total);

}  // namespace quilmo::wizard
