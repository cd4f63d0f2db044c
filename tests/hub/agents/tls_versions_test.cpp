// The agent port with TLS: SSL 3.0, TLS 1.0 and TLS 1.1 are refused, TLS 1.2 and 1.3 complete;
// TLS 1.2 only with forward secrecy and authenticated encryption, in the hub's order. The log
// names what a refused agent offered and what the hub takes.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <thread>

#include "hub/agents/socks_com.h"
#include "platform/main.h"
#include "support/temp_dir.h"
#include "support/test_cert.h"

namespace quilmo::hub {
namespace {

// Runs a TLS client handshake with exactly `version`, offering the TLS 1.2 suites `ciphers`
// and the key exchange `groups` (the library's own when empty), against 127.0.0.1:`port`;
// the standard name of the suite agreed on, empty when it fails.
std::string NegotiatedWith(uint16_t port, int version, const char* ciphers = "ALL:@SECLEVEL=0",
                           const char* groups = "") {
  // The client writes through the socket itself; a refusing hub may have closed it by then,
  // which must fail the write, not end the test program.
  platform::IgnoreBrokenPipe();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Let the client offer old versions at all (OpenSSL 3 refuses them at its default level).
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, ciphers);
  if (*groups != '\0') SSL_CTX_set1_groups_list(ctx, groups);
  const bool settable = SSL_CTX_set_min_proto_version(ctx, version) == 1 &&
                        SSL_CTX_set_max_proto_version(ctx, version) == 1;
  std::string agreed;
  if (settable) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, socket.native_handle());
    if (SSL_connect(ssl) == 1) agreed = SSL_CIPHER_standard_name(SSL_get_current_cipher(ssl));
    SSL_free(ssl);
  }
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return agreed;
}

TEST(TlsVersionsTest, OnlyTls12WithForwardSecrecyAndTls13AreAccepted) {
  test::TempDir certs;
  const auto pem = test::MakeSelfSignedCert();
  certs.Write("h-crt.pem", pem.cert_pem);
  certs.Write("h-key.pem", pem.key_pem);
  AgentServerSettings s;
  s.force_ssl = true;
  s.tls = TlsFiles{(certs / "h-crt.pem").string(), (certs / "h-key.pem").string()};
  s.port = 0;
  s.log_prefix = "test";
  s.log_interval = std::chrono::milliseconds(0);  // every refusal has its line
  ::testing::internal::CaptureStderr();
  asio::io_context io;
  TTCPSOCKServer server(io, s);
  server.Activate();
  auto work = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });

  const char* const kAll = "ALL:@SECLEVEL=0";
  const char* const kVersion = "TLS-Version nicht angenommen: Der Agent bietet ";
  const char* const kTaken =
      ", der Hub nimmt TLS 1.2 und TLS 1.3; stellen Sie den Agenten auf TLS 1.2 oder neuer um";
  const struct {
    const char* name;
    int version;
    const char* ciphers;
    const char* groups;
    bool accepted;
    std::string logged;  // of a refusal
  } kCases[] = {
      {"SSL 3.0", SSL3_VERSION, kAll, "", false, ""},  // the library may not offer it at all
      {"TLS 1.0", TLS1_VERSION, kAll, "", false, kVersion + std::string("TLS 1.0") + kTaken},
      {"TLS 1.1", TLS1_1_VERSION, kAll, "", false, kVersion + std::string("TLS 1.1") + kTaken},
      {"TLS 1.2", TLS1_2_VERSION, kAll, "", true, ""},
      {"TLS 1.2, ECDHE AES-GCM", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", "", true, ""},
      {"TLS 1.2, ECDHE ChaCha20", TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", "", true, ""},
      {"TLS 1.2, ECDHE CBC", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA", "",
       false,
       "kein gemeinsames TLS-Verfahren: Der Agent bietet "
       "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256, TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA, der Hub "
       "nimmt TLS_AES_256_GCM_SHA384, "},
      {"TLS 1.2, static keys", TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-SHA:@SECLEVEL=0", "",
       false,
       "kein gemeinsames TLS-Verfahren: Der Agent bietet TLS_RSA_WITH_AES_128_GCM_SHA256, "
       "TLS_RSA_WITH_AES_256_CBC_SHA, der Hub nimmt "},
      {"TLS 1.2, no group in common", TLS1_2_VERSION, kAll, "brainpoolP256r1", false,
       "keine gemeinsame Gruppe für den TLS-Schlüsselaustausch: Der Agent bietet "
       "brainpoolP256r1, der Hub nimmt x25519, secp256r1, x448, secp521r1, secp384r1, "
       "ffdhe2048"},
      {"TLS 1.3", TLS1_3_VERSION, kAll, "", true, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!NegotiatedWith(server.Port(), c.version, c.ciphers, c.groups).empty(), c.accepted);
  }
  // The hub's order decides: an agent that puts ChaCha20 first gets AES-GCM.
  const std::string agreed = NegotiatedWith(
      server.Port(), TLS1_2_VERSION,
      "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES128-GCM-SHA256:"
      "ECDHE-RSA-AES128-GCM-SHA256");
  EXPECT_NE(agreed.find("AES_128_GCM"), std::string::npos) << agreed;
  asio::post(io, [&] { server.Deactivate(); });
  work.reset();
  loop.join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  for (const auto& c : kCases) {
    if (!c.logged.empty()) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.logged << log;
    }
  }
  // No refusal turns TLS off.
  EXPECT_EQ(log.find("ssl=true in Kivo2.conf weg"), std::string::npos) << log;
}

}  // namespace
}  // namespace quilmo::hub
