// Where the wizard's downloads come from and whom it trusts for them: the download server,
// further certificates to trust and the update key. Built in, or set by Konfan.conf beside
// the program, which counts only when nobody but an administrator can change it; the
// user's environment never sets them.
#pragma once

#include <string>

#include "platform/program_conf.h"

namespace quilmo::wizard {

struct DownloadTrust {
  // The download server's base address, as DownloadBase gives it (empty: none).
  std::string download_base;
  // A PEM file of certificates trusted beside the system's (empty: the system's alone).
  std::string ca_file;
  // Base64 of the raw 32 bytes of the Ed25519 key whose signature a download must carry
  // (empty: nothing downloaded is started).
  std::string update_key;
  // One line for the status bar: that Konfan.conf is not taken and why, or which of the
  // three differ from the built-in ones; empty when all are built in. `label` says it in a
  // few words, for where the whole line does not fit.
  std::string notice;
  std::string label;
};

// The build's own: the download server and update key it was given, no further certificate.
DownloadTrust BuiltInTrust();

// The built-in trust with what `conf` sets ("downloadbase=", "cafile=", "updatekey="; an
// empty value keeps the built-in one).
DownloadTrust TrustFrom(const platform::ProgramConf& conf);

// TrustFrom the Konfan.conf beside the program.
DownloadTrust ConfiguredTrust();

}  // namespace quilmo::wizard
