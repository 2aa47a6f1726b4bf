// The two rectangles: corners from the clicks, the click protocol, and
// edge picking, on the one-to-one view (world x, y = window pixels around
// (512, 256), drawing plane z = 0).
#include "OneToOneView.h"

#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/Rectangle2.h"
#include "vectorcanvas/Rectangle3.h"

#include "TwoPointShape.h"

#include "ql_test/PythonOracle.h"

#include <QStringList>

#include <omp.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <memory>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using P = CCVector3d;
using Chain = std::vector<P>;

class Rectangles : public toolbox_test::OneToOneView {
 protected:
  // The adapter outlives each test, so a tool or a cached trim result left in it would change what
  // the next test sees.
  void TearDown() override {
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->setGraphicType(GraphicNone);
    adapter->setMarkGraphicType(MarkNone);
    adapter->clearGraphicsObjectCache();
    OneToOneView::TearDown();
  }
  // Clicks the points, computes the corners and gives them window
  // positions as the 3-D pass would.
  std::shared_ptr<Rectangle2> make(VectorElement::Type type, const Chain& clicks,
                                   const vkGLMatrixd* view = nullptr) {
    // Both kinds come back as Rectangle2, which works because Rectangle3 converts to it. The type
    // must be one of the two rectangles, since the cast gives null for others.
    auto shape = std::dynamic_pointer_cast<Rectangle2>(GraphicsVectorAdapter::instance()->createVectorElement(type));
    // The view has to be set before the corners are worked out, as the sides of a two-click
    // rectangle follow the view's axes.
    if (view)
      shape->setOwnViewMatd(*view);
    for (const P& p : clicks)
      shape->acceptAppend(p);
    shape->exeCalculationRectangleControlPoint();
    // Picking works on window positions, so each corner gets its own here: (40, 20) becomes (552,
    // 276).
    for (const auto& c : shape->getCorners())
      c->setPoint2d(VectorMainipulation::pToView2d(c->getPoint3d()));
    canvas.appendGraphics(shape);
    return shape;
  }
  static void expectCorners(const Chain& want, const VectorElement::PositionList& got, double tolerance) {
    // The sizes must agree before indexing. An empty expected list passes only if the shape has no
    // corners.
    ASSERT_EQ(want.size(), size_t(got.size()));
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(want[i].x, got[int(i)].x, tolerance) << "corner " << i;
      EXPECT_NEAR(want[i].y, got[int(i)].y, tolerance) << "corner " << i;
      EXPECT_NEAR(want[i].z, got[int(i)].z, tolerance) << "corner " << i;
    }
  }
};

// Fills in the upper 2 by 2 block only. At 30 degrees row 0 is (0.866, -0.5) and row 1 is (0.5,
// 0.866), and these rows are the view's axes in world coordinates.
vkGLMatrixd turnedAboutZ(double degrees) {
  vkGLMatrixd m;
  const double a = degrees * M_PI / 180.0;
  m(0, 0) = std::cos(a);
  m(0, 1) = -std::sin(a);
  m(1, 0) = std::sin(a);
  m(1, 1) = std::cos(a);
  return m;
}

