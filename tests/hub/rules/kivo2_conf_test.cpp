#include "hub/rules/kivo2_conf.h"

#include <gtest/gtest.h>

#include "hub/agents/socks_com.h"
#include "platform/exit_error.h"
#include "support/temp_dir.h"

namespace quilmo::hub {
namespace {

TEST(Kivo2ConfTest, NoFileGivesTheDefaults) {
  test::TempDir dir;
  const Kivo2Conf conf(dir / "Kivo2.conf");
  EXPECT_EQ(conf.Port("tcpport", kDefaultAgentPort), 38922);
  EXPECT_EQ(conf.Port("httpport", kDefaultHttpPort), 38921);
  EXPECT_EQ(conf.GetConfValue("ssl"), "");
  EXPECT_EQ(conf.GetConfValue("password"), "");
}

TEST(Kivo2ConfTest, PortValuesAreWholeNumbersInRange) {
  test::TempDir dir;
  const struct {
    std::string_view value;
    std::optional<uint16_t> expected;
  } kCases[] = {
      {"4000", 4000}, {"1", 1},      {"65535", 65535}, {"", 38922},
      {"0", {}},      {"65536", {}}, {"-1", {}},       {"abc", {}},
      {"40 00", {}},  {"0x10", {}},  {"4000x", {}},    {"99999999999999999999", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const Kivo2Conf conf(dir.Write("Kivo2.conf", "tcpport=" + std::string(c.value) + "\r\n"));
    if (c.expected) {
      EXPECT_EQ(conf.Port("tcpport", kDefaultAgentPort), *c.expected);
    } else {
      try {
        conf.Port("tcpport", kDefaultAgentPort);
        ADD_FAILURE() << "accepted";
      } catch (const platform::ExitError& e) {
        EXPECT_NE(e.code(), 0);
        EXPECT_NE(std::string(e.what()).find("tcpport=" + std::string(c.value)), std::string::npos)
            << e.what();
      }
    }
  }
}

TEST(Kivo2ConfTest, FindPemFileTakesTheFirstNameEndingInPartAndPem) {
  test::TempDir dir;
  const std::string certdir = dir.path().string() + "/";
  EXPECT_EQ(FindPemFile(certdir, "crt"), certdir);
  dir.Write("host.example-chain.pem", "c");
  EXPECT_EQ(FindPemFile(certdir, "crt"), certdir);
  dir.Write("host.example-crt.pem", "c");
  dir.Write("host.example-key.pem", "k");
  dir.Write("zz-crt.pem", "c");
  EXPECT_EQ(FindPemFile(certdir, "crt"), certdir + "host.example-crt.pem");
  EXPECT_EQ(FindPemFile(certdir, "key"), certdir + "host.example-key.pem");
  EXPECT_EQ(FindPemFile(certdir + "missing/", "crt"), certdir + "missing/");
}

TEST(Kivo2ConfTest, AgentSettingsFollowTheFile) {
  test::TempDir dir;
  test::TempDir certs;
  const std::string certdir = certs.path().string() + "/";
  const struct {
    const char* name;
    std::string conf;
    bool certs_present;
    bool force_ssl;
    bool tls;
    std::string password;
  } kCases[] = {
      {"nothing", "", false, false, false, ""},
      {"ssl in capitals", "SSL=true\r\n", true, true, true, ""},
      {"value True", "ssl=True\r\n", true, false, true, ""},
      {"blanks around =", "ssl = true\r\n", true, false, true, ""},
      {"certs without ssl", "", true, false, true, ""},
      {"quoted password", "password=\"ge\"heim\"\r\n", false, false, false, "geheim"},
      {"password with =", "password=a=b\r\n", false, false, false, "a=b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(certs / "h-crt.pem");
    std::filesystem::remove(certs / "h-key.pem");
    if (c.certs_present) {
      certs.Write("h-crt.pem", "c");
      certs.Write("h-key.pem", "k");
    }
    const auto s = ReadAgentServerSettings(
        Kivo2Conf(dir.Write("Kivo2.conf", c.conf + "certdir=" + certdir + "\r\n")));
    EXPECT_EQ(s.force_ssl, c.force_ssl);
    EXPECT_EQ(s.tls.has_value(), c.tls);
    EXPECT_EQ(s.password, c.password);
    EXPECT_EQ(s.port, kDefaultAgentPort);
    if (s.tls) {
      EXPECT_EQ(s.tls->cert, certdir + "h-crt.pem");
      EXPECT_EQ(s.tls->key, certdir + "h-key.pem");
    }
  }
}

TEST(Kivo2ConfTest, ForcedTlsWithoutCertificateRefusesToStart) {
  test::TempDir dir;
  test::TempDir certs;
  certs.Write("h-chain.pem", "c");
  const std::string certdir = certs.path().string() + "/";
  try {
    ReadAgentServerSettings(
        Kivo2Conf(dir.Write("Kivo2.conf", "ssl=true\r\ncertdir=" + certdir + "\r\n")));
    FAIL() << "accepted";
  } catch (const platform::ExitError& e) {
    EXPECT_NE(e.code(), 0);
    EXPECT_NE(std::string(e.what()).find(certdir), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace quilmo::hub
