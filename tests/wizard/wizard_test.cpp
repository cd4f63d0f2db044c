// The setup wizard's window on the offscreen platform, with a scratch web stack, App Paths
// files in a temporary directory and a local HTTP(S) server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <filesystem>

#include "platform/fs.h"
#include "platform/profile_file.h"
#include "platform/program_conf.h"
#include "platform/user.h"
#include "support/focus.h"
#include "support/http_server.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"
#include "support/test_cert.h"
#include "wizard/download_trust.h"
#include "wizard/haupt.h"
#include "wizard/scratch_stack.h"

namespace quilmo::wizard {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The desktop of the program, with the shell and the program's end recorded instead.
class TestDesktop : public QtDesktop {
 public:
  // Returning true reports a successful start, so the window goes on to the step that ends the
  // program.
  bool OpenWithShell(const std::string& file) override {
    opened << QString::fromStdString(file);
    return true;
  }
  // A count and not a flag, so that a test can tell one end from two. RunDownload waits for it to
  // rise above 0.
  void EndProgram() override { ++ended; }
  QStringList opened;
  int ended = 0;
};

// The window with its dialogs recorded instead of shown, on the test's desktop.
class TestForm : public TForm1 {
 public:
  // The desktop is created here and passed on as a raw pointer, because the private constructor
  // has to use it twice: once to hand over ownership and once to bind the reference.
  explicit TestForm(DownloadTrust trust) : TestForm(new TestDesktop, std::move(trust)) {}

  using TForm1::run;

  // Refers to the object that the base class received in a unique_ptr. The form does not own it a
  // second time, so nothing here may delete it.
  TestDesktop& desktop;
  QStringList messages;
  QStringList errors;
  QStringList infos;
  // Stands for the choice in the file dialog. Left empty, as it is by default, it plays a
  // cancelled dialog.
  QString file_to_choose;

 protected:
  void ShowMessage(const QString& text) override { messages << text; }
  void ShowErrorBox(const QString& text) override { errors << text; }
  void ShowInfoBox(const QString& text) override { infos << text; }
  QString AskFormFile() override { return file_to_choose; }

 private:
  // The base class is initialised before `desktop`, so the unique_ptr has already taken the object
  // when `*own` is bound. The raw pointer still names it, whereas a moved-from unique_ptr would be
  // null.
  TestForm(TestDesktop* own, DownloadTrust trust)
      : TForm1(std::move(trust), std::unique_ptr<Desktop>(own)), desktop(*own) {}
};

// The window on a scratch installation, trusting what Konfan.conf in the scratch directory
// says, as the program trusts the file beside it.
class WizardTest : public ScratchStack {
 protected:
  // Konfan.conf is read anew on each call and FormCreate then runs the start sequence, so a test
  // has to write its files and registrations before it opens the window.
  std::unique_ptr<TestForm> Open() {
    auto form = std::make_unique<TestForm>(TrustFrom(platform::ReadProgramConf(KonfanConf())));
    form->FormCreate();
    return form;
  }
  fs::path KonfanConf() const { return root_ / "Konfan.conf"; }
  // Konfan.conf with `lines`, in a folder only its owner can change.
  void WriteKonfanConf(const std::string& lines) {
    // Both modes are set on every call because the trust in the file depends on its folder too. A
    // test that has opened the folder to 0777 gets it back to 0755 this way.
    fs::permissions(root_.path(), fs::perms(0755));
    // Write returns the path of the file it wrote. Setting the mode explicitly makes the result
    // independent of the umask of the test run.
    fs::permissions(root_.Write("Konfan.conf", lines), fs::perms(0644));
  }

  // The index counts all labels below the status bar, hidden ones included, in the order
  // findChildren returns them. Index 0 is the db.ini panel and 2 the root panel.
  static QString Panel(TForm1& form, int index) {
    return form.StatusBar1->findChildren<QLabel*>().at(index)->text();
  }

