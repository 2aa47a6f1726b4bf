#pragma once

#include "vectorcanvas/GraphicsDrawType.h"
#include "vectorcanvas_export.h"

#include "Vector2Tpl.h"
#include "Vector3Tpl.h"
#include "vkGLCameraParameters.h"

#include <QVector3D>

class QLineF;
class QRectF;

#include <memory>
#include <vector>

namespace KT {
namespace GraphicsVector {

class GraphicsDrawObject;
class VectorElement;

// The geometry toolbox of the drawing. Nearly everything is static and works
// on host points; the elements and the control point derive from it so that
// the few members (which keep no state) can be called on any of them, and
// they override its three virtual tool hooks.
//
// World and view: a world point p goes to the view with pToView2d (x and y
// in window pixels with the origin at the lower left, z the window depth);
// a 2-D view result (x, y) comes back with unpToView3d(x, y, 0), which puts
// it onto the current drawing's plane. Thresholds given in pixels below are
// distances in that view.
class VECTORCANVAS_EXPORT VectorMainipulation {
 public:
  VectorMainipulation() = default;
  VectorMainipulation(const VectorMainipulation&) = default;
  VectorMainipulation& operator=(const VectorMainipulation&) = default;

  // -- tool hooks of the elements, in this order; -1: nothing done.
  virtual ~VectorMainipulation();
  // The snap position of `position` on `object`; here the handle is let go.
  virtual int getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& position, Vector3Tpl<double>& adsorbed,
                                                std::shared_ptr<GraphicsDrawObject> object);
  virtual int exeGraphicsElementObjectExtend(const Vector3Tpl<double>& pick, int mode);
  virtual int exeGraphicsElementObjectTrim(const Vector3Tpl<double>& pick, const int& mode);

  // -- process-wide values (no lock; only the GUI thread writes them). The
  // elements read both directly.
  // The snapping distance in world units.
  static double m_dAdsorptiondistance;
  // The drawing's equivalent scale; the drawing view stores the adapter's
  // "Scale" here before it snaps.
  static double m_dEquivalentScale;
  static double getAdsorptiondistance();
  static double getEquivalentScale();
  static void setEquivalentScale(const double& scale);

  // -- adapter pass-throughs
  bool isDrawMarkType(MarkType type) const;
  static void getPerpendicularVector(Vector2Tpl<double>& first, Vector2Tpl<double>& second);
  static void setPerpendicularVector(const Vector2Tpl<double>& first, const Vector2Tpl<double>& second);

  // -- projection (the GL formulas of gluProject and gluUnProject). A w of
  // exactly 0, a singular P x M or a viewport without area gives (0, 0, 0).
  static Vector3Tpl<double> pTo2d(const Vector3Tpl<double>& point, vkGLCameraParameters camera);
  // With the adapter's camera.
  static Vector3Tpl<double> pToView2d(const Vector3Tpl<double>& point);
  static Vector3Tpl<double> unpTo3d(const Vector3Tpl<double>& window, vkGLCameraParameters camera);
  // The window point's x and y in single precision, unprojected at depth 0
  // with the adapter's camera and put onto the current drawing's plane;
  // (0, 0, 0) without a current drawing.
  static Vector3Tpl<double> unpToView3d(const Vector3Tpl<double>& window);

  // -- the current drawing through the adapter
  // The adapter's "mouseviewpoint" / "mouselastpvp"; (0, 0, 0) when the
  // property is no vector and does not convert to one.
  Vector3Tpl<double> getCurrentMousePoint() const;
  Vector3Tpl<double> getLastMousePoint() const;
  Vector3Tpl<double> getAcivateEntityGlobalShift() const;
  // The point put onto the current drawing's plane; (0, 0, 0) without one.
  static Vector3Tpl<double> transformEntityPosition(const Vector3Tpl<double>& point);
  static Vector3Tpl<double> toVKVector3d(const QVector3D& point);
  // Rounded to the nearest floats.
  static QVector3D toQVector3D(const Vector3Tpl<double>& point);
  // The current drawing's own list; without a drawing an empty list that
  // stays valid for the whole process.
  const std::vector<std::shared_ptr<GraphicsDrawObject>>& getGraphicsDrawObjectS() const;
  // The shapes (draw type 0) of the current drawing, in drawing order.
  std::vector<std::shared_ptr<VectorElement>> getGraphicsVectorElementS() const;
  // Removes every non-null element of the ID, keeping the order of the rest
  // (null entries stay); true.
  bool removeVectorElement(std::vector<std::shared_ptr<VectorElement>>& elements, unsigned int id) const;

