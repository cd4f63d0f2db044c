// Boost.Asio with its OpenSSL streams, for the programs that speak TLS.
#pragma once

#include <boost/asio/ssl.hpp>

#include "platform/asio.h"
