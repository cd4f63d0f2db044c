// The platform layer's Windows rules, checked as a Windows program under Wine through the
// platform's headers: file attributes, files other programs hold, the ANSI code page, batch
// files through the command processor, the wide command line, App Paths from the registry.
// The portable platform tests (tests/platform) are built into this program too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "platform/app_paths.h"
#include "platform/codepage.h"
#include "platform/conf_file.h"
#include "platform/fs.h"
#include "platform/main.h"
#include "platform/process.h"
#include "platform/profile_file.h"
#include "platform/random.h"
#include "platform/user.h"
#include "platform/win32/security.h"
#include "support/scratch_dir.h"
#include "windows/win_fixture.h"

namespace quilmo::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using WinDir = test::ScratchDir;

// The content of a file another process writes, once it has a whole line.
std::string WaitForLine(const fs::path& file) {
  std::string text;
  for (int i = 0; i < 1000 && !text.ends_with('\n'); ++i) {
    std::this_thread::sleep_for(10ms);
    text = ReadFileBytes(file).value_or("");
  }
  return text;
}

TEST(WinFiles, ReplaceKeepsAttributesAndRefusesReadOnlyFile) {
  WinDir dir;
  const struct {
    const char* name;
    uint32_t attributes;
    bool written;
  } kCases[] = {
      {"normal", test::kAttributeNormal, true},
      {"hidden", test::kAttributeHidden, true},
      {"archive and hidden", test::kAttributeArchive | test::kAttributeHidden, true},
      {"read-only", test::kAttributeReadOnly, false},
      {"read-only and hidden", test::kAttributeReadOnly | test::kAttributeHidden, false},
  };
  for (const auto& c : kCases) {
    const fs::path file = dir / (std::string(c.name) + ".ini");
    WriteFileBytes(file, "alt");
    ASSERT_TRUE(test::SetAttributes(file, c.attributes)) << c.name;
    if (c.written) {
      ReplaceFileDurably(file, "neu");
      EXPECT_EQ(ReadFileBytes(file).value_or(""), "neu") << c.name;
      const uint32_t kShown = test::kAttributeHidden | test::kAttributeReadOnly;
      EXPECT_EQ(test::Attributes(file) & kShown, c.attributes & kShown) << c.name;
    } else {
      EXPECT_THROW(ReplaceFileDurably(file, "neu"), std::system_error) << c.name;
      EXPECT_EQ(ReadFileBytes(file).value_or(""), "alt") << c.name;
      EXPECT_THROW(platform::TIniFile(file).WriteString("S", "k", "v"), std::runtime_error)
          << c.name;
    }
  }
  // No temporary file is left behind.
  EXPECT_EQ(ListDirectory(dir.path()).size(), std::size(kCases));
}

// A symbolic link in place of a program's file, or a junction in place of its folder, is
// written through (the target gets the bytes, the link stays) only where the link and the
// folder of its target can be changed by no one but administrators and this program's
// account; otherwise nothing is written and the error says why. Rows that Wine cannot set up
// (Wine 8 makes neither symbolic links nor junctions) are named in a NOTE line and left out.
TEST(WinFiles, LinkIsWrittenThroughOnlyWhereNoOneElseCouldHavePlantedIt) {
  enum class Link { kSymbolic, kJunction };
  enum class Planted { kNo, kLinkOpenToEveryone, kTargetFolderOpenToEveryone };
  const struct {
    const char* name;
    Link link;
    Planted planted;
  } kCases[] = {
      {"symbolic link and target folder of ours", Link::kSymbolic, Planted::kNo},
      {"symbolic link that everyone may change", Link::kSymbolic, Planted::kLinkOpenToEveryone},
      {"target folder that everyone may change", Link::kSymbolic,
       Planted::kTargetFolderOpenToEveryone},
      {"junction of ours", Link::kJunction, Planted::kNo},
      {"junction that everyone may change", Link::kJunction, Planted::kLinkOpenToEveryone},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WinDir program_dir;
    WinDir target_dir;
    const fs::path target = target_dir / "ziel.txt";
    WriteFileBytes(target, "alt\r\n");
    // The link, and the path the program writes through it.
    const fs::path link = program_dir / (c.link == Link::kSymbolic ? "Chronel.TXT" : "Ablage");
    const fs::path file = c.link == Link::kSymbolic ? link : link / "ziel.txt";
    const bool made = c.link == Link::kSymbolic ? test::MakeSymbolicLink(link, target)
                                                : test::MakeJunction(link, target_dir.path());
    if (!made) {
      std::printf("NOTE: this Wine makes no %s that it reports as one: row \"%s\" not run\n",
                  c.link == Link::kSymbolic ? "symbolic link (CreateSymbolicLinkW)"
                                            : "junction (FSCTL_SET_REPARSE_POINT)",
                  c.name);
      continue;
    }
    const auto link_stays = [&] {
      return c.link == Link::kSymbolic ? test::IsSymbolicLink(link) : DirectoryExists(link);
    };
    const bool set_up = c.planted == Planted::kNo ||
                        test::LetEveryoneChange(
                            c.planted == Planted::kLinkOpenToEveryone ? link : target_dir.path());
    if (!set_up) {
      std::printf(
          "NOTE: this Wine keeps no access list entry for Everyone on %s: row \"%s\" "
          "not run\n",
          c.planted == Planted::kLinkOpenToEveryone ? "a link" : "a folder", c.name);
      continue;
    }
    if (c.planted == Planted::kNo) {
      ReplaceFileDurably(file, "neu\r\n");
      AppendToFile(file, "zeile\r\n");
      EXPECT_EQ(ReadFileBytes(target).value_or(""), "neu\r\nzeile\r\n");
      EXPECT_TRUE(link_stays());
      EXPECT_EQ(ListDirectory(target_dir.path()), std::vector<std::string>{"ziel.txt"});
      continue;
    }
    for (const bool append : {false, true}) {
      try {
        append ? AppendToFile(file, "zeile\r\n") : ReplaceFileDurably(file, "neu\r\n");
        ADD_FAILURE() << (append ? "appended" : "replaced") << " through a planted link";
      } catch (const std::system_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("wird nicht geschrieben: sie ist ein Verweis, den jemand mit "
                            "weniger Rechten angelegt haben kann"),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find(" darf schreiben"), std::string::npos) << what;
      }
    }
    EXPECT_EQ(ReadFileBytes(target).value_or(""), "alt\r\n");
    EXPECT_TRUE(link_stays());
    EXPECT_EQ(ListDirectory(target_dir.path()), std::vector<std::string>{"ziel.txt"});
  }
}