  // -- primitive tests and measures
  static bool isPointNan(const Vector3Tpl<double>& p);
  // False for an empty list.
  static bool isListPointNan(const std::vector<Vector3Tpl<double>>& points);
  // Every coordinate differs by less than 1e-4 (or `tolerance`).
  static bool isPointEqual(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b);
  static bool isPointEqual(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b, const double& tolerance);
  // x and y differ by less than the tolerance; z is not looked at.
  static bool is2DPointEqual(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b, const double& tolerance);
  // x and y differ by less than 1e-4; z is not looked at.
  static bool isVectorEqual(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b);
  // The 3-D distance is below 1e-4.
  static bool isEqualV(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b);
  // |a - b| <= tolerance.
  static bool isAlmostEqual(double a, double b, double tolerance);
  // In single precision: each coordinate rounded to a float, the difference
  // and its length taken in floats, then widened.
  static double calcDistance(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b);
  static double calcDistance(const QVector3D& a, const QVector3D& b);
  // Radians in [0, pi]; 0 for vectors equal per coordinate within 1e-5. The
  // cosine is held within [-1, 1], so rounding gives no NaN.
  static double calcAngle(Vector3Tpl<double> u, Vector3Tpl<double> v);
  // Degrees in [0, 360): from the view line b->a to the view line b->c as
  // QLineF::angleTo measures it; 0 when the arms agree in x and y (1e-5).
  static double calcAngle3DPoint(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                 const Vector3Tpl<double>& c);
  // Degrees by QLineF::angleTo between the first two points of each list, in
  // raw x and y; 0 for a list of fewer than two points or lines whose
  // direction vectors have a cross product below 0.1.
  static double calcLineCrossAngle(const std::vector<Vector3Tpl<double>>& first,
                                   const std::vector<Vector3Tpl<double>>& second);
  // The sine of the turn about `centre` from the last to the current mouse
  // point, positive counter-clockwise about +z; 0 when the cross product's
  // z is at most 1e-6.
  double calcRotationAngle(Vector3Tpl<double> centre) const;
  // `v` turned about the axis through the origin by `angle` radians
  // (right-handed). The axis is used as given: callers pass unit axes.
  Vector3Tpl<double> rotate(Vector3Tpl<double>& v, const Vector3Tpl<double>& axis, double angle) const;
  // The direction leaving the segment through the end nearer the pick:
  // a - b when the pick is strictly nearer a (float distances), else b - a.
  static Vector3Tpl<double> rayDirection(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                         const Vector3Tpl<double>& pick);
  // a when the pick is strictly nearer a, else b.
  static Vector3Tpl<double> rayOriginate(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                         const Vector3Tpl<double>& pick);
  // 0 when p is strictly nearer a, else 1.
  static int segmentNearestPointIndex(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                      const Vector3Tpl<double>& p);
  // |(a - b) . (c - d)| < 1.5, the unnormalised 3-D dot product.
  static bool isLinePerpendicular(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                  const Vector3Tpl<double>& c, const Vector3Tpl<double>& d);
  // The float distances from p to both ends exceed the length by less than
  // 0.001.
  static bool isPointOnSegment(const Vector3Tpl<double>& p, const Vector3Tpl<double>& a,
                               const Vector3Tpl<double>& b);
  // p turned about `centre` by `degrees` in the view plane (counter-clockwise
  // on screen), back on the drawing.
  Vector3Tpl<double> create3DRotatelLine(const Vector3Tpl<double>& p, const Vector3Tpl<double>& centre,
                                         double degrees) const;
  // The screen-aligned rectangle with the opposite corners a and b: a, the
  // top-right corner (b's view x, a's view y), b, the bottom-left corner.
  std::vector<Vector3Tpl<double>> crateAxisRectangle(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b) const;
  // The centre of the single-precision box of the shapes' boxes
  // (annotations, layers and invalid boxes left out); (0, 0, 0) when none.
  static Vector3Tpl<double> getBoundingBoxCenter(std::vector<std::shared_ptr<GraphicsDrawObject>> objects);

