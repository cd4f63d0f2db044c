// The setup wizard's flows, texts and progress.
#include "wizard/setup_run.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/base64.h"
#include "platform/fs.h"
#include "platform/main.h"
#include "platform/profile_file.h"

namespace quilmo::wizard {
namespace {

constexpr const char* kPlaceholderHost = ".invalid";

constexpr const char* kAdminWarning =
    "Sie sind derzeit nicht mit Administratorrechten angemeldet.\rSollte es während der nun "
    "folgenden Installation zu Störungen kommen,  \rstarten Sie dieses Programm erneut mit "
    "Administratorrechten. ";

// How long the installer's status text shows before the installer starts and the wizard
// ends.
constexpr std::chrono::milliseconds kStartDelay{300};

constexpr const char* kNotSigned =
    "Die heruntergeladene Datei ist nicht vom Hersteller signiert. Es wurde nichts gestartet.";
constexpr const char* kNoUpdateKey =
    "In dieses Programm ist kein Schlüssel zum Prüfen von Downloads eingebaut. Es wurde nichts "
    "geladen und nichts gestartet.";

// Whether the dotted version `a` is older than `b` ("2.0.0.0" is not older than "2.0.0").
bool VersionOlder(const std::string& a, const std::string& b) {
  // Each version becomes four numbers, missing ones filled with 0 and further ones cut off, so the
  // vectors compare place by place: "2.9" is {2, 9, 0, 0} and older than "2.10", {2, 10, 0, 0},
  // which a text comparison would turn round.
  auto parts = [](const std::string& v) {
    std::vector<long> out;
    for (size_t at = 0; at <= v.size();) {
      const size_t dot = std::min(v.find('.', at), v.size());
      out.push_back(std::strtol(v.substr(at, dot - at).c_str(), nullptr, 10));
      at = dot + 1;
    }
    out.resize(4, 0);
    return out;
  };
  return parts(a) < parts(b);
}

// A value the settings file stores is one line: line breaks typed or pasted into a field
// would split it and move what follows into other keys or sections.
std::string OneLine(std::string text) {
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

// A failed request that reached no server at all.
bool IsSocketFailure(Transfer::Failure failure) {
  switch (failure) {
    case Transfer::Failure::kRefused:
    case Transfer::Failure::kHostNotFound:
    case Transfer::Failure::kNoAnswer:
    case Transfer::Failure::kUnreachable:
      return true;
    // For the rest, kClosed and kUntrusted among them, JudgeConnection gets false and, with status
    // 0, returns no message but still turns the connection off.
    default:
      return false;
  }
}

// A download failure in the user's words.
std::string DownloadFailureText(const Transfer::Outcome& outcome) {
  if (outcome.http_status != 0) {
    return "Der Download-Server antwortet mit dem HTTP-Status " +
           std::to_string(outcome.http_status) + ".";
  }
  switch (outcome.failure) {
    case Transfer::Failure::kRefused:
      return "Der Download-Server nimmt keine Verbindung an.";
    case Transfer::Failure::kClosed:
      return "Der Download-Server hat die Verbindung vorzeitig geschlossen.";
    case Transfer::Failure::kHostNotFound:
      return "Der Download-Server wurde nicht gefunden.";
    case Transfer::Failure::kNoAnswer:
    case Transfer::Failure::kCancelled:
      return "Der Download-Server antwortet nicht.";
    default:
      return "Der Download ist fehlgeschlagen (Netzwerkfehler " + std::to_string(outcome.code) +
             ").";
  }
}

std::string CannotWrite(const std::string& path, const std::string& reason) {
  return "Die Datei " + path + " kann nicht geschrieben werden: " + reason;
}

}  // namespace

ConnectionVerdict JudgeConnection(int status, bool socket_failure) {
  if (status == 200) return {"Die Verbindung zu \"Medaro ist jetzt aktiv\"", true};
  if ((status > 200 && status < 300) || (status >= 300 && status < 400 && status != 304)) {
    return {"HTTP-Status: " + std::to_string(status), false};
  }
  if (status == 403) return {"Der Benutzername oder das Passwort ist falsch.", false};
  if (status == 0 && socket_failure) {
    return {
        "Die Datenbank antwortet nicht.\rBitte überprüfen Sie, ob das Programm \"Medaro\" "
        "gestartet wurde.",
        false};
  }
  // Everything left, such as 304, 401, 500 or a status of 0 without a socket failure, turns the
  // connection off without a message.
  return {"", false};
}

int64_t RoundedMegabytes(int64_t bytes) {
  constexpr int64_t kMega = 1'000'000;
  int64_t whole = bytes / kMega;
  const int64_t rest = bytes % kMega;
  // Whole-number arithmetic keeps the half exact: 2,500,000 bytes stay 2 because 2 is even,
  // 3,500,000 become 4, and 2,500,001 become 3.
  if (rest * 2 > kMega || (rest * 2 == kMega && whole % 2 != 0)) ++whole;
  return whole;
}

std::string ProgressText(int64_t count, int64_t total) {
  return std::to_string(RoundedMegabytes(count)) + " MB von " +
         std::to_string(RoundedMegabytes(total)) + " MB geladen...";
}

std::string DownloadBase(std::string_view setting) {
  std::string base(TrimControl(setting));
  while (base.ends_with('/')) base.pop_back();
  if (UrlHost(base).ends_with(kPlaceholderHost)) return {};
  return base;
}

std::string UrlHost(std::string_view url) {
  // A scheme is a letter and then letters, digits, "+", "-" or "."; without one the text
  // is taken as a reference that may start with "//" and the authority.
  const size_t colon = url.find(':');
  const auto is_scheme_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
  };
  if (colon != std::string_view::npos && colon > 0 &&
      std::isalpha(static_cast<unsigned char>(url[0])) != 0 &&
      std::all_of(url.begin(), url.begin() + colon, is_scheme_char)) {
    url.remove_prefix(colon + 1);
  }
  if (!url.starts_with("//")) return {};
  url.remove_prefix(2);
  // The cut comes before the search for "@", so one in a path or query cannot pass for the end of
  // the user part: "//host/a@b" gives "host".
  url = url.substr(0, url.find_first_of("/?#"));
  if (const size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  std::string_view host;
  if (url.starts_with('[')) {
    const size_t close = url.find(']');
    if (close == std::string_view::npos) return {};
    host = url.substr(1, close - 1);
  } else {
    host = url.substr(0, url.find(':'));
  }
  std::string lower(host);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The view, transfer and desktop are kept as references, and pending requests and delayed tasks
// hold this object's address, so all of them have to live until the last callback has run.
SetupRun::SetupRun(SetupView& view, Transfer& transfer, Desktop& desktop,
                   std::function<std::string()> download_base,
                   std::function<std::string()> update_key)
    : view_(view),
      transfer_(transfer),
      desktop_(desktop),
      download_base_(std::move(download_base)),
      update_key_(std::move(update_key)) {}

void SetupRun::ShowFailure(const std::exception& e) {
  // A settings write that failed: its fixed line, and below it the system's reason.
  const auto* write = dynamic_cast<const platform::ProfileWriteError*>(&e);
  view_.ShowErrorBox(write != nullptr && !write->reason().empty()
                         ? std::string(e.what()) + ".\nGrund: " + write->reason() + "."
                         : e.what());
}

void SetupRun::Start() {
  try {
    LoadSettings();
    // Without a web stack there is no template directory either; the line says why.
    if (installed_) ListForms();
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

void SetupRun::LoadSettings() {
  const StoredSettings s = settings_.Load();
  // Only the start takes the address over. ShowStored reads the file again but leaves data_url_ as
  // it is, so a changed value in db.ini counts from the next start.
  data_url_ = s.data_url;
  installed_ = s.installed;
  view_.ShowSettings(s);
  if (!installed_) {
    view_.ShowNoInstallation(NoInstallationText());
    view_.ShowAgentScanner(false);
    return;
  }
  // Switching on counts as a click: the value is written again, quoted.
  if (s.agent_scanner) AgentScannerClicked(true);
  view_.ShowAgentScanner(s.agent_scanner);
}

void SetupRun::ShowStored() {
  try {
    // The callers are themselves in a catch block, so a second failure, in reading this time, has
    // to be caught here or it would leave the flow.
    const StoredSettings s = settings_.Load();
    view_.ShowSettings(s);
    view_.ShowAgentScanner(s.agent_scanner);
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

void SetupRun::ListForms() { view_.ShowForms(FormNames()); }

void SetupRun::ConnectionChanged(const std::string& user, const std::string& password,
                                 bool active) {
  try {
    const std::string stored_user = OneLine(user);
    const std::string stored_password = OneLine(password);
    if (stored_user != user || stored_password != password) {
      view_.ShowCredentials(stored_user, stored_password);
    }
    // The write comes before the test: if it throws, no request goes out and the page returns to
    // what the file holds.
    settings_.WriteConnection(stored_user, stored_password, active);
    if (!active) {
      view_.ShowConnectionTesting(false);
      view_.ShowMessage("Die Verbindung zu \"Medaro ist jetzt deaktiviert\"");
      return;
    }
    StartConnectionTest(stored_user, stored_password);
  } catch (const std::exception& e) {
    ShowFailure(e);
    ShowStored();
  }
}

void SetupRun::StartConnectionTest(const std::string& user, const std::string& password) {
  view_.ShowConnectionTesting(true);  // no second change until the outcome is in
  // The path is appended without a separator, so the configured address must end in "/". The
  // authorization is HTTP Basic: user, colon and password in Base64, with the values as they were
  // stored.
  transfer_.Get(data_url_ + "data/patient?p_nr=0", "Basic " + Base64Encode(user + ":" + password),
                connection_test_limit_,
                [this](const Transfer::Outcome& outcome) { JudgeConnectionTest(outcome); });
}

void SetupRun::JudgeConnectionTest(const Transfer::Outcome& outcome) {
  view_.ShowConnectionTesting(false);
  const ConnectionVerdict verdict =
      JudgeConnection(outcome.http_status, IsSocketFailure(outcome.failure));
  if (!verdict.message.empty()) view_.ShowMessage(verdict.message);
  // A verdict against the connection is also stored, so a test that merely timed out leaves
  // standalone at "true" in the file.
  if (!verdict.active) SetNotActive();
  view_.ConnectionTestDone();
}

void SetupRun::SetNotActive() {
  view_.ShowConnectionActive(false);
  try {
    settings_.WriteNotActive();
  } catch (const std::exception& e) {
    ShowFailure(e);
    ShowStored();
  }
}

void SetupRun::AgentScannerClicked(bool on) {
  try {
    settings_.WriteAgentScanner(on);
    view_.ShowAgentScanner(on);
  } catch (const std::exception& e) {
    ShowFailure(e);
    ShowStored();
  }
}

void SetupRun::ImportFormClicked() {
  try {
    const std::string chosen = view_.AskFormFile();
    if (chosen.empty()) return;
    const ImportOutcome outcome = ImportForm(platform::PathFromUtf8(chosen));
    if (outcome.imported) ListForms();
    view_.ShowMessage(outcome.message);
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

void SetupRun::DownloadAndInstall(const Installer& installer) {
  if (downloading_) return;  // the download under way ends on its own
  const std::string base = download_base_();
  if (base.empty()) {
    view_.ShowMessage("Es ist kein Download-Server eingerichtet. " + std::string(installer.what) +
                      " kann nicht geladen werden.");
    return EndWithoutStart("");
  }
  if (update_key_().empty()) return EndWithoutStart(kNoUpdateKey);
  SetDownloading(true);
  view_.ShowTransferring(true);
  // A directory of its own, made new, that no other user can write: nothing can be put or
  // swapped in under the installer's name.
  std::string path;
  try {
    path = platform::PathToUtf8(
        platform::PathFromUtf8(desktop_.MakePrivateDirectory(desktop_.TempDirectory())) /
        installer.file_name);
  } catch (const std::exception& e) {
    return EndWithoutStart(e.what());
  }
  progress_begun_ = false;
  progress_total_ = 0;
  const std::string refused = transfer_.Download(
      base + installer.path, path, [this](int64_t total) { DownloadWorkBegin(total); },
      [this](int64_t received) { DownloadWork(received); },
      [this, installer, path](const Transfer::Outcome& outcome) {
        FinishDownload(installer, path, outcome);
      });
  if (!refused.empty()) EndWithoutStart(CannotWrite(path, refused), path);
}

std::string SetupRun::DownloadFailure(const std::string& path,
                                      const Transfer::Outcome& outcome) const {
  const bool answered = outcome.failure == Transfer::Failure::kNone && outcome.http_status >= 200 &&
                        outcome.http_status < 300;
  // kUntrusted has to be asked first: it is no answer either, and DownloadFailureText would give
  // it the general network error. The write error comes last because it matters only once a 2xx
  // answer is in.
  if (outcome.failure == Transfer::Failure::kUntrusted) {
    return "Der Download-Server konnte nicht als vertrauenswürdig bestätigt werden. Es wurde "
           "nichts gestartet.";
  }
  if (!answered) return DownloadFailureText(outcome);
  if (!outcome.write_error.empty()) return CannotWrite(path, outcome.write_error);
  return {};
}

void SetupRun::FinishDownload(const Installer& installer, const std::string& path,
                              const Transfer::Outcome& outcome) {
  DownloadWorkEnd();
  view_.ShowTransferring(false);
  if (const std::string failure = DownloadFailure(path, outcome); !failure.empty()) {
    return EndWithoutStart(failure, path);
  }
  if (!desktop_.FileExists(path)) {
    view_.ShowDownloadStatus("Der Download ist fehlgeschlagen, versuchen Sie es später erneut.");
    return EndWithoutStart("", path);
  }
  const std::string signature = path + ".sig";
  // The signature goes beside the installer in the same private directory. Its progress callbacks
  // do nothing, so the bar and the status text stay as the installer's download left them. The
  // installer is copied into the callback, which runs after this function has returned.
  const std::string refused = transfer_.Download(
      download_base_() + installer.path + ".sig", signature, [](int64_t) {}, [](int64_t) {},
      [this, installer, path](const Transfer::Outcome& sig_outcome) {
        CheckAndStart(installer, path, sig_outcome);
      });
  if (!refused.empty()) EndWithoutStart(CannotWrite(signature, refused), path);
}

void SetupRun::CheckAndStart(const Installer& installer, const std::string& path,
                             const Transfer::Outcome& outcome) {
  const std::string signature_file = path + ".sig";
  // A signature that is not there (404) is no signature; any other failure is the
  // download's.
  if (outcome.http_status != 404) {
    if (const std::string failure = DownloadFailure(signature_file, outcome); !failure.empty()) {
      return EndWithoutStart(failure, path);
    }
  }
  // The file is held from here until the shell has it: what was checked is what starts.
  std::shared_ptr<const Desktop::HeldFile> held = desktop_.Hold(path);
  // After a 404 there is no signature file in the new directory, so this gives nothing, Check is
  // skipped and the download ends as not signed.
  const auto signature = desktop_.ReadBytes(signature_file);
  const bool signed_by_maker = signature && held->Check([&](std::string_view bytes) {
    return SignatureHolds(bytes, *signature, update_key_());
  });
  if (!signed_by_maker) {
    // The hold goes first, so that it does not stand in the way when EndWithoutStart deletes the
    // file.
    held.reset();
    return EndWithoutStart(kNotSigned, path);
  }
  // The texts are compared, not the pointers. Only the update is measured against this build's
  // version; the agent's installer skips the check.
  if (std::string_view(installer.path) == kUpdateInstaller.path) {
    const auto version = desktop_.FileVersion(path);
    if (version && VersionOlder(*version, platform::BuildVersion())) {
      held.reset();
      return EndWithoutStart("Das Update hat die Version " + *version +
                                 " und ist älter als die installierte Version " +
                                 platform::BuildVersion() + ". Es wurde nichts gestartet.",
                             path);
    }
  }
  view_.ShowDownloadStatus(installer.status_text);
  if (!desktop_.IsAdmin()) view_.ShowInfoBox(kAdminWarning);
  // The callback's copy of held keeps the file unchangeable through the delay and the start. It is
  // a shared_ptr because std::function needs a callable it can copy. downloading_ stays set, so a
  // click during the delay starts nothing further.
  desktop_.After(kStartDelay, [this, path, held] {
    desktop_.OpenWithShell(path);
    desktop_.EndProgram();
  });
}

void SetupRun::EndWithoutStart(const std::string& text, const std::string& path) {
  view_.ShowTransferring(false);
  if (!path.empty()) {
    // Both files go before the directory, which is removed only when empty. A path passed in must
    // lie in a directory made for this download, as its parent is what gets removed.
    desktop_.DeleteIfExists(path);
    desktop_.DeleteIfExists(path + ".sig");
    desktop_.RemoveEmptyDirectory(platform::PathToUtf8(platform::PathFromUtf8(path).parent_path()));
  }
  if (!text.empty()) view_.ShowErrorBox(text);
  // The flag is cleared before DownloadDone, so a view that starts the next download from there is
  // not turned away.
  SetDownloading(false);
  view_.DownloadDone();
}

void SetupRun::SetDownloading(bool downloading) {
  downloading_ = downloading;
  view_.ShowDownloading(downloading);
}

void SetupRun::DownloadWorkBegin(int64_t total) {
  if (progress_begun_) return;  // a later event of the same answer announces it again
  progress_begun_ = true;
  progress_total_ = total;
  // A total of 0 means the length is unknown; the bar then gets the range 0 and the progress text
  // reads "von 0 MB".
  view_.ShowProgress(total, 0);
  view_.ShowDownloadStatus("");
}

void SetupRun::DownloadWork(int64_t count) {
  view_.ShowProgress(progress_total_, count);
  // The total comes from DownloadWorkBegin, since this event carries only the count: 12,400,000 of
  // 48,600,000 bytes read "12 MB von 49 MB geladen...".
  view_.ShowDownloadStatus(ProgressText(count, progress_total_));
}

void SetupRun::DownloadWorkEnd() { view_.ShowDownloadStatus(kDownloadDone); }

}  // namespace quilmo::wizard
