// The length annotation: clicks with their offset handles, dragging, the
// dimension drawn in the 2-D view and picking on what was drawn.
#include "vectorcanvas/LengthAnnotation.h"

#include "vkGLDrawContext.h"

#include <QPointF>
#include <QRectF>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace KT {
namespace GraphicsVector {

LengthAnnotation::LengthAnnotation(QObject* parent) : AnnotationElement(MarkLength, parent) {
  setName(QStringLiteral("Length-%1").arg(getUniqueID()));
  setAcceptEnableMove(true);
}

LengthAnnotation::LengthAnnotation(const LengthAnnotation& other) : AnnotationElement(other) {}

LengthAnnotation& LengthAnnotation::operator=(const LengthAnnotation& other) {
  AnnotationElement::operator=(other);
  return *this;
}

LengthAnnotation::~LengthAnnotation() = default;

bool LengthAnnotation::acceptAppend(const Vector3Tpl<double>& position) {
  if (!isPointEqualValid(position))
    return true;
  AnnotationElement::acceptAppend(position);
  appendAuxControlPoint(position);
  const bool more = getKPoints().size() < 2;
  setCompleteGraphics(!more);
  setAcceptAppend(more);
  return more;
}

bool LengthAnnotation::move2D(const Vector3Tpl<double>& offset) {
  const KPointList handles = getAuxControlPoint();
  if (getKPoints().size() < 2 || handles.size() < 2)
    return false;
  for (int i = 0; i < 2; ++i)
    handles[i]->setPoint3d(handles[i]->getPoint3d() + offset);
  return true;
}

std::shared_ptr<KPoint> LengthAnnotation::getMarkingAdsorbedControlPoint() {
  const KPointList points = getKPoints();
  if (points.size() < 2 || m_adsorbedIndex < 1 || m_adsorbedIndex > points.size())
    return nullptr;
  return points[m_adsorbedIndex - 1];
}

std::shared_ptr<GraphicsDrawObject> LengthAnnotation::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (!target)
    target = std::make_shared<LengthAnnotation>();
  return AnnotationElement::cloneThis(target);
}

