// Every file the programs write, under every way a write can fail: the n-th write, flush or
// rename of a run fails (for every n in turn, through the platform's file seam), the file
// system is full, the file system is read-only. Each file is then its old content, whole, or
// its new content, whole; no temporary file stays; a failure is reported naming the file;
// and Chronel runs its due task whatever becomes of its helper files.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "faults/fault_support.h"
#include "platform/asio.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/profile_file.h"
#include "platform/service_host.h"
#include "scan/result_document.h"
#include "scheduler/cronjob.h"
#include "service/service_app.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace quilmo {
namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::string>;  // name -> bytes

// Chronel with a clock that stands still and starts that are only counted.
class CountingCronjob : public scheduler::TQuilmoCronjob {
 public:
  CountingCronjob(asio::io_context& io, const fs::path& dir) : TQuilmoCronjob(io, Clocked(dir)) {}
  platform::StartResult StartProcess(const std::string&) override {
    ++started;
    return {true, 0, 4711};
  }
  int started = 0;

 private:
  static Options Clocked(const fs::path& dir) {
    Options o;
    o.dir = dir;
    o.utc_clock = [] { return int64_t{1797000000000}; };
    o.monotonic = [] { return std::chrono::steady_clock::time_point(std::chrono::hours(1)); };
    return o;
  }
};

// One program's writes: the files it finds, and what it does with them. `run` returns what
// it reported (errors, warnings on standard error) and whether it did its work.
struct Writer {
  const char* name;
  Files before;
  std::function<bool(const fs::path& dir, std::string& reported)> run;
};

const std::string kDueSchedule =
    "[Sicherung]\r\ntask=sicherung.sh\r\ndelaytype=SEK\r\nintervall=60\r\n"
    "lastexec=01.01.2026 00:00:00\r\n";

std::vector<Writer> Writers() {
  return {
      {"Chronel: Start und ein Takt",
       {{"schedule.conf", kDueSchedule}, {"HowToStart.txt", "alt\r\n"}, {"Chronel.log", "x\r\n"}},
       [](const fs::path& dir, std::string& reported) {
         asio::io_context io;
         ::testing::internal::CaptureStderr();
         bool ran = false;
         try {
           CountingCronjob service(io, dir);
           service.Timer1Timer();
           ran = service.started == 1;  // the task runs, whatever the helper files
         } catch (const std::exception& e) {
           reported += e.what();
         }
         reported += ::testing::internal::GetCapturedStderr();
         return ran;
       }},
      {"Chronel: neuer Zeitplan",
       {},
       [](const fs::path& dir, std::string& reported) {
         asio::io_context io;
         ::testing::internal::CaptureStderr();
         try {
           CountingCronjob service(io, dir);
         } catch (const std::exception& e) {
           reported += e.what();
         }
         reported += ::testing::internal::GetCapturedStderr();
         return true;
       }},
      {"Chronel: Fehlerdatei",
       {{"schedule.conf", ""}, {"Chronel.TXT", "alter Fehler\r\n"}},
       [](const fs::path& dir, std::string& reported) {
         asio::io_context io;
         ::testing::internal::CaptureStderr();
         try {
           CountingCronjob service(io, dir);
           service.LogError("neuer Fehler");
         } catch (const std::exception& e) {
           reported += e.what();
         }
         reported += ::testing::internal::GetCapturedStderr();
         return true;
       }},
      {"Konfan: db.ini",
       {{"db.ini", "[db]\r\ndbname=planer\r\n[dataapi]\r\nuser=\"anna\"\r\n"}},
       [](const fs::path& dir, std::string& reported) {
         try {
           platform::TIniFile(dir / "db.ini")
               .WriteStrings({{"dataapi", "user", "\"bernd\""}, {"dataapi", "pwd", "\"geheim\""}});
         } catch (const platform::ProfileWriteError& e) {
           reported += std::string(e.what()) + ": " + e.reason();
         }
         return true;
       }},
      {"Kivo2Service: Skripte",
       {},
       [](const fs::path& dir, std::string& reported) {
         try {
           struct : platform::TService {
             void ServiceExecute(asio::io_context&) override {}
           } hub;
           hub.Name = hub.DisplayName = "Kivo2";
           service::WriteServiceScripts(dir, "Kivo2", hub);
         } catch (const std::exception& e) {
           reported += e.what();
         }
         return true;
       }},
      {"Scanvo: Ergebnisdatei",
       {{"r.json", "older result\r\n"}},
       [](const fs::path& dir, std::string& reported) {
         try {
           scan::ScanResult result;
           result.status = "OK";
           result.base64 = std::string(200000, 'A');
           scan::WriteResultFile(dir / "r.json", result, 0);
         } catch (const std::exception& e) {
           reported += e.what();
         }
         return true;
       }},
  };
}

