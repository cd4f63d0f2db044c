// Naming what a failed TLS handshake lacked.
#include "hub/rules/tls_refusal.h"

#include <algorithm>
#include <cstdio>

namespace quilmo::hub {
namespace {

// The most names a list in a log line holds; the rest are counted.
constexpr size_t kMostNamed = 12;

std::string ListOf(const std::vector<std::string>& names) {
  if (names.empty()) return "nichts";
  std::string text;
  for (size_t i = 0; i < names.size() && i < kMostNamed; ++i) text += (i ? ", " : "") + names[i];
  if (names.size() > kMostNamed) {
    text += " und " + std::to_string(names.size() - kMostNamed) + " weitere";
  }
  return text;
}

std::string ListOf(const std::vector<TlsNamed>& named) {
  std::vector<std::string> names;
  for (const auto& n : named) names.push_back(n.name);
  return ListOf(names);
}

bool Shared(const std::vector<TlsNamed>& a, const std::vector<TlsNamed>& b) {
  return std::any_of(a.begin(), a.end(), [&](const TlsNamed& x) {
    return std::any_of(b.begin(), b.end(), [&](const TlsNamed& y) { return x.id == y.id; });
  });
}

}  // namespace

std::string TlsVersionName(uint16_t version) {
  switch (version) {
    case 0x0300:
      return "SSL 3.0";
    case 0x0301:
      return "TLS 1.0";
    case 0x0302:
      return "TLS 1.1";
    case 0x0303:
      return "TLS 1.2";
    case 0x0304:
      return "TLS 1.3";
    default: {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04X", version);
      return hex;
    }
  }
}

std::string TlsRefusalText(const TlsOffer& offer, const TlsAccepted& hub, std::string_view reason) {
  if (!offer.seen) {
    return "Klartext an den TLS-Port: Der Agent spricht ohne TLS, der Hub verlangt TLS "
           "(ssl=true in Kivo2.conf); stellen Sie den Agenten auf TLS um";
  }
  const bool version_shared =
      std::any_of(offer.versions.begin(), offer.versions.end(),
                  [&](uint16_t v) { return v >= hub.min_version && v <= hub.max_version; });
  if (!version_shared) {
    std::vector<std::string> offered;
    for (const uint16_t v : offer.versions) offered.push_back(TlsVersionName(v));
    std::string taken = TlsVersionName(hub.min_version);
    for (uint16_t v = hub.min_version + 1; v <= hub.max_version; ++v) {
      taken += (v == hub.max_version ? " und " : ", ") + TlsVersionName(v);
    }
    return "TLS-Version nicht angenommen: Der Agent bietet " + ListOf(offered) +
           ", der Hub nimmt " + taken + "; stellen Sie den Agenten auf " +
           TlsVersionName(hub.min_version) + " oder neuer um";
  }
  if (!Shared(offer.ciphers, hub.ciphers)) {
    return "kein gemeinsames TLS-Verfahren: Der Agent bietet " + ListOf(offer.ciphers) +
           ", der Hub nimmt " + ListOf(hub.ciphers) +
           "; stellen Sie den Agenten auf eines der Verfahren des Hubs um";
  }
  if (!Shared(offer.groups, hub.groups)) {
    return "keine gemeinsame Gruppe für den TLS-Schlüsselaustausch: Der Agent bietet " +
           ListOf(offer.groups) + ", der Hub nimmt " + ListOf(hub.groups) +
           "; stellen Sie den Agenten auf eine der Gruppen des Hubs um";
  }
  return "TLS-Handshake fehlgeschlagen (" + std::string(reason) + ")";
}

}  // namespace quilmo::hub
