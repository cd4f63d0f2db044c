// Small controls the wizard's pages use: an on/off toggle switch, a link label, a label
// that shortens its text and an activity indicator.
#pragma once

#include <QAbstractButton>
#include <QLabel>
#include <QTimer>
#include <QWidget>

namespace quilmo::wizard {

// An on/off switch: a rounded track with a thumb, in the system's highlight colour.
class ToggleSwitch : public QAbstractButton {
  Q_OBJECT
 public:
  explicit ToggleSwitch(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {50, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A text that acts as a link: it reports clicks.
class LinkLabel : public QLabel {
  Q_OBJECT
 public:
  explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// A label whose text, when it is wider than the label, is shown shortened in the middle
// with "…" instead of being cut off mid-word; text() keeps the whole text.
class ElidedLabel : public QLabel {
  Q_OBJECT
 public:
  using QLabel::QLabel;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A small turning indicator shown while something runs.
class ActivityIndicator : public QWidget {
  Q_OBJECT
 public:
  explicit ActivityIndicator(QWidget* parent = nullptr);
  void StartAnimation();
  void StopAnimation();
  bool Animating() const { return timer_.isActive(); }
  QSize sizeHint() const override { return {24, 24}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace quilmo::wizard
