// The drawing entity: its host state, the drawing plane, the related entity
// and the object list.
#include "vectorcanvas/DrawingEntityFiles.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/Line.h"
#include "vectorcanvas/VectorCanvas.h"

#include "vkEntityFile.h"
#include "vkPointCloud.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace KT::GraphicsVector;

// A shape that records the offsets it is told about.
class OffsetProbe : public Line {
 public:
  // Does not call Line's version; the call is just recorded.
  void updateOffset(const Vector3Tpl<double>& oldOffset, const Vector3Tpl<double>& newOffset) override {
    calls.emplace_back(oldOffset, newOffset);
  }
  // One pair per call in call order: the old offset first, then the new one.
  std::vector<std::pair<CCVector3d, CCVector3d>> calls;
};

TEST(VectorCanvasEntity, StartsAsALockedVisibleEnabledDrawingNamedVectors) {
  VectorCanvas canvas;
  EXPECT_EQ(0x400000000003u, canvas.getClassID());
  EXPECT_EQ("Vectors", canvas.getName());
  EXPECT_TRUE(canvas.isEnabled());
  EXPECT_TRUE(canvas.isVisible());
  EXPECT_TRUE(canvas.isVisibilityLocked());
  // The visibility lock makes this request have no effect, as the next check shows.
  canvas.setVisible(false);
  EXPECT_TRUE(canvas.isVisible());
  EXPECT_FALSE(canvas.isSelected());
  EXPECT_EQ(0u, canvas.size());
  EXPECT_EQ(QVector3D(0, 0, 1), canvas.axis());
  EXPECT_EQ(QVector3D(0, 0, 0), canvas.topPlaneCenter());
  EXPECT_EQ(QVector3D(0, 0, 1), canvas.upPos());
  EXPECT_EQ(CCVector3(-50, -50, 0), canvas.relationPointCloudBox().minCorner());
  EXPECT_EQ(CCVector3(50, 50, 0), canvas.relationPointCloudBox().maxCorner());
  EXPECT_EQ(CCVector3d(0, 0, 0), canvas.offset());
  EXPECT_TRUE(canvas.getGraphicsDrawObjects().empty());
  EXPECT_FALSE(canvas.acceptClick(1, 1, Qt::LeftButton));

  // Entity files make a drawing of its class ID once it is registered.
  registerDrawingEntityClass();
  // Removes the directory and the saved scene when it goes out of scope.
  QTemporaryDir dir;
  vkHObject root("root");
  root.addChild(new VectorCanvas(), vkHObject::DP_PARENT_OF_OTHER);
  ASSERT_TRUE(vkEntityFile::Save(dir.filePath("scene.bin"), &root));
  std::unique_ptr<vkHObject> back(vkEntityFile::Load(dir.filePath("scene.bin")));
  ASSERT_TRUE(back);
  ASSERT_EQ(1u, back->getChildrenNumber());
  // The cast fails for a plain node, so this proves that loading built the drawing class itself.
  EXPECT_TRUE(dynamic_cast<VectorCanvas*>(back->getChild(0)));
}

TEST(VectorCanvasEntity, PutsPointsOntoTheDrawingPlane) {
  VectorCanvas fresh;
  // The default plane has normal (0, 0, 1) and passes through the origin, so x and y stay and z
  // goes from 5 to 0.
  EXPECT_EQ(CCVector3d(3, 4, 0), fresh.exeTransformEntityPosition(QVector3D(3, 4, 5)));

  // An axis-aligned normal: the face of the entity's box it points to.
  vkPointCloud entity("scan");
  entity.addPoint(CCVector3(-1, -2, -3));
  entity.addPoint(CCVector3(7, 2, 3));
  // With the normal along +x the chosen face is the box's maximum x, which is 7 from the second
  // point.
  entity.setMetaData("axistype", QVector3D(1, 0, 0));
  VectorCanvas aligned;
  aligned.updateVectorProperty(&entity);
  EXPECT_EQ(CCVector3(7, 2, 3), aligned.relationPointCloudBox().maxCorner());
  // Only x is replaced, 3 by 7. The y and z values 4 and 5 lie beyond the box's maxima 2 and 3 and
  // are still kept, so the point is not clamped to the face.
  EXPECT_EQ(CCVector3d(7, 4, 5), aligned.exeTransformEntityPosition(QVector3D(3, 4, 5)));

  // An oblique normal: along the normal onto the plane through the centre.
  entity.setMetaData("axistype", QVector3D(0, 0.6f, 0.8f));
  entity.setMetaData("top_plane_center", QVector3D(0, 0, 10));
  VectorCanvas oblique;
  oblique.updateVectorProperty(&entity);
  // Widened from the same floats the metadata holds; the doubles 0.6 and 0.8 differ slightly and
  // could miss the 1e-9 tolerance.
  const CCVector3d n(0, double(0.6f), double(0.8f));
  const CCVector3d c(0, 0, 10);
  for (const QVector3D& p : {QVector3D(3, 4, 5), QVector3D(-2, 0, 0), QVector3D(0, 100, -7)}) {
    const CCVector3d r = oblique.exeTransformEntityPosition(p);
    // Equal dot products put r on the plane. For (3, 4, 5) the normal component is 2.4 + 4 = 6.4
    // and the centre's is 8, so the point moves 1.6 along the normal to about (3, 4.96, 6.28).
    EXPECT_NEAR(n.dot(c), n.dot(r), 1e-9);
    // Moved along the normal only.
    const CCVector3d move = r - CCVector3d(p.x(), p.y(), p.z());
    // A zero cross product means the move is parallel to the normal.
    EXPECT_NEAR(0.0, move.cross(n).norm(), 1e-9);
  }

  // Missing or non-vector metadata gives zero vectors; a zero normal leaves
  // the point where it is.
  vkHObject bare("bare");
  bare.setMetaData("upPos", QString("up"));
  VectorCanvas none;
  none.updateVectorProperty(&bare);
  // The axis was (0, 0, 1) before the update, so missing metadata overwrites the default instead
  // of leaving it.
  EXPECT_EQ(QVector3D(0, 0, 0), none.axis());
  EXPECT_EQ(QVector3D(0, 0, 0), none.upPos());
  EXPECT_FALSE(none.relationPointCloudBox().isValid());
  EXPECT_EQ(CCVector3d(3, 4, 5), none.exeTransformEntityPosition(QVector3D(3, 4, 5)));
  // No check follows: the test passes if a null entity is tolerated.
  none.updateVectorProperty(nullptr);
}

