// The Windows programs under Wine, driven from Linux as a practice's other programs drive
// them: the hub installed and started as a Windows service, reached over loopback by an
// HTTP client and a TLS device agent; Chronel starting a batch file through the command
// processor; Scanvo scanning from the TWAIN test data source; Konfan's window driven with keys
// against local HTTP and HTTPS servers. scripts/windows-test runs this with WINE, WINEPREFIX,
// QUILMO_WIN_BIN, QUILMO_WIN_TESTS and QUILMO_WIN_SCREENSHOTS set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "common/base64.h"
#include "common/date_time.h"
#include "common/text_codec.h"
#include "platform/asio.h"
#include "platform/fs.h"
#include "scan/barcode_reader.h"
#include "scan/page_image.h"
#include "support/http_client.h"
#include "support/http_server.h"
#include "support/lines.h"
#include "support/page_fixtures.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/test_cert.h"
#include "support/wait.h"

namespace quilmo::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// A path with "/" between its parts as Windows writes it, with "\\".
std::string Backslashed(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// A Linux path as the Windows programs see it: drive Z: is the root.
std::string WindowsPath(const fs::path& path) { return Backslashed("Z:" + path.string()); }

// The Wine server of the Wine that WINE names.
fs::path WineServerProgram() {
  const fs::path server = fs::path(Env("WINE")).parent_path() / "wineserver";
  return fs::exists(server) ? server : fs::path("/usr/bin/wineserver");
}

class WineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Env("WINE").empty() || Env("QUILMO_WIN_BIN").empty()) {
      GTEST_FAIL() << "run through scripts/windows-test (WINE and QUILMO_WIN_BIN unset)";
    }
  }

  // Runs a Windows program (or a Wine built-in such as "net") to its end.
  static ProcessResult Wine(const std::vector<std::string>& args, const fs::path& cwd = {},
                            std::chrono::milliseconds limit = 60s,
                            std::map<std::string, std::string> env = {}) {
    env.insert({{"WINEDEBUG", "-all"}, {"DISPLAY", ""}});
    return RunProgram(Env("WINE"), args, env, cwd, limit);
  }

  // The service's registry key as `reg export` writes it (UTF-16 there, UTF-8 here), through
  // a file in `root`; empty when it cannot be exported.
  static std::string ServiceKey(const std::string& service, const TempDir& root) {
    if (Wine({"reg", "export", "HKLM\\System\\CurrentControlSet\\Services\\" + service,
              WindowsPath(root / "service.reg"), "/y"})
            .exit_code != 0) {
      return "";
    }
    const std::string exported = root.Read("service.reg");
    return exported.size() > 2 ? Utf16ToUtf8(std::string_view(exported).substr(2), false) : "";
  }

  // Copies a program of the Windows build into `dir`.
  static fs::path Install(const std::string& program, const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(fs::path(Env("QUILMO_WIN_BIN")) / program, dir / program);
    return dir / program;
  }
};

// The strings of a REG_MULTI_SZ value in an exported key ("name"=hex(7):53,00,...), joined
// by "|"; nullopt when the key has no such value.
std::optional<std::string> MultiStringValue(const std::string& key, const std::string& name) {
  const std::string marker = "\"" + name + "\"=hex(7):";
  size_t at = key.find(marker);
  if (at == std::string::npos) return std::nullopt;
  at += marker.size();
  // The value's hex bytes run over lines that end in a backslash.
  std::string hex;
  for (;;) {
    const size_t end = key.find('\n', at);
    std::string line = key.substr(at, end == std::string::npos ? std::string::npos : end - at);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    const bool continued = !line.empty() && line.back() == '\\';
    hex += line;
    if (!continued || end == std::string::npos) break;
    at = end + 1;
  }
  std::string bytes;
  std::string digits;
  for (const char c : hex) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    digits += c;
    if (digits.size() == 2) {
      bytes.push_back(static_cast<char>(std::stoi(digits, nullptr, 16)));
      digits.clear();
    }
  }
  std::string text = Utf16ToUtf8(bytes, false);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  std::replace(text.begin(), text.end(), '\0', '|');
  return text;
}

TEST_F(WineTest, HubRunsAsServiceForHttpClientAndTlsAgent) {
  TempDir root;
  // A directory with a blank and umlauts: the service's command line is quoted, and the
  // program finds its settings through a wide path.
  const fs::path dir = root / "Praxis Müller";
  const fs::path program = Install("Kivo2Service.exe", dir);
  const PemPair pem = MakeSelfSignedCert("localhost");
  root.Write("zertifikate/hubcrt.pem", pem.cert_pem);
  root.Write("zertifikate/hubkey.pem", pem.key_pem);
  const uint16_t agent_port = FreePort();
  const uint16_t http_port = FreePort();
  // A service name of this run alone, so that a stale registration cannot stand in its way.
  const std::string suffix = std::to_string(::getpid());
  const std::string service = "Kivo2" + suffix;
  root.Write("Praxis Müller/Kivo2.conf",
             "tcpport=" + std::to_string(agent_port) + "\r\nhttpport=" + std::to_string(http_port) +
                 "\r\nssl=true\r\npassword=geheim\r\nServicename=" + suffix +
                 "\r\ncertdir=" + WindowsPath(root / "zertifikate") + "\r\n");

  const auto installed = Wine({program.string(), "/INSTALL", "-silent"}, dir);
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  EXPECT_EQ(root.Read("Praxis Müller/Kivo2Start.bat"), "net start " + service + "\r\n");
  EXPECT_EQ(root.Read("Praxis Müller/Kivo2Stop.bat"), "net stop " + service + "\r\n");
  // The hub runs as the local service account, with a service SID of its own and the one
  // privilege it needs.
  const std::string key = ServiceKey(service, root);
  ASSERT_FALSE(key.empty());
  EXPECT_NE(key.find("\"ObjectName\"=\"NT AUTHORITY\\\\LocalService\""), std::string::npos) << key;
  // Wine 8's service manager refuses both settings (Windows keeps them as ServiceSidType and
  // RequiredPrivileges): checked where they were kept.
  if (key.find("\"ServiceSidType\"") == std::string::npos) {
    std::cout << "[   NOTE   ] this Wine keeps no service SID type; not checked\n";
  } else {
    EXPECT_NE(key.find("\"ServiceSidType\"=dword:00000001"), std::string::npos) << key;
  }
  if (const auto privileges = MultiStringValue(key, "RequiredPrivileges")) {
    EXPECT_EQ(*privileges, "SeChangeNotifyPrivilege") << key;
  } else {
    std::cout << "[   NOTE   ] this Wine keeps no required privileges; not checked\n";
  }

  const auto started = Wine({"net", "start", service});
  ASSERT_EQ(started.exit_code, 0) << started.out << started.err;
  ASSERT_TRUE(WaitUntil(
      [&] {
        return HttpRequest(http_port, "/clientcount", "GET", "", 1s).body == "Connections: 0";
      },
      30s));
  EXPECT_NE(Wine({"sc", "query", service}).out.find("RUNNING"), std::string::npos);

  // A running service keeps its agent port: an uninstall run cannot open it and stops.
  const auto refused = Wine({program.string(), "/UNINSTALL", "/SILENT"}, dir);
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find(std::to_string(agent_port)), std::string::npos) << refused.err;

  Subprocess agent(fs::path(QUILMO_BIN_DIR) / "agent-sim",
                   {"--port", std::to_string(agent_port), "--tls", "--password", "geheim",
                    "--answer", "erledigt"});
  ASSERT_TRUE(WaitUntil([&] { return agent.OutSoFar().find("reply: ") != std::string::npos; }, 30s))
      << agent.ErrSoFar();
  EXPECT_EQ(HttpRequest(http_port, "/clientcount").body, "Connections: 1");
  const auto answer = HttpRequest(http_port, "/exec?command=scan%20starten");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "erledigt");
  EXPECT_NE(agent.OutSoFar().find("scan starten"), std::string::npos) << agent.OutSoFar();

  const auto stopped = Wine({"net", "stop", service});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.out << stopped.err;
  EXPECT_TRUE(
      WaitUntil([&] { return HttpRequest(http_port, "/", "GET", "", 1s).status == 0; }, 10s));

  const auto removed = Wine({program.string(), "/uninstall", "/silent"}, dir);
  EXPECT_EQ(removed.exit_code, 0) << removed.err;
  EXPECT_FALSE(fs::exists(dir / "Kivo2Start.bat"));
  EXPECT_FALSE(fs::exists(dir / "Kivo2Stop.bat"));
  EXPECT_NE(Wine({"net", "start", service}).exit_code, 0);
}

TEST_F(WineTest, HubServiceWhoseHttpPortIsTakenFailsToStart) {
  TempDir root;
  const fs::path dir = root / "Kivo2";
  const fs::path program = Install("Kivo2Service.exe", dir);
  // The HTTP port is held by another program on this machine.
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, {asio::ip::address_v4::any(), 0});
  const uint16_t http_port = holder.local_endpoint().port();
  const std::string suffix = "Belegt" + std::to_string(::getpid());
  const std::string service = "Kivo2" + suffix;
  root.Write("Kivo2/Kivo2.conf", "tcpport=" + std::to_string(FreePort()) +
                                     "\r\nhttpport=" + std::to_string(http_port) +
                                     "\r\nServicename=" + suffix + "\r\n");
  ASSERT_EQ(Wine({program.string(), "/INSTALL", "/SILENT"}, dir).exit_code, 0);
  Wine({"net", "start", service});  // Wine's net does not wait for the outcome
  // The run failed: the service is reported stopped with an error of its own.
  std::string state;
  EXPECT_TRUE(WaitUntil(
      [&] {
        state = Wine({"sc", "query", service}).out;
        return state.find("STOPPED") != std::string::npos;
      },
      20s))
      << state;
  EXPECT_NE(state.find("WIN32_EXIT_CODE    : 1066"), std::string::npos) << state;
  EXPECT_NE(Wine({"net", "stop", service}).exit_code, 0);
  EXPECT_EQ(Wine({program.string(), "/UNINSTALL", "/SILENT"}, dir).exit_code, 0);
}

// The service's state as `sc query` shows it once it has stopped.
std::string StoppedState(const std::string& service) {
  std::string state;
  WaitUntil(
      [&] {
        state = RunProgram(Env("WINE"), {"sc", "query", service},
                           {{"WINEDEBUG", "-all"}, {"DISPLAY", ""}}, {}, 60s)
                    .out;
        return state.find("STOPPED") != std::string::npos;
      },
      30s);
  return state;
}

// The event log lines that services wrote since `from` (Wine prints them on its debug
// channel, which scripts/windows-test sends to QUILMO_WIN_SERVICE_LOG); nullopt when the lane
// keeps no such log.
std::optional<std::string> ServiceLogSince(size_t from) {
  if (Env("QUILMO_WIN_SERVICE_LOG").empty()) return std::nullopt;
  std::string log;
  std::ifstream in(Env("QUILMO_WIN_SERVICE_LOG"), std::ios::binary);
  log.assign(std::istreambuf_iterator<char>(in), {});
  return log.size() > from ? log.substr(from) : std::string();
}

size_t ServiceLogSize() { return ServiceLogSince(0).value_or("").size(); }

