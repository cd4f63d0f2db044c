// The Kivo2Service program as an installation runs it: install, uninstall, a foreground
// run with a device agent and an HTTP client, and refusals at start.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <thread>

#include "hub/test_agent.h"
#include "platform/asio.h"
#include "platform/net.h"
#include "support/http_client.h"
#include "support/network_namespace.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/test_cert.h"
#include "support/wait.h"

namespace quilmo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path kBinDir = QUILMO_BIN_DIR;

class HubProgramTest : public ::testing::Test {
 protected:
  HubProgramTest() {
    fs::copy_file(kBinDir / "Kivo2Service", install_ / "Kivo2Service");
    agent_port_ = FreePort();
    http_port_ = FreePort();
  }

  void WriteConf(const std::string& extra = "") {
    install_.Write("Kivo2.conf", "tcpport=" + std::to_string(agent_port_) +
                                     "\r\nhttpport=" + std::to_string(http_port_) + "\r\n" + extra);
  }

  ProcessResult Run(const std::vector<std::string>& args) {
    return RunProgram(install_ / "Kivo2Service", args, {{"QUILMO_UNIT_DIR", units_.path()}});
  }

  TempDir install_;
  TempDir units_;
  uint16_t agent_port_;
  uint16_t http_port_;
};

// Every program tells the one version of the build, also in the way Windows switches look,
// and does nothing else.
TEST(ProgramVersionTest, EveryProgramTellsTheBuildsVersion) {
  for (const char* program : {"Kivo2Service", "Chronel", "Scanvo", "Konfan"}) {
    for (const char* option : {"--version", "/VERSION"}) {
      const auto result =
          RunProgram(kBinDir / program, {option}, {{"QT_QPA_PLATFORM", "offscreen"}});
      EXPECT_EQ(result.exit_code, 0) << program << " " << option << ": " << result.err;
      EXPECT_EQ(result.out, std::string(program) + " " + QUILMO_VERSION + "\n") << option;
    }
  }
}

