// Windows signals no ended process to a program: the started ones are looked at twice a
// second.
#include "platform/child_watch.h"

namespace quilmo::platform {

struct ChildWatch::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, std::function<void(std::vector<ChildExit>)> f)
      : timer(io), on_exits(std::move(f)) {}
  void Wait() {
    timer.expires_after(std::chrono::milliseconds(500));
    timer.async_wait([self = shared_from_this()](const ErrorCode& ec) {
      if (ec) return;
      auto ended = ReapStartedProcesses();
      if (!ended.empty() && self->on_exits) self->on_exits(std::move(ended));
      self->Wait();
    });
  }
  asio::steady_timer timer;
  std::function<void(std::vector<ChildExit>)> on_exits;
};

ChildWatch::ChildWatch(asio::io_context& io, std::function<void(std::vector<ChildExit>)> on_exits)
    : impl_(std::make_shared<Impl>(io, std::move(on_exits))) {
  impl_->Wait();
}

ChildWatch::~ChildWatch() { impl_->timer.cancel(); }

}  // namespace quilmo::platform
