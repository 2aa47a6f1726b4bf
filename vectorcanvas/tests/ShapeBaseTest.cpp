// The shape base: key point list and queries, copies for undo, validity of
// a dragged point, the snapping choice and the storage record.
#include "OneToOneView.h"
#include "TwoPointShape.h"

#include "vectorcanvas/KPoint.h"

#include "ql_test/PythonOracle.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using drawing_test::TwoPointShape;
using P = CCVector3d;

// Checks the key point handling of the shape base through TwoPointShape, from edits in memory to
// snapping and storage. A table of small predicates covers the editing rules, and many of its rows
// start from the polyline built here, whose points lie one unit apart so that tiny offsets stay
// far from the next point. A second test runs the snapping helpers on a one-to-one view. The
// storage test writes a record with payload, decodes it separately in Python, reads it back
// through readBack and then tries damaged bytes.
std::shared_ptr<TwoPointShape> threePoints() {
  auto shape = std::make_shared<TwoPointShape>(VectorElement::VectorPolyline);
  for (const P& p : {P(0, 0, 0), P(1, 0, 0), P(2, 0, 0)})
    shape->appendPoint(std::make_shared<KPoint>(p));
  return shape;
}

// The list is held in one local because begin and end must come from the same container. The
// vector result compares directly with a braced list of expected points.
std::vector<P> positions(VectorElement& shape) {
  const auto list = shape.getKPoints3D();
  return std::vector<P>(list.begin(), list.end());
}