  // Saves the window as it is drawn at `scale` (1.5: a screen at 150 %).
  static void SaveScreenshot(QWidget& w, const std::string& name, double scale = 1.0) {
    const fs::path dir = fs::path(QUILMO_BUILD_DIR) / "screenshots";
    fs::create_directories(dir);
    // The pixmap gets `scale` times the pixels and the same device pixel ratio, so the window
    // keeps its logical size and is only drawn finer: 839 x 707 at 1.5 becomes 1259 x 1061 pixels.
    QPixmap shot(w.size() * scale);
    shot.setDevicePixelRatio(scale);
    // A new QPixmap has undefined contents, so it is filled before the window is drawn onto it.
    shot.fill(Qt::white);
    w.render(&shot);
    shot.save(QString::fromStdString((dir / name).string()));
  }
};

TEST_F(WizardTest, WindowFrameAndPages) {
  RegisterUser(Stack());
  WriteDbIni(
      "[dataapi]\r\nuser=\"anna\"\r\npwd=\"x\"\r\nurl=http://medaro.local:8080/\r\n"
      "[hubroot]\r\nrooturl=praxis.local\r\n");
  root_.Write("stack/files/templates/10_Rechnung.fr3", "r");
  auto form = Open();
  EXPECT_EQ(form->windowTitle(), "Einstellungen und Konfiguration");
  EXPECT_EQ(form->size(), QSize(839, 707));
  EXPECT_EQ(form->font().family(), "Arial");
  EXPECT_EQ(form->font().pixelSize(), 15);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
  ASSERT_EQ(form->PageControl1->count(), 4);
  const QStringList pages = {"Update", "Formulare", "Verbindung Medaro", "Gerätesteuerung"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form->PageControl1->tabText(i), pages[i]);
  EXPECT_EQ(form->PageControl1->currentIndex(), 0);
  EXPECT_EQ(form->version->text(), "V2.060623");
  EXPECT_EQ(form->version->parentWidget()->palette().color(QPalette::Window), QColor(176, 36, 79));
  EXPECT_EQ(form->version->parentWidget()->height(), 47);
  EXPECT_EQ(form->StatusBar1->height(), 19);
  // Each panel's text fits the bar with its descenders ("g"), at any scale alike.
  form->show();
  // Lets the show and layout events run. The geometry read below is only final after that.
  QApplication::processEvents();
  for (QLabel* panel : form->StatusBar1->findChildren<QLabel*>()) {
    // A hidden panel is not laid out, so its geometry says nothing about the fit.
    if (panel->isHidden()) continue;
    SCOPED_TRACE(panel->text().toStdString());
    // The label's origin is mapped into the bar's coordinates, since its parent may be a widget
    // nested inside the bar.
    const QRect in_bar(panel->mapTo(form->StatusBar1, QPoint(0, 0)), panel->size());
    EXPECT_TRUE(form->StatusBar1->rect().contains(in_bar)) << in_bar.y() << "+" << in_bar.height();
    // Lying inside the 19 pixel bar is not enough: a label lower than its font's line height would
    // fit and still cut the text.
    EXPECT_GE(panel->contentsRect().height(), panel->fontMetrics().height());
  }
  EXPECT_EQ(form->UpdateBtn->text(), "aktuelles Update herunterladen und installieren");
  EXPECT_EQ(form->UpdateBtn->size(), QSize(329, 35));
  EXPECT_TRUE(form->ProgressBar->isHidden());
  EXPECT_EQ(form->Button3->text(), "Formular einlesen");
  EXPECT_EQ(form->VerbindungCombo->itemText(0), "Aktiv");
  EXPECT_EQ(form->VerbindungCombo->itemText(1), "Nicht aktiv");
  EXPECT_EQ(form->passwordEdt->echoMode(), QLineEdit::Password);
  // The style hint returns the character code of the mask, so the comparison is with the code of
  // '*' and not with a string.
  EXPECT_EQ(form->passwordEdt->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr,
                                                  form->passwordEdt),
            '*');
  EXPECT_EQ(form->PageControl1->tabBar()->tabRect(0).width(), 160);
  // The pages' controls take the window's font; the explanatory texts are smaller.
  for (QWidget* w :
       std::initializer_list<QWidget*>{form->UpdateBtn, form->Button3, form->UserEdt,
                                       form->passwordEdt, form->Label1, form->FormularListbox}) {
    SCOPED_TRACE(w->metaObject()->className());
    EXPECT_EQ(w->font().family(), "Arial");
    EXPECT_EQ(w->font().pixelSize(), 15);
  }
  EXPECT_EQ(form->Label5->font().family(), "Arial");
  EXPECT_EQ(form->Label5->font().pixelSize(), 13);
  // The tab order is user, password, connection choice, whatever order the widgets were created
  // in.
  EXPECT_EQ(test::NextTabStop(form->UserEdt), form->passwordEdt);
  EXPECT_EQ(test::NextTabStop(form->passwordEdt), form->VerbindungCombo);
  EXPECT_TRUE(form->errors.isEmpty()) << form->errors.join("|").toStdString();

  form->show();
  for (int i = 0; i < 4; ++i) {
    form->PageControl1->setCurrentIndex(i);
    // The page just selected needs its layout events before it is rendered, or the picture could
    // show it unfinished.
    QApplication::processEvents();
    static const char* kNames[] = {"update", "formulare", "verbindung", "geraetesteuerung"};
    SaveScreenshot(*form, std::string("konfan-") + kNames[i] + ".png");
  }
}

TEST_F(WizardTest, StartSequenceFindsTheSettings) {
  // STACK and WORK in the expected texts stand for paths below the temporary directory, which are
  // known only at run time. The loop replaces them.
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string panel1;
  } kCases[] = {
      {"relative web stack wins",
       [this] {
         // Only the directory is created, without a db.ini in it. That is enough to win over the
         // registered stack.
         fs::create_directories(root_ / "htdocs/config");
         RegisterUser(Stack());
       },
       "db.ini: ../htdocs/config/db.ini"},
      {"user entry", [this] { RegisterUser(Stack()); }, "db.ini: STACK/htdocs/config/db.ini"},
      {"empty user entry: the machine's",
       [this] {
         // An entry that exists but is empty must not hide the machine's entry.
         RegisterUser("");
         RegisterMachine(Stack());
       },
       "db.ini: STACK/htdocs/config/db.ini"},
      {"registered directory without templates",
       [this] { RegisterUser((root_ / "work").string()); }, "db.ini: WORK/db.ini"},
      {"nothing registered: no db.ini", [] {}, "db.ini: keine Installation gefunden"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // All cases share one scratch directory, so the traces of the previous one are removed first.
    // Otherwise the htdocs of the first case would win in every later one. remove_all accepts a
    // path that does not exist.
    fs::remove_all(root_ / "htdocs");
    fs::remove_all(root_ / "user");
    fs::remove_all(root_ / "machine");
    c.arrange();
    auto form = Open();
    std::string expected = c.panel1;
    // A text without the placeholder, such as the relative path of the first case, gives npos and
    // stays as it is.
    if (auto pos = expected.find("STACK"); pos != std::string::npos)
      expected.replace(pos, 5, Stack());
    if (auto pos = expected.find("WORK"); pos != std::string::npos) {
      expected.replace(pos, 4, (root_ / "work").string());
    }
    EXPECT_EQ(Panel(*form, 0).toStdString(), expected);
  }
}

// A registered directory without templates is reported in an error box at the start. With nothing
// registered at all there is no such box, as WithoutAWebStackNothingIsWrittenAndTheWindowSaysWhy
// checks.
TEST_F(WizardTest, NoTemplateDirectoryReportsPathIsEmpty) {
  RegisterUser((root_ / "work").string());
  auto form = Open();
  EXPECT_EQ(form->errors, QStringList{"Pfad ist leer"});
  EXPECT_EQ(form->FormularListbox->count(), 0);
  // With no db.ini to give a rooturl, the panel falls back to localhost.
  EXPECT_EQ(Panel(*form, 2), "Root: localhost");
}

