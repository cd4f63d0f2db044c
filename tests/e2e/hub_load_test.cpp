// Load and fault test of the hub program: 200 HTTP clients on "/", "/clientcount" and
// "/exec" while a device agent answers, drops a command and reconnects, sends malformed and
// over-long lines, and a second agent keeps trying to connect. Short by default;
// QUILMO_SOAK_SECONDS sets the length of the load (make soak: 600 s).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "hub/rules/agent_protocol.h"
#include "hub/test_agent.h"
#include "support/http_client.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quilmo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int kClients = 200;
const std::string kStatusHead =
    "<html><head><title>Devices-Service</title></head><body>Quilmo Devices-Service, ";
const std::string kBusy =
    "{\"status\":\"Es wird derzeit eine andere Aufgabe bearbeitet. Versuchen Sie es bitte "
    "erneut.\"}";

// Matches the key together with its colon, then lets atol skip the blanks and stop at the unit:
// "VmRSS:  5120 kB" gives 5120. The result is -1 when the process is gone or has no such line.
long ProcValue(pid_t pid, const std::string& key) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key + ":")) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// Errors end the count instead of throwing, so a process that no longer exists yields 0.
long OpenFds(pid_t pid) {
  long n = 0;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// Shared by the agent, the second agent and all clients. The numbers are atomic; the samples need
// the lock while threads run and are read without it once all have been joined.
struct Counters {
  std::atomic<long> requests = 0;
  std::atomic<long> errors = 0;
  std::atomic<long> answers = 0;
  std::atomic<long> busy = 0;
  std::atomic<long> timeouts = 0;
  std::atomic<long> agent_violations = 0;
  std::atomic<long> second_agent_refused = 0;
  std::mutex lock;
  std::vector<std::string> samples;  // the first few wrong answers, for the report
  void Error(const std::string& what) {
    ++errors;
    std::lock_guard g(lock);
    if (samples.size() < 5) samples.push_back(what);
  }
};

// The device agent with its faults. A frame that arrives while a command it means to answer
// is in flight would be a second command (or a keep-alive) sent past the busy marker.
void RunAgent(uint16_t port, const std::atomic<bool>& stop, Counters& c, std::mutex& slot) {
  std::mt19937 rng(42);
  long commands = 0;
  auto last_noise = Clock::now();
  std::unique_lock hold(slot, std::defer_lock);
  while (!stop) {
    // A refused login comes back here with the slot still held, and locking it a second time would
    // be an error.
    if (!hold.owns_lock()) hold.lock();
    std::optional<TestAgent> agent;
    agent.emplace(port);
    agent->Login("");
    if (agent->ReadLine() != std::optional<std::string>("OK")) {
      std::this_thread::sleep_for(50ms);
      continue;
    }
    // From here on the hub has its agent, so the second one may try and must be refused.
    hold.unlock();
    while (!stop && !agent->closed()) {
      // The short limit lets the loop look at the stop flag and the noise timer even when no
      // command comes.
      const auto frame = agent->ReadCommand(200ms);
      if (Clock::now() - last_noise > 3s) {
        // Lines the hub must survive: not Base64 at all, and a very long one.
        agent->SendRaw("%%% kein base64 %%%\r\n");
        agent->SendRaw(std::string(200 * 1024, 'Q') + "\r\n");
        last_noise = Clock::now();
      }
      if (!frame) continue;
      // True for commands 500, 1500, 2500 and so on, so even a fairly short run can meet a dropped
      // command.
      if (++commands % 1000 == 500) {
        // Leave without answering and come back; the slot stays ours meanwhile.
        hold.lock();
        // The slot was taken before this disconnect; in the other order the second agent could log
        // in during the gap.
        agent.reset();
        std::this_thread::sleep_for(100ms);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 5));
      // The command just read is still unanswered, so anything that arrives now breaks the rule of
      // one command at a time.
      if (agent->ReadLine(std::chrono::milliseconds(1))) ++c.agent_violations;
      // The answer repeats the command, which lets the client tell its own answer from one meant
      // for another request.
      agent->SendPayload(frame->id + "::answer:" + frame->cmd);
    }
  }
}

