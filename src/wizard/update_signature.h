// Signed downloads: an Ed25519 signature over a file's bytes, checked against the update key
// built into the wizard.
#pragma once

#include <string>
#include <string_view>

namespace quilmo::wizard {

// The update key (Base64 of the raw 32 bytes of an Ed25519 public key): KONFAN_UPDATE_KEY from
// the environment, else the one the build was given; empty when there is none.
std::string UpdateKey();

// Whether `signature` (the text of a ".sig" file: Base64 of the 64-byte signature, on one
// line) is the signature of `bytes` under `key` (as UpdateKey gives it). False for a key or a
// signature that is malformed.
bool SignatureHolds(std::string_view bytes, std::string_view signature, std::string_view key);

}  // namespace quilmo::wizard
