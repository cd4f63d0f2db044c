#include "hub/agents/socks_com.h"

#include <gtest/gtest.h>

#include <thread>

#include "hub/manual_clock.h"
#include "hub/test_agent.h"
#include "support/network_namespace.h"
#include "support/on_io.h"
#include "support/temp_dir.h"
#include "support/test_cert.h"
#include "support/wait.h"

namespace quilmo::hub {
namespace {

using namespace std::chrono_literals;
using test::TestAgent;

constexpr auto kInterval = 100ms;

template <typename Pred>
bool Eventually(Pred pred) {
  return test::WaitUntil(pred, 3000ms);
}

bool IsKeepAlive(const std::optional<std::string>& line) {
  if (!line) return false;
  const auto frame = ParseCommandFrame(*line);
  return frame && frame->id.empty() && frame->cmd == "aktiv";
}

class AgentServerTest : public ::testing::Test {
 protected:
  void Start(AgentServerSettings settings = {}) {
    settings.port = 0;
    settings.keepalive_interval = kInterval;
    settings.log_prefix = "test";
    server_ = std::make_unique<TTCPSOCKServer>(
        io_, std::move(settings), manual_time_ ? static_cast<HubClock&>(clock_) : SteadyHubClock());
    server_->Activate();
    thread_ = std::thread([this] { io_.run(); });
  }

  // Stops the server and its io thread, as at the end of every test; what the server logged
  // is complete then.
  void Stop() {
    if (thread_.joinable()) {
      asio::post(io_, [this] { server_->Deactivate(); });
      work_.reset();
      thread_.join();
    }
    server_.reset();
  }
  // A new server with `settings` in place of the one before.
  void Restart(AgentServerSettings settings) {
    Stop();
    work_.emplace(io_.get_executor());
    io_.restart();  // dropping the last work guard stopped the io_context
    Start(std::move(settings));
  }
  // Start, with the server's time on clock_: it moves only when the test moves it.
  void StartOnManualClock(AgentServerSettings settings = {}) {
    manual_time_ = true;
    Start(std::move(settings));
  }
  void TearDown() override { Stop(); }

  uint16_t port() { return server_->Port(); }
  // The server's state, asked on its io thread.
  int Count() {
    return test::OnIo(io_, [this] { return server_->ConnectionCount(); });
  }
  // Whether `call` has not ended, asked on the io thread: the server is busy exactly while
  // the call it sent last has not ended.
  bool InFlight(const std::shared_ptr<PendingCall>& call) {
    return test::OnIo(io_, [&] { return !call->ended(); });
  }
  // Sends a command as /exec does: its call, or null while busy.
  std::shared_ptr<PendingCall> Send(const std::string& id, const std::string& text = "scan",
                                    const std::string& params = "") {
    return test::OnIo(io_, [&] { return server_->WriteToClientIfIdle(id, text, params); });
  }
  // How `call` ends, waited for on the io thread; kTimedOut after `limit`.
  PendingCall::State Ended(const std::shared_ptr<PendingCall>& call,
                           std::chrono::milliseconds limit = 5000ms) {
    return asio::co_spawn(io_, call->Wait(limit), asio::use_future).get();
  }
  std::string AnswerOf(const std::shared_ptr<PendingCall>& call) {
    return test::OnIo(io_, [&] { return call->TakeAnswer(); });
  }

  // A logged-in agent (empty password configured).
  std::unique_ptr<TestAgent> Connect(const std::string& password = "") {
    EXPECT_TRUE(Eventually([&] { return Count() == 0; }));
    auto agent = std::make_unique<TestAgent>(port());
    agent->Login(password);
    EXPECT_EQ(agent->ReadLine(), "OK");
    return agent;
  }

