// Collecting the programs a service has started, as they end.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/asio.h"
#include "platform/process.h"

namespace quilmo::platform {

// While it lives, every started process that ends is collected on `io` (see
// ReapStartedProcesses) and handed to `on_exits`: at once where the system signals it, and
// within half a second where it does not (Windows).
class ChildWatch {
 public:
  ChildWatch(asio::io_context& io, std::function<void(std::vector<ChildExit>)> on_exits);
  ~ChildWatch();
  ChildWatch(const ChildWatch&) = delete;
  ChildWatch& operator=(const ChildWatch&) = delete;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quilmo::platform