// The rights of a link are read from the link itself, not from its target; checked on a
// plain file and folder, which Wine has: of ours they pass, with an entry that lets Everyone
// write they name it.
TEST(WinFiles, LinkRightsNameWhoElseMayChangeIt) {
  WinDir dir;
  const fs::path file = dir / "Chronel.TXT";
  WriteFileBytes(file, "alt\r\n");
  const fs::path folder = dir / "Ablage";
  fs::create_directory(folder);
  for (const fs::path& path : {file, folder}) {
    SCOPED_TRACE(PathToUtf8(path));
    EXPECT_EQ(LinkChangeableByOthers(path), "");
    if (!test::LetEveryoneChange(path)) {
      std::printf("NOTE: this Wine keeps no access list entry for Everyone on %s: not checked\n",
                  PathToUtf8(path).c_str());
      continue;
    }
    EXPECT_NE(LinkChangeableByOthers(path).find(" darf schreiben"), std::string::npos)
        << LinkChangeableByOthers(path);
  }
  EXPECT_EQ(LinkChangeableByOthers(dir / "fehlt.txt"), "seine Rechte können nicht gelesen werden");
}

// A held file's mapping reads the file's own pages: touching every byte of a file of a few
// hundred megabytes adds under 32 MB to the process's private memory. While it is held, no
// other program may change or delete it.
TEST(WinFiles, HeldFileIsReadThroughItsMappingAndKeptUnchanged) {
  WinDir dir;
  const fs::path file = dir / "Medaro-Update.exe";
  constexpr size_t kSize = size_t{256} << 20;
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(1 << 20, 'M');
    for (size_t written = 0; written < kSize; written += block.size()) out << block;
  }
  const HeldFile held(file);
  ASSERT_TRUE(held.is_open());
  EXPECT_THROW(WriteFileBytes(file, "anders"), std::runtime_error);
  EXPECT_FALSE(DeleteFileIfExists(file));
  const size_t before = test::PrivateMemory();
  const auto view = held.Map();
  ASSERT_TRUE(view.has_value());
  ASSERT_EQ(view->bytes().size(), kSize);
  size_t sum = 0;
  for (size_t i = 0; i < kSize; i += 512) sum += static_cast<unsigned char>(view->bytes()[i]);
  const size_t after = test::PrivateMemory();
  EXPECT_EQ(sum, size_t{'M'} * (kSize / 512));
  EXPECT_LT(after > before ? after - before : 0, size_t{32} << 20)
      << "private memory grew by " << ((after - before) >> 20) << " MB";
}

TEST(WinFiles, ProfileWriteOnUmlautPathKeepsTheAnsiCodePage) {
  ASSERT_EQ(test::AnsiCodePage(), 1252u) << "the checks below assume a Western European Windows";
  WinDir dir;
  const fs::path file = dir / "Einstellungen für Müller.ini";
  WriteFileBytes(file, "[Praxis]\r\nName=M\xFCller\r\n");
  platform::TIniFile ini(file);
  EXPECT_EQ(ini.ReadString("Praxis", "Name", ""), "Müller");
  ini.WriteString("Praxis", "Ort", "Köln");
  EXPECT_EQ(ReadFileBytes(file).value_or(""), "[Praxis]\r\nName=M\xFCller\r\nOrt=K\xF6ln\r\n");
}

