// The drawing's pass hands the adapter's marking style to its annotations
// and hides finished ones while contents are hidden.
#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace KT::GraphicsVector;
using vkhost_gltestkit::GLTestView;
using P = CCVector3d;

// Each round changes the style held by the adapter and then renders a frame, because it is the
// drawing pass that hands the style on. The expectations therefore come after renderFrame.
TEST(AnnotationDrawPass, ShowContentAndPrecisionReachTheAnnotations) {
  GLTestView view(128, 64, QStringLiteral("2D View"));
  ASSERT_TRUE(view.isValid()) << view.error().toStdString();
  view.setCamera(GLTestView::topDownCamera(128, 64, 20.0));
  VectorCanvas canvas;
  auto adapter = GraphicsVectorAdapter::instance();
  adapter->setContextGraphicsVector(&canvas);
  const std::shared_ptr<GraphicsDrawMarkingStyle> style = adapter->getContextGraphicsDrawMarkingStyle().lock();
  ASSERT_TRUE(style);
  // The adapter is reached through instance() and outlives this test, so its style is copied here
  // and written back at the end. Without that the precision, unit and hidden contents would carry
  // over to whatever uses the adapter next.
  const GraphicsDrawMarkingStyle saved(*style);

  auto finished = std::make_shared<AnnotationElement>(MarkLength);
  finished->acceptAppend(P(0, 0, 0));
  finished->acceptAppend(P(1, 0, 0));
  finished->setCompleteGraphics(true);
  // Never marked complete, so it stands for an annotation still being drawn, which must stay
  // visible while contents are hidden.
  auto drawing = std::make_shared<AnnotationElement>(MarkLength);
  drawing->acceptAppend(P(0, 1, 0));
  auto own = std::make_shared<AnnotationElement>(MarkLength);
  // Completed as well, so being unfinished cannot be what keeps this one visible.
  own->setCompleteGraphics(true);
  own->setDrawOwn(true);
  canvas.appendGraphics(finished);
  canvas.appendGraphics(drawing);
  canvas.appendGraphics(own);

  style->setShowContent(false);
  style->setPrecision(4);
  style->setUnit(2);
  view.renderFrame({&canvas});
  EXPECT_FALSE(finished->isVisiable());
  EXPECT_TRUE(drawing->isVisiable());
  EXPECT_TRUE(own->isVisiable()) << "an annotation in its own style is left alone";
  // Unit 2 is centimetres: 1.0 becomes 100, and precision 4 gives the four decimals.
  EXPECT_EQ("100.0000 cm", finished->transformFormatLPrecisionUnit(1.0).toStdString());
  EXPECT_EQ(4, drawing->getMarkingStyle().getPrecision());

  style->setShowContent(true);
  style->setPrecision(1);
  // The unit is still 2, so only the decimals change in the text. The finished annotation must
  // also come back, which shows that hiding lasts only as long as the setting.
  view.renderFrame({&canvas});
  EXPECT_TRUE(finished->isVisiable());
  EXPECT_EQ("100.0 cm", finished->transformFormatLPrecisionUnit(1.0).toStdString());

  *style = saved;
  // The canvas is a local object, so the adapter must let go of it before it is destroyed.
  adapter->setContextGraphicsVector(nullptr);
}

// The handles hide while the annotation is selected or hovered; an area
// keeps showing its vertices.
TEST(AnnotationDrawPass, HandlesHideWhileSelectedOrHoveredExceptForAreas) {
  GLTestView view(128, 64, QStringLiteral("2D View"));
  ASSERT_TRUE(view.isValid()) << view.error().toStdString();
  view.setCamera(GLTestView::topDownCamera(128, 64, 20.0));
  struct Row {
    MarkType type;
    bool selected;
    bool hover;
    bool drawn;
  };
  const Row rows[] = {
      {MarkLength, false, false, true},
      {MarkLength, true, false, false},
      {MarkLength, false, true, false},
      {MarkArea, true, false, true},
      {MarkArea, false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.type << " selected " << row.selected << " hover " << row.hover);
    VectorCanvas canvas;
    auto annotation = std::make_shared<AnnotationElement>(row.type);
    annotation->acceptAppend(P(0, 0, 0));
    annotation->acceptAppend(P(1, 1, 0));
    annotation->setAcceptAppend(false);
    // An outline glyph draws in every state.
    for (const auto& point : annotation->getKPoints()) {
      // GL feedback records only what survives clipping, so the handles get a position meant to
      // lie inside the 128 x 64 view.
      point->setPoint2d(P(10, 10, 0.5));
      point->setStyle(KPoint::PointQuads);
    }
    annotation->setSelected(row.selected);
    annotation->setHover(row.hover);
    canvas.appendGraphics(annotation);
    // The rows expecting false need a count of exactly zero, so this works only while the plain
    // base element emits no vertices besides its handles.
    EXPECT_EQ(row.drawn, view.feedbackVertexCount({&canvas}) > 0);
  }
}

}  // namespace
