// Lines and polylines: drawing by clicks, selection by a window rectangle,
// snapping, extend and trim, on the one-to-one view (world x, y = window
// pixels around (512, 256)).
#include "OneToOneView.h"
#include "TwoPointShape.h"

#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/Line.h"
#include "vectorcanvas/Polyline.h"

#include "ql_test/PythonOracle.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using drawing_test::TwoPointShape;
using P = CCVector3d;
using Chain = std::vector<P>;

// The list lives at file level because a Qt message handler is a plain function pointer and cannot
// capture state. Its lines pile up across calls, so a test clears it before each measured stretch.
QStringList debugLines;
// Messages of other levels are dropped while this handler is installed, so it should stay
// installed only around the calls under test.
void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg)
    debugLines << text;
}

// Shapes built through add and addStandIn are finished, projected and put into the canvas, which
// is where extend and trim find the shapes to hit or cut against. A shape made directly with
// make_shared, such as a line still being drawn, stays outside it.
class Editing : public toolbox_test::OneToOneView {
 protected:
  // The adapter is a singleton, so its cache and modes, like the equivalent scale, would leak into
  // the next test. They are put back first; the base class then detaches the canvas, which dies
  // with the fixture.
  void TearDown() override {
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->clearGraphicsObjectCache();
    adapter->setGraphicType(GraphicNone);
    adapter->setMarkGraphicType(MarkNone);
    VectorMainipulation::setEquivalentScale(1.0);
    OneToOneView::TearDown();
  }
  // Window positions as the 3-D pass would give them.
  static void project(VectorElement& shape) {
    // Selection compares window pixels, so every key point needs its 2-D position brought up to
    // date after its 3-D one is set. World (-100, 0) becomes pixel (412, 256).
    for (const auto& k : shape.getPoints())
      k->setPoint2d(VectorMainipulation::pToView2d(k->getPoint3d()));
    // The move point follows the pointer and may be absent, hence the check before its position is
    // refreshed.
    if (shape.getMoveKpoint())
      shape.getMoveKpoint()->setPoint2d(VectorMainipulation::pToView2d(shape.getMoveKpoint()->getPoint3d()));
  }
  // The points go in through the same call a mouse click uses, so a position repeated at once is
  // taken only once. Callers therefore pass consecutive points that differ.
  std::shared_ptr<VectorElement> add(VectorElement::Type type, const Chain& points) {
    auto shape = GraphicsVectorAdapter::instance()->createVectorElement(type);
    for (const P& p : points)
      shape->acceptAppend(p);
    // A line closes itself at its second point, but a polyline would stay open for more clicks, so
    // both flags are set by hand for either type.
    shape->setAcceptAppend(false);
    shape->setCompleteGraphics(true);
    project(*shape);
    canvas.appendGraphics(shape);
    return shape;
  }
  // The test shape typed as a rectangle (4) or a two-point circle (7).
  std::shared_ptr<TwoPointShape> addStandIn(int type, const Chain& points) {
    auto shape = std::make_shared<TwoPointShape>(type);
    for (const P& p : points)
      shape->appendPoint(std::make_shared<KPoint>(p));
    shape->setAcceptAppend(false);
    shape->setCompleteGraphics(true);
    project(*shape);
    canvas.appendGraphics(shape);
    return shape;
  }
  // The object has to be a VectorElement; its key points are copied, so the result stays as it was
  // when the shape is edited later.
  static Chain positions(const std::shared_ptr<GraphicsDrawObject>& object) {
    auto shape = std::dynamic_pointer_cast<VectorElement>(object);
    const auto list = shape->getKPoints3D();
    return Chain(list.begin(), list.end());
  }
  // Only x and y are compared. The size check has to come before the loop to keep got[i] in range,
  // and as an ASSERT in a helper it leaves just this helper: the calling test carries on.
  static void expectNear(const Chain& want, const Chain& got, double tolerance) {
    ASSERT_EQ(want.size(), got.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(want[i].x, got[i].x, tolerance) << i;
      EXPECT_NEAR(want[i].y, got[i].y, tolerance) << i;
    }
  }
  // The adapter's cache as (class name, positions) pairs.
  static std::vector<std::pair<QString, Chain>> cache() {
    std::vector<std::pair<QString, Chain>> out;
    // The class name from the meta object includes the namespaces, so tests compare it with the
    // full "KT::GraphicsVector::Line".
    for (const auto& o : GraphicsVectorAdapter::instance()->getGraphicsObjectCache())
      out.emplace_back(QString::fromLatin1(o->metaObject()->className()), positions(o));
    return out;
  }
};