// Another program holds the file open with `share`, as editors, backups and virus
// scanners do; the INI writer writes wherever the profile functions would. Without delete
// sharing the file is written in place, so the holder sees the new text; with it the file is
// replaced, and the holder keeps the old one.
TEST(WinFiles, ProfileWriteWhileAnotherProgramHoldsTheFile) {
  WinDir dir;
  const struct {
    const char* name;
    test::Sharing share;
    bool written;
    bool in_place;
  } kCases[] = {
      {"no sharing", test::Sharing::kNone, false, false},
      {"read sharing", test::Sharing::kRead, false, false},
      {"read and write sharing", test::Sharing::kReadWrite, true, true},
      {"read, write and delete sharing", test::Sharing::kReadWriteDelete, true, false},
  };
  const std::string before = "[Aufgabe]\r\ntask=x.bat\r\nlastexec=01.01.2026 10:00:00\r\n";
  const std::string after = "[Aufgabe]\r\ntask=x.bat\r\nlastexec=13.12.2026 12:00:00\r\n";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".conf");
    WriteFileBytes(file, before);
    test::FileHold hold(file, c.share);
    ASSERT_TRUE(hold.valid());
    platform::TIniFile ini(file);
    if (c.written) {
      ini.WriteString("Aufgabe", "lastexec", "13.12.2026 12:00:00");
      EXPECT_EQ(ReadFileBytes(file).value_or(""), after);
      EXPECT_EQ(hold.Read(), c.in_place ? after : before);
    } else {
      EXPECT_THROW(ini.WriteString("Aufgabe", "lastexec", "13.12.2026 12:00:00"),
                   std::runtime_error);
      EXPECT_EQ(hold.Read(), before);
    }
  }
  // No temporary file is left behind.
  EXPECT_EQ(ListDirectory(dir.path()).size(), std::size(kCases));
}

// A file held without sharing for a moment (a virus scanner's look) is waited for.
TEST(WinFiles, ProfileWriteWaitsForAFileHeldBriefly) {
  WinDir dir;
  const fs::path file = dir / "schedule.conf";
  WriteFileBytes(file, "[A]\r\nk=1\r\n");
  auto hold = std::make_unique<test::FileHold>(file, test::Sharing::kNone);
  std::thread release([&] {
    std::this_thread::sleep_for(100ms);
    hold.reset();
  });
  platform::TIniFile(file).WriteString("A", "k", "2");
  release.join();
  EXPECT_EQ(ReadFileBytes(file).value_or(""), "[A]\r\nk=2\r\n");
}

// Text saved as UTF-8 without byte-order mark (Notepad's default) is read as UTF-8 and
// written back so; text in the ANSI code page stays there.
TEST(WinFiles, Utf8WithoutByteOrderMarkIsUtf8) {
  WinDir dir;
  const fs::path file = dir / "schedule.conf";
  WriteFileBytes(file, "[Sicherung]\r\ntask=C:\\Aufträge\\lauf.bat\r\n");
  platform::TIniFile ini(file);
  EXPECT_EQ(ini.ReadString("Sicherung", "task", ""), "C:\\Aufträge\\lauf.bat");
  ini.WriteString("Sicherung", "ort", "Köln");
  EXPECT_EQ(ReadFileBytes(file).value_or(""),
            "[Sicherung]\r\ntask=C:\\Aufträge\\lauf.bat\r\nort=Köln\r\n");

  const fs::path conf = dir / "Kivo2.conf";
  WriteFileBytes(conf, "password=Grüße\r\n");
  EXPECT_EQ(platform::GetConfValue(conf, "password", platform::ConfFlavor::kTrimmedLines), "Grüße");
  WriteFileBytes(conf,
                 "password=Gr\xFC\xDF"
                 "e\r\n");
  EXPECT_EQ(platform::GetConfValue(conf, "password", platform::ConfFlavor::kTrimmedLines), "Grüße");
}

