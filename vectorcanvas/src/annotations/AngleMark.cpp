// The arc and the label of the angle annotations.
#include "AngleMark.h"

#include "LabelMeasure.h"

#include <cmath>

namespace KT {
namespace GraphicsVector {
namespace angle_mark {

double length2D(const P& v) { return std::hypot(v.x, v.y); }

P unit2D(const P& v) {
  const double n = length2D(v);
  return n > 0.0 ? P(v.x / n, v.y / n, 0.0) : P(0.0, 0.0, 0.0);
}

void layoutMark(AnnotationElement& owner, const P& vertex, const P& u1, const P& u2, const std::vector<P>& ray1,
                const std::vector<P>& ray2, double radius, const AnnotationLabelMeasure& measure, AngleMarkLayout& out,
                AnnotationElement::PositionList& hits) {
  // From ray 1 to ray 2 as QLineF turns; beyond a half turn the arc runs
  // from ray 2 across the smaller angle instead.
  double degrees = VectorMainipulation::calcLineCrossAngle(ray1, ray2);
  P start = vertex + u1 * radius;
  if (degrees > 180.0) {
    degrees = 360.0 - degrees;
    start = vertex + u2 * radius;
  }
  out.degrees = degrees;
  out.arc = owner.create2DAngelArc(start, vertex, degrees);
  const QString number = QString::number(degrees, 'f', owner.getMarkingStyle().getPrecision());
  // The box is sized for the number; the degree sign comes after.
  out.numberBox = measureLabelText(owner, measure, number);
  out.text = number + QChar(0x00B0);

  const P m1 = vertex + u1 * 60.0;
  const P m2 = vertex + u2 * 60.0;
  hits << m1 << m2;
  const P chord = m2 - m1;
  const P n = unit2D(P(-chord.y, chord.x, 0.0));
  const P t = unit2D(chord);
  const P mc = (m1 + m2) * 0.5;
  const double w = out.numberBox.width();
  const double h = out.numberBox.height();
  const P ka = mc + n * (h / 2.0) - t * (w / 2.0);
  const P kb = mc + n * (h / 2.0) + t * (w / 2.0);
  const P kc = mc - n * (h / 2.0) + t * (w / 2.0);
  const P kd = mc - n * (h / 2.0) - t * (w / 2.0);
  // Read along the chord, never upside down.
  if (m2.x >= m1.x)
    out.corners = {kd, kc, kb, ka};
  else
    out.corners = {kb, ka, kd, kc};
  out.marked = true;
}

void drawMark(AnnotationElement& owner, const AngleMarkLayout& layout, float lineWidth) {
  if (!layout.marked)
    return;
  owner.draw2DLine(AnnotationElement::PositionList(layout.arc.begin(), layout.arc.end()), lineWidth);
  const auto& k = layout.corners;
  owner.draw2DTextContent(k[0], k[1], k[2], k[3], layout.text);
}

bool anyPieceCrosses(const AnnotationElement::PositionList& hits, const P& first, const P& second) {
  for (int i = 0; i + 1 < hits.size(); i += 2)
    if (VectorMainipulation::isSegmentIntersectRect2D(hits[i], hits[i + 1], first, second))
      return true;
  return false;
}

}  // namespace angle_mark
}  // namespace GraphicsVector
}  // namespace KT