// Each way the hub's start can fail before it serves reaches the service manager as a
// failed start with the service's own exit code, and the event log with its reason.
TEST_F(WineTest, HubServiceStartsThatFailAreReported) {
  TempDir root;
  const fs::path dir = root / "Kivo2";
  const fs::path program = Install("Kivo2Service.exe", dir);
  const PemPair pem = MakeSelfSignedCert("localhost");
  root.Write("crt/hubcrt.pem", pem.cert_pem);
  root.Write("crt/hubkey.pem", pem.key_pem);
  root.Write("ohne-key/hubcrt.pem", pem.cert_pem);
  root.Write("kaputt/hubcrt.pem", "-----BEGIN CERTIFICATE-----\nkaputt\n");
  root.Write("kaputt/hubkey.pem", pem.key_pem);
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, {asio::ip::address_v4::any(), 0});
  const std::string held_port = std::to_string(holder.local_endpoint().port());
  const std::string suffix = "Start" + std::to_string(::getpid());
  const std::string service = "Kivo2" + suffix;
  const std::string common =
      "httpport=" + std::to_string(FreePort()) + "\r\nServicename=" + suffix + "\r\n";
  const std::string agent_port = "tcpport=" + std::to_string(FreePort()) + "\r\n";
  root.Write("Kivo2/Kivo2.conf", common + agent_port);
  ASSERT_EQ(Wine({program.string(), "/INSTALL", "/SILENT"}, dir).exit_code, 0);

  const struct {
    const char* name;
    std::string conf;
  } kCases[] = {
      {"certificate directory gone",
       agent_port + "ssl=true\r\ncertdir=" + WindowsPath(root / "fehlt") + "\r\n"},
      {"key file missing",
       agent_port + "ssl=true\r\ncertdir=" + WindowsPath(root / "ohne-key") + "\r\n"},
      {"broken certificate",
       agent_port + "ssl=true\r\ncertdir=" + WindowsPath(root / "kaputt") + "\r\n"},
      {"agent port taken", "tcpport=" + held_port + "\r\n"},
      {"agent port no number", "tcpport=38922a\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    root.Write("Kivo2/Kivo2.conf", common + c.conf);
    const size_t log_from = ServiceLogSize();
    Wine({"net", "start", service});  // Wine's net does not wait for the outcome
    const std::string state = StoppedState(service);
    EXPECT_NE(state.find("WIN32_EXIT_CODE    : 1066"), std::string::npos) << state;
    if (const auto log = ServiceLogSince(log_from)) {
      EXPECT_TRUE(WaitUntil(
          [&] {
            return ServiceLogSince(log_from)->find("Service fehlgeschlagen bei start:") !=
                   std::string::npos;
          },
          10s))
          << *ServiceLogSince(log_from);
    }
  }
  root.Write("Kivo2/Kivo2.conf", common + agent_port);
  EXPECT_EQ(Wine({program.string(), "/UNINSTALL", "/SILENT"}, dir).exit_code, 0);
}

TEST_F(WineTest, ChronelServiceWhoseNameIsNoIdentifierFailsToStart) {
  TempDir root;
  const fs::path dir = root / "Chronel";
  const fs::path program = Install("Chronel.exe", dir);
  const std::string suffix = "Start" + std::to_string(::getpid());
  root.Write("Chronel/Chronel.conf", "servicename=" + suffix + "\r\n");
  ASSERT_EQ(Wine({program.string(), "/INSTALL", "/SILENT"}, dir).exit_code, 0);
  root.Write("Chronel/Chronel.conf", "servicename=" + suffix + "-b\r\n");
  const size_t log_from = ServiceLogSize();
  Wine({"net", "start", "QuilmoCronjob" + suffix});
  const std::string state = StoppedState("QuilmoCronjob" + suffix);
  EXPECT_NE(state.find("WIN32_EXIT_CODE    : 1066"), std::string::npos) << state;
  if (ServiceLogSince(log_from)) {
    EXPECT_TRUE(WaitUntil(
        [&] { return ServiceLogSince(log_from)->find("ist kein g") != std::string::npos; }, 10s))
        << *ServiceLogSince(log_from);
  }
  root.Write("Chronel/Chronel.conf", "servicename=" + suffix + "\r\n");
  EXPECT_EQ(Wine({program.string(), "/UNINSTALL", "/SILENT"}, dir).exit_code, 0);
}

// A schedule saved by Notepad (UTF-8 without byte-order mark) and held open by another
// program with read and write sharing: the task starts once, its lastexec is written in
// place, and the interval holds.
TEST_F(WineTest, ChronelKeepsItsIntervalWhileAnotherProgramHoldsTheSchedule) {
  TempDir root;
  const fs::path dir = root / "Chronel";
  const fs::path program = Install("Chronel.exe", dir);
  root.Write("Aufträge/lauf.bat", "@echo off\r\necho gelaufen>> lauf.txt\r\n");
  const std::string task = "task=" + WindowsPath(root.path()) + "\\Aufträge\\lauf.bat\r\n";
  root.Write("Chronel/schedule.conf",
             "[Sicherung]\r\n" + task + "delaytype=TAG\r\nintervall=1\r\n");
  const std::map<std::string, std::string> env = {{"WINEDEBUG", "-all"}, {"DISPLAY", ""}};
  Subprocess holder(Env("WINE"),
                    {(fs::path(Env("QUILMO_WIN_TESTS")) / "hold_file.exe").string(),
                     WindowsPath(dir / "schedule.conf"), "rw", "120"},
                    env);
  ASSERT_TRUE(WaitUntil([&] { return holder.OutSoFar().find("held") != std::string::npos; }, 30s))
      << holder.ErrSoFar();
  Subprocess chronel(Env("WINE"), {program.string()}, env, dir);
  ASSERT_TRUE(WaitUntil(
      [&] { return root.Read("Chronel/schedule.conf").find("lastexec=") != std::string::npos; },
      40s))
      << chronel.ErrSoFar() << root.Read("Chronel/Chronel.TXT");
  const std::string schedule = root.Read("Chronel/schedule.conf");
  EXPECT_TRUE(schedule.starts_with("[Sicherung]\r\n" + task)) << schedule;  // still UTF-8
  // Two more ticks: not started again.
  std::this_thread::sleep_for(25s);
  EXPECT_EQ(root.Read("Aufträge/lauf.txt"), "gelaufen\r\n");
  EXPECT_FALSE(fs::exists(dir / "Chronel.TXT")) << root.Read("Chronel/Chronel.TXT");
}

// Chronel as a service, registered with a description and restarts after failures: a task
// that ends with exit code 3 gets its end line in Chronel.log
// and an entry in the event log; its lastexec, which could not be written while another
// program held schedule.conf without write sharing, is written once the hold ends, so the
// next start of the service does not run the task again.
TEST_F(WineTest, ChronelServiceNotesExitCodesAndWritesLastexecAfterAHold) {
  TempDir root;
  const fs::path dir = root / "Chronel";
  const fs::path program = Install("Chronel.exe", dir);
  const std::string suffix = "Lauf" + std::to_string(::getpid());
  root.Write("Chronel/Chronel.conf", "servicename=" + suffix + "\r\n");
  root.Write("Jobs/fehler.bat", "@echo off\r\necho gelaufen>> lauf.txt\r\nexit /b 3\r\n");
  root.Write("Chronel/schedule.conf", "[Sicherung]\r\ntask=" + WindowsPath(root / "Jobs") +
                                          "\\fehler.bat\r\ndelaytype=TAG\r\nintervall=1\r\n");
  ASSERT_EQ(Wine({program.string(), "/INSTALL", "/SILENT"}, dir).exit_code, 0);
  const std::string service = "QuilmoCronjob" + suffix;
  // The registration carries a description and restarts after failures: 5 s, then 60 s and
  // 60 s, the count reset after a day (86400 s).
  // reg export writes UTF-16; binary values as "hex:80,51,01,00,..." over several lines.
  const std::string key = ServiceKey(service, root);
  ASSERT_FALSE(key.empty());
  EXPECT_NE(key.find("startet die Aufgaben aus schedule.conf"), std::string::npos) << key;
  // Wine 8's service manager takes the recovery actions without keeping them (Windows keeps
  // them as FailureActions): checked where they were kept.
  const std::string marker = "\"FailureActions\"=hex:";
  const size_t failure = key.find(marker);
  if (failure == std::string::npos) {
    std::cout << "[   NOTE   ] this Wine keeps no service recovery actions; not checked\n";
  } else {
    std::string actions;
    for (size_t i = failure + marker.size(); i < key.size() && key[i] != '"'; ++i) {
      if (std::isxdigit(static_cast<unsigned char>(key[i]))) actions += key[i];
    }
    std::transform(actions.begin(), actions.end(), actions.begin(), ::tolower);
    for (const char* bytes : {"80510100", "0100000088130000", "0100000060ea0000"}) {
      EXPECT_NE(actions.find(bytes), std::string::npos) << bytes << " in " << actions;
    }
  }
  const std::map<std::string, std::string> env = {{"WINEDEBUG", "-all"}, {"DISPLAY", ""}};
  // Wine ends the services of a session when its last program ends, here the holder: a
  // second program keeps the session, as a logged-in user's programs keep Windows running.
  root.Write("session.txt", "");
  Subprocess session(Env("WINE"),
                     {(fs::path(Env("QUILMO_WIN_TESTS")) / "hold_file.exe").string(),
                      WindowsPath(root / "session.txt"), "rwd", "300"},
                     env);
  Subprocess holder(Env("WINE"),
                    {(fs::path(Env("QUILMO_WIN_TESTS")) / "hold_file.exe").string(),
                     WindowsPath(dir / "schedule.conf"), "r", "25"},
                    env);
  ASSERT_TRUE(WaitUntil([&] { return holder.OutSoFar().find("held") != std::string::npos; }, 30s))
      << holder.ErrSoFar();
  const size_t log_from = ServiceLogSize();
  Wine({"net", "start", service});
  EXPECT_TRUE(WaitUntil(
      [&] {
        return root.Read("Chronel/Chronel.log").find(") mit Exitcode 3 nach ") != std::string::npos;
      },
      40s))
      << root.Read("Chronel/Chronel.log");
  const std::string run_log = root.Read("Chronel/Chronel.log");
  EXPECT_NE(run_log.find("Start Sicherung (Prozess "), std::string::npos) << run_log;
  EXPECT_EQ(root.Read("Chronel/schedule.conf").find("lastexec="), std::string::npos);  // held
  holder.Wait(60s);
  // Written at one of the next ticks (every ten seconds); a loaded machine may take longer.
  EXPECT_TRUE(WaitUntil(
      [&] { return root.Read("Chronel/schedule.conf").find("lastexec=") != std::string::npos; },
      60s))
      << root.Read("Chronel/Chronel.TXT");
  if (const auto log = ServiceLogSince(log_from)) {
    EXPECT_TRUE(WaitUntil(
        [&] {
          return ServiceLogSince(log_from)->find("endete mit Exitcode 3") != std::string::npos;
        },
        10s))
        << *ServiceLogSince(log_from);
  }
  Wine({"net", "stop", service});
  Wine({"net", "start", service});
  std::this_thread::sleep_for(12s);  // past the first tick of the new start
  Wine({"net", "stop", service});
  EXPECT_EQ(root.Read("Jobs/lauf.txt"), "gelaufen\r\n");
  EXPECT_EQ(Wine({program.string(), "/UNINSTALL", "/SILENT"}, dir).exit_code, 0);
}