TEST_F(WizardTest, StoredValuesSelectComboAndToggle) {
  RegisterUser(Stack());
  // The quotes around a stored value are optional, but its case counts: "true" selects entry 1
  // (\"Nicht aktiv\"), while \"True\" leaves entry 0. In the same way \"Zarvellink\" does not
  // switch the toggle on.
  const struct {
    std::string standalone;
    std::string defaultscanner;
    int combo;
    bool toggle;
  } kCases[] = {
      {"\"true\"", "\"zarvellink\"", 1, true},
      {"true", "zarvellink", 1, true},
      {"True", "Zarvellink", 0, false},
      {"yes", "", 0, false},
      {"", "scanner", 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.standalone + " / " + c.defaultscanner);
    const std::string before = "; Kommentar\r\n[dataapi]\r\nstandalone=" + c.standalone +
                               "\r\n[devices]\r\ndefaultscanner=" + c.defaultscanner + "\r\n";
    // The comment line and the values as written are part of the comparison below, which is made
    // on the bytes of the whole file.
    WriteDbIni(before);
    auto form = Open();
    EXPECT_EQ(form->VerbindungCombo->currentIndex(), c.combo);
    EXPECT_EQ(form->ToggleSwitch1->isChecked(), c.toggle);
    EXPECT_EQ(!form->cloudinfolabel->isHidden(), c.toggle);
    EXPECT_EQ(!form->downloadlabel->isHidden(), c.toggle);
    if (c.toggle) {  // switching on at start writes the quoted form
      // Only the defaultscanner line changes. In the second case standalone=true keeps its
      // unquoted form and the comment stays on top.
      EXPECT_EQ(DbIni(), "; Kommentar\r\n[dataapi]\r\nstandalone=" + c.standalone +
                             "\r\n[devices]\r\ndefaultscanner=\"zarvellink\"\r\n");
    } else {
      EXPECT_EQ(DbIni(), before);  // nothing written
    }
    EXPECT_TRUE(form->messages.isEmpty());
  }
  // An overlong value is cut and not refused: of the 2100 characters stored, 2047 reach the field.
  WriteDbIni("[dataapi]\r\nuser=\"" + std::string(2100, 'u') + "\"\r\n");
  EXPECT_EQ(Open()->UserEdt->text().size(), 2047);
}

TEST_F(WizardTest, DevicePageToggleWritesTheFile) {
  RegisterUser(Stack());
  WriteDbIni("[db]\r\ndbhost=localhost\r\n");
  auto form = Open();
  form->ToggleSwitch1->click();
  // The missing [devices] section is appended at the end, and the existing section is left as it
  // was.
  EXPECT_EQ(DbIni(), "[db]\r\ndbhost=localhost\r\n[devices]\r\ndefaultscanner=\"zarvellink\"\r\n");
  EXPECT_FALSE(form->cloudinfolabel->isHidden());
  EXPECT_FALSE(form->downloadlabel->isHidden());
  form->ToggleSwitch1->click();
  // Switching off empties the value but keeps the key and the section.
  EXPECT_EQ(DbIni(), "[db]\r\ndbhost=localhost\r\n[devices]\r\ndefaultscanner=\r\n");
  EXPECT_TRUE(form->cloudinfolabel->isHidden());
  EXPECT_TRUE(form->downloadlabel->isHidden());
}

class ConnectionTest : public WizardTest {
 protected:
  // The file starts with other credentials than the fields and with the connection switched off,
  // so a test can tell from db.ini whether the fields were stored. The quotes in the name and the
  // space in the password are there to show that both are kept as typed.
  std::unique_ptr<TestForm> OpenWith(const QString& url) {
    RegisterUser(Stack());
    WriteDbIni("[dataapi]\r\nuser=\"alt\"\r\npwd=\"alt\"\r\nurl=" + url.toStdString() +
               "\r\nstandalone=\"true\"\r\n");
    auto form = Open();
    form->UserEdt->setText("anna \"A\"");
    form->passwordEdt->setText("gehe im");
    return form;
  }
  static QString Url(const test::LocalHttpServer& server) {
    return QString::fromStdString(server.BaseUrl());
  }

  // The user picks an entry of the combo, as with the mouse.
  static void Pick(TForm1& form, int index) {
    // QComboBox does not emit activated when its index is set from code, so the signal is sent by
    // hand. The index comes first because a user's choice is already current when the signal
    // arrives.
    form.VerbindungCombo->setCurrentIndex(index);
    emit form.VerbindungCombo->activated(index);
  }
};

TEST_F(ConnectionTest, NotActiveStoresCredentialsWithoutRequest) {
  test::LocalHttpServer server({});
  auto form = OpenWith(Url(server) + "/");
  Pick(*form, 1);
  EXPECT_EQ(form->messages, QStringList{"Die Verbindung zu \"Medaro ist jetzt deaktiviert\""});
  EXPECT_FALSE(form->spinner->Animating());
  // A request would be sent from the event loop, so the loop runs for a moment. Without the wait
  // the list would be empty even if a request were on its way.
  QTest::qWait(100);
  EXPECT_TRUE(server.Requests().empty());
  // Inner quotes are not escaped: the name anna \"A\" is stored as user=\"anna \"A\"\", with one
  // pair of quotes around the whole.
  EXPECT_NE(DbIni().find("user=\"anna \"A\"\"\r\npwd=\"gehe im\"\r\n"), std::string::npos)
      << DbIni();
  EXPECT_NE(DbIni().find("standalone=\"true\""), std::string::npos);
}

