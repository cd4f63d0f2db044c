// agent-sim: a device agent simulator for tests, benchmarks and demos. It connects to the
// hub's agent port, logs in, prints what it receives and answers each command frame.
#include "platform/main.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "hub/rules/agent_protocol.h"
#include "platform/asio_ssl.h"
#include "platform/exit_error.h"

namespace {

using asio::ip::tcp;
using quilmo::platform::ExitError;

constexpr const char* kUsage =
    "usage: agent-sim [options]\n"
    "  --host HOST        hub address (default 127.0.0.1)\n"
    "  --port PORT        agent port (default 38922)\n"
    "  --from ADDRESS     connect from this local address\n"
    "  --tls              speak TLS (the hub's certificate is not checked unless --ca)\n"
    "  --ca FILE          verify the hub's certificate against FILE\n"
    "  --password PW      log in with this password (default: empty)\n"
    "  --login PAYLOAD    send this login payload instead of \"password::PW\"\n"
    "  --answer TEXT      answer every command with TEXT (default: echo the command)\n"
    "  --no-answer        never answer\n"
    "  --delay-ms N       wait N ms before each answer\n"
    "  --commands N       end after answering N commands\n"
    "  --quiet            print nothing but errors\n";

struct Options {
  std::string host = "127.0.0.1";
  std::string port = "38922";
  std::string from;
  bool tls = false;
  std::string ca;
  std::string login;
  // Left unset, each answer echoes the command; a set but empty text still counts as an answer and
  // is sent as such.
  std::optional<std::string> answer;
  bool no_answer = false;
  int delay_ms = 0;
  // Zero or less means no limit, since Converse compares the count only when this is positive.
  long commands = -1;
  bool quiet = false;
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  std::string password;
  bool login_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Advances the loop's own index, so the value is not parsed as an option next. With "--port
    // 4000" at i = 1, it returns argv[2] and the loop goes on at 3.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw ExitError(2, arg + " needs a value\n" + kUsage);
      return argv[++i];
    };
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (arg == "--host") {
      o.host = value();
    } else if (arg == "--port") {
      o.port = value();
    } else if (arg == "--from") {
      o.from = value();
    } else if (arg == "--tls") {
      o.tls = true;
    } else if (arg == "--ca") {
      o.ca = value();
      o.tls = true;
    } else if (arg == "--password") {
      password = value();
    } else if (arg == "--login") {
      o.login = value();
      login_given = true;
    } else if (arg == "--answer") {
      o.answer = value();
    } else if (arg == "--no-answer") {
      o.no_answer = true;
    } else if (arg == "--delay-ms") {
      o.delay_ms = std::atoi(value().c_str());
    } else if (arg == "--commands") {
      o.commands = std::atol(value().c_str());
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else {
      throw ExitError(2, "unknown option " + arg + "\n" + kUsage);
    }
  }
  // Built after the loop so that the order of options does not matter: --login wins over
  // --password wherever it stands, even with an empty payload, because the flag is tested and not
  // the text.
  if (!login_given) o.login = "password::" + password;
  return o;
}

// Runs the whole session on a connected stream, plain socket or TLS alike. Returns 0 when the
// command limit is reached or the connection ends after login, 1 when it ends before, and 3 when
// the password is refused. A failed write throws instead.
template <typename Stream>
int Converse(Stream& stream, const Options& o) {
  auto say = [&](const std::string& line) {
    if (!o.quiet) std::cout << line << std::endl;
  };
  asio::write(stream, asio::buffer(quilmo::hub::EncodeAgentLine(o.login)));
  // Must outlive the loop: read_until may fetch bytes past the newline, and those are the start of
  // the next line.
  asio::streambuf buffer;
  long answered = 0;
  bool logged_in = false;
  for (;;) {
    quilmo::ErrorCode ec;
    asio::read_until(stream, buffer, '\n', ec);
    if (ec) {
      say("connection closed by the hub");
      return logged_in ? 0 : 1;
    }
    std::istream in(&buffer);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto frame = quilmo::hub::ParseCommandFrame(line);
    if (!frame) {
      say("reply: " + line);
      // Refusal is recognised by this exact text; a different line that is not a command frame
      // counts as a successful login.
      if (line == "Passwort falsch.") return 3;
      logged_in = true;
      continue;
    }
    logged_in = true;
    // A frame without an id is neither answered nor counted towards the limit.
    if (frame->id.empty()) {
      say("keep-alive " + frame->cmd + " " + frame->params);
      continue;
    }
    say("command " + frame->id + " cmd=" + frame->cmd);
    if (o.no_answer) continue;
    // Blocks the only reading loop, so delays add up: three queued commands at 100 ms take at
    // least 300 ms.
    if (o.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delay_ms));
    const std::string text = o.answer ? *o.answer : frame->cmd;
    asio::write(stream, asio::buffer(quilmo::hub::EncodeAgentLine(frame->id + "::" + text)));
    if (o.commands > 0 && ++answered >= o.commands) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  return quilmo::platform::RunMain("agent-sim", [&] {
    const Options o = ParseOptions(argc, argv);
    asio::io_context io;
    tcp::socket socket(io);
    quilmo::ErrorCode ec;
    const auto targets = tcp::resolver(io).resolve(o.host, o.port, ec);
    // Each step runs only if the one before left ec clear, so the check below reports the first
    // failure.
    if (!ec && !o.from.empty()) {
      const auto local = asio::ip::make_address(o.from, ec);
      if (ec) throw ExitError(2, "--from " + o.from + " is not an IP address");
      socket.open(local.is_v4() ? tcp::v4() : tcp::v6(), ec);
      // Binding needs an open socket and must come before connect; port 0 lets the system pick a
      // free one.
      if (!ec) socket.bind({local, 0}, ec);
      if (!ec) socket.connect(*targets.begin(), ec);
    } else if (!ec) {
      asio::connect(socket, targets, ec);
    }
    if (ec) throw ExitError(1, "cannot connect to " + o.host + ":" + o.port + ": " + ec.message());
    if (!o.tls) return Converse(socket, o);
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    if (!o.ca.empty()) {
      ctx.load_verify_file(o.ca);
      ctx.set_verify_mode(asio::ssl::verify_peer);
    }
    // Holds only a reference, so socket must outlive this stream; being declared earlier, it is
    // destroyed later.
    asio::ssl::stream<tcp::socket&> tls(socket, ctx);
    // Must complete before Converse sends the login; a failure throws.
    tls.handshake(asio::ssl::stream_base::client);
    return Converse(tls, o);
  });
}
