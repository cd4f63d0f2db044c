// POSIX: SIGCHLD through Asio, each one followed by a collection of ended children.
#include "platform/child_watch.h"

#include <csignal>

#include "platform/process.h"

namespace quilmo::platform {

struct ChildWatch::Impl : std::enable_shared_from_this<Impl> {
  explicit Impl(asio::io_context& io) : signals(io, SIGCHLD) {}
  void Wait() {
    signals.async_wait([self = shared_from_this()](const ErrorCode& ec, int) {
      if (ec) return;
      ReapStartedProcesses();
      self->Wait();
    });
  }
  asio::signal_set signals;
};

ChildWatch::ChildWatch(asio::io_context& io) : impl_(std::make_shared<Impl>(io)) { impl_->Wait(); }

ChildWatch::~ChildWatch() {
  ErrorCode ignored;
  impl_->signals.cancel(ignored);
}

}  // namespace quilmo::platform
