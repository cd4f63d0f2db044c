// The command API end to end: an HTTP client, the hub's servers and a test agent on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "hub/agents/socks_com.h"
#include "hub/http/http_server.h"
#include "hub/manual_clock.h"
#include "hub/test_agent.h"
#include "platform/fs.h"
#include "platform/guid.h"
#include "support/http_client.h"
#include "support/http_server.h"
#include "support/network_namespace.h"
#include "support/on_io.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace quilmo::hub {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::TestAgent;

constexpr std::string_view kStatusHead =
    "<html><head><title>Devices-Service</title></head><body>Quilmo Devices-Service, ";
const std::string kBusyBody =
    "{\"status\":\"Es wird derzeit eine andere Aufgabe bearbeitet. Versuchen Sie es bitte "
    "erneut.\"}";

std::string TimeoutBody(const std::string& command) {
  return "{\"status\":\"Der Aufruf (" + command + ") konnte nicht verarbeitet werden. (Timeout)\"}";
}

// A device agent on its own thread that answers each command frame through `answer`.
class AgentThread {
 public:
  using Answer = std::function<std::vector<std::string>(const CommandFrame&)>;

  AgentThread(uint16_t port, Answer answer) : answer_(std::move(answer)) {
    auto started = ready_.get_future();
    thread_ = std::thread([this, port] {
      TestAgent agent(port);
      agent.Login("");
      const bool ok = agent.ReadLine() == std::optional<std::string>("OK");
      ready_.set_value();
      if (!ok) return;
      while (!stop_) {
        const auto frame = agent.ReadCommand(50ms);
        if (agent.closed()) return;
        if (!frame) continue;
        {
          std::lock_guard g(lock_);
          frames_.push_back(*frame);
        }
        for (const auto& payload : answer_(*frame)) agent.SendPayload(payload);
        ++answered_;
        if (disconnect_after_command_) return;
      }
    });
    started.wait();
  }
  ~AgentThread() {
    stop_ = true;
    thread_.join();
  }

  std::vector<CommandFrame> frames() {
    std::lock_guard g(lock_);
    return frames_;
  }
  // The commands whose answer lines it has sent.
  int answered() const { return answered_; }
  // The agent leaves (closes its connection) right after reading a command.
  void DisconnectAfterCommand() { disconnect_after_command_ = true; }

 private:
  Answer answer_;
  std::promise<void> ready_;
  std::thread thread_;
  std::atomic<bool> stop_ = false;
  std::atomic<bool> disconnect_after_command_ = false;
  std::atomic<int> answered_ = 0;
  std::mutex lock_;
  std::vector<CommandFrame> frames_;
};

AgentThread::Answer Echo() {
  return [](const CommandFrame& f) { return std::vector<std::string>{f.id + "::" + f.cmd}; };
}

class HttpApiTest : public ::testing::Test {
 protected:
  void Start(std::chrono::milliseconds exec_limit = 30s, HttpAccess access = {},
             std::function<std::string()> request_id = {}) {
    AgentServerSettings s;
    s.port = 0;
    s.log_prefix = "test";
    agents_ = std::make_unique<TTCPSOCKServer>(io_, s, clock_);
    agents_->Activate();
    http_ = std::make_unique<HttpServer>(io_, *agents_, 0,
                                         TWebModule1::Timing{exec_limit, std::move(request_id)},
                                         std::move(access), clock_);
    http_->Activate();
    thread_ = std::thread([this] { io_.run(); });
  }

  // Stops both servers and their io thread, as at the end of every test; what they logged is
  // complete then.
  void Stop() {
    if (thread_.joinable()) {
      asio::post(io_, [this] {
        http_->Deactivate();
        agents_->Deactivate();
      });
      work_.reset();
      thread_.join();
    }
  }
  void TearDown() override { Stop(); }

  uint16_t http_port() { return http_->Port(); }
  uint16_t agent_port() { return agents_->Port(); }
  // The agent server's state, asked on its io thread.
  int AgentCount() {
    return test::OnIo(io_, [this] { return agents_->ConnectionCount(); });
  }
  // Whether the hub is busy, asked as its callers learn it: while a call is in flight an
  // /exec gets the busy text at once. (When none is, the probe's command runs.)
  bool Busy() { return HttpRequest(http_port(), "/exec?command=probe").body == kBusyBody; }

  static bool WaitFor(const std::function<bool()>& pred) { return test::WaitUntil(pred, 5s); }
  // Returns once the server has taken every connection opened before and read what they
  // sent: connections are accepted in order, and this one's answer comes after.
  void Settle() { EXPECT_EQ(HttpRequest(http_port(), "/clientcount").status, 200); }

  // The servers' time: it moves only when a test moves it.
  test::ManualClock clock_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      std::in_place, io_.get_executor()};
  std::unique_ptr<TTCPSOCKServer> agents_;
  std::unique_ptr<HttpServer> http_;
  std::thread thread_;
};

TEST_F(HttpApiTest, ExecReturnsTheAnswerAndPassesAllFieldsInQueryOrder) {
  Start();
  AgentThread agent(agent_port(), [](const CommandFrame& f) {
    return std::vector<std::string>{f.id + "::Antwort auf " + f.cmd + " mit \xc3\xa4::und mehr"};
  });
  const auto begin = std::chrono::steady_clock::now();
  const auto r = HttpRequest(http_port(), "/exec?z=1&command=scan+now&a=%C3%A4%26&command=second");
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);  // not the whole waiting period
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/plain; charset=UTF-8");
  EXPECT_EQ(r.body, "Antwort auf scan now mit \xc3\xa4::und mehr");

  const auto frames = agent.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].id.size(), 38u);
  EXPECT_EQ(frames[0].cmd, "scan now");
  EXPECT_EQ(frames[0].params, "z=1\r\ncommand=scan now\r\na=\xc3\xa4&\r\ncommand=second\r\n");
  EXPECT_FALSE(Busy());
}