TEST(WinCodePage, AnsiCodePageBothWays) {
  ASSERT_EQ(test::AnsiCodePage(), 1252u);
  const struct {
    std::string ansi;
    std::string utf8;
  } kCases[] = {
      {"plain", "plain"},
      {"\xE4\xF6\xFC\xC4\xD6\xDC\xDF", "äöüÄÖÜß"},
      {"\x80 5", "€ 5"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(AnsiToUtf8(c.ansi), c.utf8);
    EXPECT_EQ(Utf8ToAnsi(c.utf8), c.ansi);
  }
  // Characters the code page lacks become "?"; a file's text is always ANSI here, even
  // when its bytes happen to be valid UTF-8.
  EXPECT_EQ(Utf8ToAnsi("Ω 日"), "? ?");
  EXPECT_EQ(Utf8ToAnsiLike("ä", "gültiges UTF-8 \xC3\xA4"), "\xE4");
  EXPECT_EQ(AnsiToUtf8("\xC3\xA4"), "Ã¤");
}

TEST(WinProcess, BatchFilesRunThroughCommandProcessorInTheirDirectory) {
  WinDir dir;
  const struct {
    const char* script;
    const char* working_dir;  // empty: the current directory
  } kCases[] = {
      {"lauf eins.bat", "Arbeit Ä"},
      {"LAUF.CMD", "Arbeit Ä"},
      {"ohne verzeichnis.bat", ""},
  };
  for (const auto& c : kCases) {
    const fs::path script = dir / c.script;
    WriteFileBytes(
        script,
        "@echo off\r\necho %~nx0> \"%~dp0done-%~n0.txt\"\r\ncd > \"%~dp0cwd-%~n0.txt\"\r\n");
    const fs::path work = *c.working_dir != '\0' ? dir / c.working_dir : fs::path();
    if (!work.empty()) fs::create_directories(work);
    const StartResult result = StartDetachedProcess(script, work);
    ASSERT_TRUE(result.started) << c.script << " error " << result.error;
    const fs::path done = dir / ("done-" + PathToUtf8(script.stem()) + ".txt");
    EXPECT_EQ(WaitForLine(done), std::string(c.script) + "\r\n");
    const std::string where = WaitForLine(dir / ("cwd-" + PathToUtf8(script.stem()) + ".txt"));
    if (!work.empty()) {
      EXPECT_TRUE(where.ends_with("Arbeit \x8E\r\n")) << where;  // OEM 850 "Ä"
    }
  }
}

TEST(WinProcess, FailedStartsReportTheSystemError) {
  WinDir dir;
  const StartResult missing = StartDetachedProcess(dir / "fehlt.exe", {});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.error, test::kErrorFileNotFound);
  WriteFileBytes(dir / "kein programm.exe", "nur Text");
  const StartResult bad = StartDetachedProcess(dir / "kein programm.exe", {});
  EXPECT_FALSE(bad.started);
  EXPECT_NE(bad.error, 0);
}

// The program's own arguments as UTF-8, read back through a second run of this program.
TEST(WinCommandLine, ArgumentsArriveAsUtf8WithQuotesAndBackslashes) {
  WinDir dir;
  const fs::path out = dir / "args.txt";
  const std::vector<std::string> args = {"Grüße", "mit blank", "\"zitiert\"", "a\\b\\", "€", ""};
  std::vector<std::string> argv = {PathToUtf8(ProgramPath()), "--echo-args", PathToUtf8(out)};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_EQ(RunAndWait(argv), 0);
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  EXPECT_EQ(ReadFileBytes(out).value_or(""), expected);
}

TEST(WinRegistry, AppPathsUserEntryFirstThenMachine) {
  const std::string app = "quilmo-test-" + std::to_string(RandomBelow(1u << 30));
  EXPECT_EQ(ReadAppPath(app), "");
  ASSERT_TRUE(test::SetAppPath(/*machine=*/true, app, "C:\\Programme\\Praxis Müller"));
  EXPECT_EQ(ReadAppPath(app), "C:\\Programme\\Praxis Müller");
  ASSERT_TRUE(test::SetAppPath(/*machine=*/false, app, ""));
  EXPECT_EQ(ReadAppPath(app), "C:\\Programme\\Praxis Müller");  // an empty user entry
  ASSERT_TRUE(test::SetAppPath(/*machine=*/false, app, "D:\\Benutzer\\%APPDATA%\\"));
  EXPECT_EQ(ReadAppPath(app), "D:\\Benutzer\\%APPDATA%\\");  // as stored, not expanded
  test::RemoveAppPaths(app);
}

TEST(WinUser, AdministratorTemporaryDirectory) {
  EXPECT_TRUE(IsAdmin());  // Wine's user is always an administrator
  const std::string temp = TempDirectory();
  EXPECT_TRUE(temp.ends_with('\\')) << temp;
  EXPECT_TRUE(DirectoryExists(PathFromUtf8(temp))) << temp;
}

}  // namespace
}  // namespace quilmo::platform

int main(int argc, char** argv) {
  quilmo::platform::UseUtf8Arguments(argc, argv);
  if (argc >= 3 && std::string_view(argv[1]) == "--echo-args") {
    std::string text;
    for (int i = 3; i < argc; ++i) text += std::string(argv[i]) + "\n";
    quilmo::platform::WriteFileBytes(quilmo::platform::PathFromUtf8(argv[2]), text);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