TEST_F(Editing, ClicksCompleteALineButNeverAPolyline) {
  auto line = std::make_shared<Line>();
  EXPECT_EQ(QStringLiteral("Line-%1").arg(line->getUniqueID()), line->getName());
  EXPECT_TRUE(line->isAcceptEnableMove());
  EXPECT_TRUE(line->acceptAppend(P(1, 1, 0)));
  // A second click on the same spot is accepted but adds nothing: two clicks at (1, 1) leave one
  // point.
  EXPECT_TRUE(line->acceptAppend(P(1, 1, 0)));
  EXPECT_EQ(1, line->getPoints().size());
  EXPECT_FALSE(line->isAcceptAdsorption());
  // The result tells whether more clicks are wanted, not whether this one was used. The second
  // distinct point is stored, as the segment below shows, and false marks the line as finished.
  EXPECT_FALSE(line->acceptAppend(P(4, 5, 0)));
  EXPECT_TRUE(line->isCompleteGraphics());
  EXPECT_EQ((QList<P>{P(1, 1, 0), P(4, 5, 0)}), line->getCurrentSelectSegment2D());

  auto poly = std::make_shared<Polyline>();
  EXPECT_EQ(QStringLiteral("PolyLine-%1").arg(poly->getUniqueID()), poly->getName());
  EXPECT_TRUE(poly->isAcceptGraphicsDrawUndo());
  // Three clicks with one repeat give two points. Two points are still too few for snapping to be
  // accepted; the third distinct one at (5, 5) turns it on.
  for (const P& p : {P(0, 0, 0), P(0, 0, 0), P(5, 0, 0)})
    EXPECT_TRUE(poly->acceptAppend(p));
  EXPECT_EQ(2, poly->getPoints().size());
  EXPECT_FALSE(poly->isAcceptAdsorption());
  EXPECT_FALSE(poly->isAcceptGraphicsDrawUndo());
  EXPECT_TRUE(poly->acceptAppend(P(5, 5, 0)));
  EXPECT_TRUE(poly->isAcceptAdsorption());
  EXPECT_TRUE(poly->IsAcceptAppend());
  EXPECT_FALSE(poly->isCompleteGraphics());
  // A reset that returns false leaves the drawn points in place.
  EXPECT_FALSE(poly->resetGraphicsDrawObject());
  EXPECT_EQ(3, poly->getPoints().size());
  // The clone is checked by value: it has to be a Polyline again and carry the same three
  // positions.
  auto clone = std::dynamic_pointer_cast<Polyline>(poly->cloneThis(nullptr));
  ASSERT_TRUE(clone);
  EXPECT_EQ(poly->getKPoints3D(), clone->getKPoints3D());
}

TEST_F(Editing, RectangleSelectionOfTheLineAndOfOneSegment) {
  // In pixels this line runs from (412, 256) to (612, 256). The first window crosses it without
  // holding an end, the second holds the end at x = 412, and the third starts at y = 270, clear of
  // the line.
  auto line = add(VectorElement::VectorLine, {P(-100, 0, 0), P(100, 0, 0)});
  // Window corners (pixels): across the middle, around an end, apart.
  EXPECT_TRUE(line->acceptSelected(P(500, 250, 0), P(520, 262, 0)));
  EXPECT_TRUE(line->acceptSelected(P(405, 250, 0), P(420, 262, 0)));
  EXPECT_FALSE(line->acceptSelected(P(500, 270, 0), P(520, 290, 0)));

  auto poly = std::static_pointer_cast<Polyline>(
      add(VectorElement::VectorPolyline, {P(0, 0, 0), P(0, 50, 0), P(50, 50, 0), P(50, 0, 0)}));
  // Crosses segment 1 (top) and segment 2 (right) near their corner.
  const P c1(552, 296, 0), c2(572, 316, 0);
  // The corner (50, 50) sits at pixel (562, 306), the middle of this window, so both segments
  // qualify and the lower index, 1, is reported.
  EXPECT_TRUE(poly->acceptSelected(c1, c2));
  EXPECT_EQ(1, poly->getSelectedSegmentIndex());
  // Outside the mark mode a hit sets the segment index but gives no segment.
  EXPECT_TRUE(poly->getCurrentSelectSegment2D().isEmpty());
  auto adapter = GraphicsVectorAdapter::instance();
  adapter->setGraphicType(GraphicMark);
  adapter->setMarkGraphicType(static_cast<MarkType>(1));
  // The selection is repeated under the mark mode, and now the hit segment comes back in world
  // coordinates, V1 (0, 50) to V2 (50, 50).
  EXPECT_TRUE(poly->acceptSelected(c1, c2));
  EXPECT_EQ((QList<P>{P(0, 50, 0), P(50, 50, 0)}), poly->getCurrentSelectSegment2D());
  // The reset returns false yet drops the remembered segment.
  EXPECT_FALSE(poly->resetGraphicsElement());
  EXPECT_TRUE(poly->getCurrentSelectSegment2D().isEmpty());
}