TEST_F(HttpApiTest, StatusAndCountPagesWithAndWithoutAgent) {
  Start();
  const auto status = HttpRequest(http_port(), "/");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(status.body, std::string(kStatusHead) + "0 Connection(s). </body></html>");
  EXPECT_EQ(HttpRequest(http_port(), "/clientcount").body, "Connections: 0");

  AgentThread agent(agent_port(), Echo());
  EXPECT_EQ(HttpRequest(http_port(), "/anything/else", "DELETE").body,
            std::string(kStatusHead) + "1 Connection(s). </body></html>");
  EXPECT_EQ(HttpRequest(http_port(), "/ClientCount").body, "Connections: 1");
  const auto info = HttpRequest(http_port(), "/INFO", "POST", "x=y");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.body,
            "<html><head><title>Webserver-Anwendung</title></head><body style=\"font-family:"
            "'Courier New', Arial;max-width: 700px;\"><h3>QuilmoDevicesService</h3><br>");
}

TEST_F(HttpApiTest, PathsMatchWholeAndWithoutRegardToCase) {
  Start();
  AgentThread agent(agent_port(), Echo());
  EXPECT_EQ(HttpRequest(http_port(), "/EXEC?command=gross").body, "gross");
  EXPECT_TRUE(HttpRequest(http_port(), "/exec/?command=x").body.starts_with(kStatusHead));
  EXPECT_TRUE(HttpRequest(http_port(), "/execute?command=x").body.starts_with(kStatusHead));
  // The absolute form names the same resource.
  const std::string host = "http://127.0.0.1:" + std::to_string(http_port());
  EXPECT_EQ(HttpRequest(http_port(), host + "/exec?command=absolut").body, "absolut");
  EXPECT_EQ(HttpRequest(http_port(), "HTTP://localhost/CLIENTCOUNT").body, "Connections: 1");
  EXPECT_TRUE(HttpRequest(http_port(), host).body.starts_with(kStatusHead));
  EXPECT_EQ(agent.frames().size(), 2u);
}

TEST_F(HttpApiTest, SecondCallWhileOneWaitsGetsBusyAtOnce) {
  Start();
  std::promise<void> release;
  auto released = release.get_future().share();
  AgentThread agent(agent_port(), [released](const CommandFrame& f) {
    released.wait();
    return std::vector<std::string>{f.id + "::" + (f.cmd == "eins" ? "erste" : f.cmd)};
  });
  auto first = std::async(std::launch::async,
                          [&] { return HttpRequest(http_port(), "/exec?command=eins"); });
  ASSERT_TRUE(WaitFor([&] { return agent.frames().size() == 1; }));  // "eins" is in flight

  const auto busy = HttpRequest(http_port(), "/exec?command=zwei", "GET", "", 5s);
  EXPECT_EQ(busy.status, 200);
  EXPECT_EQ(busy.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(busy.body, kBusyBody);
  EXPECT_TRUE(Busy());  // the busy answer leaves the call in flight alone

  release.set_value();
  EXPECT_EQ(first.get().body, "erste");
  // Not busy any more: the next call runs.
  EXPECT_EQ(HttpRequest(http_port(), "/exec?command=drei").body, "drei");
  EXPECT_EQ(agent.frames().size(), 2u);
}

TEST_F(HttpApiTest, EmptyAnswersAndForeignIdsAreNotCollected) {
  Start(1500ms);
  AgentThread agent(agent_port(), [](const CommandFrame& f) {
    return std::vector<std::string>{f.id + "::", "{00000000-0000-0000-0000-000000000000}::fremd"};
  });
  auto waiting = std::async(std::launch::async,
                            [&] { return HttpRequest(http_port(), "/exec?command=leer"); });
  ASSERT_TRUE(WaitFor([&] { return agent.answered() == 1; }));
  test::OnIo(io_, [] {});  // the answer lines have been read
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);  // they ended nothing
  clock_.Advance(1500ms);
  const auto r = waiting.get();
  EXPECT_EQ(r.content_type, "text/plain; charset=UTF-8");
  EXPECT_EQ(r.body, TimeoutBody("leer"));
  // Not busy: the next call goes to the agent.
  auto next = std::async(std::launch::async,
                         [&] { return HttpRequest(http_port(), "/exec?command=noch").body; });
  ASSERT_TRUE(WaitFor([&] { return agent.answered() == 2; }));
  clock_.Advance(1500ms);
  EXPECT_EQ(next.get(), TimeoutBody("noch"));
}

TEST_F(HttpApiTest, AnswerInTheLastMomentCounts) {
  // The answer comes in the last moment of the wait.
  Start(5000ms);
  AgentThread agent(agent_port(), [this](const CommandFrame& f) {
    clock_.Advance(4999ms);
    return std::vector<std::string>{f.id + "::knapp"};
  });
  EXPECT_EQ(HttpRequest(http_port(), "/exec?command=spaet").body, "knapp");
}

// The agent that got the command goes away: the call ends at once, not after its period.
TEST_F(HttpApiTest, AgentGoneMidWaitEndsAtOnceInTimeout) {
  Start();
  AgentThread agent(agent_port(), [](const CommandFrame&) { return std::vector<std::string>{}; });
  agent.DisconnectAfterCommand();
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpRequest(http_port(), "/exec?command=weg").body, TimeoutBody("weg"));
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);  // the period is 30 s
  EXPECT_TRUE(WaitFor([&] { return AgentCount() == 0; }));
  EXPECT_FALSE(Busy());
}

// The command is inserted into the status text JSON-escaped, so that the body is JSON
// whatever the command holds: a command without quote, backslash or control character keeps
// its bytes (umlauts included), and a JSON parser reads back the command as received.
TEST_F(HttpApiTest, CommandTextInTheStatusBodyIsJson) {
  Start(500ms);
  const struct {
    std::string target;
    std::string command;  // as received
    std::string escaped;  // as it stands in the body
  } kCases[] = {
      {"/exec", "", ""},              // no command field
      {"/exec?x=1&command", "", ""},  // a field without "=" is no command
      {"/exec?command=Gr%C3%BC%C3%9Fe%20%2F%20Karte", "Grüße / Karte", "Grüße / Karte"},
      {"/exec?command=%22quoted%22", "\"quoted\"", "\\\"quoted\\\""},
      {"/exec?command=a%5Cb", "a\\b", "a\\\\b"},
      {"/exec?command=a%0D%0Ab%09c%01", "a\r\nb\tc\x01", "a\\r\\nb\\tc\\u0001"},
      {"/exec?command=%FF", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},  // ill-formed UTF-8: U+FFFD
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    const std::string body = HttpRequest(http_port(), c.target).body;
    EXPECT_EQ(body, TimeoutBody(c.escaped));
    boost::property_tree::ptree json;
    std::istringstream in(body);
    ASSERT_NO_THROW(boost::property_tree::read_json(in, json)) << body;
    EXPECT_EQ(json.get<std::string>("status"),
              "Der Aufruf (" + c.command + ") konnte nicht verarbeitet werden. (Timeout)");
  }
  // Fields in a request body are not read.
  EXPECT_EQ(HttpRequest(http_port(), "/exec", "POST", "command=body").body, TimeoutBody(""));
}