  // -- 2-D crossings of two lines in raw x and y (z not looked at), each
  // line given by the first two points of its list. False, with `out` left
  // as it is, for a list of fewer than two points or for direction vectors
  // whose cross product is below 0.1; otherwise out = (x, y, 0).
  // Only a crossing within both segments counts.
  static bool line2DLineIntersection(const std::vector<Vector3Tpl<double>>& first,
                                     const std::vector<Vector3Tpl<double>>& second, Vector3Tpl<double>& out);
  // Also the crossing of the lines extended beyond the segments.
  static bool line2DLineBoundedIntersection(const std::vector<Vector3Tpl<double>>& first,
                                            const std::vector<Vector3Tpl<double>>& second, Vector3Tpl<double>& out);
  // As line2DLineIntersection.
  static bool segment2DSegmentIntersection(const std::vector<Vector3Tpl<double>>& first,
                                           const std::vector<Vector3Tpl<double>>& second, Vector3Tpl<double>& out);

  // -- circles and arcs. An arc is start, a point on the arc, end; its swept
  // angle about the centre c is a = angle(start - c, end - c) when mid lies
  // within it (|angle(start - c, mid - c) + angle(mid - c, end - c) - a| at
  // most 0.001), else 2 pi - a.
  // The 3-D centre and radius of the circle through exactly three points
  // (Cramer's rule). Three points on one line give a non-finite centre and
  // still true; any other count gives false with the outputs unchanged.
  static bool calcCenterCircle(const std::vector<Vector3Tpl<double>>& points, Vector3Tpl<double>& centre,
                               double& radius);
  bool getCenterOfCircle(const std::vector<Vector3Tpl<double>>& points, Vector3Tpl<double>& centre,
                         double& radius) const;
  // The arc's swept angle about `centre` (radians); 0 for fewer than three
  // points. The radius is not used.
  static double calcArcAngle(Vector3Tpl<double> centre, double radius, std::vector<Vector3Tpl<double>> arc);
  // `count` points from start through mid to end, start and end copied
  // exactly; empty for a count of 0 or less. Points on one line give points
  // along start - mid - end.
  static std::vector<Vector3Tpl<double>> createCircularArcPoints(const Vector3Tpl<double>& start,
                                                                 const Vector3Tpl<double>& mid,
                                                                 const Vector3Tpl<double>& end, int count);
  // `count` points along the shorter arc from mid to end of the circle
  // through the three points; the caller's start becomes mid.
  std::vector<Vector3Tpl<double>> createCircularArcSegmentPoints(Vector3Tpl<double>& start, Vector3Tpl<double>& mid,
                                                                 Vector3Tpl<double>& end, int count) const;
  // count + 2 points: first, then `first` turned about the axis through
  // `centre` by 2 pi i / count for i = 0 .. count - 1, then first again.
  std::vector<Vector3Tpl<double>> getCircleSamplePoints(Vector3Tpl<double> axis, int count,
                                                        const Vector3Tpl<double>& centre,
                                                        const Vector3Tpl<double>& first) const;
  // The arc of an angle mark: start, then start turned clockwise about +z
  // through `centre` by i / 50 of the angle for i = 0 .. 49 (51 points).
  std::vector<Vector3Tpl<double>> create2DAngelArc(const Vector3Tpl<double>& start, const Vector3Tpl<double>& centre,
                                                   double degrees) const;
  // Whether p, a point of the arc's circle, lies on the arc (decided on
  // screen); false unless the arc has exactly three points.
  static bool isCircleArconBoundedSide(const std::vector<Vector3Tpl<double>>& arc, const Vector3Tpl<double>& p);
  // The centre of a circle element of type 3, 6, 7 or 8, found on screen
  // and put back on the drawing.
  bool calccCircleCenterPoint(const std::vector<Vector3Tpl<double>>& points, const int& type,
                              Vector3Tpl<double>& centre) const;
  // p becomes the point of the list nearest to it (float distances); false
  // for an empty list.
  static bool calcPointNearestPoints(Vector3Tpl<double>& p, const std::vector<Vector3Tpl<double>>& points);
  // Snaps p (or every point of the list) to the nearest of 200 samples of
  // the arc.
  static bool calcPointOnCircleArcSegmentPoint(Vector3Tpl<double>& p, const std::vector<Vector3Tpl<double>>& arc);
  static bool calcPointOnCircleArcSegmentPoint(std::vector<Vector3Tpl<double>>& points,
                                               const std::vector<Vector3Tpl<double>>& arc);
  // Snaps every point to the nearest of 200 samples of a circle element of
  // type 6, 7 or 8 about `normal`.
  bool calcPointOnCircleSegmentPoint(std::vector<Vector3Tpl<double>>& points, int type,
                                     const std::vector<Vector3Tpl<double>>& circle, QVector3D normal) const;
  // Some sample lies closer to p than the snapping distance.
  static bool isOnCircleSegment(const Vector3Tpl<double>& p, const std::vector<Vector3Tpl<double>>& samples);
  // Trim pieces: of 1000 samples of arc A (or of the circle's points), those
  // that 500 (1000) samples of arc B do not come near on screen.
  std::vector<Vector3Tpl<double>> createAcrSourceRemoveArc(std::vector<Vector3Tpl<double>> arcA,
                                                           const std::vector<Vector3Tpl<double>>& arcB) const;
  // The pieces of arc A before the first and after the last sample that arc
  // B covers (0.5 pixels), each only with more than 9 points.
  std::vector<std::vector<Vector3Tpl<double>>> createAcrSourceRemoveArcList(
      std::vector<Vector3Tpl<double>> arcA, const std::vector<Vector3Tpl<double>>& arcB) const;
  std::vector<Vector3Tpl<double>> createAcrSourceRemoveCircle(std::vector<Vector3Tpl<double>> circle,
                                                              const std::vector<Vector3Tpl<double>>& arcB) const;

