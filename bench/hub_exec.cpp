// hub_exec: /exec round trips through the hub against a loopback TCP round trip measured in
// the same run, the longest status-page wait while a 50 MB answer line arrives and the
// memory the hub holds after it, and the hub's CPU time per status page with 64 clients
// while an /exec waits, against a minimal server that answers the same clients with the same
// bytes (one recv and one send per request) in the same run.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "hub/agents/socks_com.h"
#include "hub/http/http_server.h"
#include "hub/rules/agent_protocol.h"
#include "platform/asio.h"
#include "support/on_io.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr int kRoundTrips = 2000;
constexpr int kStatusClients = 64;
constexpr int kStatusRounds = 25;  // turns of each server
constexpr auto kStatusRound = std::chrono::milliseconds(200);

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * (v.size() - 1))];
}

long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// Keeps the calling thread on CPU `cpu`, where the machine has it.
void PinTo(int cpu) {
  if (cpu >= static_cast<int>(std::thread::hardware_concurrency())) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

// One short line over loopback TCP and back from an echo thread: the floor. The two ends
// run on different CPUs, as the hub, its client and its agent do on a machine with two:
// with both on one CPU a round trip is a direct switch and takes about half as long.
class Loopback {
 public:
  Loopback() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}), client_(io_) {
    echo_ = std::thread([this] {
      tid_ = ThreadId();
      PinTo(1);
      tcp::socket s = acceptor_.accept();
      s.set_option(tcp::no_delay(true));
      char buf[256];
      quilmo::ErrorCode ec;
      for (;;) {
        const size_t n = s.read_some(asio::buffer(buf), ec);
        if (ec) return;
        asio::write(s, asio::buffer(buf, n), ec);
      }
    });
    client_.connect(acceptor_.local_endpoint());
    client_.set_option(tcp::no_delay(true));
    while (tid_ == 0) std::this_thread::yield();
  }
  ~Loopback() {
    client_.close();
    echo_.join();
  }
  long EchoTid() const { return tid_; }
  // Microseconds of each of `n` round trips, sent from a thread on CPU 0.
  std::vector<double> RoundTrips(int n) {
    std::vector<double> times;
    std::thread([&] {
      PinTo(0);
      char buf[16];
      for (int i = 0; i < n; ++i) {
        const auto t0 = Clock::now();
        asio::write(client_, asio::buffer("ping\r\n", 6));
        for (size_t got = 0; got < 6;) got += client_.read_some(asio::buffer(buf + got, 6 - got));
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    }).join();
    return times;
  }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket client_;
  std::atomic<long> tid_ = 0;
  std::thread echo_;
};

constexpr size_t kBigAnswer = 50'000'000 / 4 * 3;  // 50 MB as a Base64 line

// Resident memory of this process in MB.
double ResidentMb() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  long pages = 0;
  long resident = 0;
  if (f != nullptr) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * 4096 / 1e6;
}

// The threads of this process.
std::set<long> Threads() {
  std::set<long> tids;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    tids.insert(std::stol(task.path().filename().string()));
  }
  return tids;
}

// Context switches (voluntary and not) of this process's threads, those of `skip` left out.
long ContextSwitches(const std::set<long>& skip) {
  long total = 0;
  for (const long tid : Threads()) {
    if (skip.count(tid) != 0) continue;
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("voluntary_ctxt_switches:") ||
          line.starts_with("nonvoluntary_ctxt_switches:")) {
        total += std::stol(line.substr(line.find(':') + 1));
      }
    }
  }
  return total;
}

// An agent that answers every command at once, "big" with a 50 MB line, except "hold",
// which it never answers; `held` tells that "hold" has come.
void RunAgent(uint16_t port, std::atomic<bool>& stop, std::atomic<long>& tid,
              std::atomic<bool>& held) {
  tid = ThreadId();
  asio::io_context io;
  tcp::socket s(io);
  s.connect({asio::ip::make_address("127.0.0.1"), port});
  s.set_option(tcp::no_delay(true));
  asio::write(s, asio::buffer(quilmo::hub::EncodeAgentLine("password::")));
  asio::streambuf buf;
  quilmo::ErrorCode ec;
  while (!stop) {
    asio::read_until(s, buf, '\n', ec);
    if (ec) return;
    std::istream in(&buf);
    std::string line;
    std::getline(in, line);
    const auto frame = quilmo::hub::ParseCommandFrame(line);
    if (!frame || frame->id.empty()) continue;
    if (frame->cmd == "hold") {
      held = true;
      continue;
    }
    const std::string answer =
        frame->cmd == "big" ? std::string(kBigAnswer, 'x') : std::string(frame->cmd);
    asio::write(s, asio::buffer(quilmo::hub::EncodeAgentLine(frame->id + "::" + answer)), ec);
  }
}

// The CPU time in seconds that the threads `tids` of this process have run.
double CpuSeconds(const std::set<long>& tids) {
  double total = 0;
  for (const long tid : tids) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    double ns = 0;
    if (stat >> ns) total += ns / 1e9;
  }
  return total;
}

