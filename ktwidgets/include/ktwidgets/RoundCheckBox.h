#pragma once
#include <QWidget>

#include "ktwidgets_export.h"

class QMouseEvent;
class QPaintEvent;

namespace KT {
namespace Widgets {

// A 60 x 30 on/off switch: an amber track with a black knob, left when on and
// right when off. Starts off.
class KTWIDGETS_EXPORT RoundCheckBox : public QWidget {
  Q_OBJECT
 public:
  explicit RoundCheckBox(QWidget* parent = nullptr);

  bool isChecked() const;

 public Q_SLOTS:
  // Emits toggled also when the value is unchanged.
  void setChecked(bool check);

 Q_SIGNALS:
  void toggled(bool checked);

 protected:
  // A release inside the switch (edges included) toggles it.
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  bool checked_ = false;
};

}  // namespace Widgets
}  // namespace KT