  // -- exact crossings of circles and arcs, found on screen in CGAL's exact
  // circular kernel and put back on the drawing, in the kernel's order.
  // Circle operands are typed (3 arc, 6 three points, 7 diameter, 8 centre
  // and a point); a three-point operand is always the circle through its
  // first three points. Members that do not say they catch let the kernel's
  // error through as a std::exception (two identical circles).
  // Crossings on the segment a-b; catches every error (logged, out emptied,
  // false).
  static bool segmentCircleIntersection(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                        const std::vector<Vector3Tpl<double>>& circle, const int& type,
                                        std::vector<Vector3Tpl<double>>& out);
  // Appends; true when the kernel found crossings, even if the arc filters
  // dropped them all. Catches every error (logged, out emptied, false).
  static bool circleCircleIntersection(std::vector<Vector3Tpl<double>> first, const int& firstType,
                                       std::vector<Vector3Tpl<double>> second, const int& secondType,
                                       std::vector<Vector3Tpl<double>>& out);
  static bool circle3CircleIntersection(const std::vector<Vector3Tpl<double>>& arc,
                                        const std::vector<Vector3Tpl<double>>& circle, const int& type,
                                        std::vector<Vector3Tpl<double>>& out);
  static bool circleCircle3Intersection(const std::vector<Vector3Tpl<double>>& first,
                                        const std::vector<Vector3Tpl<double>>& second,
                                        std::vector<Vector3Tpl<double>>& out);
  // The arc members keep the crossings on the arc (onArc) or on the rest of
  // its circle.
  static bool circleArcCircleIntersection(const std::vector<Vector3Tpl<double>>& arc,
                                          const std::vector<Vector3Tpl<double>>& circle, const int& type,
                                          std::vector<Vector3Tpl<double>>& out, const bool& onArc);
  static bool circleArcCircleArcIntersection(const std::vector<Vector3Tpl<double>>& first,
                                             const std::vector<Vector3Tpl<double>>& second,
                                             std::vector<Vector3Tpl<double>>& out, const bool& onArc);
  // Appends.
  static bool circleArcCircle3Intersection(const std::vector<Vector3Tpl<double>>& arc,
                                           const std::vector<Vector3Tpl<double>>& second,
                                           std::vector<Vector3Tpl<double>>& out, const bool& onArc);
  static bool circleArcRectangleIntersection(const std::vector<Vector3Tpl<double>>& arc,
                                             const std::vector<Vector3Tpl<double>>& corners,
                                             std::vector<Vector3Tpl<double>>& out, const bool& onArc);
  // Crossings strictly between the segment's ends.
  static bool segmentCircle3Intersection(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                         const std::vector<Vector3Tpl<double>>& arc,
                                         std::vector<Vector3Tpl<double>>& out);
  static bool segmentCircleArcIntersection(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                           const std::vector<Vector3Tpl<double>>& arc,
                                           std::vector<Vector3Tpl<double>>& out, const bool& onArc);
  static bool polylinesCircleIntersection(std::vector<Vector3Tpl<double>> polyline, const bool& closed,
                                          std::vector<Vector3Tpl<double>> circle, const int& type,
                                          std::vector<Vector3Tpl<double>>& out);
  static bool polylinesCircleArcIntersection(const std::vector<Vector3Tpl<double>>& polyline,
                                             const std::vector<Vector3Tpl<double>>& arc,
                                             std::vector<Vector3Tpl<double>>& out, const bool& onArc);
  // Crossings of the ray from O along D that lie between O and O + D on
  // screen; true when some crossing lies ahead of O.
  static bool rayCircleIntersection(const Vector3Tpl<double>& origin, const Vector3Tpl<double>& direction,
                                    const std::vector<Vector3Tpl<double>>& circle, const int& type,
                                    std::vector<Vector3Tpl<double>>& out);
  static bool rayCircleArcIntersection(const Vector3Tpl<double>& origin, const Vector3Tpl<double>& direction,
                                       const std::vector<Vector3Tpl<double>>& arc,
                                       std::vector<Vector3Tpl<double>>& out);
  // The crossing, nearest to p, of the arc with the ray from the arc's
  // centre through p: 0, or -1 when there is none.
  static int calcProximityCircleArcNearestPoint(const Vector3Tpl<double>& p, const std::vector<Vector3Tpl<double>>& arc,
                                                Vector3Tpl<double>& out);

