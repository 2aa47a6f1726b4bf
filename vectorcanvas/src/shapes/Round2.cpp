/*
 * Builds, draws, selects and snaps to a circle given by two key points, the ends of a diameter.
 * The centre and radius are not stored but worked out from the points at each use: from the 3-D
 * points for the box, the 3-D outline and snapping, and from the window points for the 2-D outline
 * and selection. Drawing enters through draw, which leaves it to drawShape to refresh the window
 * points and call draw2D or draw3D. Trimming is passed on to the routine shared by the circles.
 */
#include "vectorcanvas/Round2.h"

#include "CircleSupport.h"
#include "CurveTrim.h"

#include "vectorcanvas/KPoint.h"

#include "geometryUtils.h"
#include "vkGLDrawContext.h"

#include <QOpenGLFunctions_2_1>
#include <QRectF>

#include <cmath>

namespace KT {
namespace GraphicsVector {

using shapes_detail::flat;
using P = Vector3Tpl<double>;

namespace {

// The two points are the ends of a diameter.
P diameterCentreOf(const P& a, const P& b) { return (a + b) * 0.5; }
double diameterRadiusOf(const P& a, const P& b) { return (b - a).norm() * 0.5; }
// Leaves z out, so it measures the size in the window: (0, 0) and (6, 8) give 5.
double diameterWindowRadiusOf(const P& a, const P& b) { return std::hypot(b.x - a.x, b.y - a.y) * 0.5; }

}  // namespace

Round2::Round2(QObject* parent) : VectorElement(VectorElement::VectorRound2, parent) {
  setName(QStringLiteral("Round2-%1").arg(getUniqueID()));
  setEnclosedElement(true);
  setAcceptEnableMove(true);
}

Round2::Round2(const Round2& other) : VectorElement(other) {}

Round2& Round2::operator=(const Round2& other) {
  VectorElement::operator=(other);
  return *this;
}

Round2::~Round2() = default;

std::shared_ptr<GraphicsDrawObject> Round2::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (!target)
    target = std::make_shared<Round2>();
  return VectorElement::cloneThis(target);
}

// The result tells whether more points are wanted: true after the first point, false after the
// second, which completes the circle. A point closer than 1e-4 to the last one is ignored and
// still gives true. The base call must come first, because the size is counted after it.
bool Round2::acceptAppend(const Vector3Tpl<double>& position) {
  if (!isPointEqualValid(position))
    return true;
  VectorElement::acceptAppend(position);
  setAcceptAppend(getPoints().size() < 2);
  setCompleteGraphics(!IsAcceptAppend());
  return IsAcceptAppend();
}

vkBBox Round2::getBBox(bool withGLFeatures) {
  vkBBox box = VectorElement::getBBox(withGLFeatures);
  const PositionList points = getKPoints3D();
  // The key points alone span just the diameter: with (0, 0) and (10, 0) their box has no height,
  // while the circle reaches 5 to either side.
  if (points.size() >= 2)
    shapes_detail::addToBox(box, getCircleSamplePoints(shapes_detail::drawingAxis(*this), shapes_detail::kBoxSamples,
                                                       diameterCentreOf(points[0], points[1]), points[1]));
  return box;
}

void Round2::draw(vkGLDrawContext& context) { drawShape(context); }

void Round2::draw2D(vkGLDrawContext& context) {
  Frame2D frame(*this, context);
  QOpenGLFunctions_2_1* gl = frame.gl();
  if (!gl)
    return;
  PositionList points = getKPoints2D();
  // While the second point is still missing, the mouse point stands in for it, so the circle
  // follows the cursor.
  if (IsAcceptAppend() && !isCompleteGraphics() && getMoveKpoint())
    points.append(getMoveKpoint()->getPoint2d());
  if (points.size() != 2)
    return;
  const PositionList samples = shapes_detail::toPositionList(getCircleSamplePoints(
      P(0.0, 0.0, 1.0), shapes_detail::kWindowSamples, diameterCentreOf(points[0], points[1]), points[0]));
  drawStrip2D(gl, samples);
  if (isStatus(StatusTrimPreview)) {
    // The frame's destructor restores line width and stipple but not the colour; the next frame
    // sets its own.
    setDrawLineStyle(StyleSolid);
    gl->glLineWidth(getWidth() + 0.6f);
    gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    const PositionList aux = getAuxControlPoint2D();
    // Three auxiliary points describe the arc to highlight; with fewer, the whole circle is
    // highlighted.
    drawStrip2D(gl, aux.size() >= 3 ? shapes_detail::toPositionList(createCircularArcPoints(
                                          aux[0], aux[1], aux[2], shapes_detail::kWindowSamples))
                                    : samples);
  }
}

void Round2::draw3D(vkGLDrawContext& /*context*/) {
  const PositionList window = getKPoints2D();
  const bool known = window.size() >= 2;
  // The radius in the window, not the one in space, goes into the sample count and the outline
  // frame; it is 0 while the window points are missing.
  const double r = known ? diameterWindowRadiusOf(window[0], window[1]) : 0.0;
  const int n = shapes_detail::circleSampleCount3D(r, known);
  shapes_detail::OutlineFrame3D frame(*this, glFunctions(), getWidth() + 0.8f, r);
  const PositionList points = getKPoints3D();
  if (!frame.gl() || !isCompleteGraphics() || points.size() != 2)
    return;
  drawStrip3D(frame.gl(), shapes_detail::toPositionList(getCircleSamplePoints(
                              shapes_detail::drawingAxis(*this), n, diameterCentreOf(points[0], points[1]), points[0])));
}

bool Round2::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  const PositionList window = getKPoints2D();
  if (window.size() < 2)
    return false;
  // Normalized because the rectangle may be dragged in any direction, which would otherwise give a
  // negative width or height.
  const QRectF rect = QRectF(QPointF(first.x, first.y), QPointF(second.x, second.y)).normalized();
  if (rect.contains(QPointF(window[0].x, window[0].y)))
    return true;
  // The centre counts as a hit just for a rectangle narrower than 40 window units, that is, for a
  // click or a small drag.
  if (rect.width() < 40.0) {
    P centre;
    const PositionList points = getKPoints3D();
    if (calccCircleCenterPoint({points.begin(), points.end()}, getType(), centre)) {
      const P c = pToView2d(centre);
      if (rect.contains(QPointF(c.x, c.y)))
        return true;
    }
  }
  const std::vector<P> samples =
      getCircleSamplePoints(P(0.0, 0.0, 1.0), shapes_detail::kWindowSamples, diameterCentreOf(window[0], window[1]), window[1]);
  // Indices up to 199 are read below, so a shorter list is refused.
  if (samples.size() < 200)
    return false;
  return isCircleIntersectRect2D(samples[0], samples[100], samples[199], first, second);
}

int Round2::getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& pick, Vector3Tpl<double>& adsorbed,
                                              std::shared_ptr<GraphicsDrawObject> /*drawn*/) {
  const PositionList points = getKPoints3D();
  if (!isCompleteGraphics() || points.size() < 2)
    return -1;
  const int kind = exeCircleCenterPointsAdsorbed(pick, {points.begin(), points.end()}, getType(), adsorbed);
  if (kind >= 0)
    return kind;
  // Reached when neither a key point nor the centre is near enough. No distance is tested here, so
  // 1 comes back however far the pick is from the circle, and the caller has to judge `adsorbed`
  // itself.
  adsorbed = geometryUtils::getCircleClosestPoint(diameterCentreOf(points[0], points[1]), diameterRadiusOf(points[0], points[1]), pick);
  return 1;
}

int Round2::exeGraphicsElementObjectTrim(const Vector3Tpl<double>& pick, const int& mode) {
  return shapes_detail::trimCircle(*this, pick, mode);
}

}  // namespace GraphicsVector
}  // namespace KT