namespace {

using P = Vector3Tpl<double>;

constexpr double kTiny = 2.220446049250313e-16;

double length3(const P& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
double length2(const P& a, const P& b) { return std::hypot(b.x - a.x, b.y - a.y); }

P unit(const P& v) {
  const double n = length3(v);
  return n > kTiny ? v / n : v;
}

// Where the line of the handles crosses the line of an end tick (depth 0);
// the handle itself when the lines do not cross (the crossing stays at the
// window origin).
P dimensionEnd(const P& handle0, const P& handle1, const P& tick0, const P& tick1, const P& own) {
  P crossing(0.0, 0.0, 0.0);
  VectorMainipulation::line2DLineBoundedIntersection({handle0, handle1}, {tick0, tick1}, crossing);
  if (std::hypot(crossing.x, crossing.y) <= 1.0)
    return own;
  return crossing;
}

}  // namespace

void LengthAnnotation::draw(vkGLDrawContext& context) {
  drawAnnotationSequence(context);
  AnnotationElement::draw(context);
  const std::shared_ptr<KPoint> dragged = getMarkingAdsorbedControlPoint();
  if (dragged && dragged->property("drag").toBool())
    dragged->draw(context);
}

void LengthAnnotation::draw3D(vkGLDrawContext& /*context*/) {}

void LengthAnnotation::draw2D(vkGLDrawContext& context) {
  Frame2D frame(*this, context);
  m_hitSegments.clear();
  m_labelOutline.clear();
  if (!frame.gl())
    return;
  updateDrawColor();

  const KPointList points = getKPoints();
  const std::shared_ptr<KPoint> end = (isAcceptAppend() || points.size() < 2) ? getMoveKpoint() : points[1];
  if (points.isEmpty() || !end)
    return;
  const P a = points[0]->getPoint2d();
  const P b = end->getPoint2d();
  const bool textVisible = !isCompleteGraphics() || length3(b - a) >= 10.0;

  const QString text = transformFormatLPrecisionUnit(length3(end->getPoint3d() - points[0]->getPoint3d()));
  const QRect box = calcTitleContentBoundingRectangle(text);
  const int rw = box.width();
  const int rh = box.height();

  // The left normal of A -> B; zero when both ends fall on one pixel.
  const P u = unit(P(-(b.y - a.y), b.x - a.x, 0.0));
  const int h = rh / 2 + 8;

  // End ticks across both ends.
  draw2DLine(a + u * h, a - u * h);
  draw2DLine(b + u * h, b - u * h);
  m_hitSegments << a + u * h << a - u * h << b + u * h << b - u * h;

  // The dimension line lies on the measured segment while the second end
  // follows the mouse, and on the line of the offset handles once complete.
  // A complete one without both handles (a damaged file) keeps it on the
  // measured segment too.
  P d0 = a;
  P d1 = b;
  const PositionList handles = getAuxControlPoint2D();
  if (!isAcceptAppend() && handles.size() >= 2) {
    d0 = dimensionEnd(handles[0], handles[1], m_hitSegments[0], m_hitSegments[1], handles[0]);
    d1 = dimensionEnd(handles[0], handles[1], m_hitSegments[2], m_hitSegments[3], handles[1]);
  }

  // Extension lines from the ends out past the dimension line; only long
  // ones take part in picking.
  const P v = unit(d0 - a);
  const P beyond0 = d0 + v * h;
  const P beyond1 = d1 + v * h;
  draw2DLine(a, beyond0);
  draw2DLine(b, beyond1);
  if (length2(a, beyond0) > 40.0)
    m_hitSegments << a << beyond0;
  if (length2(b, beyond1) > 40.0)
    m_hitSegments << b << beyond1;

  const int hh = rh / 2;
  const P dir = unit(d1 - d0);
  const double len = length3(d1 - d0);
  if (len >= rw) {
    // The dimension line in two pieces around the label's gap.
    const double g = static_cast<float>((len - rw) * 0.5);
    draw2DLine(d0, d0 + dir * g);
    draw2DLine(d1, d1 - dir * g);
    m_hitSegments << d0 << d0 + dir * g << d1 << d1 - dir * g;
    const P s = d0 + dir * g;
    const P t0 = s - u * hh;
    const P t1 = s + u * hh;
    const P t2 = t0 + dir * rw;
    const P t3 = t1 + dir * rw;
    if (textVisible) {
      // Right to left the label turns half a turn and stays readable.
      if (b.x >= a.x)
        draw2DTextContent(t0, t2, t3, t1, text);
      else
        draw2DTextContent(t3, t1, t0, t2, text);
    }
    m_labelOutline << t0 << t2 << t3 << t1 << t0;
  } else if (textVisible) {
    // Wider than the dimension line: upright at its first end, no line.
    draw2DTextContent(d0, text);
  }
}

bool LengthAnnotation::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  if (getKPoints().size() < 2)
    return false;
  m_adsorbedIndex = -1;
  const float cx = static_cast<float>((first.x + second.x) * 0.5);
  const float cy = static_cast<float>((first.y + second.y) * 0.5);
  for (int i = 0; i + 1 < m_hitSegments.size(); i += 2) {
    const P& a = m_hitSegments[i];
    const P& b = m_hitSegments[i + 1];
    if (length2(a, b) >= 6.0 && VectorMainipulation::isSegmentIntersectRect2D(a, b, first, second))
      return true;
  }
  if (!m_labelOutline.isEmpty()) {
    float minX = static_cast<float>(m_labelOutline[0].x);
    float maxX = minX;
    float minY = static_cast<float>(m_labelOutline[0].y);
    float maxY = minY;
    for (const P& p : m_labelOutline) {
      minX = std::min(minX, static_cast<float>(p.x));
      maxX = std::max(maxX, static_cast<float>(p.x));
      minY = std::min(minY, static_cast<float>(p.y));
      maxY = std::max(maxY, static_cast<float>(p.y));
    }
    if (cx >= minX && cx <= maxX && cy >= minY && cy <= maxY)
      return true;
    for (int i = 0; i + 1 < m_labelOutline.size(); ++i)
      if (VectorMainipulation::isSegmentIntersectRect2D(m_labelOutline[i], m_labelOutline[i + 1], first, second))
        return true;
  }
  return AnnotationElement::acceptSelected(QRectF(QPointF(first.x, first.y), QPointF(second.x, second.y)).normalized());
}

}  // namespace GraphicsVector
}  // namespace KT
