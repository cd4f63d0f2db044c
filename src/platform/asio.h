// The one include for Boost.Asio users.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

// Boost 1.74 looks for C++20 coroutines in clang only through libc++'s
// <experimental/coroutine>; clang with libstdc++ has the standard <coroutine>.
#if defined(__clang__) && __has_include(<coroutine>) && defined(__cpp_impl_coroutine)
#define BOOST_ASIO_HAS_CO_AWAIT 1
#define BOOST_ASIO_HAS_STD_COROUTINE 1
#endif

#include <boost/asio.hpp>

namespace asio = boost::asio;

namespace quilmo {
using ErrorCode = boost::system::error_code;

// The executor of the programs' io_contexts by its own type. Sockets, timers and coroutines
// that name it run their completions without a type-erased executor being copied and
// destroyed for each operation.
using IoExecutor = asio::io_context::executor_type;
using IoSocket = asio::basic_stream_socket<asio::ip::tcp, IoExecutor>;
using IoTimer =
    asio::basic_waitable_timer<std::chrono::steady_clock,
                               asio::wait_traits<std::chrono::steady_clock>, IoExecutor>;
template <typename T>
using IoAwaitable = asio::awaitable<T, IoExecutor>;
inline constexpr asio::use_awaitable_t<IoExecutor> use_io;
}  // namespace quilmo
