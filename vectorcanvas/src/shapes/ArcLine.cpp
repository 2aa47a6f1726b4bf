/*
 * Handles an arc through three key points: drawing it in the window and in 3-D, selecting,
 * snapping, extending and trimming it. acceptAppend collects the points, and while the third is
 * awaited draw2D completes the arc with the moving point. Drawing, bounding box, selection and
 * snapping work on points sampled along the arc, so the curve is treated as short segments. A
 * preview of an extension or a trim leaves its result in the moving point or in the auxiliary
 * points, where draw2D and drawArcline pick it up; the same calls with 0 carry out the change.
 */
#include "vectorcanvas/ArcLine.h"

#include "../ParallelSection.h"
#include "CircleSupport.h"
#include "CurveTrim.h"

#include "vectorcanvas/KPoint.h"

#include "vkGLDrawContext.h"

#include <QDebug>
#include <QLineF>
#include <QOpenGLFunctions_2_1>
#include <QRectF>

#include <cmath>
#include <limits>

namespace KT {
namespace GraphicsVector {

using shapes_detail::flat;
using P = Vector3Tpl<double>;

namespace {

// Reads the first three points unchecked, so a caller must have made sure that they exist.
std::vector<P> arcSamples(const VectorElement::PositionList& points, int count) {
  return VectorMainipulation::createCircularArcPoints(points[0], points[1], points[2], count);
}

// Rounds each coordinate to float before subtracting, whereas floatDistance subtracts in double
// first. Points less than 0.01 apart count as one.
bool sameFloatPoint(const P& a, const P& b) {
  const float dx = static_cast<float>(a.x) - static_cast<float>(b.x);
  const float dy = static_cast<float>(a.y) - static_cast<float>(b.y);
  const float dz = static_cast<float>(a.z) - static_cast<float>(b.z);
  return (dx == 0.0f && dy == 0.0f && dz == 0.0f) || std::sqrt(dx * dx + dy * dy + dz * dz) < 0.01f;
}

float floatDistance(const P& a, const P& b) {
  const float dx = static_cast<float>(a.x - b.x);
  const float dy = static_cast<float>(a.y - b.y);
  const float dz = static_cast<float>(a.z - b.z);
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

ArcLine::ArcLine(QObject* parent) : VectorElement(VectorElement::VectorArcLine, parent) {
  setName(QStringLiteral("ArcLine-%1").arg(getUniqueID()));
  setEnclosedElement(false);
  setAcceptEnableMove(true);
}

ArcLine::ArcLine(const ArcLine& other) : VectorElement(other) {}

ArcLine& ArcLine::operator=(const ArcLine& other) {
  VectorElement::operator=(other);
  return *this;
}

ArcLine::~ArcLine() = default;

// Without a target a new ArcLine is made, so that the base class gets an object of this type to
// work on.
std::shared_ptr<GraphicsDrawObject> ArcLine::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (!target)
    target = std::make_shared<ArcLine>();
  return VectorElement::cloneThis(target);
}

// Returns whether more points are wanted. A position refused by the validity test adds nothing and
// returns true, so input goes on. The size is read after the base class has appended: with the
// third point the arc stops accepting, becomes complete and the call returns false.
bool ArcLine::acceptAppend(const Vector3Tpl<double>& position) {
  if (!isPointEqualValid(position))
    return true;
  VectorElement::acceptAppend(position);
  setAcceptAppend(getPoints().size() < 3);
  setCompleteGraphics(!IsAcceptAppend());
  return IsAcceptAppend();
}

// The arc can bulge beyond its key points: with keys at 0, 10 and 180 degrees the highest key lies
// at about 0.17 of the radius, while the arc rises to the full radius. Ten samples widen the box
// once drawing has ended.
vkBBox ArcLine::getBBox(bool withGLFeatures) {
  vkBBox box = VectorElement::getBBox(withGLFeatures);
  const PositionList points = getKPoints3D();
  if (!isGraphicsDrawing() && points.size() >= 3)
    shapes_detail::addToBox(box, arcSamples(points, shapes_detail::kBoxSamples));
  return box;
}

void ArcLine::draw(vkGLDrawContext& context) { drawShape(context); }

void ArcLine::drawPolylines(QOpenGLFunctions_2_1* gl, const PositionList& points) const {
  if (points.size() >= 2)
    drawStrip2D(gl, points);
}

// Draws samples that are already computed. The trim preview is added in the window only, since the
// 3-D branch returns first.
void ArcLine::drawArcline(QOpenGLFunctions_2_1* gl, const PositionList& points, bool in3D) {
  if (in3D) {
    drawStrip3D(gl, points);
    return;
  }
  drawStrip2D(gl, points);
  if (!isStatus(StatusTrimPreview))
    return;
  // trimArc stores the piece to remove here when it previews. With fewer than three auxiliary
  // points, as when the trim found nothing to cut at, the whole arc is highlighted instead.
  PositionList piece = getAuxControlPoint2D();
  if (piece.size() < 3)
    piece = getKPoints2D();
  if (piece.size() < 3)
    return;
  // Drawn after the arc itself and 0.6 wider, so the white piece covers the line beneath it.
  setDrawLineStyle(StyleSolid);
  gl->glLineWidth(getWidth() + 0.6f);
  gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
  drawStrip2D(gl, shapes_detail::toPositionList(arcSamples(piece, shapes_detail::kWindowSamples)));
}

void ArcLine::draw2D(vkGLDrawContext& context) {
  Frame2D frame(*this, context);
  QOpenGLFunctions_2_1* gl = frame.gl();
  if (!gl)
    return;
  PositionList points = getKPoints2D();
  // Counted before the moving point joins the list, so that the index test of the extension below
  // refers to stored key points only.
  const int keyCount = points.size();
  if (IsAcceptAppend() && !isCompleteGraphics() && getMoveKpoint())
    points.append(getMoveKpoint()->getPoint2d());
  // The cross product is twice the area of the triangle of the three points. For (0,0), (50,0.02),
  // (100,0) it is 2, below 3, and straight lines are drawn; with 0.1 in place of 0.02 it is 10 and
  // an arc is sampled. The size test comes first because points[2] may not exist.
  const bool nearlyStraight =
      points.size() < 3 || std::abs((points[2].y - points[0].y) * (points[1].x - points[0].x) -
                                    (points[1].y - points[0].y) * (points[2].x - points[0].x)) < 3.0;
  if (nearlyStraight) {
    drawPolylines(gl, points);
  } else {
    points = shapes_detail::toPositionList(arcSamples(points, shapes_detail::kWindowSamples));
    drawArcline(gl, points, false);
  }
  if (isStatus(StatusExtendPreview)) {
    setDrawLineStyle(StyleDash);
    gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    const int index = getPointCurrentIndex();
    // Here points holds the samples, not the keys; 198 and 199 are the last two of 200. The end,
    // its neighbouring sample and the target fix the circle, and their order makes the dashed arc
    // run outward from the end. If a condition fails, the points drawn before are drawn again in
    // dashes.
    if (index >= 0 && index < keyCount && points.size() >= 200 && getMoveKpoint()) {
      const P to = getMoveKpoint()->getPoint2d();
      points = shapes_detail::toPositionList(
          index == 0 ? createCircularArcPoints(points[1], points[0], to, shapes_detail::kWindowSamples)
                     : createCircularArcPoints(points[198], points[199], to, shapes_detail::kWindowSamples));
    }
    drawArcline(gl, points, false);
  }
}

// The radius is measured in the window, not in space, because it decides whether the outline looks
// small enough to be drawn thin. The frame restores the line and blending state when it goes out
// of scope.
void ArcLine::draw3D(vkGLDrawContext& /*context*/) {
  const PositionList window = getKPoints2D();
  double r = 0.0;
  if (window.size() > 2) {
    // Points on one line give a non-finite radius: drawn as a large arc.
    P centre;
    calcCenterCircle({flat(window[0]), flat(window[1]), flat(window[2])}, centre, r);
  }
  shapes_detail::OutlineFrame3D frame(*this, glFunctions(), getWidth(), r);
  const PositionList points = getKPoints3D();
  if (frame.gl() && isCompleteGraphics() && points.size() > 2)
    drawArcline(frame.gl(), shapes_detail::toPositionList(arcSamples(points, shapes_detail::kWindowSamples)), true);
}

// Takes two opposite window corners in any order. The sampled arc is tested first, then its
// centre, and last the base class decides.
bool ArcLine::acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) {
  const PositionList points = getKPoints3D();
  if (points.size() < 3)
    return false;
  // Two equal key points leave no circle to sample.
  if (isPointEqual(points[0], points[1]) || isPointEqual(points[1], points[2]) || isPointEqual(points[0], points[2]))
    return false;
  const QRectF rect = QRectF(QPointF(first.x, first.y), QPointF(second.x, second.y)).normalized();
  const PositionList window = getKPoints2D();
  const std::vector<P> samples = arcSamples(window, shapes_detail::kWindowSamples);
  for (size_t i = 0; i + 1 < samples.size(); ++i)
    if (isLineIntersectsRect(QLineF(samples[i].x, samples[i].y, samples[i + 1].x, samples[i + 1].y), rect))
      return true;
  // A rectangle narrower than 40 also selects the arc by its centre. Key points on one line may
  // give a centre that is not finite, which must not reach the test.
  if (rect.width() < 40.0) {
    P centre;
    double radius = 0.0;
    if (calcCenterCircle({flat(window[0]), flat(window[1]), flat(window[2])}, centre, radius) &&
        std::isfinite(centre.x) && std::isfinite(centre.y) && rect.contains(QPointF(centre.x, centre.y)))
      return true;
  }
  return VectorElement::acceptSelected(rect);
}

// Returns -1 for no snap, the kind found by exeCircleCenterPointsAdsorbed if that succeeds, 0 for
// a place on a key point and 1 for elsewhere on the arc. The adsorbed position is set from the
// samples only after the loop has succeeded.
int ArcLine::getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& pick, Vector3Tpl<double>& adsorbed,
                                               std::shared_ptr<GraphicsDrawObject> /*drawn*/) {
  const PositionList points = getKPoints3D();
  if (!isCompleteGraphics() || points.size() < 3)
    return -1;
  const std::vector<P> keys(points.begin(), points.end());
  const int kind = exeCircleCenterPointsAdsorbed(pick, keys, VectorArcLine, adsorbed);
  if (kind >= 0)
    return kind;
  const std::vector<P> samples = arcSamples(points, shapes_detail::kWindowSamples);
  // With no samples this is -1 and the loop does not run.
  const int segments = static_cast<int>(samples.size()) - 1;
  double best = std::numeric_limits<double>::max();
  P winner;
  bool found = false;
  bool failed = false;
#pragma omp parallel for schedule(static)
  for (int i = 0; i < segments; ++i) {
    // An exception must not leave the loop body: it would end the process.
    try {
      P q;
      calcProximitySegmentNearestPoint(pick, samples[static_cast<size_t>(i)], samples[static_cast<size_t>(i) + 1], q);
      // The limit applies to the scaled distance: with a scale of 0.5, a point 2 units away counts
      // as 4.
      const double d = (q - pick).norm() / m_dEquivalentScale;
      if (d >= m_dAdsorptiondistance)
        continue;
      // The comparison and the three writes form one critical section; otherwise another thread
      // could change best in between and leave a winner that does not match it.
      VECTORCANVAS_SHARED_CRITICAL {
        if (d < best) {
          best = d;
          winner = q;
          found = true;
        }
      }
    } catch (...) {
      VECTORCANVAS_SHARED_CRITICAL
      failed = true;
    }
  }
  // One failed segment discards the whole result, even if another thread found a point.
  if (failed) {
    qDebug() << " error! exception!";
    return -1;
  }
  if (!found)
    return -1;
  adsorbed = winner;
  for (const P& key : keys)
    if (sameFloatPoint(winner, key))
      return 0;
  return 1;
}

// Moves the end nearer to the pick to the closest crossing with another element. Closeness is the
// straight distance from that end, not the length along the arc. Returns 0 on success and -1 when
// the arc is incomplete, nothing is met or a test threw.
int ArcLine::exeGraphicsElementObjectExtend(const Vector3Tpl<double>& pick, int preview) {
  const KPointList keyPoints = getPoints();
  const PositionList points = getKPoints3D();
  if (!isCompleteGraphics() || points.size() < 3)
    return -1;
  const std::vector<P> arc(points.begin(), points.end());
  // Only 0 or 2 can result, as the middle key is no end. draw2D reads this index to know which
  // side to extend.
  const int index = calcDistance(pick, arc[0]) < calcDistance(pick, arc[2]) ? 0 : 2;
  setPointCurrentIndex(index);
  const P end = arc[static_cast<size_t>(index)];
  std::vector<std::shared_ptr<VectorElement>> others = getGraphicsVectorElementS();
  removeVectorElement(others, getUniqueID());
  const QVector3D normal = [this] {
    const P a = shapes_detail::drawingAxis(*this);
    return QVector3D(static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z));
  }();
  // Null if no shared pointer owns this arc; the equality test in the loop is then skipped.
  const std::shared_ptr<VectorElement> me =
      std::const_pointer_cast<VectorElement>(std::static_pointer_cast<const VectorElement>(weak_from_this().lock()));
  float best = std::numeric_limits<float>::max();
  P target;
  bool found = false;
  bool failed = false;
  const int n = static_cast<int>(others.size());
#pragma omp parallel for schedule(static)
  for (int i = 0; i < n; ++i) {
    const std::shared_ptr<VectorElement>& other = others[static_cast<size_t>(i)];
    if (!other || other.get() == this || (me && other->isVectorElementEqual(me)))
      continue;
    // An exception must not leave the loop body: it would end the process.
    try {
      const PositionList list = other->getKPoints3D();
      std::vector<P> shape(list.begin(), list.end());
      std::vector<P> candidates;
      switch (other->getType()) {
        case VectorLine:
        case VectorPolyline:
          polylinesCircleArcIntersection(shape, arc, candidates, false);
          break;
        case VectorArcLine:
          circleArcCircleArcIntersection(arc, shape, candidates, false);
          calcPointOnCircleArcSegmentPoint(candidates, shape);
          break;
        case VectorRectangle2:
        case VectorRectangle3:
          circleArcRectangleIntersection(arc, shape, candidates, false);
          break;
        case VectorRound3:
        case VectorRound2:
        case VectorRoundR:
          circleArcCircleIntersection(arc, shape, other->getType(), candidates, false);
          calcPointOnCircleSegmentPoint(candidates, other->getType(), shape, normal);
          break;
        default:
          break;
      }
      for (const P& c : candidates) {
        // Crossings at the arc's own key points are passed over, and the 0.01 limit below drops
        // those at the present end, which would extend nothing.
        if (isKPointLocation(c))
          continue;
        const float d = floatDistance(end, c);
        VECTORCANVAS_SHARED_CRITICAL {
          if (d < best && floatDistance(c, end) > 0.01f) {
            best = d;
            target = c;
            found = true;
          }
        }
      }
    } catch (...) {
      VECTORCANVAS_SHARED_CRITICAL
      failed = true;
    }
  }
  if (failed) {
    qDebug() << " error! exception!";
    return -1;
  }
  if (!found)
    return -1;
  // A preview leaves the key points alone and puts the target in the moving point, creating it if
  // needed. Otherwise the chosen end itself moves.
  if (preview != 0) {
    if (!getMoveKpoint())
      setMoveKpoint(makeOwnPoint(target));
    getMoveKpoint()->setPoint3d(target);
  } else {
    keyPoints[index]->setPoint3d(target);
  }
  return 0;
}

int ArcLine::exeGraphicsElementObjectTrim(const Vector3Tpl<double>& pick, const int& mode) {
  return shapes_detail::trimArc(*this, pick, mode);
}

}  // namespace GraphicsVector
}  // namespace KT