TEST_F(Rectangles, CornersFromTheClicks) {
  // The table below keeps the address of this matrix, so it has to live as long as the table does.
  const vkGLMatrixd turned = turnedAboutZ(30.0);
  struct Case {
    const char* what;
    VectorElement::Type type;
    Chain clicks;
    const vkGLMatrixd* view;
    // For the turned view the diagonal (2, 1) projects onto row 0 with length 1.732 - 0.5 = 1.232,
    // which gives corner 1 at 1.232 * (0.866, -0.5) = (1.067, -0.616). The remainder (0.933,
    // 1.616) is corner 3. With three clicks corner 3 is first + third - second, so the slanted row
    // has (0 + 3 - 2, 1) = (1, 1).
    Chain corners;
  };
  // The turned row holds numpy's projection of the diagonal onto the
  // turned view axes.
  const std::vector<Case> cases = {
      {"two clicks, identity view", VectorElement::VectorRectangle2, {P(0, 0, 0), P(2, 1, 0)}, nullptr, {P(0, 0, 0), P(2, 0, 0), P(2, 1, 0), P(0, 1, 0)}},
      {"two clicks, view turned 30 degrees", VectorElement::VectorRectangle2, {P(0, 0, 0), P(2, 1, 0)}, &turned, {P(0, 0, 0), P(1.0669872981077808, -0.6160254037844386, 0), P(2.0, 1.0000000000000002, 0), P(0.9330127018922192, 1.6160254037844388, 0)}},
      {"three clicks, right angle", VectorElement::VectorRectangle3, {P(0, 0, 0), P(2, 0, 0), P(2, 1, 0)}, nullptr, {P(0, 0, 0), P(2, 0, 0), P(2, 1, 0), P(0, 1, 0)}},
      {"three clicks, slanted", VectorElement::VectorRectangle3, {P(0, 0, 0), P(2, 0, 0), P(3, 1, 0)}, nullptr, {P(0, 0, 0), P(2, 0, 0), P(3, 1, 0), P(1, 1, 0)}},
      {"three collinear clicks give a flat shape", VectorElement::VectorRectangle3, {P(0, 0, 0), P(1, 0, 0), P(3, 0, 0)}, nullptr, {P(0, 0, 0), P(1, 0, 0), P(3, 0, 0), P(2, 0, 0)}},
      {"a diagonal under 0.01 gives no corners", VectorElement::VectorRectangle2, {P(0, 0, 0), P(0.005, 0.005, 0)}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto shape = make(c.type, c.clicks, c.view);
    expectCorners(c.corners, shape->getKPoints3D(), 1e-9);
    expectCorners(c.corners, shape->getRectangle3DPoints(), 1e-9);
    // The key points stay the clicks.
    EXPECT_EQ(int(c.clicks.size()), shape->getPoints().size());
    // Each corner must lead back to its rectangle.
    for (const auto& corner : shape->getCorners())
      EXPECT_EQ(shape, corner->getParent());
  }
}

TEST_F(Rectangles, ClickProtocolAndConstruction) {
  auto two = std::dynamic_pointer_cast<Rectangle2>(
      GraphicsVectorAdapter::instance()->createVectorElement(VectorElement::VectorRectangle2));
  auto three = std::dynamic_pointer_cast<Rectangle3>(
      GraphicsVectorAdapter::instance()->createVectorElement(VectorElement::VectorRectangle3));
  ASSERT_TRUE(two && three);
  EXPECT_EQ(QStringLiteral("Rect2-%1").arg(two->getUniqueID()), two->getName());
  EXPECT_EQ(QStringLiteral("Rect3-%1").arg(three->getUniqueID()), three->getName());
  EXPECT_EQ(4, two->getType());
  EXPECT_EQ(5, three->getType());
  EXPECT_TRUE(two->isEnclosedElement() && three->isEnclosedElement());

  // acceptAppend returns true while the shape still wants clicks, also for a repeat that it
  // ignores, and false for the click that completes it.
  EXPECT_TRUE(two->acceptAppend(P(0, 0, 0)));
  // The rubber band follows the mouse; a click on its last corner is a
  // repeat and is ignored.
  two->updateMouseMovePoint(P(4, 3, 0));
  // The ignored click is compared with computed corners, so they must exist first. From (0, 0) and
  // the mouse at (4, 3) they are (0, 0), (4, 0), (4, 3) and (0, 3).
  ASSERT_TRUE(two->exeCalculationRectangleControlPoint());
  EXPECT_TRUE(two->acceptAppend(P(0, 3, 0)));
  EXPECT_EQ(1, two->getPoints().size());
  EXPECT_FALSE(two->acceptAppend(P(4, 3, 0)));
  EXPECT_TRUE(two->isCompleteGraphics());

  EXPECT_TRUE(three->acceptAppend(P(0, 0, 0)));
  three->updateMouseMovePoint(P(5, 0, 0));
  ASSERT_TRUE(three->exeCalculationRectangleControlPoint());
  // One click: the key point and the move point themselves.
  ASSERT_EQ(2, three->getCorners().size());
  // These compare pointers: with one click the corner list holds the very same objects as the
  // shape, not copies with equal coordinates.
  EXPECT_EQ(three->getPoints()[0], three->getCorners()[0]);
  EXPECT_EQ(three->getMoveKpoint(), three->getCorners()[1]);
  EXPECT_TRUE(three->acceptAppend(P(2, 0, 0)));
  // With two clicks the mouse stands in for the third, so the corners already form the full
  // parallelogram.
  three->updateMouseMovePoint(P(2, 2, 0));
  ASSERT_TRUE(three->exeCalculationRectangleControlPoint());
  expectCorners({P(0, 0, 0), P(2, 0, 0), P(2, 2, 0), P(0, 2, 0)}, three->getKPoints3D(), 1e-9);
  EXPECT_FALSE(three->acceptAppend(P(2, 1, 0)));
  EXPECT_TRUE(three->isCompleteGraphics());

  // Without a drawing the parallelogram has no corners.
  auto loose = std::make_shared<Rectangle3>();
  loose->setContextGraphicsVector(nullptr);
  for (const P& p : {P(0, 0, 0), P(2, 0, 0), P(2, 1, 0)})
    loose->acceptAppend(p);
  // The calculation still reports success here, so the return value alone does not promise that
  // there are corners.
  EXPECT_TRUE(loose->exeCalculationRectangleControlPoint());
  EXPECT_TRUE(loose->getKPoints3D().isEmpty());
}

TEST_F(Rectangles, CopiesShareTheKeyPointsButNotTheCorners) {
  auto shape = make(VectorElement::VectorRectangle2, {P(0, 0, 0), P(20, 10, 0)});
  auto adapter = GraphicsVectorAdapter::instance();
  adapter->setGraphicType(GraphicMark);
  adapter->setMarkGraphicType(static_cast<MarkType>(1));
  // In window pixels edge 1 is the line x = 532 from y = 256 to 266. The pick box spans x 529 to
  // 535 and y 259 to 265, so it lies across that edge and misses the centre at (522, 261).
  ASSERT_TRUE(shape->acceptSelected(P(529, 259, 0), P(535, 265, 0)));  // around x = 20 (edge 1)
  ASSERT_EQ(2, shape->getCurrentSelectSegment2D().size());
  Rectangle2 copy(*shape);
  // The lists hold pointers, so both rectangles share the same key points, and moving one of those
  // points moves it for both.
  EXPECT_EQ(shape->getPoints(), copy.getPoints());
  EXPECT_TRUE(copy.getCorners().isEmpty());
  EXPECT_TRUE(copy.getCurrentSelectSegment2D().isEmpty());
  auto other = make(VectorElement::VectorRectangle2, {P(50, 50, 0), P(60, 70, 0)});
  // Assignment takes over the key points but leaves the target's own corners. Those still describe
  // the old outline until they are worked out again.
  const auto otherCorners = other->getCorners();
  *other = *shape;
  EXPECT_EQ(shape->getPoints(), other->getPoints());
  EXPECT_EQ(otherCorners, other->getCorners());
  // The clone is returned through a base pointer, and the casts here and below check that each
  // kind clones into its own class.
  auto clone = std::dynamic_pointer_cast<Rectangle2>(shape->cloneThis(nullptr));
  ASSERT_TRUE(clone);
  EXPECT_EQ(4, clone->getType());
  auto clone3 = make(VectorElement::VectorRectangle3, {P(0, 0, 0), P(2, 0, 0), P(2, 1, 0)})->cloneThis(nullptr);
  EXPECT_TRUE(std::dynamic_pointer_cast<Rectangle3>(clone3));
}

TEST_F(Rectangles, EdgePickingTable) {
  // Corners (0,0) (40,0) (40,20) (0,20): window (512,256) (552,256)
  // (552,276) (512,276).
  struct Case {
    const char* what;
    P first, second;
    bool angleTool;
    bool selected;
    // The index of the picked edge, or -1 when no edge was hit. The shape can still be selected
    // with -1, through its centre.
    int index;
    Chain segment;
  };
  // The centre (20, 10) is at window (532, 266), inside the third row's box. The fourth row's box,
  // x 515 to 519 and y 259 to 263, lies within the outline but reaches neither an edge nor the
  // centre, so it selects nothing.
  const std::vector<Case> cases = {
      {"edge 2 under the angle tool keeps corners 2 and 3", P(528, 273, 0), P(534, 279, 0), true, true, 2, {P(40, 20, 0), P(0, 20, 0)}},
      {"edge 1 without the tool: no segment", P(549, 262, 0), P(555, 268, 0), false, true, 1, {}},
      {"a small rectangle on the centre", P(530, 264, 0), P(534, 268, 0), false, true, -1, {}},
      {"a small rectangle inside but off the centre", P(515, 259, 0), P(519, 263, 0), false, false, -1, {}},
      {"apart", P(600, 300, 0), P(610, 310, 0), false, false, -1, {}},
  };
  auto adapter = GraphicsVectorAdapter::instance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new rectangle for each row, so that an index or segment from the row before cannot be
    // mistaken for this row's result.
    auto shape = make(VectorElement::VectorRectangle2, {P(0, 0, 0), P(40, 20, 0)});
    adapter->setGraphicType(c.angleTool ? GraphicMark : GraphicNone);
    adapter->setMarkGraphicType(c.angleTool ? static_cast<MarkType>(1) : MarkNone);
    EXPECT_EQ(c.selected, shape->acceptSelected(c.first, c.second));
    EXPECT_EQ(c.index, shape->getSelectedSegmentIndex());
    expectCorners(c.segment, shape->getCurrentSelectSegment2D(), 1e-9);
  }
  // Fewer than two corners never pick; the reset empties the segment.
  auto flat = make(VectorElement::VectorRectangle2, {P(0, 0, 0), P(0.001, 0, 0)});
  EXPECT_FALSE(flat->acceptSelected(P(500, 250, 0), P(520, 260, 0)));
  auto shape = make(VectorElement::VectorRectangle2, {P(0, 0, 0), P(40, 20, 0)});
  adapter->setGraphicType(GraphicMark);
  adapter->setMarkGraphicType(static_cast<MarkType>(1));
  ASSERT_TRUE(shape->acceptSelected(P(528, 273, 0), P(534, 279, 0)));
  // A false result here does not mean that nothing was done: the stored segment is emptied all the
  // same.
  EXPECT_FALSE(shape->resetGraphicsElement());
  EXPECT_TRUE(shape->getCurrentSelectSegment2D().isEmpty());
}