void Put(const fs::path& dir, const Files& files) {
  for (const auto& [name, bytes] : files) platform::WriteFileBytes(dir / name, bytes);
}

Files Read(const fs::path& dir) {
  Files files;
  for (const auto& name : platform::ListDirectory(dir)) {
    files[name] = platform::ReadFileBytes(dir / name).value_or("<unlesbar>");
  }
  return files;
}

// What must hold after a run that met a fault: every file is as before or as after a run
// without it, none is left over; when something was not written, it was reported; the
// program did its work. Returns what does not hold, empty when all does.
std::string Problems(const Files& before, const Files& after, const Files& now,
                     const std::string& reported, bool ran, const std::string& left_alone = "") {
  std::string problems;
  bool unwritten = false;
  for (const auto& [name, bytes] : now) {
    const auto was = before.find(name);
    const auto will = after.find(name);
    const bool old_whole = was != before.end() && was->second == bytes;
    const bool new_whole = will != after.end() && will->second == bytes;
    // Chronel's error file holds the failure's report: one whole line.
    const bool report =
        name == "Chronel.TXT" && bytes.ends_with("\r\n") && bytes.find("\r\n") == bytes.size() - 2;
    if (!old_whole && !new_whole && !report) {
      problems += name + " ist weder alt noch neu (" + std::to_string(bytes.size()) + " Bytes). ";
    }
    unwritten |= !new_whole && name != left_alone;
  }
  for (const auto& [name, bytes] : after) unwritten |= !now.contains(name);
  if (unwritten && reported.find("kann nicht geschrieben werden") == std::string::npos &&
      reported.find("wird nicht geschrieben") == std::string::npos) {
    problems += "Nicht geschrieben und nicht gemeldet: " + reported + ". ";
  }
  if (!ran) problems += "Das Programm hat seine Arbeit nicht getan: " + reported + ". ";
  return problems;
}

// The files `writer` leaves when nothing fails; nullopt, with the test failed, when it does
// not do its work then.
std::optional<Files> CleanRun(const Writer& writer) {
  test::TempDir dir;
  Put(dir.path(), writer.before);
  std::string reported;
  if (!writer.run(dir.path(), reported)) {
    ADD_FAILURE() << writer.name << " without a fault: " << reported;
    return std::nullopt;
  }
  return Read(dir.path());
}

TEST(WriteFaultTest, EveryStepOfEveryWriteFailsInTurn) {
  int rows = 0;
  for (const Writer& writer : Writers()) {
    SCOPED_TRACE(writer.name);
    const std::optional<Files> clean = CleanRun(writer);
    ASSERT_TRUE(clean);
    const Files& after = *clean;
    for (const platform::FileStep step :
         {platform::FileStep::kWrite, platform::FileStep::kSync, platform::FileStep::kRename}) {
      for (int nth = 1; nth < 100; ++nth) {
        SCOPED_TRACE("Schritt " + std::to_string(static_cast<int>(step)) + " Nr. " +
                     std::to_string(nth));
        test::TempDir dir;
        Put(dir.path(), writer.before);
        std::string reported;
        platform::FailFileStepForTesting(step, nth);
        const bool ran = writer.run(dir.path(), reported);
        const bool hit = platform::FileStepsForTesting(step) >= nth;
        platform::FailFileStepForTesting(step, 0);
        if (!hit) break;
        EXPECT_EQ(Problems(writer.before, after, Read(dir.path()), reported, ran), "");
        ++rows;
      }
    }
  }
  test::CountRows("Schreibschritt", rows);
  EXPECT_GE(rows, 20);
}