// The floor: one thread that answers every request of its clients with `answer`, one recv
// and one send each, until `stop`.
class FloorServer {
 public:
  explicit FloorServer(std::string answer)
      : answer_(std::move(answer)), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
    acceptor_.non_blocking(true);
    thread_ = std::thread([this] { Run(); });
    while (tid_ == 0) std::this_thread::yield();
  }
  ~FloorServer() {
    stop_ = true;
    thread_.join();
  }
  uint16_t Port() const { return acceptor_.local_endpoint().port(); }
  long Tid() const { return tid_; }

 private:
  void Run() {
    tid_ = ThreadId();
    const int epoll = ::epoll_create1(0);
    epoll_event ev{EPOLLIN, {.fd = acceptor_.native_handle()}};
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, acceptor_.native_handle(), &ev);
    std::vector<epoll_event> ready(128);
    char buf[4096];
    while (!stop_) {
      const int n = ::epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), 50);
      for (int i = 0; i < n; ++i) {
        const int fd = ready[i].data.fd;
        if (fd == acceptor_.native_handle()) {
          for (int c; (c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
            const int one = 1;
            ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            epoll_event add{EPOLLIN, {.fd = c}};
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, c, &add);
          }
        } else if (::recv(fd, buf, sizeof buf, 0) > 0) {
          ::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        } else {
          ::close(fd);
        }
      }
    }
    ::close(epoll);
  }

  const std::string answer_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_ = false;
  std::atomic<long> tid_ = 0;
  std::thread thread_;
};

struct Client {
  explicit Client(uint16_t port) : socket(io) {
    socket.connect({asio::ip::make_address("127.0.0.1"), port});
    socket.set_option(tcp::no_delay(true));
  }
  std::string Get(const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(socket, req);
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res.body();
  }
  asio::io_context io;
  tcp::socket socket;
  beast::flat_buffer buffer;
};

}  // namespace

