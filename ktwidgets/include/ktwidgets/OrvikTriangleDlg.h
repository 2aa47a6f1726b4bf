#pragma once
#include <QColor>
#include <QDialog>

#include "ktwidgets_export.h"

class QPaintEvent;

// A frameless, translucent dialog drawn as a filled box with a triangular
// pointer on one edge, like a callout bubble. The setters take effect at the
// next repaint, which the caller triggers.
class KTWIDGETS_EXPORT OrvikTriangleDlg : public QDialog {
  Q_OBJECT
 public:
  enum TriangleDirection { TriangleLeft = 0,
                           TriangleRight = 1,
                           TriangleTop = 2,
                           TriangleBottom = 3 };

  explicit OrvikTriangleDlg(QWidget* parent = nullptr);

  // Both colours are painted fully opaque.
  void setDefaultBackgroundColor(QColor color);
  void setDefaultBorderColor(QColor color);
  // The pointer's edge, the distance of its base from the start of that
  // edge (from the top for left/right, from the left for top/bottom), how
  // far it sticks out and the length of its base.
  void setTriabgleData(TriangleDirection direction, int offset, int height, int width);

 protected:
  // A direction outside the four paints nothing.
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor backgroundColor_{QColor::fromRgba(0xff454545)};
  QColor borderColor_{QColor::fromRgba(0xff383838)};
  TriangleDirection direction_ = TriangleTop;
  int offset_ = 0;
  int height_ = 0;
  int width_ = 0;
};