TEST(ShapeBase, EdgeCasesTable) {
  struct Row {
    const char* name;
    std::function<bool()> holds;
  };
  // Each row makes its own shapes inside its lambda, so rows can be added or reordered without one
  // seeing what another left behind.
  const std::vector<Row> rows = {
      {"defaults",
       [] {
         TwoPointShape s(VectorElement::VectorNone);
         // The selection rectangle runs from -1e6 to 1e6 on both axes, so the refusal comes from
         // the shape having no key points and not from a rectangle that misses it.
         return s.getType() == 0 && s.getStatus() == 0 && s.getWidth() == 1.5f && s.getStyle() == 0 &&
                s.getLineColor() == QColor(255, 0, 0, 255) && s.IsAcceptAppend() && s.getPoints().isEmpty() &&
                !s.getBBox(true).isValid() && !s.acceptSelected(QRectF(-1e6, -1e6, 2e6, 2e6)) &&
                s.getSelectedSegmentIndex() == -1 && s.getPointCurrentIndex() == -1 && !s.isEnclosedElement() &&
                s.getCurrentSelectSegment2D().isEmpty();
       }},
      {"popPoint: false on empty, removes the last whatever is passed",
       [] {
         TwoPointShape empty;
         auto s = threePoints();
         const auto first = s->getPoints()[0];
         // The first point is passed in, yet (2,0,0) is the one that goes: the argument does not
         // choose what is removed.
         return !empty.popPoint(nullptr) && s->popPoint(first) && positions(*s) == std::vector<P>{P(0, 0, 0), P(1, 0, 0)};
       }},
      {"removePoint only for 0 < index < count",
       [] {
         auto s = threePoints();
         // Index 3 equals the count and is refused like -1. Index 0 is refused too, so the first
         // point cannot be removed this way.
         const bool edges = !s->removePoint(0) && !s->removePoint(3) && !s->removePoint(-1) && s->getPoints().size() == 3;
         return edges && s->removePoint(1) && positions(*s) == std::vector<P>{P(0, 0, 0), P(2, 0, 0)};
       }},
      {"isPointEqualValid: 1e-4 Euclidean to the last point",
       [] {
         TwoPointShape empty;
         auto s = threePoints();
         // An offset of 6e-5 on two axes is about 8.5e-5 away and counts as equal; 8e-5 on two
         // axes is about 1.13e-4 away and is valid, though a check per coordinate would refuse it.
         // (0,0,0) repeats the first point and still passes, because only the last one is
         // compared.
         return empty.isPointEqualValid(P(0, 0, 0)) && !s->isPointEqualValid(P(2 + 6e-5, 6e-5, 0)) &&
                s->isPointEqualValid(P(2 + 8e-5, 8e-5, 0)) && s->isPointEqualValid(P(0, 0, 0));
       }},
      {"isKPointLocation: 1e-5 per coordinate",
       [] {
         auto s = threePoints();
         // The accepted point is about 1.56e-5 away in a straight line, so a Euclidean limit of
         // 1e-5 would refuse it. Each coordinate is within the limit by itself.
         return s->isKPointLocation(P(1 + 9e-6, 9e-6, -9e-6)) && !s->isKPointLocation(P(1 + 1.1e-5, 0, 0));
       }},
      {"isDragKPointLocation: dragged points only, equal in single precision",
       [] {
         auto s = threePoints();
         s->getPoints()[1]->setPoint3d(P(0.1, 0, 0));
         const bool undragged = !s->isDragKPointLocation(P(0.1, 0, 0));
         s->getPoints()[1]->setProperty("drag", true);
         // Neighbouring floats near 0.1 are about 7.5e-9 apart. Adding 1e-9 therefore rounds to
         // the same float, while adding 1e-7 moves several steps away.
         return undragged && s->isDragKPointLocation(P(0.1 + 1e-9, 0, 0)) && !s->isDragKPointLocation(P(0.1 + 1e-7, 0, 0));
       }},
      {"the dragged segment of a polyline",
       [] {
         auto s = threePoints();
         // With no point dragged the whole polyline is returned, not an empty list.
         const bool plain = s->getMove3DKpointSegment().size() == 3;
         s->getPoints()[2]->setProperty("drag", true);
         const auto last = s->getMove3DKpointSegment();
         // The mark on the last point must be cleared first, or two points would count as dragged
         // in the next query.
         s->getPoints()[2]->setProperty("drag", false);
         s->getPoints()[0]->setProperty("drag", true);
         const auto first = s->getMove3DKpointSegment();
         // The dragged point comes first and its neighbour second, whichever end is dragged. That
         // is why the last segment reads backwards, from 2 to 1.
         return plain && last == QList<P>{P(2, 0, 0), P(1, 0, 0)} && first == QList<P>{P(0, 0, 0), P(1, 0, 0)};
       }},
      {"getKpointContext2DPoint: 1e-4 per coordinate",
       [] {
         auto s = threePoints();
         s->getPoints()[1]->setPoint2d(P(40, 50, 0.5));
         P window;
         // The lookup is made by the 3-D position, but the output is the stored window position,
         // including its depth of 0.5.
         return s->getKpointContext2DPoint(P(1 + 9e-5, 0, 0), window) && window == P(40, 50, 0.5) &&
                !s->getKpointContext2DPoint(P(1 + 2e-4, 0, 0), window);
       }},
      {"isVectorElementEqual: null, type, 0.001 on the window positions",
       [] {
         auto a = threePoints();
         auto b = threePoints();
         // All these polylines share the same 3-D points and start with zero window positions, so
         // this small window offset is the only difference the comparison can see.
         b->getPoints()[2]->setPoint2d(P(0.0009, 0, 0));
         auto c = threePoints();
         c->getPoints()[2]->setPoint2d(P(0.0011, 0, 0));
         auto line = threePoints();
         line->setType(VectorElement::VectorLine);
         return !a->isVectorElementEqual(nullptr) && a->isVectorElementEqual(b) && !a->isVectorElementEqual(c) &&
                !a->isVectorElementEqual(line);
       }},
      {"updateGraphicsDrawThis: same type and count only",
       [] {
         auto target = threePoints();
         auto moved = threePoints();
         moved->move3D(P(0, 5, 0));
         auto other = threePoints();
         other->setType(VectorElement::VectorLine);
         other->move3D(P(0, 7, 0));
         auto shorter = threePoints();
         shorter->popPoint(nullptr);
         // The refused calls must also leave the target as it was, hence the check that its first
         // point is still at the origin.
         const bool refused = !target->updateGraphicsDrawThis(other) && !target->updateGraphicsDrawThis(shorter) &&
                              !target->updateGraphicsDrawThis(nullptr) && positions(*target)[0] == P(0, 0, 0);
         return refused && target->updateGraphicsDrawThis(moved) && positions(*target)[2] == P(2, 5, 0);
       }},
      {"updateGraphicsPointValid: 1e-6 to a neighbour",
       [] {
         auto s = threePoints();
         const unsigned first = s->getPoints()[0]->getUniqueID();
         // An unknown ID is reported as valid even though the position coincides with a key point.
         // For the first point, 1e-7 from its neighbour at (1,0,0) is too close and 1e-5 is far
         // enough.
         return s->updateGraphicsPointValid(0xFFFFFFF0u, P(1, 0, 0)) &&
                !s->updateGraphicsPointValid(first, P(1 + 1e-7, 0, 0)) &&
                s->updateGraphicsPointValid(first, P(1 + 1e-5, 0, 0));
       }},
      {"hover, IDs and find reach the key points",
       [] {
         auto s = threePoints();
         s->setHover(true);
         const auto kp = s->getPoints()[2];
         // find also answers to the shape's own ID and then returns the shape itself, so a caller
         // may get something other than a key point.
         return kp->isHover() && s->isContainUniqueID(kp->getUniqueID()) && s->find(kp->getUniqueID()) == kp &&
                s->find(s->getUniqueID()) == s && !s->find(0xFFFFFFF0u) && !s->isContainUniqueID(0xFFFFFFF0u);
       }},
      {"the box of the key points in single precision",
       [] {
         auto s = threePoints();
         s->getPoints()[0]->setPoint3d(P(0.1, -0.2, 0.3));
         const vkBBox box = s->getBBox(false);
         // Each axis is taken separately: the minimum has x and y from the moved point but z = 0
         // from the others, and the maximum joins x = 2 with the moved point's z = 0.3. The
         // expected corners are float literals because the box stores floats.
         return box.isValid() && box.minCorner() == CCVector3(0.1f, -0.2f, 0.0f) && box.maxCorner() == CCVector3(2, 0, 0.3f);
       }},
      {"acceptAppend: a move point and a key point, both owned",
       [] {
         auto s = std::make_shared<TwoPointShape>();
         const bool open = s->acceptAppend(P(1, 2, 0));
         // The return value tells whether the shape still wants points. Repeating (1,2,0) returns
         // true and adds no second key point; (3,2,0) completes the two-point shape and returns
         // false, with the move point following to that position.
         return open && s->getMoveKpoint() && s->getMoveKpoint()->getPoint3d() == P(1, 2, 0) &&
                s->getMoveKpoint()->getParent() == s && s->getPoints().size() == 1 && s->getPoints()[0]->getParent() == s &&
                s->acceptAppend(P(1, 2, 0)) && s->getPoints().size() == 1 && !s->acceptAppend(P(3, 2, 0)) &&
                s->isCompleteGraphics() && s->getMoveKpoint()->getPoint3d() == P(3, 2, 0);
       }},
      {"reset clears the key points and reopens the shape",
       [] {
         auto s = TwoPointShape::make(P(0, 0, 0), P(1, 0, 0));
         return s->resetGraphicsDrawObject() && s->getPoints().isEmpty() && s->IsAcceptAppend() && !s->isCompleteGraphics();
       }},
      {"cloneThis: new owned key points, type, status, style; not the width or colour",
       [] {
         auto s = TwoPointShape::make(P(0, 0, 0), P(1, 0, 0), VectorElement::VectorRound2);
         s->setStatus(VectorElement::StatusTrimPreview);
         s->setStyle(VectorElement::StyleDot);
         s->setWidth(3.0f);
         s->setLineColor(Qt::blue);
         s->getPoints()[1]->setPoint2d(P(9, 8, 0.5));
         auto clone = std::dynamic_pointer_cast<TwoPointShape>(s->cloneThis(nullptr));
         return clone && clone != s && clone->getType() == VectorElement::VectorRound2 &&
                clone->getStatus() == VectorElement::StatusTrimPreview && clone->getStyle() == VectorElement::StyleDot &&
                clone->getWidth() == 1.5f && clone->getLineColor() == QColor(Qt::red) && clone->isCompleteGraphics() &&
                !clone->IsAcceptAppend() && clone->getPoints().size() == 2 && clone->getPoints()[1] != s->getPoints()[1] &&
                clone->getPoints()[1]->getParent() == clone && clone->getKPoints2D()[1] == P(9, 8, 0.5) &&
                positions(*clone) == positions(*s) && clone->getUniqueID() != s->getUniqueID();
       }},
      {"cloneThis into itself keeps the key points",
       [] {
         auto s = threePoints();
         // Source and target are the same object here. Clearing the target's points before reading
         // the source's would leave nothing to copy.
         s->cloneThis(s);
         return positions(*s) == std::vector<P>{P(0, 0, 0), P(1, 0, 0), P(2, 0, 0)} && s->getPoints()[0]->getParent() == s;
       }},
      {"auxiliary points are owned and replaced",
       [] {
         auto s = threePoints();
         s->appendAuxControlPoint({P(1, 1, 0), P(2, 2, 0)});
         // The second call drops the two points of the first, which is why one point remains and
         // not three.
         s->appendAuxControlPoint({P(3, 3, 0)});
         const bool one = s->getAuxControlPoints().size() == 1 && s->getAuxControlPoints()[0]->getParent() == s;
         s->clearAuxControlPoint();
         return one && s->getAuxControlPoint2D().isEmpty();
       }},
      {"the snapping choice: 0.02, 0.01, 0.01 takes the second",
       [] {
         P out;
         const P pick(0, 0, 0);
         // Success is reported as 0, not as the index of the candidate. Two candidates tie at 0.01
         // and the earlier one wins, so their order matters.
         const int taken = TwoPointShape::chooseAdsorbedCandidate(pick, {P(0.02, 0, 0), P(0, 0.01, 0), P(0.01, 0, 0)}, out);
         P none(7, 7, 7);
         const int refused = TwoPointShape::chooseAdsorbedCandidate(pick, {P(0.031, 0, 0), P(0, -0.05, 0)}, none);
         // On refusal the output keeps its old value, here (7,7,7), so a caller has to test the
         // result before using the point.
         return taken == 0 && out == P(0, 0.01, 0) && refused == -1 && none == P(7, 7, 7);
       }},
      {"the rectangle helper needs four corners",
       [] {
         TwoPointShape s;
         P out;
         // The pick lies exactly on the first corner, so only the missing fourth corner can cause
         // the -1.
         return s.exeRectCenterPointsAdsorbed(P(0, 0, 0), {P(0, 0, 0), P(1, 0, 0), P(1, 1, 0)}, out) == -1;
       }},
  };
  for (const Row& row : rows) {
    // The trace names the row when its predicate fails. EXPECT lets the remaining rows run, but a
    // row yields one bool, so the failing condition inside it is not identified.
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(row.holds());
  }
}

