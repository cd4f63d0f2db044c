// The one include for Boost.Asio users.
#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio.hpp>

namespace asio = boost::asio;

namespace quilmo {
using ErrorCode = boost::system::error_code;
}
