// Why an agent's TLS handshake failed, in the words the operator's log gives it: from what the
// agent offered in its ClientHello and what the hub takes, the protocol version, the cipher
// suite or the key exchange group they have none of in common, or plain text at the TLS port.
// Decides from plain data only; the agent server captures the offer (agents/tls_hello.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quilmo::hub {

// A cipher suite or group by its IANA number and its standard name.
struct TlsNamed {
  uint16_t id = 0;
  std::string name;
};

// What a client offered in its ClientHello.
struct TlsOffer {
  bool seen = false;               // a ClientHello arrived at all
  std::vector<uint16_t> versions;  // 0x0303 is TLS 1.2, 0x0304 TLS 1.3
  std::vector<TlsNamed> ciphers;
  std::vector<TlsNamed> groups;
};

// What the hub takes.
struct TlsAccepted {
  uint16_t min_version = 0x0303;
  uint16_t max_version = 0x0304;
  std::vector<TlsNamed> ciphers;
  std::vector<TlsNamed> groups;
};

// "TLS 1.2", "SSL 3.0", or the number in hex for one without a name.
std::string TlsVersionName(uint16_t version);

// The refusal the log tells of a handshake that failed for `reason` (the TLS library's text).
std::string TlsRefusalText(const TlsOffer& offer, const TlsAccepted& hub, std::string_view reason);

}  // namespace quilmo::hub