TEST(VectorCanvasEntity, OffsetComesFromTheCloudShiftAndReachesTheDrawables) {
  vkPointCloud cloud("scan");
  cloud.setGlobalShift(100.5, -200.25, 3.0);
  VectorCanvas canvas;
  auto probe = std::make_shared<OffsetProbe>();
  // Added before the update, because the probe has to be in the list when the offset changes.
  canvas.appendGraphics(probe);
  canvas.updateVectorProperty(&cloud);
  EXPECT_EQ(CCVector3d(100.5, -200.25, 3.0), canvas.offset());
  ASSERT_EQ(1u, probe->calls.size());
  EXPECT_EQ(CCVector3d(0, 0, 0), probe->calls[0].first);
  EXPECT_EQ(CCVector3d(100.5, -200.25, 3.0), probe->calls[0].second);

  auto adapter = GraphicsVectorAdapter::instance();
  // The adapter has no context drawing yet, so it reports zero although the canvas already has its
  // offset.
  EXPECT_EQ(CCVector3d(0, 0, 0), adapter->getAcivateEntityGlobalShift());
  adapter->setContextGraphicsVector(&canvas);
  EXPECT_EQ(CCVector3d(100.5, -200.25, 3.0), adapter->getAcivateEntityGlobalShift());
  // The canvas is a local object, so the adapter is detached before it is destroyed and later
  // tests start without a context drawing.
  adapter->setContextGraphicsVector(nullptr);

  canvas.setOffset(CCVector3d(1, 2, 3));
  ASSERT_EQ(2u, probe->calls.size());
  // The old value passed on is the previous offset, not zero, so a drawable can work out the
  // difference.
  EXPECT_EQ(CCVector3d(100.5, -200.25, 3.0), probe->calls[1].first);
  EXPECT_EQ(CCVector3d(1, 2, 3), canvas.offset());

  // A plain node has no shift: the offset stays.
  vkHObject node("node");
  // Unlike the plane vectors, which an entity without metadata resets to zero, the offset is left
  // alone.
  canvas.updateVectorProperty(&node);
  EXPECT_EQ(CCVector3d(1, 2, 3), canvas.offset());
}

TEST(VectorCanvasEntity, ObjectListAppendsRemovesAndSaves) {
  VectorCanvas canvas;
  auto a = std::make_shared<Line>();
  auto b = std::make_shared<Line>();
  EXPECT_TRUE(canvas.appendGraphics(a));
  EXPECT_TRUE(canvas.appendGraphics(b));
  // Duplicates are accepted, so the list is now a, b, a.
  EXPECT_TRUE(canvas.appendGraphics(a));
  EXPECT_FALSE(a->getContextGraphicsVector());

  // Erases the first match only, which leaves b, a.
  EXPECT_TRUE(canvas.removeGraphics(a));
  ASSERT_EQ(2u, canvas.getGraphicsDrawObjects().size());
  EXPECT_EQ(b, canvas.getGraphicsDrawObjects()[0]);
  EXPECT_EQ(a, canvas.getGraphicsDrawObjects()[1]);

  std::weak_ptr<GraphicsDrawObject> gone;
  {
    auto temporary = std::make_shared<Line>();
    // The sole owner ends with this block, so the weak pointer is expired when it is passed to
    // removeGraphics.
    gone = temporary;
  }
  EXPECT_FALSE(canvas.removeGraphics(gone));
  // A live object that was never appended gives false too, and neither failed call changes the
  // list.
  EXPECT_FALSE(canvas.removeGraphics(std::make_shared<Line>()));
  EXPECT_EQ(2u, canvas.getGraphicsDrawObjects().size());

  EXPECT_TRUE(canvas.exeSavedAll());
  EXPECT_TRUE(a->isSaved());
  EXPECT_TRUE(b->isSaved());
}

}  // namespace