// A unit in small letters runs as meant; a unit that is none never runs, and the start log,
// /CHECK and the run log say so once.
TEST_F(WineTest, ChronelRunsNoTaskWithATypo) {
  TempDir root;
  const fs::path dir = root / "Chronel";
  const fs::path program = Install("Chronel.exe", dir);
  root.Write("Jobs/klein.bat", "@echo off\r\necho gelaufen>> klein.txt\r\n");
  root.Write("Jobs/tipp.bat", "@echo off\r\necho gelaufen>> tipp.txt\r\n");
  const std::string jobs = WindowsPath(root / "Jobs");
  root.Write("Chronel/schedule.conf", "[Klein]\r\ntask=" + jobs +
                                          "\\klein.bat\r\ndelaytype=tag\r\nintervall=1\r\n"
                                          "[Tippfehler]\r\ntask=" +
                                          jobs + "\\tipp.bat\r\ndelaytype=TAGE\r\nintervall=1\r\n");
  const std::map<std::string, std::string> env = {{"WINEDEBUG", "-all"}, {"DISPLAY", ""}};
  const auto check = Wine({program.string(), "/CHECK"}, dir, 60s, env);
  EXPECT_EQ(check.exit_code, 1) << check.err;
  EXPECT_NE(check.out.find("delaytype=\"TAGE\" ist keine der Einheiten"), std::string::npos)
      << check.out;

  Subprocess chronel(Env("WINE"), {program.string()}, env, dir);
  ASSERT_TRUE(WaitUntil([&] { return root.Read("Jobs/klein.txt").ends_with("\r\n"); }, 40s))
      << chronel.ErrSoFar();
  std::this_thread::sleep_for(12s);  // one more tick
  EXPECT_FALSE(fs::exists(root / "Jobs/tipp.txt"));
  const std::string run_log = root.Read("Chronel/Chronel.log");
  const std::string told = "Kein Lauf Aufgabe Tippfehler: delaytype=\"TAGE\"";
  EXPECT_NE(run_log.find(told), std::string::npos) << run_log;
  EXPECT_EQ(run_log.find(told), run_log.rfind(told)) << run_log;
  const std::string start_log = chronel.ErrSoFar();
  EXPECT_NE(start_log.find("delaytype=\"TAGE\" ist keine der Einheiten"), std::string::npos)
      << start_log;
}

// The schedule Chronel writes on a fresh installation passes its own check: the template task
// that starts nothing is a note.
TEST_F(WineTest, ChronelCheckPassesOnTheScheduleItWrote) {
  TempDir root;
  const fs::path dir = root / "Chronel";
  const fs::path program = Install("Chronel.exe", dir);
  ASSERT_EQ(Wine({program.string(), "/INSTALL", "/SILENT"}, dir).exit_code, 0);
  ASSERT_TRUE(fs::exists(dir / "schedule.conf"));
  const auto check = Wine({program.string(), "/CHECK"}, dir);
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_NE(check.out.find("Hinweis:        Aufgabe Aufgabe1: kein \"task\" eingetragen"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(Wine({program.string(), "/UNINSTALL", "/SILENT"}, dir).exit_code, 0);
}

// /CHECK reads who may change schedule.conf from its access list: Wine makes that list from
// the file's mode, so a schedule that everyone may write gets the warning.
TEST_F(WineTest, ChronelCheckWarnsAboutAScheduleEveryoneMayChange) {
  TempDir root;
  const fs::path dir = root / "Chronel";
  const fs::path program = Install("Chronel.exe", dir);
  root.Write("Jobs/lauf.bat", "@echo off\r\n");
  const fs::path schedule =
      root.Write("Chronel/schedule.conf", "[Sicherung]\r\ntask=" + WindowsPath(root / "Jobs") +
                                              "\\lauf.bat\r\ndelaytype=MIN\r\nintervall=5\r\n");
  constexpr const char* kWarned = "wer kein Administrator ist";
  fs::permissions(schedule, fs::perms(0644));
  const auto kept = Wine({program.string(), "/CHECK"}, dir);
  if (kept.out.find(kWarned) != std::string::npos) {
    std::cout << "[   NOTE   ] this Wine gives files no access list that can be checked\n";
    return;
  }
  EXPECT_EQ(kept.exit_code, 0) << kept.out;
  fs::permissions(schedule, fs::perms(0666));
  const auto open = Wine({program.string(), "/CHECK"}, dir);
  EXPECT_EQ(open.exit_code, 1) << open.out;
  EXPECT_NE(open.out.find(kWarned), std::string::npos) << open.out;
  EXPECT_NE(open.out.find("schedule.conf"), std::string::npos) << open.out;
}

TEST_F(WineTest, ChronelRunsBatchFileThroughCommandProcessor) {
  TempDir root;
  const fs::path dir = root / "Chronel";
  const fs::path program = Install("Chronel.exe", dir);
  // The script lies in a directory of its own with a blank and an umlaut in its path; it
  // runs there and records where it ran.
  root.Write("Aufträge/täglich 1/lauf.bat",
             "@echo off\r\ncd > wo.txt\r\necho gelaufen> lauf.txt\r\n");
  // The schedule is a file of a German Windows: in its ANSI code page, Windows-1252.
  const std::string script = WindowsPath(root.path()) + "\\Auftr\xE4ge\\t\xE4glich 1\\lauf.bat";
  root.Write("Chronel/schedule.conf",
             "[Sicherung]\r\ntask=" + script + "\r\ndelaytype=TAG\r\nintervall=1\r\n");

  Subprocess chronel(Env("WINE"), {program.string()}, {{"WINEDEBUG", "-all"}, {"DISPLAY", ""}},
                     dir);
  // The first tick comes ten seconds after the start.
  // Each file counts once its line is whole.
  const auto line_in = [&](const char* name) {
    return WaitUntil([&] { return root.Read(name).ends_with("\r\n"); }, 40s);
  };
  ASSERT_TRUE(line_in("Aufträge/täglich 1/lauf.txt")) << chronel.ErrSoFar();
  ASSERT_TRUE(line_in("Aufträge/täglich 1/wo.txt"));
  EXPECT_EQ(root.Read("Aufträge/täglich 1/lauf.txt"), "gelaufen\r\n");
  // The command processor writes in the console's code page: the ASCII parts are compared.
  const std::string where = root.Read("Aufträge/täglich 1/wo.txt");
  EXPECT_TRUE(where.starts_with(WindowsPath(root.path()) + "\\Auftr")) << where;
  EXPECT_TRUE(where.ends_with("glich 1\r\n")) << where;

  // lastexec is written after the start; the file keeps its CR LF lines.
  ASSERT_TRUE(WaitUntil(
      [&] { return root.Read("Chronel/schedule.conf").find("lastexec=") != std::string::npos; },
      5s));
  const std::string schedule = root.Read("Chronel/schedule.conf");
  const auto lines = CrLfLines(schedule);
  ASSERT_EQ(lines.size(), 5u) << schedule;
  EXPECT_TRUE(schedule.ends_with("\r\n"));
  EXPECT_EQ(lines[3], "intervall=1");
  ASSERT_TRUE(lines[4].starts_with("lastexec="));
  EXPECT_TRUE(StrToDateTime(lines[4].substr(9)).has_value()) << lines[4];

  EXPECT_EQ(root.Read("Chronel/ChronelStart.bat"), "net start Quilmo-Cronjob\r\n");
  EXPECT_EQ(root.Read("Chronel/ChronelStop.bat"), "net stop Quilmo-Cronjob\r\n");
  EXPECT_EQ(root.Read("Chronel/HowToStart.txt"),
            "Starten des Dienstes:\r\nnet start Quilmo-Cronjob\r\n\r\nStopen des Dienstes:\r\n"
            "net stop Quilmo-Cronjob\r\n");
}

// A page as a BMP file, as a data source hands pages over: 24 bits per pixel, 8 (grey, with
// a palette) or 1 (black and white); rows bottom-up, or top-down with a negative height.
void WriteBmp(const fs::path& file, const Bitmap& page, int bits = 24, bool top_down = false) {
  const size_t stride = (static_cast<size_t>(page.width) * bits + 31) / 32 * 4;
  const uint32_t colors = bits <= 8 ? 1u << bits : 0;
  const uint32_t offset = 54 + colors * 4;
  const uint32_t pixels = static_cast<uint32_t>(stride * page.height);
  std::string bmp(offset + pixels, '\0');
  const auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&bmp[at], &v, 2); };
  const auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&bmp[at], &v, 4); };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put32(2, offset + pixels);
  put32(10, offset);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(page.width));
  put32(22, static_cast<uint32_t>(top_down ? -page.height : page.height));
  put16(26, 1);
  put16(28, static_cast<uint16_t>(bits));
  put32(34, pixels);
  for (uint32_t i = 0; i < colors; ++i) {  // a grey ramp: black to white
    const auto level = static_cast<uint8_t>(i * 255 / (colors - 1));
    const uint32_t bgr0 = level | level << 8 | static_cast<uint32_t>(level) << 16;
    put32(54 + i * 4, bgr0);
  }
  for (int y = 0; y < page.height; ++y) {
    const uint8_t* src = page.Row(top_down ? y : page.height - 1 - y);
    auto* dst = reinterpret_cast<uint8_t*>(&bmp[offset + stride * static_cast<size_t>(y)]);
    for (int x = 0; x < page.width; ++x) {
      const uint8_t* rgb = src + x * 3;
      const int grey = (rgb[0] + rgb[1] + rgb[2]) / 3;
      if (bits == 24) {
        dst[x * 3] = rgb[2];
        dst[x * 3 + 1] = rgb[1];
        dst[x * 3 + 2] = rgb[0];
      } else if (bits == 8) {
        dst[x] = static_cast<uint8_t>(grey);
      } else if (grey >= 128) {
        dst[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      }
    }
  }
  std::ofstream(file, std::ios::binary) << bmp;
}

// Scanvo with the test data source installed as the TWAIN source of the prefix.
class ScanvoWineTest : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    if (!fs::exists(fs::path(Env("QUILMO_WIN_BIN")) / "Scanvo.exe")) {
      GTEST_SKIP() << "built without zxing-cpp for Windows";
    }
    const fs::path sources = fs::path(Env("WINEPREFIX")) / "drive_c/windows/twain_64";
    fs::create_directories(sources);
    fs::copy_file(fs::path(Env("QUILMO_WIN_TESTS")) / "quilmo_test.ds", sources / "sane.ds",
                  fs::copy_options::overwrite_existing);
    program_ = Install("Scanvo.exe", work_ / "Scanvo");
    // An A4 page at 150 dpi: a QR code at the top, a Code 128 code below it.
    Bitmap page = WhitePage(1240, 1754);
    DrawQrCode(page, "Versichertenkarte 0815", 150, 150, 400);
    DrawBarcode(page, "Code128", "PATIENT-4711", 150, 900, 4, 160);
    WriteBmp(work_ / "page.bmp", page);
  }

  // `env` with the test source as the only source, scanning work_/page.bmp.
  std::map<std::string, std::string> SourceEnv(std::map<std::string, std::string> env = {}) const {
    env.insert({{"WINEDLLOVERRIDES", "sane.ds=n;gphoto2.ds=d"},
                {"QUILMO_TESTDS_PAGE", WindowsPath(work_ / "page.bmp")},
                {"QUILMO_TESTDS_LOG", WindowsPath(work_ / "source.log")}});
    return env;
  }

  ProcessResult Scan(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    args.insert(args.begin(), program_.string());
    return Wine(args, work_.path(), 60s, SourceEnv(std::move(env)));
  }

  TempDir work_;
  fs::path program_;
};

