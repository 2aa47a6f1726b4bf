#pragma once
#include <QWidget>

#include "ktwidgets_export.h"

class QMouseEvent;
class QPaintEvent;

namespace KT {
namespace Widgets {

class OrvikDoubleSliderPrivate;

// A horizontal slider with two handles over a range of doubles. The bar
// between the handles is amber, the rest of the track grey, and both bar
// ends carry the theme's handle picture. The two values are not kept in
// order: the lower value is the smaller of them, the upper the larger.
class KTWIDGETS_EXPORT OrvikDoubleSlider : public QWidget {
  Q_OBJECT
 public:
  explicit OrvikDoubleSlider(QWidget* parent = nullptr);
  ~OrvikDoubleSlider() override;

  double lowerValue() const;
  double upperValue() const;
  // Sets the range only: the values are not clamped, nothing is repainted
  // and nothing is emitted.
  void setQxtSpanRange(double minimum, double maximum);
  // Recomputes the handle positions from the current width (a paint does
  // this too). With an empty range or a width of 10 or less both positions
  // are 5.
  void updatePos();

 public Q_SLOTS:
  // The first value, raised to the minimum (not lowered to the maximum).
  void setLowerValue(double lower);
  // The second value, lowered to the maximum (not raised to the minimum).
  void setUpperValue(double upper);
  // Both values unclamped; emits the lower, then the upper one.
  void setSpan(double lower, double upper);

 Q_SIGNALS:
  void lowerValueChanged(double lower);
  void upperValueChanged(double upper);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  OrvikDoubleSliderPrivate* d_;
};

}  // namespace Widgets
}  // namespace KT
