/*
 * Draws a horizontal slider with two handles and lets the mouse drag either of them to choose a
 * span. The two values are stored in no fixed order: the smaller is reported as the lower and the
 * larger as the upper, so the handles may cross. Painting turns the values into pixel positions, a
 * press compares the pointer with those positions to pick a handle, moves turn the pointer back
 * into a value, and the release ends the drag.
 */
#include "ktwidgets/OrvikDoubleSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <cmath>
#include <cstdlib>

#include "OrvikDoubleSliderPrivate.h"
#include "ktwidgets/OrvikStyleManager.h"

namespace KT {
namespace Widgets {

namespace {

// The track runs from x 5 to x w - 5.
constexpr int kTrackInset = 5;

// With an empty range or no track length the formulas divide by zero; the
// positions are then pinned at the track start and drags change nothing, so
// no NaN or infinity is ever stored or emitted.
bool hasTrack(double minimum, double maximum, int width) {
  return maximum != minimum && width > 2 * kTrackInset;
}

double positionOf(double value, double minimum, double maximum, int width) {
  if (!hasTrack(minimum, maximum, width))
    return kTrackInset;
  // Range 0 to 99 in a width of 208 leaves a track of 198 pixels, so 49.5 lands at 0.5 * 198 + 5 =
  // 104.
  const double position = (value - minimum) / (maximum - minimum) * (width - 2 * kTrackInset) + kTrackInset;
  return std::isfinite(position) ? position : kTrackInset;
}

}  // namespace

OrvikDoubleSlider::OrvikDoubleSlider(QWidget* parent)
    : QWidget(parent), d_(new OrvikDoubleSliderPrivate(this)) {}

// The state is no QObject, so no parent would delete it.
OrvikDoubleSlider::~OrvikDoubleSlider() { delete d_; }

double OrvikDoubleSlider::lowerValue() const { return qMin(d_->firstValue, d_->secondValue); }

double OrvikDoubleSlider::upperValue() const { return qMax(d_->firstValue, d_->secondValue); }

void OrvikDoubleSlider::setQxtSpanRange(double minimum, double maximum) {
  d_->minimum = minimum;
  d_->maximum = maximum;
}

// Positions depend on the widget's width as well as on the values, so paintEvent() calls this
// first; a press then tests against the handles as last painted.
void OrvikDoubleSlider::updatePos() {
  d_->firstPos = positionOf(d_->firstValue, d_->minimum, d_->maximum, width());
  d_->secondPos = positionOf(d_->secondValue, d_->minimum, d_->maximum, width());
}

// The first value may pass the second: with 40 stored there, setLowerValue(60) emits
// upperValueChanged(60), because the first is now the larger.
void OrvikDoubleSlider::setLowerValue(double lower) {
  d_->firstValue = lower < d_->minimum ? d_->minimum : lower;
  update();
  if (d_->firstValue > d_->secondValue)
    emit upperValueChanged(d_->firstValue);
  else
    emit lowerValueChanged(d_->firstValue);
}

void OrvikDoubleSlider::setUpperValue(double upper) {
  d_->secondValue = upper > d_->maximum ? d_->maximum : upper;
  update();
  if (d_->secondValue < d_->firstValue)
    emit lowerValueChanged(d_->secondValue);
  else
    emit upperValueChanged(d_->secondValue);
}

// Takes the ends in either order: setSpan(70, 20) emits 20 as the lower and 70 as the upper value.
void OrvikDoubleSlider::setSpan(double lower, double upper) {
  d_->firstValue = lower;
  d_->secondValue = upper;
  update();
  emit lowerValueChanged(qMin(lower, upper));
  emit upperValueChanged(qMax(lower, upper));
}

void OrvikDoubleSlider::mousePressEvent(QMouseEvent* event) {
  QWidget::mousePressEvent(event);
  if (!(event->buttons() & Qt::LeftButton) || std::abs(event->y() - height() / 2) > 5)
    return;
  const double x = event->x();
  // Where the handles overlap, the first one wins.
  if (std::abs(x - d_->firstPos) < 5)
    d_->dragState = 1;
  else if (std::abs(x - d_->secondPos) < 5)
    d_->dragState = 2;
  else
    d_->dragState = 0;
}

void OrvikDoubleSlider::mouseMoveEvent(QMouseEvent* event) {
  QWidget::mouseMoveEvent(event);
  const int x = event->x();
  const int y = event->y();
  const int w = width();
  if (!(event->buttons() & Qt::LeftButton) || x < kTrackInset || x > w - kTrackInset || y < 0 || y > height())
    return;
  // Only a press on a handle starts a drag; moving onto one with the button held does not.
  if (d_->dragState != 1 && d_->dragState != 2)
    return;
  if (!hasTrack(d_->minimum, d_->maximum, w))
    return;
  // The inverse of positionOf(): in the same width of 208, x 104 gives 0 + 99 * 99 / 198 = 49.5.
  const double value = d_->minimum + (d_->maximum - d_->minimum) * (x - kTrackInset) / (w - 2 * kTrackInset);
  if (!std::isfinite(value))
    return;
  if (d_->dragState == 1) {
    d_->firstValue = value;
    if (d_->secondValue < value)
      emit upperValueChanged(value);
    else
      emit lowerValueChanged(value);
  } else {
    d_->secondValue = value;
    if (d_->firstValue > value)
      emit lowerValueChanged(value);
    else
      emit upperValueChanged(value);
  }
  update();
}

void OrvikDoubleSlider::mouseReleaseEvent(QMouseEvent* event) {
  QWidget::mouseReleaseEvent(event);
  d_->dragState = 0;
}

void OrvikDoubleSlider::paintEvent(QPaintEvent* event) {
  updatePos();
  QWidget::paintEvent(event);
  QPainter painter(this);

  const double smaller = qMin(d_->firstPos, d_->secondPos);
  const double larger = qMax(d_->firstPos, d_->secondPos);
  const QRect bar(static_cast<int>(smaller), height() / 2 - 2, static_cast<int>(larger - smaller), 4);
  const QColor amber(255, 200, 4, 255);
  painter.setPen(QPen(amber, 1));
  painter.setBrush(QBrush(amber, Qt::SolidPattern));
  painter.drawRect(bar);

  const QColor grey(130, 130, 130, 255);
  painter.setPen(QPen(grey, 1));
  painter.setBrush(QBrush(grey, Qt::SolidPattern));
  painter.drawRect(QRect(0, bar.top(), bar.left(), bar.height()));
  // The full widget width is more than is left here; the widget's edge clips the rest.
  painter.drawRect(QRect(bar.right(), bar.top(), width(), bar.height()));

  // The pictures mark the lower and upper ends of the bar, whichever handle
  // carries them.
  const QPixmap handle(OrvikStyleManager::instance()->currentThemePath() + QStringLiteral("qssimage/movebutton.png"));
  const int top = bar.center().y() - 5;
  painter.drawPixmap(bar.left() - 5, top, handle);
  painter.drawPixmap(bar.right() - 8, top, handle);
}

}  // namespace Widgets
}  // namespace KT
