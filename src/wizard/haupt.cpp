// The setup wizard's window: its widgets, and the run's view on them.
#include "wizard/haupt.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QProxyStyle>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quilmo::wizard {
namespace {

constexpr int kClientWidth = 839;
constexpr int kClientHeight = 707;
constexpr int kFooterHeight = 47;
constexpr int kStatusHeight = 19;
constexpr int kStatusFontPixels = 12;
const QColor kFooterColour(176, 36, 79);

// The two texts are both the entries of the connection box and what writeIni compares the
// selection with, so the comparison follows when a text changes here.
const QString kActive = QStringLiteral("Aktiv");
const QString kNotActive = QStringLiteral("Nicht aktiv");

// Q and S convert between the run's std::string, taken as UTF-8, and the widgets' QString.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// A message box shows CR as a line break.
QString ForDisplay(QString text) { return text.replace("\r\n", "\n").replace('\r', '\n'); }

// The tab width and the password character of the window, set through the style rather than
// a style sheet: a style sheet would keep the window's font from reaching the pages.
class WizardStyle : public QProxyStyle {
 public:
  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    // Only the width is replaced: a tab is 160 pixels wide whatever its caption, while its height
    // still follows the base style and the font.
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
    // The height ignores the font, so a larger list font would need a larger number here; the
    // width still comes from the text.
    size.setHeight(17);
    return size;
  }
};

QLabel* ExplanatoryText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  // Smaller than the window's 15 pixels. The label belongs to `parent`, which deletes it.
  f.setPixelSize(13);
  f.setItalic(true);
  label->setFont(f);
  label->setWordWrap(true);
  return label;
}

// Pass false for `wrap` where the text must stay on one line, as with the heading above the list
// of forms.
QLabel* BoldText(const QString& text, QWidget* parent, bool wrap = true) {
  auto* label = new QLabel(text, parent);
  QFont f = label->font();
  f.setPixelSize(13);
  f.setBold(true);
  label->setFont(f);
  label->setWordWrap(wrap);
  return label;
}

// `text` with a word joiner after every "/" inside a path, so that a wrapped line never
// breaks a path at one of its separators ("in /" above "tmp/...").
QString KeepPathsWhole(const std::string& text) {
  QString out;
  const QString in = Q(text);
  for (qsizetype i = 0; i < in.size(); ++i) {
    out += in[i];
    if (in[i] == u'/' && i + 1 < in.size() && !in[i + 1].isSpace()) out += QChar(0x2060);
  }
  return out;
}

QPixmap MakeLogo(int height) {
  // The sizes all derive from the height. For 35 the pixmap is 175 by 35, the white disc is 31
  // wide, the inner one 14 wide starting at 10.5, and the text is 21 pixels high, starting at 41
  // with 134 pixels of room.
  QPixmap logo(height * 5, height);
  // A new pixmap holds undefined pixels, so it has to be filled before drawing; transparent lets
  // the footer show around the disc and the text.
  logo.fill(Qt::transparent);
  QPainter p(&logo);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(2, 2, height - 4, height - 4));
  // Painted in the footer's colour, the inner disc looks like a hole and turns the white disc into
  // a ring. On another background it would show as a red dot.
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

// The window as the run's view: the widgets show what the run tells them, and the dialogs
// are the window's own (overridable) functions.
class TForm1::View : public SetupView {
 public:
  explicit View(TForm1& form) : form_(form) {}