// An error while a call is handled (here: no request id can be made) is answered with the
// error status text and its message, as plain text; the hub is not busy afterwards.
TEST_F(HttpApiTest, AnErrorWhileHandlingTheCallIsAnswered) {
  Start(30s, {}, []() -> std::string { throw std::runtime_error("Zufallsquelle versagt"); });
  AgentThread agent(agent_port(), Echo());
  ASSERT_TRUE(WaitFor([&] { return AgentCount() == 1; }));
  const auto r = HttpRequest(http_port(), "/exec?command=%22karte%22");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/plain; charset=UTF-8");
  EXPECT_EQ(r.body,
            "{\"status\":\"Der Aufruf (\\\"karte\\\") konnte nicht verarbeitet werden. Fehler: "
            "Zufallsquelle versagt\"}");
  EXPECT_FALSE(Busy());
  EXPECT_TRUE(agent.frames().empty());
}

// With no agent logged in no frame can be sent and no answer can come: the call gets the
// time-out body at once instead of after the whole wait.
TEST_F(HttpApiTest, NoAgentAnswersTheTimeOutAtOnce) {
  Start();
  const auto begin = std::chrono::steady_clock::now();
  const auto r = HttpRequest(http_port(), "/exec?command=ping");
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_EQ(r.body, TimeoutBody("ping"));
  EXPECT_LT(waited, 5s);
  // A connection that has not logged in is no agent either.
  test::TestAgent silent(agent_port());
  EXPECT_EQ(HttpRequest(http_port(), "/exec?command=ping", "GET", "", 5s).body,
            TimeoutBody("ping"));
}

// A call that waits for an agent which does not answer holds up neither the status page nor
// the busy answers of further calls.
TEST_F(HttpApiTest, WaitingCallsNeverDelayTheStatusPage) {
  Start(3s);
  AgentThread agent(agent_port(), [](const CommandFrame&) { return std::vector<std::string>{}; });
  auto waiting = std::async(std::launch::async,
                            [&] { return HttpRequest(http_port(), "/exec?command=warten").body; });
  ASSERT_TRUE(WaitFor([&] { return agent.frames().size() == 1; }));
  std::vector<std::future<std::string>> others;
  for (int i = 0; i < 50; ++i) {
    others.push_back(std::async(std::launch::async, [&, i] {
      return HttpRequest(http_port(), i % 2 == 0 ? "/" : "/exec?command=auch", "GET", "", 2s).body;
    }));
  }
  for (int i = 0; i < 50; ++i) {
    const std::string body = others[i].get();
    if (i % 2 == 0) {
      EXPECT_TRUE(body.starts_with(kStatusHead)) << body;
    } else {
      EXPECT_EQ(body, kBusyBody);
    }
  }
  EXPECT_EQ(waiting.wait_for(0s), std::future_status::timeout);
  clock_.Advance(3s);
  EXPECT_EQ(waiting.get(), TimeoutBody("warten"));
}

TEST_F(HttpApiTest, KeepAliveAndMalformedRequests) {
  Start();
  AgentThread agent(agent_port(), Echo());
  test::HttpConnection conn(http_port());
  const auto a = conn.Get("/clientcount");
  EXPECT_EQ(a.body, "Connections: 1");
  EXPECT_TRUE(a.keep_alive);
  EXPECT_EQ(conn.Get("/exec?command=wieder").body, "wieder");

  const std::string reply = test::RawExchange(http_port(), "THIS IS NOT HTTP\r\n\r\n");
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply;
  EXPECT_EQ(AgentCount(), 1);
  EXPECT_EQ(HttpRequest(http_port(), "/exec?command=danach").body, "danach");

  // Requests sent in one piece on one connection: one with header fields of some kilobytes,
  // one with a body, one that closes the connection; each is answered in turn.
  std::string fields;
  for (int i = 0; i < 40; ++i)
    fields += "X-Feld-" + std::to_string(i) + ": " + std::string(150, 'f') + "\r\n";
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string pipelined = "GET /clientcount HTTP/1.1\r\n" + host + fields + "\r\n" +
                                "POST /exec?command=mit-body HTTP/1.1\r\n" + host +
                                "Content-Length: 5\r\n\r\nabcde" + "GET /clientcount HTTP/1.1\r\n" +
                                host + "Connection: close\r\n\r\n";
  const std::string replies = test::RawExchange(http_port(), pipelined);
  size_t at = 0;
  for (const std::string body : {"Connections: 1", "mit-body", "Connections: 1"}) {
    SCOPED_TRACE(body);
    ASSERT_EQ(replies.compare(at, 15, "HTTP/1.1 200 OK"), 0) << replies.substr(at);
    const size_t end = replies.find("\r\n\r\n", at) + 4;
    ASSERT_EQ(replies.compare(end, body.size(), body), 0) << replies.substr(at);
    at = end + body.size();
  }
  EXPECT_EQ(at, replies.size());
}

// The response's status code, 0 when none arrived.
int StatusOf(const std::string& response) {
  return response.starts_with("HTTP/1.") && response.size() >= 12 ? std::stoi(response.substr(9, 3))
                                                                  : 0;
}

bool HasHeader(const std::string& response, const std::string& line) {
  const size_t end = response.find("\r\n\r\n");
  return response.substr(0, end).find("\r\n" + line + "\r\n") != std::string::npos;
}

