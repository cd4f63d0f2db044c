// Ed25519 with OpenSSL's one-shot verification.
#include "wizard/update_signature.h"

#include <openssl/evp.h>

#include <memory>

#include "common/base64.h"
#include "common/text_codec.h"

namespace quilmo::wizard {

bool SignatureHolds(std::string_view bytes, std::string_view signature, std::string_view key) {
  const std::string raw_key = Base64Decode(TrimControl(key));
  const std::string raw_signature = Base64Decode(TrimControl(signature));
  // Base64Decode reports no errors and skips characters outside the alphabet, so these lengths are
  // the check for malformed text. An empty key also ends here, before OpenSSL is called.
  if (raw_key.size() != 32 || raw_signature.size() != 64) return false;
  const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(raw_key.data()),
                                  raw_key.size()),
      &EVP_PKEY_free);
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument has to be null; naming one makes the init
  // fail.
  if (!pkey || !ctx ||
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
    return false;
  }
  // The result is 1 for a match, 0 for a mismatch and possibly negative for an error, hence the
  // comparison with 1.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(raw_signature.data()),
                          raw_signature.size(),
                          reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
}

}  // namespace quilmo::wizard
