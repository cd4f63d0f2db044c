// The setup wizard's window: start sequence, settings file and the four pages.
#include "wizard/haupt.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPainter>
#include <QProxyStyle>
#include <QSaveFile>
#include <QScreen>
#include <QSslConfiguration>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTranslator>
#include <QVBoxLayout>
#include <cstdlib>
#include <filesystem>

#include "platform/fs.h"
#include "platform/paths.h"
#include "platform/user.h"
#include "wizard/locator.h"

#ifndef KONFAN_DOWNLOAD_BASE
#define KONFAN_DOWNLOAD_BASE "https://download.quilmo.invalid"
#endif

namespace quilmo::wizard {
namespace {

constexpr int kClientWidth = 839;
constexpr int kClientHeight = 707;
constexpr int kFooterHeight = 47;
constexpr int kStatusHeight = 19;
const QColor kFooterColour(176, 36, 79);
constexpr const char* kPlaceholderHost = ".invalid";

const QString kActive = QStringLiteral("Aktiv");
const QString kNotActive = QStringLiteral("Nicht aktiv");

const QString kAdminWarning = QStringLiteral(
    "Sie sind derzeit nicht mit Administratorrechten angemeldet.\rSollte es während der nun "
    "folgenden Installation zu Störungen kommen,  \rstarten Sie dieses Programm erneut mit "
    "Administratorrechten. ");

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// A message box shows CR as a line break.
QString ForDisplay(QString text) { return text.replace("\r\n", "\n").replace('\r', '\n'); }

// A value the settings file stores is one line: line breaks typed or pasted into a field
// would split it and move what follows into other keys or sections.
QString OneLine(QString text) { return text.remove('\r').remove('\n'); }

// The tab width and the password character of the window, set through the style rather than
// a style sheet: a style sheet would keep the window's font from reaching the pages.
class WizardStyle : public QProxyStyle {
 public:
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_TabBarTab) result.setWidth(160);
    return result;
  }
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_LineEdit_PasswordCharacter) return '*';
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

// List rows 17 pixels high.
class FixedRowHeight : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(17);
    return size;
  }
};

// A download failure in the user's words.
QString DownloadFailureText(QNetworkReply::NetworkError error, int status) {
  if (status != 0) {
    return "Der Download-Server antwortet mit dem HTTP-Status " + QString::number(status) + ".";
  }
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
      return "Der Download-Server nimmt keine Verbindung an.";
    case QNetworkReply::RemoteHostClosedError:
      return "Der Download-Server hat die Verbindung vorzeitig geschlossen.";
    case QNetworkReply::HostNotFoundError:
      return "Der Download-Server wurde nicht gefunden.";
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
      return "Der Download-Server antwortet nicht.";
    default:
      return "Der Download ist fehlgeschlagen (Netzwerkfehler " + QString::number(error) + ").";
  }
}

QLabel* ExplanatoryText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setPixelSize(13);
  f.setItalic(true);
  label->setFont(f);
  label->setWordWrap(true);
  return label;
}

QLabel* BoldText(const QString& text, QWidget* parent, bool wrap = true) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setPixelSize(13);
  f.setBold(true);
  label->setFont(f);
  label->setWordWrap(wrap);
  return label;
}

// TLS 1.2 or newer; the server's certificate is checked against the system's trust store
// and, when KONFAN_CA_FILE names a PEM file, the certificates in it.
QSslConfiguration TlsSettings() {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setProtocol(QSsl::TlsV1_2OrLater);
  tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
  const char* extra = std::getenv("KONFAN_CA_FILE");
  if (extra != nullptr && extra[0] != '\0') {
    QList<QSslCertificate> cas = QSslConfiguration::systemCaCertificates();
    cas += QSslCertificate::fromPath(QString::fromLocal8Bit(extra));
    tls.setCaCertificates(cas);
  }
  return tls;
}

QNetworkRequest Request(const QUrl& url) {
  QNetworkRequest request(url);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setSslConfiguration(TlsSettings());
  return request;
}