TEST_F(ScanvoWineTest, ScansThePageOfTheTestSourceAndReadsItsCodes) {
  // A file name with a blank and umlauts: one argument, read as UTF-8 from the command line.
  const auto r =
      Scan({"hidden", "outfile=r.json", "filename=Seite Grüße.jpg", "barcode=1", "dpi=150"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = CrLfLines(work_.Read("r.json"));
  ASSERT_EQ(lines.size(), 10u) << work_.Read("r.json");
  EXPECT_EQ(lines[1], "\"barcode\":\"PATIENT-4711\",");  // the lowest code counts
  EXPECT_EQ(lines[2], "\"scanners\":\"Quilmo Testscanner\t\",");
  EXPECT_EQ(lines[5], "\"barcodestatus\":\"OK\",");
  EXPECT_EQ(lines[6], "\"usedscanner\":\"Quilmo Testscanner\",");
  EXPECT_EQ(lines[3],
            "\"filename\":\"Seite Gr\xFC\xDF"
            "e.jpg\",");  // in the ANSI code page
  const std::string jpeg = work_.Read("Seite Grüße.jpg");
  EXPECT_EQ(lines[7], "\"base64\":\"" + Base64Encode(jpeg) + "\",");
  EXPECT_EQ(scan::DecodeJpeg(jpeg).width, 1240);
  // The source was asked for A4, 150 dpi both ways and portrait, without its dialog.
  const std::string log = work_.Read("source.log");
  for (const char* line :
       {"cap 0x1122 1\n", "cap 0x1118 150\n", "cap 0x1119 150\n", "cap 0x1110 0\n",
        "enabled showui=0 pages=1\n", "transfer\n", "disabled\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << " missing from\n" << log;
  }

  // Only the QR code: its text.
  WriteBmp(work_ / "page.bmp", [] {
    Bitmap qr_only = WhitePage(1240, 1754);
    DrawQrCode(qr_only, "Versichertenkarte 0815", 150, 150, 400);
    return qr_only;
  }());
  const auto qr = Scan({"hidden", "outfile=q.json", "barcode=1"});
  EXPECT_EQ(qr.exit_code, 0) << qr.err;
  EXPECT_EQ(CrLfLines(work_.Read("q.json")).at(1), "\"barcode\":\"Versichertenkarte 0815\",");
}

// A photographed label that none of zxing-cpp's readings finds and zbar reads: the Windows
// program reads it as the Linux reader reads the page it wrote.
TEST_F(ScanvoWineTest, ReadsAPhotographedLinearCodeAsLinuxDoes) {
  const auto worn = WornLinearLabel("Code39", "PZN-4711", 25);  // tilted, blurred, uneven light
  WriteBmp(work_ / "page.bmp", worn.page);
  const auto r = Scan({"hidden", "outfile=r.json", "filename=p.jpg", "barcode=1",
                       "quality=" + std::to_string(worn.quality)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const auto lines = CrLfLines(work_.Read("r.json"));
  ASSERT_GE(lines.size(), 6u) << work_.Read("r.json");
  EXPECT_EQ(lines[1], "\"barcode\":\"PZN-4711\",");
  EXPECT_EQ(lines[5], "\"barcodestatus\":\"OK\",");
  const std::string jpeg = work_.Read("p.jpg");
  EXPECT_EQ(scan::DecodeBarcodeFromJpeg(jpeg), "PZN-4711");
  EXPECT_THROW(scan::DecodeBarcodeFromJpeg(jpeg, {.zbar = false}), std::runtime_error);
}

TEST_F(ScanvoWineTest, GreyAndBlackAndWhitePagesArriveWhole) {
  Bitmap page = WhitePage(1240, 1754);
  DrawQrCode(page, "Versichertenkarte 0815", 150, 150, 400);
  const struct {
    int bits;
    bool top_down;
  } kCases[] = {{8, false}, {1, false}, {24, true}, {1, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.bits) + (c.top_down ? " bits, top-down" : " bits"));
    WriteBmp(work_ / "page.bmp", page, c.bits, c.top_down);
    const auto r = Scan({"hidden", "outfile=r.json", "filename=p.jpg", "barcode=1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(CrLfLines(work_.Read("r.json")).at(1), "\"barcode\":\"Versichertenkarte 0815\",");
    const auto bgr = scan::DecodeJpeg(work_.Read("p.jpg"));
    ASSERT_EQ(bgr.width, 1240);
    ASSERT_EQ(bgr.height, 1754);
    // Upright: the code's square near the top holds dark pixels, its mirror image near the
    // bottom none.
    const auto dark_in = [&](int top) {
      int dark = 0;
      for (int y = top; y < top + 400; ++y) {
        for (int x = 150; x < 550; ++x) {
          dark += bgr.rgb[(static_cast<size_t>(y) * bgr.width + x) * 3 + 1] < 128;
        }
      }
      return dark;
    };
    EXPECT_GT(dark_in(150), 400 * 400 / 5);
    EXPECT_EQ(dark_in(1754 - 550), 0);
  }
}

TEST_F(ScanvoWineTest, FeederPagesAfterTheFirstAreDiscarded) {
  const auto r = Scan({"hidden", "outfile=r.json"}, {{"QUILMO_TESTDS_PAGES", "3"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string log = work_.Read("source.log");
  EXPECT_NE(log.find("reset with 2 pages left\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("transfer\n"), log.rfind("transfer\n")) << log;  // one transfer only
}

// What Scanvo scans is its installation's choice: the variables that once made a folder of
// pictures the source change nothing; Scanvo.conf in the installation folder does.
TEST_F(ScanvoWineTest, ScansPicturesOnlyWhereItsInstallationSaysSo) {
  TempDir pictures;
  Bitmap planted = WhitePage(1240, 1754);
  DrawQrCode(planted, "Bildquelle 42", 150, 150, 400);
  WritePng(pictures / "Flachbett.png", planted);
  const auto by_env = Scan(
      {"hidden", "outfile=e.json", "barcode=1"},
      {{"SCANVO_IMAGE_SOURCES", WindowsPath(pictures.path())}, {"SCANVO_IMAGE_DELAY", "40000"}});
  ASSERT_EQ(by_env.exit_code, 0) << by_env.err;
  const auto env_lines = CrLfLines(work_.Read("e.json"));
  ASSERT_EQ(env_lines.size(), 10u);
  EXPECT_EQ(env_lines[1], "\"barcode\":\"PATIENT-4711\",");
  EXPECT_EQ(env_lines[6], "\"usedscanner\":\"Quilmo Testscanner\",");

  work_.Write("Scanvo/Scanvo.conf", "imagesources=" + WindowsPath(pictures.path()) + "\r\n");
  const auto by_conf = Scan({"hidden", "outfile=c.json", "barcode=1"});
  if (by_conf.err.find("wird nicht beachtet") != std::string::npos) {
    std::cout << "[   NOTE   ] this Wine gives files no access list that can be checked: "
              << by_conf.err;
    return;
  }
  ASSERT_EQ(by_conf.exit_code, 0) << by_conf.err;
  const auto conf_lines = CrLfLines(work_.Read("c.json"));
  ASSERT_EQ(conf_lines.size(), 10u);
  EXPECT_EQ(conf_lines[1], "\"barcode\":\"Bildquelle 42\",");
  EXPECT_EQ(conf_lines[6], "\"usedscanner\":\"Flachbett\",");

  // A Scanvo.conf that everyone may change (Wine makes the access list from the mode) is
  // not taken, and standard error says so.
  fs::permissions(work_ / "Scanvo/Scanvo.conf", fs::perms(0666));
  const auto open = Scan({"hidden", "outfile=o.json", "barcode=1"});
  EXPECT_EQ(open.exit_code, 0) << open.err;
  EXPECT_NE(open.err.find("Scanvo.conf wird nicht beachtet"), std::string::npos) << open.err;
  EXPECT_EQ(CrLfLines(work_.Read("o.json")).at(6), "\"usedscanner\":\"Quilmo Testscanner\",");
}

TEST_F(ScanvoWineTest, RunsThatCannotScanEndWithTheirExitCodes) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exit_code;
    bool result;  // whether a result document is written
  } kCases[] = {
      {"no source manager",
       {"hidden", "outfile=r.json"},
       {{"WINEDLLOVERRIDES", "twain_32=d"}},
       6,
       false},
      {"unknown scanner", {"hidden", "outfile=r.json", "defaultScanner=Nirgends"}, {}, 5, false},
      {"failed transfer", {"hidden", "outfile=r.json"}, {{"QUILMO_TESTDS_MODE", "fail"}}, 3, true},
      {"cancelled at the scanner",
       {"hidden", "outfile=r.json", "barcode=1"},
       {{"QUILMO_TESTDS_MODE", "cancel"}},
       0,
       true},
      {"dialog closed", {"hidden", "outfile=r.json"}, {{"QUILMO_TESTDS_MODE", "close"}}, 0, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(work_ / "r.json");
    const auto r = Scan(c.args, c.env);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(fs::exists(work_ / "r.json"), c.result);
    if (c.result) {
      const auto lines = CrLfLines(work_.Read("r.json"));
      ASSERT_EQ(lines.size(), 10u);
      EXPECT_EQ(lines[4], "\"status\":\"OK\",");  // the end of the run writes last
      EXPECT_EQ(lines[7], "\"base64\":\"\",");    // no page
    }
  }
  // On standard output both documents of a failed transfer show: the error code first.
  const auto failed = Scan({"hidden"}, {{"QUILMO_TESTDS_MODE", "fail"}});
  EXPECT_EQ(failed.exit_code, 3);
  const auto lines = CrLfLines(failed.out);
  ASSERT_EQ(lines.size(), 14u) << failed.out;
  EXPECT_EQ(lines[3], "1");
  EXPECT_EQ(lines[10], "OK");
}

// Runs that cannot give their result end with a code of their own and one German line on
// standard error, through the console as the other programs write, and leave no result:
// a result file another program holds, a scanner slower than the watchdog, a scanner that
// is not there, an argument that cannot be used.
TEST_F(ScanvoWineTest, FailedRunsSayWhyOnStandardError) {
  work_.Write("gehalten.json", "older");
  Subprocess holder(Env("WINE"),
                    {(fs::path(Env("QUILMO_WIN_TESTS")) / "hold_file.exe").string(),
                     WindowsPath(work_ / "gehalten.json"), "none", "120"},
                    {{"WINEDEBUG", "-all"}, {"DISPLAY", ""}});
  ASSERT_TRUE(WaitUntil([&] { return holder.OutSoFar().find("held") != std::string::npos; }, 30s))
      << holder.ErrSoFar();
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int exit_code;
    std::string said;
    std::chrono::seconds within;
  } kCases[] = {
      {"result file held by another program",
       {"hidden", "outfile=gehalten.json"},
       {},
       8,
       "Scanvo: Die Ergebnisdatei (outfile) kann nicht geschrieben werden.",
       40s},
      {"scanner slower than the watchdog",
       {"hidden", "outfile=r.json"},
       {{"QUILMO_TESTDS_DELAY", "30000"}},
       9,
       "Scanvo: Nach 20 Sekunden lag noch kein Ergebnis vor",
       50s},
      {"scanner not found",
       {"hidden", "outfile=r.json", "defaultScanner=Nirgends"},
       {},
       5,
       "Scanvo: Der Scanner \"Nirgends\" (defaultScanner) ist nicht vorhanden. Gefundene "
       "Scanner: \"Quilmo Testscanner\".",
       40s},
      {"dpi=abc",
       {"hidden", "outfile=r.json", "dpi=abc"},
       {},
       7,
       "Scanvo: Das Argument dpi=abc kann nicht verwendet werden",
       40s},
      {"dpi outside the source's range",
       {"hidden", "outfile=r.json", "dpi=9999"},
       {},
       7,
       "Scanvo: Das Argument dpi=9999 kann nicht verwendet werden: Der Scanner \"Quilmo "
       "Testscanner\" bietet 50 bis 600 dpi.",
       40s},
      {"dpi not in the source's list",
       {"hidden", "outfile=r.json", "dpi=200"},
       {{"QUILMO_TESTDS_DPI", "150,300,600"}},
       7,
       "bietet 150, 300 oder 600 dpi. Bitte einen dieser Werte angeben, zum Beispiel dpi=300.",
       40s},
      {"quality outside 1 to 100",
       {"hidden", "outfile=r.json", "quality=-3"},
       {},
       7,
       "Scanvo: Das Argument quality=-3 kann nicht verwendet werden: Die JPEG-Qualität reicht "
       "von 1 bis 100.",
       40s},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::remove(work_ / "r.json");
    const auto began = std::chrono::steady_clock::now();
    auto env = c.env;
    env["WINEDEBUG"] = "-all";
    const auto r = Scan(c.args, env);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(work_ / "r.json"));
    EXPECT_EQ(work_.Read("gehalten.json"), "older");
    EXPECT_LT(took, c.within);
    if (c.exit_code == 9) {
      EXPECT_GE(took, 19s);
    }
  }
}

// The number of colours in a screenshot: a screen without a window has one.
int ColoursIn(const fs::path& png) {
  const auto r = RunProgram("/usr/bin/identify", {"-format", "%k", png.string()});
  return r.exit_code == 0 ? std::atoi(r.out.c_str()) : 0;
}

// An X server of the test's own, for the windows.
class Xvfb {
 public:
  Xvfb() {
    for (int n = 90; n < 110 && display_.empty(); ++n) {
      if (Held(n)) continue;
      const std::string display = ":" + std::to_string(n);
      server_ = std::make_unique<Subprocess>(
          "/usr/bin/Xvfb",
          std::vector<std::string>{display, "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
      // Ready once it takes a client (a socket file may be left from a killed server).
      if (WaitUntil(
              [&] {
                return RunProgram("/usr/bin/xdotool", {"getdisplaygeometry"},
                                  {{"DISPLAY", display}})
                           .exit_code == 0;
              },
              10s)) {
        display_ = display;
      }
    }
  }
  // Ended with SIGTERM, so that it removes its lock file and socket.
  ~Xvfb() {
    if (server_) {
      server_->Signal(SIGTERM);
      server_->Wait(5s);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  const std::string& display() const { return display_; }

  // A picture of the screen in build-win/screenshots/`name`.png; false when it shows no
  // window.
  bool Screenshot(const std::string& name) const {
    const fs::path shots = Env("QUILMO_WIN_SCREENSHOTS");
    fs::create_directories(shots);
    const fs::path shot = shots / (name + ".png");
    return RunProgram("/usr/bin/import", {"-window", "root", shot.string()},
                      {{"DISPLAY", display_}})
                   .exit_code == 0 &&
           ColoursIn(shot) > 10;
  }

  // Wine's desktop takes its display driver when the session starts: a session begun
  // without a display shows no window. The running session is ended, so that the next
  // program starts one on this display.
  static void NewWineSession() { RunProgram(WineServerProgram(), {"-k"}); }

 private:
  // Whether display `n` is held by a running X server: one that was killed leaves its lock
  // file behind, and the next server takes the display over.
  static bool Held(int n) {
    std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
    long pid = 0;
    return lock >> pid && pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
  }

  std::unique_ptr<Subprocess> server_;
  std::string display_;
};

TEST_F(ScanvoWineTest, WindowShowsWhileTheScanRunsAndEndsWithTheResult) {
  if (!fs::exists(fs::path(Env("QUILMO_WIN_BIN")) / "ScanvoWindow.dll")) {
    GTEST_SKIP() << "built without Qt for Windows (QUILMO_WIN_QT=0)";
  }
  fs::copy(fs::path(Env("QUILMO_WIN_BIN")), work_ / "Scanvo",
           fs::copy_options::recursive | fs::copy_options::skip_existing);
  Xvfb x;
  ASSERT_FALSE(x.display().empty());
  Xvfb::NewWineSession();
  Subprocess scanvo(
      Env("WINE"), {program_.string(), "outfile=r.json", "barcode=1", "dpi=150"},
      SourceEnv({{"WINEDEBUG", "-all"}, {"DISPLAY", x.display()}, {"QUILMO_TESTDS_DELAY", "5000"}}),
      work_.path());
  // The window is up and the scanner is at work: the picture is taken now.
  ASSERT_TRUE(WaitUntil(
      [&] { return work_.Read("source.log").find("transfer") != std::string::npos; }, 60s))
      << scanvo.ErrSoFar();
  std::this_thread::sleep_for(1500ms);  // the window's first paint
  EXPECT_TRUE(x.Screenshot("scanvo"));

  const auto r = scanvo.Wait(60s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("kann nicht angezeigt werden"), std::string::npos) << r.err;
  const auto lines = CrLfLines(work_.Read("r.json"));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[1], "\"barcode\":\"PATIENT-4711\",");
}

// A quoted path that ends in a backslash ends its argument, as Scanvo splits its command
// line (backslashes are plain), with the window as without it: `filename="...\Scans\"
// outfile=r.json` is two arguments. The line comes whole from a batch file, as a practice's
// software writes it; the JPEG cannot be written to a directory (exit code 2), the result
// file is written.
TEST_F(ScanvoWineTest, AQuotedPathEndingInABackslashEndsItsArgument) {
  fs::create_directories(work_ / "Scans");
  const std::string line = "@\"" + WindowsPath(program_) + "\" filename=\"" +
                           WindowsPath(work_ / "Scans") + "\\\" outfile=r.json barcode=1 dpi=150";
  const bool window = fs::exists(fs::path(Env("QUILMO_WIN_BIN")) / "ScanvoWindow.dll");
  if (window) {
    fs::copy(fs::path(Env("QUILMO_WIN_BIN")), work_ / "Scanvo",
             fs::copy_options::recursive | fs::copy_options::skip_existing);
  } else {
    std::cout << "[   NOTE   ] built without Qt for Windows: the windowed run is not checked\n";
  }
  std::optional<Xvfb> x;
  for (const bool hidden : {true, false}) {
    if (!hidden && !window) continue;
    SCOPED_TRACE(hidden ? "hidden" : "with the window");
    std::map<std::string, std::string> env = {{"WINEDEBUG", "-all"}};
    if (!hidden) {
      x.emplace();
      ASSERT_FALSE(x->display().empty());
      Xvfb::NewWineSession();
      env["DISPLAY"] = x->display();
    }
    work_.Write("scan.bat", line + (hidden ? " hidden" : "") + "\r\n");
    fs::remove(work_ / "r.json");
    const auto r =
        Wine({"cmd", "/c", WindowsPath(work_ / "scan.bat")}, work_.path(), 60s, SourceEnv(env));
    const auto lines = CrLfLines(work_.Read("r.json"));
    ASSERT_EQ(lines.size(), 10u) << r.err;
    EXPECT_EQ(lines[1], "\"barcode\":\"PATIENT-4711\",");
    EXPECT_TRUE(fs::is_empty(work_ / "Scans"));
  }
}

// The wizard as a practice starts it: it finds the web stack through App Paths in the
// registry and loads db.ini from there. The window is driven with keys, as a user does.
class KonfanWineTest : public WineTest {
 protected:
  static constexpr const char* kAppPathsKey =
      "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\divavuvuz";

  void SetUp() override {
    WineTest::SetUp();
    if (!fs::exists(fs::path(Env("QUILMO_WIN_BIN")) / "Konfan.exe")) {
      GTEST_SKIP() << "built without Qt for Windows (QUILMO_WIN_QT=0)";
    }
    fs::copy(fs::path(Env("QUILMO_WIN_BIN")), root_ / "Konfan", fs::copy_options::recursive);
    fs::create_directories(root_ / "Praxis Stack/files/templates");
    root_.Write("Praxis Stack/files/templates/01_Brief.fr3", "form");
    ASSERT_EQ(Wine({"reg", "add", kAppPathsKey, "/v", "path", "/t", "REG_SZ", "/d",
                    WindowsPath(root_ / "Praxis Stack"), "/f"})
                  .exit_code,
              0);
    // Wine sets TEMP from the prefix's registry, whatever the Linux environment says.
    const auto temp = Wine({"cmd", "/c", "echo", "%TEMP%"});
    const std::string dir = temp.out.substr(0, temp.out.find_first_of("\r\n"));
    ASSERT_TRUE(dir.size() > 3 && dir.compare(1, 2, ":\\") == 0) << temp.out;
    temp_ = dir;
    fs::remove(Downloaded());
    x_.emplace();  // an X server only for a test that runs
    ASSERT_FALSE(x_->display().empty());
    Xvfb::NewWineSession();
  }

  void TearDown() override {
    if (IsSkipped()) return;
    Wine({"reg", "delete", kAppPathsKey, "/f"});
    if (!temp_.empty()) fs::remove(Downloaded());
  }

  // Signs `file` as a release is signed (FILE.sig beside it) with a new update key, and
  // returns the key's public half as Konfan takes it.
  std::string UpdateKeyFor(const fs::path& file) {
    const fs::path key = root_ / "update-key.pem";
    fs::remove(key);
    const auto made =
        RunProgram(fs::path(QUILMO_SOURCE_DIR) / "scripts/make-update-key", {key.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    const auto signed_ = RunProgram(fs::path(QUILMO_SOURCE_DIR) / "scripts/sign-update",
                                    {file.string()}, {{"QUILMO_UPDATE_KEY", key.string()}});
    EXPECT_EQ(signed_.exit_code, 0) << signed_.err;
    const std::string marker = "(KONFAN_UPDATE_KEY): ";
    const size_t at = made.out.find(marker);
    return at == std::string::npos ? "" : made.out.substr(at + marker.size(), 44);
  }

  // Where the update installer was once saved, as a Linux path: the drive's link in the
  // prefix. Nothing is saved there now.
  fs::path Downloaded() const {
    std::string rest = temp_.substr(2) + "\\Medaro-Update.exe";
    for (char& c : rest) {
      if (c == '\\') c = '/';
    }
    const char drive = static_cast<char>(std::tolower(static_cast<unsigned char>(temp_[0])));
    return fs::path(Env("WINEPREFIX")) / "dosdevices" / (std::string(1, drive) + ":" + rest);
  }

  // Starts the wizard on the test's display and waits for its window.
  std::unique_ptr<Subprocess> Start(std::map<std::string, std::string> env = {}) {
    env.insert({{"WINEDEBUG", "-all"}, {"DISPLAY", x_->display()}});
    auto konfan = std::make_unique<Subprocess>(
        Env("WINE"), std::vector<std::string>{(root_ / "Konfan/Konfan.exe").string()}, env,
        root_ / "Konfan");
    EXPECT_TRUE(WaitUntil(
        [&] {
          return RunProgram("/usr/bin/xdotool",
                            {"search", "--name", "Einstellungen und Konfiguration"},
                            {{"DISPLAY", x_->display()}})
                     .exit_code == 0;
        },
        60s))
        << konfan->ErrSoFar();
    RunProgram("/usr/bin/xdotool",
               {"search", "--name", "Einstellungen und Konfiguration", "windowfocus", "--sync"},
               {{"DISPLAY", x_->display()}});
    std::this_thread::sleep_for(2s);  // the window's first paint
    return konfan;
  }

  // Presses keys in the window that has the focus, one after the other.
  void Keys(const std::vector<std::string>& keys) {
    for (const auto& key : keys) {
      RunProgram("/usr/bin/xdotool", {"key", key}, {{"DISPLAY", x_->display()}});
      std::this_thread::sleep_for(500ms);
    }
  }

  TempDir root_;
  std::optional<Xvfb> x_;
  std::string temp_;  // Wine's temporary directory, "C:\\users\\...\\Temp"
};

TEST_F(KonfanWineTest, StartWritesTheSettingsFileAndShowsTheFourPages) {
  // Stored unquoted by an older wizard: the start writes it quoted, as a click would.
  root_.Write("Praxis Stack/htdocs/config/db.ini",
              "[hubroot]\r\nrooturl=praxis.local\r\n[devices]\r\ndefaultscanner=zarvellink\r\n");
  const auto konfan = Start();
  EXPECT_EQ(root_.Read("Praxis Stack/htdocs/config/db.ini"),
            "[hubroot]\r\nrooturl=praxis.local\r\n[devices]\r\ndefaultscanner=\"zarvellink\"\r\n")
      << konfan->ErrSoFar();
  for (int page = 1; page <= 4; ++page) {
    EXPECT_TRUE(x_->Screenshot("konfan-" + std::to_string(page))) << page;
    Keys({"ctrl+Tab"});  // the next page
  }
}

// The connection page's switch set to "Aktiv" tests the data API with the stored login; the
// update page's button downloads the installer over TLS, verified against the Windows trust
// store and the certificate Konfan.conf names, and hands it to the shell, which starts it.
TEST_F(KonfanWineTest, TestsTheConnectionAndStartsTheDownloadedInstaller) {
  LocalHttpServer data_api({.body = "[]"});
  const PemPair pem = MakeSelfSignedCert("localhost");
  const std::string standin =
      platform::ReadFileBytes(fs::path(Env("QUILMO_WIN_TESTS")) / "installer_standin.exe")
          .value_or("");
  ASSERT_FALSE(standin.empty());
  // The installer as the publisher puts it on the server: with its signature beside it.
  root_.Write("release/Setup.exe", standin);
  const std::string key = UpdateKeyFor(root_ / "release/Setup.exe");
  LocalHttpServer downloads({.status = 404, .reason = "Not Found"}, &pem);
  downloads.RespondAt("/kunden/velmira/Setup.exe", {.body = standin});
  downloads.RespondAt("/kunden/velmira/Setup.exe.sig",
                      {.body = root_.Read("release/Setup.exe.sig")});
  root_.Write("Praxis Stack/htdocs/config/db.ini",
              "[dataapi]\r\nurl=" + data_api.BaseUrl() +
                  "/\r\nuser=\"praxis\"\r\npwd=\"geheim\"\r\nstandalone=\"true\"\r\n");
  root_.Write("Konfan/Konfan.conf", "downloadbase=" + downloads.BaseUrl() + "\r\ncafile=" +
                                        WindowsPath(root_.Write("ca.pem", pem.cert_pem)) +
                                        "\r\nupdatekey=" + key + "\r\n");
  const auto konfan = Start({{"QUILMO_OPENED_LOG", WindowsPath(root_ / "opened.log")}});

  // The tab bar has the focus: to the connection page, through the login fields to the
  // switch, and up to "Aktiv".
  Keys({"ctrl+Tab", "ctrl+Tab", "Tab", "Tab", "Tab", "Up"});
  ASSERT_TRUE(WaitUntil([&] { return !data_api.Requests().empty(); }, 30s)) << konfan->ErrSoFar();
  const auto request = data_api.Requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/data/patient?p_nr=0");
  EXPECT_EQ(request.authorization, "Basic " + Base64Encode("praxis:geheim"));
  EXPECT_EQ(root_.Read("Praxis Stack/htdocs/config/db.ini"),
            "[dataapi]\r\nurl=" + data_api.BaseUrl() +
                "/\r\nuser=\"praxis\"\r\npwd=\"geheim\"\r\nstandalone=\"false\"\r\n");
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(x_->Screenshot("konfan-connection"));  // "Die Verbindung zu "Medaro ist jetzt aktiv""

  // The message closed, on to the update page (the tab bar keeps the focus) and its button.
  Keys({"Return", "ctrl+Tab", "ctrl+Tab", "Tab", "space"});
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(root_ / "opened.log"); }, 60s))
      << konfan->ErrSoFar();
  const auto ended = konfan->Wait(30s);
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  ASSERT_EQ(downloads.Requests().size(), 2u);
  EXPECT_EQ(downloads.Requests().front().target, "/kunden/velmira/Setup.exe");
  EXPECT_EQ(downloads.Requests().back().target, "/kunden/velmira/Setup.exe.sig");
  // Saved and started in a directory of its own in the temporary directory.
  const auto opened = CrLfLines(root_.Read("opened.log"));
  ASSERT_FALSE(opened.empty());
  EXPECT_TRUE(opened.front().starts_with(temp_ + "\\quilmo-")) << opened.front();
  EXPECT_TRUE(opened.front().ends_with("\\Medaro-Update.exe")) << opened.front();
}

// Without cafile= in Konfan.conf the test's certificate is known to no trust store (the
// variable that once named one changes nothing): the connection ends before a request, and
// nothing is saved or started.
TEST_F(KonfanWineTest, RefusesADownloadServerItCannotVerify) {
  const PemPair pem = MakeSelfSignedCert("localhost");
  LocalHttpServer downloads({.body = "MZ"}, &pem);
  root_.Write("Praxis Stack/htdocs/config/db.ini", "[hubroot]\r\nrooturl=praxis.local\r\n");
  root_.Write("release/Setup.exe", "MZ");
  root_.Write("Konfan/Konfan.conf", "downloadbase=" + downloads.BaseUrl() + "\r\nupdatekey=" +
                                        UpdateKeyFor(root_ / "release/Setup.exe") + "\r\n");
  const auto konfan = Start({{"KONFAN_CA_FILE", WindowsPath(root_.Write("ca.pem", pem.cert_pem))},
                             {"QUILMO_OPENED_LOG", WindowsPath(root_ / "opened.log")}});
  Keys({"Tab", "space"});  // from the tab bar to the update page's button
  EXPECT_TRUE(WaitUntil([&] { return downloads.ConnectionsWithoutRequest() > 0; }, 30s))
      << konfan->ErrSoFar();
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(
      x_->Screenshot("konfan-untrusted"));  // "... nicht als vertrauenswürdig bestätigt ..."
  EXPECT_TRUE(downloads.Requests().empty());
  EXPECT_FALSE(fs::exists(Downloaded()));
  EXPECT_FALSE(fs::exists(root_ / "opened.log"));
}

// The setup, as a practice's administrator runs it: each test in a Wine prefix of its own,
// made new as on a computer that never had the programs.
class SetupWineTest : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    setup_ = fs::path(Env("QUILMO_WIN_BIN")).parent_path() /
             (std::string(QUILMO_PRODUCT) + "-Setup-" + QUILMO_VERSION + ".exe");
    ASSERT_TRUE(fs::exists(setup_)) << setup_ << " is missing: make windows-installer";
  }

  void TearDown() override {
    if (!env_.empty()) RunProgram(WineServerProgram(), {"-k"}, env_);
  }

  // Makes the prefix with a Wine server that stays when no program runs: the services live
  // in it, and a server without programs would end them. With a display, the session shows
  // its windows there.
  void MakePrefix(const std::string& display = "") {
    fs::create_directories(root_ / "wine");
    env_ = {{"WINEPREFIX", (root_ / "wine").string()}, {"WINEDEBUG", "-all"}, {"DISPLAY", display}};
    RunProgram(WineServerProgram(), {"-p"}, env_);
    ASSERT_EQ(RunProgram(Env("WINE"), {"cmd", "/c", "exit"}, env_, {}, 300s).exit_code, 0);
  }

  ProcessResult Run(const std::vector<std::string>& args, std::chrono::milliseconds limit = 120s,
                    std::map<std::string, std::string> env = {}) const {
    env.insert(env_.begin(), env_.end());
    return Wine(args, {}, limit, env);
  }

  // A path on the prefix's drive C: ("Praxis/Quilmo") as Linux and as Windows see it, and
  // the file there written and read.
  fs::path Drive(const std::string& rest) const { return root_ / kDriveC / rest; }
  static std::string OnC(const std::string& rest) { return Backslashed("C:/" + rest); }
  void PutOnC(const std::string& rest, std::string_view bytes) const {
    root_.Write(kDriveC + rest, bytes);
  }
  std::string ReadOnC(const std::string& rest) const { return root_.Read(kDriveC + rest); }

  // A text value of the setup's "Apps and Features" entry, or "" when there is none. Read
  // from an export of the key (UTF-16), since reg's own output is in the console's code page.
  std::string Registered(const std::string& value) const {
    const fs::path file = root_ / "uninstall.reg";
    fs::remove(file);
    if (Run({"reg", "export", kUninstallKey, WindowsPath(file), "/y"}).exit_code != 0) return "";
    const std::string bytes = root_.Read("uninstall.reg");
    if (bytes.size() < 2) return "";
    const std::string text = Utf16ToUtf8(std::string_view(bytes).substr(2), false);
    const std::string name = "\"" + value + "\"=\"";
    const auto at = text.find(name);
    if (at == std::string::npos) return "";
    std::string result;
    for (size_t i = at + name.size(); i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\') ++i;  // \\ and \" stand for \ and "
      result += text[i];
    }
    return result;
  }

  bool ServiceRuns(const std::string& name) const {
    return WaitUntil(
        [&] {
          return Run({"sc", "query", name}).out.find("RUNNING") != std::string::npos;
        },
        30s);
  }

  // A setup of the next version, built as `make windows-installer` builds one, signed with
  // the test's certificate, and with its signature for Konfan (Setup.exe.sig) made with an
  // update key of the test's own, whose public half UpdateKey() gives.
  fs::path NewerSetup(const fs::path& cert, const fs::path& key) {
    const fs::path out = root_ / "neuer/Setup.exe";
    fs::create_directories(out.parent_path());
    const fs::path update_key = root_ / "update-key.pem";
    if (!fs::exists(update_key)) {
      const auto made = RunProgram(fs::path(QUILMO_SOURCE_DIR) / "scripts/make-update-key",
                                   {update_key.string()});
      EXPECT_EQ(made.exit_code, 0) << made.err;
      const std::string marker = "(KONFAN_UPDATE_KEY): ";
      const size_t at = made.out.find(marker);
      if (at != std::string::npos) update_public_key_ = made.out.substr(at + marker.size(), 44);
    }
    const auto built = RunProgram(fs::path(QUILMO_SOURCE_DIR) / "scripts/build-installer", {},
                                  {{"QUILMO_SETUP_VERSION", NextVersion()},
                                   {"QUILMO_SETUP_OUT", out.string()},
                                   {"QUILMO_SIGN_CERT", cert.string()},
                                   {"QUILMO_SIGN_KEY", key.string()},
                                   {"QUILMO_UPDATE_KEY", update_key.string()}},
                                  QUILMO_SOURCE_DIR, 300s);
    EXPECT_EQ(built.exit_code, 0) << built.out << built.err;
    EXPECT_NE(built.out.find("(signed)"), std::string::npos) << built.out;
    const auto signature = platform::ReadFileBytes(out.string() + ".sig");
    EXPECT_TRUE(signature && signature->size() == 89 && signature->ends_with("\n"))
        << signature.value_or("(none)");
    return out;
  }
  std::string update_public_key_;  // Base64 of the raw key, as Konfan is built with

  static std::string NextVersion() {
    const std::string version = QUILMO_VERSION;
    const auto dot = version.rfind('.');
    return version.substr(0, dot + 1) + std::to_string(std::stoi(version.substr(dot + 1)) + 1);
  }

  // A key and a self-signed certificate for code signing, made with the openssl tool.
  std::pair<fs::path, fs::path> CodeSigningCert() const {
    const fs::path cert = root_ / "sign-cert.pem";
    const fs::path key = root_ / "sign-key.pem";
    const auto made =
        RunProgram("/usr/bin/openssl",
                   {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                    "/CN=Quilmo Test", "-addext", "extendedKeyUsage=codeSigning", "-addext",
                    "keyUsage=digitalSignature", "-keyout", key.string(), "-out", cert.string()});
    EXPECT_EQ(made.exit_code, 0) << made.err;
    return {cert, key};
  }

  static std::string VerifySignature(const fs::path& file, const fs::path& ca) {
    const auto verified = RunProgram("/usr/bin/osslsigncode",
                                     {"verify", "-CAfile", ca.string(), "-in", file.string()});
    return verified.exit_code == 0 ? "" : file.string() + ": " + verified.out + verified.err;
  }

  static inline const std::string kDriveC = "wine/drive_c/";
  static constexpr const char* kUninstallKey =
      "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" QUILMO_PRODUCT;
  TempDir root_;
  fs::path setup_;
  std::map<std::string, std::string> env_;
};

// Install into a directory with a blank and an umlaut while the default ports are taken,
// the hub serving an agent with the password the setup made, Chronel running a task; an
// update by a newer, signed setup that keeps every setting; the uninstall.
TEST_F(SetupWineTest, InstallsUpdatesAndRemovesThePrograms) {
  MakePrefix();
  // The default ports are taken by another program: the setup chooses others.
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> holders;
  for (const uint16_t port : {38921, 38922}) {
    try {
      holders.push_back(std::make_unique<asio::ip::tcp::acceptor>(
          io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port)));
    } catch (const std::exception&) {
      // held already by some other program: taken all the same
    }
  }
  // The administrator has set Chronel's name and schedule before the install; the
  // certificates of the hub stand where it looks for them.
  const std::string dir = "Praxis Müller/Quilmo";
  PutOnC(dir + "/Chronel.conf", "servicename=Praxis\r\n");
  PutOnC("Aufgaben/lauf.bat", "@echo off\r\necho gelaufen> C:\\Aufgaben\\lauf.txt\r\n");
  PutOnC(dir + "/schedule.conf",
         "[Sicherung]\r\ntask=C:\\Aufgaben\\lauf.bat\r\ndelaytype=TAG\r\nintervall=1\r\n");
  const PemPair pem = MakeSelfSignedCert("localhost");
  PutOnC("wacs/crt/hubcrt.pem", pem.cert_pem);
  PutOnC("wacs/crt/hubkey.pem", pem.key_pem);

  // NSIS takes /D= unquoted and last: a batch file puts the directory into the command line
  // as it stands, which an argument with a blank would not.
  PutOnC("install.bat", "@\"%QUILMO_SETUP%\" /S /D=%QUILMO_DIR%\r\n");
  const auto installed = Run({"cmd", "/c", "C:\\install.bat"}, 300s,
                             {{"QUILMO_SETUP", WindowsPath(setup_)}, {"QUILMO_DIR", OnC(dir)}});
  ASSERT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  ASSERT_TRUE(fs::exists(Drive(dir + "/Kivo2Service.exe")));
  EXPECT_TRUE(fs::exists(Drive(dir + "/x86/Scanvo.exe")));
  EXPECT_FALSE(fs::exists(Drive(dir + "/Setlix.dll")));
  EXPECT_EQ(Registered("DisplayVersion"), QUILMO_VERSION);
  EXPECT_EQ(Registered("InstallLocation"), OnC(dir));
  EXPECT_EQ(Registered("UninstallString"), "\"" + OnC(dir) + "\\Uninstall.exe\"");
  EXPECT_EQ(Registered("Publisher"), QUILMO_COMPANY);

  // Kivo2.conf of the new installation: other ports, a new password.
  const std::string hub_conf = ReadOnC(dir + "/Kivo2.conf");
  std::map<std::string, std::string> conf;
  for (const auto& line : CrLfLines(hub_conf)) {
    const auto eq = line.find('=');
    if (eq != std::string::npos) conf[line.substr(0, eq)] = line.substr(eq + 1);
  }
  ASSERT_EQ(conf.size(), 3u) << hub_conf;
  const int http_port = std::stoi(conf["httpport"]);
  const int agent_port = std::stoi(conf["tcpport"]);
  if (holders.size() == 2) {
    EXPECT_TRUE(http_port > 38922 && agent_port > 38922 && http_port != agent_port) << hub_conf;
  }
  EXPECT_EQ(conf["password"].size(), 10u) << hub_conf;
  holders.clear();

  EXPECT_TRUE(ServiceRuns("Kivo2"));
  EXPECT_TRUE(ServiceRuns("QuilmoCronjobPraxis"));  // the name Chronel.conf gives
  ASSERT_TRUE(WaitUntil(
      [&] {
        return HttpRequest(http_port, "/clientcount", "GET", "", 1s).body == "Connections: 0";
      },
      30s));
  {
    Subprocess agent(fs::path(QUILMO_BIN_DIR) / "agent-sim",
                     {"--port", std::to_string(agent_port), "--password", conf["password"],
                      "--answer", "erledigt"});
    ASSERT_TRUE(
        WaitUntil([&] { return agent.OutSoFar().find("reply: ") != std::string::npos; }, 30s))
        << agent.ErrSoFar();
    EXPECT_EQ(HttpRequest(http_port, "/clientcount").body, "Connections: 1");
    EXPECT_EQ(HttpRequest(http_port, "/exec?command=karte%20lesen").body, "erledigt");
  }
  // Chronel's first round comes ten seconds after its start; it then notes the run.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(Drive("Aufgaben/lauf.txt")); }, 60s));
  ASSERT_TRUE(WaitUntil(
      [&] { return ReadOnC(dir + "/schedule.conf").find("lastexec=") != std::string::npos; }, 10s));

  // A setup of the same version changes nothing unless the administrator confirms it.
  const auto program_time = fs::last_write_time(Drive(dir + "/Kivo2Service.exe"));
  fs::last_write_time(Drive(dir + "/Kivo2Service.exe"),
                      program_time - std::chrono::hours(24 * 365));
  const auto old_time = fs::last_write_time(Drive(dir + "/Kivo2Service.exe"));
  EXPECT_EQ(Run({setup_.string(), "/S"}, 300s).exit_code, 2);
  EXPECT_EQ(fs::last_write_time(Drive(dir + "/Kivo2Service.exe")), old_time);

  // The update: services stopped, programs replaced, every setting kept as it was.
  const auto [cert, key] = CodeSigningCert();
  const fs::path newer = NewerSetup(cert, key);
  const std::vector<std::string> kept = {dir + "/Kivo2.conf", dir + "/Chronel.conf",
                                         dir + "/schedule.conf", "wacs/crt/hubcrt.pem",
                                         "wacs/crt/hubkey.pem"};
  std::vector<std::string> before;
  for (const auto& name : kept) before.push_back(ReadOnC(name));
  const auto updated = Run({newer.string(), "/S"}, 300s);
  ASSERT_EQ(updated.exit_code, 0) << updated.out << updated.err;
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(ReadOnC(kept[i]), before[i]) << kept[i];
  EXPECT_NE(fs::last_write_time(Drive(dir + "/Kivo2Service.exe")), old_time);
  EXPECT_EQ(Registered("DisplayVersion"), NextVersion());
  EXPECT_TRUE(ServiceRuns("Kivo2"));
  EXPECT_TRUE(ServiceRuns("QuilmoCronjobPraxis"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return HttpRequest(http_port, "/clientcount", "GET", "", 1s).body == "Connections: 0";
      },
      30s));
  // Signed: the setup, its uninstaller and every program and library it installed.
  for (const fs::path& file :
       {newer, Drive(dir + "/Uninstall.exe"), Drive(dir + "/Kivo2Service.exe"),
        Drive(dir + "/Chronel.exe"), Drive(dir + "/Scanvo.exe"), Drive(dir + "/x86/Scanvo.exe")}) {
    EXPECT_EQ(VerifySignature(file, cert), "");
  }

  // The uninstall (the uninstaller runs on from a copy of itself and returns at once).
  ASSERT_EQ(Run({OnC(dir + "/Uninstall.exe"), "/S"}).exit_code, 0);
  EXPECT_TRUE(WaitUntil([&] { return Registered("DisplayName").empty(); }, 60s));
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(Drive(dir + "/Uninstall.exe")); }, 30s));
  for (const char* program : {"Kivo2Service.exe", "Chronel.exe", "Scanvo.exe", "x86",
                              "Kivo2Start.bat", "ChronelStop.bat", "HowToStart.txt"}) {
    EXPECT_FALSE(fs::exists(Drive(dir + "/" + program))) << program;
  }
  for (const char* service : {"Kivo2", "QuilmoCronjobPraxis"}) {
    const auto query = Run({"sc", "query", service});
    EXPECT_NE(query.exit_code, 0) << service << ": " << query.out;
  }
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(ReadOnC(kept[i]), before[i]) << kept[i];
  EXPECT_EQ(HttpRequest(http_port, "/clientcount", "GET", "", 1s).status, 0);
}

// The setup says that the services run only when they do: with the hub's HTTP port held by
// another program, the silent setup ends with exit code 3 (the hub does not run) and Chronel
// runs. The removal keeps every program while a service cannot be removed (the hub's own
// /UNINSTALL fails while another program holds its agent port), ends non-zero, and removes
// everything once the port is free.
TEST_F(SetupWineTest, SaysWhichServiceDoesNotRunAndKeepsWhatItCannotRemove) {
  MakePrefix();
  asio::io_context io;
  asio::ip::tcp::acceptor http_holder(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
  const uint16_t http_port = http_holder.local_endpoint().port();
  uint16_t agent_port = 0;
  {
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
    agent_port = probe.local_endpoint().port();
  }
  const std::string dir = "Praxis/Quilmo";
  PutOnC(dir + "/Kivo2.conf", "httpport=" + std::to_string(http_port) + "\r\ntcpport=" +
                                  std::to_string(agent_port) + "\r\npassword=Geheim.1234\r\n");
  PutOnC("install.bat", "@\"%QUILMO_SETUP%\" /S /D=%QUILMO_DIR%\r\n");
  const auto installed = Run({"cmd", "/c", "C:\\install.bat"}, 300s,
                             {{"QUILMO_SETUP", WindowsPath(setup_)}, {"QUILMO_DIR", OnC(dir)}});
  EXPECT_EQ(installed.exit_code, 3) << installed.out << installed.err;  // the hub does not run
  EXPECT_TRUE(ServiceRuns("QuilmoCronjob"));
  EXPECT_EQ(Run({"sc", "query", "Kivo2"}).out.find("RUNNING"), std::string::npos);
  EXPECT_EQ(Registered("DisplayVersion"), QUILMO_VERSION);

  {
    asio::ip::tcp::acceptor agent_holder(
        io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), agent_port));
    // In place (_?=), so that the exit code is the removal's own.
    const auto kept = Run({OnC(dir + "/Uninstall.exe"), "/S", "_?=" + OnC(dir)}, 300s);
    EXPECT_NE(kept.exit_code, 0);
    EXPECT_EQ(Run({"sc", "query", "Kivo2"}).exit_code, 0) << "the hub's service is gone";
    EXPECT_TRUE(fs::exists(Drive(dir + "/Kivo2Service.exe")));
    EXPECT_TRUE(fs::exists(Drive(dir + "/Chronel.exe")));
    EXPECT_EQ(Registered("DisplayName"), QUILMO_PRODUCT);
  }
  ASSERT_EQ(Run({OnC(dir + "/Uninstall.exe"), "/S", "_?=" + OnC(dir)}, 300s).exit_code, 0);
  EXPECT_NE(Run({"sc", "query", "Kivo2"}).exit_code, 0);
  EXPECT_NE(Run({"sc", "query", "QuilmoCronjob"}).exit_code, 0);
  EXPECT_FALSE(fs::exists(Drive(dir + "/Kivo2Service.exe")));
  EXPECT_TRUE(Registered("DisplayName").empty());
}

// A PKCS#12 file with a password signs as well; the password is no argument of a command.
TEST_F(SetupWineTest, SignsWithAPkcs12FileAndItsPassword) {
  const auto [cert, key] = CodeSigningCert();
  const fs::path p12 = root_ / "Zertifikat Praxis.p12";  // a blank in the path, as on Windows
  ASSERT_EQ(RunProgram("/usr/bin/openssl",
                       {"pkcs12", "-export", "-in", cert.string(), "-inkey", key.string(), "-out",
                        p12.string(), "-passout", "pass:Praxis geheim"})
                .exit_code,
            0);
  const fs::path dll = root_ / "Setlix.dll";
  fs::copy_file(fs::path(Env("QUILMO_WIN_BIN")) / "Setlix.dll", dll);
  const fs::path sign = fs::path(QUILMO_SOURCE_DIR) / "scripts/sign-windows";
  const auto signed_ =
      RunProgram(sign, {dll.string()},
                 {{"QUILMO_SIGN_PKCS12", p12.string()}, {"QUILMO_SIGN_PASS", "Praxis geheim"}});
  ASSERT_EQ(signed_.exit_code, 0) << signed_.err;
  EXPECT_EQ(VerifySignature(dll, cert), "");
  // A wrong password signs nothing and says so.
  const fs::path other = root_ / "Other.dll";
  fs::copy_file(fs::path(Env("QUILMO_WIN_BIN")) / "Setlix.dll", other);
  const auto refused =
      RunProgram(sign, {other.string()},
                 {{"QUILMO_SIGN_PKCS12", p12.string()}, {"QUILMO_SIGN_PASS", "falsch"}});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("could not be signed"), std::string::npos) << refused.err;
  EXPECT_NE(VerifySignature(other, cert), "");
}

