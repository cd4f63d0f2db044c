// A self-signed certificate and its key, made by the test, as PEM files.
#pragma once

#include <filesystem>
#include <string>

namespace quilmo::test {

struct PemPair {
  std::string cert_pem;
  std::string key_pem;
};

// Makes a new EC P-256 key and a self-signed certificate for `common_name` (also its DNS
// and 127.0.0.1 subject alternative names), valid from `valid_from` to `valid_until`
// seconds from now (by default an hour ago to a day from now).
PemPair MakeSelfSignedCert(const std::string& common_name = "localhost", long valid_from = -3600,
                           long valid_until = 24 * 3600);

}  // namespace quilmo::test