bool IsSocketFailure(QNetworkReply::NetworkError error) {
  switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
      return true;
    default:
      return false;
  }
}

QPixmap MakeLogo(int height) {
  QPixmap logo(height * 5, height);
  logo.fill(Qt::transparent);
  QPainter p(&logo);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(2, 2, height - 4, height - 4));
  p.setBrush(kFooterColour);
  p.drawEllipse(QRectF(height * 0.3, height * 0.3, height * 0.4, height * 0.4));
  p.setPen(Qt::white);
  QFont f("Arial");
  f.setPixelSize(height * 6 / 10);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRectF(height + 6, 0, height * 4 - 6, height), Qt::AlignVCenter | Qt::AlignLeft,
             "Quilmo");
  return logo;
}

}  // namespace

void InstallGermanTranslations(QCoreApplication& app) {
  const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const char* name : {"qtbase_de", "qt_de"}) {
    auto* translator = new QTranslator(&app);
    if (translator->load(name, dir)) {
      app.installTranslator(translator);
      return;
    }
    delete translator;
  }
}

QString DownloadBase() {
  const char* env = std::getenv("KONFAN_DOWNLOAD_BASE");
  QString base =
      env != nullptr && env[0] != '\0' ? QString::fromLocal8Bit(env) : KONFAN_DOWNLOAD_BASE;
  while (base.endsWith('/')) base.chop(1);
  if (QUrl(base).host().endsWith(kPlaceholderHost)) return {};
  return base;
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) { BuildWindow(); }

TForm1::~TForm1() = default;

void TForm1::BuildWindow() {
  setWindowTitle("Einstellungen und Konfiguration");
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(kClientWidth, kClientHeight);
  QFont base("Arial");
  base.setPixelSize(15);
  setFont(base);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);

  auto* style = new WizardStyle;
  style->setParent(this);
  PageControl1 = new QTabWidget(this);
  PageControl1->tabBar()->setStyle(style);
  PageControl1->addTab(BuildUpdatePage(), "Update");
  PageControl1->addTab(BuildFormsPage(), "Formulare");
  PageControl1->addTab(BuildConnectionPage(), "Verbindung Medaro");
  PageControl1->addTab(BuildDevicePage(), "Gerätesteuerung");
  passwordEdt->setStyle(style);
  for (int i = 0; i < PageControl1->count(); ++i) {
    QWidget* page = PageControl1->widget(i);
    page->setAutoFillBackground(true);
    page->setPalette(pal);
  }

  StatusBar1 = new QStatusBar(this);
  StatusBar1->setFixedHeight(kStatusHeight);
  StatusBar1->setSizeGripEnabled(false);
  panel1_ = new ElidedLabel(StatusBar1);
  panel2_ = new ElidedLabel(StatusBar1);
  panel3_ = new QLabel(StatusBar1);
  panel1_->setFixedWidth(250);
  panel2_->setFixedWidth(220);
  StatusBar1->addWidget(panel1_);
  StatusBar1->addWidget(panel2_);
  StatusBar1->addWidget(panel3_, 1);
  for (QLabel* panel : {panel1_, panel2_, panel3_}) panel->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(PageControl1, 1);
  layout->addWidget(BuildFooter());
  layout->addWidget(StatusBar1);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

QWidget* TForm1::BuildUpdatePage() {
  auto* page = new QWidget;
  UpdateBtn = new QPushButton("aktuelles Update herunterladen und installieren", page);
  UpdateBtn->setFixedSize(329, 35);
  ProgressBar = new QProgressBar(page);
  ProgressBar->setFixedSize(329, 17);
  ProgressBar->setTextVisible(false);
  ProgressBar->hide();
  downloadstatus = new QLabel(page);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(UpdateBtn);
  layout->addWidget(ProgressBar);
  layout->addWidget(downloadstatus);
  layout->addStretch(1);
  connect(UpdateBtn, &QPushButton::clicked, this, &TForm1::UpdateBtnClick);
  return page;
}

