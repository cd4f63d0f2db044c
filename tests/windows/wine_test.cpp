// The Windows programs under Wine, driven from Linux as a practice's other programs drive
// them: the hub installed and started as a Windows service, reached over loopback by an
// HTTP client and a TLS device agent; Chronel starting a batch file through the command
// processor. scripts/windows-test runs this with WINE, WINEPREFIX and QUILMO_WIN_BIN set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "common/date_time.h"
#include "platform/asio.h"
#include "support/http_client.h"
#include "support/lines.h"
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

// A Linux path as the Windows programs see it: drive Z: is the root.
std::string WindowsPath(const fs::path& path) {
  std::string text = "Z:" + path.string();
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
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
                            std::chrono::milliseconds limit = 60s) {
    return RunProgram(Env("WINE"), args, {{"WINEDEBUG", "-all"}, {"DISPLAY", ""}}, cwd, limit);
  }

  // Copies a program of the Windows build into `dir`.
  static fs::path Install(const std::string& program, const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(fs::path(Env("QUILMO_WIN_BIN")) / program, dir / program);
    return dir / program;
  }
};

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
  const fs::path ran = root / "Aufträge/täglich 1/lauf.txt";
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(ran); }, 40s)) << chronel.ErrSoFar();
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(root / "Aufträge/täglich 1/wo.txt"); }, 5s));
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

}  // namespace
}  // namespace quilmo::test
