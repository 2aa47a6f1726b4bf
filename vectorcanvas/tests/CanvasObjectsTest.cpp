// The drawing's object list, plane, offset and copies.
#include "TwoPointShape.h"

#include "vectorcanvas/LengthAnnotation.h"
#include "vectorcanvas/VectorCanvas.h"

#include "ql_test/PythonOracle.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <QString>
#include <QStringList>

#include <gtest/gtest.h>
#include <omp.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using drawing_test::TwoPointShape;
using Obj = std::shared_ptr<GraphicsDrawObject>;

// A Qt message handler is a plain function pointer and cannot capture a local, so the lines are
// gathered here at file scope. The test that reads them clears the list before it installs the
// handler.
QStringList debugLines;
// Keeps debug messages only. While it is installed, messages of other types are dropped, since
// nothing is passed on to the previous handler.
void captureDebug(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtDebugMsg)
    debugLines << text;
}

std::shared_ptr<TwoPointShape> segment(double x0, double y0, double x1, double y1) {
  return TwoPointShape::make(CCVector3d(x0, y0, 0), CCVector3d(x1, y1, 0));
}

TEST(CanvasPlane, ZeroNormalAxisRangeAndShiftedCloud) {
  // A related cloud without "axistype": no plane, points stay as they are.
  auto cloud = vkhost_testkit::CloudBuilder("scan")
                   .point(-1.25f, 2.5f, -3.0f)
                   .point(7.75f, 9.0f, 4.5f)
                   .globalShift(10.0, 20.0, 30.0)
                   .build();
  VectorCanvas canvas;
  auto shape = segment(1, 1, 2, 2);
  canvas.appendGraphics(shape);
  canvas.updateVectorProperty(cloud.get());
  EXPECT_EQ(QVector3D(0, 0, 0), canvas.axis());
  // The input holds floats, so the expected values are widened from the same floats: double(1.1f)
  // differs from 1.1, and the comparison is exact.
  EXPECT_EQ(CCVector3d(double(1.1f), double(-2.2f), double(3.3f)),
            canvas.exeTransformEntityPosition(QVector3D(1.1f, -2.2f, 3.3f)));

  // The shift of the cloud reached the key points: moved by new - old.
  EXPECT_EQ(CCVector3d(10, 20, 30), canvas.offset());
  // The first point started at (1, 1, 0), and (10, 20, 30) was added to it.
  EXPECT_EQ(CCVector3d(11, 21, 30), shape->getKPoints3D()[0]);
  canvas.setOffset(CCVector3d(5, 5, 5));
  // The second point shows that a new offset replaces the old one and does not add to it: (2, 2,
  // 0) went to (12, 22, 30), then moved by (5, 5, 5) - (10, 20, 30) to (7, 7, 5).
  EXPECT_EQ(CCVector3d(7, 7, 5), shape->getKPoints3D()[1]);

  // The range along a direction: the two box corners' dot products in
  // single precision, as numpy gives them.
  const CCVector3d direction(0.3, -1.7, 2.9);
  // x receives the product of the upper box corner and y that of the lower one, here about 0.075
  // and -13.325. The corners are the cloud's own coordinates, without the global shift or the
  // offset set above.
  Vector2Tpl<double> range;
  EXPECT_EQ(0, canvas.calculateGraphicsEntityAxisRange(direction, range));
  ql_test::PythonOracle oracle;
  // numpy rounds each product to single precision, and repr prints enough digits to read the same
  // value back, so the checks below can ask for equality without a tolerance.
  ASSERT_EQ(0, oracle.run("import numpy as np\n"
                          "d = np.array([0.3, -1.7, 2.9])\n"
                          "hi = np.array([7.75, 9.0, 4.5]); lo = np.array([-1.25, 2.5, -3.0])\n"
                          "print(repr(float(np.float32(hi.dot(d)))), repr(float(np.float32(lo.dot(d)))))\n"))
      << oracle.log();
  std::istringstream numbers(oracle.log());
  double hi = 0.0;
  double lo = 0.0;
  numbers >> hi >> lo;
  EXPECT_EQ(hi, range.x);
  EXPECT_EQ(lo, range.y);
}

