// Starting other programs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quilmo::platform {

// The full path of `program` found along PATH, or nullopt.
std::optional<std::filesystem::path> FindInPath(const std::string& program);

// Runs `argv` (argv[0] looked up along PATH) and waits for it; returns its exit code, or
// -1 when it could not be started or ended by a signal.
int RunAndWait(const std::vector<std::string>& argv);

}  // namespace quilmo::platform