QWidget* TForm1::BuildFormsPage() {
  auto* page = new QWidget;
  Button3 = new QPushButton("Formular einlesen", page);
  Button3->setFixedSize(329, 35);
  Label8 = BoldText("verfügbare Formular :", page, false);
  FormularListbox = new QListWidget(page);
  FormularListbox->setFrameShape(QFrame::NoFrame);
  FormularListbox->setItemDelegate(new FixedRowHeight(FormularListbox));
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(Button3);
  layout->addSpacing(12);
  layout->addWidget(Label8);
  layout->addWidget(FormularListbox, 1);
  connect(Button3, &QPushButton::clicked, this, &TForm1::Formulareinlesen);
  return page;
}

QWidget* TForm1::BuildConnectionPage() {
  auto* page = new QWidget;
  Label5 = ExplanatoryText(
      "Der Terminplaner kann mit den Daten aus der Praxissoftware \"Medaro\" verbunden werden. "
      "Bei erfolgreicher Verbindung werden die Patientendaten aus den Stammdaten \"Medaro\" "
      "verwendet.",
      page);
  Label6 = ExplanatoryText(
      "Bitte tragen Sie unten die Zugangsdaten für den Zugriff auf die Praxissoftware \"Medaro\" "
      "ein.",
      page);
  Label7 = ExplanatoryText("Anschließend setzen Sie die Verbindung auf \"aktiv\".", page);
  Label1 = new QLabel("Benutzername", page);
  UserEdt = new QLineEdit(page);
  Label2 = new QLabel("Passwort", page);
  passwordEdt = new QLineEdit(page);
  passwordEdt->setEchoMode(QLineEdit::Password);
  Label3 = new QLabel("Verbindung mit Medaro Patientenstamm ", page);
  VerbindungCombo = new QComboBox(page);
  VerbindungCombo->addItems({kActive, kNotActive});
  VerbindungCombo->setEditable(false);
  spinner = new ActivityIndicator(page);

  auto* combo_row = new QHBoxLayout;
  combo_row->addWidget(VerbindungCombo);
  combo_row->addWidget(spinner);
  combo_row->addStretch(1);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 24, 24, 24);
  for (QWidget* w : {static_cast<QWidget*>(Label5), static_cast<QWidget*>(Label6),
                     static_cast<QWidget*>(Label7)}) {
    layout->addWidget(w);
  }
  layout->addSpacing(12);
  layout->addWidget(Label1);
  layout->addWidget(UserEdt);
  layout->addWidget(Label2);
  layout->addWidget(passwordEdt);
  layout->addWidget(Label3);
  layout->addLayout(combo_row);
  layout->addStretch(1);
  QWidget::setTabOrder(UserEdt, passwordEdt);
  QWidget::setTabOrder(passwordEdt, VerbindungCombo);
  // Only a change the user makes runs the handler; a selection set by the program does not.
  connect(VerbindungCombo, &QComboBox::activated, this, [this] { writeIni(); });
  return page;
}