// Each row acts on a fresh canvas that lists three segments, then both the returned value and the
// remaining list are checked. An action that adds something of its own must take it out again or
// account for it in the expected indexes.
TEST(CanvasObjects, ListSemanticsTable) {
  struct Row {
    const char* name;
    std::function<bool(VectorCanvas&, std::vector<Obj>&)> act;
    bool result;
    std::vector<int> left;  // indexes of the starting objects, in list order
  };
  const std::vector<Row> rows = {
      {"remove an object listed twice: the first entry",
       [](VectorCanvas& c, std::vector<Obj>& o) {
         // Appending does not filter duplicates: the list becomes 0, 1, 2, 0, and removing one
         // entry leaves 1, 2, 0. Had the last entry gone instead, the order would be 0, 1, 2.
         c.appendGraphics(o[0]);
         return c.removeGraphics(std::weak_ptr<GraphicsDrawObject>(o[0]));
       },
       true,
       {1, 2, 0}},
      {"remove through an expired pointer",
       [](VectorCanvas& c, std::vector<Obj>&) {
         // The shape has no other owner and dies at the end of this statement, so the pointer has
         // already expired when the call is made.
         std::weak_ptr<GraphicsDrawObject> gone = std::make_shared<TwoPointShape>();
         return c.removeGraphics(gone);
       },
       false,
       {0, 1, 2}},
      {"remove an object that is not listed",
       [](VectorCanvas& c, std::vector<Obj>&) {
         // Here the temporary shape lives until the call returns, so the pointer is valid and the
         // removal fails only because the list does not hold the shape.
         return c.removeGraphics(std::weak_ptr<GraphicsDrawObject>(segment(0, 0, 1, 1)));
       },
       false,
       {0, 1, 2}},
      {"remove by ID", [](VectorCanvas& c, std::vector<Obj>& o) { return c.removeGraphics(o[1]->getUniqueID()); }, true, {0, 2}},
      {"remove by a key point's ID (not an object of the list)",
       [](VectorCanvas& c, std::vector<Obj>& o) {
         // The cast holds because every starting object comes from segment(). A key point has an
         // ID of its own, and removal does not lead from it to the owning shape, as
         // getUniqueIDGraphics does.
         auto s = std::static_pointer_cast<TwoPointShape>(o[1]);
         return c.removeGraphics(s->getPoints()[0]->getUniqueID());
       },
       false,
       {0, 1, 2}},
      {"remove a shape through its shape pointer",
       [](VectorCanvas& c, std::vector<Obj>& o) {
         return c.removeGraphicsVector(std::static_pointer_cast<VectorElement>(o[2]));
       },
       true,
       {0, 1}},
      {"remove by an absent property", [](VectorCanvas& c, std::vector<Obj>&) { return c.removeGraphicsProperty("gone"); }, true, {0, 1, 2}},
      {"remove by a property that is true",
       [](VectorCanvas& c, std::vector<Obj>& o) {
         // The text "false" converts to a false boolean, so this object stays: the value of the
         // property decides, not its presence.
         o[0]->setProperty("trash", QStringLiteral("false"));
         o[1]->setProperty("trash", true);
         return c.removeGraphicsProperty("trash");
       },
       true,
       {0, 2}},
      {"the unsaved drawing is dropped",
       [](VectorCanvas& c, std::vector<Obj>& o) {
         // Only object 1 is marked, so exeSaved drops 0 and 2. It has to run before isHasSaved,
         // which then sees nothing unsaved.
         o[1]->setSaved(true);
         return c.exeSaved() && c.isHasSaved();
       },
       true,
       {1}},
      {"anything unsaved", [](VectorCanvas& c, std::vector<Obj>& o) { return o[0]->setSaved(true), c.isHasSaved(); }, false, {0, 1, 2}},
      {"all saved", [](VectorCanvas& c, std::vector<Obj>&) { return c.exeSavedAll() && c.isHasSaved(); }, true, {0, 1, 2}},
      {"look-ups by ID",
       [](VectorCanvas& c, std::vector<Obj>& o) {
         // An annotation is a listed object but not a vector element, so getGraphics finds it
         // while getGraphicsVector returns an expired pointer.
         auto note = std::make_shared<LengthAnnotation>();
         c.appendGraphics(note);
         const bool ok = c.getGraphics(o[1]->getUniqueID()).lock() == o[1] && c.existGraphicsObject(o[2]->getUniqueID()) &&
                         !c.existGraphicsObject(0xFFFFFFF0u) && c.getGraphicsVector(o[0]->getUniqueID()).lock() == o[0] &&
                         c.getGraphicsVector(note->getUniqueID()).expired() && !c.getGraphics(note->getUniqueID()).expired();
         // Takes the note out again, so that the list matches the three starting objects the row
         // expects.
         c.removeGraphics(note->getUniqueID());
         return ok;
       },
       true,
       {0, 1, 2}},
      {"a property on every object",
       [](VectorCanvas& c, std::vector<Obj>& o) {
         c.setAllGraphicsObjectAttribute("tool", 7);
         return o[0]->property("tool") == 7 && o[1]->property("tool") == 7 && o[2]->property("tool") == 7;
       },
       true,
       {0, 1, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VectorCanvas canvas;
    std::vector<Obj> objects = {segment(0, 0, 1, 0), segment(0, 1, 1, 1), segment(0, 2, 1, 2)};
    for (const Obj& o : objects)
      canvas.appendGraphics(o);
    EXPECT_EQ(row.result, row.act(canvas, objects));
    std::vector<Obj> want;
    for (int i : row.left)
      want.push_back(objects[static_cast<size_t>(i)]);
    // Compares pointers, so the same objects must remain in the same order; equal-looking shapes
    // would not pass. The local vector keeps removed objects alive for this.
    EXPECT_EQ(want, canvas.getGraphicsDrawObjects());
  }
  // With no objects there is nothing unsaved, so both saved queries answer true, and a look-up
  // returns null.
  VectorCanvas empty;
  EXPECT_TRUE(empty.isHasSaved());
  EXPECT_TRUE(empty.exeSaved());
  EXPECT_FALSE(empty.getUniqueIDGraphics(1));
}

TEST(CanvasObjects, UniqueIdLookupFindsTheOwnerOnAnyThreadCount) {
  VectorCanvas canvas;
  std::vector<std::shared_ptr<TwoPointShape>> shapes;
  for (int i = 0; i < 300; ++i) {
    shapes.push_back(segment(i, 0, i, 1));
    canvas.appendGraphics(shapes.back());
  }
  // The ID of a key point in the middle of the list, so the search must look inside the shapes and
  // return the owner, not the point.
  const unsigned keyId = shapes[237]->getPoints()[1]->getUniqueID();
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    EXPECT_EQ(shapes[237], canvas.getUniqueIDGraphics(keyId));
    EXPECT_EQ(shapes[3], canvas.getUniqueIDGraphics(shapes[3]->getUniqueID()));
    EXPECT_FALSE(canvas.getUniqueIDGraphics(0xFFFFFFF0u));

    // A candidate that throws is skipped and logged after the loop; the
    // others are still searched.
    shapes[10]->throwOnKeyPoints = true;
    // Emptied on each pass, because exactly one message is expected for each thread count. An
    // exception may not leave an OpenMP parallel region, so it has to be caught inside the loop.
    debugLines.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureDebug);
    const Obj found = canvas.getUniqueIDGraphics(keyId);
    // The previous handler returns before any check runs, so later messages are not swallowed.
    qInstallMessageHandler(previous);
    shapes[10]->throwOnKeyPoints = false;
    EXPECT_EQ(shapes[237], found);
    ASSERT_EQ(1, debugLines.size());
    EXPECT_TRUE(debugLines[0].contains(" error! exception!")) << debugLines[0].toStdString();
  }
  // The thread count outlives the test, so it is set back to the number of processors for the
  // tests that follow.
  omp_set_num_threads(omp_get_num_procs());
}