  // -- crossings of straight pieces on the drawing and the rectangle tests
  // of picking. The view variants cross the pieces in window pixels and put
  // the crossing back onto the drawing with unpToView3d.
  // The crossing of the two lines (within the segments or not) by the first
  // two points of each list. False, with `out` as it was, for a list of
  // fewer than two points, a view segment shorter than 2 pixels (depth
  // included) or view direction vectors whose cross product is below 0.1.
  static bool lineLineIntersection(const std::vector<Vector3Tpl<double>>& first,
                                   const std::vector<Vector3Tpl<double>>& second, Vector3Tpl<double>& out);
  // As lineLineIntersection, and true only when the crossing lies on both
  // drawing segments (isPointOnSegment); a crossing off them stays in `out`.
  // False for a list holding a NaN point.
  static bool segmentSegmentIntersection(const std::vector<Vector3Tpl<double>>& first,
                                         const std::vector<Vector3Tpl<double>>& second, Vector3Tpl<double>& out);
  // The crossings of every segment of `first` with every segment of
  // `second` (in that order) appended to `out` as line2DLineIntersection
  // finds them; a closed polyline also has its closing segment. `out` is not
  // emptied first: the result is whether it holds anything afterwards. False,
  // with `out` untouched, for a polyline of fewer than two points.
  static bool polylines2DPolylinesIntersection(std::vector<Vector3Tpl<double>> first, const bool& closedFirst,
                                               std::vector<Vector3Tpl<double>> second, const bool& closedSecond,
                                               std::vector<Vector3Tpl<double>>& out);
  // The same with the view crossings that lie on both drawing segments;
  // segments with a NaN end are skipped.
  static bool polylinesPolylinesIntersection(std::vector<Vector3Tpl<double>> first, const bool& closedFirst,
                                             std::vector<Vector3Tpl<double>> second, const bool& closedSecond,
                                             std::vector<Vector3Tpl<double>>& out);
  // In single precision: the point of the ray from `origin` along
  // `direction` nearest the line of segment a-b, when it lies ahead of the
  // origin and within one segment length of both ends. False for a ray
  // parallel to the segment (|direction x (a - b)| below 1e-6).
  static bool raySegmentIntersection(const Vector3Tpl<double>& origin, const Vector3Tpl<double>& direction,
                                     const Vector3Tpl<double>& a, const Vector3Tpl<double>& b, Vector3Tpl<double>& out);
  // Every hit of the ray on the segments of the open polyline, in order;
  // `out` is emptied first. False, with `out` untouched, for fewer than two
  // points.
  static bool rayPolylinesIntersection(const Vector3Tpl<double>& origin, const Vector3Tpl<double>& direction,
                                       const std::vector<Vector3Tpl<double>>& polyline,
                                       std::vector<Vector3Tpl<double>>& out);
  // The same on the closed ring of the corners (last back to first).
  static bool rayRectIntersection(const Vector3Tpl<double>& origin, const Vector3Tpl<double>& direction,
                                  const std::vector<Vector3Tpl<double>>& corners,
                                  std::vector<Vector3Tpl<double>>& out);
  // A crossing within the line and one of the rectangle's edges (left,
  // right, top, bottom); a line wholly inside does not cross.
  static bool isLineIntersectsRect(const QLineF& line, const QRectF& rect);
  // Exact tests in raw x and y (z not looked at) on the closed rectangles
  // spanned by two opposite corners given in any order; touching counts.
  // A non-finite coordinate gives false.
  static bool isRectIntersectRect2D(const Vector3Tpl<double>& a1, const Vector3Tpl<double>& b1,
                                    const Vector3Tpl<double>& a2, const Vector3Tpl<double>& b2);
  // The segment meets the rectangle's region; false for a segment shorter
  // than 2 (3-D length) or a NaN coordinate.
  static bool isSegmentIntersectRect2D(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                       const Vector3Tpl<double>& c1, const Vector3Tpl<double>& c2);
  // The circle line through p1, p2 and p3 passes through the rectangle's
  // region (a rectangle wholly inside the circle does not); false for
  // points on one line.
  bool isCircleIntersectRect2D(const Vector3Tpl<double>& p1, const Vector3Tpl<double>& p2,
                               const Vector3Tpl<double>& p3, const Vector3Tpl<double>& c1,
                               const Vector3Tpl<double>& c2) const;

