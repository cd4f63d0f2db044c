// Boost.Asio with its OpenSSL streams, for the programs that speak TLS.
#pragma once

#include "platform/asio.h"

#include <boost/asio/ssl.hpp>