TEST(CanvasCopies, CanvasAndShapeCopiesShareTheirObjects) {
  auto cloud = vkhost_testkit::CloudBuilder("scan").point(0, 0, 0).point(4, 5, 6).globalShift(1, 2, 3).build();
  // The plane's values must be on the cloud before updateVectorProperty reads them below.
  cloud->setMetaData("axistype", QVector3D(0, 0.6f, 0.8f));
  cloud->setMetaData("top_plane_center", QVector3D(0, 0, 10));
  cloud->setMetaData("upPos", QVector3D(0, 1, 0));
  VectorCanvas source;
  source.updateVectorProperty(cloud.get());
  auto a = segment(0, 0, 1, 1);
  auto b = segment(2, 2, 3, 3);
  source.appendGraphics(a);
  source.appendGraphics(b);
  // The two lists get different objects, so a copy that mixed them up would fail the check.
  source.getFindGraphicsObjects().push_back(b);
  source.getCloneGraphicsObjects().push_back(a);
  source.setDragStarted(true);
  source.setPickupGraphicsObjectEnable(true);
  source.setMoveEnable(true);
  source.setSelected(true);

  // Run on both a copy-constructed and an assigned canvas. The object lists compare by pointer: a
  // copy refers to the same shapes, so a change to a shape shows in both canvases, while the ID
  // and the parent are not taken over.
  auto check = [&](const VectorCanvas& copy) {
    EXPECT_NE(source.getUniqueID(), copy.getUniqueID());
    EXPECT_EQ(nullptr, copy.getParent());
    EXPECT_EQ(source.axis(), copy.axis());
    EXPECT_EQ(source.topPlaneCenter(), copy.topPlaneCenter());
    EXPECT_EQ(source.upPos(), copy.upPos());
    EXPECT_EQ(source.relationPointCloudBox().minCorner(), copy.relationPointCloudBox().minCorner());
    EXPECT_EQ(source.relationPointCloudBox().maxCorner(), copy.relationPointCloudBox().maxCorner());
    EXPECT_EQ(source.offset(), copy.offset());
    EXPECT_EQ(source.getRawName(), copy.getRawName());
    EXPECT_TRUE(copy.isDragStarted());
    EXPECT_TRUE(copy.getPickupGraphicsObjectEnable());
    EXPECT_TRUE(copy.isMoveEnable());
    EXPECT_TRUE(copy.isSelected());
    EXPECT_EQ(source.getGraphicsDrawObjects(), copy.getGraphicsDrawObjects());
    // The getters hand out a modifiable list and cannot be called on a const canvas; the cast is
    // used only to read.
    EXPECT_EQ(std::vector<Obj>{b}, const_cast<VectorCanvas&>(copy).getFindGraphicsObjects());
    EXPECT_EQ(std::vector<Obj>{a}, const_cast<VectorCanvas&>(copy).getCloneGraphicsObjects());
  };
  VectorCanvas copied(source);
  check(copied);
  VectorCanvas assigned;
  vkHObject parent("parent");
  parent.addChild(&assigned, vkHObject::DP_LINK);
  // Taken before the assignment, to show that the target keeps its own ID and does not merely get
  // one that differs from the source's.
  const unsigned assignedId = assigned.getUniqueID();
  assigned = source;
  check(assigned);
  EXPECT_EQ(assignedId, assigned.getUniqueID());
  // The parent is declared after the canvas and so is destroyed first; the link is undone before
  // that.
  parent.detachChild(&assigned);

  // A copied shape: a new drawable with the same key point objects, type
  // and status; the defaults otherwise.
  a->setStatus(VectorElement::StatusHover);
  // Differs from the default of 1.5, so the check below can tell that the copy does not take the
  // width.
  a->setWidth(4.0f);
  const TwoPointShape shapeCopy(*a);
  EXPECT_NE(a->getUniqueID(), shapeCopy.getUniqueID());
  // Equal pointers, not just equal positions: moving a key point through one shape moves it in the
  // other.
  EXPECT_EQ(a->getPoints(), const_cast<TwoPointShape&>(shapeCopy).getPoints());
  EXPECT_EQ(a->getType(), shapeCopy.getType());
  EXPECT_EQ(VectorElement::StatusHover, shapeCopy.getStatus());
  EXPECT_EQ(1.5f, shapeCopy.getWidth());
  // Starts with another type than b, so the final check shows that assignment takes over the type
  // along with the points.
  TwoPointShape shapeAssigned(VectorElement::VectorRound2);
  shapeAssigned = *b;
  EXPECT_EQ(b->getPoints(), shapeAssigned.getPoints());
  EXPECT_EQ(VectorElement::VectorLine, shapeAssigned.getType());
}

}  // namespace