  void ShowSettings(const StoredSettings& s) override {
    ShowPanel(form_.panel1_, "db.ini: " + (s.installed ? s.file : "keine Installation gefunden"));
    ShowPanel(form_.panel2_, "DataApi: " + s.data_url);
    form_.panel3_->setText(Q("Root: " + s.root));
    form_.panel3_->show();
    form_.UserEdt->setText(Q(s.user));
    form_.passwordEdt->setText(Q(s.password));
    ShowConnectionActive(!s.standalone);
  }
  void ShowNoInstallation(const std::string& text) override {
    form_.installationlabel->setText(KeepPathsWhole(text));
    form_.installationlabel->setToolTip(Q(text));
    form_.installationlabel->show();
    // The pages that write into the web stack; the update page works without one.
    for (int page = 1; page < form_.PageControl1->count(); ++page) {
      form_.PageControl1->widget(page)->setEnabled(false);
    }
  }
  void ShowCredentials(const std::string& user, const std::string& password) override {
    form_.UserEdt->setText(Q(user));
    form_.passwordEdt->setText(Q(password));
  }
  void ShowConnectionActive(bool active) override {
    form_.VerbindungCombo->setCurrentIndex(active ? 0 : 1);
  }
  void ShowConnectionTesting(bool testing) override {
    if (testing) {
      form_.spinner->StartAnimation();
    } else {
      form_.spinner->StopAnimation();
    }
    form_.VerbindungCombo->setEnabled(!testing);
  }
  void ShowForms(const std::vector<std::string>& names) override {
    QStringList list;
    for (const auto& name : names) list.push_back(Q(name));
    form_.FormularListbox->clear();
    form_.FormularListbox->addItems(list);
  }
  void ShowAgentScanner(bool on) override {
    form_.ToggleSwitch1->setChecked(on);
    form_.cloudinfolabel->setVisible(on);
    form_.downloadlabel->setVisible(on);
  }
  void ShowDownloading(bool downloading) override { form_.UpdateBtn->setEnabled(!downloading); }
  void ShowTransferring(bool transferring) override {
    form_.downloadlabel->setCursor(transferring ? Qt::WaitCursor : Qt::PointingHandCursor);
  }
  void ShowProgress(int64_t total, int64_t received) override {
    form_.ProgressBar->setVisible(true);
    form_.ProgressBar->setMaximum(static_cast<int32_t>(total));
    form_.ProgressBar->setValue(static_cast<int32_t>(received));
  }
  void ShowDownloadStatus(const std::string& text) override {
    form_.downloadstatus->setText(Q(text));
  }
  void ShowMessage(const std::string& text) override { form_.ShowMessage(Q(text)); }
  void ShowErrorBox(const std::string& text) override { form_.ShowErrorBox(Q(text)); }
  void ShowInfoBox(const std::string& text) override { form_.ShowInfoBox(Q(text)); }
  std::string AskFormFile() override { return S(form_.AskFormFile()); }
  void ConnectionTestDone() override { emit form_.ConnectionTestDone(); }
  void DownloadDone() override { emit form_.DownloadDone(); }

 private:
  static void ShowPanel(QLabel* panel, const std::string& text) {
    panel->setText(Q(text));
    // The first two panels have a fixed width, and the tooltip gives the whole text where a long
    // path does not fit.
    panel->setToolTip(panel->text());
    panel->show();
  }

  // The form owns this view through view_, so the reference stays valid as long as the view
  // exists.
  TForm1& form_;
};

TForm1::TForm1(DownloadTrust trust, std::unique_ptr<Desktop> desktop, QWidget* parent)
    : QWidget(parent),
      trust_(std::move(trust)),
      desktop_(std::move(desktop)),
      transfer_(this, trust_.ca_file),
      view_(std::make_unique<View>(*this)),
      run_(std::make_unique<SetupRun>(
          *view_, transfer_, *desktop_, [this] { return trust_.download_base; },
          [this] { return trust_.update_key; })) {
  BuildWindow();
}

// Defined here, where View is a complete type; the unique_ptr to it could not delete it from a
// place that sees only its declaration.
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
  // The panels take the status bar's own small font, as the system's status bars do: the
  // window's 15-pixel one would not fit the bar's height with its descenders.
  for (QLabel* panel : {panel1_, panel2_, panel3_}) {
    QFont f = panel->font();
    f.setPixelSize(kStatusFontPixels);
    panel->setFont(f);
  }
  panel1_->setFixedWidth(250);
  panel2_->setFixedWidth(220);
  StatusBar1->addWidget(panel1_);
  StatusBar1->addWidget(panel2_);
  StatusBar1->addWidget(panel3_, 1);
  for (QLabel* panel : {panel1_, panel2_, panel3_}) panel->hide();
  // Where the downloads come from, when not from the built-in server with the built-in key.
  trustpanel_ = new QLabel(StatusBar1);
  trustpanel_->setText(Q(trust_.label));
  trustpanel_->setToolTip(Q(trust_.notice));
  StatusBar1->addPermanentWidget(trustpanel_);
  trustpanel_->setVisible(!trust_.notice.empty());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  installationlabel = new QLabel(this);
  installationlabel->setWordWrap(true);
  installationlabel->setContentsMargins(12, 6, 12, 6);
  {
    QPalette warn = installationlabel->palette();
    warn.setColor(QPalette::WindowText, kFooterColour);
    installationlabel->setPalette(warn);
    QFont f = installationlabel->font();
    f.setBold(true);
    installationlabel->setFont(f);
  }
  installationlabel->hide();
  layout->addWidget(installationlabel);
  layout->addWidget(PageControl1, 1);
  layout->addWidget(BuildFooter());
  layout->addWidget(StatusBar1);

  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
}

