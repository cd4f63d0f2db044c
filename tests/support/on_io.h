// Reaching a server that runs on an io thread from a test's own thread: the server's state
// belongs to that thread, so a test asks it there and waits for the answer.
#pragma once

#include <utility>

#include "platform/asio.h"

namespace quilmo::test {

// Runs `f` on `io`'s thread and returns its result; `io` must be running.
template <typename F>
auto OnIo(asio::io_context& io, F f) {
  return asio::post(io, asio::use_future(std::move(f))).get();
}

}  // namespace quilmo::test
