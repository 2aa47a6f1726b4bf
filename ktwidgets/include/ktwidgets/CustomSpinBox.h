#pragma once
#include <QDoubleSpinBox>

#include "ktwidgets_export.h"

class QFocusEvent;
class QKeyEvent;

namespace KT {
namespace Widgets {

// A number box that Backspace and Delete can empty (it then holds 0 but shows
// nothing) and that re-announces its text as empty after each editing key,
// so forms re-check it.
class KTWIDGETS_EXPORT CustomSpinBox : public QDoubleSpinBox {
 public:
  explicit CustomSpinBox(QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace Widgets
}  // namespace KT
