// The wizard's flows without a window and without a server: a recording view, a transfer
// whose requests the test answers, and the platform's desktop with its shell, its program end
// and its timers recorded for the test to run; db.ini and the downloads are real files of a
// scratch installation.
#include "wizard/setup_run.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "common/base64.h"
#include "platform/main.h"
#include "platform/system_error.h"
#include "wizard/platform_desktop.h"
#include "wizard/scratch_stack.h"

namespace quilmo::wizard {
namespace {

namespace fs = std::filesystem;
using Failure = Transfer::Failure;
using Outcome = Transfer::Outcome;

class RecordingView : public SetupView {
 public:
  void ShowSettings(const StoredSettings& s) override { settings = s; }
  void ShowNoInstallation(const std::string& text) override { no_installation = text; }
  void ShowCredentials(const std::string& u, const std::string& p) override { shown = {u, p}; }
  void ShowConnectionActive(bool on) override { active = on; }
  void ShowConnectionTesting(bool on) override { testing = on; }
  void ShowForms(const std::vector<std::string>& names) override { forms = names; }
  void ShowAgentScanner(bool on) override { agent_scanner = on; }
  void ShowDownloading(bool on) override { downloading = on; }
  void ShowTransferring(bool on) override { transferring = on; }
  void ShowProgress(int64_t total, int64_t received) override {
    ++progress_shown;
    bar = {total, received};
  }
  void ShowDownloadStatus(const std::string& text) override { status = text; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowErrorBox(const std::string& text) override { errors.push_back(text); }
  void ShowInfoBox(const std::string& text) override { infos.push_back(text); }
  std::string AskFormFile() override { return file_to_choose; }
  void ConnectionTestDone() override { ++tests_done; }
  void DownloadDone() override { ++downloads_done; }

  StoredSettings settings;
  std::string no_installation;
  std::pair<std::string, std::string> shown;
  std::optional<bool> active;
  bool testing = false;
  std::vector<std::string> forms;
  bool agent_scanner = false;
  bool downloading = false;
  bool transferring = false;
  int progress_shown = 0;
  std::pair<int64_t, int64_t> bar;
  std::string status;
  std::vector<std::string> messages, errors, infos;
  std::string file_to_choose;
  int tests_done = 0;
  int downloads_done = 0;
};

// Requests are recorded; the test ends them.
class ScriptedTransfer : public Transfer {
 public:
  struct Request {
    std::string url;
    std::string authorization;           // Get
    std::chrono::milliseconds limit{0};  // Get
    std::string file;                    // Download
    std::function<void(int64_t)> begin;
    std::function<void(int64_t)> progress;
    std::function<void(const Outcome&)> done;
  };
  void Get(const std::string& url, const std::string& authorization,
           std::chrono::milliseconds limit, std::function<void(const Outcome&)> done) override {
    requests.push_back({url, authorization, limit, "", nullptr, nullptr, std::move(done)});
  }
  std::string Download(const std::string& url, const std::string& file,
                       std::function<void(int64_t)> begin, std::function<void(int64_t)> progress,
                       std::function<void(const Outcome&)> done) override {
    if (!refuse_file.empty()) return refuse_file;
    requests.push_back({url, "", {}, file, std::move(begin), std::move(progress), std::move(done)});
    return {};
  }
  std::string refuse_file;  // the reason a target file cannot be written
  std::vector<Request> requests;
};

// The platform's desktop (the download's files are real) with the rest recorded.
class ScriptedDesktop : public PlatformDesktop {
 public:
  bool IsAdmin() override { return admin; }
  std::string TempDirectory() override { return temp; }
  bool OpenWithShell(const std::string& file) override {
    opened.push_back(file);
    return true;
  }
  void EndProgram() override { ++ended; }
  std::optional<std::string> FileVersion(const std::string&) override { return version; }
  void After(std::chrono::milliseconds delay, std::function<void()> task) override {
    delays.push_back(delay);
    later.push_back(std::move(task));
  }
  void RunLater() {
    while (!later.empty()) {
      auto task = std::move(later.front());
      later.pop_front();
      task();
    }
  }
  bool admin = true;
  std::string temp;
  std::optional<std::string> version;  // of every downloaded file
  std::vector<std::string> opened;
  int ended = 0;
  std::vector<std::chrono::milliseconds> delays;
  std::deque<std::function<void()>> later;
};

// An Ed25519 key pair made for the test: the public key as the wizard takes it, and
// signatures as the publisher's signing tool writes them.
class UpdateKeyPair {
 public:
  UpdateKeyPair() : key_(MakeKey(), &EVP_PKEY_free) {}
  std::string PublicKey() const {
    unsigned char raw[32];
    size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
    return Base64Encode(std::string_view(reinterpret_cast<char*>(raw), size));
  }
  std::string Sign(std::string_view bytes) const {
    unsigned char sig[64];
    size_t size = sizeof sig;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
    EVP_DigestSign(ctx, sig, &size, reinterpret_cast<const unsigned char*>(bytes.data()),
                   bytes.size());
    EVP_MD_CTX_free(ctx);
    return Base64Encode(std::string_view(reinterpret_cast<char*>(sig), size)) + "\n";
  }