// Qt takes a plain function as its message handler, which cannot capture a local, so the text is
// collected in this shared list.
QStringList debugLines;
void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg)
    debugLines << text;
}

TEST_F(Rectangles, TrimPreviewsAndCutsTheOutlineOpen) {
  // Corners c0 (0,0) c1 (40,0) c2 (40,20) c3 (0,20).
  auto adapter = GraphicsVectorAdapter::instance();
  auto rect = make(VectorElement::VectorRectangle2, {P(0, 0, 0), P(40, 20, 0)});
  auto positionsOf = [](const std::shared_ptr<GraphicsDrawObject>& object) {
    Chain out;
    for (const auto& k : std::dynamic_pointer_cast<VectorElement>(object)->getPoints())
      out.push_back(k->getPoint3d());
    return out;
  };
  auto aux = [&]() {
    Chain out;
    for (const auto& k : rect->getAuxControlPoints())
      out.push_back(k->getPoint3d());
    return out;
  };

  // Alone on the drawing: the whole edge, and the other three edges remain.
  EXPECT_EQ(0, rect->exeGraphicsElementObjectTrim(P(20, 0, 0), 1));
  // Mode 1 only fills the auxiliary points with the piece to be removed. Mode 0, used next, makes
  // the cut and leaves what remains in the adapter's cache.
  EXPECT_EQ((Chain{P(0, 0, 0), P(40, 0, 0)}), aux());
  EXPECT_EQ(0, rect->exeGraphicsElementObjectTrim(P(20, 0, 0), 0));
  ASSERT_EQ(1, adapter->getGraphicsObjectCache().size());
  EXPECT_EQ(VectorElement::VectorPolyline, std::dynamic_pointer_cast<VectorElement>(adapter->getGraphicsObjectCache()[0])->getType());
  // What remains starts at the far end of the cut edge and runs round to its near end: four points
  // and three edges, an open polyline.
  EXPECT_EQ((Chain{P(40, 0, 0), P(40, 20, 0), P(0, 20, 0), P(0, 0, 0)}), positionsOf(adapter->getGraphicsObjectCache()[0]));

  // Two lines cross edge 0 at x1 = 10 and x2 = 30; the pick between them.
  for (double x : {30.0, 10.0}) {
    // The line at x = 30 is added before the one at x = 10, so the cut cannot rely on crossings
    // arriving in order along the edge.
    auto line = adapter->createVectorElement(VectorElement::VectorLine);
    line->acceptAppend(P(x, -5, 0));
    line->acceptAppend(P(x, 5, 0));
    canvas.appendGraphics(line);
  }
  // The result must be the same with one thread and with four.
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    EXPECT_EQ(0, rect->exeGraphicsElementObjectTrim(P(20, 0, 0), 1));
    const Chain preview = aux();
    ASSERT_EQ(2u, preview.size());
    EXPECT_NEAR(10.0, preview[0].x, 1e-5);
    EXPECT_NEAR(30.0, preview[1].x, 1e-5);
    // Each cut adds to the cache, so the previous result is dropped before the size is checked for
    // 1.
    adapter->clearGraphicsObjectCache();
    EXPECT_EQ(0, rect->exeGraphicsElementObjectTrim(P(20, 0, 0), 0));
    ASSERT_EQ(1, adapter->getGraphicsObjectCache().size());
    const Chain rest = positionsOf(adapter->getGraphicsObjectCache()[0]);
    // The path starts at the crossing beyond the pick, goes round the corners and ends at the
    // crossing before it. Only the piece from x = 10 to x = 30 is gone.
    const Chain want = {P(30, 0, 0), P(40, 0, 0), P(40, 20, 0), P(0, 20, 0), P(0, 0, 0), P(10, 0, 0)};
    ASSERT_EQ(want.size(), rest.size());
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(want[i].x, rest[i].x, 1e-5) << i;
      EXPECT_NEAR(want[i].y, rest[i].y, 1e-5) << i;
    }
  }
  // The thread count is a setting of the whole process, so the loop's value of 4 must not stay for
  // later tests.
  omp_set_num_threads(omp_get_num_procs());

  // A pick off every edge refuses, with the old preview cleared.
  ASSERT_EQ(0, rect->exeGraphicsElementObjectTrim(P(20, 0, 0), 1));
  ASSERT_FALSE(rect->getAuxControlPoints().isEmpty());
  // (20, 5) is inside the rectangle but 5 away from its nearest edge.
  EXPECT_EQ(-1, rect->exeGraphicsElementObjectTrim(P(20, 5, 0), 1));
  EXPECT_TRUE(rect->getAuxControlPoints().isEmpty());
  // The rectangle itself is unchanged.
  EXPECT_EQ(2, rect->getPoints().size());
  EXPECT_EQ(4, rect->getCorners().size());
}

