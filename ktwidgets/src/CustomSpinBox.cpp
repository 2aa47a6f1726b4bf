/*
 * Lets a decimal spin box stand empty after its text is deleted, and announces deletions and
 * Ctrl+V pastes through textChanged; other keys get only the base class's handling.
 */
#include "ktwidgets/CustomSpinBox.h"

#include <QFocusEvent>
#include <QKeyEvent>

namespace KT {
namespace Widgets {

CustomSpinBox::CustomSpinBox(QWidget* parent)
    : QDoubleSpinBox(parent) {}

void CustomSpinBox::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  if (key == Qt::Key_Backspace || key == Qt::Key_Delete) {
    QDoubleSpinBox::keyPressEvent(event);
    if (text().isEmpty()) {
      // Value 0, but the box shows nothing rather than "0.00".
      setValue(0);
      // Must follow setValue, which writes the number back into the text.
      clear();
    }
    // Carries no text, whatever the box now holds.
    emit textChanged(QString());
  } else if (event->modifiers() == Qt::ControlModifier && key == Qt::Key_V) {
    QDoubleSpinBox::keyPressEvent(event);
    emit textChanged(QString());
  } else {
    QDoubleSpinBox::keyPressEvent(event);
  }
}

void CustomSpinBox::focusOutEvent(QFocusEvent* event) {
  QDoubleSpinBox::focusOutEvent(event);
}

}  // namespace Widgets
}  // namespace KT