// Requests from senders other than the hub's callers run nothing; the callers' requests run
// as before. Each request is sent raw from this computer, the way a browser, a proxy or an
// attacker would; every answer tells browsers not to guess its type.
TEST_F(HttpApiTest, OnlyTheHubsCallersAreServed) {
  HttpAccess access;
  access.callers.host_names = {"praxis-pc"};
  access.callers.origins = {"https://termine.example"};
  Start(30s, std::move(access));
  AgentThread agent(agent_port(), Echo());
  const std::string port = std::to_string(http_port());
  const std::string exec = "GET /exec?command=probe HTTP/1.1\r\n";
  const std::string local = "Host: 127.0.0.1:" + port + "\r\n";
  const std::string end = "Connection: close\r\n\r\n";
  const std::string allowed = "Origin: https://termine.example\r\n";
  const std::string preflight =
      "OPTIONS /exec?command=probe HTTP/1.1\r\n" + local + "Access-Control-Request-Method: GET\r\n";
  const std::string smuggled = "GET /exec?command=SMUGGLED HTTP/1.1\r\n" + local + "\r\n";
  auto post = [&](const std::string& codings) {
    return "POST /clientcount HTTP/1.1\r\n" + local + "Transfer-Encoding: " + codings + "\r\n" +
           end + smuggled;
  };
  auto with_length = [&](const std::string& fields) {
    return "POST /clientcount HTTP/1.1\r\n" + local + fields + end + "a=1" + smuggled;
  };
  const struct {
    const char* name;
    std::string request;
    int status;
    bool runs;                // the agent gets a frame
    std::string header = "";  // a header line the response carries
  } kCases[] = {
      {"IP literal", exec + local + end, 200, true},
      {"IPv6 literal", exec + "Host: [::1]:" + port + "\r\n" + end, 200, true},
      {"localhost in capitals", exec + "Host: LOCALHOST:" + port + "\r\n" + end, 200, true},
      {"another loopback address", exec + "Host: 127.0.0.2\r\n" + end, 200, true},
      {"the computer's own name", exec + "Host: Praxis-PC\r\n" + end, 403, false},
      {"0.0.0.0", exec + "Host: 0.0.0.0:" + port + "\r\n" + end, 421, false},
      {"[::]", exec + "Host: [::]:" + port + "\r\n" + end, 421, false},
      {"a foreign name (DNS rebinding)", exec + "Host: attacker.example:" + port + "\r\n" + end,
       421, false},
      {"absolute form naming 0.0.0.0",
       "GET http://0.0.0.0:" + port + "/exec?command=probe HTTP/1.1\r\n" + local + end, 421, false},
      {"absolute form naming the own name",
       "GET http://praxis-pc:" + port + "/exec?command=probe HTTP/1.1\r\n" + local + end, 403,
       false},
      {"absolute form naming localhost",
       "GET http://localhost:" + port + "/exec?command=probe HTTP/1.1\r\nHost: 0.0.0.0\r\n" + end,
       200, true},
      {"absolute form with a user", "GET http://x@localhost/exec HTTP/1.1\r\n" + local + end, 400,
       false},
      {"no Host with HTTP/1.1", exec + end, 400, false},
      {"two Hosts", exec + local + local + end, 400, false},
      {"no Host with HTTP/1.0", "GET /exec?command=probe HTTP/1.0\r\n\r\n", 200, true},
      {"cross-site page", exec + local + "Sec-Fetch-Site: cross-site\r\n" + end, 403, false},
      {"same-site page", exec + local + "Sec-Fetch-Site: same-site\r\n" + end, 403, false},
      {"empty Sec-Fetch-Site", exec + local + "Sec-Fetch-Site: \r\n" + end, 403, false},
      {"unknown Sec-Fetch-Site", exec + local + "Sec-Fetch-Site: cross-origin\r\n" + end, 403,
       false},
      {"listed Sec-Fetch-Site", exec + local + "Sec-Fetch-Site: none, cross-site\r\n" + end, 403,
       false},
      {"two Sec-Fetch-Site",
       exec + local + "Sec-Fetch-Site: none\r\nSec-Fetch-Site: cross-site\r\n" + end, 400, false},
      {"typed by the user", exec + local + "Sec-Fetch-Site: none\r\n" + end, 200, true},
      {"same origin", exec + local + "Sec-Fetch-Site: same-origin\r\n" + end, 200, true},
      {"unknown origin", exec + local + "Origin: https://evil.example\r\n" + end, 403, false},
      {"opaque origin", exec + local + "Origin: null\r\n" + end, 403, false},
      {"two origins", exec + local + allowed + "Origin: https://evil.example\r\n" + end, 400,
       false},
      {"allowed origin", exec + local + allowed + "Sec-Fetch-Site: cross-site\r\n" + end, 200, true,
       "Access-Control-Allow-Origin: https://termine.example"},
      {"the hub's own origin", exec + local + "Origin: http://127.0.0.1:" + port + "\r\n" + end,
       200, true},
      {"the own origin under the own name",
       exec + "Host: praxis-pc\r\nOrigin: http://praxis-pc\r\n" + end, 403, false},
      {"WebSocket of an allowed origin",
       exec + local + allowed +
           "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
       400, false},
      {"preflight of an allowed origin", preflight + allowed + end, 204, false, "Vary: Origin"},
      {"private network preflight",
       preflight + allowed + "Access-Control-Request-Private-Network: true\r\n" + end, 204, false,
       "Access-Control-Allow-Private-Network: true"},
      {"preflight of an unknown origin", preflight + "Origin: https://evil.example\r\n" + end, 403,
       false},
      {"HEAD", "HEAD /exec?command=probe HTTP/1.1\r\n" + local + end, 200, false},
      {"chunked, identity", post("chunked, identity"), 400, false},
      {"identity", post("identity"), 400, false},
      {"xchunked", post("xchunked"), 400, false},
      {"chunked, gzip", post("chunked, gzip"), 400, false},
      {"gzip, chunked", post("gzip, chunked"), 501, false},
      {"chunked and a length",
       "POST /clientcount HTTP/1.1\r\n" + local +
           "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n" + end + "0\r\n\r\n",
       400, false},
      {"a list of lengths", with_length("Content-Length: 3, 3\r\n"), 400, false},
      {"the length twice", with_length("Content-Length: 3\r\nContent-Length: 3\r\n"), 400, false},
      {"a folded field", exec + local + "X-Notiz: eins\r\n zwei\r\n" + end, 400, false},
      {"a folded Host", exec + "Host: localhost\r\n\t.attacker.example\r\n" + end, 400, false},
  };
  size_t frames = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string response = test::RawExchange(http_port(), c.request);
    EXPECT_EQ(StatusOf(response), c.status) << response;
    EXPECT_TRUE(HasHeader(response, "X-Content-Type-Options: nosniff")) << response;
    EXPECT_TRUE(HasHeader(response, "Cache-Control: no-store")) << response;
    if (!c.header.empty()) {
      EXPECT_TRUE(HasHeader(response, c.header)) << response;
    }
    if (c.status == 421 || c.status == 403) {
      EXPECT_TRUE(HasHeader(response, "Content-Type: text/plain; charset=UTF-8")) << response;
    }
    if (c.runs) ++frames;
    EXPECT_EQ(agent.frames().size(), frames);
  }
  for (const auto& f : agent.frames()) EXPECT_EQ(f.cmd, "probe");
}

