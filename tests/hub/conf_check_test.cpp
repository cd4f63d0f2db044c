// Kivo2Service /CHECK on Kivo2.conf files as an IT person writes them: what the service reads,
// and a warning that says what to change for everything it would not read or could not use.
#include "hub/conf_check.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/fs.h"
#include "support/temp_dir.h"
#include "support/test_cert.h"

namespace quilmo::hub {
namespace {

namespace fs = std::filesystem;

// The table mixes a dropped letter (tcport), extra letters (allowedorigins), a missing front part
// (origins) and case alone. The answer is the key in its own spelling, so HTTPPORT gives httpport.
// It is empty when two keys fit equally well, as port does httpport and tcpport, or when none is
// near, as with farbe.
TEST(ConfCheckTest, NearestKeyOfATypo) {
  const struct {
    const char* typo;
    const char* nearest;
  } kCases[] = {
      {"alloworigin", "alloworigins"},
      {"allowedorigins", "alloworigins"},
      {"tcport", "tcpport"},
      {"HTTPPORT", "httpport"},
      {"passwort", "password"},
      {"servicename_prefix", "ServicenamePrefix"},
      {"origins", "alloworigins"},
      {"bind", ""},  // httpbind or tcpbind
      {"port", ""},
      {"farbe", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.typo);
    EXPECT_EQ(NearestKivo2Key(c.typo), c.nearest);
  }
}

// Gives each test a directory of its own, where the Kivo2.conf under check and the certificate
// directory lie side by side.
class ConfCheckFileTest : public ::testing::Test {
 protected:
  // The directory starts out empty, so a certdir= that names it exists but offers no certificate
  // until a test writes one.
  ConfCheckFileTest() { fs::create_directories(dir_ / "crt"); }
  // The report and exit code of /CHECK on a Kivo2.conf of `text`.
  int Check(const std::string& text, std::string& report) {
    // Each call writes the same path anew, which lets a test run many texts through one fixture.
    dir_.Write("Kivo2.conf", text);
    return CheckKivo2Conf(Kivo2Conf(dir_ / "Kivo2.conf"), report);
  }
  test::TempDir dir_;
};

TEST_F(ConfCheckFileTest, EachFaultIsWarnedAboutWithWhatToWrite) {
  // No row puts files here: with ssl=true the row then warns of missing TLS files, and without ssl
  // the same certdir warns of nothing.
  const std::string crt = "certdir=" + (dir_ / "crt").string() + "\r\n";
  const struct {
    const char* name;
    std::string conf;
    std::vector<std::string> warned;  // parts of the warnings, in order; none: exit 0
  } kCases[] = {
      {"loopback only, password set",
       "tcpbind=127.0.0.1\r\nhttpbind=127.0.0.1\r\npassword=geheim\r\n" + crt,
       {}},
      {"blanks before =",
       "tcpport = 48922\r\ntcpbind=127.0.0.1\r\n",
       {"Zeile 1: Vor dem \u201e=\u201c stehen Leerzeichen",
        "Schreiben Sie \u201etcpport=48922\u201c"}},
      {"an unknown key",
       "alloworigin=https://praxis.example\r\ntcpbind=127.0.0.1\r\n",
       {"Zeile 1: Den Schlüssel \u201ealloworigin\u201c kennt der Dienst nicht; gemeint ist wohl "
        "\u201ealloworigins\u201c."}},
      {"a line without =",
       "tcpbind=127.0.0.1\r\nPraxis Meier\r\n",
       {"Zeile 2: \u201ePraxis Meier\u201c enthält kein \u201e=\u201c"}},
      {"comment lines, one with = and one indented",
       "# Praxis Meier\r\ntcpbind=127.0.0.1\r\n#tcpbind=0.0.0.0\r\n\t# alt: password=x\r\n",
       {}},
      {"a key twice",
       "tcpbind=127.0.0.1\r\nTCPBIND=0.0.0.0\r\n",
       {"Zeile 2: \u201eTCPBIND\u201c steht schon in Zeile 1"}},
      {"a bad port",
       "tcpbind=127.0.0.1\r\nhttpport=abc\r\n",
       {"httpport=abc ist keine Portnummer. Erlaubt ist eine ganze Zahl von 1 bis 65535."}},
      {"a bind that is no address",
       "tcpbind=127.0.0.1\r\nhttpbind=localhost\r\n",
       {"httpbind=localhost ist keine IP-Adresse. Erlaubt sind Adressen wie 127.0.0.1"}},
      {"ssl that is not true", "tcpbind=127.0.0.1\r\nssl=ja\r\n", {"ssl=ja: TLS bleibt aus"}},
      {"TLS files missing", "tcpbind=127.0.0.1\r\nssl=true\r\n" + crt, {"ssl=true"}},
      {"no password with a network bind",
       "tcpbind=0.0.0.0\r\n",
       {"Ohne password nimmt der Dienst Geräteagenten nur von diesem Computer an"}},
      {"no password on every address", "", {"Ohne password"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string report;
    const int code = Check(c.conf, report);
    // One warning or several, the code is 1; only a report without any gives 0.
    EXPECT_EQ(code, c.warned.empty() ? 0 : 1) << report;
    size_t at = 0;
    for (const auto& part : c.warned) {
      // Each search starts where the part before was found, which checks the order: "Schreiben
      // Sie" must follow "Zeile 1:". Other text may stand between them.
      at = report.find(part, at);
      EXPECT_NE(at, std::string::npos) << part << "\n" << report;
      // A search from npos finds nothing, so going on would blame the later parts for the one that
      // is missing.
      if (at == std::string::npos) break;
    }
    if (c.warned.empty()) {
      EXPECT_NE(report.find("Keine Warnungen."), std::string::npos) << report;
    }
  }
}

// The Kivo2.conf the package installs passes the check: its comment lines warn of nothing.
TEST_F(ConfCheckFileTest, ThePackagesOwnFilePasses) {
  // Read from the source tree, so an edit to the packaged file is checked here without installing
  // it.
  const auto text =
      platform::ReadFileBytes(fs::path(QUILMO_SOURCE_DIR) / "packaging/linux/Kivo2.conf");
  // Must stop the test here, since the next lines dereference the optional.
  ASSERT_TRUE(text);
  std::string report;
  EXPECT_EQ(Check(*text, report), 0) << report;
  EXPECT_NE(report.find("Keine Warnungen."), std::string::npos) << report;
}

// Kivo2.conf beside the program as a link (as the package installs it): the report and the
// errors name the file a person edits, where the link leads.
TEST_F(ConfCheckFileTest, ALinkIsNamedByWhereItLeads) {
  test::TempDir etc;
  etc.Write("Kivo2.conf", "tcpbind=127.0.0.1\r\nhttpport=99999\r\n");
  // The link takes the place of the file that Check would write, so this test builds its Kivo2Conf
  // itself.
  fs::create_symlink(etc / "Kivo2.conf", dir_ / "Kivo2.conf");
  const Kivo2Conf conf(dir_ / "Kivo2.conf");
  std::string report;
  EXPECT_EQ(CheckKivo2Conf(conf, report), 1);
  // Resolves links in the temporary directory's own path as well, so the expected name is the
  // final one.
  const std::string target = fs::canonical(etc / "Kivo2.conf").string();
  EXPECT_TRUE(report.starts_with("Einstellungen aus " + target + ":\n")) << report;
  EXPECT_NE(report.find(target + ": httpport=99999 ist keine Portnummer."), std::string::npos)
      << report;
  EXPECT_EQ(report.find((dir_ / "Kivo2.conf").string()), std::string::npos) << report;
}

// The settings in effect, never a secret's value; TLS files that load, and ones that do not.
TEST_F(ConfCheckFileTest, ShowsTheSettingsInEffect) {
  const test::PemPair pem = test::MakeSelfSignedCert("localhost");
  dir_.Write("crt/hubcrt.pem", pem.cert_pem);
  dir_.Write("crt/hubkey.pem", pem.key_pem);
  std::string report;
  // The exit code stays 0 although clienttoken is not set: the report shows that but does not warn
  // of it.
  const int code = Check(
      "tcpport=48922\r\nhttpport=48921\r\nhttpbind=127.0.0.1\r\n"
      "tcpbind=127.0.0.1\r\nssl=true\r\npassword=Sehr.Geheim\r\n"
      "certdir=" +
          (dir_ / "crt").string() +
          "\r\nalloworigins=https://praxis.example\r\n"
          "ServicenamePrefix=Praxis\r\n",
      report);
  EXPECT_EQ(code, 0) << report;
  // Each part is searched from the start of the report, so their order is free here, unlike in the
  // table of faults.
  for (const std::string part :
       {"HTTP-Befehlsschnittstelle: Port 48921 auf 127.0.0.1",
        "Geräteagenten: Port 48922 auf 127.0.0.1, nur mit TLS", "hubcrt.pem, lädt",
        "password: gesetzt", "clienttoken: nicht gesetzt", "alloworigins: https://praxis.example",
        "Dienstname: PraxisKivo2"}) {
    EXPECT_NE(report.find(part), std::string::npos) << part << "\n" << report;
  }
  EXPECT_EQ(report.find("Sehr.Geheim"), std::string::npos);

  // Only the key is spoiled, the certificate stays. With loopback and a password set, the exit
  // code 1 then comes from the TLS files alone.
  dir_.Write("crt/hubkey.pem", "kein Schlüssel");
  EXPECT_EQ(Check("tcpbind=127.0.0.1\r\nssl=true\r\npassword=x\r\ncertdir=" +
                      (dir_ / "crt").string() + "\r\n",
                  report),
            1);
  EXPECT_NE(report.find("lädt nicht"), std::string::npos) << report;
}

}  // namespace
}  // namespace quilmo::hub