// The result is a kind: 0 for a key point or midpoint, 1 for a projection onto a segment, 2 for
// the foot of a perpendicular, -1 for no snap. The position comes back through the second
// argument.
TEST_F(Editing, SnappingKindsTable) {
  auto line = add(VectorElement::VectorLine, {P(0, 0, 0), P(10, 0, 0)});
  auto poly = add(VectorElement::VectorPolyline, {P(0, 20, 0), P(10, 20, 0), P(10, 30, 0)});
  struct Row {
    const char* name;
    std::shared_ptr<VectorElement> shape;
    P pick;
    int kind;
    P want;
  };
  // Key points and midpoints win over projections: (5.01, 0.01) is only 0.01 off the line, yet it
  // snaps to the midpoint (5, 0). At x = 3 no such point is near, so an offset of 0.02 gives the
  // projection and one of 0.05 gives nothing.
  const Row rows[] = {
      {"line midpoint", line, P(5.01, 0.01, 0), 0, P(5, 0, 0)},
      {"line end", line, P(-0.02, 0, 0), 0, P(0, 0, 0)},
      {"line projection", line, P(3, 0.02, 0), 1, P(3, 0, 0)},
      {"line too far", line, P(3, 0.05, 0), -1, P()},
      {"polyline vertex", poly, P(10.01, 20.01, 0), 0, P(10, 20, 0)},
      {"polyline second segment", poly, P(10.02, 27, 0), 1, P(10, 27, 0)},
      {"polyline midpoint", poly, P(10, 25.01, 0), 0, P(10, 25, 0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The start value matches no wanted position, so a snap that reports a kind without writing
    // its result is noticed.
    P out(-7, -7, -7);
    EXPECT_EQ(row.kind, row.shape->getAdsorbedGraphicsObjectPosition(row.pick, out, nullptr));
    if (row.kind >= 0) {
      EXPECT_NEAR(row.want.x, out.x, 1e-5);
      EXPECT_NEAR(row.want.y, out.y, 1e-5);
    }
  }

  // The foot of the perpendicular from a polyline being drawn: its last
  // fixed point (5, -40) drops onto the line at (5, 0), taken within
  // 0.03 + 0.02 of the pointer and refused beyond; the marker vectors
  // reach the adapter both times.
  auto drawn = std::make_shared<Polyline>();
  drawn->acceptAppend(P(-30, -40, 0));
  // Two fixed points are needed here: the foot is dropped from the last one, and the pointer
  // itself is carried by the move point.
  drawn->acceptAppend(P(5, -40, 0));
  project(*drawn);
  struct FootRow {
    P pointer;
    int kind;
  };
  // The first pointer is 0.045 from the foot (5, 0), inside 0.05; the second is about 0.21 away.
  // At 0.045 neither the midpoint nor the projection is in reach, as the short trail below shows,
  // so kind 2 can come only from the foot.
  for (const FootRow& row : {FootRow{P(5, -0.045, 0), 2}, FootRow{P(5.2, 0.06, 0), -1}}) {
    SCOPED_TRACE(row.pointer.x);
    // Both vectors are zeroed in each round, so the values read back below must have been written
    // by this round's call.
    VectorMainipulation::setPerpendicularVector(Vector2Tpl<double>(0, 0), Vector2Tpl<double>(0, 0));
    // Setting the 3-D position leaves the window position stale, so the shape is projected again
    // before the snap is asked for.
    drawn->getMoveKpoint()->setPoint3d(row.pointer);
    project(*drawn);
    P out;
    EXPECT_EQ(row.kind, line->getAdsorbedGraphicsObjectPosition(row.pointer, out, drawn));
    if (row.kind == 2)
      EXPECT_EQ(P(5, 0, 0), out);
    Vector2Tpl<double> side, segment;
    VectorMainipulation::getPerpendicularVector(side, segment);
    // The side vector runs from the foot to the last fixed point, (5, -40) - (5, 0) = (0, -40),
    // and the segment vector is the whole line, (10, 0).
    EXPECT_NEAR(0.0, side.x, 1e-3);
    EXPECT_NEAR(-40.0, side.y, 1e-3);
    EXPECT_NEAR(10.0, segment.x, 1e-9);
    EXPECT_NEAR(0.0, segment.y, 1e-9);
  }
  // A key point dragged onto another segment of its own polyline is not
  // snapped onto itself: the segments at the dragged point are skipped and
  // the projection at the dragged point is passed over.
  auto dragged = add(VectorElement::VectorPolyline, {P(0, 60, 0), P(15, 50, 0), P(10, 50, 0), P(20, 50, 0)});
  P snapped;
  // The pick is 0.01 from V1 (15, 50), which is also the midpoint of V2-V3, so without a drag it
  // snaps with kind 0.
  EXPECT_EQ(0, dragged->getAdsorbedGraphicsObjectPosition(P(15, 50.01, 0), snapped, nullptr));
  // The property marks V1 as the dragged point; passing the polyline itself as the last argument
  // makes the marker count. The same pick then gives -1, while x = 17 still projects onto V2-V3,
  // which does not touch V1.
  dragged->getPoints()[1]->setProperty("drag", true);
  EXPECT_EQ(-1, dragged->getAdsorbedGraphicsObjectPosition(P(15, 50.01, 0), snapped, dragged));
  EXPECT_EQ(1, dragged->getAdsorbedGraphicsObjectPosition(P(17, 50.01, 0), snapped, dragged));

  // A trail not longer than 0.08: no foot, the projection instead.
  auto shortTrail = std::make_shared<Line>();
  // The trail runs from (5, -0.03) to the move point (5, 0.03), a length of 0.06.
  shortTrail->acceptAppend(P(5, -0.03, 0));
  shortTrail->updateMouseMovePoint(P(5, 0.03, 0));
  P out;
  EXPECT_EQ(1, line->getAdsorbedGraphicsObjectPosition(P(3, 0.02, 0), out, shortTrail));
  // With a longer trail this distance of 0.045 would be close enough for the foot at (5, 0), so -1
  // shows that no foot was tried.
  EXPECT_EQ(-1, line->getAdsorbedGraphicsObjectPosition(P(5, 0.045, 0), out, shortTrail));
}

// The pick chooses the end to move, and the second argument chooses between changing the shape (0)
// and a preview (1). The result is 0 for a hit and -1 when the shape is left as it was.
TEST_F(Editing, ExtendHitsTheNearestShapeAlongTheEnd) {
  auto line = add(VectorElement::VectorLine, {P(0, 0, 0), P(10, 0, 0)});
  // Each row's build adds only its own obstacle, so one row's hit cannot come from another row's
  // shape.
  struct Row {
    const char* name;
    std::function<void()> build;
    P pick;
    int result;
    P end;
  };
  // The wanted ends are crossings with y = 0: the segment (30, -5) to (35, 5) crosses halfway at x
  // = 32.5, and (-50, 8) to (-40, -8) at x = -45. The circle is met at x = 14, 4 ahead of an end
  // whose segment is 10 long. Refused rows expect the end to stay at (10, 0).
  const Row rows[] = {
      {"a line", [&] { add(VectorElement::VectorLine, {P(30, -5, 0), P(35, 5, 0)}); }, P(9, 0, 0), 0, P(32.5, 0, 0)},
      {"a polyline, at the first end",
       [&] { add(VectorElement::VectorPolyline, {P(-50, 8, 0), P(-40, -8, 0), P(-20, -8, 0)}); }, P(1, 0, 0), 0,
       P(-45, 0, 0)},
      {"a rectangle outline",
       [&] { addStandIn(4, {P(20, -3, 0), P(26, -3, 0), P(26, 3, 0), P(20, 3, 0)}); }, P(9, 0, 0), 0, P(20, 0, 0)},
      {"a circle within one segment length",
       [&] { addStandIn(7, {P(14, 0, 0), P(18, 0, 0)}); }, P(9, 0, 0), 0, P(14, 0, 0)},
      {"a hit at the end itself is skipped", [&] { add(VectorElement::VectorLine, {P(10, -5, 0), P(10, 5, 0)}); },
       P(9, 0, 0), -1, P(10, 0, 0)},
      {"nothing ahead", [] {}, P(9, 0, 0), -1, P(10, 0, 0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This copy is taken before the row's obstacle is added, and its size tells the loop at the
    // end how many shapes to keep.
    auto keep = canvas.getGraphicsDrawObjects();
    row.build();
    // An extend moves the line's own points, so both ends are put back before each row.
    line->getPoints()[0]->setPoint3d(P(0, 0, 0));
    line->getPoints()[1]->setPoint3d(P(10, 0, 0));
    EXPECT_EQ(row.result, line->exeGraphicsElementObjectExtend(row.pick, 0));
    // The midpoint lies at x = 5, so a pick left of it moves point 0 and one right of it moves
    // point 1.
    const P moved = row.pick.x < 5 ? line->getKPoints3D()[0] : line->getKPoints3D()[1];
    EXPECT_NEAR(row.end.x, moved.x, 1e-5);
    EXPECT_NEAR(row.end.y, moved.y, 1e-5);
    // New shapes go to the back of the list, so removing from the back takes away the row's
    // obstacle and keeps the line.
    while (canvas.getGraphicsDrawObjects().size() > keep.size())
      canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(canvas.getGraphicsDrawObjects().back()));
  }

  // A pick at the midpoint extends b; the preview moves only the move point.
  add(VectorElement::VectorLine, {P(30, -5, 0), P(30, 5, 0)});
  // With an obstacle on either side, both ends could be extended, so the result shows which end an
  // exact tie picks: point 1, reaching x = 30.
  add(VectorElement::VectorLine, {P(-30, -5, 0), P(-30, 5, 0)});
  EXPECT_EQ(0, line->exeGraphicsElementObjectExtend(P(5, 0, 0), 1));
  EXPECT_EQ(1, line->getPointCurrentIndex());
  EXPECT_EQ((QList<P>{P(0, 0, 0), P(10, 0, 0)}), line->getKPoints3D());
  // The preview leaves both key points alone, so the reached position can be read only from the
  // move point, which has to exist before it is used.
  ASSERT_TRUE(line->getMoveKpoint());
  EXPECT_NEAR(30.0, line->getMoveKpoint()->getPoint3d().x, 1e-5);

  // A 4-point polyline: the middle segment refuses, the last moves V3.
  auto poly = add(VectorElement::VectorPolyline, {P(0, 40, 0), P(10, 40, 0), P(10, 50, 0), P(20, 50, 0)});
  add(VectorElement::VectorLine, {P(30, 45, 0), P(30, 55, 0)});
  // Both ends of the middle segment are shared with neighbours, so it has no free end to move.
  EXPECT_EQ(-1, poly->exeGraphicsElementObjectExtend(P(10, 45, 0), 0));
  // (15, 50) is the midpoint of the last segment. Here V3, the free end, moves, and V2 stays where
  // it joins the middle segment.
  EXPECT_EQ(0, poly->exeGraphicsElementObjectExtend(P(15, 50, 0), 0));
  EXPECT_EQ(3, poly->getPointCurrentIndex());
  EXPECT_NEAR(30.0, poly->getKPoints3D()[3].x, 1e-5);
  EXPECT_EQ(P(10, 50, 0), poly->getKPoints3D()[2]);
}

TEST_F(Editing, TrimPiecesOfALineAndAPolyline) {
  // The cutter at x = 20 is added before the one at x = 10, so pieces in order along the line
  // prove that the crossings are sorted and not taken in canvas order.
  auto line = add(VectorElement::VectorLine, {P(0, 0, 0), P(30, 0, 0)});
  add(VectorElement::VectorLine, {P(20, -5, 0), P(20, 5, 0)});
  add(VectorElement::VectorLine, {P(10, -5, 0), P(10, 5, 0)});
  // Mode 1 is the preview: the piece under the pick, from x = 0 to the first crossing at x = 10,
  // goes to the auxiliary points.
  EXPECT_EQ(0, line->exeGraphicsElementObjectTrim(P(4, 0, 0), 1));
  Chain aux;
  for (const auto& k : line->getAuxControlPoints())
    aux.push_back(k->getPoint3d());
  expectNear({P(0, 0, 0), P(10, 0, 0)}, aux, 1e-6);
  // One thread and four have to give the same pieces in the same order.
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    // Mode 0 leaves the kept pieces in the adapter's cache. The second round finds the same two
    // again, so the line itself is not cut and the cache is refilled, not added to.
    EXPECT_EQ(0, line->exeGraphicsElementObjectTrim(P(4, 0, 0), 0));
    const auto pieces = cache();
    ASSERT_EQ(2u, pieces.size());
    EXPECT_EQ("KT::GraphicsVector::Line", pieces[0].first);
    expectNear({P(10, 0, 0), P(20, 0, 0)}, pieces[0].second, 1e-6);
    expectNear({P(20, 0, 0), P(30, 0, 0)}, pieces[1].second, 1e-6);
  }
  // The thread count outlives the test, so it is set back to one per processor.
  omp_set_num_threads(omp_get_num_procs());
  // A pick 3 units off the line is refused and must leave no preview behind.
  EXPECT_EQ(-1, line->exeGraphicsElementObjectTrim(P(4, 3, 0), 1));
  EXPECT_TRUE(line->getAuxControlPoints().isEmpty());

  // A line that crosses nothing: all of it in the preview, no piece left.
  auto alone = add(VectorElement::VectorLine, {P(0, 100, 0), P(30, 100, 0)});
  EXPECT_EQ(0, alone->exeGraphicsElementObjectTrim(P(4, 100, 0), 1));
  EXPECT_EQ(2, alone->getAuxControlPoints().size());
  EXPECT_EQ(0, alone->exeGraphicsElementObjectTrim(P(4, 100, 0), 0));
  // With no crossing the whole line is the piece under the pick, so success with an empty cache
  // means that nothing is left of it.
  EXPECT_TRUE(cache().empty());
  // A mode other than 0 and 1 is not an error; it returns 0 as well.
  EXPECT_EQ(0, alone->exeGraphicsElementObjectTrim(P(4, 100, 0), 5));

  // Polylines: V0 (0, -60), V1 (40, -60), V2 (40, -20), V3 (80, -20).
  auto poly = add(VectorElement::VectorPolyline, {P(0, -60, 0), P(40, -60, 0), P(40, -20, 0), P(80, -20, 0)});
  add(VectorElement::VectorLine, {P(35, -50, 0), P(45, -50, 0)});
  add(VectorElement::VectorLine, {P(35, -30, 0), P(45, -30, 0)});
  // Both cutters cross the middle segment, at y = -50 and y = -30. The part between them goes, and
  // each remainder keeps the vertices on its side, so both still have three points and stay
  // polylines.
  EXPECT_EQ(0, poly->exeGraphicsElementObjectTrim(P(40, -40, 0), 0));
  auto pieces = cache();
  ASSERT_EQ(2u, pieces.size());
  EXPECT_EQ("KT::GraphicsVector::Polyline", pieces[0].first);
  expectNear({P(0, -60, 0), P(40, -60, 0), P(40, -50, 0)}, pieces[0].second, 1e-6);
  EXPECT_EQ("KT::GraphicsVector::Polyline", pieces[1].first);
  expectNear({P(40, -30, 0), P(40, -20, 0), P(80, -20, 0)}, pieces[1].second, 1e-6);

  // An enclosed polyline has no closing segment to trim or extend.
  auto ring = add(VectorElement::VectorPolyline, {P(100, -60, 0), P(140, -60, 0), P(140, -20, 0), P(100, -20, 0)});
  ring->setEnclosedElement(true);
  // The pick lies on the straight line from V3 (100, -20) back to V0 (100, -60), where a closing
  // side would run.
  EXPECT_EQ(-1, ring->exeGraphicsElementObjectTrim(P(100, -40, 0), 1));
  EXPECT_EQ(-1, ring->exeGraphicsElementObjectExtend(P(100, -40, 0), 0));

  auto three = add(VectorElement::VectorPolyline, {P(0, 150, 0), P(40, 150, 0), P(40, 190, 0)});
  add(VectorElement::VectorLine, {P(10, 145, 0), P(10, 155, 0)});
  // Only one cutter crosses the first segment, at x = 10. The pick at x = 5 removes the free
  // start, so one piece remains, beginning at the crossing.
  EXPECT_EQ(0, three->exeGraphicsElementObjectTrim(P(5, 150, 0), 0));
  pieces = cache();
  ASSERT_EQ(1u, pieces.size());
  expectNear({P(10, 150, 0), P(40, 150, 0), P(40, 190, 0)}, pieces[0].second, 1e-6);

  auto two = add(VectorElement::VectorPolyline, {P(0, 200, 0), P(40, 200, 0)});
  add(VectorElement::VectorLine, {P(10, 195, 0), P(10, 205, 0)});
  EXPECT_EQ(0, two->exeGraphicsElementObjectTrim(P(5, 200, 0), 0));
  pieces = cache();
  ASSERT_EQ(1u, pieces.size());
  // Two points are left of the two-point polyline, and such a remainder is stored as a Line, not
  // as a Polyline.
  EXPECT_EQ("KT::GraphicsVector::Line", pieces[0].first);
  expectNear({P(10, 200, 0), P(40, 200, 0)}, pieces[0].second, 1e-6);
}

TEST_F(Editing, AThrowingCandidateIsLoggedAndRefused) {
  auto line = add(VectorElement::VectorLine, {P(0, 0, 0), P(30, 0, 0)});
  add(VectorElement::VectorLine, {P(20, -5, 0), P(20, 5, 0)});
  // The shape that throws stands at x = 40, ahead of the line's end, next to a cutter that works.
  auto broken = addStandIn(1, {P(40, -5, 0), P(40, 5, 0)});
  broken->throwOnKeyPoints = true;
  // These points stand in for an old preview, so the empty list below shows that a failed trim
  // also clears what was there.
  line->appendAuxControlPoint({P(1, 1, 0), P(2, 2, 0)});
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    debugLines.clear();
    // The handler is swapped only around the two calls and put back before the checks, so other
    // output is not swallowed.
    const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
    const int trim = line->exeGraphicsElementObjectTrim(P(4, 0, 0), 1);
    const int extend = line->exeGraphicsElementObjectExtend(P(29, 0, 0), 0);
    qInstallMessageHandler(previous);
    EXPECT_EQ(-1, trim);
    EXPECT_EQ(-1, extend);
    EXPECT_TRUE(line->getAuxControlPoints().isEmpty());
    EXPECT_EQ(P(30, 0, 0), line->getKPoints3D()[1]);
    // One message for the trim and one for the extend, also with four threads, so a failure is
    // logged once per call.
    ASSERT_EQ(2, debugLines.size());
    EXPECT_TRUE(debugLines[0].contains(" error! exception!"));
  }
  omp_set_num_threads(omp_get_num_procs());
}

}  // namespace

