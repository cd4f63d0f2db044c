// The hub's settings in Kivo2.conf, read afresh for every key.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace quilmo::hub {

inline constexpr uint16_t kDefaultAgentPort = 38922;
inline constexpr uint16_t kDefaultHttpPort = 38921;

class Kivo2Conf {
 public:
  // `file` is opened by this name at every lookup; the programs set the current directory
  // to their own directory first, so the default name is the file beside the program.
  explicit Kivo2Conf(std::filesystem::path file = "Kivo2.conf") : file_(std::move(file)) {}

  // The value of `key` (every line trimmed, key case-insensitive, first match, double
  // quotes removed), or empty.
  std::string GetConfValue(std::string_view key) const;

  // A port key: `fallback` when empty. Throws ExitError naming the key and the value when
  // the value is not a whole number in 1..65535.
  uint16_t Port(std::string_view key, uint16_t fallback) const;

  // A whole number of megabytes for `key`, in bytes: `fallback_mb` when empty. Throws
  // ExitError naming the key and the value when it is not a number from 1 to 4096.
  size_t Megabytes(std::string_view key, size_t fallback_mb) const;

  const std::filesystem::path& file() const { return file_; }

 private:
  std::filesystem::path file_;
};

// Searches `dir` (ending in a separator) for the first file, in name order, whose name ends
// in `part` followed by ".pem", compared without regard to case. Returns `dir` followed by
// that name, or `dir` alone when there is none.
std::string FindPemFile(const std::string& dir, std::string_view part);

}  // namespace quilmo::hub
