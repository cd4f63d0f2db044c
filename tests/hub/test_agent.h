// A device agent for tests: a real TCP (or TLS) client with time limits on every read.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "hub/rules/agent_protocol.h"
#include "platform/asio_ssl.h"

namespace quilmo::test {

class TestAgent {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kWait{3000};

  // Connects to `to`:`port` (127.0.0.1 by default), from the local address `from`; with
  // `tls`, runs a TLS handshake (certificate not checked).
  explicit TestAgent(uint16_t port, bool tls = false, const std::string& from = "127.0.0.1",
                     const std::string& to = "127.0.0.1")
      : socket_(io_) {
    socket_.open(asio::ip::tcp::v4());
    socket_.bind({asio::ip::make_address(from), 0});
    socket_.connect({asio::ip::make_address(to), port});
    if (tls) {
      ctx_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
      tls_ = std::make_unique<asio::ssl::stream<asio::ip::tcp::socket&>>(socket_, *ctx_);
      bool done = false;
      ErrorCode result;
      tls_->async_handshake(asio::ssl::stream_base::client, [&](ErrorCode ec) {
        result = ec;
        done = true;
      });
      Run(done, kWait);
      if (!done || result) throw std::runtime_error("TLS handshake failed: " + result.message());
    }
  }

  void SendRaw(const std::string& bytes) {
    if (tls_) {
      asio::write(*tls_, asio::buffer(bytes));
    } else {
      asio::write(socket_, asio::buffer(bytes));
    }
  }
  void SendPayload(const std::string& payload) { SendRaw(hub::EncodeAgentLine(payload)); }
  void Login(const std::string& password) { SendPayload("password::" + password); }

  // The next line without CR LF; nullopt when none arrives in time. Sets closed() on EOF.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = kWait) {
    bool done = false;
    ErrorCode result;
    auto handler = [&](ErrorCode ec, size_t) {
      result = ec;
      done = true;
    };
    if (tls_) {
      asio::async_read_until(*tls_, buffer_, '\n', handler);
    } else {
      asio::async_read_until(socket_, buffer_, '\n', handler);
    }
    Run(done, timeout);
    if (!done) return std::nullopt;
    if (result) {
      closed_ = true;
      return std::nullopt;
    }
    std::istream in(&buffer_);
    std::string line;
    std::getline(in, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
  }

  // The next command frame with a non-empty id, skipping keep-alive frames.
  std::optional<hub::CommandFrame> ReadCommand(std::chrono::milliseconds timeout = kWait) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      const auto line =
          ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!line) return std::nullopt;
      auto frame = hub::ParseCommandFrame(*line);
      if (frame && !frame->id.empty()) return frame;
    }
    return std::nullopt;
  }

  // True when the hub closes the connection within `timeout` (other lines are dropped).
  bool WaitClosed(std::chrono::milliseconds timeout = kWait) {
    const auto deadline = Clock::now() + timeout;
    while (!closed_ && Clock::now() < deadline) {
      ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    }
    return closed_;
  }

  bool closed() const { return closed_; }
  size_t buffered() const { return buffer_.size(); }

 private:
  void Run(bool& done, std::chrono::milliseconds timeout) {
    io_.restart();
    io_.run_for(timeout);
    if (!done) {
      ErrorCode ec;
      socket_.cancel(ec);
      io_.restart();
      io_.run();  // let the cancelled handler finish
      done = false;
    }
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  std::unique_ptr<asio::ssl::context> ctx_;
  std::unique_ptr<asio::ssl::stream<asio::ip::tcp::socket&>> tls_;
  asio::streambuf buffer_;
  bool closed_ = false;
};

}  // namespace quilmo::test