// The helpers that compute midpoints and centres on screen: a midpoint
// or the centre is the nearest candidate; the scale widens the reach.
using SnappingHelpers = toolbox_test::OneToOneView;

TEST_F(SnappingHelpers, MidpointsEndsAndCentresOnTheOneToOneView) {
  TwoPointShape shape;
  P out;
  const std::vector<P> line = {P(0, 0, 0), P(10, 0, 0), P(10, 8, 0)};
  EXPECT_EQ(0, shape.exePolylinesCenterPointsAdsorbed(P(5.01, 0.01, 0), line, false, out));
  EXPECT_EQ(P(5, 0, 0), out);
  EXPECT_EQ(0, shape.exePolylinesCenterPointsAdsorbed(P(9.99, 0.01, 0), line, false, out));
  EXPECT_EQ(P(10, 0, 0), out);
  // The nearest candidate on the open line is the midpoint (5,0), 4 units away. With the flag set,
  // (5,4) joins in: it is halfway between the last point (10,8) and the first (0,0).
  EXPECT_EQ(-1, shape.exePolylinesCenterPointsAdsorbed(P(5, 4, 0), line, false, out));
  EXPECT_EQ(0, shape.exePolylinesCenterPointsAdsorbed(P(5, 4.01, 0), line, true, out));
  EXPECT_EQ(P(5, 4, 0), out);
  // The pick at (5,2) is 2 units from the midpoint, far beyond the reach at scale 1. The scale is
  // set on the class and not on this shape, so it must go back to 1.0 before the later checks.
  VectorMainipulation::setEquivalentScale(100.0);
  EXPECT_EQ(0, shape.exePolylinesCenterPointsAdsorbed(P(5, 2, 0), line, false, out));
  EXPECT_EQ(P(5, 0, 0), out);
  VectorMainipulation::setEquivalentScale(1.0);

  const std::vector<P> roundR = {P(0, 0, 0), P(6, 0, 0)};
  EXPECT_EQ(0, shape.exeCircleCenterPointsAdsorbed(P(0.01, 0.01, 0), roundR, 8, out));
  EXPECT_EQ(P(0, 0, 0), out);
  // The pick is exactly on the centre, so the refusal depends on the third argument alone.
  EXPECT_EQ(-1, shape.exeCircleCenterPointsAdsorbed(P(0, 0, 0), roundR, 4, out));
  const std::vector<P> corners = {P(0, 0, 0), P(4, 0, 0), P(4, 2, 0), P(0, 2, 0)};
  EXPECT_EQ(0, shape.exeRectCenterPointsAdsorbed(P(2.01, 1, 0), corners, out));
  EXPECT_EQ(P(2, 1, 0), out);
  // (0,1) is the midpoint of the edge from the last corner back to the first, so the helper treats
  // the four corners as a closed outline.
  EXPECT_EQ(0, shape.exeRectCenterPointsAdsorbed(P(0, 1.01, 0), corners, out));
  EXPECT_EQ(P(0, 1, 0), out);
}

