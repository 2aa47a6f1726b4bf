/*
 * Draws a two-state switch, a black knob on an amber rounded bar, and flips it when the mouse is
 * released over it.
 */
#include "ktwidgets/RoundCheckBox.h"

#include <QMouseEvent>
#include <QPainter>

namespace KT {
namespace Widgets {

RoundCheckBox::RoundCheckBox(QWidget* parent)
    : QWidget(parent) {
  setFixedSize(60, 30);
  setMouseTracking(true);
  setAttribute(Qt::WA_TranslucentBackground);
}

bool RoundCheckBox::isChecked() const { return checked_; }

// Emits toggled() even when the state stays the same, so a directly connected slot that calls back
// here would recurse.
void RoundCheckBox::setChecked(bool check) {
  checked_ = check;
  emit toggled(checked_);
  update();
}

void RoundCheckBox::mouseReleaseEvent(QMouseEvent* event) {
  if (rect().contains(event->pos())) {
    checked_ = !checked_;
    emit toggled(checked_);
    update();
  } else {
    QWidget::mouseReleaseEvent(event);
  }
}

void RoundCheckBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor amber(255, 200, 4, 255);
  painter.setPen(amber);
  painter.setBrush(amber);
  painter.drawRoundedRect(rect(), 15, 15, Qt::AbsoluteSize);
  const QColor black(0, 0, 0, 255);
  painter.setPen(black);
  painter.setBrush(black);
  const int w = width();
  const int h = height();
  // At width 60 the knob starts at 15 - 12 = 3 when checked and at 45 - 12 = 33 when not.
  const int x = checked_ ? w / 4 - 12 : 3 * w / 4 - 12;
  painter.drawEllipse(x, h / 2 - 12, 24, 24);
}

}  // namespace Widgets
}  // namespace KT