  test::ManualClock clock_;
  bool manual_time_ = false;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{
      std::in_place, io_.get_executor()};
  std::unique_ptr<TTCPSOCKServer> server_;
  std::thread thread_;
};

TEST_F(AgentServerTest, LoginRepliesOverTheWire) {
  const struct {
    const char* name;
    std::string configured;
    std::string payload;
    std::string reply;
    bool stays_open;
  } kCases[] = {
      {"right password", "geheim", "password::geheim", "OK", true},
      {"wrong password", "geheim", "password::geheIm", "Passwort falsch.", false},
      {"not a login while a password is set", "geheim", "PASSWORD::geheim", "Passwort falsch.",
       false},
      {"empty password", "", "password::", "OK", true},
      {"bare word without password", "", "password", "Passwort falsch.", false},
      {"greeting without password", "", "PASSWORD::x", "Hello vom Server", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    AgentServerSettings s;
    s.password = c.configured;
    Restart(s);

    TestAgent agent(port());
    agent.SendPayload(c.payload);
    EXPECT_EQ(agent.ReadLine(), c.reply);
    if (c.stays_open) {
      EXPECT_TRUE(IsKeepAlive(agent.ReadLine()));
      EXPECT_EQ(Count(), 1);
    } else {
      EXPECT_TRUE(agent.WaitClosed());
      EXPECT_TRUE(Eventually([&] { return Count() == 0; }));
    }
  }
}

TEST_F(AgentServerTest, ServesOneAgentAtATime) {
  Start();
  auto first = Connect();
  TestAgent second(port());
  second.Login("");
  EXPECT_TRUE(second.WaitClosed());
  EXPECT_EQ(second.buffered(), 0u);  // closed without a reply
  EXPECT_EQ(Count(), 1);
  EXPECT_TRUE(IsKeepAlive(first->ReadLine()));

  first.reset();  // the slot is free again once the first agent is gone
  EXPECT_TRUE(Eventually([&] { return Count() == 0; }));
  auto third = Connect();
  EXPECT_EQ(Count(), 1);
}

// Connections that never log in hold no agent slot: however many a client opens, from
// another address or from the agent's own, the agent logs in at once, and once it has, a
// further connection neither drops it nor takes its place.
TEST_F(AgentServerTest, SilentConnectionsNeitherDropNorBlockTheAgent) {
  Start();
  std::vector<std::unique_ptr<TestAgent>> other_host;
  std::vector<std::unique_ptr<TestAgent>> same_host;
  for (int i = 0; i < 6; ++i)
    other_host.push_back(std::make_unique<TestAgent>(port(), false, "127.0.0.2"));
  for (int i = 0; i < 4; ++i) same_host.push_back(std::make_unique<TestAgent>(port()));
  // Four per address wait for their login; the oldest made room for the newer ones.
  EXPECT_TRUE(other_host[0]->WaitClosed());
  EXPECT_TRUE(other_host[1]->WaitClosed());
  EXPECT_EQ(Count(), 0);

  const auto start = std::chrono::steady_clock::now();
  TestAgent agent(port());
  agent.Login("");
  EXPECT_EQ(agent.ReadLine(), "OK");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(same_host[0]->WaitClosed());
  EXPECT_EQ(Count(), 1);

  for (int i = 0; i < 8; ++i)
    other_host.push_back(std::make_unique<TestAgent>(port(), false, "127.0.0.2"));
  TestAgent intruder(port(), false, "127.0.0.2");
  intruder.Login("");
  EXPECT_TRUE(intruder.WaitClosed());
  EXPECT_TRUE(IsKeepAlive(agent.ReadLine()));
  ASSERT_NE(Send("{ID}"), nullptr);
  const auto frame = agent.ReadCommand();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->id, "{ID}");
  for (const auto& silent : same_host) EXPECT_FALSE(silent->ReadCommand(50ms).has_value());
}

// A failed login delays the next verdict for the same address, twice as long after each
// further failure up to the longest delay; other addresses are not held up. The log tells
// the first refusal and counts the rest for its next line.
TEST_F(AgentServerTest, FailedLoginsAreDelayedAndLoggedOnce) {
  AgentServerSettings settings;
  settings.password = "geheim";
  settings.login_delay_first = 200ms;
  settings.login_delay_most = 400ms;
  ::testing::internal::CaptureStderr();
  StartOnManualClock(settings);
  const struct {
    const char* from;
    const char* password;
    const char* reply;
    std::chrono::milliseconds waits;  // on the hub's clock before the reply
  } kCases[] = {
      {"127.0.0.3", "rate1", "Passwort falsch.", 0ms},
      {"127.0.0.3", "rate2", "Passwort falsch.", 200ms},  // 200 ms after the first
      {"127.0.0.3", "rate3", "Passwort falsch.", 400ms},  // 400 ms after the second
      {"127.0.0.3", "rate4", "Passwort falsch.", 400ms},  // at most 400 ms
      {"127.0.0.4", "rate5", "Passwort falsch.", 0ms},    // another address
      {"127.0.0.3", "geheim", "OK", 0ms},                 // the right one never waits
      {"127.0.0.3", "rate6", "Passwort falsch.", 400ms},  // and wrong ones still do
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.from) + " " + c.password);
    TestAgent agent(port(), false, c.from);
    agent.Login(c.password);
    if (c.waits > 0ms) {
      EXPECT_EQ(agent.ReadLine(50ms), std::nullopt);
      clock_.Advance(c.waits - 1ms);
      EXPECT_EQ(agent.ReadLine(50ms), std::nullopt);
      clock_.Advance(1ms);
    }
    EXPECT_EQ(agent.ReadLine().value_or("(none)"), c.reply);
  }
  Stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  size_t lines = 0;
  for (size_t at = log.find("abgewiesen 127.0.0.3"); at != std::string::npos;
       at = log.find("abgewiesen 127.0.0.3", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(lines, 1u) << log;
  EXPECT_NE(log.find("abgewiesen 127.0.0.4: falsches Passwort"), std::string::npos) << log;
  EXPECT_EQ(log.find("geheim"), std::string::npos) << log;
}

// A neighbour on the agent's address (another user of a terminal server, a computer behind
// the same NAT) who sends a wrong password every moment does not keep the agent out: its
// wrong verdicts wait, one after another, and the right password is answered at once.
TEST_F(AgentServerTest, GuesserOnTheAgentsAddressDoesNotKeepItOut) {
  AgentServerSettings settings;
  settings.password = "geheim";
  settings.login_delay_first = 1s;
  StartOnManualClock(settings);
  std::vector<std::unique_ptr<TestAgent>> guesses;
  for (int i = 0; i < 3; ++i) {
    guesses.push_back(std::make_unique<TestAgent>(port(), false, "127.0.0.3"));
    guesses.back()->Login("rate" + std::to_string(i));
  }
  EXPECT_EQ(guesses[0]->ReadLine(), "Passwort falsch.");
  TestAgent agent(port(), false, "127.0.0.3");
  agent.Login("geheim");
  EXPECT_EQ(agent.ReadLine(), "OK");
  EXPECT_EQ(Count(), 1);
  // The guesses' verdicts still wait, one after another, a second apart (the agent's login
  // started the count of failures afresh).
  for (size_t i = 1; i < guesses.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(guesses[i]->ReadLine(50ms), std::nullopt);
    clock_.Advance(999ms);
    EXPECT_EQ(guesses[i]->ReadLine(50ms), std::nullopt);
    clock_.Advance(1ms);
    EXPECT_EQ(guesses[i]->ReadLine(), "Passwort falsch.");
  }
}

// Without a password only an agent on this computer logs in: one from another computer
// could pose as the agent. The start log says so. In a network namespace of the test's
// own, 192.0.2.10 and 192.0.2.11 stand for this computer's and another one's address.
TEST_F(AgentServerTest, EmptyPasswordOnlyFromThisComputer) {
  if (!test::InOwnNetworkNamespace({"192.0.2.10", "192.0.2.11"})) return;
  ::testing::internal::CaptureStderr();
  Start();
  for (const char* payload : {"password::", "hallo"}) {
    SCOPED_TRACE(payload);
    TestAgent remote(port(), false, "192.0.2.11", "192.0.2.10");
    remote.SendPayload(payload);
    EXPECT_EQ(remote.ReadLine(), "Passwort falsch.");
    EXPECT_TRUE(remote.WaitClosed());
    EXPECT_EQ(Count(), 0);
  }
  TestAgent local(port());
  local.Login("");
  EXPECT_EQ(local.ReadLine(), "OK");
  EXPECT_EQ(Count(), 1);
  Stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string note = "kein Passwort gesetzt (password in Kivo2.conf)";
  EXPECT_NE(log.find(note), std::string::npos) << log;
  EXPECT_EQ(log.find(note, log.find(note) + 1), std::string::npos) << log;
  EXPECT_NE(log.find("abgewiesen 192.0.2.11: kein Passwort gesetzt"), std::string::npos) << log;
}

TEST_F(AgentServerTest, FirstLineMayHoldAtMost16384Bytes) {
  Start();
  const struct {
    size_t length;
    bool accepted;
  } kCases[] = {{16384, true}, {16385, false}, {100000, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.length);
    ASSERT_TRUE(Eventually([&] { return Count() == 0; }));
    TestAgent agent(port());
    // "AAAA..." decodes to zero bytes, which is no login: the hub greets it.
    agent.SendRaw(std::string(c.length, 'A') + "\n");
    if (c.accepted) {
      EXPECT_EQ(agent.ReadLine(), "Hello vom Server");
    } else {
      EXPECT_TRUE(agent.WaitClosed());
    }
  }
}

// The command goes out as one frame; only a non-empty answer line of its id, compared
// case-sensitively, answers it, and the answer is the text after the first "::".
TEST_F(AgentServerTest, CommandFrameAndItsAnswer) {
  Start();
  auto agent = Connect();

  const auto call = Send("{ID-1}", "scan\r\nnow", "command=scan\r\n");
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(InFlight(call));
  const auto frame = agent->ReadCommand();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->id, "{ID-1}");
  EXPECT_EQ(frame->cmd, "scannow");
  EXPECT_EQ(frame->params, "command=scan\r\n");

  agent->SendPayload("{ID-1}::");        // an empty answer is no answer
  agent->SendPayload("{id-1}::falsch");  // nor is another id's
  agent->SendPayload("ohne id");
  agent->SendPayload("{ID-1}::Ergebnis::mit Trenner");
  EXPECT_EQ(Ended(call), PendingCall::State::kAnswered);
  EXPECT_EQ(AnswerOf(call), "Ergebnis::mit Trenner");
  EXPECT_FALSE(InFlight(call));  // the call's end frees the agent for the next command

  // A late answer is dropped; the next call gets its own.
  agent->SendPayload("{ID-1}::zu spaet");
  const auto next = Send("{ID-2}");
  ASSERT_NE(next, nullptr);
  ASSERT_TRUE(agent->ReadCommand().has_value());
  agent->SendPayload("{ID-2}::zweite");
  EXPECT_EQ(Ended(next), PendingCall::State::kAnswered);
  EXPECT_EQ(AnswerOf(next), "zweite");
}

// Answer lines up to the limit arrive whole; a longer one closes the connection.
TEST_F(AgentServerTest, AnswerLinesUpToTheLimitAndNoLonger) {
  AgentServerSettings settings;
  settings.max_line = size_t{16} << 20;
  Start(settings);
  auto agent = Connect();
  const std::string big(2 * 1024 * 1024, 'x');
  const auto call = Send("{BIG}");
  ASSERT_TRUE(agent->ReadCommand().has_value());
  agent->SendPayload("{BIG}::" + big);
  EXPECT_EQ(Ended(call), PendingCall::State::kAnswered);
  EXPECT_EQ(AnswerOf(call).size(), big.size());

  // 64 MB of Base64 text without a line end, in pieces, as a sender that never stops would.
  const std::string piece(1 << 20, 'Q');
  try {
    for (int i = 0; i < 64; ++i) agent->SendRaw(piece);
  } catch (const std::exception&) {
    // The hub closed the connection on the way.
  }
  EXPECT_TRUE(agent->WaitClosed());
  EXPECT_TRUE(Eventually([&] { return Count() == 0; }));
  // The next agent is served as before.
  auto next = Connect();
  const auto small = Send("{NEXT}");
  ASSERT_TRUE(next->ReadCommand().has_value());
  next->SendPayload("{NEXT}::klein");
  EXPECT_EQ(Ended(small), PendingCall::State::kAnswered);
  EXPECT_EQ(AnswerOf(small), "klein");
}

TEST_F(AgentServerTest, ClientThatNeverLogsInIsClosedAtItsDeadline) {
  AgentServerSettings settings;
  settings.login_limit = 300ms;
  StartOnManualClock(settings);
  const struct {
    const char* name;
    std::string sent;
  } kCases[] = {
      {"connects and never speaks", ""},
      {"half a login line", "cGFzc3dvcmQ6"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestAgent silent(port());
    if (!c.sent.empty()) silent.SendRaw(c.sent);
    EXPECT_EQ(Count(), 0);  // no agent until it has logged in
    EXPECT_FALSE(silent.WaitClosed(50ms));
    clock_.Advance(299ms);
    EXPECT_FALSE(silent.WaitClosed(50ms));
    clock_.Advance(1ms);
    EXPECT_TRUE(silent.WaitClosed());
  }
  // A logged-in agent has no deadline.
  auto agent = Connect();
  clock_.Advance(600ms);
  EXPECT_TRUE(IsKeepAlive(agent->ReadLine()));
  EXPECT_EQ(Count(), 1);
}

TEST_F(AgentServerTest, LargeAnswerIsDecodedWhole) {
  Start();
  auto agent = Connect();
  std::string big(8 * 1024 * 1024, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  const auto call = Send("{BIG}");
  ASSERT_TRUE(agent->ReadCommand().has_value());
  agent->SendPayload("{BIG}::" + big);
  EXPECT_EQ(Ended(call), PendingCall::State::kAnswered);
  EXPECT_TRUE(AnswerOf(call) == big);
  // The connection reads on: the next line is whole.
  const auto next = Send("{NEXT}");
  ASSERT_TRUE(agent->ReadCommand().has_value());
  agent->SendPayload("{NEXT}::klein");
  EXPECT_EQ(Ended(next), PendingCall::State::kAnswered);
  EXPECT_EQ(AnswerOf(next), "klein");
}

// With no agent logged in nothing is sent, and the call has ended: no answer can come.
TEST_F(AgentServerTest, WithoutAgentTheCallHasEndedAtOnce) {
  Start();
  TestAgent in_login(port());  // not an agent before its login
  const auto call = Send("{ID}");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(Ended(call, 0ms), PendingCall::State::kAgentLost);
  EXPECT_FALSE(InFlight(call));
  EXPECT_EQ(Count(), 0);
  in_login.Login("");
  EXPECT_EQ(in_login.ReadLine(), "OK");
  EXPECT_TRUE(IsKeepAlive(in_login.ReadLine()));  // the command was never sent
}

// The command in flight ends with the answer line of its id, or at once when the agent
// that was sent it goes; other lines leave it waiting.
TEST_F(AgentServerTest, CallInFlightEndsWithItsAnswerOrWithItsAgent) {
  Start();
  auto agent = Connect();
  const auto call = Send("{C1}");
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(agent->ReadCommand().has_value());
  EXPECT_EQ(Send("{C2}"), nullptr);  // busy: nothing sent
  EXPECT_FALSE(agent->ReadCommand(300ms).has_value());

  agent->SendPayload("{ANDERE}::fremd");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(InFlight(call));
  agent->SendPayload("{C1}::fertig");
  EXPECT_EQ(Ended(call), PendingCall::State::kAnswered);
  EXPECT_EQ(AnswerOf(call), "fertig");

  const auto lost = Send("{C3}");
  ASSERT_NE(lost, nullptr);
  ASSERT_TRUE(agent->ReadCommand().has_value());
  const auto before = std::chrono::steady_clock::now();
  agent.reset();
  EXPECT_EQ(Ended(lost, 10000ms), PendingCall::State::kAgentLost);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5000ms);
  EXPECT_EQ(AnswerOf(lost), "");
  EXPECT_FALSE(InFlight(lost));
}

// A call whose waiter gives up has ended: the hub is free again, and its answer, should it
// come after all, is dropped.
TEST_F(AgentServerTest, CallEndsAtItsWaitersLimit) {
  StartOnManualClock();
  auto agent = Connect();
  const auto call = Send("{T1}");
  ASSERT_TRUE(agent->ReadCommand().has_value());
  auto ended = asio::co_spawn(io_, call->Wait(100ms), asio::use_future);
  test::OnIo(io_, [] {});  // the wait has begun
  clock_.Advance(99ms);
  EXPECT_EQ(ended.wait_for(50ms), std::future_status::timeout);
  clock_.Advance(1ms);
  EXPECT_EQ(ended.get(), PendingCall::State::kTimedOut);
  EXPECT_FALSE(InFlight(call));
  agent->SendPayload("{T1}::zu spaet");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(AnswerOf(call), "");
}

TEST_F(AgentServerTest, KeepAliveEveryIntervalPausedWhileBusy) {
  StartOnManualClock();
  auto agent = Connect();
  EXPECT_EQ(agent->ReadLine(50ms), std::nullopt);  // none before the interval has passed
  clock_.Advance(kInterval);
  const auto line = agent->ReadLine();
  ASSERT_TRUE(IsKeepAlive(line));
  const auto frame = ParseCommandFrame(*line);
  EXPECT_EQ(line->substr(0, 2), "::");
  EXPECT_EQ(frame->params.size(), 19u);  // dd.mm.yyyy hh:mm:ss
  EXPECT_NE(line->find("\"params\":\""), std::string::npos);
  // One in each interval.
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    clock_.Advance(kInterval / 2);
    EXPECT_EQ(agent->ReadLine(20ms), std::nullopt);
    clock_.Advance(kInterval / 2);
    EXPECT_TRUE(IsKeepAlive(agent->ReadLine()));
  }

  const auto call = Send("{BUSY}");
  ASSERT_TRUE(agent->ReadCommand().has_value());
  for (int i = 0; i < 5; ++i) clock_.Advance(kInterval);
  EXPECT_EQ(agent->ReadLine(50ms), std::nullopt);  // silent while busy
  agent->SendPayload("{BUSY}::fertig");
  EXPECT_EQ(Ended(call), PendingCall::State::kAnswered);
  clock_.Advance(kInterval);
  EXPECT_TRUE(IsKeepAlive(agent->ReadLine()));
}

TEST_F(AgentServerTest, NoFrameBeforeLogin) {
  StartOnManualClock();
  TestAgent agent(port());
  for (int i = 0; i < 4; ++i) clock_.Advance(kInterval);
  EXPECT_EQ(agent.ReadLine(50ms), std::nullopt);
  EXPECT_EQ(Count(), 0);  // not counted while in its login step
  agent.Login("");
  EXPECT_EQ(agent.ReadLine(), "OK");
  clock_.Advance(kInterval);
  EXPECT_TRUE(IsKeepAlive(agent.ReadLine()));
}

class AgentServerTlsTest : public AgentServerTest {
 protected:
  AgentServerSettings TlsSettings(const std::string& ssl) {
    const auto pem = test::MakeSelfSignedCert("hub.example");
    certs_.Write("hub.example-crt.pem", pem.cert_pem);
    certs_.Write("hub.example-key.pem", pem.key_pem);
    const auto conf =
        dir_.Write("Kivo2.conf", "ssl=" + ssl + "\r\ncertdir=" + certs_.path().string() + "\r\n");
    return ReadAgentServerSettings(Kivo2Conf(conf));
  }
  test::TempDir dir_;
  test::TempDir certs_;
};

TEST_F(AgentServerTlsTest, LogsInOverTls) {
  Start(TlsSettings("true"));
  TestAgent agent(port(), /*tls=*/true);
  agent.Login("");
  EXPECT_EQ(agent.ReadLine(), "OK");
  EXPECT_TRUE(IsKeepAlive(agent.ReadLine()));
  const auto call = Send("{T}");
  ASSERT_TRUE(agent.ReadCommand().has_value());
  agent.SendPayload("{T}::gescannt");
  EXPECT_EQ(Ended(call), PendingCall::State::kAnswered);
  EXPECT_EQ(AnswerOf(call), "gescannt");
}

TEST_F(AgentServerTlsTest, PlainClientIsNotServedWhenTlsIsForced) {
  Start(TlsSettings("true"));
  TestAgent agent(port());
  agent.Login("");
  EXPECT_TRUE(agent.WaitClosed());
}

// An agent that speaks plain text to the TLS port, or TLS to a plain one, is told in the log
// with what to change.
TEST_F(AgentServerTlsTest, PlainAgentAtTheTlsPortIsToldInTheLog) {
  ::testing::internal::CaptureStderr();
  Start(TlsSettings("true"));
  TestAgent plain(port());
  plain.Login("");
  EXPECT_TRUE(plain.WaitClosed());
  Stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("abgewiesen 127.0.0.1: Klartext an den TLS-Port: Der Agent spricht ohne "
                     "TLS, der Hub verlangt TLS (ssl=true in Kivo2.conf); stellen Sie den "
                     "Agenten auf TLS um"),
            std::string::npos)
      << log;
}

