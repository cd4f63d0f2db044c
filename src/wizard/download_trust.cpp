// The wizard's download trust: built in, or from an administrator's Konfan.conf.
#include "wizard/download_trust.h"

#include "common/text_codec.h"
#include "platform/fs.h"
#include "wizard/setup_run.h"

namespace quilmo::wizard {

DownloadTrust BuiltInTrust() {
  DownloadTrust trust;
  trust.download_base = DownloadBase(KONFAN_DOWNLOAD_BASE);
  trust.update_key = std::string(TrimControl(KONFAN_UPDATE_KEY));
  return trust;
}

DownloadTrust TrustFrom(const platform::ProgramConf& conf) {
  DownloadTrust trust = BuiltInTrust();
  if (!conf.ignored.empty()) {
    trust.notice = conf.ignored;
    trust.label = "Konfan.conf nicht beachtet";
    return trust;
  }
  if (!conf.taken) return trust;
  std::string changed;
  const auto note = [&](const std::string& what) {
    changed += (changed.empty() ? "" : ", ") + what;
  };
  if (const std::string base = conf.Value("downloadbase"); !base.empty()) {
    trust.download_base = DownloadBase(base);
    note("Download-Server " + (trust.download_base.empty() ? "keiner" : trust.download_base));
  }
  if (const std::string ca = conf.Value("cafile"); !ca.empty()) {
    trust.ca_file = ca;
    note("zusätzliche Zertifikate aus " + ca);
  }
  if (const std::string key = std::string(TrimControl(conf.Value("updatekey"))); !key.empty()) {
    trust.update_key = key;
    note("eigener Update-Schlüssel");
  }
  if (!changed.empty()) {
    trust.notice = "Nicht eingebaut, aus " + platform::PathToUtf8(conf.file) + ": " + changed;
    trust.label = "Downloads laut Konfan.conf";
  }
  return trust;
}

DownloadTrust ConfiguredTrust() {
  return TrustFrom(platform::ReadConfBesideProgram("Konfan.conf"));
}

}  // namespace quilmo::wizard