QWidget* TForm1::BuildDevicePage() {
  auto* page = new QWidget;
  auto text = [page](const QString& t) {
    auto* label = new QLabel(t, page);
    QFont f = label->font();
    f.setPixelSize(13);
    label->setFont(f);
    label->setWordWrap(true);
    return label;
  };
  Label13 = text(
      "Für den Zugriff auf externe Geräte (Kartenlesegerät, Scanner) kann das Zusatzprogramm "
      "\"Zarvel Link\" verwendet werden. Dieses Programm muss auf dem Computer installiert "
      "werden, an dem das entsprechende Gerät angeschlossen ist.");
  Label14 = text(
      "Ohne dieses Programm, kann nur auf die Scanner zugegriffen werden, die an diesem Computer "
      "angeschlossen sind.");
  Label15 = BoldText(
      "Weiterhin muss das Programm \"Zarvel Link\" für den Zugriff auf das Kartenlesegerät "
      "zwingend installiert werden.",
      page);
  Label16 = text("Steuerung über \"Zarvel Link\" aktivieren:");
  Label16->setWordWrap(false);
  ToggleSwitch1 = new ToggleSwitch(page);
  cloudinfolabel = BoldText(
      "Bitte beachten Sie, das Programm \"Zarvel Link\" muss an mindestens 1 Windows-Computer "
      "installiert sein! Weiterhin muss das Kartenlesegerät / Scanner an diesem Computer "
      "angeschlossen sein.      \r\n\r\nAchten Sie darauf, die entsprechende Software (Treiber) "
      "für diese Geräte am jeweiligen Computer zu installieren.",
      page);
  downloadlabel = new LinkLabel("\"Zarvel Link\" auf diesem Computer installieren", page);
  cloudinfolabel->hide();
  downloadlabel->hide();

  auto* toggle_row = new QHBoxLayout;
  toggle_row->addWidget(Label16);
  toggle_row->addWidget(ToggleSwitch1);
  toggle_row->addStretch(1);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->addWidget(Label13);
  layout->addWidget(Label14);
  layout->addWidget(Label15);
  layout->addSpacing(12);
  layout->addLayout(toggle_row);
  layout->addSpacing(12);
  layout->addWidget(cloudinfolabel);
  layout->addWidget(downloadlabel);
  layout->addStretch(1);
  connect(ToggleSwitch1, &ToggleSwitch::clicked, this, [this] { ToggleSwitch1Click(); });
  connect(downloadlabel, &LinkLabel::clicked, this, &TForm1::downloadlabelClick);
  return page;
}

QWidget* TForm1::BuildFooter() {
  auto* footer = new QWidget(this);
  footer->setFixedHeight(kFooterHeight);
  footer->setAutoFillBackground(true);
  QPalette pal = footer->palette();
  pal.setColor(QPalette::Window, kFooterColour);
  pal.setColor(QPalette::WindowText, Qt::white);
  footer->setPalette(pal);
  logo = new QLabel(footer);
  logo->setPixmap(MakeLogo(kFooterHeight - 12));
  version = new QLabel("V2.060623", footer);
  version->setPalette(pal);
  auto* layout = new QHBoxLayout(footer);
  layout->setContentsMargins(12, 6, 12, 6);
  layout->addWidget(logo);
  layout->addStretch(1);
  layout->addWidget(version);
  return footer;
}

void TForm1::FormCreate() {
  PageControl1->setCurrentIndex(0);
  downloadstatus->clear();
  try {
    LoadSettings();
    ListForms();
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromUtf8(e.what()));
  }
}

void TForm1::LoadSettings() {
  const StoredSettings s = settings_.Load();
  panel1_->setText(Q("db.ini: " + s.file));
  panel1_->setToolTip(panel1_->text());
  panel1_->show();
  UserEdt->setText(Q(s.user));
  passwordEdt->setText(Q(s.password));
  dataUrl = s.data_url;
  panel2_->setText(Q("DataApi: " + dataUrl));
  panel2_->setToolTip(panel2_->text());
  panel2_->show();
  panel3_->setText(Q("Root: " + s.root));
  panel3_->show();
  VerbindungCombo->setCurrentIndex(s.standalone ? 1 : 0);
  if (s.agent_scanner) {
    ToggleSwitch1->setChecked(true);
    ToggleSwitch1Click();  // switching on counts as a click: the value is written quoted
  } else {
    ToggleSwitch1->setChecked(false);
  }
  cloudinfolabel->setVisible(ToggleSwitch1->isChecked());
  downloadlabel->setVisible(!cloudinfolabel->isHidden());
}

void TForm1::ListForms() {
  QStringList names;
  for (const auto& name : FormNames()) names.push_back(Q(name));
  FormularListbox->clear();
  FormularListbox->addItems(names);
}