// The wizard of the setup and of its uninstaller, page by page, as an administrator clicks
// through them; each page is kept as build-win/screenshots/setup-*.png.
class SetupWindowWineTest : public SetupWineTest {
 protected:
  void SetUp() override {
    SetupWineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    x_.emplace();
    ASSERT_FALSE(x_->display().empty());
    MakePrefix(x_->display());
  }

  // Waits for a window whose title holds `title` and gives it the focus.
  bool Focus(const std::string& title) const {
    const std::map<std::string, std::string> display = {{"DISPLAY", x_->display()}};
    if (!WaitUntil(
            [&] {
              return RunProgram("/usr/bin/xdotool", {"search", "--name", title}, display)
                         .exit_code == 0;
            },
            60s)) {
      return false;
    }
    RunProgram("/usr/bin/xdotool", {"search", "--name", title, "windowfocus", "--sync"}, display);
    std::this_thread::sleep_for(1500ms);  // the page's first paint
    return true;
  }

  void Keys(const std::vector<std::string>& keys) const {
    for (const auto& key : keys) {
      RunProgram("/usr/bin/xdotool", {"key", key}, {{"DISPLAY", x_->display()}});
      std::this_thread::sleep_for(1s);
    }
  }

  std::optional<Xvfb> x_;
};