 private:
  static EVP_PKEY* MakeKey() {
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    return key;
  }
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

class SetupRunTest : public ScratchStack {
 protected:
  void SetUp() override {
    ScratchStack::SetUp();
    RegisterUser(Stack());
    fs::create_directories(root_ / "tmp");
    desktop_.temp = (root_ / "tmp").string() + "/";
  }
  // The file the transfer was asked to write, in the download's own directory.
  static std::string Target(const ScriptedTransfer& transfer, size_t request = 0) {
    return transfer.requests.at(request).file;
  }
  // Ends request `index` of `transfer` as a server would: `bytes` (when given) written to its
  // file, then the answer `status`.
  static void Answer(ScriptedTransfer& transfer, size_t index, std::optional<std::string> bytes,
                     int status = 200) {
    auto& request = transfer.requests.at(index);
    if (bytes) {
      std::ofstream(request.file, std::ios::binary) << *bytes;
    }
    request.done({.http_status = status});
  }

  UpdateKeyPair keys_;
  RecordingView view_;
  ScriptedTransfer transfer_;
  ScriptedDesktop desktop_;
  std::string base_ = "https://download.example";
  SetupRun run_{view_, transfer_, desktop_, [this] { return base_; },
                [this] { return keys_.PublicKey(); }};
};

TEST_F(SetupRunTest, DownloadOutcomesInTheUsersWords) {
  const struct {
    const char* name;
    int http_status;
    Failure failure;
    const char* write_error;
    bool file_written = true;  // the transfer leaves the file
    std::string error;         // empty: the installer starts
    std::string status = kDownloadDone;
  } kCases[] = {
      {"complete", 200, Failure::kNone, "", true, "", kUpdateInstaller.status_text},
      {"not found", 404, Failure::kOther, "", false,
       "Der Download-Server antwortet mit dem HTTP-Status 404."},
      {"untrusted", 0, Failure::kUntrusted, "", false,
       "Der Download-Server konnte nicht als vertrauenswürdig bestätigt werden. Es wurde nichts "
       "gestartet."},
      {"refused", 0, Failure::kRefused, "", false,
       "Der Download-Server nimmt keine Verbindung an."},
      {"closed early", 0, Failure::kClosed, "", false,
       "Der Download-Server hat die Verbindung vorzeitig geschlossen."},
      {"no such host", 0, Failure::kHostNotFound, "", false,
       "Der Download-Server wurde nicht gefunden."},
      {"timeout", 0, Failure::kNoAnswer, "", false, "Der Download-Server antwortet nicht."},
      {"cancelled", 0, Failure::kCancelled, "", false, "Der Download-Server antwortet nicht."},
      {"other", 0, Failure::kUnreachable, "", false,
       "Der Download ist fehlgeschlagen (Netzwerkfehler 99)."},
      {"file not replaced", 200, Failure::kNone, "Zugriff verweigert", false,
       "Die Datei %s kann nicht geschrieben werden: Zugriff verweigert"},
      {"answered, but no file", 200, Failure::kNone, "", false, "",
       "Der Download ist fehlgeschlagen, versuchen Sie es später erneut."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingView view;
    ScriptedTransfer transfer;
    ScriptedDesktop desktop = desktop_;
    SetupRun run(
        view, transfer, desktop, [this] { return base_; }, [this] { return keys_.PublicKey(); });
    root_.Write("tmp/Medaro-Update.exe", "old");  // a file of that name elsewhere is no matter

    run.DownloadAndInstall(kUpdateInstaller);
    ASSERT_EQ(transfer.requests.size(), 1u);
    const std::string target = Target(transfer);
    EXPECT_EQ(transfer.requests[0].url, "https://download.example/kunden/velmira/Setup.exe");
    EXPECT_EQ(fs::path(target).filename(), "Medaro-Update.exe");
    EXPECT_NE(fs::path(target).parent_path(), root_ / "tmp");  // a directory of its own
    EXPECT_EQ(fs::path(target).parent_path().parent_path(), root_ / "tmp");
    EXPECT_EQ(fs::status(fs::path(target).parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(view.downloading);
    EXPECT_TRUE(view.transferring);
    if (c.file_written) std::ofstream(target, std::ios::binary) << "setup";
    Outcome outcome;
    outcome.http_status = c.http_status;
    outcome.failure = c.failure;
    outcome.code = 99;
    outcome.write_error = c.write_error;
    transfer.requests[0].done(outcome);
    if (c.error.empty() && c.file_written) {
      ASSERT_EQ(transfer.requests.size(), 2u);
      EXPECT_EQ(transfer.requests[1].url, "https://download.example/kunden/velmira/Setup.exe.sig");
      Answer(transfer, 1, keys_.Sign("setup"));
    }

    EXPECT_FALSE(view.transferring);
    EXPECT_EQ(view.status, c.status);
    const bool starts = c.error.empty() && c.file_written;
    std::string error = c.error;
    if (const size_t at = error.find("%s"); at != std::string::npos) error.replace(at, 2, target);
    EXPECT_EQ(view.errors,
              error.empty() ? std::vector<std::string>{} : std::vector<std::string>{error});
    EXPECT_EQ(view.downloading, starts);  // after a failure the user may try again
    EXPECT_EQ(view.downloads_done, starts ? 0 : 1);
    EXPECT_EQ(desktop.later.size(), starts ? 1u : 0u);
    desktop.RunLater();
    EXPECT_EQ(desktop.opened,
              starts ? std::vector<std::string>{target} : std::vector<std::string>{});
    EXPECT_EQ(desktop.ended, starts ? 1 : 0);
    EXPECT_EQ(fs::exists(target), starts);  // nothing is left of a download that starts nothing
    EXPECT_EQ(fs::exists(fs::path(target).parent_path()), starts);
  }
}

// Only a download from the server configured that carries the publisher's signature under
// the key built in is started; otherwise nothing starts, the files are gone, the page says
// why, and the view hears once that the download is over.
// Without a download server the message names what could not be loaded.
TEST_F(SetupRunTest, NoDownloadServerNamesTheInstaller) {
  const struct {
    const Installer& installer;
    const char* said;
  } kCases[] = {
      {kUpdateInstaller,
       "Es ist kein Download-Server eingerichtet. Das Update kann nicht geladen werden."},
      {kAgentInstaller,
       "Es ist kein Download-Server eingerichtet. Der Installer von Zarvel Link kann nicht "
       "geladen werden."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.installer.file_name);
    RecordingView view;
    ScriptedTransfer transfer;
    ScriptedDesktop desktop = desktop_;
    SetupRun run(
        view, transfer, desktop, [] { return std::string(); }, [&] { return keys_.PublicKey(); });
    run.DownloadAndInstall(c.installer);
    EXPECT_TRUE(transfer.requests.empty());
    EXPECT_NE(std::find(view.messages.begin(), view.messages.end(), c.said), view.messages.end());
  }
}

TEST_F(SetupRunTest, OnlySignedDownloadsStart) {
  const UpdateKeyPair other;
  const std::string setup = "MZ echtes Setup";
  const struct {
    const char* name;
    std::string key;                                // built in
    std::optional<std::string> signature;           // served as the .sig; none: 404
    std::string served;                             // the installer's bytes as served
    std::optional<std::string> version;             // of the downloaded setup
    std::string error;                              // empty: started
    std::string base = "https://download.example";  // the download server; empty: none
    bool in_message_box = false;  // `error` shows in a plain message box, not the error box
  } kCases[] = {
      {"signed", keys_.PublicKey(), keys_.Sign(setup), setup, "2.0.1.0", ""},
      {"signed, no version resource", keys_.PublicKey(), keys_.Sign(setup), setup, std::nullopt,
       ""},
      {"no signature", keys_.PublicKey(), std::nullopt, setup, "2.0.1.0",
       "Die heruntergeladene Datei ist nicht vom Hersteller signiert. Es wurde nichts gestartet."},
      {"another key", keys_.PublicKey(), other.Sign(setup), setup, "2.0.1.0",
       "Die heruntergeladene Datei ist nicht vom Hersteller signiert. Es wurde nichts gestartet."},
      {"one byte changed", keys_.PublicKey(), keys_.Sign(setup), "MZ echtes Setuq", "2.0.1.0",
       "Die heruntergeladene Datei ist nicht vom Hersteller signiert. Es wurde nichts gestartet."},
      {"a signature that is no signature", keys_.PublicKey(), "kaputt\n", setup, "2.0.1.0",
       "Die heruntergeladene Datei ist nicht vom Hersteller signiert. Es wurde nichts gestartet."},
      {"older than this build", keys_.PublicKey(), keys_.Sign(setup), setup, "1.9.9.0",
       std::string("Das Update hat die Version 1.9.9.0 und ist älter als die installierte "
                   "Version ") +
           platform::BuildVersion() + ". Es wurde nichts gestartet."},
      {"no key built in", "", keys_.Sign(setup), setup, "2.0.1.0",
       "In dieses Programm ist kein Schlüssel zum Prüfen von Downloads eingebaut. Es wurde "
       "nichts geladen und nichts gestartet."},
      {"no download server", keys_.PublicKey(), keys_.Sign(setup), setup, "2.0.1.0",
       "Es ist kein Download-Server eingerichtet. Das Update kann nicht geladen werden.", "", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    RecordingView view;
    ScriptedTransfer transfer;
    ScriptedDesktop desktop = desktop_;
    desktop.version = c.version;
    SetupRun run(
        view, transfer, desktop, [&] { return c.base; }, [&] { return c.key; });
    run.DownloadAndInstall(kUpdateInstaller);
    if (c.key.empty() || c.base.empty()) {
      EXPECT_TRUE(transfer.requests.empty());  // nothing is even fetched
    } else {
      ASSERT_EQ(transfer.requests.size(), 1u);
      Answer(transfer, 0, c.served);
      ASSERT_EQ(transfer.requests.size(), 2u);
      Answer(transfer, 1, c.signature, c.signature ? 200 : 404);
    }
    desktop.RunLater();
    const bool starts = c.error.empty();
    const std::vector<std::string> told =
        starts ? std::vector<std::string>{} : std::vector<std::string>{c.error};
    EXPECT_EQ(view.errors, c.in_message_box ? std::vector<std::string>{} : told);
    EXPECT_EQ(view.messages, c.in_message_box ? told : std::vector<std::string>{});
    EXPECT_EQ(desktop.opened.size(), starts ? 1u : 0u);
    EXPECT_EQ(view.downloading, starts);
    EXPECT_EQ(view.downloads_done, starts ? 0 : 1);
    if (!transfer.requests.empty()) {
      EXPECT_EQ(fs::exists(Target(transfer)), starts);
      EXPECT_FALSE(starts == false && fs::exists(Target(transfer, 1)));
    }
  }
}

// This process's anonymous memory (heap and private mappings, not a file's pages), in bytes.
size_t AnonymousMemory() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("RssAnon:", 0) == 0) return std::stoull(line.substr(8)) * 1024;
  }
  return 0;
}

// An installer of a few hundred megabytes is checked without a copy of it in memory: the
// anonymous memory stays within 32 MB of what it was before the check, which starts it.
TEST_F(SetupRunTest, LargeDownloadIsCheckedWithoutACopyInMemory) {
  constexpr size_t kSize = size_t{256} << 20;
  run_.DownloadAndInstall(kUpdateInstaller);
  ASSERT_EQ(transfer_.requests.size(), 1u);
  std::string signature;
  {
    std::string setup(kSize, '\0');
    for (size_t i = 0; i < kSize; i += 4096) setup[i] = static_cast<char>(i >> 12);
    signature = keys_.Sign(setup);
    std::ofstream(Target(transfer_), std::ios::binary) << setup;
  }  // the test's own copy is gone before the check
  transfer_.requests[0].done({.http_status = 200});
  ASSERT_EQ(transfer_.requests.size(), 2u);

  const size_t before = AnonymousMemory();
  std::atomic<size_t> peak = before;
  std::atomic<bool> checking = true;
  std::thread sampler([&] {
    while (checking) {
      peak = std::max(peak.load(), AnonymousMemory());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  Answer(transfer_, 1, signature);
  checking = false;
  sampler.join();
  desktop_.RunLater();

  EXPECT_TRUE(view_.errors.empty()) << view_.errors.front();
  EXPECT_EQ(desktop_.opened.size(), 1u);
  const size_t growth = peak - before;
  EXPECT_LT(growth, size_t{32} << 20) << "anonymous memory grew by " << (growth >> 20) << " MB";
  std::cout << "[ figure   ] anonymous memory during the check of " << (kSize >> 20) << " MB: +"
            << (growth >> 10) << " KB\n";
}

TEST_F(SetupRunTest, OneDownloadAtATime) {
  run_.DownloadAndInstall(kUpdateInstaller);
  run_.DownloadAndInstall(kUpdateInstaller);
  run_.DownloadAndInstall(kAgentInstaller);
  ASSERT_EQ(transfer_.requests.size(), 1u);
  transfer_.requests[0].done({.failure = Failure::kRefused});
  EXPECT_FALSE(view_.downloading);

  run_.DownloadAndInstall(kAgentInstaller);  // after the failure a click starts anew
  ASSERT_EQ(transfer_.requests.size(), 2u);
  EXPECT_EQ(transfer_.requests[1].url, "https://download.example/kunden/velmira/ZarvelLink.exe");
  EXPECT_EQ(fs::path(Target(transfer_, 1)).filename(), "ZarvelLink.exe");
}

TEST_F(SetupRunTest, ProgressBeginsOnceAndCountsMegabytes) {
  run_.DownloadAndInstall(kUpdateInstaller);
  auto& request = transfer_.requests.at(0);
  request.begin(2'500'000);
  request.begin(2'500'000);  // announced again by a later event of the same answer
  EXPECT_EQ(view_.progress_shown, 1);
  EXPECT_EQ(view_.bar, std::make_pair(int64_t{2'500'000}, int64_t{0}));
  request.progress(1'500'000);
  EXPECT_EQ(view_.bar, std::make_pair(int64_t{2'500'000}, int64_t{1'500'000}));
  EXPECT_EQ(view_.status, "2 MB von 2 MB geladen...");
}

TEST_F(SetupRunTest, StartsOnlyWhatCanBeWritten) {
  transfer_.refuse_file = "Datei ist gesperrt";
  run_.DownloadAndInstall(kUpdateInstaller);
  EXPECT_TRUE(transfer_.requests.empty());
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_TRUE(view_.errors[0].ends_with(
      "Medaro-Update.exe kann nicht geschrieben werden: Datei ist gesperrt"))
      << view_.errors[0];
  EXPECT_FALSE(view_.downloading);
  EXPECT_FALSE(view_.transferring);
  EXPECT_EQ(view_.downloads_done, 1);
  EXPECT_TRUE(fs::is_empty(root_ / "tmp"));  // the directory made for it is gone
}

TEST_F(SetupRunTest, WithoutAdministratorRightsTheUserIsWarnedBeforeTheStart) {
  desktop_.admin = false;
  run_.DownloadAndInstall(kUpdateInstaller);
  Answer(transfer_, 0, "setup");
  Answer(transfer_, 1, keys_.Sign("setup"));
  ASSERT_EQ(view_.infos.size(), 1u);
  EXPECT_TRUE(view_.infos[0].starts_with("Sie sind derzeit nicht mit Administratorrechten"));
  EXPECT_EQ(desktop_.delays,
            std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(300)});
  EXPECT_TRUE(desktop_.opened.empty());  // not before the delay
  desktop_.RunLater();
  EXPECT_EQ(desktop_.opened, std::vector<std::string>{Target(transfer_)});
}

TEST_F(SetupRunTest, ConnectionTestAsksTheDataApiWithTheStoredLogin) {
  const struct {
    const char* name;
    int http_status;
    Failure failure;
    std::string message;  // empty: none
    bool active;
  } kCases[] = {
      {"ok", 200, Failure::kNone, "Die Verbindung zu \"Medaro ist jetzt aktiv\"", true},
      {"forbidden", 403, Failure::kNone, "Der Benutzername oder das Passwort ist falsch.", false},
      {"refused", 0, Failure::kRefused,
       "Die Datenbank antwortet nicht.\rBitte überprüfen Sie, ob das Programm \"Medaro\" "
       "gestartet wurde.",
       false},
      {"no answer within the limit", 0, Failure::kNoAnswer,
       "Die Datenbank antwortet nicht.\rBitte überprüfen Sie, ob das Programm \"Medaro\" "
       "gestartet wurde.",
       false},
      {"cancelled", 0, Failure::kCancelled, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteDbIni("[dataapi]\r\nurl=http://127.0.0.1:5000/api/\r\n");
    RecordingView view;
    ScriptedTransfer transfer;
    SetupRun run(
        view, transfer, desktop_, [] { return std::string(); }, [] { return std::string(); });
    run.Start();
    run.ConnectionChanged("anna\r\n", "gehe\nim", /*active=*/true);
    EXPECT_EQ(view.shown, std::make_pair(std::string("anna"), std::string("geheim")));
    EXPECT_TRUE(view.testing);
    ASSERT_EQ(transfer.requests.size(), 1u);
    EXPECT_EQ(transfer.requests[0].url, "http://127.0.0.1:5000/api/data/patient?p_nr=0");
    EXPECT_EQ(transfer.requests[0].authorization, "Basic " + Base64Encode("anna:geheim"));
    EXPECT_EQ(transfer.requests[0].limit, std::chrono::seconds(30));

    Outcome outcome;
    outcome.http_status = c.http_status;
    outcome.failure = c.failure;
    transfer.requests[0].done(outcome);
    EXPECT_FALSE(view.testing);
    EXPECT_EQ(view.messages,
              c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    EXPECT_EQ(view.tests_done, 1);
    EXPECT_NE(DbIni().find(c.active ? "standalone=\"false\"" : "standalone=\"true\""),
              std::string::npos)
        << DbIni();
    if (!c.active) {
      EXPECT_EQ(view.active, false);
    }
    EXPECT_NE(DbIni().find("user=\"anna\"\r\npwd=\"geheim\""), std::string::npos) << DbIni();
  }
}

TEST_F(SetupRunTest, StartShowsTheSettingsAndTheForms) {
  WriteDbIni("[dataapi]\r\nstandalone=true\r\n[devices]\r\ndefaultscanner=zarvellink\r\n");
  root_.Write("stack/files/templates/1_Anamnese.fr3", "");
  run_.Start();
  EXPECT_TRUE(view_.settings.standalone);
  EXPECT_TRUE(view_.agent_scanner);
  EXPECT_EQ(view_.forms, std::vector<std::string>{"Anamnese.fr3"});
  // Switching the toggle on at the start writes the value again, quoted.
  EXPECT_NE(DbIni().find("defaultscanner=\"zarvellink\""), std::string::npos) << DbIni();
  EXPECT_TRUE(view_.errors.empty());
}

// Without a web stack nothing is read or written anywhere: the window says so once and
// every write is refused with the same line; the update page still works.
TEST_F(SetupRunTest, WithoutAWebStackNoDbIniIsWritten) {
  fs::remove(root_ / "user/Quilmo/AppPaths.ini");
  run_.Start();
  EXPECT_FALSE(view_.settings.installed);
  EXPECT_EQ(view_.no_installation, NoInstallationText());
  EXPECT_NE(view_.no_installation.find("Es wurde keine Installation des Web-Stacks gefunden"),
            std::string::npos);
  EXPECT_NE(view_.no_installation.find("[divavuvuz]"), std::string::npos);
  EXPECT_TRUE(view_.errors.empty());

  run_.ConnectionChanged("anna", "geheim", /*active=*/true);
  run_.AgentScannerClicked(true);
  EXPECT_EQ(view_.errors, std::vector<std::string>(2, NoInstallationText()));
  EXPECT_TRUE(transfer_.requests.empty());
  EXPECT_FALSE(view_.agent_scanner);  // the toggle shows what is stored: nothing
  for (const fs::path& dir : {fs::path("/"), fs::current_path(), platform::ProgramDir()}) {
    EXPECT_FALSE(fs::exists(dir / "db.ini")) << dir;
  }

  run_.DownloadAndInstall(kUpdateInstaller);
  EXPECT_EQ(transfer_.requests.size(), 1u);
}

// A db.ini that is there but cannot be read is no empty file: the start says why in the
// error box, and no write replaces it.
TEST_F(SetupRunTest, UnreadableDbIniIsToldNotShownEmpty) {
  const fs::path file = root_ / "stack/htdocs/config/db.ini";
  fs::create_directories(file);  // a directory in its place: unreadable, as root too
  run_.Start();
  ASSERT_EQ(view_.errors.size(), 1u);
  EXPECT_NE(view_.errors[0].find("db.ini ist vorhanden, kann aber nicht gelesen werden"),
            std::string::npos)
      << view_.errors[0];
  run_.AgentScannerClicked(true);
  ASSERT_GE(view_.errors.size(), 2u);
  EXPECT_NE(view_.errors[1].find("db.ini"), std::string::npos) << view_.errors[1];
  EXPECT_TRUE(fs::is_directory(file));
}

// A db.ini that cannot be written: after the error every control shows what the file holds.
TEST_F(SetupRunTest, AfterAFailedWriteTheControlsShowTheFile) {
  WriteDbIni(
      "[dataapi]\r\nuser=\"alt\"\r\npwd=\"altpw\"\r\nstandalone=\"true\"\r\n"
      "[devices]\r\ndefaultscanner=\r\n");
  const fs::path file = root_ / "stack/htdocs/config/db.ini";
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  run_.Start();
  const std::string before = DbIni();

  run_.AgentScannerClicked(true);
  ASSERT_EQ(view_.errors.size(), 1u);
  // The fixed line and, below it, the system's reason.
  EXPECT_EQ(view_.errors[0], "In " + file.string() + " kann nicht geschrieben werden.\nGrund: " +
                                 platform::SystemErrorText(EACCES) + ".")
      << view_.errors[0];
  EXPECT_FALSE(view_.agent_scanner);

  view_.active = std::nullopt;
  run_.ConnectionChanged("neu", "neupw", /*active=*/true);
  ASSERT_EQ(view_.errors.size(), 2u);
  EXPECT_EQ(view_.settings.user, "alt");
  EXPECT_EQ(view_.settings.password, "altpw");
  EXPECT_TRUE(view_.settings.standalone);  // "Nicht aktiv", as the file says
  EXPECT_TRUE(transfer_.requests.empty());
  EXPECT_EQ(DbIni(), before);
}

TEST(ConnectionVerdictTest, EachStatusHasItsAnswer) {
  const struct {
    int status;
    bool socket_failure;
    std::string message;
    bool active;
  } kCases[] = {
      {200, false, "Die Verbindung zu \"Medaro ist jetzt aktiv\"", true},
      {204, false, "HTTP-Status: 204", false},
      {301, false, "HTTP-Status: 301", false},
      {302, false, "HTTP-Status: 302", false},
      {304, false, "", false},
      {401, false, "", false},
      {403, false, "Der Benutzername oder das Passwort ist falsch.", false},
      {500, false, "", false},
      {0, true,
       "Die Datenbank antwortet nicht.\rBitte überprüfen Sie, ob das Programm \"Medaro\" "
       "gestartet wurde.",
       false},
      {0, false, "", false},  // a TLS failure, say: no message
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    const ConnectionVerdict v = JudgeConnection(c.status, c.socket_failure);
    EXPECT_EQ(v.message, c.message);
    EXPECT_EQ(v.active, c.active);
  }
}

TEST(UrlHostTest, TheHostOfEachFormOfURL) {
  const struct {
    const char* url;
    const char* host;
  } kCases[] = {
      {"https://download.quilmo.invalid", "download.quilmo.invalid"},
      {"https://Download.Quilmo.INVALID/kunden", "download.quilmo.invalid"},
      {"http://127.0.0.1:5000/api/", "127.0.0.1"},
      {"https://anna:geheim@host.example:8443/x", "host.example"},
      {"https://host.example?p=1", "host.example"},
      {"https://host.example#oben", "host.example"},
      {"http://[::1]:8080/", "::1"},
      {"http://[2001:DB8::1]/", "2001:db8::1"},
      {"http://[::1", ""},  // the bracket is not closed
      {"//host.example/x", "host.example"},
      {"file:///tmp/Setup.exe", ""},
      {"download.quilmo.invalid", ""},  // no scheme: a path
      {"localhost:8080", ""},           // "localhost" taken as the scheme
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(UrlHost(c.url), c.host);
  }
}

// A host under ".invalid" is a placeholder: no download server.
TEST_F(SetupRunTest, DownloadBaseLeavesOutAPlaceholder) {
  const struct {
    const char* setting;
    const char* base;
  } kCases[] = {
      {"https://download.quilmo.invalid", ""},
      {"https://user@Download.Quilmo.INVALID:443/", ""},
      {"https://download.example/", "https://download.example"},
      {"https://download.example/pfad//", "https://download.example/pfad"},
      {"http://[::1]:8080", "http://[::1]:8080"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(DownloadBase(c.setting), c.base);
  }
}

TEST(ProgressTextTest, MegabytesRoundedHalfToEven) {
  const struct {
    int64_t count, total;
    std::string text;
  } kCases[] = {
      {1'500'000, 2'500'000, "2 MB von 2 MB geladen..."},
      {3'500'000, 3'500'000, "4 MB von 4 MB geladen..."},
      {499'999, 0, "0 MB von 0 MB geladen..."},
      {500'001, 10'000'000'000, "1 MB von 10000 MB geladen..."},
  };
  for (const auto& c : kCases) EXPECT_EQ(ProgressText(c.count, c.total), c.text);
}

}  // namespace
}  // namespace quilmo::wizard