void TForm1::writeIni() {
  try {
    for (QLineEdit* field : {UserEdt, passwordEdt}) {
      if (const QString one_line = OneLine(field->text()); one_line != field->text()) {
        field->setText(one_line);  // the field shows what is stored
      }
    }
    const bool active = VerbindungCombo->currentText() == kActive;
    settings_.WriteConnection(S(UserEdt->text()), S(passwordEdt->text()), active);
    if (!active) {
      spinner->StopAnimation();
      ShowMessage("Die Verbindung zu \"Medaro ist jetzt deaktiviert\"");
      return;
    }
    StartConnectionTest();
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromUtf8(e.what()));
  }
}

void TForm1::StartConnectionTest() {
  spinner->StartAnimation();
  VerbindungCombo->setEnabled(false);  // no second change until the outcome is in
  QNetworkRequest request = Request(QUrl(Q(dataUrl) + "data/patient?p_nr=0"));
  const QByteArray credentials = (UserEdt->text() + ":" + passwordEdt->text()).toUtf8();
  request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
  test_reply_ = network_.get(request);
  connect(test_reply_, &QNetworkReply::finished, this, &TForm1::JudgeConnectionTest);
}

void TForm1::JudgeConnectionTest() {
  QNetworkReply* reply = test_reply_;
  test_reply_ = nullptr;
  reply->deleteLater();
  spinner->StopAnimation();
  VerbindungCombo->setEnabled(true);
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const ConnectionVerdict verdict = JudgeConnection(status, IsSocketFailure(reply->error()));
  if (!verdict.message.empty()) ShowMessage(Q(verdict.message));
  if (!verdict.active) SetNotActive();
  emit ConnectionTestDone();
}

void TForm1::SetNotActive() {
  VerbindungCombo->setCurrentIndex(1);
  try {
    settings_.WriteNotActive();
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromUtf8(e.what()));
  }
}

void TForm1::ToggleSwitch1Click() {
  try {
    settings_.WriteAgentScanner(ToggleSwitch1->isChecked());
    cloudinfolabel->setVisible(ToggleSwitch1->isChecked());
    downloadlabel->setVisible(!cloudinfolabel->isHidden());
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromUtf8(e.what()));
  }
}

void TForm1::Formulareinlesen() {
  try {
    const QString chosen = AskFormFile();
    if (chosen.isEmpty()) return;
    const ImportOutcome outcome = ImportForm(platform::PathFromUtf8(S(chosen)));
    if (outcome.imported) ListForms();
    ShowMessage(Q(outcome.message));
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromUtf8(e.what()));
  }
}

void TForm1::UpdateBtnClick() { DownloadAndInstall(kUpdateInstaller); }

void TForm1::downloadlabelClick() {
  if (Downloading()) return;
  downloadlabel->setCursor(Qt::WaitCursor);
  QCoreApplication::processEvents();
  DownloadAndInstall(kAgentInstaller);
}

void TForm1::DownloadAndInstall(const Installer& installer) {
  if (Downloading()) return;  // a second click while a download runs does nothing
  const QString base = DownloadBase();
  if (base.isEmpty()) {
    ShowMessage("Es ist kein Download-Server eingerichtet. Das Update kann nicht geladen werden.");
    downloadlabel->setCursor(Qt::PointingHandCursor);
    return;
  }
  // Set before the window takes events again below, so that a click meanwhile finds it.
  SetDownloading(true);
  const std::string path = platform::TempDirectory() + installer.file_name;
  platform::DeleteFileIfExists(platform::PathFromUtf8(path));
  QCoreApplication::processEvents();

  target_ = std::make_unique<QSaveFile>(Q(path));
  if (!target_->open(QIODevice::WriteOnly)) {
    const QString error = target_->errorString();
    target_.reset();
    ShowErrorBox("Die Datei " + Q(path) + " kann nicht geschrieben werden: " + error);
    downloadlabel->setCursor(Qt::PointingHandCursor);
    SetDownloading(false);
    emit DownloadDone();
    return;
  }
  download_ = network_.get(Request(QUrl(base + installer.path)));
  auto begun = std::make_shared<bool>(false);
  auto begin = [this, begun] {
    if (*begun) return;
    *begun = true;
    const QVariant length = download_->header(QNetworkRequest::ContentLengthHeader);
    DownloadWorkBegin(length.isValid() ? length.toLongLong() : 0);
  };
  connect(download_, &QNetworkReply::metaDataChanged, this, begin);
  connect(download_, &QNetworkReply::readyRead, this, [this, begin] {
    begin();
    const int status = download_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray chunk = download_->readAll();  // streamed: never the whole file in memory
    if (status >= 200 && status < 300) target_->write(chunk);
  });
  connect(download_, &QNetworkReply::downloadProgress, this,
          [this, begin](qint64 received, qint64) {
            begin();
            DownloadWork(received);
          });
  connect(download_, &QNetworkReply::finished, this,
          [this, installer] { FinishDownload(installer); });
}