TEST_F(AgentServerTlsTest, TlsAgentAtThePlainPortIsToldInTheLog) {
  AgentServerSettings settings = TlsSettings("false");
  settings.login_limit = 300ms;
  ::testing::internal::CaptureStderr();
  Start(settings);
  EXPECT_THROW(TestAgent(port(), /*tls=*/true), std::runtime_error);
  Stop();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("abgewiesen 127.0.0.1: TLS-Anfrage an den Port ohne TLS: Setzen Sie "
                     "ssl=true in Kivo2.conf"),
            std::string::npos)
      << log;
}

TEST_F(AgentServerTlsTest, ClientThatNeverStartsTheHandshakeLosesTheSlot) {
  AgentServerSettings settings = TlsSettings("true");
  settings.login_limit = 300ms;
  StartOnManualClock(settings);
  TestAgent silent(port());  // plain TCP: never says a TLS word
  EXPECT_FALSE(silent.WaitClosed(50ms));
  clock_.Advance(300ms);
  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_TRUE(Eventually([&] { return Count() == 0; }));
  TestAgent agent(port(), /*tls=*/true);
  agent.Login("");
  EXPECT_EQ(agent.ReadLine(), "OK");
}

TEST_F(AgentServerTlsTest, CertificateWithoutSslTrueStaysPlain) {
  Start(TlsSettings("True"));
  auto agent = Connect();  // plain TCP
  EXPECT_TRUE(IsKeepAlive(agent->ReadLine()));
}

TEST_F(AgentServerTlsTest, CertificateWithoutKeyFailsActivation) {
  AgentServerSettings s = TlsSettings("true");
  std::filesystem::remove(s.tls->key);
  s.tls->key = certs_.path().string() + "/";  // the search found nothing
  s.port = 0;
  TTCPSOCKServer server(io_, s);
  EXPECT_THROW(server.Activate(), std::runtime_error);
}

TEST(AgentServerPortTest, PortInUseFailsActivation) {
  asio::io_context io;
  asio::ip::tcp::acceptor holder(io, {asio::ip::address_v4::any(), 0});
  AgentServerSettings s;
  s.port = holder.local_endpoint().port();
  s.log_prefix = "test";
  TTCPSOCKServer server(io, s);
  try {
    server.Activate();
    FAIL() << "activated on a port in use";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(s.port)), std::string::npos);
  }
}

}  // namespace
}  // namespace quilmo::hub
