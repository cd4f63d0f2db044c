// Signed downloads: an Ed25519 signature over a file's bytes, checked against the wizard's
// update key (DownloadTrust).
#pragma once

#include <string>
#include <string_view>

namespace quilmo::wizard {

// Whether `signature` (the text of a ".sig" file: Base64 of the 64-byte signature, on one
// line) is the signature of `bytes` under `key` (Base64 of the raw 32 bytes of an Ed25519 public
// key). False for a key or a signature that is malformed.
bool SignatureHolds(std::string_view bytes, std::string_view signature, std::string_view key);

}  // namespace quilmo::wizard
