// Scanvo's window on Qt Widgets.
#include "scan/form1.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QMessageBox>
#include <QPainter>
#include <QSpinBox>
#include <QTimer>
#include <cstdio>

#include "platform/main.h"

namespace quilmo::scan {
namespace {

// Connects the scan run to Qt widgets in both directions. Button clicks and list selection go from
// the form to the run, and the run answers through the Show methods, which fill the list, the
// picture and the text box. Tasks the run posts come back through Qt's event loop. FormCreate has
// to follow the constructor, since it starts the run.
constexpr int kClientWidth = 643;
constexpr int kClientHeight = 586;
constexpr int kPanelHeight = 177;
constexpr int kSourcesWidth = 185;

}  // namespace

void ImageHolder::SetJpeg(const std::string& jpeg) {
  picture_.loadFromData(reinterpret_cast<const uchar*>(jpeg.data()), static_cast<uint>(jpeg.size()),
                        "JPG");
  update();
}

void ImageHolder::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // A 2480 x 3508 page in a 458 x 409 control becomes 289 x 409 and is drawn at x = (458 - 289) /
  // 2 = 84, y = 0.
  const QSize scaled = picture_.size().scaled(size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2),
                     scaled);
  p.drawPixmap(target, picture_);
}

ScanSettingsDialog::ScanSettingsDialog(const QString& source, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Scanner einrichten - " + source);
  resolution = new QSpinBox(this);
  resolution->setRange(50, 1200);
  resolution->setSingleStep(50);
  resolution->setValue(300);
  resolution->setSuffix(" dpi");
  paper = new QComboBox(this);
  paper->addItems({"A4", "A5"});
  mode = new QComboBox(this);
  mode->addItems({"Farbe", "Graustufen"});
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("Scannen", QDialogButtonBox::AcceptRole);
  buttons->addButton("Abbrechen", QDialogButtonBox::RejectRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QFormLayout(this);
  layout->addRow("Auflösung:", resolution);
  layout->addRow("Papierformat:", paper);
  layout->addRow("Modus:", mode);
  layout->addRow(buttons);
}

ScanRun::DialogSettings ScanSettingsDialog::Settings() const {
  ScanRun::DialogSettings s;
  s.dpi = resolution->value();
  // The index follows the order of addItems in the constructor: 1 is A5 here and greyscale below,
  // anything else gives A4 and colour. Reordering the items there means changing both tests.
  s.paper = paper->currentIndex() == 1 ? scan::kSizeA5 : scan::kSizeA4;
  s.pixel_type = mode->currentIndex() == 1 ? scan::kPixelGray : scan::kPixelRgb;
  return s;
}

void QtScanLoop::Post(std::function<void()> task) {
  // Queued, so the task never runs inside Post, even when posted from the same thread; it waits
  // until control is back in the event loop.
  QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
}

void QtScanLoop::StartWatchdog(std::chrono::milliseconds after, std::function<void()> fire) {
  // Fires from the event loop too. A modal dialog runs a loop of its own, so the time also counts
  // while one is open.
  QTimer::singleShot(after, qApp, std::move(fire));
}

void QtScanLoop::Quit() { QCoreApplication::quit(); }

void QtScanLoop::Terminate(int exit_code) { platform::EndProcessNow(exit_code); }

// run_ gets *this while the widget pointers are still unset, so the run may call the Show methods
// only after this body has finished.
TForm1::TForm1(const std::vector<std::string>& args, scan::SourceManager& twain, ScanLoop& loop,
               StdoutWriter write_stdout, QWidget* parent)
    : QWidget(parent), twain_(twain), run_(args, twain, loop, *this, std::move(write_stdout)) {
  setWindowTitle("Scanvo");
  setFont(QFont("Tahoma", 8));
  resize(kClientWidth, kClientHeight);

  // Qt parents own and delete these widgets. The panel, the list and the picture get their places
  // in resizeEvent.
  PnlTop = new QWidget(this);
  BtnReloadSources = new QPushButton("Scanner anzeigen", PnlTop);
  BtnReloadSources->setGeometry(10, 14, 113, 25);
  BtnScanWithDialog = new QPushButton("Scanner einrichten", PnlTop);
  BtnScanWithDialog->setGeometry(129, 14, 129, 25);
  BtnScanWithoutDialog = new QPushButton("Scannen", PnlTop);
  BtnScanWithoutDialog->setGeometry(264, 14, 129, 25);
  Label1 = new QLabel("Barcode gelesen, dekodiert:", PnlTop);
  Label1->move(10, 45);
  Label1->adjustSize();
  Memo1 = new QPlainTextEdit(PnlTop);
  LBSources = new QListWidget(this);
  ImgHolder = new ImageHolder(this);

  // Tab starts at the dialog button and reaches the reload button third, unlike the order on
  // screen.
  QWidget::setTabOrder(BtnScanWithDialog, BtnScanWithoutDialog);
  QWidget::setTabOrder(BtnScanWithoutDialog, BtnReloadSources);
  QWidget::setTabOrder(BtnReloadSources, Memo1);
  LBSources->setFocusPolicy(Qt::ClickFocus);

  connect(BtnReloadSources, &QPushButton::clicked, this, &TForm1::BtnReloadSourcesClick);
  connect(BtnScanWithDialog, &QPushButton::clicked, this, &TForm1::BtnScanWithDialogClick);
  connect(BtnScanWithoutDialog, &QPushButton::clicked, this, &TForm1::StartScan);
  // This signal also comes when code changes the row, so the flag keeps ShowSources from selecting
  // a line in the run by itself.
  connect(LBSources, &QListWidget::currentRowChanged, this, [this](int row) {
    if (!updating_list_) run_.SelectLine(row);
  });
}

void TForm1::resizeEvent(QResizeEvent*) {
  PnlTop->setGeometry(0, 0, width(), kPanelHeight);
  // Relative to the panel: 64 + 107 = 171, which leaves 6 of its 177 pixels free below.
  Memo1->setGeometry(0, 64, width(), 107);  // anchored left, top and right
  LBSources->setGeometry(0, kPanelHeight, kSourcesWidth, height() - kPanelHeight);
  ImgHolder->setGeometry(kSourcesWidth, kPanelHeight, width() - kSourcesWidth,
                         height() - kPanelHeight);
}

void TForm1::FormCreate() { run_.FormCreate(); }

void TForm1::ShowSources(const std::vector<std::string>& lines, int selected) {
  // Must stay set until after setCurrentRow, as clearing, filling and selecting can each change
  // the current row.
  updating_list_ = true;
  if (LBSources->count() != static_cast<int>(lines.size())) {
    LBSources->clear();
    for (const auto& line : lines) LBSources->addItem(QString::fromStdString(line));
  } else {
    // With an unchanged count the items are kept and only their texts replaced.
    for (size_t i = 0; i < lines.size(); ++i)
      LBSources->item(static_cast<int>(i))->setText(QString::fromStdString(lines[i]));
  }
  LBSources->setCurrentRow(selected);
  if (selected < 0) LBSources->clearSelection();
  updating_list_ = false;
}

void TForm1::ShowImage(const std::string& jpeg) { ImgHolder->SetJpeg(jpeg); }

void TForm1::ShowBarcode(const std::string& text) {
  Memo1->setPlainText(QString::fromStdString(text));
}

void TForm1::BtnReloadSourcesClick() { run_.BtnReloadSourcesClick(); }

void TForm1::BtnScanWithDialogClick() {
  const int line = run_.SelectedLine();
  if (line < 0) return;
  if (twain_.HasOwnDialog()) {
    run_.BtnScanWithDialogClick();
    return;
  }
  // The index is valid as a size_t because negative lines have returned above.
  const auto settings =
      AskScanSettings(QString::fromStdString(run_.SourceLines()[static_cast<size_t>(line)]));
  // Empty after a cancelled dialog; then nothing is scanned.
  if (settings) run_.ScanWithSettings(*settings);
}

void TForm1::StartScan() {
  // Qt does not support exceptions that leave a slot, so a failure ends here as a message box.
  try {
    run_.StartScan();
  } catch (const std::exception& e) {
    ShowErrorBox(QString::fromUtf8(e.what()));
  }
}

std::optional<ScanRun::DialogSettings> TForm1::AskScanSettings(const QString& source) {
  ScanSettingsDialog dialog(source, this);
  // exec blocks until the dialog closes; the settings are read while its widgets still exist.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Settings();
}

void TForm1::ShowErrorBox(const QString& text) { QMessageBox::critical(this, windowTitle(), text); }

}  // namespace quilmo::scan
