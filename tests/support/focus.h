// Keyboard focus in window tests.
#pragma once

#include <QWidget>

namespace quilmo::test {

// The next widget that the Tab key reaches after `w`.
inline QWidget* NextTabStop(QWidget* w) {
  QWidget* next = w->nextInFocusChain();
  while (next != w && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
  return next;
}

}  // namespace quilmo::test
