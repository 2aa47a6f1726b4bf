// Lines and polylines in the 2-D view: the rubber band of a line being
// drawn, and the selected segment of a polyline under the angle tool.
#include "GLDrawing.h"

#include "vectorcanvas/GraphicsDrawLineStyle.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/Line.h"
#include "vectorcanvas/Polyline.h"
#include "vectorcanvas/VectorCanvas.h"

#include "ql_test/Screenshot.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace KT::GraphicsVector;
using drawing_test::anyNear;
using drawing_test::isAbout;
using drawing_test::isBlack;
using vkhost_gltestkit::GLTestView;
using P = CCVector3d;

using LineFrame = drawing_test::ShapeFrame;

// One click fixes the start and the pointer position supplies the other end, so the line is drawn
// while still incomplete.
TEST_F(LineFrame, ALineBeingDrawnShowsTheSegmentToThePointer) {
  auto line = std::make_shared<Line>();
  line->acceptAppend(P(-4.975, -1.975, 0));
  line->updateMouseMovePoint(P(3.025, 2.025, 0));
  canvas.appendGraphics(line);
  view.renderFrame({&canvas});
  const QImage image = view.image();
  ql_test::saveScreenshot(image);
  // Both probes lie on the segment, which rises 1 for every 2 across: 4 right of the start gives y
  // -1.975 + 2 = 0.025, and 7 right gives 1.525.
  EXPECT_TRUE(colourAt(image, P(-0.975, 0.025, 0), Qt::blue));
  EXPECT_TRUE(colourAt(image, P(2.025, 1.525, 0), Qt::blue));
  // Nothing beyond the pointer.
  const P beyond = view.pixelOf(P(5.025, 3.025, 0));
  EXPECT_TRUE(isBlack(drawing_test::pixelAt(image, int(beyond.x), int(beyond.y))));
}

TEST_F(LineFrame, OnlyTheSelectedSegmentIsGreenUnderTheAngleTool) {
  auto poly = std::make_shared<Polyline>();
  // Three points make two segments meeting at a right angle: index 0 runs level at y -2.475, index
  // 1 runs upright at x 0.025. The probes below are their midpoints.
  for (const P& p : {P(-4.975, -2.475, 0), P(0.025, -2.475, 0), P(0.025, 2.525, 0)})
    poly->acceptAppend(p);
  poly->setAcceptAppend(false);
  poly->setCompleteGraphics(true);
  poly->setSelected(true);
  canvas.appendGraphics(poly);
  view.renderFrame({&canvas});  // the window positions of the key points
  const P onFirst(-2.475, -2.475, 0);
  const P onSecond(0.025, 0.025, 0);
  QImage image = view.image();
  EXPECT_TRUE(colourAt(image, onFirst, Qt::green));
  EXPECT_TRUE(colourAt(image, onSecond, Qt::green));

  // The tool is switched on only after the first frame, which shows that the same selected
  // polyline is green on both segments without it.
  auto adapter = GraphicsVectorAdapter::instance();
  adapter->setGraphicType(GraphicMark);
  adapter->setMarkGraphicType(static_cast<MarkType>(1));
  const P c = view.pixelOf(onSecond);
  // The pick rectangle is in window pixels, 10 by 10 around the middle of the upright segment and
  // well away from the level one, so the zero-based index must come out as 1.
  ASSERT_TRUE(poly->acceptSelected(P(c.x - 5, c.y - 5, 0), P(c.x + 5, c.y + 5, 0)));
  EXPECT_EQ(1, poly->getSelectedSegmentIndex());
  view.renderFrame({&canvas});
  image = view.image();
  ql_test::saveScreenshot(image);
  // The polyline as a whole is still selected, yet the segment that was not picked falls back to
  // blue.
  EXPECT_TRUE(colourAt(image, onFirst, Qt::blue));
  EXPECT_TRUE(colourAt(image, onSecond, Qt::green));
}

}  // namespace