TEST_F(ConnectionTest, LineBreaksInTheFieldsAreNotWritten) {
  test::LocalHttpServer server({});
  auto form = OpenWith(Url(server) + "/");
  // Written as it stands, this text would end the user line and add a section that switches the
  // scanner on.
  form->UserEdt->setText("a\r\n[devices]\r\ndefaultscanner=zarvellink");
  form->passwordEdt->setText("geheim\n");
  Pick(*form, 1);
  // The CR and LF characters are dropped and the rest is joined on one line, so [devices] ends up
  // as plain text inside the value.
  EXPECT_NE(DbIni().find("user=\"a[devices]defaultscanner=zarvellink\"\r\npwd=\"geheim\"\r\n"),
            std::string::npos)
      << DbIni();
  // Reading the file back with the ini reader shows what a comparison of text alone would not:
  // there is still one section, and the url after the credentials is intact.
  platform::TIniFile ini(root_ / "stack/htdocs/config/db.ini");
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"dataapi"});
  EXPECT_EQ(ini.ReadString("dataapi", "url", ""), server.BaseUrl() + "/");
  EXPECT_EQ(ini.ReadString("dataapi", "pwd", ""), "geheim");
  EXPECT_EQ(form->passwordEdt->text(), "geheim");  // the field shows what is stored
}

// Depends on main, which installs the German translations before any test runs.
TEST_F(WizardTest, QtsOwnDialogsSpeakGerman) {
  QFileDialog dialog;
  EXPECT_EQ(dialog.labelText(QFileDialog::LookIn), "Suchen in:");
  EXPECT_EQ(dialog.labelText(QFileDialog::Reject), "Abbrechen");
}

TEST_F(ConnectionTest, OutcomesOfTheTestRequest) {
  // Only 200 makes the connection active. 204 is a success in HTTP but is shown as a bare status,
  // 403 has a message of its own, and 401, 404 and 500 switch back without a message.
  const struct {
    int status;
    QString message;  // empty: none
    bool active;
  } kCases[] = {
      {200, "Die Verbindung zu \"Medaro ist jetzt aktiv\"", true},
      {204, "HTTP-Status: 204", false},
      {403, "Der Benutzername oder das Passwort ist falsch.", false},
      {401, "", false},
      {404, "", false},
      {500, "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.status);
    // A new server for each case, so the request count below starts at zero.
    test::LocalHttpServer server({.status = c.status, .reason = "Antwort"});
    auto form = OpenWith(Url(server) + "/api/");
    // The spy is connected before the pick, so the end of the test cannot be missed however early
    // it comes.
    QSignalSpy done(form.get(), &TForm1::ConnectionTestDone);
    Pick(*form, 0);
    EXPECT_TRUE(form->spinner->Animating());
    // The choice is locked while the request runs, so a second test cannot be started from it.
    EXPECT_FALSE(form->VerbindungCombo->isEnabled());
    ASSERT_TRUE(done.wait(10000));
    EXPECT_FALSE(form->spinner->Animating());
    EXPECT_TRUE(form->VerbindungCombo->isEnabled());
    EXPECT_EQ(form->messages, c.message.isEmpty() ? QStringList{} : QStringList{c.message});
    // Entry 0 was picked. Any status other than 200 moves the choice back to entry 1.
    EXPECT_EQ(form->VerbindungCombo->currentIndex(), c.active ? 0 : 1);
    // The stored value is the opposite of the choice: an active connection is
    // standalone=\"false\".
    EXPECT_NE(DbIni().find(c.active ? "standalone=\"false\"" : "standalone=\"true\""),
              std::string::npos);
    const auto requests = server.Requests();
    // The case with 401 also sees a single request: the credentials go out with the first one, not
    // as an answer to a challenge.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    // The url from db.ini keeps its path: \"/api/\" is followed by data/patient?p_nr=0.
    EXPECT_EQ(requests[0].target, "/api/data/patient?p_nr=0");
    EXPECT_EQ(requests[0].authorization,
              "Basic " + QByteArray("anna \"A\":gehe im").toBase64().toStdString());
  }
}

// A data interface that takes the connection and never answers: at the limit the test ends
// as one that does not answer, and the page is "Nicht aktiv" again.
TEST_F(ConnectionTest, ServerThatNeverAnswersEndsAtTheLimit) {
  QTcpServer silent;
  // No port is given, so the system picks a free one, which serverPort() returns below.
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  QList<QTcpSocket*> held;  // taken and kept open, never answered
  QObject::connect(&silent, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* s = silent.nextPendingConnection()) held << s;
  });
  auto form = OpenWith("http://127.0.0.1:" + QString::number(silent.serverPort()) + "/");
  // Has to be set before the pick starts the request. At 800 ms the test ends far inside the 10
  // seconds it waits for the signal.
  form->run().SetConnectionTestLimit(800ms);
  QSignalSpy done(form.get(), &TForm1::ConnectionTestDone);
  QElapsedTimer took;
  // Started before the pick, so the time measured can only be longer than the limit and never
  // shorter.
  took.start();
  Pick(*form, 0);
  EXPECT_TRUE(form->spinner->Animating());
  ASSERT_TRUE(done.wait(10000));
  // The lower bound shows that the limit ended the request and not an early failure.
  EXPECT_GE(took.elapsed(), 800);
  // A connection was really made. This sets the case apart from a closed port, which gives the
  // same message.
  EXPECT_FALSE(held.isEmpty());
  EXPECT_FALSE(form->spinner->Animating());
  EXPECT_EQ(form->messages, QStringList{"Die Datenbank antwortet nicht.\rBitte überprüfen Sie, ob "
                                        "das Programm \"Medaro\" gestartet wurde."});
  EXPECT_EQ(form->VerbindungCombo->currentIndex(), 1);
  EXPECT_NE(DbIni().find("standalone=\"true\""), std::string::npos);
}

TEST_F(ConnectionTest, ClosedPortSaysTheDatabaseDoesNotAnswer) {
  quint16 closed;
  {
    // The server lives only long enough to learn a port number. Once the block ends nothing
    // listens there, so the connection is refused.
    test::LocalHttpServer gone({});
    closed = gone.port();
  }
  auto form = OpenWith("http://127.0.0.1:" + QString::number(closed) + "/");
  QSignalSpy done(form.get(), &TForm1::ConnectionTestDone);
  Pick(*form, 0);
  ASSERT_TRUE(done.wait(10000));
  EXPECT_EQ(form->messages, QStringList{"Die Datenbank antwortet nicht.\rBitte überprüfen Sie, ob "
                                        "das Programm \"Medaro\" gestartet wurde."});
  EXPECT_EQ(form->VerbindungCombo->currentIndex(), 1);
}

