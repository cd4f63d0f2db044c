// Reading the ClientHello's versions, suites and groups.
#include "hub/agents/tls_hello.h"

#include <openssl/tls1.h>

#include <cstdio>

namespace quilmo::hub {
namespace {

// The one slot number under which AttachOffer stores an offer on a connection and OnClientHello
// finds it again. The static makes the first call reserve it and later calls return the same
// number; a second reservation would make the two miss each other.
int OfferIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The values a client sends to keep servers tolerant of unknown ones (RFC 8701) mean nothing.
bool IsGrease(uint16_t v) { return (v & 0x0F0F) == 0x0A0A && (v >> 8) == (v & 0xFF); }

// The 8 bytes hold "0x", four digits and the terminating NUL, 7 in all.
std::string Hex(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", v);
  return text;
}

// An id without a name here comes back as its number, so it still shows up in the lists.
std::string GroupName(uint16_t id) {
  switch (id) {
    case 0x0017:
      return "secp256r1";
    case 0x0018:
      return "secp384r1";
    case 0x0019:
      return "secp521r1";
    case 0x001A:
      return "brainpoolP256r1";
    case 0x001B:
      return "brainpoolP384r1";
    case 0x001C:
      return "brainpoolP512r1";
    case 0x001D:
      return "x25519";
    case 0x001E:
      return "x448";
    case 0x0100:
      return "ffdhe2048";
    case 0x0101:
      return "ffdhe3072";
    case 0x0102:
      return "ffdhe4096";
    case 0x0103:
      return "ffdhe6144";
    case 0x0104:
      return "ffdhe8192";
    default:
      return Hex(id);
  }
}

// Reads two bytes in network order: 0x00 0x1D gives 0x001D. The caller must have both bytes, hence
// the "i + 1" bounds in the loops below.
uint16_t At(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// Only records and lets the handshake go on, whatever the hello holds. A connection without an
// attached offer is passed over. The offer is emptied first, so a repeated call does not add to
// old lists.
int OnClientHello(SSL* ssl, int* /*alert*/, void* /*arg*/) {
  auto* offer = static_cast<TlsOffer*>(SSL_get_ex_data(ssl, OfferIndex()));
  if (offer == nullptr) return SSL_CLIENT_HELLO_SUCCESS;
  *offer = TlsOffer{};
  offer->seen = true;
  const unsigned char* data = nullptr;
  size_t size = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_versions, &data, &size) == 1 &&
      size >= 1) {
    // The first byte gives the list's length in bytes. The smaller of it and the real size bounds
    // the loop: size 5 with length 4 gives end 5 and reads pairs at 1 and 3.
    const size_t end = std::min<size_t>(size, 1 + data[0]);
    for (size_t i = 1; i + 1 < end; i += 2) {
      if (!IsGrease(At(data + i))) offer->versions.push_back(At(data + i));
    }
  } else {
    offer->versions.push_back(static_cast<uint16_t>(SSL_client_hello_get0_legacy_version(ssl)));
  }
  size = SSL_client_hello_get0_ciphers(ssl, &data);
  for (size_t i = 0; i + 1 < size; i += 2) {
    const uint16_t id = At(data + i);
    // The renegotiation and fallback signals are no suites.
    if (IsGrease(id) || id == 0x00FF || id == 0x5600) continue;
    const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, data + i);
    offer->ciphers.push_back({id, cipher ? SSL_CIPHER_standard_name(cipher) : Hex(id)});
  }
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_supported_groups, &data, &size) == 1 &&
      size >= 2) {
    // Here the length takes two bytes, so the ids start at offset 2.
    const size_t end = std::min<size_t>(size, 2 + At(data));
    for (size_t i = 2; i + 1 < end; i += 2) {
      if (!IsGrease(At(data + i))) offer->groups.push_back({At(data + i), GroupName(At(data + i))});
    }
  }
  return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace

void NoteClientHellos(SSL_CTX* ctx) { SSL_CTX_set_client_hello_cb(ctx, OnClientHello, nullptr); }

void AttachOffer(SSL* ssl, TlsOffer* offer) { SSL_set_ex_data(ssl, OfferIndex(), offer); }

TlsAccepted AcceptedBy(SSL_CTX* ctx) {
  TlsAccepted accepted;
  // OpenSSL returns 0 where no bound is set; the field then keeps its default.
  if (const long min = SSL_CTX_get_min_proto_version(ctx); min > 0) {
    accepted.min_version = static_cast<uint16_t>(min);
  }
  if (const long max = SSL_CTX_get_max_proto_version(ctx); max > 0) {
    accepted.max_version = static_cast<uint16_t>(max);
  }
  const STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(ctx);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i) {
    const SSL_CIPHER* c = sk_SSL_CIPHER_value(ciphers, i);
    accepted.ciphers.push_back(
        {static_cast<uint16_t>(SSL_CIPHER_get_protocol_id(c)), SSL_CIPHER_standard_name(c)});
  }
  // The ids of kTlsGroups in the same order; a change to that list must be made here too.
  for (const uint16_t id :
       {0x001D, 0x0017, 0x001E, 0x0019, 0x0018, 0x0100, 0x0101, 0x0102, 0x0103, 0x0104}) {
    accepted.groups.push_back({id, GroupName(id)});
  }
  return accepted;
}

}  // namespace quilmo::hub
