// The angle between two lines: four clicks, the crossing on screen, rays,
// stippled extensions back to lines that are still attached, arc and label.
#include "vectorcanvas/AngleAnnotation.h"

#include "AngleMark.h"

#include <QOpenGLFunctions_2_1>

#include <algorithm>

namespace KT {
namespace GraphicsVector {

using angle_mark::flat;
using angle_mark::length2D;
using angle_mark::P;
using angle_mark::unit2D;

AngleAnnotation::AngleAnnotation(QObject* parent) : AnnotationElement(MarkAngle, parent) {
  setName(QStringLiteral("Angle-%1").arg(getUniqueID()));
  setAcceptEnableMove(true);
}

AngleAnnotation::AngleAnnotation(const AngleAnnotation& other) : AnnotationElement(other) {}

AngleAnnotation& AngleAnnotation::operator=(const AngleAnnotation& other) {
  AnnotationElement::operator=(other);
  return *this;
}

AngleAnnotation::~AngleAnnotation() = default;

bool AngleAnnotation::acceptAppend(const Vector3Tpl<double>& position) {
  // Two lines may share an end: a repeated position counts.
  AnnotationElement::acceptAppend(position);
  // Clicks 1 and 2 give the first line, 3 and 4 the second. The fourth click completes the
  // graphic, closes appending and returns false.
  const bool more = getKPoints().size() < 4;
  setCompleteGraphics(!more);
  setAcceptAppend(more);
  return more;
}

void AngleAnnotation::clearContexGraphicsObject() {
  AnnotationElement::clearContexGraphicsObject();
  setCompleteGraphics(false);
  setAcceptAppend(true);
  clearPoint();
}

// Works only on a complete set of four points, so there is no preview while clicking. Each early
// return leaves drawn unset and the pick list empty, so a mark without a crossing is neither drawn
// nor picked.
AngleMarkLayout AngleAnnotation::layout2D(const AnnotationLabelMeasure& measure) {
  AngleMarkLayout out;
  // Nothing drawn leaves nothing to pick.
  m_hitSegments.clear();
  const PositionList window = getKPoints2D();
  if (window.size() < 4 || !isCompleteGraphics())
    return out;
  const std::vector<P> line1 = {flat(window[0]), flat(window[1])};
  const std::vector<P> line2 = {flat(window[2]), flat(window[3])};
  P vertex;
  if (!line2DLineBoundedIntersection(line1, line2, vertex))
    return out;
  vertex = flat(vertex);

  // A ray runs towards the clicked end that is not at the crossing.
  const P end1 = is2DPointEqual(line1[0], vertex, 0.1) ? line1[1] : line1[0];
  // When the crossing is at neither click, the first click of the line sets the side. For a
  // crossing at (0, 0) and clicks (0, 50) then (0, -50) the ray runs towards (0, 50); clicking in
  // the other order would measure the supplementary angle.
  const P end2 = is2DPointEqual(line2[0], vertex, 0.1) ? line2[1] : line2[0];
  const P u1 = unit2D(end1 - vertex);
  const P u2 = unit2D(end2 - vertex);
  // Rays are 120 px long whatever the length of the clicked lines.
  const P q1 = vertex + u1 * 120.0;
  const P q2 = vertex + u2 * 120.0;

  const QList<std::weak_ptr<GraphicsDrawObject>> contexts = getContexGraphicsObject();
  // Links a ray's end to its clicked line if the ray stops short of it. The line is taken by value
  // because it gets sorted. The index names the context object: 0 for the first line, 1 for the
  // second.
  const auto extend = [&](std::vector<P> line, const P& u, const P& q, int index) {
    std::sort(line.begin(), line.end(),
              [&](const P& a, const P& b) { return length2D(a - vertex) < length2D(b - vertex); });
    // Takes the nearer end if it lies on the ray's side of the crossing, otherwise the farther
    // one. With the crossing at (0, 0) and ends (200, 0) and (300, 0), the ray stops at (120, 0)
    // and the extension runs on to (200, 0). With ends (50, 0) and (300, 0) the ray's end is
    // already on the line and none is needed.
    const P back = isVectorEqual(unit2D(line[0] - vertex), u) ? line[0] : line[1];
    if (isPointOnSegment(q, line[0], line[1]) || contexts.size() < 2)
      return;
    // The contexts are held weakly: an object that has since been destroyed locks to null, and its
    // extension is left out while the rest of the mark remains.
    const std::shared_ptr<GraphicsDrawObject> object = contexts[index].lock();
    if (!object || !object->isAttached())
      return;
    out.extensions.append(qMakePair(q, back));
    m_hitSegments << q << back;
  };
  extend(line1, u1, q1, 0);
  extend(line2, u2, q2, 1);

  out.drawn = true;
  out.vertex = vertex;
  out.rayEnd1 = q1;
  out.rayEnd2 = q2;
  m_hitSegments << vertex << q1 << vertex << q2;
  angle_mark::layoutMark(*this, vertex, u1, u2, {vertex, q1}, {vertex, q2}, 40.0, measure, out, m_hitSegments);
  return out;
}

// Picks by what layout2D last laid out, not by the clicked points, which may lie far from the
// mark. After the crossing test, a rectangle that holds the end of any piece also counts.
bool AngleAnnotation::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  if (getKPoints().size() < 4 || m_hitSegments.isEmpty())
    return false;
  if (angle_mark::anyPieceCrosses(m_hitSegments, first, second))
    return true;
  const QRectF rect = QRectF(QPointF(first.x, first.y), QPointF(second.x, second.y)).normalized();
  for (const P& p : m_hitSegments)
    if (rect.contains(QPointF(p.x, p.y)))
      return true;
  return false;
}

std::shared_ptr<GraphicsDrawObject> AngleAnnotation::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (!target)
    target = std::make_shared<AngleAnnotation>();
  return AnnotationElement::cloneThis(target);
}

void AngleAnnotation::draw(vkGLDrawContext& context) { drawAnnotationSequence(context); }

void AngleAnnotation::draw2D(vkGLDrawContext& context) {
  const AngleMarkLayout layout = layout2D();
  if (!layout.drawn)
    return;
  Frame2D frame(*this, context);
  QOpenGLFunctions_2_1* gl = frame.gl();
  if (!gl)
    return;
  updateDrawColor();
  // Stippling is switched on for the extensions alone and must be off again before the rays and
  // the arc, which are drawn solid.
  gl->glEnable(GL_LINE_STIPPLE);
  // The pattern is read from its lowest bit and each bit covers 2 px, giving gaps of 8 px and
  // dashes of 8 px.
  gl->glLineStipple(2, 0xF0F0);
  for (const auto& extension : layout.extensions)
    draw2DLine(extension.first, extension.second);
  gl->glDisable(GL_LINE_STIPPLE);
  draw2DLine(layout.vertex, layout.rayEnd1);
  draw2DLine(layout.vertex, layout.rayEnd2);
  angle_mark::drawMark(*this, layout, m_lineWidth);
}

}  // namespace GraphicsVector
}  // namespace KT