TEST_F(SetupWindowWineTest, InstallsAndRemovesThroughTheWizardPages) {
  std::map<std::string, std::string> env = env_;
  Subprocess setup(Env("WINE"), {setup_.string()}, env);
  ASSERT_TRUE(Focus(QUILMO_PRODUCT)) << setup.ErrSoFar();
  EXPECT_TRUE(x_->Screenshot("setup-1-welcome"));
  Keys({"Return"});
  EXPECT_TRUE(x_->Screenshot("setup-2-directory"));  // "C:\Program Files\Quilmo"
  Keys({"Return"});
  // The last page names the address, the ports and the agent's new password.
  ASSERT_TRUE(WaitUntil([&] { return Registered("DisplayVersion") == QUILMO_VERSION; }, 120s));
  std::this_thread::sleep_for(5s);
  EXPECT_TRUE(x_->Screenshot("setup-3-finish"));
  Keys({"Return"});
  const auto ended = setup.Wait(30s);
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  const std::string dir = "Program Files/" QUILMO_PRODUCT;
  ASSERT_TRUE(fs::exists(Drive(dir + "/Kivo2.conf")));
  EXPECT_TRUE(ServiceRuns("Kivo2"));
  EXPECT_TRUE(ServiceRuns("QuilmoCronjob"));

  // The uninstaller: its confirmation, the choice to remove the settings too, the end.
  Subprocess uninstall(Env("WINE"), {OnC(dir + "/Uninstall.exe")}, env);
  ASSERT_TRUE(Focus(QUILMO_PRODUCT)) << uninstall.ErrSoFar();
  EXPECT_TRUE(x_->Screenshot("setup-4-uninstall"));
  Keys({"Return"});
  EXPECT_TRUE(x_->Screenshot("setup-5-uninstall-settings"));  // "Einstellungen entfernen"
  // A click into the box of "Einstellungen entfernen" (the window stands in the middle of
  // the screen), then on.
  RunProgram("/usr/bin/xdotool",
             {"search", "--name", QUILMO_PRODUCT, "mousemove", "--window", "%1", "185", "137",
              "click", "1"},
             {{"DISPLAY", x_->display()}});
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(x_->Screenshot("setup-6-uninstall-settings-ticked"));
  Keys({"Return"});
  EXPECT_TRUE(WaitUntil([&] { return Registered("DisplayName").empty(); }, 60s));
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(x_->Screenshot("setup-7-uninstalled"));
  Keys({"Return"});
  EXPECT_TRUE(WaitUntil([&] { return !fs::exists(Drive(dir)); }, 30s))
      << "left behind: " << (fs::exists(Drive(dir + "/Kivo2.conf")) ? "Kivo2.conf" : "?");
}