  // -- perpendicular feet, polylines and polygon measures
  // The exact foot of p on the line a-b; true, with `foot` set, when it lies
  // on the segment by the float distances (within 0.001), else `foot` is
  // left alone.
  static bool calcSegmentPerpendicularFoot(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                           const Vector3Tpl<double>& p, Vector3Tpl<double>& foot);
  // In single precision, the point of segment a-b nearest p: 1 when p
  // projects inside (ends included), 0 when the nearest point is an end
  // (also for a = b, which gives a).
  static int calcProximitySegmentNearestPoint(const Vector3Tpl<double>& p, const Vector3Tpl<double>& a,
                                              const Vector3Tpl<double>& b, Vector3Tpl<double>& out);
  // Of the feet of `from` on the polyline's segments (and the closing one
  // when closed), the one strictly nearest `near`, with the segment's
  // indices i and j. True when any segment had a foot.
  static bool calcPolylinePerpendicularFoot(const std::vector<Vector3Tpl<double>>& polyline,
                                            const Vector3Tpl<double>& near, const Vector3Tpl<double>& from, int& i,
                                            int& j, Vector3Tpl<double>& foot, bool closed);
  // Where a perpendicular continues the polyline: the neighbour of the end
  // nearer p (the second point when p is strictly nearer the first, else
  // the second-to-last) and its index; a single point is its own start (0).
  // -1 with `start` unchanged for an empty list.
  static int calcPerpendicularStartPoint(const std::vector<Vector3Tpl<double>>& polyline,
                                         const Vector3Tpl<double>& p, Vector3Tpl<double>& start);
  // The distance from p to its foot on the line through the first two
  // points in raw x and y, the foot taken at z = 0 (so p's z counts); 0 for
  // fewer than two points.
  static double calcLineF2Dpointdistance(const std::vector<Vector3Tpl<double>>& line, const Vector3Tpl<double>& p);
  // On screen: the two points on the perpendicular through the line's
  // midpoint at p's distance from the line, `out` on the side the foot of p
  // lies towards and p overwritten with the other. False for fewer than
  // two points, a NaN point or a line without length on screen.
  static bool calcLineAxial2DSymmetryPoint(const std::vector<Vector3Tpl<double>>& line, Vector3Tpl<double>& p,
                                           Vector3Tpl<double>& out);
  // The midpoints of the segments taken on screen, one per segment (the
  // closing one too when closed); empty for fewer than two points.
  static std::vector<Vector3Tpl<double>> calcPolylinesCenterPoints(std::vector<Vector3Tpl<double>> polyline,
                                                                   const bool& closed);
  // The summed lengths of the consecutive segments, without a closing one;
  // 0 for fewer than three points.
  static double calcPolygonPerimeter(std::vector<Vector3Tpl<double>> points);
  // The area of the polygon turned into the x-y plane and repaired into a
  // valid geometry (a self-crossing ring measures as its valid parts); 0 for
  // fewer than three points or when nothing valid is left.
  static double calcPolygonArea(std::vector<Vector3Tpl<double>> points);
};

}  // namespace GraphicsVector
}  // namespace KT
