// The drawing's pass over the host's GL test view: the global line style,
// the hover and selection colours, the stipple, the pass flags and the box
// of a highlighted drawing, in the 2-D and the 3-D view.
#include "GLDrawing.h"
#include "TwoPointShape.h"

#include "vectorcanvas/GraphicsDrawLineStyle.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"

#include "ql_test/Screenshot.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <QOpenGLFunctions_2_1>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using drawing_test::anyNear;
using drawing_test::isAbout;
using drawing_test::isBlack;
using drawing_test::pixelAt;
using drawing_test::TwoPointShape;
using vkhost_gltestkit::GLTestView;
using P = CCVector3d;

constexpr int kW = 256;
constexpr int kH = 128;
constexpr double kPixelsPerMetre = 20.0;

struct Stacks {
  GLint modelView, projection, attrib;
  bool operator==(const Stacks& o) const {
    return modelView == o.modelView && projection == o.projection && attrib == o.attrib;
  }
};

Stacks stacks(QOpenGLFunctions_2_1* gl) {
  Stacks s{};
  gl->glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &s.modelView);
  gl->glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &s.projection);
  gl->glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &s.attrib);
  return s;
}

// A canvas in a view of the given name under a top-down camera, made the
// adapter's drawing with the view's 3-D camera; the adapter's line style is
// blue while the test runs.
class CanvasFrame : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    view = std::make_unique<GLTestView>(kW, kH, QString::fromLatin1(GetParam()));
    ASSERT_TRUE(view->isValid()) << view->error().toStdString();
    view->setCamera(GLTestView::topDownCamera(kW, kH, kPixelsPerMetre));
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->setContextGraphicsVector(&canvas);
    adapter->setGLCameraParameters(view->camera());
    style = adapter->getContextGraphicsDrawLineStyle().lock();
    ASSERT_TRUE(style);
    savedColor = style->getLineColor();
    savedStyle = style->getLineStyle();
    style->setLineColor(Qt::blue);
    style->setLineStyle(VectorElement::StyleSolid);
  }
  void TearDown() override {
    if (style) {
      style->setLineColor(savedColor);
      style->setLineStyle(savedStyle);
    }
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->setContextGraphicsVector(nullptr);
    adapter->setGLCameraParameters(vkGLCameraParameters());
  }
  // Renders a frame and checks that the GL stacks are as before.
  QImage frame() {
    QOpenGLFunctions_2_1* gl = view->gl();
    const Stacks before = stacks(gl);
    view->renderFrame({&canvas});
    EXPECT_TRUE(before == stacks(gl)) << "stack depths changed";
    return view->image();
  }
  // The pixel of a scene point, rounded.
  std::pair<int, int> pixel(const P& p) const {
    const P w = view->pixelOf(p);
    return {static_cast<int>(std::floor(w.x)), static_cast<int>(std::floor(w.y))};
  }

  std::unique_ptr<GLTestView> view;
  VectorCanvas canvas;
  std::shared_ptr<GraphicsDrawLineStyle> style;
  QColor savedColor;
  VectorElement::Style savedStyle = VectorElement::StyleSolid;
};

TEST_P(CanvasFrame, GlobalStyleHoverSelectionAndOwnColours) {
  // A diagonal segment (its midpoint off the key point glyphs); the pixel
  // rows and columns of scene points at 0.025 + k / 20 are pixel centres.
  const P a(-3.975, -1.975, 0);
  const P b(3.025, 2.025, 0);
  auto shape = TwoPointShape::make(a, b);
  shape->setLineColor(Qt::red);
  canvas.appendGraphics(shape);
  const auto [mx, my] = pixel((a + b) / 2.0);

  struct Row {
    const char* name;
    bool hover, selected, drawOwn;
    QColor want;
  };
  const Row rows[] = {
      {"global style", false, false, false, Qt::blue},
      {"hovered", true, false, false, Qt::white},
      {"selected wins over hovered", true, true, false, Qt::green},
      {"own style", false, false, true, Qt::red},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    shape->setHover(row.hover);
    shape->setSelected(row.selected);
    shape->setDrawOwn(row.drawOwn);
    if (row.drawOwn)
      shape->setLineColor(Qt::red);
    const QImage image = frame();
    ql_test::saveScreenshot(image, QString::fromLatin1(row.name).replace(' ', '-'));
    EXPECT_TRUE(anyNear(image, mx, my, 1, [&](QRgb c) { return isAbout(c, row.want); }))
        << std::hex << pixelAt(image, mx, my);
    // Far from the segment nothing is drawn.
    EXPECT_TRUE(isBlack(pixelAt(image, mx, my + 30)));
  }
}

