// Certificates made in tests with OpenSSL.
#include "support/test_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace quilmo::test {
namespace {

// Builds a fresh key and a certificate signed with that same key, all in memory, and returns both
// as PEM text. Owned ties each OpenSSL object to its free function, so a throw from Check releases
// whatever was made before it. Names, dates and extensions must be in place before signing,
// because the signature covers them.
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, which has no terminating null, so the text is
  // copied by length while the BIO lives.
  const long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(len));
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

}  // namespace

PemPair MakeSelfSignedCert(const std::string& common_name, long valid_from, long valid_until) {
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key");
  Owned<X509, X509_free> cert(X509_new());
  // X.509 counts versions from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), valid_from);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), valid_until);
  X509_set_pubkey(cert.get(), key.get());
  // This name still belongs to the certificate: adding to it changes the subject directly, and it
  // must not be freed here.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Issuer and subject are the same certificate, as it signs itself.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  const std::string san = "DNS:" + common_name + ",IP:127.0.0.1";
  Owned<X509_EXTENSION, X509_EXTENSION_free> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str()));
  Check(ext != nullptr, "subjectAltName");
  // The certificate stores a copy, so ext still frees its own object.
  X509_add_ext(cert.get(), ext.get(), -1);
  Owned<X509_EXTENSION, X509_EXTENSION_free> bc(
      X509V3_EXT_conf_nid(nullptr, &ctx, NID_basic_constraints, "critical,CA:TRUE"));
  X509_add_ext(cert.get(), bc.get(), -1);
  // X509_sign returns the signature's size, or 0 on failure.
  Check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "sign");

  Owned<BIO, BIO_free_all> cert_bio(BIO_new(BIO_s_mem()));
  Owned<BIO, BIO_free_all> key_bio(BIO_new(BIO_s_mem()));
  Check(PEM_write_bio_X509(cert_bio.get(), cert.get()) == 1, "cert pem");
  Check(PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
            1,
        "key pem");
  return {BioText(cert_bio.get()), BioText(key_bio.get())};
}

}  // namespace quilmo::test