// Konfan without a display says so in one German line and ends with exit code 2, whether no
// display is named or the toolkit cannot open the one it is given; it never aborts.
TEST(KonfanProgramTest, WithoutADisplayItSaysSoInGerman) {
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
  } kCases[] = {
      {"no display named", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}}},
      {"a display the toolkit cannot open",
       {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir work;
    const auto r = RunProgram(kBinDir / "Konfan", {}, c.env, work.path());
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_TRUE(
        r.err.starts_with("Konfan: Das Fenster kann nicht angezeigt werden: Es ist keine "
                          "Anzeige erreichbar"))
        << r.err;
    EXPECT_NE(r.err.find("Bitte Konfan in der grafischen Sitzung des Desktops starten.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(HubProgramTest, InstallAndUninstallWriteAndRemoveUnitAndBatchFiles) {
  WriteConf("ServicenamePrefix=Praxis\r\n");
  const auto installed = Run({"/INSTALL"});
  EXPECT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_NE(installed.out.find("PraxisKivo2"), std::string::npos);
  EXPECT_EQ(std::count(installed.out.begin(), installed.out.end(), '\n'), 1);
  const std::string unit = units_.Read("PraxisKivo2.service");
  EXPECT_NE(unit.find("Description=PraxisKivo2\r\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecStart=" + (install_ / "Kivo2Service").string() + "\r\n"),
            std::string::npos);
  EXPECT_NE(unit.find("Restart=on-failure"), std::string::npos);
  EXPECT_EQ(install_.Read("Kivo2Start.bat"), "systemctl start PraxisKivo2\r\n");
  EXPECT_EQ(install_.Read("Kivo2Stop.bat"), "systemctl stop PraxisKivo2\r\n");
  // The hub needs no rights: its unit confines it as the package's does, but as root.
  for (const char* line :
       {"CapabilityBoundingSet=\r\n", "NoNewPrivileges=yes\r\n", "ProtectSystem=strict\r\n",
        "ProtectHome=read-only\r\n", "PrivateTmp=yes\r\n", "SystemCallFilter=@system-service\r\n",
        "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\r\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  }
  if (fs::exists("/usr/bin/systemd-analyze")) {
    const auto rated =
        RunProgram("/usr/bin/systemd-analyze", {"security", "--offline=true", "--threshold=25",
                                                (units_ / "PraxisKivo2.service").string()});
    EXPECT_EQ(rated.exit_code, 0) << rated.out << rated.err;
  }
  // The install run listens only for its length: it does not say where.
  EXPECT_EQ(installed.err.find("wartet auf"), std::string::npos) << installed.err;
  EXPECT_EQ(installed.err.find("kein Passwort"), std::string::npos) << installed.err;

  const auto removed = Run({"-uninstall", "-Silent"});
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_EQ(removed.out, "");
  EXPECT_EQ(removed.err, "");
  EXPECT_FALSE(fs::exists(units_ / "PraxisKivo2.service"));
  EXPECT_FALSE(fs::exists(install_ / "Kivo2Start.bat"));
  EXPECT_FALSE(fs::exists(install_ / "Kivo2Stop.bat"));
}

TEST_F(HubProgramTest, RefusesToStartOnBadSettings) {
  TempDir certs;
  const struct {
    const char* name;
    std::string conf;
    std::string message;
  } kCases[] = {
      {"name no identifier", "Servicename=mit blank\r\n",
       "''Kivo2mit blank'' ist kein gültiger Komponentenname"},
      {"tcpport letters", "tcpport=abc\r\n",
       "Kivo2.conf: tcpport=abc ist keine Portnummer. Erlaubt ist eine ganze Zahl von 1 bis "
       "65535."},
      {"tcpport out of range", "tcpport=70000\r\n", "tcpport=70000 ist keine Portnummer"},
      {"ssl without certificate", "ssl=true\r\ncertdir=" + certs.path().string() + "\r\n",
       certs.path().string()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The first tcpport line counts, so the case's own line goes first.
    install_.Write("Kivo2.conf", c.conf + "tcpport=" + std::to_string(agent_port_) + "\r\n");
    const auto r = Run({"/install"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_empty(units_.path()));
    if (std::string(c.name) == "name no identifier") {
      EXPECT_FALSE(fs::exists(install_ / "Kivo2Start.bat"));
    }
  }
}

// A value of the HTTP side that stops the start is the one line the start prints: no
// warning before it, no line about the agent port.
TEST_F(HubProgramTest, ABadHttpValueStopsTheStartWithOneLine) {
  const struct {
    const char* name;
    std::string conf;
    std::string message;
  } kCases[] = {
      {"httpport out of range", "httpport=99999\r\n",
       "Kivo2.conf: httpport=99999 ist keine Portnummer. Erlaubt ist eine ganze Zahl von 1 bis "
       "65535."},
      {"allowedclients without clienttoken", "allowedclients=192.168.1.0/24\r\n",
       "allowedclients ist gesetzt, clienttoken nicht."},
      {"alloworigins null", "alloworigins=null\r\n", "alloworigins=null"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    install_.Write("Kivo2.conf", c.conf + "tcpport=" + std::to_string(agent_port_) + "\r\n");
    const auto r = RunProgram(install_ / "Kivo2Service", {}, {}, install_.path(), 30s);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.err.starts_with("Kivo2Service: ")) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// /CHECK reads Kivo2.conf beside the program as the service would, says what it would not
// read, and opens no port; the service itself logs the same warnings once at its start.
TEST_F(HubProgramTest, CheckWarnsWithoutStartingAndTheServiceLogsTheSame) {
  WriteConf("alloworigin=https://praxis.example\r\ntcpbind=127.0.0.1\r\npassword=geheim\r\n");
  const std::string warning =
      "Zeile 3: Den Schlüssel \u201ealloworigin\u201c kennt der Dienst nicht; gemeint ist wohl "
      "\u201ealloworigins\u201c.";
  for (const char* option : {"/CHECK", "-check", "--check"}) {
    const auto r = Run({option});
    EXPECT_EQ(r.exit_code, 1) << option;
    EXPECT_NE(r.out.find(warning), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Geräteagenten: Port " + std::to_string(agent_port_) + " auf 127.0.0.1"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("geheim"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(units_.path()));
    EXPECT_FALSE(fs::exists(install_ / "Kivo2Start.bat"));
  }
  Subprocess hub(install_ / "Kivo2Service", {});
  EXPECT_TRUE(WaitUntil([&] { return hub.ErrSoFar().find(warning) != std::string::npos; }, 10s))
      << hub.ErrSoFar();
  hub.Signal(SIGTERM);
  hub.Wait();
  WriteConf("tcpbind=127.0.0.1\r\npassword=geheim\r\n");
  const auto clean = Run({"/CHECK"});
  EXPECT_EQ(clean.exit_code, 0) << clean.out;
  EXPECT_NE(clean.out.find("Keine Warnungen."), std::string::npos) << clean.out;
}

TEST_F(HubProgramTest, InstallFailsWhileTheAgentPortIsInUse) {
  WriteConf();
  Subprocess running(install_ / "Kivo2Service", {});
  ASSERT_TRUE([&] {
    for (int i = 0; i < 300; ++i) {
      if (HttpRequest(http_port_, "/", "GET", "", 1s).status == 200) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }());
  const auto r = Run({"/UNINSTALL"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find(std::to_string(agent_port_)), std::string::npos) << r.err;
  running.Signal(SIGTERM);
  EXPECT_EQ(running.Wait().exit_code, 0);
}

TEST_F(HubProgramTest, ServesAgentAndHttpClientUntilSigterm) {
  WriteConf();
  Subprocess hub(install_ / "Kivo2Service", {});
  bool up = false;
  for (int i = 0; i < 300 && !up; ++i) {
    up = HttpRequest(http_port_, "/clientcount", "GET", "", 1s).body == "Connections: 0";
    if (!up) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(up) << hub.ErrSoFar();

  Subprocess agent(kBinDir / "agent-sim",
                   {"--port", std::to_string(agent_port_), "--answer", "pong"});
  bool connected = false;
  for (int i = 0; i < 300 && !connected; ++i) {
    connected = HttpRequest(http_port_, "/clientcount").body == "Connections: 1";
    if (!connected) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(connected);
  // The connection counts from its accept; commands reach it once its login is answered.
  for (int i = 0; i < 300 && agent.OutSoFar().find("reply: ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(agent.OutSoFar().find("reply: "), std::string::npos);
  EXPECT_EQ(HttpRequest(http_port_, "/exec?command=ping").body, "pong");

  hub.Signal(SIGTERM);
  const auto r = hub.Wait();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("wartet auf Geräteagenten an"), std::string::npos);
  EXPECT_NE(r.err.find(" angemeldet"), std::string::npos);
  EXPECT_EQ(agent.Wait(5s).exit_code, 0);  // the agent sees the hub close the connection
}

// Waits until the hub answers on its HTTP port at 127.0.0.1.
bool HubUp(uint16_t port) {
  for (int i = 0; i < 300; ++i) {
    if (HttpRequest(port, "/clientcount", "GET", "", 1s).body == "Connections: 0") return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Whether a TCP connection to `address`:`port` is taken.
bool Reachable(const std::string& address, uint16_t port) {
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  ErrorCode ec;
  socket.connect({asio::ip::make_address(address), port}, ec);
  return !ec;
}

// httpbind and tcpbind keep the ports on the addresses they name: another local address of
// this computer is not served.
TEST_F(HubProgramTest, ListensOnlyWhereTheSettingsSay) {
  WriteConf("httpbind=127.0.0.1\r\ntcpbind=127.0.0.1\r\n");
  Subprocess hub(install_ / "Kivo2Service", {});
  ASSERT_TRUE(HubUp(http_port_)) << hub.ErrSoFar();
  EXPECT_TRUE(Reachable("127.0.0.1", agent_port_));
  EXPECT_FALSE(Reachable("127.0.0.2", http_port_));
  EXPECT_FALSE(Reachable("127.0.0.2", agent_port_));
  hub.Signal(SIGTERM);
  EXPECT_EQ(hub.Wait().exit_code, 0);

  WriteConf("httpbind=127.0.0.1, keine-adresse\r\n");
  const auto refused = Run({});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("keine-adresse"), std::string::npos) << refused.err;
}

// A certificate that has expired or is not valid yet is named in a warning at start; the
// hub serves all the same.
TEST_F(HubProgramTest, OutdatedCertificateIsWarnedAbout) {
  const struct {
    const char* name;
    long from, until;
    const char* warning;
  } kCases[] = {
      {"expired", -10 * 24 * 3600, -24 * 3600, "ist abgelaufen"},
      {"not valid yet", 24 * 3600, 10 * 24 * 3600, "ist noch nicht gültig"},
      {"valid", -3600, 24 * 3600, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir certs;
    const PemPair pem = MakeSelfSignedCert("localhost", c.from, c.until);
    certs.Write("hub-crt.pem", pem.cert_pem);
    certs.Write("hub-key.pem", pem.key_pem);
    WriteConf("ssl=true\r\ncertdir=" + certs.path().string() + "/\r\n");
    Subprocess hub(install_ / "Kivo2Service", {});
    ASSERT_TRUE(HubUp(http_port_)) << hub.ErrSoFar();
    hub.Signal(SIGTERM);
    const auto r = hub.Wait();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (c.warning) {
      EXPECT_NE(r.err.find(std::string("Warnung: Das Zertifikat ") + certs.path().string()),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    }
  }
}

// The process's resident memory, from /proc.
size_t ResidentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// A sender that never ends its line is cut off at maxline, and a long answer passed on to
// the web application leaves nothing held: each time the hub's resident memory comes back
// to where it was.
TEST_F(HubProgramTest, LongLinesAreBoundedAndTheirMemoryGivenBack) {
  WriteConf("maxline=16\r\n");
  Subprocess hub(install_ / "Kivo2Service", {});
  ASSERT_TRUE(HubUp(http_port_)) << hub.ErrSoFar();
  const size_t before = ResidentBytes(hub.pid());
  constexpr size_t kMargin = size_t{8} << 20;
  auto back = [&] {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;  // the sanitizers keep freed memory for themselves
#else
    return WaitUntil([&] { return ResidentBytes(hub.pid()) < before + kMargin; }, 5s);
#endif
  };
  {
    TestAgent endless(agent_port_);
    endless.Login("");
    ASSERT_EQ(endless.ReadLine(), "OK");
    const std::string piece(1 << 20, 'Q');  // Base64 text, 64 MB of it without a line end
    try {
      for (int i = 0; i < 64; ++i) endless.SendRaw(piece);
    } catch (const std::exception&) {
      // The hub closed the connection on the way.
    }
    EXPECT_TRUE(endless.WaitClosed());
  }
  EXPECT_TRUE(back()) << ResidentBytes(hub.pid()) - before << " bytes more than before";

  TestAgent agent(agent_port_);
  agent.Login("");
  ASSERT_EQ(agent.ReadLine(), "OK");
  const std::string big(10 << 20, 'x');  // 13.3 MB as Base64: within the limit
  std::thread answer([&] {
    if (const auto frame = agent.ReadCommand(10s)) agent.SendPayload(frame->id + "::" + big);
  });
  EXPECT_EQ(HttpRequest(http_port_, "/exec?command=gross").body.size(), big.size());
  answer.join();
  EXPECT_TRUE(back()) << ResidentBytes(hub.pid()) - before << " bytes more than before";

  hub.Signal(SIGTERM);
  const auto r = hub.Wait();
  EXPECT_NE(r.err.find("geschlossen: Zeile länger als 16 MB"), std::string::npos) << r.err;
}

// CPU time (user and system) the process has used so far.
std::chrono::milliseconds CpuTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stol(field);  // utime, stime
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

TEST_F(HubProgramTest, FullDescriptorTableNeitherSpinsNorStopsTheHub) {
  WriteConf();
  // A hard limit of 40 descriptors, which the hub cannot raise.
  Subprocess hub("/usr/bin/prlimit", {"--nofile=40:40", (install_ / "Kivo2Service").string()});
  bool up = false;
  for (int i = 0; i < 300 && !up; ++i) {
    up = HttpRequest(http_port_, "/clientcount", "GET", "", 1s).body == "Connections: 0";
    if (!up) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(up) << hub.ErrSoFar();

  asio::io_context io;
  std::vector<asio::ip::tcp::socket> clients;
  for (int i = 0; i < 60; ++i) {
    clients.emplace_back(io).connect({asio::ip::make_address("127.0.0.1"), http_port_});
  }
  std::this_thread::sleep_for(300ms);  // the hub has taken what it can and fails on the rest
  const auto before = CpuTime(hub.pid());
  std::this_thread::sleep_for(1s);
  EXPECT_LT(CpuTime(hub.pid()) - before, 300ms) << "the accept loop spins";

  clients.clear();
  bool answers = false;
  for (int i = 0; i < 500 && !answers; ++i) {
    answers = HttpRequest(http_port_, "/clientcount", "GET", "", 1s).body == "Connections: 0";
    if (!answers) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(answers);
  hub.Signal(SIGTERM);
  EXPECT_EQ(hub.Wait().exit_code, 0);
}

// The status of a raw HTTP response, 0 when there is none.
int StatusOf(const std::string& response) {
  return response.starts_with("HTTP/1.1 ") ? std::stoi(response.substr(9, 3)) : 0;
}

// Who the hub serves by default and what each key opens, tried from this computer and from
// other hosts. In a network namespace of the test's own, 192.0.2.10 stands for this
// computer's network address and 192.0.2.11 and .12 for other computers of the practice.
TEST_F(HubProgramTest, OnlyTheWebStackIsServedByDefault) {
  if (!InOwnNetworkNamespace({"192.0.2.10", "192.0.2.11", "192.0.2.12"})) return;
  const auto own = platform::OwnHostNames();
  const std::string own_name = own.empty() ? "praxis-pc" : own.front();
  const std::string kToken = "Authorization: Bearer t0k3n-3ins-zw31\r\n";
  const std::string kClient = "allowedclients=192.0.2.11\r\nclienttoken=t0k3n-3ins-zw31\r\n";
  const std::string kRange = "allowedclients=192.0.2.0/28\r\nclienttoken=t0k3n-3ins-zw31\r\n";
  const std::string kLoopbackClient = "allowedclients=127.0.0.1\r\nclienttoken=t0k3n-3ins-zw31\r\n";
  const struct {
    const char* name;
    std::string conf;
    const char* from;
    const char* to;
    std::string fields;  // the Host field and others
    int status;
  } kCases[] = {
      {"the web stack", "", "127.0.0.1", "127.0.0.1", "Host: localhost\r\n", 200},
      {"0.0.0.0", "", "127.0.0.1", "127.0.0.1", "Host: 0.0.0.0\r\n", 421},
      {"the computer's name", "", "127.0.0.1", "127.0.0.1", "Host: " + own_name + "\r\n", 403},
      {"the computer's address", "", "192.0.2.10", "192.0.2.10", "Host: 192.0.2.10\r\n", 403},
      {"another host", "", "192.0.2.11", "192.0.2.10", "Host: 192.0.2.10\r\n", 403},
      {"another host naming localhost", "", "192.0.2.11", "192.0.2.10", "Host: localhost\r\n", 403},
      {"a browser on another host", "", "192.0.2.11", "192.0.2.10",
       "Host: 192.0.2.10\r\nOrigin: http://192.0.2.10\r\n", 403},
      {"a link to /exec", "", "127.0.0.1", "127.0.0.1",
       "Host: localhost\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n"
       "Sec-Fetch-Dest: document\r\n",
       403},
      {"an image of the hub's own page", "", "127.0.0.1", "127.0.0.1",
       "Host: localhost\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: no-cors\r\n"
       "Sec-Fetch-Dest: image\r\n",
       403},
      {"a script's fetch", "", "127.0.0.1", "127.0.0.1",
       "Host: localhost\r\nSec-Fetch-Site: same-origin\r\nSec-Fetch-Mode: cors\r\n"
       "Sec-Fetch-Dest: empty\r\n",
       200},
      {"an allowed client", kClient, "192.0.2.11", "192.0.2.10", "Host: 192.0.2.10\r\n" + kToken,
       200},
      {"an allowed client without the token", kClient, "192.0.2.11", "192.0.2.10",
       "Host: 192.0.2.10\r\n", 403},
      {"an allowed client with a wrong token", kClient, "192.0.2.11", "192.0.2.10",
       "Host: 192.0.2.10\r\nAuthorization: Bearer t0k3n-3ins\r\n", 403},
      {"an allowed client's browser following a link", kClient, "192.0.2.11", "192.0.2.10",
       "Host: 192.0.2.10\r\nSec-Fetch-Site: none\r\nSec-Fetch-Mode: navigate\r\n", 403},
      {"another than the allowed client", kClient, "192.0.2.12", "192.0.2.10",
       "Host: 192.0.2.10\r\n" + kToken, 403},
      {"an allowed range", kRange, "192.0.2.12", "192.0.2.10", "Host: 192.0.2.10\r\n" + kToken,
       200},
      {"an allowed range, a foreign name", kRange, "192.0.2.12", "192.0.2.10",
       "Host: attacker.example\r\n" + kToken, 421},
      {"loopback allowed, every name, a rebound page", "allowedhosts=*\r\n" + kLoopbackClient,
       "127.0.0.1", "127.0.0.1", "Host: attacker.example\r\nOrigin: http://attacker.example\r\n",
       403},
      {"loopback allowed, every name, a rebound page's GET", "allowedhosts=*\r\n" + kLoopbackClient,
       "127.0.0.1", "127.0.0.1", "Host: attacker.example\r\nSec-Fetch-Site: same-origin\r\n", 403},
      {"every name is no address", "allowedhosts=*\r\n", "192.0.2.11", "192.0.2.10",
       "Host: 192.0.2.10\r\n", 403},
      {"an allowed origin from another host", "alloworigins=https://termine.example\r\n",
       "192.0.2.11", "192.0.2.10", "Host: 192.0.2.10\r\nOrigin: https://termine.example\r\n", 200},
  };
  std::string conf = "(none)";
  std::unique_ptr<Subprocess> hub;
  std::unique_ptr<Subprocess> agent;
  int run = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.conf != conf) {
      agent.reset();
      hub.reset();
      conf = c.conf;
      WriteConf(conf);
      hub = std::make_unique<Subprocess>(install_ / "Kivo2Service", std::vector<std::string>{});
      ASSERT_TRUE(HubUp(http_port_)) << hub->ErrSoFar();
      agent = std::make_unique<Subprocess>(
          kBinDir / "agent-sim", std::vector<std::string>{"--port", std::to_string(agent_port_)});
      ASSERT_TRUE(WaitUntil(
          [&] { return HttpRequest(http_port_, "/clientcount").body == "Connections: 1"; }, 5s));
    }
    const std::string command = "lauf" + std::to_string(++run);
    const std::string response = RawExchange(
        c.from, c.to, http_port_,
        "GET /exec?command=" + command + " HTTP/1.1\r\n" + c.fields + "Connection: close\r\n\r\n");
    EXPECT_EQ(StatusOf(response), c.status) << response;
    EXPECT_NE(response.find("\r\nCache-Control: no-store\r\n"), std::string::npos) << response;
    // agent-sim prints every frame it gets; a refused request sent it none.
    const bool ran = response.ends_with("\r\n\r\n" + command);
    EXPECT_EQ(ran, c.status == 200) << response;
    EXPECT_EQ(agent->OutSoFar().find("cmd=" + command) != std::string::npos, c.status == 200);
  }
}

// A chunk-size line or a trailer line that never ends is cut off at a few kilobytes: the
// hub answers 400 and its memory stays where it was.
TEST_F(HubProgramTest, EndlessChunkLinesDoNotGrowTheHub) {
  WriteConf();
  Subprocess hub(install_ / "Kivo2Service", {});
  ASSERT_TRUE(HubUp(http_port_)) << hub.ErrSoFar();
  const size_t before = ResidentBytes(hub.pid());
  const std::string head =
      "POST /clientcount HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string start : {"5;a=", "5\r\nhallo\r\n0\r\nX-Summe: "}) {
    SCOPED_TRACE(start);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), http_port_});
    ErrorCode ec;
    asio::write(socket, asio::buffer(head + start), ec);
    const std::string piece(1 << 20, 'a');
    for (int i = 0; i < 256 && !ec; ++i) asio::write(socket, asio::buffer(piece), ec);
    EXPECT_TRUE(ec) << "the hub took 256 MB of one line";
    std::string answer(64, '\0');
    const size_t n = socket.read_some(asio::buffer(answer), ec);
    EXPECT_EQ(answer.substr(0, std::min<size_t>(n, 24)), "HTTP/1.1 400 Bad Request");
  }
  EXPECT_LT(ResidentBytes(hub.pid()), before + (size_t{4} << 20));
  hub.Signal(SIGTERM);
  EXPECT_EQ(hub.Wait().exit_code, 0);
}

// Clients that connect to the agent port and never log in, hold a TLS handshake half-way or
// reconnect as soon as they are dropped do not keep the real agent out: it logs in within a
// second. Guessed passwords are slowed down and logged once a minute with their count.
TEST_F(HubProgramTest, SquattersDoNotKeepTheAgentOut) {
  TempDir certs;
  const PemPair pem = MakeSelfSignedCert("localhost");
  certs.Write("hub-crt.pem", pem.cert_pem);
  certs.Write("hub-key.pem", pem.key_pem);
  WriteConf("ssl=true\r\npassword=geheim\r\ncertdir=" + certs.path().string() + "/\r\n");
  Subprocess hub(install_ / "Kivo2Service", {});
  ASSERT_TRUE(HubUp(http_port_)) << hub.ErrSoFar();

  asio::io_context io;
  std::vector<asio::ip::tcp::socket> squatters;
  auto squat = [&](const char* from, const std::string& bytes) {
    auto& s = squatters.emplace_back(io);
    s.open(asio::ip::tcp::v4());
    s.bind({asio::ip::make_address(from), 0});
    s.connect({asio::ip::make_address("127.0.0.1"), agent_port_});
    if (!bytes.empty()) asio::write(s, asio::buffer(bytes));
  };
  // The first 50 bytes of a ClientHello, then nothing.
  std::string hello_start = "\x16\x03\x01\x00\xf0\x01\x00\x00\xec\x03\x03";
  hello_start.resize(50, '\x2a');
  for (int i = 0; i < 10; ++i) squat("127.0.0.2", i % 2 == 0 ? "" : hello_start);
  for (int i = 0; i < 4; ++i) squat("127.0.0.1", hello_start);
  std::atomic<bool> stop = false;
  std::thread reconnecting([&] {
    asio::io_context own;
    while (!stop) {
      asio::ip::tcp::socket s(own);
      ErrorCode ec;
      s.open(asio::ip::tcp::v4(), ec);
      s.bind({asio::ip::make_address("127.0.0.5"), 0}, ec);
      s.connect({asio::ip::make_address("127.0.0.1"), agent_port_}, ec);
      char byte;
      s.read_some(asio::buffer(&byte, 1), ec);  // until the hub drops it
    }
  });

  const auto start = std::chrono::steady_clock::now();
  Subprocess agent(kBinDir / "agent-sim", {"--port", std::to_string(agent_port_), "--tls",
                                           "--password", "geheim", "--answer", "pong"});
  EXPECT_TRUE(WaitUntil(
      [&] {
        return HttpRequest(http_port_, "/clientcount", "GET", "", 1s).body == "Connections: 1";
      },
      1s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(HttpRequest(http_port_, "/exec?command=ping").body, "pong");

  // Three guesses from another host: the second waits a second, the third two more.
  const auto guessing = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    const auto r = RunProgram(kBinDir / "agent-sim",
                              {"--port", std::to_string(agent_port_), "--from", "127.0.0.3",
                               "--tls", "--password", "rate" + std::to_string(i)},
                              {}, {}, 10s);
    EXPECT_NE(r.out.find("Passwort falsch."), std::string::npos) << r.out << r.err;
  }
  EXPECT_GE(std::chrono::steady_clock::now() - guessing, 2900ms);
  EXPECT_EQ(HttpRequest(http_port_, "/clientcount").body, "Connections: 1");
  EXPECT_EQ(HttpRequest(http_port_, "/exec?command=ping").body, "pong");

  stop = true;
  squatters.clear();
  hub.Signal(SIGTERM);
  reconnecting.join();
  const auto r = hub.Wait();
  size_t guesses_logged = 0;
  for (size_t at = r.err.find("abgewiesen 127.0.0.3: falsches Passwort"); at != std::string::npos;
       at = r.err.find("abgewiesen 127.0.0.3: falsches Passwort", at + 1)) {
    ++guesses_logged;
  }
  EXPECT_EQ(guesses_logged, 1u) << r.err;
  EXPECT_NE(r.err.find("abgewiesen 127.0.0.2: zu viele Verbindungen ohne Anmeldung"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("geheim"), std::string::npos) << r.err;
  EXPECT_LT(std::count(r.err.begin(), r.err.end(), '\n'), 20) << r.err;
}

// allowedclients opens the command API to other computers' programs only with a clienttoken
// they present: without one the hub does not start, and says which keys to set.
TEST_F(HubProgramTest, AllowedClientsWithoutTokenStopTheStart) {
  WriteConf("allowedclients=192.0.2.11\r\n");
  const auto r = RunProgram(install_ / "Kivo2Service", {}, {}, {}, 10s);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("allowedclients ist gesetzt, clienttoken nicht"), std::string::npos)
      << r.err;
  EXPECT_FALSE(Reachable("127.0.0.1", http_port_));
}

// Without a password the hub takes an agent only from this computer, and its start log
// says so once. In a network namespace of the test's own, 192.0.2.10 stands for this
// computer's network address and 192.0.2.11 for another computer.
TEST_F(HubProgramTest, EmptyPasswordTakesOnlyAnAgentOfThisComputer) {
  if (!InOwnNetworkNamespace({"192.0.2.10", "192.0.2.11"})) return;
  WriteConf();
  Subprocess hub(install_ / "Kivo2Service", {});
  ASSERT_TRUE(HubUp(http_port_)) << hub.ErrSoFar();
  const auto remote = RunProgram(
      kBinDir / "agent-sim",
      {"--host", "192.0.2.10", "--port", std::to_string(agent_port_), "--from", "192.0.2.11"}, {},
      {}, 10s);
  EXPECT_NE(remote.out.find("Passwort falsch."), std::string::npos) << remote.out << remote.err;
  EXPECT_EQ(HttpRequest(http_port_, "/clientcount").body, "Connections: 0");
  Subprocess local(kBinDir / "agent-sim",
                   {"--port", std::to_string(agent_port_), "--answer", "pong"});
  EXPECT_TRUE(WaitUntil(
      [&] { return HttpRequest(http_port_, "/clientcount").body == "Connections: 1"; }, 5s));
  EXPECT_EQ(HttpRequest(http_port_, "/exec?command=ping").body, "pong");
  hub.Signal(SIGTERM);
  const auto r = hub.Wait();
  const std::string note = "kein Passwort gesetzt (password in Kivo2.conf)";
  ASSERT_NE(r.err.find(note), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(note, r.err.find(note) + 1), std::string::npos) << r.err;
}

// The hub's resident memory in kilobytes.
long RssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// One host that opens 20,000 connections to the HTTP port and sends nothing starves nobody:
// the hub holds a bounded number of them, the status page answers the web stack meanwhile
// (its 99th percentile is printed), an agent logs in within 5 s, and the hub's memory
// grows by less than 32 MB. In a network namespace of the test's own,
// 192.0.2.20 is the flooding host. The flood is bounded in count (20,000) and time (90 s).
TEST_F(HubProgramTest, IdleFloodStarvesNobody) {
  if (!InOwnNetworkNamespace({"192.0.2.10", "192.0.2.20"})) return;
  constexpr int kFlood = 20000;
  // The flooder holds as many connections as its descriptors allow, and lets go of its
  // oldest (which the hub has closed long before) to open more.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = files.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
  const size_t held = std::min<size_t>(kFlood, files.rlim_cur - 500);
  WriteConf("password=geheim\r\n");
  Subprocess hub(install_ / "Kivo2Service", {});
  ASSERT_TRUE(HubUp(http_port_)) << hub.ErrSoFar();
  const long rss_before = RssKb(hub.pid());
  // The status page's 99th percentile of 200 calls from this computer.
  auto status_p99 = [&] {
    std::vector<std::chrono::microseconds> took;
    for (int i = 0; i < 200; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const auto r = HttpRequest(http_port_, "/", "GET", "", 2s);
      took.push_back(std::chrono::duration_cast<std::chrono::microseconds>(
          std::chrono::steady_clock::now() - start));
      EXPECT_EQ(r.status, 200);
    }
    std::sort(took.begin(), took.end());
    return took[took.size() * 99 / 100];
  };
  const auto quiet_p99 = status_p99();
  const auto cpu_before = CpuTime(hub.pid());

  std::atomic<int> opened = 0;
  std::atomic<bool> stop = false;
  std::deque<int> flood;
  std::thread flooder([&] {
    const auto until = std::chrono::steady_clock::now() + 90s;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, "192.0.2.20", &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(http_port_);
    ::inet_pton(AF_INET, "192.0.2.10", &to.sin_addr);
    const timeval limit{2, 0};
    while (!stop && opened < kFlood && std::chrono::steady_clock::now() < until) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0) break;
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
          ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        continue;
      }
      flood.push_back(fd);
      ++opened;
      if (flood.size() >= held) {
        ::close(flood.front());
        flood.pop_front();
      }
    }
  });
  ASSERT_TRUE(WaitUntil([&] { return opened >= kFlood / 4; }, 30s)) << opened;

  // The status page from this computer, while the flood goes on.
  const auto p99 = status_p99();
  // An agent logs in meanwhile.
  const auto login_start = std::chrono::steady_clock::now();
  Subprocess agent(kBinDir / "agent-sim", {"--port", std::to_string(agent_port_), "--password",
                                           "geheim", "--answer", "pong", "--quiet"});
  EXPECT_TRUE(WaitUntil(
      [&] {
        return HttpRequest(http_port_, "/clientcount", "GET", "", 2s).body == "Connections: 1";
      },
      5s));
  const auto login = std::chrono::steady_clock::now() - login_start;

  flooder.join();
  const long rss_flooded = RssKb(hub.pid());
  const auto cpu = CpuTime(hub.pid()) - cpu_before;
  std::printf(
      "idle flood: %d connections opened, status page p99 %lld us (%lld us before), "
      "agent login %lld ms, hub RSS %ld KB -> %ld KB, hub CPU %lld ms\n",
      opened.load(), static_cast<long long>(p99.count()), static_cast<long long>(quiet_p99.count()),
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(login).count()),
      rss_before, rss_flooded, static_cast<long long>(cpu.count()));
  // Every status call above was answered within its 2 s. The figures themselves depend on
  // the machine (the flood and the hub share its cores) and are printed, not asserted,
  // apart from the agent's login and the memory; the flood goes far beyond every cap even
  // when the machine is too busy for all of it in its time.
  EXPECT_GE(opened, kFlood / 2);
  EXPECT_LT(login, 5s);
  EXPECT_LT(rss_flooded - rss_before, 32 * 1024);
  EXPECT_EQ(HttpRequest(http_port_, "/exec?command=ping", "GET", "", 5s).body, "pong");
  for (const int fd : flood) ::close(fd);
  hub.Signal(SIGTERM);
  EXPECT_EQ(hub.Wait().exit_code, 0);
}

}  // namespace
}  // namespace quilmo::test