TEST(HubLoadTest, ManyClientsWithAFaultyAgent) {
  const char* soak = std::getenv("QUILMO_SOAK_SECONDS");
  // Without the variable the load lasts 8 seconds. A text that is no number makes atol return 0,
  // and the clients then send next to nothing.
  const auto load_time = std::chrono::seconds(soak != nullptr ? std::atol(soak) : 8);

  TempDir install;
  fs::copy_file(fs::path(QUILMO_BIN_DIR) / "Kivo2Service", install / "Kivo2Service");
  const uint16_t agent_port = FreePort();
  const uint16_t http_port = FreePort();
  install.Write("Kivo2.conf", "tcpport=" + std::to_string(agent_port) +
                                  "\r\nhttpport=" + std::to_string(http_port) + "\r\n");
  Subprocess hub(install / "Kivo2Service", {});
  bool up = false;
  for (int i = 0; i < 500 && !up; ++i) {
    up = HttpRequest(http_port, "/", "GET", "", 1s).status == 200;
    if (!up) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(up) << hub.ErrSoFar();
  std::this_thread::sleep_for(200ms);
  // Taken before any agent or client is connected, so the figures at the end must be taken after
  // all of them have left.
  const long fds_before = OpenFds(hub.pid());
  const long threads_before = ProcValue(hub.pid(), "Threads");

  Counters c;
  std::atomic<bool> stop_agent = false;
  std::mutex slot;  // held by the agent while it (re)connects, so the second agent never wins
  std::thread agent([&] { RunAgent(agent_port, stop_agent, c, slot); });

  std::atomic<bool> stop_second = false;
  std::thread second([&] {
    while (!stop_second) {
      std::this_thread::sleep_for(500ms);
      std::lock_guard hold(slot);
      // Without a logged-in agent the hub could accept this connection, and that would be counted
      // wrongly as a violation.
      if (HttpRequest(http_port, "/clientcount", "GET", "", 5s).body != "Connections: 1") continue;
      TestAgent intruder(agent_port);
      intruder.SendRaw(std::string(20000, 'A') + "\n");  // an over-long first line as well
      // A proper refusal closes the connection without sending a single byte.
      if (intruder.WaitClosed(2s) && intruder.buffered() == 0) {
        ++c.second_agent_refused;
      } else {
        ++c.agent_violations;
      }
    }
  });

  const auto deadline = Clock::now() + load_time;
  long rss_early = 0;
  std::vector<std::thread> clients;
  for (int t = 0; t < kClients; ++t) {
    clients.emplace_back([&, t] {
      std::unique_ptr<HttpConnection> conn;
      for (long n = 0; Clock::now() < deadline; ++n) {
        if (!conn) conn = std::make_unique<HttpConnection>(http_port);
        // Each client goes through the three targets in turn, and neighbours start at different
        // ones: client 4 with request 5 gets 9 % 3 = 0, the status page.
        const int kind = static_cast<int>((t + n) % 3);
        // Unique for each client and request, so an answer delivered to the wrong client shows up
        // as an error.
        const std::string token = "tok-" + std::to_string(t) + "-" + std::to_string(n);
        const std::string target = kind == 0   ? "/"
                                   : kind == 1 ? "/clientcount"
                                               : "/exec?command=" + token;
        // The hub's own timeout reply is an accepted outcome, so this limit has to be longer than
        // the hub's wait for the agent.
        const HttpResult r = conn->Get(target, 40s);
        ++c.requests;
        if (r.status != 200) {
          c.Error("status " + std::to_string(r.status) + " for " + target);
          conn.reset();
          continue;
        }
        if (kind == 0) {
          // Both counts are right, because the agent leaves and returns during the load.
          if (r.body != kStatusHead + "0 Connection(s). </body></html>" &&
              r.body != kStatusHead + "1 Connection(s). </body></html>") {
            c.Error(r.body);
          }
        } else if (kind == 1) {
          if (r.body != "Connections: 0" && r.body != "Connections: 1") c.Error(r.body);
        } else if (r.body == "answer:" + token) {
          ++c.answers;
        } else if (r.body == kBusy) {
          ++c.busy;
        } else if (r.body == "{\"status\":\"Der Aufruf (" + token +
                                 ") konnte nicht verarbeitet werden. (Timeout)\"}") {
          ++c.timeouts;
        } else {
          c.Error(target + " -> " + r.body.substr(0, 80));
        }
        if (!r.keep_alive) conn.reset();
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  // Waits a tenth of the load plus a second, in whole seconds: 1 s of 8, 61 s of 600. Memory is
  // first measured after this warm-up, so the later difference shows growth under load and not the
  // initial filling.
  std::this_thread::sleep_for(std::min<std::chrono::seconds>(load_time / 10 + 1s, load_time));
  rss_early = ProcValue(hub.pid(), "VmRSS");
  for (auto& t : clients) t.join();
  const long rss_end = ProcValue(hub.pid(), "VmRSS");
  // The second agent ends first; if the real one left before it, a late attempt could be let in
  // and counted as a violation.
  stop_second = true;
  second.join();
  stop_agent = true;
  agent.join();

  std::this_thread::sleep_for(500ms);  // let the hub close what the clients left
  const long fds_after = OpenFds(hub.pid());
  const long threads_after = ProcValue(hub.pid(), "Threads");
  // Sent after the last measurement, since the entries under /proc vanish with the process.
  hub.Signal(SIGTERM);
  const ProcessResult ended = hub.Wait(10s);

  std::printf(
      "soak: %ld requests, %ld errors, %ld answers, %ld busy, %ld timeouts, "
      "%ld second agents refused, rss %ld -> %ld KiB, fds %ld -> %ld, threads %ld -> %ld\n",
      c.requests.load(), c.errors.load(), c.answers.load(), c.busy.load(), c.timeouts.load(),
      c.second_agent_refused.load(), rss_early, rss_end, fds_before, fds_after, threads_before,
      threads_after);
  for (const auto& s : c.samples) std::printf("  wrong answer: %s\n", s.c_str());
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
  EXPECT_EQ(c.errors, 0);
  EXPECT_EQ(c.agent_violations, 0);
  // Busy and timeout replies are no errors, so without this check a hub that never passed on a
  // command would succeed.
  EXPECT_GT(c.answers, 0);
  EXPECT_GT(c.second_agent_refused, 0);
  // Exact equality: one descriptor or thread left over from the connections is enough to fail.
  EXPECT_EQ(fds_after, fds_before);
  EXPECT_EQ(threads_after, threads_before);
  // VmRSS is in KiB, so the bound is 32 MiB. Short runs skip it, as their first sample comes too
  // early to tell warm-up from growth.
  if (load_time >= 60s) {
    EXPECT_LT(rss_end - rss_early, 32 * 1024) << "memory grew during the soak";
  }
}

}  // namespace
}  // namespace quilmo::test