void TForm1::FinishDownload(const Installer& installer) {
  QNetworkReply* reply = download_;
  DownloadWorkEnd();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const bool ok = reply->error() == QNetworkReply::NoError && status >= 200 && status < 300;
  if (ok) target_->write(reply->readAll());
  const QString path = target_->fileName();
  QString failure;
  if (reply->error() == QNetworkReply::SslHandshakeFailedError) {
    failure =
        "Der Download-Server konnte nicht als vertrauenswürdig bestätigt werden. Es wurde "
        "nichts gestartet.";
  } else if (!ok) {
    failure = DownloadFailureText(reply->error(), status);
  } else if (!target_->commit()) {
    failure = "Die Datei " + path + " kann nicht geschrieben werden: " + target_->errorString();
  }
  if (!ok) target_->cancelWriting();
  target_.reset();
  download_ = nullptr;
  reply->deleteLater();
  downloadlabel->setCursor(Qt::PointingHandCursor);

  if (!failure.isEmpty()) {
    ShowErrorBox(failure);
    SetDownloading(false);
    emit DownloadDone();
    return;
  }
  if (!platform::FileExists(platform::PathFromUtf8(S(path)))) {
    downloadstatus->setText("Der Download ist fehlgeschlagen, versuchen Sie es später erneut.");
    SetDownloading(false);
    emit DownloadDone();
    return;
  }
  downloadstatus->setText(installer.status_text);
  if (!platform::IsAdmin()) ShowInfoBox(kAdminWarning);
  QTimer::singleShot(300, this, [this, path] {
    OpenWithShell(path);
    EndProgram();
  });
}

void TForm1::SetDownloading(bool downloading) {
  downloading_ = downloading;
  UpdateBtn->setEnabled(!downloading);
}

void TForm1::DownloadWorkBegin(int64_t total) {
  progress_ = DownloadProgress();
  progress_.Begin(total);
  ProgressBar->setVisible(true);
  ProgressBar->setMaximum(static_cast<int32_t>(total));
  ProgressBar->setValue(0);
  downloadstatus->clear();
  QCoreApplication::processEvents();
}

void TForm1::DownloadWork(int64_t count) {
  ProgressBar->setValue(static_cast<int32_t>(count));
  downloadstatus->setText(Q(progress_.Work(count)));
  QCoreApplication::processEvents();
}

void TForm1::DownloadWorkEnd() { downloadstatus->setText(DownloadProgress::kDone); }

void TForm1::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, windowTitle(), ForDisplay(text), QMessageBox::Ok, this);
  box.exec();
}

void TForm1::ShowErrorBox(const QString& text) {
  QMessageBox::critical(this, windowTitle(), ForDisplay(text));
}

void TForm1::ShowInfoBox(const QString& text) {
  QMessageBox::information(this, windowTitle(), ForDisplay(text));
}

QString TForm1::AskFormFile() {
  QFileDialog dialog(this);
  dialog.setNameFilter("Formulardatei (*.fr3)");
  dialog.setDefaultSuffix("fr3");
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

bool TForm1::OpenWithShell(const QString& file) {
  return platform::ShellOpen(platform::PathFromUtf8(S(file)));
}

void TForm1::EndProgram() { QCoreApplication::exit(0); }

}  // namespace quilmo::wizard
