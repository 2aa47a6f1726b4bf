// Rectangles in the 2-D view: the outline, and the edge picked under the
// angle tool drawn green while the rest keeps the shape's colour.
#include "GLDrawing.h"

#include "vectorcanvas/GraphicsDrawLineStyle.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/Rectangle2.h"
#include "vectorcanvas/Rectangle3.h"
#include "vectorcanvas/VectorCanvas.h"

#include "ql_test/Screenshot.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <gtest/gtest.h>

#include <QDataStream>

#include <cmath>
#include <memory>

namespace {

using namespace KT::GraphicsVector;
using drawing_test::anyNear;
using drawing_test::isAbout;
using drawing_test::isBlack;
using vkhost_gltestkit::GLTestView;
using P = CCVector3d;

// The canvas and view come from the base fixture. The tests keep the pointer that add() returns,
// change the shape through it and render again.
class RectangleFrame : public drawing_test::ShapeFrame {
 protected:
  // The caller passes as many clicks as the kind needs to be finished: two for Rectangle2, three
  // for Rectangle3. The drawing is set before the first click.
  template <class Shape>
  std::shared_ptr<Shape> add(std::initializer_list<P> clicks) {
    auto shape = std::make_shared<Shape>();
    shape->setContextGraphicsVector(&canvas);
    for (const P& p : clicks)
      shape->acceptAppend(p);
    canvas.appendGraphics(shape);
    return shape;
  }
};

TEST_F(RectangleFrame, BothKindsDrawTheirOutline) {
  auto two = add<Rectangle2>({P(-4.975, -1.975, 0), P(-0.975, 2.025, 0)});
  // The fourth corner is first + third - second: (1.025 + 5.025 - 4.025, 2.025) = (2.025, 2.025),
  // so this outline is slanted.
  auto three = add<Rectangle3>({P(1.025, -1.975, 0), P(4.025, -1.975, 0), P(5.025, 2.025, 0)});
  // The corners are worked out while the frame is drawn, so they are read only after it.
  view.renderFrame({&canvas});
  const QImage image = view.image();
  ql_test::saveScreenshot(image);
  ASSERT_EQ(4, two->getCorners().size());
  ASSERT_EQ(4, three->getCorners().size());
  // Midpoints of every edge of both outlines are lit; the centres are not.
  for (const auto& shape : {std::static_pointer_cast<Rectangle2>(two), std::static_pointer_cast<Rectangle2>(three)}) {
    const auto c = shape->getKPoints3D();
    // Edge k runs from corner k to corner (k + 1) % 4, so k = 3 is the closing edge back to corner
    // 0.
    for (int k = 0; k < 4; ++k)
      EXPECT_TRUE(colourAt(image, (c[k] + c[(k + 1) % 4]) / 2.0, Qt::blue)) << "edge " << k;
    // Halfway along the diagonal is the centre of a parallelogram as well, (3.025, 0.025) for the
    // slanted one. Black there shows that the outline is not filled.
    const P centre = view.pixelOf((c[0] + c[2]) / 2.0);
    EXPECT_TRUE(isBlack(drawing_test::pixelAt(image, int(centre.x), int(centre.y))));
  }
}

TEST_F(RectangleFrame, ThePickedEdgeIsGreenUnderTheAngleToolUntilTheShapeMoves) {
  auto shape = add<Rectangle2>({P(-4.975, -1.975, 0), P(3.025, 2.025, 0)});
  shape->setSelected(true);
  view.renderFrame({&canvas});  // corners and their window positions
  const auto c = shape->getKPoints3D();
  ASSERT_EQ(4, c.size());
  const P onEdge0 = (c[0] + c[1]) / 2.0;
  const P onEdge2 = (c[2] + c[3]) / 2.0;
  QImage image = view.image();
  // Before the tool is chosen, selection alone colours the whole outline, so two opposite edges
  // are both green.
  EXPECT_TRUE(colourAt(image, onEdge0, Qt::green));
  EXPECT_TRUE(colourAt(image, onEdge2, Qt::green));

  auto adapter = GraphicsVectorAdapter::instance();
  // The tool has to be set before the pick, because the picked edge's two corners are kept only
  // while it is active.
  adapter->setGraphicType(GraphicMark);
  adapter->setMarkGraphicType(static_cast<MarkType>(1));
  const P w = view.pixelOf(onEdge2);
  // The pick is a 6 by 6 pixel box in window coordinates around the middle of edge 2. It is
  // compared with the window positions that the frame above gave the corners.
  ASSERT_TRUE(shape->acceptSelected(P(w.x - 3, w.y - 3, 0), P(w.x + 3, w.y + 3, 0)));
  EXPECT_EQ(2, shape->getSelectedSegmentIndex());
  ASSERT_EQ(2, shape->getCurrentSelectSegment2D().size());
  EXPECT_NEAR(c[2].x, shape->getCurrentSelectSegment2D()[0].x, 1e-9);
  EXPECT_NEAR(c[3].x, shape->getCurrentSelectSegment2D()[1].x, 1e-9);
  view.renderFrame({&canvas});
  image = view.image();
  ql_test::saveScreenshot(image, "edge2");
  // The shape is still selected, yet with a stored segment only the picked edge stays green.
  EXPECT_TRUE(colourAt(image, onEdge0, Qt::blue));
  EXPECT_TRUE(colourAt(image, onEdge2, Qt::green));

  // Moved: the stored segment matches no corner and draws nothing.
  shape->move3D(P(0, -1, 0));
  view.renderFrame({&canvas});
  image = view.image();
  ql_test::saveScreenshot(image, "moved");
  // The outline now lies one unit lower, so the middle of edge 2 is looked up at y = 1.025 instead
  // of 2.025. Blue there shows that the edge is still drawn, only without the highlight.
  EXPECT_FALSE(colourAt(image, onEdge2 + P(0, -1, 0), Qt::green));
  EXPECT_TRUE(colourAt(image, onEdge2 + P(0, -1, 0), Qt::blue));
}

TEST_F(RectangleFrame, ARectangleReadBackFromStorageDrawsTheSameCorners) {
  auto shape = add<Rectangle3>({P(-4.975, -1.975, 0), P(1.025, -2.975, 0), P(3.025, 2.025, 0)});
  view.renderFrame({&canvas});
  const QImage before = view.image();
  ql_test::saveScreenshot(before, "before");
  ASSERT_EQ(4, shape->getCorners().size());
  EXPECT_TRUE(colourAt(before, (shape->getKPoints3D()[1] + shape->getKPoints3D()[2]) / 2.0, Qt::blue));
  QByteArray bytes;
  {
    // The inner scope ends the writing stream before the bytes are read.
    QDataStream out(&bytes, QIODevice::WriteOnly);
    ASSERT_TRUE(shape->toBinaryFile(out));
  }
  // The original leaves the canvas, so the second image can show only the copy that was read. The
  // pointer still keeps its corners for the comparison below.
  canvas.removeGraphics(shape->getUniqueID());
  auto read = std::make_shared<Rectangle3>();
  read->setContextGraphicsVector(&canvas);
  QDataStream in(bytes);
  // The stored record starts with a one-byte kind and a four-byte type. They are taken off here,
  // and fromBinaryFile must start right after them; otherwise it would read the header as shape
  // data.
  qint8 kind = 0;
  qint32 type = 0;
  in >> kind >> type;
  EXPECT_EQ(5, type);
  ASSERT_TRUE(read->fromBinaryFile(in));
  // The key points were stored, not the corners.
  ASSERT_EQ(3, read->getPoints().size());
  canvas.appendGraphics(read);
  // The copy has only its three key points until this frame works out the four corners compared
  // below.
  view.renderFrame({&canvas});
  const QImage after = view.image();
  ql_test::saveScreenshot(after, "after");
  const auto want = shape->getKPoints3D();
  const auto got = read->getKPoints3D();
  ASSERT_EQ(4, got.size());
  for (int i = 0; i < 4; ++i)
    EXPECT_LT((want[i] - got[i]).norm(), 1e-9) << i;
  // Every pixel has to match, so a change in colour or line style would fail here even with equal
  // corners.
  EXPECT_EQ(before, after);
}

TEST_F(RectangleFrame, TheTrimPreviewIsDrawnWhite) {
  auto shape = add<Rectangle2>({P(-4.975, -1.975, 0), P(3.025, 2.025, 0)});
  view.renderFrame({&canvas});
  const auto c = shape->getKPoints3D();
  ASSERT_EQ(4, c.size());
  const P onEdge0 = (c[0] + c[1]) / 2.0;
  const P onEdge2 = (c[2] + c[3]) / 2.0;
  // The last argument 1 asks for a preview, and 0 is the success result. Nothing else crosses edge
  // 0, so the whole edge is previewed.
  ASSERT_EQ(0, shape->exeGraphicsElementObjectTrim(onEdge0, 1));
  // The trim call prepares the points, while this status makes the next frame draw them. Edge 2 is
  // not part of the cut and keeps its blue.
  shape->setStatus(VectorElement::StatusTrimPreview);
  view.renderFrame({&canvas});
  const QImage image = view.image();
  ql_test::saveScreenshot(image);
  EXPECT_TRUE(colourAt(image, onEdge0, Qt::white));
  EXPECT_TRUE(colourAt(image, onEdge2, Qt::blue));
}

// Both kinds through their states, in both views: each frame is saved and
// a finished outline is lit at an edge midpoint.
TEST(RectangleViews, StatesInBothViews) {
  for (const QString& name : {QStringLiteral("2D View"), QStringLiteral("3D View")}) {
    SCOPED_TRACE(name.toStdString());
    GLTestView view{256, 128, name};
    ASSERT_TRUE(view.isValid()) << view.error().toStdString();
    view.setCamera(GLTestView::topDownCamera(256, 128, 20.0));
    VectorCanvas canvas;
    auto adapter = GraphicsVectorAdapter::instance();
    // The adapter is one shared object and now points to a canvas that lives only for this pass of
    // the loop.
    adapter->setContextGraphicsVector(&canvas);
    adapter->setGLCameraParameters(view.camera());
    auto two = std::make_shared<Rectangle2>();
    auto three = std::make_shared<Rectangle3>();
    // The empty shapes go on the canvas before their first click, so that the unfinished outlines
    // can be drawn too.
    for (auto shape : {std::static_pointer_cast<Rectangle2>(two), std::static_pointer_cast<Rectangle2>(three)}) {
      shape->setContextGraphicsVector(&canvas);
      canvas.appendGraphics(shape);
    }
    // Each shape is left one click short and the mouse position stands in for the missing one,
    // which gives the rubber-band frame.
    two->acceptAppend(P(-5.475, -1.975, 0));
    two->updateMouseMovePoint(P(-1.475, 1.025, 0));
    three->acceptAppend(P(0.525, -1.975, 0));
    three->acceptAppend(P(4.525, -1.975, 0));
    three->updateMouseMovePoint(P(5.525, 1.025, 0));
    const QString tag = name.left(2);
    view.renderFrame({&canvas});
    ql_test::saveScreenshot(view.image(), tag + "-drawn");
    two->acceptAppend(P(-1.475, 2.025, 0));
    three->acceptAppend(P(5.525, 2.025, 0));
    // Looks at the middle of edge 1, which the trim of edge 0 further down leaves in place. A
    // colour other than black is enough, because the colour changes with the state. A shape
    // without four corners fails before it is indexed.
    auto lit = [&](const QImage& image) {
      for (auto shape : {std::static_pointer_cast<Rectangle2>(two), std::static_pointer_cast<Rectangle2>(three)}) {
        const auto c = shape->getKPoints3D();
        if (c.size() != 4)
          return false;
        const P w = view.pixelOf((c[1] + c[2]) / 2.0);
        if (!anyNear(image, int(std::floor(w.x)), int(std::floor(w.y)), 1, [](QRgb q) { return !isBlack(q); }))
          return false;
      }
      return true;
    };
    view.renderFrame({&canvas});
    EXPECT_TRUE(lit(view.image()));
    ql_test::saveScreenshot(view.image(), tag + "-complete");
    two->setHover(true);
    three->setHover(true);
    view.renderFrame({&canvas});
    EXPECT_TRUE(lit(view.image()));
    ql_test::saveScreenshot(view.image(), tag + "-hovered");
    two->setSelected(true);
    three->setSelected(true);
    view.renderFrame({&canvas});
    EXPECT_TRUE(lit(view.image()));
    ql_test::saveScreenshot(view.image(), tag + "-selected");
    for (auto shape : {std::static_pointer_cast<Rectangle2>(two), std::static_pointer_cast<Rectangle2>(three)}) {
      const auto c = shape->getKPoints3D();
      ASSERT_EQ(0, shape->exeGraphicsElementObjectTrim((c[0] + c[1]) / 2.0, 1));
      shape->setStatus(VectorElement::StatusTrimPreview);
    }
    view.renderFrame({&canvas});
    EXPECT_TRUE(lit(view.image()));
    ql_test::saveScreenshot(view.image(), tag + "-trim-preview");
    // Takes the local canvas and camera out of the shared adapter before both go out of scope, so
    // that no later test reaches them through it.
    adapter->setContextGraphicsVector(nullptr);
    adapter->setGLCameraParameters(vkGLCameraParameters());
  }
}

}  // namespace
