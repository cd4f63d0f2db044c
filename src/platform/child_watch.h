// Collecting the programs a service has started, as they end.
#pragma once

#include <memory>

#include "platform/asio.h"

namespace quilmo::platform {

// While it lives, every started process that ends is collected at once on `io` (see
// ReapStartedProcesses), so none stays behind as a zombie. Where the system keeps no ended
// children, it does nothing.
class ChildWatch {
 public:
  explicit ChildWatch(asio::io_context& io);
  ~ChildWatch();
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quilmo::platform