// A chunk-size line, its extensions and the trailer fields are held to a few kilobytes, as
// the header block is: a longer one, or one that never ends, gets 400 and the connection
// closes, instead of growing the hub's memory or keeping the client waiting.
TEST_F(HttpApiTest, ChunkLinesAndTrailersAreBounded) {
  Start();
  const std::string head =
      "POST /clientcount HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
      "Transfer-Encoding: chunked\r\n\r\n";
  const std::string many(1 << 20, 'a');
  const struct {
    const char* name;
    std::string body;
    int status;
  } kCases[] = {
      {"a short extension", "5;a=b\r\nhallo\r\n0\r\n\r\n", 200},
      {"a trailer", "5\r\nhallo\r\n0\r\nX-Summe: 5\r\n\r\n", 200},
      {"an extension without end", "5;a=" + many, 400},
      {"an unclosed quoted extension", "5;a=\"x\r\nhallo\r\n0\r\n\r\n", 400},
      {"a long extension", "5;a=" + std::string(10000, 'b') + "\r\nhallo\r\n0\r\n\r\n", 400},
      {"a trailer without end", "5\r\nhallo\r\n0\r\nX-Summe: " + many, 400},
      {"a chunk size with many zeros", std::string(10000, '0') + "5\r\nhallo\r\n0\r\n\r\n", 400},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string response = test::RawExchange(http_port(), head + c.body);
    EXPECT_EQ(StatusOf(response), c.status) << response.substr(0, 200);
  }
}