namespace {

// Random extends and trims against sympy's ray crossing and shapely's
// split (the one-to-one view: world units are pixels).
TEST_F(Editing, ExtendAndTrimEqualSympyAndShapely) {
  // The fixed seed gives the same cases on every run with the same library.
  std::mt19937 random(162);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Values are rounded to eighths, which a double holds exactly: 10.07 becomes 81 / 8 = 10.125.
  // The oracle and the canvas thus start from equal numbers.
  auto rounded = [](double v) { return std::round(v * 8.0) / 8.0; };
  ql_test::PythonOracle oracle;
  std::ofstream cases(oracle.path("cases.txt"));
  // Seventeen digits bring a double back unchanged after the trip through text.
  cases.precision(17);
  struct Extend {
    P a, b, c, d;
  };
  struct Trim {
    P a, b, pick;
    std::vector<std::pair<P, P>> cutters;
  };
  std::vector<Extend> extends;
  std::vector<Trim> trims;
  for (int i = 0; i < 40; ++i) {
    // A line along +x and a target segment straddling its ray ahead of b.
    const P a(rounded(-150 + 20 * u(random)), rounded(100 * u(random)), 0);
    const P b(a.x + rounded(60 + 20 * u(random)), a.y + rounded(10 * u(random)), 0);
    const double ahead = 40 + 30 * (u(random) + 1);
    const P dir = (b - a) / (b - a).norm();
    const P hit = b + dir * ahead;
    const P c(rounded(hit.x + 20 * u(random)), rounded(hit.y + 30 + 10 * u(random)), 0);
    // d mirrors c through the aimed hit, with up to 4 units of shift in x. As c lies 20 to 40
    // above the hit, d lies about as far below, and the segment is sure to cross the ray.
    const P d(rounded(2 * hit.x - c.x + 4 * u(random)), rounded(2 * hit.y - c.y), 0);
    extends.push_back({a, b, c, d});
    cases << "E " << a.x << ' ' << a.y << ' ' << b.x << ' ' << b.y << ' ' << c.x << ' ' << c.y << ' ' << d.x << ' '
          << d.y << '\n';
  }
  for (int i = 0; i < 40; ++i) {
    Trim t;
    t.a = P(rounded(-150 + 10 * u(random)), rounded(100 * u(random)), 0);
    t.b = P(rounded(150 + 10 * u(random)), rounded(100 * u(random)), 0);
    const int n = 2 + i % 2;
    for (int k = 0; k < n; ++k) {
      // Two or three cutters are spread evenly and shifted by at most 0.05: for three, around
      // 0.25, 0.5 and 0.75, so they keep their order and the pieces stay long.
      const double s = (k + 1.0) / (n + 1.0) + 0.05 * u(random);
      const P m = t.a + (t.b - t.a) * s;
      t.cutters.emplace_back(P(rounded(m.x + 10 * u(random)), rounded(m.y - 30), 0),
                             P(rounded(m.x + 10 * u(random)), rounded(m.y + 30), 0));
    }
    t.pick = t.a + (t.b - t.a) * (0.5 + 0.45 * u(random));
    trims.push_back(t);
    // A trim case is the line and the pick, six numbers, then four numbers per cutter; the script
    // reads cutters from index 6 in steps of four.
    cases << "T " << t.a.x << ' ' << t.a.y << ' ' << t.b.x << ' ' << t.b.y << ' ' << t.pick.x << ' ' << t.pick.y;
    for (const auto& cut : t.cutters)
      cases << ' ' << cut.first.x << ' ' << cut.first.y << ' ' << cut.second.x << ' ' << cut.second.y;
    cases << '\n';
  }
  cases.close();
  // The script prints one answer per case in file order. Extends are solved on rationals; for
  // trims the piece within 1e-6 of the pick is left out, and the others are printed as a count
  // followed by their end points.
  ASSERT_EQ(0, oracle.run("from sympy import Point2D, Ray2D, Segment2D, Rational, nsimplify\n"
                          "from shapely.geometry import LineString, MultiLineString, Point\n"
                          "from shapely.ops import split\n"
                          "q = lambda v: nsimplify(v, rational=True)\n"
                          "for line in open('cases.txt'):\n"
                          "    f = line.split(); k = f[0]; v = [float(x) for x in f[1:]]\n"
                          "    if k == 'E':\n"
                          "        a, b, c, d = [Point2D(q(v[i]), q(v[i + 1])) for i in range(0, 8, 2)]\n"
                          "        h = Ray2D(b, b + (b - a)).intersection(Segment2D(c, d))\n"
                          "        print('E', float(h[0].x), float(h[0].y) if h else 'none')\n"
                          "    else:\n"
                          "        ls = LineString([(v[0], v[1]), (v[2], v[3])]); pick = Point(v[4], v[5])\n"
                          "        cut = MultiLineString([[(v[i], v[i + 1]), (v[i + 2], v[i + 3])] for i in range(6, len(v), 4)])\n"
                          "        out = [p for p in split(ls, cut).geoms if p.distance(pick) > 1e-6]\n"
                          "        print('T', len(out), ' '.join('%r %r %r %r' % (p.coords[0] + p.coords[-1]) for p in out))\n"))
      << oracle.log();
  std::istringstream answers(oracle.log());

  // Answers are read in the order the cases were written, all extends first, so both loops must
  // consume exactly what the script printed.
  for (const Extend& e : extends) {
    std::string tag;
    double hx = 0, hy = 0;
    answers >> tag >> hx >> hy;
    auto line = add(VectorElement::VectorLine, {e.a, e.b});
    auto target = add(VectorElement::VectorLine, {e.c, e.d});
    EXPECT_EQ(0, line->exeGraphicsElementObjectExtend(e.b, 0));
    EXPECT_NEAR(hx, line->getKPoints3D()[1].x, 1e-5);
    EXPECT_NEAR(hy, line->getKPoints3D()[1].y, 1e-5);
    // The line and its target leave the canvas, or later cases would run into them.
    canvas.removeGraphics(line->getUniqueID());
    canvas.removeGraphics(target->getUniqueID());
  }
  for (const Trim& t : trims) {
    std::string tag;
    size_t count = 0;
    answers >> tag >> count;
    std::vector<std::shared_ptr<VectorElement>> added;
    added.push_back(add(VectorElement::VectorLine, {t.a, t.b}));
    for (const auto& cut : t.cutters)
      added.push_back(add(VectorElement::VectorLine, {cut.first, cut.second}));
    EXPECT_EQ(0, added[0]->exeGraphicsElementObjectTrim(t.pick, 0));
    const auto pieces = cache();
    // A wrong count has to end the test, since the reads below would otherwise index past the
    // pieces.
    ASSERT_EQ(count, pieces.size());
    for (size_t k = 0; k < count; ++k) {
      double x0, y0, x1, y1;
      answers >> x0 >> y0 >> x1 >> y1;
      // The crossings come back from the view in single precision: a few
      // units of the last float place at these coordinates (pixels).
      expectNear({P(x0, y0, 0), P(x1, y1, 0)}, pieces[k].second, 3e-5);
    }
    for (const auto& shape : added)
      canvas.removeGraphics(shape->getUniqueID());
  }
}

}  // namespace

