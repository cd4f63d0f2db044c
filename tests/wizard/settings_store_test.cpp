// The web stack's files as the wizard keeps them: db.ini's reads and writes, the form files.
#include "wizard/settings_store.h"

#include <gtest/gtest.h>

#include "wizard/scratch_stack.h"

namespace quilmo::wizard {
namespace {

class SettingsStoreTest : public ScratchStack {
 protected:
  void SetUp() override {
    ScratchStack::SetUp();
    RegisterUser(Stack());
  }
};

TEST_F(SettingsStoreTest, LoadReadsThePagesValues) {
  const struct {
    const char* name;
    std::string db_ini;
    StoredSettings expected;
  } kCases[] = {
      {"no file", "", {.root = "localhost"}},
      {"empty root", "[hubroot]\r\nrooturl=\r\n", {.root = "localhost"}},
      {"all set",
       "[hubroot]\r\nrooturl=praxis.local\r\n[dataapi]\r\nuser=\"anna\"\r\npwd=\"geheim\"\r\n"
       "url=http://127.0.0.1/api/\r\nstandalone=\"true\"\r\n[devices]\r\n"
       "defaultscanner=\"zarvellink\"\r\n",
       {.root = "praxis.local",
        .user = "anna",
        .password = "geheim",
        .data_url = "http://127.0.0.1/api/",
        .standalone = true,
        .agent_scanner = true}},
      {"other values",
       "[dataapi]\r\nstandalone=false\r\n[devices]\r\ndefaultscanner=twain\r\n",
       {.root = "localhost"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(root_ / "stack/htdocs/config/db.ini");
    if (!c.db_ini.empty()) WriteDbIni(c.db_ini);
    const StoredSettings s = SettingsStore().Load();
    EXPECT_EQ(s.file, Stack() + "/htdocs/config/db.ini");
    EXPECT_EQ(s.root, c.expected.root);
    EXPECT_EQ(s.user, c.expected.user);
    EXPECT_EQ(s.password, c.expected.password);
    EXPECT_EQ(s.data_url, c.expected.data_url);
    EXPECT_EQ(s.standalone, c.expected.standalone);
    EXPECT_EQ(s.agent_scanner, c.expected.agent_scanner);
  }
}

TEST_F(SettingsStoreTest, WritesKeepTheRestOfTheFile) {
  WriteDbIni("; Kommentar\r\n[db]\r\ndbhost=localhost\r\n");
  SettingsStore store;
  store.WriteConnection("anna", "ge heim", true);
  EXPECT_EQ(DbIni(),
            "; Kommentar\r\n[db]\r\ndbhost=localhost\r\n[dataapi]\r\nuser=\"anna\"\r\n"
            "pwd=\"ge heim\"\r\nstandalone=\"false\"\r\n");
  store.WriteNotActive();
  store.WriteAgentScanner(true);
  EXPECT_EQ(DbIni(),
            "; Kommentar\r\n[db]\r\ndbhost=localhost\r\n[dataapi]\r\nuser=\"anna\"\r\n"
            "pwd=\"ge heim\"\r\nstandalone=\"true\"\r\n[devices]\r\n"
            "defaultscanner=\"zarvellink\"\r\n");
  store.WriteAgentScanner(false);
  EXPECT_NE(DbIni().find("defaultscanner=\r\n"), std::string::npos);
}

TEST_F(SettingsStoreTest, FormsAreNamedOnceInSortOrderAndImported) {
  for (const char* name :
       {"02_Überweisung.fr3", "01_brief.fr3", "03_Brief.FR3", "x.fr3", "notiz.txt"}) {
    root_.Write(std::string("stack/files/templates/") + name, "form");
  }
  EXPECT_EQ(FormNames(), (std::vector<std::string>{"brief.fr3", "Überweisung.fr3", "x.fr3"}));
  EXPECT_EQ(FormDisplayName("A_B_Brief.fr3"), "B_Brief.fr3");  // after the first underscore

  root_.Write("work/99_Rezept.fr3", "neu");
  const ImportOutcome ok = ImportForm(root_ / "work/99_Rezept.fr3");
  EXPECT_TRUE(ok.imported);
  EXPECT_EQ(ok.message, "Das Formular wurde erfolgreich eingelesen.");
  EXPECT_EQ(root_.Read("stack/files/templates/99_Rezept.fr3"), "neu");

  const ImportOutcome missing = ImportForm(root_ / "work/fehlt.fr3");
  EXPECT_FALSE(missing.imported);
  EXPECT_EQ(missing.message, "FEHLER: Das Formular konnte nicht eingelesen werden.");

  std::filesystem::remove_all(root_ / "stack/files");
  EXPECT_EQ(ImportForm(root_ / "work/99_Rezept.fr3").message,
            "Das Templateverzeichnis konnte nicht ermittelt werden.");
  EXPECT_THROW(FormNames(), std::runtime_error);
}

// The list order is a German dictionary's on every system: each pair in that order.
TEST(ListedBeforeTest, GermanDictionaryOrder) {
  const struct {
    const char* first;
    const char* second;
  } kCases[] = {
      {"brief.fr3", "Überweisung.fr3"},  // an umlaut as its base letter
      {"Überweisung", "Uhr"},
      {"Ölwechsel", "Orange"},
      {"Apfel", "Äpfel"},     // alike but for the accent: the plain letter first
      {"Strasse", "Straße"},  // "ß" as "ss"
      {"Straße", "Strasze"},
      {"anamnese", "Befund"},   // without regard to case
      {"Befund", "befundung"},  // a name before its longer forms
      {"x.fr3", "Zahn.fr3"},
      {"_Notiz", "1_Brief"},    // punctuation before digits
      {"2_Brief", "Anamnese"},  // digits before letters
      {"Zuweisung", "Ωmega"},   // Latin letters before other scripts
      {"Élan", "Ende"},         // other accents of Latin-1 as well
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.first) + " < " + c.second);
    EXPECT_TRUE(ListedBefore(c.first, c.second));
    EXPECT_FALSE(ListedBefore(c.second, c.first));
  }
  EXPECT_FALSE(ListedBefore("Brief", "Brief"));
}

}  // namespace
}  // namespace quilmo::wizard
