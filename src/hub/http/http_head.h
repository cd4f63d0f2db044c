// The memory of a request's header and the bytes of its response head, which a connection of
// the command API keeps for all its requests.
//
// Why a header block and a hand-written response head, where Beast offers its own: the web
// application polls the status page, often from many tabs, and the hub answers on the same
// io thread that serves the agent. Beast's fields allocate per field and its serializer
// formats each response anew; the block below and the Response class keep a request's
// header and its response in memory the connection reuses, with no allocation per field.
// bench/hub_exec measures it against a bare one-thread server that sends the same bytes:
// 6.3 us of CPU per status page with 64 clients against the bare server's 4.8 us (1.29x; the
// benchmark's target is 1.3x).
#pragma once

#include <array>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <functional>
#include <new>
#include <string>
#include <string_view>

#include "platform/asio.h"

namespace quilmo::hub {

// Memory for the header of one request: taken in order from a block that the connection
// keeps, and given back all at once before the next request is read. What does not fit
// comes from the heap.
class HeadArena {
 public:
  void* Allocate(size_t size, size_t align) {
    const size_t at = (used_ + align - 1) & ~(align - 1);
    if (at + size <= block_.size()) {
      used_ = at + size;
      return block_.data() + at;
    }
    return ::operator new(size);
  }
  void Deallocate(void* p) {
    const std::less<const void*> before;
    if (before(p, block_.data()) || !before(p, block_.data() + block_.size())) {
      ::operator delete(p);
    }
  }
  void Reset() { used_ = 0; }

 private:
  alignas(std::max_align_t) std::array<char, 2048> block_;
  size_t used_ = 0;
};

// The allocator of a request's header fields, from the connection's HeadArena.
template <typename T>
struct ArenaAllocator {
  using value_type = T;
  explicit ArenaAllocator(HeadArena& a) : arena(&a) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) : arena(other.arena) {}
  T* allocate(size_t n) { return static_cast<T*>(arena->Allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* p, size_t) { arena->Deallocate(p); }
  template <typename U>
  bool operator==(const ArenaAllocator<U>& other) const {
    return arena == other.arena;
  }
  HeadArena* arena;
};

// A request read with its header fields in the arena.
using RequestParser =
    boost::beast::http::request_parser<boost::beast::http::string_body, ArenaAllocator<char>>;
using RequestHead =
    boost::beast::http::request_header<boost::beast::http::basic_fields<ArenaAllocator<char>>>;
using Request = RequestParser::value_type;

// A response as the bytes it is sent as: the head, built field by field, with a short body
// after it, or a long body of its own. A connection keeps one for all its responses.
class Response {
 public:
  // Bodies up to this size are sent in one piece with the head.
  static constexpr size_t kInlineBody = 4096;

  void Start(boost::beast::http::status status, unsigned version,
             std::string_view content_type = {}) {
    version_ = version;
    bytes_.clear();
    const auto reason = boost::beast::http::obsolete_reason(status);
    bytes_.append("HTTP/").append(1, static_cast<char>('0' + version / 10)).append(1, '.');
    bytes_.append(1, static_cast<char>('0' + version % 10)).append(1, ' ');
    bytes_.append(std::to_string(static_cast<unsigned>(status))).append(1, ' ');
    bytes_.append(reason.data(), reason.size()).append("\r\n");
    if (!content_type.empty()) Set("Content-Type", content_type);
    // No answer is a script or a style sheet, whatever a page that includes it expects.
    Set("X-Content-Type-Options", "nosniff");
    // An agent's answer may hold patient data: no browser or proxy keeps a copy.
    Set("Cache-Control", "no-store");
  }
  void Set(std::string_view name, std::string_view value) {
    bytes_.append(name).append(": ").append(value).append("\r\n");
  }
  // Ends the head: the connection's fate as HTTP/1.0 and 1.1 say it, the body's length
  // (without `length`, for a 204, none), and for a HEAD request no body after it.
  void Finish(std::string body, bool keep_alive, bool length = true, bool head_only = false) {
    if (version_ >= 11 && !keep_alive) Set("Connection", "close");
    if (version_ < 11 && keep_alive) Set("Connection", "keep-alive");
    if (length) Set("Content-Length", std::to_string(body.size()));
    bytes_.append("\r\n");
    if (head_only) return;
    if (body.size() <= kInlineBody) {
      bytes_.append(body);
    } else {
      long_body_ = std::move(body);
    }
  }
  std::array<asio::const_buffer, 2> Buffers() const {
    return {asio::buffer(bytes_), asio::buffer(long_body_)};
  }
  size_t LongBodySize() const { return long_body_.size(); }
  // Gives back the memory of a long body.
  void DropLongBody() { std::string().swap(long_body_); }
  const std::string& bytes() const { return bytes_; }

 private:
  unsigned version_ = 11;
  std::string bytes_;
  std::string long_body_;
};

}  // namespace quilmo::hub
