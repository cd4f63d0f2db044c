// What an agent offers in its TLS ClientHello, noted as the handshake reads it, and what the
// hub's TLS context takes: the two sides the log names when a handshake fails.
#pragma once

#include <openssl/ssl.h>

#include "hub/rules/tls_refusal.h"

namespace quilmo::hub {

// The key exchange groups the hub's TLS context takes, in its order of preference (those the
// TLS library takes by default), as a list for SSL_CTX_set1_groups_list.
inline constexpr const char* kTlsGroups =
    "X25519:P-256:X448:P-521:P-384:ffdhe2048:ffdhe3072:ffdhe4096:ffdhe6144:ffdhe8192";

// Makes every connection of `ctx` note its ClientHello in the offer attached to it.
void NoteClientHellos(SSL_CTX* ctx);
// Attaches `offer` to `ssl`; it must outlive the handshake.
void AttachOffer(SSL* ssl, TlsOffer* offer);
// What `ctx` takes: its versions, cipher suites and groups (kTlsGroups).
TlsAccepted AcceptedBy(SSL_CTX* ctx);

}  // namespace quilmo::hub