namespace {

// Projections (kind 1) and perpendicular feet (kind 2) on a tilted line
// against sympy's projection onto the line.
TEST_F(Editing, ProjectionsAndFeetEqualSympy) {
  const P a(-3.5, 1.25, 0), b(6.75, 4.5, 0);
  auto line = add(VectorElement::VectorLine, {a, b});
  const P along = (b - a) / (b - a).norm();
  // This is the unit direction turned by a quarter, so offsets along it are true distances from
  // the line.
  const P normal(-along.y, along.x, 0);
  std::vector<P> picks, starts;
  for (int i = 1; i <= 9; ++i) {
    // The extra 0.013 keeps picks off the midpoint: i = 5 gives t = 0.513, about 0.14 along the
    // line from it, so the answer is a projection and not kind 0. The offsets across the line run
    // from -0.016 to 0.016, within reach.
    const double t = i / 10.0 + 0.013;
    picks.push_back(a + (b - a) * t + normal * (0.004 * i - 0.02));
    // The starts lie 4 to 12 units off the line, and t + 0.031 stays below 0.95, so each foot
    // falls inside the segment.
    starts.push_back(a + (b - a) * (t + 0.031) + normal * (3.0 + i));
  }
  ql_test::PythonOracle oracle;
  std::ostringstream script;
  script.precision(17);
  script << "from sympy import Line2D, Point2D, nsimplify\nq = lambda v: nsimplify(v, rational=True)\n"
         << "L = Line2D(Point2D(q(" << a.x << "), q(" << a.y << ")), Point2D(q(" << b.x << "), q(" << b.y << ")))\n"
         << "for x, y in [";
  // Picks come before starts in the script, and the two loops below read the answers in that
  // order.
  for (const P& p : picks)
    script << '(' << p.x << ',' << p.y << "),";
  for (const P& p : starts)
    script << '(' << p.x << ',' << p.y << "),";
  script << "]:\n    f = L.projection(Point2D(q(x), q(y)))\n    print(float(f.x), float(f.y))\n";
  ASSERT_EQ(0, oracle.run(script.str())) << oracle.log();
  std::istringstream answers(oracle.log());
  for (const P& pick : picks) {
    P want, out;
    answers >> want.x >> want.y;
    EXPECT_EQ(1, line->getAdsorbedGraphicsObjectPosition(pick, out, nullptr));
    EXPECT_NEAR(want.x, out.x, 1e-5);
    EXPECT_NEAR(want.y, out.y, 1e-5);
  }
  for (const P& start : starts) {
    P foot;
    answers >> foot.x >> foot.y;
    auto drawn = std::make_shared<Line>();
    drawn->acceptAppend(start + P(-2, -3, 0));
    drawn->acceptAppend(start);
    // The second click has finished the line, so it is opened again to act as one still being
    // drawn.
    drawn->setAcceptAppend(true);
    drawn->updateMouseMovePoint(foot + P(0.01, 0.02, 0));
    project(*drawn);
    P out;
    // The pointer is about 0.022 from the foot but only about 0.016 from the line, so a projection
    // would be in reach too; kind 2 shows that the foot comes first.
    EXPECT_EQ(2, line->getAdsorbedGraphicsObjectPosition(foot + P(0.01, 0.02, 0), out, drawn));
    EXPECT_NEAR(foot.x, out.x, 1e-9);
    EXPECT_NEAR(foot.y, out.y, 1e-9);
  }
}

}  // namespace