// The update loop: Konfan's "Update" page downloads the newer setup over TLS from the
// download server and starts it; the setup updates the installation Konfan runs from.
TEST_F(SetupWindowWineTest, KonfanDownloadsAndStartsTheNewerSetup) {
  if (!fs::exists(fs::path(Env("QUILMO_WIN_BIN")) / "Konfan.exe")) {
    GTEST_SKIP() << "built without Qt for Windows (QUILMO_WIN_QT=0)";
  }
  ASSERT_EQ(Run({setup_.string(), "/S"}, 300s).exit_code, 0);
  const std::string dir = "Program Files/" QUILMO_PRODUCT;
  ASSERT_EQ(Registered("DisplayVersion"), QUILMO_VERSION);
  EXPECT_TRUE(fs::exists(Drive("ProgramData/Microsoft/Windows/Start Menu/Programs/" QUILMO_PRODUCT
                               "/Einrichtung.lnk")));

  const auto [cert, key] = CodeSigningCert();
  const fs::path newer = NewerSetup(cert, key);
  const std::string bytes = platform::ReadFileBytes(newer).value_or("");
  ASSERT_FALSE(bytes.empty());
  const PemPair pem = MakeSelfSignedCert("localhost");
  LocalHttpServer downloads({.status = 404, .reason = "Not Found"}, &pem);
  downloads.RespondAt("/kunden/velmira/Setup.exe", {.body = bytes});
  downloads.RespondAt("/kunden/velmira/Setup.exe.sig",
                      {.body = platform::ReadFileBytes(newer.string() + ".sig").value_or("")});
  const fs::path ca = root_.Write("ca.pem", pem.cert_pem);
  // The web stack Konfan looks after.
  fs::create_directories(Drive("Praxis Stack/files/templates"));
  PutOnC("Praxis Stack/htdocs/config/db.ini", "[hubroot]\r\nrooturl=praxis.local\r\n");
  ASSERT_EQ(
      Run({"reg", "add", "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\divavuvuz",
           "/v", "path", "/t", "REG_SZ", "/d", OnC("Praxis Stack"), "/f"})
          .exit_code,
      0);

  // The installation's Konfan.conf names the test's server, its certificate and its key.
  PutOnC(dir + "/Konfan.conf", "downloadbase=" + downloads.BaseUrl() +
                                   "\r\ncafile=" + WindowsPath(ca) +
                                   "\r\nupdatekey=" + update_public_key_ + "\r\n");
  Subprocess konfan(Env("WINE"), {OnC(dir + "/Konfan.exe")}, env_);
  ASSERT_TRUE(Focus("Einstellungen und Konfiguration")) << konfan.ErrSoFar();
  Keys({"Tab", "space"});  // from the tab bar to the update page's button
  const std::string title = std::string(QUILMO_PRODUCT) + " " + NextVersion();
  ASSERT_TRUE(Focus(title)) << konfan.ErrSoFar();
  EXPECT_EQ(downloads.Requests().size(), 2u);  // the setup and its signature
  EXPECT_TRUE(x_->Screenshot("setup-update-1-welcome"));
  Keys({"Return"});  // the directory is the installation's: on to the install
  ASSERT_TRUE(WaitUntil([&] { return Registered("DisplayVersion") == NextVersion(); }, 120s));
  std::this_thread::sleep_for(5s);
  EXPECT_TRUE(x_->Screenshot("setup-update-2-finish"));
  Keys({"Return"});
  EXPECT_TRUE(ServiceRuns("Kivo2"));
  EXPECT_TRUE(ServiceRuns("QuilmoCronjob"));
  EXPECT_EQ(VerifySignature(Drive(dir + "/Konfan.exe"), cert), "");
}

}  // namespace
}  // namespace quilmo::test