int main() {
  using namespace quilmo::hub;
  asio::io_context io{1};  // run by one thread, as in the service
  AgentServerSettings settings;
  settings.port = 0;
  settings.log_prefix = "bench";
  TTCPSOCKServer agents(io, settings);
  agents.Activate();
  HttpServer http_server(io, agents, 0);
  http_server.Activate();
  std::thread io_thread([&] { io.run(); });
  // The hub's threads: its io thread and those it started itself.
  std::set<long> hub_threads = Threads();
  hub_threads.erase(ThreadId());

  std::atomic<bool> stop = false;
  std::atomic<long> agent_tid = 0;
  std::atomic<bool> held = false;
  std::thread agent([&] { RunAgent(agents.Port(), stop, agent_tid, held); });
  while (quilmo::test::OnIo(io, [&] { return agents.ConnectionCount(); }) == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // Loopback round trips and /exec calls in turns of kTurn each, so that both meet the
  // machine alike. The first kWarmUp of each turn are not counted: after a turn of the other
  // kind the threads' CPUs have gone idle, and waking them costs several round trips.
  constexpr int kTurn = 100;
  constexpr int kWarmUp = 5;
  Loopback loopback;
  Client client(http_server.Port());
  std::vector<double> floor;
  std::vector<double> exec;
  // The hub's threads are every thread but this one (the client), the agent's and the echo's.
  const std::set<long> not_hub = {ThreadId(), agent_tid.load(), loopback.EchoTid()};
  long hub_switches = 0;
  for (int turn = 0; turn < kRoundTrips / kTurn; ++turn) {
    const std::vector<double> trips = loopback.RoundTrips(kWarmUp + kTurn);
    floor.insert(floor.end(), trips.begin() + kWarmUp, trips.end());
    long switches_before = 0;
    for (int i = 0; i < kWarmUp + kTurn; ++i) {
      if (i == kWarmUp) switches_before = ContextSwitches(not_hub);
      const auto t0 = Clock::now();
      if (client.Get("/exec?command=ping") != "ping") {
        std::fprintf(stderr, "hub_exec: unexpected answer\n");
        return 1;
      }
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      if (i >= kWarmUp) exec.push_back(us);
    }
    hub_switches += ContextSwitches(not_hub) - switches_before;
  }
  const double switches = static_cast<double>(hub_switches) / static_cast<double>(exec.size());
  const double floor_p50 = Percentile(floor, 0.5);
  const double p50 = Percentile(exec, 0.5);
  const double p99 = Percentile(exec, 0.99);
  std::printf("loopback TCP round trip p50: %.1f us (the floor)\n", floor_p50);
  std::printf("/exec round trip p50: %.1f us (%.2fx the floor; target <= 2.5x)\n", p50,
              p50 / floor_p50);
  std::printf("/exec round trip p99: %.1f us (%.2fx the floor; target <= 6x)\n", p99,
              p99 / floor_p50);
  std::printf("context switches of the hub per /exec: %.2f (target <= 2.5)\n", switches);

  // Status pages while a 50 MB answer line arrives and is handed out.
  {
    const double before = ResidentMb();
    std::atomic<bool> done = false;
    double longest = 0;
    // The hub's own io thread: how late a 5 ms tick on it runs at worst.
    std::atomic<double> io_lag = 0;
    asio::steady_timer tick(io);
    std::function<void()> arm = [&] {
      const auto due = Clock::now() + std::chrono::milliseconds(5);
      tick.expires_at(due);
      tick.async_wait([&, due](const quilmo::ErrorCode& ec) {
        if (ec || done) return;
        io_lag = std::max(io_lag.load(),
                          std::chrono::duration<double, std::milli>(Clock::now() - due).count());
        arm();
      });
    };
    asio::post(io, arm);
    std::thread poller([&] {
      Client c(http_server.Port());
      while (!done) {
        const auto t0 = Clock::now();
        c.Get("/");
        longest =
            std::max(longest, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
    const size_t size = client.Get("/exec?command=big").size();
    done = true;
    poller.join();
    std::printf("longest status-page wait while a 50 MB answer arrives: %.1f ms (target <= 100)\n",
                longest);
    std::printf("longest stall of the hub's io thread meanwhile: %.1f ms\n", io_lag.load());
    std::printf("memory held after the answer was handed out: %.1f MB (%zu bytes answered)\n",
                ResidentMb() - before, size);
  }

  // Status pages while one /exec waits for an answer that never comes.
  std::thread holder([&] {
    try {
      Client c(http_server.Port());
      c.Get("/exec?command=hold");
    } catch (const std::exception&) {
      // The server stops before the held call is answered.
    }
  });
  while (!held) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The hub's own answer bytes, which the floor server sends.
  std::string answer;
  {
    tcp::socket s(io);
    s.connect({asio::ip::make_address("127.0.0.1"), http_server.Port()});
    asio::write(s, asio::buffer(std::string_view("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")));
    asio::streambuf buf;
    const size_t head = asio::read_until(s, buf, "\r\n\r\n");
    const std::string text(asio::buffers_begin(buf.data()), asio::buffers_end(buf.data()));
    const size_t length = std::stoul(text.substr(text.find("Content-Length: ") + 16));
    if (buf.size() < head + length) {
      asio::read(s, buf, asio::transfer_exactly(head + length - buf.size()));
    }
    answer.assign(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + head + length);
  }
  FloorServer floor_server(answer);
  // The same clients against the hub and the floor server in short turns, so that both
  // meet the same machine while its speed drifts; the CPU time of the server's threads per
  // request is compared. Each client keeps a connection to both and sends to the server
  // whose turn it is.
  struct Load {
    double cpu = 0;
    std::atomic<long> served = 0;
  };
  Load hub_load;
  Load floor_load;
  std::atomic<int> turn = 0;  // 0: the hub, 1: the floor server, 2: the end
  std::vector<std::thread> clients;
  for (int i = 0; i < kStatusClients; ++i) {
    clients.emplace_back([&] {
      Client to_hub(http_server.Port());
      Client to_floor(floor_server.Port());
      for (int t; (t = turn) != 2;) {
        (t == 0 ? to_hub : to_floor).Get("/");
        ++(t == 0 ? hub_load : floor_load).served;
      }
    });
  }
  const std::set<long> floor_threads = {floor_server.Tid()};
  for (int round = 0; round < 2 * kStatusRounds; ++round) {
    const bool hub_turn = round % 2 == 0;
    const std::set<long>& threads = hub_turn ? hub_threads : floor_threads;
    Load& load = hub_turn ? hub_load : floor_load;
    turn = hub_turn ? 0 : 1;
    const double before = CpuSeconds(threads);
    std::this_thread::sleep_for(kStatusRound);
    load.cpu += CpuSeconds(threads) - before;
  }
  turn = 2;
  for (auto& t : clients) t.join();
  const auto per_request = [](const Load& l) {
    return l.cpu / static_cast<double>(l.served) * 1e6;
  };
  const auto rate = [](const Load& l) {
    return static_cast<double>(l.served) /
           std::chrono::duration<double>(kStatusRound * kStatusRounds).count();
  };
  std::printf(
      "status page with %d clients while an /exec waits: %.1f us CPU per request in the "
      "hub, %.0f requests/s\n",
      kStatusClients, per_request(hub_load), rate(hub_load));
  std::printf("the floor server with the same clients: %.1f us CPU per request, %.0f requests/s\n",
              per_request(floor_load), rate(floor_load));
  std::printf("hub CPU per status request: %.2fx the floor (target <= 1.3x)\n",
              per_request(hub_load) / per_request(floor_load));

  stop = true;
  asio::post(io, [&] {
    http_server.Deactivate();
    agents.Deactivate();
  });
  holder.join();
  agent.join();
  io_thread.join();
  return 0;
}