// A web page of another site in a real browser: images, frames, objects, style sheets,
// scripts, media, forms and fetches try to run a command through every name of this
// computer (localhost, 0.0.0.0, its host name, its network address, which is also in
// allowedclients). None runs unless the page's origin is allowed, and then only what the
// page asks with its origin, whose answer it may read. In a network namespace of the test's
// own, 192.0.2.10 stands for the computer's network address.
TEST_F(HttpApiTest, BrowserPagesOfOtherSitesRunNothing) {
  if (!test::InOwnNetworkNamespace({"192.0.2.10"})) return;
  const std::filesystem::path chromium = "/usr/bin/chromium";
  ASSERT_TRUE(std::filesystem::exists(chromium)) << "scripts/install-deps installs chromium";
  const test::LocalHttpServer::Response html{.content_type = "text/html; charset=utf-8"};
  test::LocalHttpServer allowed_site(html);
  test::LocalHttpServer foreign_site(html);
  HttpAccess access;
  access.callers.host_names = {"praxis-pc"};
  access.callers.origins = {allowed_site.BaseUrl()};
  // The browser's own computer is one whose programs may call: its pages still may not.
  access.callers.clients = {*ParseAddressRange("192.0.2.10")};
  access.callers.client_token = "k7Qw-2vLp-9xRt";
  Start(30s, std::move(access));
  AgentThread agent(agent_port(), Echo());
  const std::string port = std::to_string(http_port());
  const std::string hub = "http://localhost:" + port;
  const test::TempDir profile;
  // The page as the browser shows it once its scripts are done; its title tells how the
  // CORS fetch ended.
  auto browse = [&](const std::string& url) {
    return test::RunProgram(chromium,
                            {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update",
                             "--disable-sync", "--user-data-dir=" + profile.path().string(),
                             "--host-resolver-rules=MAP praxis-pc 127.0.0.1",
                             "--virtual-time-budget=10000", "--dump-dom", url},
                            {}, {}, 60s)
        .out;
  };
  auto visit = [&](test::LocalHttpServer& site, const std::string& body) {
    auto page = html;
    page.body =
        "<!DOCTYPE html><html><head><title>start</title></head><body>" + body + "</body></html>";
    site.Respond(page);
    return browse(site.BaseUrl() + "/");
  };
  const std::string cors_fetch =
      "fetch('" + hub +
      "/exec?command=cors').then(r => r.text())"
      ".then(t => { document.title = 'read:' + t; }, () => { document.title = 'refused'; });";

  std::string attempts = "<script>" + cors_fetch + "</script>";
  int form = 0;
  for (const std::string host : {"localhost", "0.0.0.0", "praxis-pc", "192.0.2.10"}) {
    const std::string exec = "http://" + host + ":" + port + "/exec";
    const std::string frame = "ziel" + std::to_string(++form);
    attempts += "<img src='" + exec + "?command=img'>" + "<iframe src='" + exec +
                "?command=frame'></iframe><object data='" + exec +
                "?command=object'></object><link rel=stylesheet href='" + exec +
                "?command=style'><script src='" + exec + "?command=script'></script>" +
                "<video src='" + exec + "?command=video'></video>" + "<iframe name=" + frame +
                "></iframe><form method=GET target=" + frame + " action='" + exec +
                "'><input name=command value=form></form><form method=POST target=" + frame +
                " action='" + exec + "?command=post'></form><script>fetch('" + exec +
                "?command=nocors', {mode: 'no-cors'});</script>";
  }
  attempts += "<script>for (const f of document.forms) f.submit();</script>";
  const std::string refused = visit(foreign_site, attempts);
  EXPECT_NE(refused.find("<title>refused</title>"), std::string::npos) << refused;
  EXPECT_TRUE(agent.frames().empty());
  // A link opened from another program (a mail, a PDF) is a navigation the user did not
  // type. The browser tells so to localhost; to the network address it sends no Fetch
  // Metadata, and without the token its address alone runs nothing.
  const std::string local_link = browse(hub + "/exec?command=link");
  EXPECT_NE(local_link.find("Befehle nimmt der Dienst nur"), std::string::npos) << local_link;
  const std::string lan_link = browse("http://192.0.2.10:" + port + "/exec?command=link");
  EXPECT_NE(lan_link.find("ohne gültigen clienttoken"), std::string::npos) << lan_link;
  EXPECT_TRUE(agent.frames().empty());
  EXPECT_NE(browse(hub + "/").find("Quilmo Devices-Service, 1 Connection(s)."), std::string::npos);

  const std::string read = visit(allowed_site, "<script>" + cors_fetch + "</script>");
  EXPECT_NE(read.find("<title>read:cors</title>"), std::string::npos) << read;
  ASSERT_EQ(agent.frames().size(), 1u);
  EXPECT_EQ(agent.frames()[0].cmd, "cors");

  // A program on the same computer with the token runs its command.
  const std::string program =
      test::RawExchange("192.0.2.10", "192.0.2.10", http_port(),
                        "GET /exec?command=programm HTTP/1.1\r\nHost: 192.0.2.10\r\n"
                        "Authorization: Bearer k7Qw-2vLp-9xRt\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(program.ends_with("\r\n\r\nprogramm")) << program;
  ASSERT_EQ(agent.frames().size(), 2u);
  EXPECT_EQ(agent.frames()[1].cmd, "programm");
}

// The client module and the example page that a web application copies (web/), in a real
// browser on a page of an allowed origin: each outcome of a call is told as its kind, and a
// page of another origin learns that it was refused.
TEST_F(HttpApiTest, ClientModuleTellsEachOutcomeInABrowser) {
  const std::filesystem::path chromium = "/usr/bin/chromium";
  ASSERT_TRUE(std::filesystem::exists(chromium)) << "scripts/install-deps installs chromium";
  const std::filesystem::path web = std::filesystem::path(QUILMO_SOURCE_DIR) / "web";
  const std::string page = platform::ReadFileBytes(web / "example.html").value_or("");
  const std::string module = platform::ReadFileBytes(web / "kivo2-client.js").value_or("");
  ASSERT_FALSE(page.empty() || module.empty());
  const test::LocalHttpServer::Response missing{.status = 404, .reason = "Not Found"};
  test::LocalHttpServer site(missing);
  test::LocalHttpServer foreign_site(missing);
  for (auto* s : {&site, &foreign_site}) {
    s->RespondAt("/kivo2-client.js",
                 {.body = module, .content_type = "text/javascript; charset=utf-8"});
  }
  std::atomic<bool> failing = false;  // the hub cannot make a request id
  HttpAccess access;
  access.callers.origins = {site.BaseUrl()};
  Start(30s, std::move(access), [&failing]() -> std::string {
    if (failing) throw std::runtime_error("Zufallsquelle versagt");
    return platform::NewGuid();
  });
  const std::string hub = "http://127.0.0.1:" + std::to_string(http_port());
  const test::TempDir profile;
  // The kinds the example page lists once it has run `commands` at once from `from`.
  auto kinds = [&](test::LocalHttpServer& from, const std::vector<std::string>& commands) {
    std::string target = "/example.html?hub=" + hub;
    for (const auto& command : commands) target += "&run=" + command;
    from.RespondAt(target, {.body = page, .content_type = "text/html; charset=utf-8"});
    const std::string dom =
        test::RunProgram(chromium,
                         {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                          "--disable-background-networking", "--disable-component-update",
                          "--disable-sync", "--user-data-dir=" + profile.path().string(),
                          "--virtual-time-budget=15000", "--dump-dom", from.BaseUrl() + target},
                         {}, {}, 60s)
            .out;
    EXPECT_NE(dom.find("<title>fertig</title>"), std::string::npos) << dom;
    std::multiset<std::string> found;
    const std::string marker = "data-kind=\"";
    for (size_t at = dom.find(marker); at != std::string::npos; at = dom.find(marker, at + 1)) {
      const size_t start = at + marker.size();
      found.insert(dom.substr(start, dom.find('"', start) - start));
    }
    return found;
  };
  using Kinds = std::multiset<std::string>;
  EXPECT_EQ(kinds(site, {"ping"}), Kinds{"timeout"});  // no agent is logged in
  failing = true;
  EXPECT_EQ(kinds(site, {"karte"}), Kinds{"error"});
  failing = false;
  AgentThread agent(agent_port(), [](const CommandFrame& f) {
    std::this_thread::sleep_for(1500ms);  // the second call comes while this one waits
    return std::vector<std::string>{f.id + "::" + f.cmd};
  });
  ASSERT_TRUE(WaitFor([&] { return AgentCount() == 1; }));
  EXPECT_EQ(kinds(site, {"eins", "zwei"}), (Kinds{"answer", "busy"}));
  EXPECT_EQ(kinds(foreign_site, {"fremd"}), Kinds{"refused"});
  ASSERT_EQ(agent.frames().size(), 1u);  // the busy call and the foreign page sent nothing
}

// A client that sends "Expect: 100-continue" gets the interim answer at once and sends its
// body then.
TEST_F(HttpApiTest, ExpectContinueIsAnsweredAtOnce) {
  Start();
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), http_port()});
  asio::write(socket,
              asio::buffer(std::string("POST /clientcount HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                       "Content-Length: 4\r\nExpect: 100-continue\r\n\r\n")));
  std::string got(64, '\0');
  socket.non_blocking(false);
  const size_t n = socket.read_some(asio::buffer(got));  // blocks until the server speaks
  EXPECT_EQ(got.substr(0, n), "HTTP/1.1 100 Continue\r\n\r\n");
  asio::write(socket, asio::buffer(std::string("a=bc")));
  asio::streambuf rest;
  ErrorCode ec;
  asio::read_until(socket, rest, "Connections: 0", ec);
  EXPECT_FALSE(ec) << ec.message();
}

// The HTTP port is bounded like the agent port: an address holds a few connections, all
// addresses together some more; beyond either, the oldest idle connection goes (of the
// address itself, once it has sat idle for a while, or of the address with the most), and
// a busy one never does. This computer's programs count to the total only. In a network
// namespace of the test's own, 192.0.2.10 is this computer and 192.0.2.2 to .4 others.
TEST_F(HttpApiTest, ConnectionsAreBoundedPerAddressAndInAll) {
  if (!test::InOwnNetworkNamespace({"192.0.2.10", "192.0.2.2", "192.0.2.3", "192.0.2.4"})) return;
  HttpAccess access;
  access.limits.per_address = 3;
  access.limits.total = 6;
  access.callers.clients = {*ParseAddressRange("192.0.2.0/24")};
  access.callers.client_token = "k7Qw-2vLp-9xRt";
  Start(30s, std::move(access));
  AgentThread agent(agent_port(), [](const CommandFrame&) { return std::vector<std::string>{}; });
  auto open = [&](const char* from) {
    return std::make_unique<TestAgent>(http_port(), false, from, "192.0.2.10");
  };
  // A call that waits for the agent is busy, not idle.
  auto call = open("192.0.2.2");
  call->SendRaw(
      "GET /exec?command=warten HTTP/1.1\r\nHost: 192.0.2.10\r\n"
      "Authorization: Bearer k7Qw-2vLp-9xRt\r\n\r\n");
  ASSERT_TRUE(WaitFor([&] { return agent.frames().size() == 1; }));  // "warten" is in flight
  std::vector<std::unique_ptr<TestAgent>> a;
  for (int i = 0; i < 2; ++i) a.push_back(open("192.0.2.2"));
  // a[0] and a[1] have been taken (a call from this computer comes after them) and sit idle
  // for a while.
  Settle();
  clock_.Advance(1s);
  // The address's fourth and fifth: its oldest idle ones go, not the busy call.
  a.push_back(open("192.0.2.2"));
  EXPECT_TRUE(a[0]->WaitClosed(2s));
  a.push_back(open("192.0.2.2"));
  EXPECT_TRUE(a[1]->WaitClosed(2s));
  // The sixth comes while the address floods the hub with new connections: it is closed
  // at once, and the newest idle ones stay.
  a.push_back(open("192.0.2.2"));
  EXPECT_TRUE(a[4]->WaitClosed(2s));
  EXPECT_FALSE(a[2]->WaitClosed(100ms));
  std::vector<std::unique_ptr<TestAgent>> b;
  for (int i = 0; i < 2; ++i) b.push_back(open("192.0.2.3"));
  // Six in all (the busy call, a[2], a[3], b[0], b[1], and one more): the next makes the
  // address with the most, 192.0.2.2, give up its oldest idle one.
  auto c = open("192.0.2.4");
  EXPECT_FALSE(a[2]->WaitClosed(200ms));
  auto d = open("192.0.2.4");
  EXPECT_TRUE(a[2]->WaitClosed(2s));
  EXPECT_FALSE(a[3]->WaitClosed(100ms));
  EXPECT_FALSE(b[0]->WaitClosed(100ms));
  EXPECT_FALSE(c->WaitClosed(100ms));
  // The web application on this computer is served all along, however many connections it
  // holds itself.
  std::vector<std::unique_ptr<TestAgent>> tabs;
  for (int i = 0; i < 8; ++i) tabs.push_back(std::make_unique<TestAgent>(http_port()));
  EXPECT_EQ(HttpRequest(http_port(), "/clientcount", "GET", "", 2s).body, "Connections: 1");
  EXPECT_FALSE(tabs.back()->WaitClosed(100ms));
  EXPECT_TRUE(Busy());
  EXPECT_FALSE(call->WaitClosed(100ms));
}

// A connection must send its request's header within the header limit of its start, and
// may wait between requests up to the keep-alive limit; then the hub closes it (within the
// second its sweep takes).
TEST_F(HttpApiTest, IdleAndSlowConnectionsAreClosed) {
  HttpAccess access;
  access.limits.head_limit = 2s;
  access.limits.keep_alive = 5s;
  Start(30s, std::move(access));
  TestAgent silent(http_port());
  TestAgent unfinished(http_port());
  unfinished.SendRaw("GET / HTTP/1.1\r\nHost: localhost\r\n");
  TestAgent idle(http_port());
  idle.SendRaw("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_EQ(idle.ReadLine(), "HTTP/1.1 200 OK");
  Settle();
  // Each step moves the clock and tells which are open after it.
  const struct {
    std::chrono::milliseconds step;
    bool silent_open, unfinished_open, idle_open;
  } kSteps[] = {
      {1900ms, true, true, true},    // within the header limit
      {1100ms, false, false, true},  // past it, within the keep-alive limit
      {1000ms, false, false, true},
      {1500ms, false, false, false},  // past the keep-alive limit
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.step.count());
    clock_.Advance(s.step);
    for (const auto& [client, open] : {std::pair{&silent, s.silent_open},
                                       {&unfinished, s.unfinished_open},
                                       {&idle, s.idle_open}}) {
      EXPECT_EQ(client->WaitClosed(open ? 100ms : 2s), !open);
    }
  }
  // After a pause between requests, the header limit counts from the next request's first
  // byte: a header that has not ended then is closed long before the keep-alive limit.
  TestAgent slow(http_port());
  slow.SendRaw("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_EQ(slow.ReadLine(), "HTTP/1.1 200 OK");
  clock_.Advance(1500ms);  // idle, within the keep-alive limit
  slow.SendRaw("GET /");
  Settle();
  clock_.Advance(1500ms);
  EXPECT_FALSE(slow.WaitClosed(100ms));
  clock_.Advance(1500ms);  // 4.5 s after its response, within its keep-alive limit
  EXPECT_TRUE(slow.WaitClosed(2s));
}

// Clients of this computer that send their requests slowly (or not at all) cannot keep the
// web application out: at the total cap the one that has waited longest for a whole
// request goes for the newcomer, never a call being answered; and a request's body has its
// own deadline after the header.
TEST_F(HttpApiTest, SlowRequestsMakeRoomAtTheCapAndEndAtTheirDeadline) {
  HttpAccess access;
  access.limits.total = 4;
  access.limits.head_limit = 5s;
  access.limits.body_limit = 3s;
  Start(30s, std::move(access));
  AgentThread agent(agent_port(), [](const CommandFrame&) { return std::vector<std::string>{}; });
  // A call that waits for the agent holds one place and keeps it.
  TestAgent call(http_port());
  call.SendRaw("GET /exec?command=warten HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_TRUE(WaitFor([&] { return agent.frames().size() == 1; }));
  // Three that trickle: a head without its end, a head whose body never ends, a bare one.
  TestAgent head(http_port());
  head.SendRaw("GET /info HTTP/1.1\r\nHost: localhost\r\nX-Langsam: ");
  TestAgent body(http_port());
  body.SendRaw("POST /info HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nab");
  TestAgent bare(http_port());
  // The web application's calls are served, each in place of the oldest that waits for a
  // whole request (another slow one fills the place again); the call waiting for the agent
  // stays.
  std::vector<std::unique_ptr<TestAgent>> refills;
  for (TestAgent* goes : {&head, &body, &bare}) {
    EXPECT_EQ(HttpRequest(http_port(), "/clientcount", "GET", "", 2s).body, "Connections: 1");
    EXPECT_TRUE(goes->WaitClosed(2s));
    refills.push_back(std::make_unique<TestAgent>(http_port()));
  }
  EXPECT_FALSE(call.WaitClosed(100ms));
  EXPECT_TRUE(Busy());

  // A body that trickles ends at its deadline after the header, long before 120 s.
  TestAgent trickle(http_port());
  trickle.SendRaw("POST / HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\nab");
  Settle();
  clock_.Advance(2s);
  trickle.SendRaw("cd");
  Settle();
  clock_.Advance(500ms);
  EXPECT_FALSE(trickle.WaitClosed(100ms));
  clock_.Advance(1600ms);  // 3.1 s after its header
  EXPECT_TRUE(trickle.WaitClosed(2s));
}

// A program at an address of allowedclients runs commands with the clienttoken and nothing
// without it; such refusals are logged once for a while, with their count.
// A refused page's answer names its origin and the key that lets it in; the log tells each
// refused origin and address at most once per interval, then with the count in between.
TEST_F(HttpApiTest, RefusedCallersAreLoggedOncePerIntervalWithACount) {
  HttpAccess access;
  access.callers.origins = {"https://praxis.example"};
  access.limits.log_interval = 400ms;
  ::testing::internal::CaptureStderr();
  Start(30s, std::move(access));
  auto call = [&](const std::string& fields) {
    return test::RawExchange(http_port(),
                             "GET /exec?command=x HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Connection: close\r\n" +
                                 fields + "\r\n");
  };
  for (int i = 0; i < 3; ++i) {
    const std::string refused = call("Origin: https://fremd.example\r\n");
    EXPECT_EQ(StatusOf(refused), 403);
    EXPECT_TRUE(
        refused.ends_with("\r\n\r\nAufruf aus der Webseite https://fremd.example: Der "
                          "Dienst nimmt ihn nicht an. Soll diese Seite den Dienst "
                          "aufrufen, tragen Sie ihren Ursprung in alloworigins in "
                          "Kivo2.conf ein."))
        << refused;
  }
  EXPECT_EQ(StatusOf(call("Origin: https://andere.example\r\n")), 403);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(StatusOf(test::RawExchange(http_port(),
                                         "GET /exec HTTP/1.1\r\nHost: 10.1.2.3\r\n"
                                         "Connection: close\r\n\r\n")),
              403);
  }
  clock_.Advance(400ms);
  EXPECT_EQ(StatusOf(call("Origin: https://fremd.example\r\n")), 403);
  Stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  auto count = [&](const std::string& part) {
    size_t n = 0;
    for (size_t at = log.find(part); at != std::string::npos; at = log.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("Aufruf aus der Webseite https://fremd.example von 127.0.0.1 abgewiesen"), 2u)
      << log;
  EXPECT_EQ(count("https://fremd.example von 127.0.0.1 abgewiesen (3 solche Aufrufe seit der "
                  "letzten Meldung); soll diese Seite den Dienst aufrufen, tragen Sie ihren "
                  "Ursprung in alloworigins in Kivo2.conf ein."),
            1u)
      << log;
  EXPECT_EQ(count("Aufruf aus der Webseite https://andere.example"), 1u) << log;
  EXPECT_EQ(count("Aufruf von 127.0.0.1 abgewiesen; den Dienst rufen nur"), 1u) << log;
}

TEST_F(HttpApiTest, AllowedClientsNeedTheTokenAndRefusalsAreLoggedOnce) {
  if (!test::InOwnNetworkNamespace({"192.0.2.10", "192.0.2.11"})) return;
  HttpAccess access;
  access.callers.clients = {*ParseAddressRange("192.0.2.11")};
  access.callers.client_token = "k7Qw-2vLp-9xRt";
  ::testing::internal::CaptureStderr();
  Start(30s, std::move(access));
  AgentThread agent(agent_port(), Echo());
  auto exec = [&](const std::string& command, const std::string& fields) {
    return test::RawExchange("192.0.2.11", "192.0.2.10", http_port(),
                             "GET /exec?command=" + command +
                                 " HTTP/1.1\r\nHost: 192.0.2.10\r\nConnection: close\r\n" + fields +
                                 "\r\n");
  };
  EXPECT_EQ(StatusOf(exec("ohne", "")), 403);
  EXPECT_EQ(StatusOf(exec("falsch", "Authorization: Bearer k7Qw\r\n")), 403);
  const std::string served = exec("mit", "Authorization: Bearer k7Qw-2vLp-9xRt\r\n");
  EXPECT_EQ(StatusOf(served), 200);
  EXPECT_TRUE(served.ends_with("\r\n\r\nmit")) << served;
  ASSERT_EQ(agent.frames().size(), 1u);
  EXPECT_EQ(agent.frames()[0].cmd, "mit");
  Stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string line = "Aufruf von 192.0.2.11 ohne gültigen clienttoken abgewiesen";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
  EXPECT_EQ(log.find("k7Qw"), std::string::npos) << log;
}

}  // namespace
}  // namespace quilmo::hub
