// The agent port with TLS: SSL 3.0, TLS 1.0 and TLS 1.1 are refused, TLS 1.2 and 1.3 complete;
// TLS 1.2 only with forward secrecy and authenticated encryption.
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

// Runs a TLS client handshake with exactly `version`, offering the TLS 1.2 suites `ciphers`,
// against 127.0.0.1:`port`; true when it completes.
bool HandshakeWith(uint16_t port, int version, const char* ciphers = "ALL:@SECLEVEL=0") {
  // The client writes through the socket itself; a refusing hub may have closed it by then,
  // which must fail the write, not end the test program.
  platform::IgnoreBrokenPipe();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // Let the client offer old versions at all (OpenSSL 3 refuses them at its default level).
  SSL_CTX_set_security_level(ctx, 0);
  SSL_CTX_set_cipher_list(ctx, ciphers);
  const bool settable = SSL_CTX_set_min_proto_version(ctx, version) == 1 &&
                        SSL_CTX_set_max_proto_version(ctx, version) == 1;
  bool done = false;
  if (settable) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, socket.native_handle());
    done = SSL_connect(ssl) == 1;
    SSL_free(ssl);
  }
  SSL_CTX_free(ctx);
  ERR_clear_error();
  return done;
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
  asio::io_context io;
  TTCPSOCKServer server(io, s);
  server.Activate();
  auto work = asio::make_work_guard(io);
  std::thread loop([&] { io.run(); });

  const char* const kAll = "ALL:@SECLEVEL=0";
  const struct {
    const char* name;
    int version;
    const char* ciphers;
    bool accepted;
  } kCases[] = {
      {"SSL 3.0", SSL3_VERSION, kAll, false},
      {"TLS 1.0", TLS1_VERSION, kAll, false},
      {"TLS 1.1", TLS1_1_VERSION, kAll, false},
      {"TLS 1.2", TLS1_2_VERSION, kAll, true},
      {"TLS 1.2, ECDHE AES-GCM", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-GCM-SHA256", true},
      {"TLS 1.2, ECDHE ChaCha20", TLS1_2_VERSION, "ECDHE-ECDSA-CHACHA20-POLY1305", true},
      {"TLS 1.2, ECDHE CBC", TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256:ECDHE-ECDSA-AES256-SHA",
       false},
      {"TLS 1.2, static keys", TLS1_2_VERSION, "AES128-GCM-SHA256:AES256-SHA:@SECLEVEL=0", false},
      {"TLS 1.3", TLS1_3_VERSION, kAll, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(HandshakeWith(server.Port(), c.version, c.ciphers), c.accepted);
  }
  asio::post(io, [&] { server.Deactivate(); });
  work.reset();
  loop.join();
}

}  // namespace
}  // namespace quilmo::hub