// Each file a writer writes or finds, in its way: read-only (mode 000, for root too no write
// bit) or a directory in its place. That file stays as it was, the others are old or new and
// whole, the failure is reported, and the program does its work, unless it is a file the
// program must read (Chronel's schedule.conf as a directory): then it refuses, saying why.
TEST(WriteFaultTest, EachFileInTheWayOfItsWriter) {
  int rows = 0;
  for (const Writer& writer : Writers()) {
    const std::optional<Files> clean = CleanRun(writer);
    ASSERT_TRUE(clean);
    const Files& after = *clean;
    for (const auto& [name, bytes] : after) {
      for (const bool directory : {false, true}) {
        SCOPED_TRACE(std::string(writer.name) + ", " + name +
                     (directory ? ", ein Verzeichnis" : ", Modus 000"));
        test::TempDir dir;
        Put(dir.path(), writer.before);
        const fs::path file = dir / name;
        if (directory) {
          fs::remove(file);
          fs::create_directory(file);
        } else {
          if (!fs::exists(file)) platform::WriteFileBytes(file, "alt\r\n");
          fs::permissions(file, fs::perms::none);
        }
        // A file the writer only makes when it is missing (the scripts, a new schedule) is
        // left alone when one is there.
        const std::string left_alone = writer.before.contains(name) ? "" : name;
        const Files before = Read(dir.path());
        std::string reported;
        const bool ran = writer.run(dir.path(), reported);
        const Files now = Read(dir.path());
        const bool must_read = directory && name == "schedule.conf";
        if (must_read) {
          EXPECT_NE(reported.find("kann aber nicht gelesen werden"), std::string::npos) << reported;
          EXPECT_EQ(now.at(name), before.at(name));
        } else if (directory || name != "Chronel.log") {
          // (root may append to a file of mode 000: Chronel.log is then new and whole)
          EXPECT_EQ(now.at(name), before.at(name)) << reported;
          EXPECT_EQ(Problems(before, after, now, reported, ran, left_alone), "");
        } else {
          EXPECT_EQ(Problems(before, after, now, reported, ran, left_alone), "");
        }
        std::error_code ec;
        fs::permissions(file, fs::perms::owner_all, ec);  // so that the directory can go
        ++rows;
      }
    }
  }
  test::CountRows("Datei im Weg", rows);
  EXPECT_GE(rows, 20);
}

// The same writes on a file system that is full, and on one that is read-only: a small
// file system in memory, mounted in a mount namespace of the test's own (root only).
TEST(WriteFaultTest, FullAndReadOnlyFileSystems) {
  if (::geteuid() != 0) {
    test::SkipRows("volles und schreibgeschütztes Dateisystem", "braucht root (unshare -m)");
    GTEST_SKIP() << "braucht root für einen eigenen Mount-Namensraum";
  }
  for (const bool read_only : {false, true}) {
    for (const Writer& writer : Writers()) {
      SCOPED_TRACE(std::string(writer.name) + (read_only ? ", schreibgeschützt" : ", voll"));
      const std::optional<Files> clean = CleanRun(writer);
      ASSERT_TRUE(clean);
      const Files& after = *clean;
      test::TempDir mount_point;
      const int code = test::RunInChildCode([&]() -> int {
        if (::unshare(CLONE_NEWNS) != 0) return 77;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        const fs::path dir = mount_point.path();
        if (::mount("quilmo-faults", dir.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0) {
          return 77;
        }
        Put(dir, writer.before);
        const Files before = Read(dir);
        if (read_only) {
          if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            return 77;
          }
        } else {
          // Filled to the last block.
          std::string block(4096, 'f');
          for (int i = 0;; ++i) {
            try {
              platform::AppendToFile(dir / ".fill", block);
            } catch (const std::exception&) {
              break;
            }
          }
        }
        std::string reported;
        const bool ran = writer.run(dir, reported);
        Files now = Read(dir);
        now.erase(".fill");
        const std::string problems = Problems(before, after, now, reported, ran);
        if (!problems.empty()) std::fprintf(stderr, "%s\n", problems.c_str());
        return problems.empty() ? 0 : 1;
      });
      if (code == 77) {
        test::SkipRows("volles und schreibgeschütztes Dateisystem",
                       "kein eigener Mount-Namensraum (unshare -m) möglich");
        GTEST_SKIP() << "kein eigener Mount-Namensraum möglich (unshare -m)";
      }
      EXPECT_EQ(code, 0);
      test::CountRows(read_only ? "schreibgeschütztes Dateisystem" : "volles Dateisystem", 1);
    }
  }
}

}  // namespace
}  // namespace quilmo
