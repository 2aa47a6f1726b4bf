// The angle at a vertex from three clicks: the rubber band while clicking,
// short arms drawn 60 px long, arc and label.
#include "vectorcanvas/Angle3PointAnnotation.h"

#include "AngleMark.h"

namespace KT {
namespace GraphicsVector {

using angle_mark::flat;
using angle_mark::length2D;
using angle_mark::P;
using angle_mark::unit2D;

Angle3PointAnnotation::Angle3PointAnnotation(QObject* parent) : AnnotationElement(MarkAngle3Point, parent) {
  setName(QStringLiteral("Angle-%1").arg(getUniqueID()));
  setAcceptEnableMove(false);
}

Angle3PointAnnotation::Angle3PointAnnotation(const Angle3PointAnnotation& other) : AnnotationElement(other) {}

Angle3PointAnnotation& Angle3PointAnnotation::operator=(const Angle3PointAnnotation& other) {
  AnnotationElement::operator=(other);
  return *this;
}

Angle3PointAnnotation::~Angle3PointAnnotation() = default;

// Returns true while further clicks are wanted. A click less than 1e-4 from the last point is
// dropped without changing any state, so a double click cannot create an arm of zero length.
bool Angle3PointAnnotation::acceptAppend(const Vector3Tpl<double>& position) {
  if (!isPointEqualValid(position))
    return true;
  AnnotationElement::acceptAppend(position);
  // The base appends without limit, so the count is capped here: the third point gives a size of
  // 3, marks the graphic complete, closes appending and returns false.
  const bool more = getKPoints().size() < 3;
  setCompleteGraphics(!more);
  setAcceptAppend(more);
  return more;
}

void Angle3PointAnnotation::clearContexGraphicsObject() {
  AnnotationElement::clearContexGraphicsObject();
  setCompleteGraphics(false);
  setAcceptAppend(true);
  clearPoint();
}

// Builds the geometry from the window positions and refills m_hitSegments, which acceptSelected
// reads later. While clicks are still accepted the mouse position stands in as the last point, so
// two clicks plus the mouse already show arc and label.
AngleMarkLayout Angle3PointAnnotation::layout2D(const AnnotationLabelMeasure& measure) {
  AngleMarkLayout out;
  m_hitSegments.clear();
  std::vector<P> window;
  for (const P& p : getKPoints2D())
    window.push_back(flat(p));
  const std::shared_ptr<KPoint> mouse = getMoveKpoint();
  if (isAcceptAppend() && mouse)
    window.push_back(flat(mouse->getPoint2d()));

  if (window.size() >= 3) {
    const P vertex = window[1];
    // Both directions are taken before the arm ends are moved below. If an arm has zero length its
    // direction is the zero vector, and the lengthening leaves its end on the vertex.
    const P e1 = unit2D(window[0] - vertex);
    const P e2 = unit2D(window[2] - vertex);
    // A short arm is drawn long enough to carry the arc and the label.
    if (length2D(window[0] - vertex) < 25.0)
      window[0] = vertex + e1 * 60.0;
    // An arm of 10 px is redrawn at 60 px, one of 30 px keeps its length. The limit equals the arc
    // radius passed below, so an arm that is kept reaches at least to the arc.
    if (length2D(window[2] - vertex) < 25.0)
      window[2] = vertex + e2 * 60.0;
    out.vertex = vertex;
    out.rayEnd1 = window[0];
    out.rayEnd2 = window[2];
    // The list is read as consecutive pairs, hence the vertex appears twice: once to end each arm.
    // Any addition must keep the number of entries even.
    m_hitSegments << window[0] << vertex << window[2] << vertex;
    angle_mark::layoutMark(*this, vertex, e1, e2, {window[0], vertex}, {window[2], vertex}, 25.0, measure, out,
                           m_hitSegments);
  }
  out.polyline = window;
  out.drawn = window.size() >= 2;
  return out;
}

// Tests the pieces stored by the last layout2D, so nothing can be picked before a layout has run
// with three points. If no piece crosses, the base checks whether a measured point lies inside the
// rectangle.
bool Angle3PointAnnotation::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  if (getKPoints().size() < 3 || m_hitSegments.isEmpty())
    return false;
  if (angle_mark::anyPieceCrosses(m_hitSegments, first, second))
    return true;
  return AnnotationElement::acceptSelected(
      QRectF(QPointF(first.x, first.y), QPointF(second.x, second.y)).normalized());
}

std::shared_ptr<GraphicsDrawObject> Angle3PointAnnotation::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (!target)
    target = std::make_shared<Angle3PointAnnotation>();
  return AnnotationElement::cloneThis(target);
}

void Angle3PointAnnotation::draw(vkGLDrawContext& context) { drawAnnotationSequence(context); }

void Angle3PointAnnotation::draw2D(vkGLDrawContext& context) {
  // The layout comes before the check for GL functions, so the pick segments are refreshed even
  // when nothing can be drawn.
  const AngleMarkLayout layout = layout2D();
  Frame2D frame(*this, context);
  if (!frame.gl())
    return;
  updateDrawColor();
  angle_mark::drawMark(*this, layout, m_lineWidth);
  // The arms, or the rubber band while clicking.
  draw2DLine(PositionList(layout.polyline.begin(), layout.polyline.end()), m_lineWidth);
}

}  // namespace GraphicsVector
}  // namespace KT