// Without a web stack the window writes no db.ini anywhere: the pages that write settings
// are locked, one line says why and how to register one, and the update page works.
TEST_F(WizardTest, WithoutAWebStackNothingIsWrittenAndTheWindowSaysWhy) {
  // Nothing is registered and no htdocs directory is created, so the start sequence finds no
  // installation.
  auto form = Open();
  EXPECT_TRUE(form->errors.isEmpty()) << form->errors.join("|").toStdString();
  EXPECT_FALSE(form->installationlabel->isHidden());
  // The banner holds word joiners (U+2060), which forbid a line break where they stand. They are
  // taken out of a copy of the text before it is compared with the plain wording.
  EXPECT_EQ(form->installationlabel->text().remove(QChar(0x2060)).toStdString(),
            NoInstallationText());
  EXPECT_EQ(Panel(*form, 0), "db.ini: keine Installation gefunden");
  for (QWidget* w :
       std::initializer_list<QWidget*>{form->UserEdt, form->passwordEdt, form->VerbindungCombo,
                                       form->ToggleSwitch1, form->Button3}) {
    SCOPED_TRACE(w->metaObject()->className());
    EXPECT_FALSE(w->isEnabled());
  }
  EXPECT_TRUE(form->UpdateBtn->isEnabled());
  form->show();
  form->PageControl1->setCurrentIndex(3);
  QApplication::processEvents();
  SaveScreenshot(*form, "konfan-ohne-installation.png");
  SaveScreenshot(*form, "konfan-ohne-installation-150.png", 1.5);
  // The banner wraps between words, never inside a path.
  {
    QLabel& banner = *form->installationlabel;
    const QString text = banner.text();
    // QLabel does not tell where it breaks its lines, so the text is laid out again with the
    // label's font and width.
    QTextLayout layout(text, banner.font());
    layout.beginLayout();
    std::vector<std::pair<int, int>> lines;
    // createLine returns an invalid line once the text is used up. The width has to be set before
    // start and length are read, since it decides how much text the line takes.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(banner.contentsRect().width());
      lines.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // With a single line the loop below would have no break to look at and would pass without
    // checking anything.
    EXPECT_GT(lines.size(), 1u);
    // No break falls inside a word that holds a "/".
    for (size_t i = 1; i < lines.size(); ++i) {
      // The start of each further line is a break. From there the word around it is searched in
      // both directions. In \"siehe /etc/x\" a break at 6 is the start of the word and passes; a
      // break at 8 gives begin 6 and the word /etc/x, and fails.
      const int at = lines[i].first;
      int begin = at;
      while (begin > 0 && !text[begin - 1].isSpace()) --begin;
      int end = at;
      while (end < text.size() && !text[end].isSpace()) ++end;
      const QString word = text.mid(begin, end - begin);
      SCOPED_TRACE(word.toStdString());
      EXPECT_TRUE(begin == at || !word.contains(u'/'));
    }
  }

  // The handlers, reached all the same, refuse with the same line.
  form->ToggleSwitch1->setChecked(true);
  // A disabled toggle ignores clicks, so the handler is called directly, with the toggle already
  // on as a click would leave it. The handler has to put it back.
  form->ToggleSwitch1Click();
  form->writeIni();
  // One error from the toggle's handler and one from writeIni.
  EXPECT_EQ(form->errors.size(), 2);
  EXPECT_FALSE(form->ToggleSwitch1->isChecked());
  // The places where a path built from an empty directory name or a relative one could have ended
  // up.
  for (const fs::path& dir : {fs::path("/"), fs::current_path(), fs::current_path().parent_path(),
                              platform::ProgramDir()}) {
    EXPECT_FALSE(fs::exists(dir / "db.ini")) << dir;
  }
  EXPECT_TRUE(form->VerbindungCombo->currentIndex() == 0);
}