QByteArray payload(VectorElement& shape) {
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  // EXPECT is needed because the ASSERT macros return without a value and only compile in
  // functions returning void.
  EXPECT_TRUE(shape.toBinaryFile(out));
  return bytes;
}

// Reads what the drawing's reader reads first (kind and type), then the rest.
bool readBack(const QByteArray& bytes, TwoPointShape& into) {
  QDataStream in(bytes);
  qint8 kind = 0;
  qint32 type = 0;
  in >> kind >> type;
  // fromBinaryFile starts after the kind and type, so both must be consumed first. The type read
  // here is not passed on; the target keeps the one it was constructed with.
  return kind == 1 && into.fromBinaryFile(in);
}

TEST(ShapeStorage, RecordSizesPythonParserRoundTripAndDamagedRecords) {
  // 1e-9, 3/7 and 1e6 + 0.1 have no exact float form, so storing coordinates in single precision
  // anywhere would break the exact comparisons below.
  auto shape = TwoPointShape::make(P(1.25, -2.5, 1e-9), P(1e6 + 0.1, 3.0 / 7.0, -4), VectorElement::VectorRound2);
  shape->setStatus(VectorElement::StatusHover);
  shape->setWidth(2.75f);
  shape->setStyle(VectorElement::StyleDashDot);
  // Four different channel values make any swap of channels show up.
  shape->setLineColor(QColor(10, 20, 30, 40));
  shape->getPoints()[0]->setPoint2d(P(100.5, 200.25, 0.5));
  shape->getPoints()[1]->setStyle(KPoint::PointCross);
  const QByteArray bytes = payload(*shape);
  // The header takes 36 bytes and each key point 52, six doubles and a 32-bit style: 36 + 2 * 52 =
  // 140.
  EXPECT_EQ(140, bytes.size());
  TwoPointShape empty;
  EXPECT_EQ(36, payload(empty).size());

  ql_test::PythonOracle oracle;
  // The temporary stream is flushed and closed at the end of this statement, before Python opens
  // the file.
  std::ofstream(oracle.path("shape.bin"), std::ios::binary).write(bytes.constData(), bytes.size());
  ASSERT_EQ(0, oracle.run("import struct\n"
                          "b = open('shape.bin', 'rb').read()\n"
                          "kind, typ, status, width, style = struct.unpack_from('>biidi', b, 0)\n"
                          "colourSpec, a, r, g, bl, pad = struct.unpack_from('>bHHHHH', b, 21)\n"
                          "n, = struct.unpack_from('>i', b, 32)\n"
                          "vals = [kind, typ, status, width, style, colourSpec, a >> 8, r >> 8, g >> 8, bl >> 8, n]\n"
                          "for k in range(n):\n"
                          "    vals += list(struct.unpack_from('>6di', b, 36 + 52 * k))\n"
                          "assert 36 + 52 * n == len(b)\n"
                          "print(' '.join(repr(float(v)) for v in vals))\n"))
      << oracle.log();
  std::istringstream read(oracle.log());
  std::vector<double> values;
  for (double v; read >> v;)
    values.push_back(v);
  // QColor streams 16 bits per channel with alpha first, so after the shift by 8 the colour reads
  // 40, 10, 20, 30. The second point never got a window position and stores zeros.
  const std::vector<double> want = {1, 7, 1, 2.75, 4, 1, 40, 10, 20, 30, 2,
                                    1.25, -2.5, 1e-9, 100.5, 200.25, 0.5, 0,
                                    1e6 + 0.1, 3.0 / 7.0, -4, 0, 0, 0, KPoint::PointCross};
  EXPECT_EQ(want, values);

  // The round trip is exact and complete, and the key points are owned.
  auto back = std::make_shared<TwoPointShape>(VectorElement::VectorRound2);
  ASSERT_TRUE(readBack(bytes, *back));
  EXPECT_EQ(VectorElement::StatusHover, back->getStatus());
  EXPECT_EQ(2.75f, back->getWidth());
  EXPECT_EQ(VectorElement::StyleDashDot, back->getStyle());
  EXPECT_EQ(QColor(10, 20, 30, 40), back->getLineColor());
  EXPECT_EQ(shape->getKPoints3D(), back->getKPoints3D());
  EXPECT_EQ(shape->getKPoints2D(), back->getKPoints2D());
  EXPECT_EQ(KPoint::PointCross, back->getPoints()[1]->getStyle());
  EXPECT_EQ(back, back->getPoints()[0]->getParent());
  EXPECT_TRUE(back->isCompleteGraphics());
  EXPECT_FALSE(back->IsAcceptAppend());

  // Damaged records make no key point and report false.
  QByteArray huge = payload(empty);
  // Removes the 4-byte count that ends an empty record, so that a huge one can take its place with
  // only 10 bytes behind it.
  huge.chop(4);
  {
    QDataStream count(&huge, QIODevice::Append);
    count << qint32(std::numeric_limits<qint32>::max());
  }
  huge.append(QByteArray(10, '\0'));
  QByteArray negative = payload(empty);
  // The count is big-endian at bytes 32 to 35. Setting the first and last gives 0xFF0000FF, which
  // is negative as a signed 32-bit number.
  negative[35] = char(0xFF);
  negative[32] = char(0xFF);
  // The cut leaves the first key point whole and the second 10 bytes short, so the reader must not
  // keep the points it had already read. The 20-byte header ends inside the line style.
  const QByteArray truncated = bytes.left(bytes.size() - 10);
  const QByteArray header = bytes.left(20);
  for (const QByteArray* damaged : std::vector<const QByteArray*>{&huge, &negative, &truncated, &header}) {
    TwoPointShape target;
    EXPECT_FALSE(readBack(*damaged, target));
    EXPECT_TRUE(target.getPoints().isEmpty());
  }
}

}  // namespace
