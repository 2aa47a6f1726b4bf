#pragma once
#include <QHeaderView>
#include <QPoint>
#include <QSize>

#include "ktwidgets_export.h"

class QMouseEvent;
class QPainter;

namespace KT {
namespace Widgets {

// A table header with a theme check image in one section (a select-all
// column); a press on that section toggles it.
class KTWIDGETS_EXPORT CheckBoxHeaderView : public QHeaderView {
  Q_OBJECT
 public:
  // The image is drawn at imageTopLeft with imageSize in header coordinates,
  // wherever the check column's section lies.
  CheckBoxHeaderView(int checkColumn, QPoint imageTopLeft, QSize imageSize, Qt::Orientation orientation,
                     QWidget* parent = nullptr);

  // Stores the flag only: no repaint, no signal.
  void setCheckState(bool checked);

 Q_SIGNALS:
  void signalCheckStateChanged(bool state);

 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  int checkColumn_;
  QPoint imageTopLeft_;
  QSize imageSize_;
  bool checked_ = true;
};

}  // namespace Widgets
}  // namespace KT
