// POSIX: SIGCHLD through Asio, each one followed by a collection of ended children.
#include "platform/child_watch.h"

#include <csignal>

#include "platform/process.h"

namespace quilmo::platform {

// Reports ended child processes to a callback on the io_context. Each SIGCHLD leads to a
// collection through ReapStartedProcesses, and then the wait is renewed. The pending handler
// shares ownership of the Impl, so it outlives the ChildWatch until its cancelled wait has run.
struct ChildWatch::Impl : std::enable_shared_from_this<Impl> {
  Impl(asio::io_context& io, std::function<void(std::vector<ChildExit>)> f)
      : signals(io, SIGCHLD), on_exits(std::move(f)) {}
  void Wait() {
    signals.async_wait([self = shared_from_this()](const ErrorCode& ec, int) {
      if (ec) return;
      // Several children ending together may raise one signal, so a whole list is collected. It
      // can also be empty, and then the callback is not called.
      auto ended = ReapStartedProcesses();
      if (!ended.empty() && self->on_exits) self->on_exits(std::move(ended));
      self->Wait();
    });
  }
  asio::signal_set signals;
  std::function<void(std::vector<ChildExit>)> on_exits;
};

ChildWatch::ChildWatch(asio::io_context& io, std::function<void(std::vector<ChildExit>)> on_exits)
    : impl_(std::make_shared<Impl>(io, std::move(on_exits))) {
  impl_->Wait();
}

ChildWatch::~ChildWatch() {
  ErrorCode ignored;
  impl_->signals.cancel(ignored);
}

}  // namespace quilmo::platform
