// The wizard's small controls, painted with QPainter.
#include "wizard/widgets.h"

#include <QMouseEvent>
#include <QPainter>

namespace quilmo::wizard {

ToggleSwitch::ToggleSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = palette().color(QPalette::Highlight);
  // The 2-pixel pen reaches 1 pixel beyond the outline, so the track is inset by 1 to keep its
  // border inside the widget: 50x24 gives a 48x22 track with radius 11.
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const qreal radius = track.height() / 2;
  p.setPen(QPen(accent, 2));
  p.setBrush(isChecked() ? accent : palette().color(QPalette::Base));
  p.drawRoundedRect(track, radius, radius);
  // The thumb keeps 4 pixels from the track's edge: d is 22 - 8 = 14, and x is 1 + 4 = 5 when off
  // and 49 - 4 - 14 = 31 when on.
  const qreal d = track.height() - 8;
  const qreal x = isChecked() ? track.right() - 4 - d : track.left() + 4;
  p.setPen(Qt::NoPen);
  p.setBrush(isChecked() ? palette().color(QPalette::Base) : accent);
  p.drawEllipse(QRectF(x, track.top() + 4, d, d));
}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  QFont f = font();
  f.setUnderline(true);
  f.setPixelSize(15);
  setFont(f);
  QPalette pal = palette();
  pal.setColor(QPalette::WindowText, Qt::blue);
  setPalette(pal);
  setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  // The release must still be over the label, so dragging off it before letting go cancels the
  // click.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    emit clicked();
  }
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect area = contentsRect();
  p.setPen(palette().color(foregroundRole()));
  // The text is shortened at each paint for the current width, so a resize needs no extra
  // handling.
  p.drawText(area, static_cast<int>(alignment()),
             fontMetrics().elidedText(text(), Qt::ElideMiddle, area.width()));
}

ActivityIndicator::ActivityIndicator(QWidget* parent) : QWidget(parent) {
  setFixedSize(sizeHint());
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees make a full turn in 12 * 80 = 960 ms; the modulo keeps the angle
    // between 0 and 330.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void ActivityIndicator::StartAnimation() {
  timer_.start();
  update();
}

void ActivityIndicator::StopAnimation() {
  timer_.stop();
  // This repaint comes after the timer has stopped, so paintEvent finds Animating() false and the
  // last frame disappears.
  update();
}

void ActivityIndicator::paintEvent(QPaintEvent*) {
  if (!Animating()) return;  // idle: nothing shown
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(angle_);
  for (int i = 0; i < 12; ++i) {
    QColor c = palette().color(QPalette::Highlight);
    // The alpha falls from 255 for the first spoke to 255 - 11 * 18 = 57 for the last. Each spoke
    // lies 30 degrees counterclockwise of the one before, so the fading tail trails the clockwise
    // turn.
    c.setAlpha(255 - i * 18);
    p.setPen(QPen(c, 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -5), QPointF(0, -10));
    p.rotate(-30);
  }
}

}  // namespace quilmo::wizard
