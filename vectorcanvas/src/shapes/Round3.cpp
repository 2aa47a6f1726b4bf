/*
 * Builds, draws, selects and snaps to the circle through three key points. Its centre and radius
 * are solved anew at each use, through windowCircle for the window points and through the circle
 * routines for the 3-D ones, and each user has to cope with points that give no circle. While the
 * shape is being drawn, two points show as a straight line and the third, at first the mouse
 * point, turns it into a circle. The trim is handed to the routine shared by the circles.
 */
#include "vectorcanvas/Round3.h"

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

}  // namespace

Round3::Round3(QObject* parent) : VectorElement(VectorElement::VectorRound3, parent) {
  setName(QStringLiteral("Round3-%1").arg(getUniqueID()));
  setEnclosedElement(true);
  setAcceptEnableMove(true);
}

Round3::Round3(const Round3& other) : VectorElement(other) {}

Round3& Round3::operator=(const Round3& other) {
  VectorElement::operator=(other);
  return *this;
}

Round3::~Round3() = default;

std::shared_ptr<GraphicsDrawObject> Round3::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (!target)
    target = std::make_shared<Round3>();
  return VectorElement::cloneThis(target);
}

// Returns true until the third point is in, then false with the shape complete. A point closer
// than 1e-4 to the last one is dropped without ending the input.
bool Round3::acceptAppend(const Vector3Tpl<double>& position) {
  if (!isPointEqualValid(position))
    return true;
  VectorElement::acceptAppend(position);
  setAcceptAppend(getPoints().size() < 3);
  setCompleteGraphics(!IsAcceptAppend());
  return IsAcceptAppend();
}

vkBBox Round3::getBBox(bool withGLFeatures) {
  vkBBox box = VectorElement::getBBox(withGLFeatures);
  const PositionList points = getKPoints3D();
  P centre;
  double radius = 0.0;
  // A circle can reach well beyond its three points, so samples of it widen the box. When no
  // circle can be made, the box of the key points stands.
  if (points.size() >= 3 && geometryUtils::getCenterOfCircle({points.begin(), points.end()}, centre, radius))
    shapes_detail::addToBox(
        box, getCircleSamplePoints(shapes_detail::drawingAxis(*this), shapes_detail::kBoxSamples, centre, points[1]));
  return box;
}

void Round3::draw(vkGLDrawContext& context) { drawShape(context); }

void Round3::drawPolylines(QOpenGLFunctions_2_1* gl, const PositionList& points) const {
  if (points.size() >= 2)
    drawStrip2D(gl, points);
}

// Fails when the points give no circle, as when the three lie on one line in the window, which
// also happens to a proper circle seen edge-on. The finite tests catch results that overflow for
// nearly straight points. Example: (0, 0), (2, 0) and (0, 2) give centre (1, 1) and radius about
// 1.414.
bool Round3::windowCircle(const PositionList& window, Vector3Tpl<double>& centre, double& radius) const {
  if (window.size() < 3)
    return false;
  return getCenterOfCircle({flat(window[0]), flat(window[1]), flat(window[2])}, centre, radius) &&
         std::isfinite(centre.x) && std::isfinite(centre.y) && std::isfinite(radius);
}

void Round3::draw2D(vkGLDrawContext& context) {
  Frame2D frame(*this, context);
  QOpenGLFunctions_2_1* gl = frame.gl();
  if (!gl)
    return;
  PositionList points = getKPoints2D();
  // The mouse point counts as the next key point, so with two points placed the circle through the
  // cursor is already shown.
  if (IsAcceptAppend() && !isCompleteGraphics() && getMoveKpoint())
    points.append(getMoveKpoint()->getPoint2d());
  // Fewer than three points fix no circle: two are joined by a line and a single one draws nothing
  // here.
  if (points.size() < 3) {
    drawPolylines(gl, points);
    return;
  }
  P centre;
  double radius = 0.0;
  if (!windowCircle(points, centre, radius))
    return;
  // The second key point lies on the circle, so together with the centre it fixes the radius of
  // the samples.
  const PositionList samples = shapes_detail::toPositionList(
      getCircleSamplePoints(P(0.0, 0.0, 1.0), shapes_detail::kWindowSamples, centre, flat(points[1])));
  drawStrip2D(gl, samples);
  if (isStatus(StatusTrimPreview)) {
    // Overrides the style, width and colour the frame has set; the arc is then drawn over the
    // circle already on screen.
    setDrawLineStyle(StyleSolid);
    gl->glLineWidth(getWidth() + 0.6f);
    gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    const PositionList aux = getAuxControlPoint2D();
    drawStrip2D(gl, aux.size() >= 3 ? shapes_detail::toPositionList(createCircularArcPoints(
                                          aux[0], aux[1], aux[2], shapes_detail::kWindowSamples))
                                    : samples);
  }
}

