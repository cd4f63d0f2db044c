// Files through the platform layer, the same on every system: names in UTF-8, whole-file
// reads and writes, and the durable replace.
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "support/file_faults.h"
#include "support/scratch_dir.h"

namespace quilmo::platform {
namespace {

namespace fs = std::filesystem;

TEST(FilesTest, Utf8NamesRoundTripThroughEveryCall) {
  test::ScratchDir dir;
  const std::vector<std::string> kNames = {"Grüße.txt", "Müller & Söhne.ini", "€ Preise.conf",
                                           "日本.txt"};
  for (const auto& name : kNames) {
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    EXPECT_EQ(PathToUtf8(file.filename()), name);
    WriteFileBytes(file, name);
    EXPECT_TRUE(FileExists(file));
    EXPECT_EQ(ReadFileBytes(file).value_or(""), name);
    ReplaceFileDurably(file, "neu " + name);
    EXPECT_EQ(ReadFileBytes(file).value_or(""), "neu " + name);
  }
  std::vector<std::string> expected = kNames;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListDirectory(dir.path()), expected);
  // What the system sees is the name itself, not its UTF-8 bytes read in another code page.
  EXPECT_TRUE(fs::is_regular_file(dir.path() / fs::path(u8"Gr\u00fc\u00dfe.txt")));
  EXPECT_TRUE(DeleteFileIfExists(dir / "Grüße.txt"));
  EXPECT_FALSE(FileExists(dir / "Grüße.txt"));
  EXPECT_TRUE(DeleteFileIfExists(dir / "Grüße.txt"));  // gone already counts as done
}

TEST(FilesTest, MissingFilesAndDirectories) {
  test::ScratchDir dir;
  EXPECT_EQ(ReadFileBytes(dir / "fehlt.txt"), std::nullopt);
  EXPECT_EQ(ReadLargeFile(dir / "fehlt.txt"), std::nullopt);
  EXPECT_TRUE(ListDirectory(dir / "fehlt").empty());
  EXPECT_FALSE(FileExists(dir.path()));  // a directory is no file
  EXPECT_TRUE(DirectoryExists(dir.path()));
  EXPECT_THROW(WriteFileBytes(dir / "fehlt/x.txt", "x"), std::runtime_error);
  EXPECT_THROW(ReplaceFileDurably(dir / "fehlt/x.txt", "x"), std::system_error);
}

// A held file's mapping shows exactly its bytes, at every size, through a name in UTF-8; a
// file that is not there is neither open nor mapped.
TEST(FilesTest, HeldFileMapsItsWholeContent) {
  test::ScratchDir dir;
  std::string large(3 << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4096);
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {{"leer.exe", ""}, {"klein.exe", "MZ\r\n\0Ü"}, {"groß.exe", large}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(dir / c.name, c.bytes);
    const HeldFile held(dir / c.name);
    ASSERT_TRUE(held.is_open());
    const auto view = held.Map();
    ASSERT_TRUE(view.has_value());
    EXPECT_TRUE(view->bytes() == c.bytes);
  }
  const HeldFile missing(dir / "fehlt.exe");
  EXPECT_FALSE(missing.is_open());
  EXPECT_FALSE(missing.Map().has_value());
}

// The durable replace leaves the old content or the new one, never a part, and no
// temporary file: after success, after a failed rename and on a read-only file.
TEST(FilesTest, DurableReplaceIsWholeOrNothing) {
  test::ScratchDir dir;
  const fs::path file = dir / "schedule.conf";
  const std::string big(3 << 20, 'x');  // past the large-buffer size
  ReplaceFileDurably(file, "erste");    // a new file is made
  EXPECT_EQ(ReadFileBytes(file).value_or(""), "erste");
  ReplaceFileDurably(file, big);
  EXPECT_EQ(ReadLargeFile(file).value_or(LargeBytes()).size(), big.size());

  FailNextRenamesForTesting(1);
  EXPECT_THROW(ReplaceFileDurably(file, "halb"), std::system_error);
  EXPECT_EQ(ReadFileBytes(file).value_or(""), big);

  ReplaceFileDurably(file, "");
  EXPECT_EQ(ReadFileBytes(file).value_or("?"), "");

  const fs::path locked = dir / "gesperrt.ini";
  WriteFileBytes(locked, "alt");
  fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_THROW(ReplaceFileDurably(locked, "neu"), std::system_error);
  EXPECT_EQ(ReadFileBytes(locked).value_or(""), "alt");

  EXPECT_EQ(ListDirectory(dir.path()), (std::vector<std::string>{"gesperrt.ini", "schedule.conf"}));
}

// Each step of a durable replace and of an append fails in turn, as a full disk or a failing
// disk fails it: the replaced file is then the old one, whole, and names itself in the
// error; the appended file ends with whole lines; no temporary file stays.
TEST(FilesTest, EveryFailingStepLeavesTheOldFileWhole) {
  test::ScratchDir dir;
  const fs::path file = dir / "schedule.conf";
  const fs::path log = dir / "Chronel.log";
  const std::string old_text = "alt\r\n";
  const std::string new_text(100000, 'n');
  int failures = 0;
  for (const FileStep step : {FileStep::kWrite, FileStep::kSync, FileStep::kRename}) {
    for (int nth = 1; nth < 10; ++nth) {
      SCOPED_TRACE(std::to_string(static_cast<int>(step)) + "/" + std::to_string(nth));
      WriteFileBytes(file, old_text);
      WriteFileBytes(log, "eine Zeile\r\n");
      FailFileStepForTesting(step, nth);
      bool failed = false;
      try {
        ReplaceFileDurably(file, new_text);
        AppendToFile(log, "noch eine Zeile\r\n");
      } catch (const std::exception& e) {
        failed = true;
        ++failures;
        const std::string what = e.what();
        EXPECT_TRUE(what.find(PathToUtf8(file)) != std::string::npos ||
                    what.find(PathToUtf8(log)) != std::string::npos)
            << what;
      }
      const bool hit = FileStepsForTesting(step) >= nth;
      FailFileStepForTesting(step, 0);
      EXPECT_EQ(failed, hit);
      const std::string now = ReadFileBytes(file).value_or("");
      EXPECT_TRUE(now == old_text || now == new_text) << now.size();
      const std::string lines = ReadFileBytes(log).value_or("");
      EXPECT_TRUE(lines == "eine Zeile\r\n" || lines == "eine Zeile\r\nnoch eine Zeile\r\n")
          << lines;
      EXPECT_EQ(ListDirectory(dir.path()).size(), 2u);
      if (!hit) break;
    }
  }
  EXPECT_EQ(failures, 4);  // two writes, a flush and a rename
}

// A directory where a file should be is neither written nor read as an empty file: the
// replace and the append fail naming it, nothing is left beside it, and the reason says what
// stands there. A missing file has no such reason; a readable one neither.
TEST(FilesTest, ADirectoryInTheFilesPlaceIsNoFile) {
  test::ScratchDir dir;
  const fs::path file = dir / "Chronel.log";
  fs::create_directory(file);
  for (const auto& write : std::vector<std::function<void()>>{
           [&] { ReplaceFileDurably(file, "neu\r\n"); }, [&] { AppendToFile(file, "neu\r\n"); }}) {
    try {
      write();
      ADD_FAILURE() << "geschrieben";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find(PathToUtf8(file)), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(DirectoryExists(file));
  EXPECT_EQ(ListDirectory(dir.path()), std::vector<std::string>{"Chronel.log"});
  EXPECT_TRUE(UnreadableFileReason(file).has_value());
  EXPECT_EQ(UnreadableFileReason(dir / "fehlt.conf"), std::nullopt);
  WriteFileBytes(dir / "da.conf", "");
  EXPECT_EQ(UnreadableFileReason(dir / "da.conf"), std::nullopt);
}

// What an interrupted replace left (its temporary files, by their naming) goes at the next
// start; another file, one of another name, and a write still under way stay.
TEST(FilesTest, RemoveInterruptedWritesRemovesOnlyItsOwnLitter) {
  test::ScratchDir dir;
  const fs::path file = dir / "db.ini";
  WriteFileBytes(file, "[a]\r\n");
  const std::vector<std::string> kLitter = {".db.ini.quilmo-neu.a1B2c3",
                                            ".db.ini.quilmo-neu.zzzzzz"};
  const std::vector<std::string> kKept = {".db.ini.quilmo-neu.kurz", ".db.ini.quilmo-neu.1234567",
                                          ".schedule.conf.quilmo-neu.a1B2c3", "db.ini.bak",
                                          ".db.ini.swp"};
  for (const auto& name : kLitter) WriteFileBytes(dir / name, "halb");
  for (const auto& name : kKept) WriteFileBytes(dir / name, "fremd");
  EXPECT_EQ(RemoveInterruptedWrites(file), 2);
  std::vector<std::string> expected = kKept;
  expected.push_back("db.ini");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(ListDirectory(dir.path()), expected);
  EXPECT_EQ(RemoveInterruptedWrites(dir / "fehlt" / "db.ini"), 0);
}

// Only an empty directory is removed: one that holds a file or a directory stays, and a file
// or a name that is not there is no directory.
TEST(FilesTest, RemoveEmptyDirectoryOnlyRemovesAnEmptyOne) {
  enum What { kEmptyDirectory, kHoldsAFile, kHoldsADirectory, kAFile, kNothing };
  const struct {
    const char* name;
    What what;
    bool removed;
  } kCases[] = {
      {"empty", kEmptyDirectory, true},
      {"holds a file", kHoldsAFile, false},
      {"holds a directory", kHoldsADirectory, false},
      {"a file", kAFile, false},
      {"not there", kNothing, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    const fs::path target = dir / "Ördner";
    if (c.what == kAFile) WriteFileBytes(target, "eine Datei");
    if (c.what == kEmptyDirectory || c.what == kHoldsAFile || c.what == kHoldsADirectory) {
      fs::create_directory(target);
    }
    if (c.what == kHoldsAFile) WriteFileBytes(target / "x.txt", "x");
    if (c.what == kHoldsADirectory) fs::create_directory(target / "Unter");
    const bool existed = fs::exists(target);
    EXPECT_EQ(RemoveEmptyDirectory(target), c.removed);
    EXPECT_EQ(fs::exists(target), existed && !c.removed);
  }
}

}  // namespace
}  // namespace quilmo::platform
