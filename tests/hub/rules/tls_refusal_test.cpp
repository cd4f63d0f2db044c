#include "hub/rules/tls_refusal.h"

#include <gtest/gtest.h>

namespace quilmo::hub {
namespace {

// The refusal names the first thing the agent and the hub have none of in common: the
// protocol version, the suite, the group; plain text when no ClientHello came; else the
// library's reason. Long lists are cut and counted.
TEST(TlsRefusalTest, NamesWhatTheSidesLackInCommon) {
  TlsAccepted hub;
  hub.ciphers = {{0x1301, "TLS_AES_128_GCM_SHA256"}, {0xC02B, "ECDHE-GCM"}};
  hub.groups = {{0x001D, "x25519"}, {0x0017, "secp256r1"}};
  TlsOffer many;
  many.seen = true;
  many.versions = {0x0303};
  for (uint16_t id = 1; id <= 14; ++id) many.ciphers.push_back({id, "S" + std::to_string(id)});
  many.groups = {{0x001D, "x25519"}};
  const struct {
    const char* name;
    TlsOffer offer;
    std::string text;
  } kCases[] = {
      {"plain text",
       {},
       "Klartext an den TLS-Port: Der Agent spricht ohne TLS, der Hub verlangt "
       "TLS (ssl=true in Kivo2.conf); stellen Sie den Agenten auf TLS um"},
      {"versions",
       {true, {0x0301, 0x0302}, {{0xC02B, "ECDHE-GCM"}}, {}},
       "TLS-Version nicht angenommen: Der Agent bietet TLS 1.0, TLS 1.1, der Hub nimmt TLS 1.2 "
       "und TLS 1.3; stellen Sie den Agenten auf TLS 1.2 oder neuer um"},
      {"suites, cut after twelve", many,
       "kein gemeinsames TLS-Verfahren: Der Agent bietet S1, S2, S3, S4, S5, S6, S7, S8, S9, "
       "S10, S11, S12 und 2 weitere, der Hub nimmt TLS_AES_128_GCM_SHA256, ECDHE-GCM; stellen "
       "Sie den Agenten auf eines der Verfahren des Hubs um"},
      {"groups",
       {true, {0x0304}, {{0x1301, "TLS_AES_128_GCM_SHA256"}}, {{0x0018, "secp384r1"}}},
       "keine gemeinsame Gruppe für den TLS-Schlüsselaustausch: Der Agent bietet secp384r1, der "
       "Hub nimmt x25519, secp256r1; stellen Sie den Agenten auf eine der Gruppen des Hubs um"},
      {"something else",
       {true, {0x0304}, {{0x1301, "TLS_AES_128_GCM_SHA256"}}, {{0x001D, "x25519"}}},
       "TLS-Handshake fehlgeschlagen (bad record mac)"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TlsRefusalText(c.offer, hub, "bad record mac"), c.text);
  }
}

}  // namespace
}  // namespace quilmo::hub