void Round3::draw3D(vkGLDrawContext& /*context*/) {
  const PositionList window = getKPoints2D();
  P windowCentre;
  double r = 0.0;
  const bool known = windowCircle(window, windowCentre, r);
  // windowCircle may have written a radius before it failed, for instance an infinite one, so it
  // is reset before use.
  if (!known)
    r = 0.0;
  const int n = shapes_detail::circleSampleCount3D(r, known);
  shapes_detail::OutlineFrame3D frame(*this, glFunctions(), getWidth() + 0.8f, r);
  const PositionList points = getKPoints3D();
  // Checked again on the 3-D points, since the window test above only decides the sample count and
  // the frame's radius.
  if (!frame.gl() || !isCompleteGraphics() || points.size() < 3)
    return;
  // The 3-D circle comes from the host's routine.
  P centre;
  double radius = 0.0;
  if (!geometryUtils::getCenterOfCircle({points.begin(), points.end()}, centre, radius))
    return;
  drawStrip3D(frame.gl(), shapes_detail::toPositionList(
                              getCircleSamplePoints(shapes_detail::drawingAxis(*this), n, centre, points[1])));
}

bool Round3::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  const PositionList window = getKPoints2D();
  if (window.size() < 3)
    return false;
  const QRectF rect = QRectF(QPointF(first.x, first.y), QPointF(second.x, second.y)).normalized();
  P centre;
  double radius = 0.0;
  if (!windowCircle(window, centre, radius))
    return false;
  // Unlike the test further down, this one accepts the centre of the window circle for a rectangle
  // of any width.
  if (rect.contains(QPointF(centre.x, centre.y)))
    return true;
  // In a tilted view the projected 3-D centre differs from the centre of the circle through the
  // window points, so a small rectangle is tried on both.
  if (rect.width() < 40.0) {
    P centre3;
    const PositionList points = getKPoints3D();
    if (calccCircleCenterPoint({points.begin(), points.end()}, getType(), centre3)) {
      const P c = pToView2d(centre3);
      if (rect.contains(QPointF(c.x, c.y)))
        return true;
    }
  }
  const std::vector<P> samples =
      getCircleSamplePoints(P(0.0, 0.0, 1.0), shapes_detail::kWindowSamples, centre, flat(window[1]));
  // The intersection test takes samples 0, 100 and 199, three points spread over the circle, so
  // all 200 must be there.
  if (samples.size() < 200)
    return false;
  return isCircleIntersectRect2D(samples[0], samples[100], samples[199], first, second);
}

int Round3::getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& pick, Vector3Tpl<double>& adsorbed,
                                              std::shared_ptr<GraphicsDrawObject> /*drawn*/) {
  const PositionList points = getKPoints3D();
  if (!isCompleteGraphics() || points.size() < 3)
    return -1;
  const std::vector<P> list(points.begin(), points.end());
  // Key points and centre go before the curve: this gives 0 when one of them is within the
  // snapping distance, and the closest point on the circle is tried only after that.
  const int kind = exeCircleCenterPointsAdsorbed(pick, list, getType(), adsorbed);
  if (kind >= 0)
    return kind;
  P centre;
  double radius = 0.0;
  // Without a finite circle there is no closest point, and `adsorbed` is left as it was.
  if (!getCenterOfCircle({list[0], list[1], list[2]}, centre, radius) || !std::isfinite(radius))
    return -1;
  // The pick's distance from the circle is not tested, so a complete circle gives 1 for a pick
  // anywhere.
  adsorbed = geometryUtils::getCircleClosestPoint(centre, radius, pick);
  return 1;
}

int Round3::exeGraphicsElementObjectTrim(const Vector3Tpl<double>& pick, const int& mode) {
  return shapes_detail::trimCircle(*this, pick, mode);
}

}  // namespace GraphicsVector
}  // namespace KT