TEST_F(Rectangles, AThrowingShapeMakesTheTrimRefuse) {
  auto rect = make(VectorElement::VectorRectangle2, {P(0, 0, 0), P(40, 20, 0)});
  auto broken = std::make_shared<drawing_test::TwoPointShape>(1);
  broken->appendPoint(std::make_shared<KPoint>(P(20, -5, 0)));
  broken->appendPoint(std::make_shared<KPoint>(P(20, 5, 0)));
  // The points were added directly and not through clicks, so the finished state has to be set by
  // hand.
  broken->setAcceptAppend(false);
  broken->setCompleteGraphics(true);
  canvas.appendGraphics(broken);
  // Switched on only now, so that the setup itself does not throw. The shape lies across edge 0 at
  // x = 20, so the trim has to ask it for its points.
  broken->throwOnKeyPoints = true;
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    // Puts in an old preview, so that the empty list checked below shows that it was really
    // cleared.
    rect->appendAuxControlPoint({P(1, 0, 0), P(2, 0, 0)});
    debugLines.clear();
    // The handler is replaced for this one call and put back before the checks, so only messages
    // from the trim are counted.
    const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
    const int result = rect->exeGraphicsElementObjectTrim(P(10, 0, 0), 1);
    qInstallMessageHandler(previous);
    EXPECT_EQ(-1, result);
    EXPECT_TRUE(rect->getAuxControlPoints().isEmpty());
    // Exactly one message, with four threads as well. An exception may not leave an OpenMP
    // parallel region, so one thrown inside has to be caught there and turned into the -1 result.
    ASSERT_EQ(1, debugLines.size());
    EXPECT_TRUE(debugLines[0].contains(" error! exception!"));
  }
  omp_set_num_threads(omp_get_num_procs());
}