TEST_P(CanvasFrame, StyleOneDrawsLongDashes) {
  style->setLineStyle(VectorElement::StyleLongDash);
  const P a(-5.975, 0.025, 0);
  const P b(5.975, 0.025, 0);
  canvas.appendGraphics(TwoPointShape::make(a, b));
  const QImage image = frame();
  ql_test::saveScreenshot(image);
  const auto [x0, y] = pixel(a);
  const int x1 = pixel(b).first;
  // Runs of lit and of dark pixels along the row, without the two ends.
  std::vector<int> lit, dark;
  bool on = !isBlack(pixelAt(image, x0 + 10, y));
  int run = 0;
  for (int x = x0 + 10; x < x1 - 10; ++x) {
    const bool now = !isBlack(pixelAt(image, x, y));
    if (now == on) {
      ++run;
      continue;
    }
    (on ? lit : dark).push_back(run);
    on = now;
    run = 1;
  }
  // The first run of each kind may be cut by the start of the scan.
  ASSERT_GE(lit.size(), 4u);
  ASSERT_GE(dark.size(), 4u);
  for (size_t i = 1; i < lit.size(); ++i)
    EXPECT_NEAR(24, lit[i], 3) << i;
  for (size_t i = 1; i < dark.size(); ++i)
    EXPECT_NEAR(8, dark[i], 3) << i;
}

TEST_P(CanvasFrame, PassesWithoutTheDrawingFlagAndTheHighlightBox) {
  const P a(-2.975, -1.475, 0);
  const P b(3.025, 1.525, 0);
  canvas.appendGraphics(TwoPointShape::make(a, b));
  const QImage drawn = frame();

  // Passes without flag 4 draw nothing and leave blending and smoothing.
  QOpenGLFunctions_2_1* gl = view->gl();
  for (unsigned flags : {unsigned(vkGLDrawContext::DRAW_2D), unsigned(vkGLDrawContext::DRAW_3D)}) {
    for (bool blendOn : {false, true}) {
      SCOPED_TRACE(flags);
      vkGLDrawContext context = drawing_test::passContext(*view, flags);
      if (blendOn) {
        gl->glEnable(GL_BLEND);
        gl->glDisable(GL_LINE_SMOOTH);
      } else {
        gl->glDisable(GL_BLEND);
        gl->glEnable(GL_LINE_SMOOTH);
      }
      canvas.draw(context);
      gl->glFinish();
      EXPECT_EQ(blendOn, bool(gl->glIsEnabled(GL_BLEND)));
      EXPECT_EQ(!blendOn, bool(gl->glIsEnabled(GL_LINE_SMOOTH)));
      EXPECT_EQ(drawn, view->image());
    }
  }
  gl->glDisable(GL_BLEND);
  gl->glDisable(GL_LINE_SMOOTH);

  // The frame's vertices: the segment alone in the 3-D view (the 2-D view
  // draws it in the 2-D pass); the highlight adds the box's edges there.
  const int plain = view->feedbackVertexCount({&canvas});
  EXPECT_EQ(2, plain);
  canvas.setSelected(true);
  const int highlighted = view->feedbackVertexCount({&canvas});
  EXPECT_GT(highlighted, plain);
  const QImage boxed = frame();
  ql_test::saveScreenshot(boxed);
  canvas.setSelected(false);

  // The yellow box: at the corner (a.x, b.y), where the segment is not.
  const auto [cx, cy] = pixel(P(a.x, b.y, 0));
  auto yellow = [](QRgb c) { return qRed(c) > 150 && qGreen(c) > 150 && qBlue(c) < 60; };
  EXPECT_TRUE(anyNear(boxed, cx, cy, 1, yellow));
  EXPECT_FALSE(anyNear(drawn, cx, cy, 1, yellow));
}

INSTANTIATE_TEST_SUITE_P(BothViews, CanvasFrame, ::testing::Values("3D View", "2D View"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param[0] == '3' ? "ThreeD" : "TwoD");
                         });

}  // namespace
