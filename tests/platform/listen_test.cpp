// Listening sockets and the accept loop, the same on every system.
#include "platform/listen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace quilmo::platform {
namespace {

using asio::ip::tcp;

TEST(ListenTest, PortInUseIsRefusedWithItsNumber) {
  asio::io_context io;
  // Port 0 lets the system pick a free port; every further acceptor must then share the one the
  // first was given.
  const auto first = ListenOnAllAddresses(io, 0, "test");
  ASSERT_FALSE(first.empty());
  const uint16_t port = first[0]->local_endpoint().port();
  for (const auto& other : first) EXPECT_EQ(other->local_endpoint().port(), port);
  try {
    // The acceptors in `first` are still open here, which is what keeps the port taken. The label
    // goes straight before "Port", hence the hyphen in "Zweit-".
    ListenOnAllAddresses(io, port, "Zweit-");
    ADD_FAILURE() << "a port in use was opened again";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("Zweit-Port " + std::to_string(port)), std::string::npos)
        << e.what();
  }
}

TEST(ListenTest, AddressesAreLiteralsOnly) {
  asio::io_context io;
  const auto local = ListenOn(io, {"127.0.0.1"}, 0, "test");
  ASSERT_EQ(local.size(), 1u);
  EXPECT_EQ(EndpointText(local[0]->local_endpoint()),
            "127.0.0.1:" + std::to_string(local[0]->local_endpoint().port()));
  // An IPv6 address is itself full of colons, so brackets set it apart from the port.
  EXPECT_EQ(EndpointText(tcp::endpoint(asio::ip::make_address("::1"), 5000)), "[::1]:5000");
  // A host name, an octet above 255, an empty string and a trailing space: none may be resolved or
  // trimmed into an address.
  for (const char* bad : {"localhost", "127.0.0.300", "", "1.2.3.4 "}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ListenOn(io, {bad}, 0, "test"), std::runtime_error);
  }
}

TEST(ListenTest, AcceptLoopHandsOverEachConnectionUntilClosed) {
  asio::io_context io;
  const auto acceptors = ListenOn(io, {"127.0.0.1"}, 0, "test");
  std::vector<tcp::socket> accepted;
  // Held by the loop while it runs, so that its end shows.
  const auto loop_alive = std::make_shared<int>(0);
  StartAcceptLoop(acceptors[0],
                  [&accepted, loop_alive](tcp::socket s) { accepted.push_back(std::move(s)); });
  std::vector<tcp::socket> clients;
  for (int i = 0; i < 3; ++i) {
    // The blocking connect completes in the system's listen queue, so it needs no running
    // io_context; the accept handlers run only in the loop below.
    clients.emplace_back(io).connect(acceptors[0]->local_endpoint());
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (accepted.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    // Runs at most one handler and waits no longer than 100 ms, so the shared ten-second deadline
    // is checked again even when nothing arrives.
    io.run_one_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(accepted.size(), 3u);
  acceptors[0]->close();
  // Closing only cancels the pending accept. Its handler must still run before the loop lets go of
  // its copy of `loop_alive`, leaving this test's own reference as the last.
  while (loop_alive.use_count() > 1 && std::chrono::steady_clock::now() < deadline) {
    io.run_one_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(loop_alive.use_count(), 1);  // the loop ended with its acceptor
}

}  // namespace
}  // namespace quilmo::platform
