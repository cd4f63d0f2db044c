// The hub's settings in Kivo2.conf, read afresh for every key.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quilmo::hub {

inline constexpr uint16_t kDefaultAgentPort = 38922;
inline constexpr uint16_t kDefaultHttpPort = 38921;
// The settings file's name; it stands beside the program.
inline constexpr const char* kKivo2ConfName = "Kivo2.conf";

class Kivo2Conf {
 public:
  // `file` (the hub's Kivo2.conf beside the program) is opened at every lookup.
  explicit Kivo2Conf(std::filesystem::path file) : file_(std::move(file)) {}

  // The value of `key` (every line trimmed, key case-insensitive, first match, double
  // quotes removed), or empty. Throws ExitError when the file is there but cannot be read.
  std::string GetConfValue(std::string_view key) const;

  // A port key: `fallback` when empty. Throws ExitError naming the key and the value when
  // the value is not a whole number in 1..65535.
  uint16_t Port(std::string_view key, uint16_t fallback) const;

  // A whole number of megabytes for `key`, in bytes: `fallback_mb` when empty. Throws
  // ExitError naming the key and the value when it is not a number from 1 to 4096.
  size_t Megabytes(std::string_view key, size_t fallback_mb) const;

  // The addresses of a bind key (`tcpbind`, `httpbind`): IP addresses, comma-separated; empty
  // for every address. Throws ExitError naming the key and the value when one is no IP
  // address.
  std::vector<std::string> Addresses(std::string_view key) const;

  const std::filesystem::path& file() const { return file_; }
  // The file as messages name it, the one a person edits: where the link leads when
  // Kivo2.conf beside the program is a link (the package's, to /etc/quilmo/Kivo2.conf).
  std::string Where() const;

 private:
  std::filesystem::path file_;
};

// Searches `dir` (ending in a separator) for the first file, in name order, whose name ends
// in `part` followed by ".pem", compared without regard to case. Returns `dir` followed by
// that name, or `dir` alone when there is none.
std::string FindPemFile(const std::string& dir, std::string_view part);

// The trimmed, non-empty items of a comma-separated list.
std::vector<std::string> SplitList(std::string_view text);

// The certificate and key files of the agent server's TLS.
struct TlsFiles {
  std::string cert;
  std::string key;
};

// How the agent server listens and whom it admits.
struct AgentServerSettings {
  bool force_ssl = false;             // switch every connection to TLS right after accepting it
  std::string password;               // the agent password; empty when none is set
  uint16_t port = kDefaultAgentPort;  // 0 picks a free port (tests)
  std::vector<std::string> bind;      // addresses to listen on; empty: every address
  // The longest line an agent may send, in bytes before its LF: a longer one closes the
  // connection, so that no sender can make the hub hold unbounded memory.
  size_t max_line = size_t{256} << 20;
  std::optional<TlsFiles> tls;  // set when a certificate file was found
  std::chrono::milliseconds keepalive_interval{1000};
  // A connection that has not finished its TLS handshake and login line within this time
  // is closed. Until it has logged in, a connection holds no agent slot; these connections
  // are bounded per peer address and in all.
  std::chrono::milliseconds login_limit{10000};
  size_t pending_per_address = 4;
  size_t pending_total = 64;
  // After a failed login, the next verdict for the same address waits: the first delay,
  // doubled with every further failure, up to the longest.
  std::chrono::milliseconds login_delay_first{1000};
  std::chrono::milliseconds login_delay_most{30000};
  // Refusals for one address are logged at most once in this time, with their count.
  std::chrono::milliseconds log_interval{60000};
  std::string log_prefix = "Kivo2Service";
};

// Reads the agent server's settings from Kivo2.conf. The certificate directory is the
// platform's, or the `certdir` value; `tcpbind` lists the addresses, `maxline` the line
// limit in megabytes. Throws ExitError for a bad `tcpport` or `maxline` and for `ssl`
// "true" when no certificate file is found.
AgentServerSettings ReadAgentServerSettings(const Kivo2Conf& conf);

}  // namespace quilmo::hub