// A read-only db.ini: after the error the toggle, the fields and the choice show the file.
TEST_F(WizardTest, ReadOnlyDbIniLeavesTheControlsShowingTheFile) {
  RegisterUser(Stack());
  WriteDbIni(
      "[dataapi]\r\nuser=\"alt\"\r\nstandalone=\"true\"\r\n[devices]\r\ndefaultscanner=\r\n");
  // Write permission is taken away only after the file has its contents, and before the window
  // opens.
  fs::permissions(root_ / "stack/htdocs/config/db.ini",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto form = Open();
  form->ToggleSwitch1->click();
  ASSERT_EQ(form->errors.size(), 1);
  EXPECT_FALSE(form->ToggleSwitch1->isChecked());
  EXPECT_TRUE(form->cloudinfolabel->isHidden());

  form->UserEdt->setText("neu");
  // The same two steps as ConnectionTest::Pick, which this fixture does not have.
  form->VerbindungCombo->setCurrentIndex(0);
  emit form->VerbindungCombo->activated(0);
  EXPECT_EQ(form->errors.size(), 2);
  // The text typed is dropped in favour of the stored one, so the page never shows a value that
  // was not saved.
  EXPECT_EQ(form->UserEdt->text(), "alt");
  EXPECT_EQ(form->VerbindungCombo->currentIndex(), 1);
  // The failed write also stops the connection test, so no request is started with credentials
  // that were not stored.
  EXPECT_FALSE(form->spinner->Animating());
}

TEST_F(WizardTest, FormsAreListedAndImported) {
  RegisterUser(Stack());
  const fs::path templates = root_ / "stack/files/templates";
  // The list leaves out the part up to the underscore. A_Brief and B_brief then differ only in
  // case and give one entry. The ending also matches in capitals, while .fr3.bak and files in
  // subdirectories are left out.
  root_.Write("stack/files/templates/A_Brief.fr3", "a");
  root_.Write("stack/files/templates/B_brief.fr3", "b");
  root_.Write("stack/files/templates/x.FR3", "x");
  root_.Write("stack/files/templates/y.fr3.bak", "y");
  root_.Write("stack/files/templates/sub/z.fr3", "z");
  root_.Write("stack/files/templates/12_Überweisung.fr3", "u");
  auto form = Open();
  QStringList listed;
  for (int i = 0; i < form->FormularListbox->count(); ++i)
    listed << form->FormularListbox->item(i)->text();
  // The order follows the names shown, not the file names, where 12_ would come first. It is not
  // by character code either, as Ü would then follow x.
  EXPECT_EQ(listed, (QStringList{"Brief.fr3", "Überweisung.fr3", "x.FR3"}));

  root_.Write("import/99_Rezept.fr3", "neu");
  form->file_to_choose = QString::fromStdString((root_ / "import/99_Rezept.fr3").string());
  form->Formulareinlesen();
  EXPECT_EQ(form->messages.last(), "Das Formular wurde erfolgreich eingelesen.");
  EXPECT_EQ(root_.Read("stack/files/templates/99_Rezept.fr3"), "neu");
  // The imported form appears in the open window at once: three entries become four.
  EXPECT_EQ(form->FormularListbox->count(), 4);

  root_.Write("import/A_Brief.fr3", "ersetzt");  // same name: replaced
  form->file_to_choose = QString::fromStdString((root_ / "import/A_Brief.fr3").string());
  form->Formulareinlesen();
  EXPECT_EQ(form->messages.last(), "Das Formular wurde erfolgreich eingelesen.");
  EXPECT_EQ(root_.Read("stack/files/templates/A_Brief.fr3"), "ersetzt");

  // The source does not exist, so the copy fails and the message says so.
  form->file_to_choose = QString::fromStdString((root_ / "import/fehlt.fr3").string());
  form->Formulareinlesen();
  EXPECT_EQ(form->messages.last(), "FEHLER: Das Formular konnte nicht eingelesen werden.");

  form->file_to_choose.clear();  // cancelled
  // The earlier messages are still in the list, so a cancelled dialog is recognised by a count
  // that does not change.
  const int before = form->messages.size();
  form->Formulareinlesen();
  EXPECT_EQ(form->messages.size(), before);

  // The directory disappears while the window is open. The import notices this itself and names
  // the directory as the cause, not the form.
  fs::remove_all(root_ / "stack/files/templates");
  form->file_to_choose = QString::fromStdString((root_ / "import/99_Rezept.fr3").string());
  form->Formulareinlesen();
  EXPECT_EQ(form->messages.last(), "Das Templateverzeichnis konnte nicht ermittelt werden.");
}

// Downloads from a local HTTPS server, whose files are signed the way a release is: a key
// made by scripts/make-update-key, signatures by scripts/sign-update.
class DownloadTest : public WizardTest {
 protected:
  // The order matters: the base class prepares the scratch directory, then come the server and the
  // key, and only then Trust, which writes both into Konfan.conf. A failed ASSERT in here keeps
  // the test body from running.
  void SetUp() override {
    WizardTest::SetUp();
    // The certificate is self-signed, so it serves as the server's certificate and also as the CA
    // file that makes it trusted.
    const test::PemPair pem = test::MakeSelfSignedCert("localhost");
    root_.Write("ca.pem", pem.cert_pem);
    server_ = std::make_unique<test::LocalHttpServer>(test::LocalHttpServer::Response{}, &pem);
    const auto made =
        test::RunProgram(kScripts / "make-update-key", {(root_ / "key.pem").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const std::string marker = "(KONFAN_UPDATE_KEY): ";
    const size_t at = made.out.find(marker);
    ASSERT_NE(at, std::string::npos) << made.out;
    // The key is taken from the tool's printed output: the 44 characters right after the marker.
    key_ = made.out.substr(at + marker.size(), 44);
    Trust(true, true);
    RegisterUser(Stack());
  }
  // Konfan.conf naming the test's server, with or without its certificate and its key.
  void Trust(bool ca, bool key) {
    // What is not wanted is left out as a whole line, not written with an empty value.
    // WriteKonfanConf also resets the modes of the file and its folder.
    WriteKonfanConf("downloadbase=" + server_->BaseUrl() + "\r\n" +
                    (ca ? "cafile=" + (root_ / "ca.pem").string() + "\r\n" : "") +
                    (key ? "updatekey=" + key_ + "\r\n" : ""));
  }
  // The signature of `bytes` as the release's signing tool writes it, with `key`.
  std::string Signature(const std::string& bytes, const fs::path& key) {
    // Each call overwrites release.bin and its signature, so the result is returned as a string
    // and does not depend on the files afterwards.
    root_.Write("release.bin", bytes);
    const auto signed_ =
        test::RunProgram(kScripts / "sign-update", {(root_ / "release.bin").string()},
                         {{"QUILMO_UPDATE_KEY", key.string()}});
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(signed_.exit_code, 0) << signed_.err;
    return root_.Read("release.bin.sig");
  }
  // `path` serves `bytes` and, unless `signature` is empty, `path`.sig serves it.
  void Serve(const std::string& path, const std::string& bytes, const std::string& signature,
             bool announce_length = true) {
    // Comes first, so that every path not named below answers 404, a missing signature included.
    // The tests call Serve again on the same server and rely on this call replacing the earlier
    // answers.
    server_->Respond({.status = 404, .reason = "Not Found"});
    server_->RespondAt(path, {.body = bytes, .announce_length = announce_length});
    if (!signature.empty()) server_->RespondAt(path + ".sig", {.body = signature});
  }
  // Clicks and waits until the wizard ends or the download gives up.
  static void RunDownload(TestForm& form, const std::function<void()>& click) {
    // The spy exists before the click, so a download that gives up at once is still counted.
    QSignalSpy done(&form, &TForm1::DownloadDone);
    click();
    // A successful run is seen by the recorded end of the program, a failed one by the signal. The
    // wait stops at whichever comes first, or fails after 20 seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.desktop.ended > 0 || done.count() > 0; }, 20000));
  }
  // The downloads' own directories in the temporary directory.
  std::vector<fs::path> DownloadDirs() const {
    std::vector<fs::path> dirs;
    for (const auto& entry : fs::directory_iterator(root_ / "tmp")) {
      // Plain files in the temporary directory are skipped, such as the old Medaro-Update.exe one
      // test puts there.
      if (entry.is_directory()) dirs.push_back(entry.path());
    }
    return dirs;
  }
  inline static const fs::path kScripts = fs::path(QUILMO_SOURCE_DIR) / "scripts";
  std::unique_ptr<test::LocalHttpServer> server_;
  std::string key_;
};

TEST_F(DownloadTest, CompleteDownloadStartsTheInstallerAndEnds) {
  const std::string setup(2'500'000, 'x');
  Serve("/kunden/velmira/Setup.exe", setup, Signature(setup, root_ / "key.pem"));
  // A file with the installer's name already lies in the temporary directory. The download must
  // neither overwrite nor start it.
  root_.Write("tmp/Medaro-Update.exe", "old file");
  auto form = Open();
  RunDownload(*form, [&] {
    // A second click that comes while the first download is starting, when the window
    // takes events again: the button is disabled by then.
    QTimer::singleShot(0, form.get(), [&] { form->UpdateBtn->click(); });
    form->UpdateBtn->click();
    EXPECT_FALSE(form->UpdateBtn->isEnabled());
  });
  EXPECT_TRUE(form->errors.isEmpty()) << form->errors.join("|").toStdString();
  ASSERT_EQ(DownloadDirs().size(), 1u);
  const fs::path target = DownloadDirs()[0] / "Medaro-Update.exe";
  // Mode 0700: apart from the owner, no ordinary user can enter the directory or exchange the file
  // in it.
  EXPECT_EQ(fs::status(DownloadDirs()[0]).permissions(), fs::perms::owner_all);
  EXPECT_EQ(form->desktop.opened, QStringList{QString::fromStdString(target.string())});
  EXPECT_EQ(form->desktop.ended, 1);
  EXPECT_EQ(fs::file_size(target), 2'500'000u);
  EXPECT_EQ(root_.Read("tmp/Medaro-Update.exe"), "old file");  // another file, not used
  EXPECT_EQ(form->downloadstatus->text(), "Das Update wird installiert...");
  EXPECT_FALSE(form->ProgressBar->isHidden());
  // The maximum is the length the server announced, so the bar counts bytes.
  EXPECT_EQ(form->ProgressBar->maximum(), 2'500'000);
  EXPECT_EQ(form->ProgressBar->value(), 2'500'000);
  // One request for the installer and then one for its signature. The second click added none.
  ASSERT_EQ(server_->Requests().size(), 2u);
  EXPECT_EQ(server_->Requests()[0].target, "/kunden/velmira/Setup.exe");
  EXPECT_EQ(server_->Requests()[1].target, "/kunden/velmira/Setup.exe.sig");
  // The test may run under either kind of account. Without administrator rights the user gets one
  // info box, with them none.
  if (platform::IsAdmin()) {
    EXPECT_TRUE(form->infos.isEmpty());
  } else {
    EXPECT_EQ(form->infos.size(), 1);
  }
}

TEST_F(DownloadTest, AgentLinkDownloadsTheAgentInstaller) {
  // The download link is visible only while the agent is the stored scanner.
  WriteDbIni("[devices]\r\ndefaultscanner=\"zarvellink\"\r\n");
  Serve("/kunden/velmira/ZarvelLink.exe", "agent", Signature("agent", root_ / "key.pem"),
        /*announce_length=*/false);
  auto form = Open();
  ASSERT_FALSE(form->downloadlabel->isHidden());
  RunDownload(*form, [&] {
    form->downloadlabelClick();
    form->downloadlabelClick();  // a second click while the first runs does nothing
  });
  EXPECT_EQ(form->desktop.ended, 1);
  ASSERT_EQ(server_->Requests().size(), 2u);
  EXPECT_EQ(server_->Requests()[0].target, "/kunden/velmira/ZarvelLink.exe");
  ASSERT_EQ(DownloadDirs().size(), 1u);
  EXPECT_EQ(platform::ReadFileBytes(DownloadDirs()[0] / "ZarvelLink.exe"), "agent");
  EXPECT_EQ(form->downloadstatus->text(), "Zarvel Link wird installiert...");
  // With a minimum and maximum of 0, QProgressBar shows a busy indicator instead of a percentage.
  EXPECT_EQ(form->ProgressBar->maximum(), 0);  // no length announced
  EXPECT_EQ(form->downloadlabel->cursor().shape(), Qt::PointingHandCursor);
}

// Through the real transfer: a download whose signature is missing, made with another key or
// over other bytes, or that the server cannot deliver, starts nothing and leaves nothing.
TEST_F(DownloadTest, FailuresStartNothing) {
  const std::string setup = "MZ Setup";
  const std::string kNotSigned = "nicht vom Hersteller signiert";
  // A second valid key that Konfan.conf does not name. Signatures made with it are well formed but
  // must not be accepted.
  const auto made =
      test::RunProgram(kScripts / "make-update-key", {(root_ / "other.pem").string()});
  ASSERT_EQ(made.exit_code, 0);
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string error_part;
  } kCases[] = {
      {"not found", [this] { server_->Respond({.status = 404, .reason = "Not Found"}); },
       "Der Download-Server antwortet mit dem HTTP-Status 404."},
      {"untrusted certificate", [this] { Trust(false, true); }, "vertrauenswürdig"},
      {"no signature", [&] { Serve("/kunden/velmira/Setup.exe", setup, ""); }, kNotSigned},
      {"another key",
       [&] { Serve("/kunden/velmira/Setup.exe", setup, Signature(setup, root_ / "other.pem")); },
       kNotSigned},
      {"one byte changed",
       [&] { Serve("/kunden/velmira/Setup.exe", "MZ Setuq", Signature(setup, root_ / "key.pem")); },
       kNotSigned},
      {"no key built in", [this] { Trust(true, false); }, "kein Schlüssel"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts with a complete, correctly signed download and then breaks one thing, so
    // the error can be put down to that alone. In \"one byte changed\" the length stays the same
    // and only the last letter differs.
    Serve("/kunden/velmira/Setup.exe", setup, Signature(setup, root_ / "key.pem"));
    c.arrange();
    auto form = Open();
    RunDownload(*form, [&] { form->UpdateBtnClick(); });
    ASSERT_EQ(form->errors.size(), 1);
    EXPECT_NE(form->errors[0].toStdString().find(c.error_part), std::string::npos)
        << form->errors[0].toStdString();
    EXPECT_TRUE(form->desktop.opened.isEmpty());
    EXPECT_EQ(form->desktop.ended, 0);
    EXPECT_TRUE(DownloadDirs().empty());  // nothing is left
    EXPECT_TRUE(form->UpdateBtn->isEnabled());
    // Two cases rewrite Konfan.conf without the certificate or the key, so the full version is
    // restored for the next one.
    Trust(true, true);
  }
}

// The download server, its certificate and the update key come from the build or from an
// administrator's Konfan.conf, never from the environment: there any program of the user's
// could have put them, and the next administrator to click the update would run its installer.
TEST_F(DownloadTest, OnlyAnAdministratorsKonfanConfSetsTheServer) {
  ::setenv("KONFAN_DOWNLOAD_BASE", server_->BaseUrl().c_str(), 1);
  ::setenv("KONFAN_CA_FILE", (root_ / "ca.pem").c_str(), 1);
  ::setenv("KONFAN_UPDATE_KEY", key_.c_str(), 1);
  const std::string setup = "MZ Setup";
  // The server would deliver a valid, signed installer, and the environment names the right
  // server, certificate and key. If the wizard read them, the download would go through and the
  // checks below would fail.
  Serve("/kunden/velmira/Setup.exe", setup, Signature(setup, root_ / "key.pem"));
  const struct {
    const char* name;
    std::function<void()> arrange;
    const char* notice;  // in the status bar; empty: none
  } kCases[] = {
      {"no Konfan.conf", [this] { fs::remove(KonfanConf()); }, ""},
      {"the placeholder server",
       [this] { WriteKonfanConf("downloadbase=https://download.quilmo.invalid\r\n"); },
       "Download-Server keiner"},
      {"Konfan.conf that everyone may change",
       [this] {
         // Trust goes first because it sets the modes back to 0644 and 0755. Called after the
         // change, it would undo it.
         Trust(true, true);
         fs::permissions(KonfanConf(), fs::perms(0666));
       },
       "Konfan.conf wird nicht beachtet"},
      {"Konfan.conf in a folder everyone may change",
       [this] {
         // The file itself keeps mode 0644 here. The open folder alone is enough for it to be
         // ignored, as whoever can write there can replace the file.
         Trust(true, true);
         fs::permissions(root_.path(), fs::perms(0777));
       },
       "Konfan.conf wird nicht beachtet"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    auto form = Open();
    EXPECT_EQ(form->trustpanel_->isHidden(), *c.notice == '\0');
    if (*c.notice != '\0') {
      EXPECT_FALSE(form->trustpanel_->text().isEmpty());
    }
    // An empty notice is found in any text, so this line checks nothing in the first case. There
    // the hidden panel is the check.
    EXPECT_NE(form->trustpanel_->toolTip().toStdString().find(c.notice), std::string::npos)
        << form->trustpanel_->toolTip().toStdString();
    form->UpdateBtnClick();
    // A missing server is reported as a plain message and not in an error box.
    ASSERT_EQ(form->messages.size(), 1);
    EXPECT_NE(form->messages[0].toStdString().find("kein Download-Server"), std::string::npos);
    // The server is shared by all cases and keeps its record, so an empty list also covers the
    // cases before.
    EXPECT_TRUE(server_->Requests().empty());
    EXPECT_EQ(form->desktop.ended, 0);
  }
  ::unsetenv("KONFAN_DOWNLOAD_BASE");
  ::unsetenv("KONFAN_CA_FILE");
  ::unsetenv("KONFAN_UPDATE_KEY");

  // Taken, the file's server is named in the status bar.
  Trust(true, true);
  // Trust has just closed the folder that the last case left open to everyone, and the environment
  // variables are gone, so what the window names comes from the file.
  auto form = Open();
  EXPECT_FALSE(form->trustpanel_->isHidden());
  EXPECT_EQ(form->trustpanel_->text(), "Downloads laut Konfan.conf");
  // The tooltip names the server and the certificate file in full, but says of the key only that
  // it is not the built-in one.
  EXPECT_EQ(form->trustpanel_->toolTip().toStdString(),
            "Nicht eingebaut, aus " + KonfanConf().string() + ": Download-Server " +
                server_->BaseUrl() + ", zusätzliche Zertifikate aus " +
                (root_ / "ca.pem").string() + ", eigener Update-Schlüssel");
}

}  // namespace
}  // namespace quilmo::wizard

// The tests need their own main because the platform, fonts, locale and translations must be in
// place before the first widget is created.
int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // The offscreen platform reads fonts from one directory: the metric twins of Arial.
  ::setenv("QT_QPA_FONTDIR", "/usr/share/fonts/truetype/liberation2", 0);
  // Reads the platform and font variables while it starts, so both are set above. The platform is
  // forced, while a font directory already set in the environment is kept.
  QApplication app(argc, argv);
  // Only the font used for drawing is replaced. QFont::family still returns the family asked for,
  // so the tests can compare it with Arial.
  QFont::insertSubstitution("Arial", "Liberation Sans");
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));  // a practice's user
  quilmo::wizard::InstallGermanTranslations(app);
  ::testing::InitGoogleTest(&argc, argv);
  // Runs while `app` is still alive, which every widget in the tests needs.
  return RUN_ALL_TESTS();
}
