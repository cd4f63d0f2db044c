#include "common/profile_text.h"

#include <gtest/gtest.h>

#include <string>

namespace quilmo {
namespace {

// CRLF and bare LF endings are mixed, and the last line has no line end, so k=v shows that a line
// ended by the end of the text still counts. The section Aufgabe1 returns in lower case with
// another task; reads are answered from its first occurrence.
constexpr std::string_view kHandEdited =
    "; Kommentar vor allem\r\n"
    "lose=zeile\r\n"
    "\r\n"
    "[Aufgabe1]\r\n"
    "task = \"C:/Skripte/backup 1.sh\" \r\n"
    "  DelayType=SEK\r\n"
    "intervall=0x3C\n"
    ";intervall=99\r\n"
    "leer=\r\n"
    "einfach='x'\r\n"
    "halb=\"x\r\n"
    "ohne gleich\r\n"
    "\r\n"
    "[ Zweite ]\r\n"
    "task=zwei\r\n"
    "[aufgabe1]\r\n"
    "task=doppelt\r\n"
    "[Letzte]\r\n"
    "k=v";

// Several writes at once leave the same bytes as the same writes one after the other: values
// replaced in place, keys added to their section, new sections at the end, a key written
// twice, a last line without line end, text in another code page or in UTF-16.
TEST(ProfileTextTest, WriteManyEqualsOneWriteAfterTheOther) {
  using Change = ProfileText::Change;
  const struct {
    const char* name;
    std::string text;
    std::vector<Change> changes;
  } kCases[] = {
      {"the hand-edited file",
       std::string(kHandEdited),
       {{"Aufgabe1", "lastexec", "12.12.2026 10:00:00"},
        {"zweite", "task", "neu"},
        {"Letzte", "k", "w"},
        {"Letzte", "neu", "1"},
        {"Neu", "a", "1"},
        {"Aufgabe1", "DELAYTYPE", "MIN"},
        {"neu", "b", "2"},
        {"Neu", "A", "3"},
        {"Aufgabe1", "lastexec", "13.12.2026 10:00:00"}}},
      {"an empty text", "", {{"A", "k", "1"}, {"B", "k", "2"}, {"A", "l", "3"}}},
      {"no line end at the end, new keys and sections",
       "[A]\r\nk=1",
       {{"A", "l", "2"}, {"B", "m", "3"}}},
      {"trailing blank lines", "[A]\r\nk=1\r\n\r\n  ", {{"A", "l", "2"}, {"C", "x", "y"}}},
      {"a code page", "[M\xFCller]\r\nk=\xE4\r\n", {{"Müller", "k", "ö"}, {"Müller", "ü", "1"}}},
      {"UTF-16",
       std::string("\xFF\xFE[\0A\0]\0\r\0\n\0k\0=\0\x31\0\r\0\n\0", 22),
       {{"A", "k", "2"}, {"A", "l", "Grüße"}}},
      {"a value with a line break", "[A]\r\nk=1\r\n", {{"A", "k", "x\r\ny=2"}, {"A", "y", "3"}}},
      {"values only, shorter and longer",
       "[A]\r\nk=lang\r\nl=1\r\n[B]\r\nk=x\r\n",
       {{"A", "k", "k"}, {"B", "k", "viel länger"}, {"A", "l", "22"}, {"a", "K", "x"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProfileText one_by_one(c.text, Utf8OrCp1252());
    for (const Change& change : c.changes) {
      one_by_one.Write(change.section, change.key, change.value);
    }
    ProfileText at_once(c.text, Utf8OrCp1252());
    at_once.WriteMany(c.changes);
    EXPECT_EQ(at_once.Bytes(), one_by_one.Bytes());
    // And the text goes on as one: a later write finds every line where it is.
    for (const Change& change : c.changes) {
      at_once.Write(change.section, change.key, "danach");
      one_by_one.Write(change.section, change.key, "danach");
    }
    EXPECT_EQ(at_once.Bytes(), one_by_one.Bytes());
    for (const Change& change : c.changes) {
      EXPECT_EQ(at_once.Read(change.section, change.key),
                one_by_one.Read(change.section, change.key));
    }
  }
}

TEST(ProfileTextTest, ReadsByTheProfileRules) {
  const ProfileText text(std::string(kHandEdited), Utf8OrCp1252());
  const struct {
    std::string_view section;
    std::string_view key;
    std::optional<std::string> expected;
  } kCases[] = {
      {"Aufgabe1", "task", "C:/Skripte/backup 1.sh"},  // blanks and enclosing quotes dropped
      {"AUFGABE1", "TASK", "C:/Skripte/backup 1.sh"},  // names without regard to case
      {"Aufgabe1", "delaytype", "SEK"},
      {"Aufgabe1", "intervall", "0x3C"},  // a commented line is not seen
      {"Aufgabe1", "leer", ""},
      {"Aufgabe1", "einfach", "x"},
      {"Aufgabe1", "halb", "\"x"},
      {"Aufgabe1", "ohne gleich", ""},  // a key line without "=" has an empty value
      {"Zweite", "task", "zwei"},
      {"Letzte", "k", "v"},
      {"Fehlt", "task", std::nullopt},
      {"", "lose", std::nullopt},  // before the first section
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.section) + "/" + std::string(c.key));
    EXPECT_EQ(text.Read(c.section, c.key), c.expected);
  }
  // "[ Zweite ]" is listed without its inner blanks. The repeated aufgabe1 is listed in its own
  // spelling, although a read by that name stops at the first one.
  EXPECT_EQ(text.SectionNames(),
            (std::vector<std::string>{"Aufgabe1", "Zweite", "aufgabe1", "Letzte"}));
  EXPECT_EQ(text.Bytes(), kHandEdited);  // parsing changes nothing
}

TEST(ProfileTextTest, HeaderAndKeyLinesAsTheWindowsProfileFunctionsReadThem) {
  const ProfileText text(
      "[H1]\r\n"
      "nur\r\n"  // a key without "=" hides a later line of the same key
      "nur=spaeter\r\n"
      "[H3\r\n"  // no "]": an ordinary line of H1
      "[H2]x]\r\n"
      "k=2\r\n"
      "[]\r\n"
      "k=leer\r\n",
      Utf8OrCp1252());
  const struct {
    std::string_view section;
    std::string_view key;
    std::optional<std::string> expected;
  } kCases[] = {
      {"H1", "nur", ""},         {"H1", "[H3", ""},
      {"H3", "k", std::nullopt}, {"H2]x", "k", "2"},  // named up to the last "]"
      {"H2", "k", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.section) + "/" + std::string(c.key));
    EXPECT_EQ(text.Read(c.section, c.key), c.expected);
  }
  // The line "[]" adds no name here, and neither does "[H3", which was read as a key of H1.
  EXPECT_EQ(text.SectionNames(), (std::vector<std::string>{"H1", "H2]x"}));
}

TEST(ProfileTextTest, CutsValuesAt2047Characters) {
  const std::string long_ascii(3000, 'a');
  std::string long_umlauts;
  // Each umlaut is one character but two bytes, so this value has 3000 characters in 6000 bytes.
  for (int i = 0; i < 3000; ++i) long_umlauts += "\xc3\xa4";
  const ProfileText text("[s]\r\na=" + long_ascii + "\r\nb=" + long_umlauts + "\r\n",
                         Utf8OrCp1252());
  EXPECT_EQ(text.Read("s", "a"), std::string(2047, 'a'));
  // The limit counts characters, not bytes: 2047 umlauts are kept, which makes 4094 bytes. A cut
  // at 2047 bytes would split the 1024th umlaut.
  EXPECT_EQ(text.Read("s", "b")->size(), 2047u * 2);
}

// A replaced line is rebuilt as key=value, so the blanks around its parts go while the key keeps
// the file's spelling. A new key goes below the last line of its section that is not blank; a new
// section goes to the end, after a missing line end is added. In the Windows-1252 case the umlaut
// and the euro sign become e4 and 80, and the arrow, which that code page lacks, becomes a
// question mark.
TEST(ProfileTextTest, WritesOneLineAndKeepsEveryOtherByte) {
  const struct {
    const char* name;
    // The UTF-16 texts contain zero bytes and so need an explicit length: 2 bytes of mark plus 2
    // for each character, 2 + 5 * 2 = 12 before and 22 after.
    std::string before;
    std::string section;
    std::string key;
    std::string value;
    std::string after;
  } kCases[] = {
      {"replace in place, key as spelt", "; c\r\n[A]\n  Key = alt \r\nx=1\r\n", "a", "key", "neu",
       "; c\r\n[A]\nKey=neu\r\nx=1\r\n"},
      {"key line without =", "[A]\r\nohne\r\n", "A", "OHNE", "1", "[A]\r\nohne=1\r\n"},
      {"lf-only file gets lf", "[A]\nx=1\n", "A", "z", "3", "[A]\nx=1\nz=3\n"},
      {"lf-only file, new section", "[A]\nx=1", "B", "k", "v", "[A]\nx=1\n[B]\nk=v\n"},
      {"new key after the section's last line", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "A", "z", "3",
       "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
      {"new key in an empty section", "[A]\r\n[B]\r\n", "a", "k", "v", "[A]\r\nk=v\r\n[B]\r\n"},
      {"new section at the end", "[A]\r\nx=1", "B", "k", "v", "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
      {"empty file", "", "S", "k", "\"quoted\"", "[S]\r\nk=\"quoted\"\r\n"},
      {"comment line is not the key", "[A]\r\n;k=1\r\n", "A", "k", "2", "[A]\r\n;k=1\r\nk=2\r\n"},
      {"first of two equal sections", "[A]\r\nk=1\r\n[a]\r\nk=2\r\n", "A", "k", "3",
       "[A]\r\nk=3\r\n[a]\r\nk=2\r\n"},
      {"windows-1252 file stays windows-1252", "[A]\r\nname=M\xfcller\r\nk=1\r\n", "A", "k",
       "\xc3\xa4\xe2\x82\xac\xe2\x86\x92", "[A]\r\nname=M\xfcller\r\nk=\xe4\x80?\r\n"},
      {"utf-8 file stays utf-8", "[A]\r\nname=M\xc3\xbcller\r\n", "A", "k", "\xc3\xa4",
       "[A]\r\nname=M\xc3\xbcller\r\nk=\xc3\xa4\r\n"},
      {"utf-16 stays utf-16", std::string("\xFF\xFE[\0A\0]\0\r\0\n\0", 12), "A", "k", "v",
       std::string("\xFF\xFE[\0A\0]\0\r\0\n\0k\0=\0v\0\r\0\n\0", 22)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ProfileText text(c.before, Utf8OrCp1252());
    text.Write(c.section, c.key, c.value);
    EXPECT_EQ(text.Bytes(), c.after);
  }
}

// Many writes into one text, values growing and shrinking, keep every other byte: the text
// written is the same as that of a text read afresh before each write.
TEST(ProfileTextTest, RepeatedWritesKeepTheTextWhole) {
  std::string expected = "[A]\r\nk=1\r\nl=zwei\r\n[B]\r\nk=\r\n; Ende\r\n";
  ProfileText text(expected, Utf8OrCp1252());
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } kWrites[] = {
      {"A", "k", "ein langer Wert"}, {"B", "k", "x"}, {"A", "l", ""},     {"A", "k", "1"},
      {"B", "neu", "Köln"},          {"C", "k", "v"}, {"A", "l", "zwei"}, {"B", "k", "zurück"},
  };
  for (const auto& w : kWrites) {
    SCOPED_TRACE(std::string(w.section) + "/" + w.key + "=" + w.value);
    ProfileText fresh(expected, Utf8OrCp1252());
    fresh.Write(w.section, w.key, w.value);
    expected = fresh.Bytes();
    text.Write(w.section, w.key, w.value);
    EXPECT_EQ(text.Bytes(), expected);
    EXPECT_EQ(text.Read(w.section, w.key), std::string(w.value));
  }
  EXPECT_EQ(text.Bytes(),
            "[A]\r\nk=1\r\nl=zwei\r\n[B]\r\nk=zurück\r\n; Ende\r\nneu=Köln\r\n[C]\r\nk=v\r\n");
}

}  // namespace
}  // namespace quilmo
