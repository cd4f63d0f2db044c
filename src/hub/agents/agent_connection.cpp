// The transport of one agent connection: line reading, Base64 streaming and the queue.
#include "hub/agents/agent_connection.h"

#include <algorithm>
#include <vector>

#include "common/base64.h"
#include "hub/agents/tls_hello.h"
#include "platform/listen.h"

namespace quilmo::hub {
namespace {

using asio::awaitable;

constexpr size_t kReadChunk = 65536;

// The pieces of a line as one text of `total` bytes.
awaitable<std::string> JoinPieces(std::vector<std::string> pieces, size_t total) {
  std::string line;
  line.reserve(total);
  for (const auto& piece : pieces) line += piece;
  co_return line;
}

std::string LimitText(size_t limit) {
  return "Zeile länger als " + (limit % (1 << 20) == 0 ? std::to_string(limit >> 20) + " MB"
                                                       : std::to_string(limit) + " Bytes");
}

}  // namespace

AgentConnection::AgentConnection(IoSocket socket, HubClock& clock)
    : socket_(std::move(socket)),
      login_deadline_(socket_.get_executor(), clock),
      pause_(socket_.get_executor(), clock) {
  ErrorCode ec;
  const auto peer = socket_.remote_endpoint(ec);
  remote_ = platform::EndpointText(peer);
  auto address = peer.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  address_ = address.to_string();
  loopback_ = !ec && address.is_loopback();
}

IoAwaitable<void> AgentConnection::PauseUntil(HubTime until) {
  pause_.ExpiresAt(until);
  co_await pause_.Wait();
  if (closed_) throw std::runtime_error("connection closed");
}

void AgentConnection::StartLoginDeadline(std::chrono::milliseconds limit,
                                         std::function<void()> on_expiry) {
  login_deadline_.ExpiresAfter(limit);
  login_deadline_.AsyncWait(
      [self = shared_from_this(), on_expiry = std::move(on_expiry)](const ErrorCode& ec) {
        if (ec) return;
        on_expiry();
        self->Close();
      });
}

IoAwaitable<void> AgentConnection::Handshake(asio::ssl::context& context) {
  tls_ = std::make_unique<asio::ssl::stream<IoSocket&>>(socket_, context);
  AttachOffer(tls_->native_handle(), &tls_offer_);
  co_await tls_->async_handshake(asio::ssl::stream_base::server, use_io);
}

IoAwaitable<size_t> AgentConnection::ReadSome(asio::mutable_buffer buffer) {
  if (tls_) co_return co_await tls_->async_read_some(buffer, use_io);
  co_return co_await socket_.async_read_some(buffer, use_io);
}

IoAwaitable<void> AgentConnection::WriteAll(const std::string& bytes) {
  if (tls_) {
    co_await asio::async_write(*tls_, asio::buffer(bytes), use_io);
  } else {
    co_await asio::async_write(socket_, asio::buffer(bytes), use_io);
  }
}

IoAwaitable<std::string> AgentConnection::ReadLine(size_t limit) {
  for (;;) {
    const size_t lf = inbox_.find('\n', scanned_);
    if (lf != std::string::npos) {
      if (lf > limit) throw LineTooLong("erste " + LimitText(limit));
      std::string line = inbox_.substr(0, lf);
      inbox_.erase(0, lf + 1);
      scanned_ = 0;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      co_return line;
    }
    scanned_ = inbox_.size();
    if (inbox_.size() > limit) throw LineTooLong("erste " + LimitText(limit));
    const size_t old = inbox_.size();
    inbox_.resize(old + kReadChunk);
    size_t n = 0;
    try {
      n = co_await ReadSome(asio::buffer(inbox_.data() + old, kReadChunk));
    } catch (...) {
      inbox_.resize(old);
      throw;
    }
    inbox_.resize(old + n);
  }
}

IoAwaitable<std::string> AgentConnection::ReadDecodedLine(asio::thread_pool& joiner, size_t limit,
                                                          size_t& raw) {
  std::vector<std::string> pieces;
  size_t total = 0;
  raw = 0;
  Base64Decoder decoder;
  for (;;) {
    const size_t lf = inbox_.find('\n');
    raw += std::min(lf, inbox_.size());
    if (raw > limit) {
      inbox_.clear();
      throw LineTooLong(LimitText(limit));
    }
    // The read that ends a line is often the first with bytes in it: an empty piece before
    // it is reused, so that a short line stays one piece and is not handed to the joiner.
    if (pieces.empty() || !pieces.back().empty()) pieces.emplace_back();
    std::string& piece = pieces.back();
    decoder.Feed(std::string_view(inbox_).substr(0, lf), piece);
    if (lf != std::string::npos) {
      inbox_.erase(0, lf + 1);
      decoder.Finish(piece);
      total += piece.size();
      break;
    }
    total += piece.size();
    inbox_.resize(kReadChunk);
    size_t n = 0;
    try {
      n = co_await ReadSome(asio::buffer(inbox_.data(), kReadChunk));
    } catch (...) {
      inbox_.clear();
      throw;
    }
    inbox_.resize(n);
  }
  if (pieces.size() == 1) co_return std::move(pieces.front());
  co_return co_await asio::co_spawn(joiner, JoinPieces(std::move(pieces), total), use_io);
}

bool AgentConnection::Send(std::string frame) {
  if (closed_) return false;
  outbox_.push_back(std::move(frame));
  if (!writing_) WriteNext();  // else the write under way takes it next
  return true;
}

void AgentConnection::WriteNext() {
  writing_ = !closed_ && !outbox_.empty();
  if (!writing_) return;
  sending_ = std::move(outbox_.front());
  outbox_.pop_front();
  auto next = [self = shared_from_this()](const ErrorCode& ec, size_t) {
    if (ec) {
      // A failed write ends the connection; its reader then fails and removes it.
      self->Close();
      self->writing_ = false;
      return;
    }
    self->WriteNext();
  };
  if (tls_) {
    asio::async_write(*tls_, asio::buffer(sending_), std::move(next));
  } else {
    asio::async_write(socket_, asio::buffer(sending_), std::move(next));
  }
}

void AgentConnection::Close() {
  closed_ = true;
  outbox_.clear();
  login_deadline_.Cancel();
  pause_.Cancel();
  ErrorCode ec;
  socket_.shutdown(IoSocket::shutdown_both, ec);
  socket_.close(ec);
}

}  // namespace quilmo::hub