QWidget* TForm1::BuildUpdatePage() {
  // Made without a parent: addTab hands the page to the tab widget, which from then on deletes it
  // with all that is on it. The other pages work the same way.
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
  // The list does not take ownership of a delegate, so it is passed as the parent too and deletes
  // it.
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
  // This mode hides the input; WizardStyle decides that the character shown instead is an
  // asterisk.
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
  // Tab leads from the user name to the password and then to the box, the order in which the
  // entries are needed, because picking an entry there sends both texts.
  QWidget::setTabOrder(UserEdt, passwordEdt);
  QWidget::setTabOrder(passwordEdt, VerbindungCombo);
  // Only a change the user makes runs the handler; a selection set by the program does not.
  connect(VerbindungCombo, &QComboBox::activated, this, [this] { writeIni(); });
  return page;
}

QWidget* TForm1::BuildDevicePage() {
  auto* page = new QWidget;
  // The same 13 pixels as the two helpers above, in upright normal type. The lambda copies the
  // page pointer, and the labels belong to the page.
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
  // Undoes the wrapping set by the lambda, so that the caption stays on one line beside the
  // switch.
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
  // Window is the role that autoFillBackground paints with, and WindowText the colour of the
  // labels' text: white on the footer's red.
  pal.setColor(QPalette::Window, kFooterColour);
  pal.setColor(QPalette::WindowText, Qt::white);
  footer->setPalette(pal);
  logo = new QLabel(footer);
  // 47 minus the 6 pixels of margin above and below leaves 35, so the logo just fills the footer's
  // height.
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

// Call once the form is fully constructed. From the constructor, a dialog that the run opened
// would bypass the override of a derived class, which is not in place until construction ends.
void TForm1::FormCreate() {
  PageControl1->setCurrentIndex(0);
  downloadstatus->clear();
  run_->Start();
}

// Writes nothing itself but hands the run both texts and the chosen state. Editing the user name
// or password alone sends nothing; picking an entry does, even the one already selected, because
// `activated` reports that as well. That is how changed credentials can be sent again.
void TForm1::writeIni() {
  run_->ConnectionChanged(S(UserEdt->text()), S(passwordEdt->text()),
                          VerbindungCombo->currentText() == kActive);
}

void TForm1::ToggleSwitch1Click() { run_->AgentScannerClicked(ToggleSwitch1->isChecked()); }

void TForm1::Formulareinlesen() { run_->ImportFormClicked(); }

// This button and the link on the device page share one path through the run and differ only in
// the installer they name.
void TForm1::UpdateBtnClick() { run_->DownloadAndInstall(kUpdateInstaller); }

void TForm1::downloadlabelClick() { run_->DownloadAndInstall(kAgentInstaller); }

void TForm1::ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, windowTitle(), ForDisplay(text), QMessageBox::Ok, this);
  // exec blocks the caller until the box is closed but keeps the event loop going, so timers and
  // network replies can still reach the run in the meantime.
  box.exec();
}

void TForm1::ShowErrorBox(const QString& text) {
  QMessageBox::critical(this, windowTitle(), ForDisplay(text));
}

void TForm1::ShowInfoBox(const QString& text) {
  QMessageBox::information(this, windowTitle(), ForDisplay(text));
}

// Returns an empty text when the user cancels, which the view passes on to the run as an empty
// string; the caller has to treat that as no choice.
QString TForm1::AskFormFile() {
  QFileDialog dialog(this);
  dialog.setNameFilter("Formulardatei (*.fr3)");
  dialog.setDefaultSuffix("fr3");
  // Allows a single file that exists, so the first entry of the selection is the whole answer.
  dialog.setFileMode(QFileDialog::ExistingFile);
  // The test for an empty selection protects front(), which is undefined on an empty list.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

}  // namespace quilmo::wizard
