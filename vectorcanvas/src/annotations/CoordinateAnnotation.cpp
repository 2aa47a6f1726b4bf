// The coordinate annotation: the measured point, a leader to the label
// anchor, an underline and the X and Y texts without the global shift.
#include "vectorcanvas/CoordinateAnnotation.h"

#include "LabelMeasure.h"

#include <QRectF>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace KT {
namespace GraphicsVector {

namespace {

using P = Vector3Tpl<double>;

// Rounds each coordinate to single precision and widens it again: 16777217 comes back as 16777216.
P toFloat(const P& p) { return P(float(p.x), float(p.y), float(p.z)); }

}  // namespace

CoordinateAnnotation::CoordinateAnnotation(QObject* parent) : AnnotationElement(MarkCoordinate, parent) {
  setName(QStringLiteral("Coordinate-%1").arg(getUniqueID()));
  setAcceptEnableMove(true);
}

CoordinateAnnotation::CoordinateAnnotation(const CoordinateAnnotation& other) : AnnotationElement(other) {}

CoordinateAnnotation& CoordinateAnnotation::operator=(const CoordinateAnnotation& other) {
  AnnotationElement::operator=(other);
  return *this;
}

CoordinateAnnotation::~CoordinateAnnotation() = default;

// True means another click is wanted. The first click leaves one point and gives true, the second
// completes the annotation and gives false. A position that isPointEqualValid turns down adds
// nothing and gives true.
bool CoordinateAnnotation::acceptAppend(const Vector3Tpl<double>& position) {
  if (!isPointEqualValid(position))
    return true;
  AnnotationElement::acceptAppend(position);
  const bool more = getKPoints().size() < 2;
  setCompleteGraphics(!more);
  setAcceptAppend(more);
  return more;
}

// The label anchor is the point that a drag moves; the measured point stays, and with it the X and
// Y values. Null until both points exist.
std::shared_ptr<KPoint> CoordinateAnnotation::getMarkingAdsorbedControlPoint() {
  const KPointList points = getKPoints();
  return points.size() >= 2 ? points[1] : nullptr;
}

// Works out all positions for draw2D and stores m_labelRect for acceptSelected. An early return
// leaves `drawn` unset and the previous label rectangle in place.
CoordinateMarkLayout CoordinateAnnotation::layout2D(const AnnotationLabelMeasure& measure) {
  CoordinateMarkLayout out;
  const KPointList points = getKPoints();
  if (points.isEmpty())
    return out;
  // Until the second point is placed the mouse serves as anchor, so the label follows it.
  std::shared_ptr<KPoint> anchor = (isAcceptAppend() || points.size() < 2) ? getMoveKpoint() : points[1];
  if (!anchor)
    return out;
  const P a = points[0]->getPoint2d();
  const P b = anchor->getPoint2d();
  out.drawn = true;
  out.point = a;
  out.anchor = b;

  const P shift = getAcivateEntityGlobalShift();
  const P scene = points[0]->getPoint3d();
  // The texts come from the measured point's scene position, not the anchor's. A scene x of 500100
  // with a shift of 500000 is shown as 100.
  out.textX = QStringLiteral("X = %1").arg(transformFormatLPrecisionUnit(scene.x - shift.x));
  out.textY = QStringLiteral("Y = %1").arg(transformFormatLPrecisionUnit(scene.y - shift.y));
  const QRect rx = measureLabelText(*this, measure, out.textX);
  const QRect ry = measureLabelText(*this, measure, out.textY);
  // The wider text sets the width for both rows, so the underline spans either one.
  const int w = std::max(rx.width(), ry.width());
  const int hx = rx.height();
  const int hy = ry.height();

  // An anchor straight above or below the point counts as right. With the anchor at x 200 and a
  // width of 80, the text starts at 200 on the right side, or at 120 on the left.
  out.rightSide = b.x >= a.x;
  const double x0 = out.rightSide ? b.x : b.x - w;
  // Left of the anchor the box keeps its edge at the anchor and a negative
  // width.
  m_labelRect = QRect(int(b.x), int(b.y - hy), out.rightSide ? w : -w, hx + hy);
  out.underlineEnd = P(out.rightSide ? b.x + w : b.x - w, b.y, 0.0);
  // Only a completed annotation hides its texts when the two points are under 10 apart; during
  // placing they stay visible.
  out.textShown = !(isCompleteGraphics() && windowDistance(a, b) < 10.0);
  out.textXAt = toFloat(P(x0, b.y, 0.0));
  // The Y row is offset by its own height. With the anchor at y 300 and both heights 20, X is
  // placed at 300 and Y at 280, and the pick rectangle starts at 280 with height 40.
  out.textYAt = toFloat(P(x0, b.y - hy, 0.0));
  return out;
}

bool CoordinateAnnotation::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  if (getKPoints().size() < 2)
    return false;
  const QRectF pick = QRectF(QPointF(first.x, first.y), QPointF(second.x, second.y)).normalized();
  // In whole pixels, and again in reals for boxes thinner than a pixel.
  const QRect pickPixels = QRect(QPoint(int(first.x), int(first.y)), QPoint(int(second.x), int(second.y))).normalized();
  // Left of the anchor the stored width is negative, so the rectangle is normalized before the
  // overlap tests.
  const QRect label = m_labelRect.normalized();
  if (pickPixels.intersects(label) || pickPixels.contains(label) || label.contains(pickPixels))
    return true;
  const QRectF labelReal = QRectF(m_labelRect).normalized();
  if (pick.intersects(labelReal) || pick.contains(labelReal) || labelReal.contains(pick))
    return true;
  // Picks that miss the label are left to the base, with the corners already put in order.
  return AnnotationElement::acceptSelected(pick);
}

std::shared_ptr<GraphicsDrawObject> CoordinateAnnotation::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (!target)
    target = std::make_shared<CoordinateAnnotation>();
  return AnnotationElement::cloneThis(target);
}

void CoordinateAnnotation::draw(vkGLDrawContext& context) {
  drawAnnotationSequence(context);
  AnnotationElement::draw(context);
  // A dragged anchor shows its snap glyph even while the handles hide.
  const KPointList points = getKPoints();
  // A property that was never set reads as false, so an anchor that has not been dragged is not
  // drawn again here.
  if (points.size() >= 2 && points[1]->property("drag").toBool())
    points[1]->draw(context);
}

void CoordinateAnnotation::draw2D(vkGLDrawContext& context) {
  // Laid out before the frame opens: this refreshes the pick rectangle, and with no point or
  // anchor no frame is opened at all.
  const CoordinateMarkLayout layout = layout2D();
  if (!layout.drawn)
    return;
  Frame2D frame(*this, context);
  if (!frame.gl())
    return;
  draw2DLine(layout.point, layout.anchor);
  draw2DLine(layout.anchor, layout.underlineEnd, m_lineWidth + 0.5);
  // The leader and the underline are already drawn, so hiding the texts leaves both lines on
  // screen.
  if (!layout.textShown)
    return;
  draw2DTextContent(layout.textXAt, layout.textX);
  draw2DTextContent(layout.textYAt, layout.textY);
}

}  // namespace GraphicsVector
}  // namespace KT