TEST_F(Rectangles, SnappingKindsTable) {
  // Corners (0,0) (4,0) (4,2) (0,2); snap distance 0.03 at scale 1.
  auto rect = make(VectorElement::VectorRectangle2, {P(0, 0, 0), P(4, 2, 0)});
  auto adapter = GraphicsVectorAdapter::instance();
  // A line being drawn from below: its foot on edge 0 lies at x = footX.
  auto drawing = [&](double footX, const P& mouse) {
    // The line's fixed end is at (footX, -3) and edge 0 lies on y = 0, so the perpendicular from
    // that end meets the edge at (footX, 0).
    auto line = adapter->createVectorElement(VectorElement::VectorLine);
    line->acceptAppend(P(footX, -3, 0));
    line->updateMouseMovePoint(mouse);
    return line;
  };
  struct Case {
    const char* what;
    P pick;
    double footX;  // < 0: nothing being drawn
    bool dragFirst;
    // 2 is the foot of the perpendicular, 0 a corner, edge midpoint or the centre, 1 a point on an
    // edge, and -1 no snap. They are tried in the order 2, 0, 1, so a pick near a corner gives the
    // corner and not the edge.
    int kind;
    P snapped;
  };
  // A foot reaches further than the other kinds: 0.04 is accepted, although it is beyond the 0.03
  // that applies to points and edges, while 0.06 is refused. The corner pick (4.02, -0.02) is
  // about 0.028 away, just within 0.03.
  const std::vector<Case> cases = {
      {"a foot 0.04 from the pick", P(1.0, 0.04, 0), 1.0, false, 2, P(1, 0, 0)},
      {"a foot 0.06 away is refused, the edge comes next", P(1.0, 0.0, 0), 1.06, false, 1, P(1, 0, 0)},
      {"a foot 0.06 away is refused, a corner comes next", P(4.0, 0.01, 0), 4.06, false, 0, P(4, 0, 0)},
      {"inside an edge", P(3.0, 2.02, 0), -1, false, 1, P(3, 2, 0)},
      {"an edge midpoint", P(2.01, -0.02, 0), -1, false, 0, P(2, 0, 0)},
      {"a corner", P(4.02, -0.02, 0), -1, false, 0, P(4, 0, 0)},
      {"the centre", P(2.0, 1.01, 0), -1, false, 0, P(2, 1, 0)},
      {"too far", P(1.0, 0.5, 0), -1, false, -1, P(9, 9, 9)},
      {"left of edge 3", P(-0.02, 0.5, 0), -1, false, 1, P(0, 0.5, 0)},
      {"edge 0 ends at the dragged key point first", P(-0.02, 0.5, 0), -1, true, -1, P(9, 9, 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All rows share one rectangle, so the flag is written each time, also when false. The last
    // two rows use the same pick and differ only in this flag.
    rect->getPoints()[0]->setProperty("drag", c.dragFirst);
    std::shared_ptr<GraphicsDrawObject> other;
    if (c.footX >= 0)
      other = drawing(c.footX, c.pick);
    // Starts at a value no snap gives, so the rows with kind -1 also check that a refusal leaves
    // the output alone.
    P snapped(9, 9, 9);
    EXPECT_EQ(c.kind, rect->getAdsorbedGraphicsObjectPosition(c.pick, snapped, other));
    EXPECT_NEAR(c.snapped.x, snapped.x, 1e-9);
    EXPECT_NEAR(c.snapped.y, snapped.y, 1e-9);
  }
  rect->getPoints()[0]->setProperty("drag", false);
  // Not complete: no snap.
  auto open = std::dynamic_pointer_cast<Rectangle2>(adapter->createVectorElement(VectorElement::VectorRectangle2));
  open->acceptAppend(P(0, 0, 0));
  P snapped;
  EXPECT_EQ(-1, open->getAdsorbedGraphicsObjectPosition(P(0, 0, 0), snapped, nullptr));
}

TEST_F(Rectangles, EdgeSnapsEqualSympyNearestPoints) {
  // The fourth corner is (-3.5 + 5 - 6.75, 1.25 + 10 - 4.5) = (-5.25, 6.75). No edge is parallel
  // to an axis, so both coordinates of a snap depend on the projection.
  auto rect = make(VectorElement::VectorRectangle3, {P(-3.5, 1.25, 0), P(6.75, 4.5, 0), P(5.0, 10.0, 0)});
  const auto c = rect->getKPoints3D();
  ASSERT_EQ(4, c.size());
  // Picks 0.015 off each edge at two places inside it (kind 1).
  std::vector<P> picks;
  std::vector<int> kinds;
  for (int k = 0; k < 4; ++k) {
    const P a = c[k], b = c[(k + 1) % 4];
    const P along = (b - a) / (b - a).norm();
    // The edge direction turned a quarter to the left, which points into this counter-clockwise
    // outline. An offset of 0.015 is half the snap distance.
    const P normal(-along.y, along.x, 0);
    // 0.2 and 0.7 keep clear of the ends and of the midpoint at 0.5, which would snap as points
    // with kind 0.
    for (double t : {0.2, 0.7}) {
      picks.push_back(a + (b - a) * t + normal * 0.015);
      kinds.push_back(1);
    }
    // Just past the end the corner is a characteristic point, taken
    // before any edge (kind 0, the corner itself).
    P out;
    // The pick is about 0.014 from the corner, within reach. The corner itself is returned and not
    // a projection, hence the very small tolerance.
    EXPECT_EQ(0, rect->getAdsorbedGraphicsObjectPosition(b + along * 0.01 + normal * 0.01, out, nullptr));
    EXPECT_LT((out - b).norm(), 1e-12);
  }
  ql_test::PythonOracle oracle;
  std::ostringstream script;
  // With 17 digits the doubles reach Python unchanged, so sympy works on the same corners and
  // picks.
  script.precision(17);
  script << "from sympy import Point2D, Segment2D, Line2D, nsimplify\nq = lambda v: nsimplify(v, rational=True)\n"
         << "C = [";
  for (const P& p : c)
    script << "Point2D(q(" << p.x << "), q(" << p.y << ")),";
  // For each edge the script projects the pick onto the endless line and keeps the foot if it lies
  // on the segment, otherwise the nearer end. The closest of the four results is the answer.
  script << "]\nS = [Segment2D(C[k], C[(k + 1) % 4]) for k in range(4)]\n"
         << "def nearest(s, p):\n    f = Line2D(s.p1, s.p2).projection(p)\n"
         << "    return f if s.contains(f) else min((s.p1, s.p2), key=lambda e: e.distance(p))\n"
         << "for x, y in [";
  for (const P& p : picks)
    script << '(' << p.x << ',' << p.y << "),";
  script << "]:\n    p = Point2D(q(x), q(y))\n    n = min((nearest(s, p) for s in S), key=lambda f: f.distance(p))\n"
         << "    print(float(n.x), float(n.y))\n";
  ASSERT_EQ(0, oracle.run(script.str())) << oracle.log();
  // The script prints one line for each pick in the order of picks, and the log is read back as
  // those numbers, so the script must print nothing else.
  std::istringstream answers(oracle.log());
  for (size_t i = 0; i < picks.size(); ++i) {
    SCOPED_TRACE(i);
    P want, out;
    answers >> want.x >> want.y;
    EXPECT_EQ(kinds[i], rect->getAdsorbedGraphicsObjectPosition(picks[i], out, nullptr));
    EXPECT_NEAR(want.x, out.x, 1e-6);
    EXPECT_NEAR(want.y, out.y, 1e-6);
  }
}

}  // namespace
