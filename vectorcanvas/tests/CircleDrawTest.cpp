// Arcs and circles on the host's GL test view: the 3-D sample counts by
// window radius, blending after a small outline, the rubber band, and
// every shape in its states in both views.
#include "GLDrawing.h"
#include "TwoPointShape.h"

#include "vectorcanvas/ArcLine.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/Round2.h"
#include "vectorcanvas/Round3.h"
#include "vectorcanvas/RoundR.h"
#include "vectorcanvas/VectorCanvas.h"

#include "ql_test/Screenshot.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace circle_draw_test {

using namespace KT::GraphicsVector;
using drawing_test::anyNear;
using drawing_test::isBlack;
using vkhost_gltestkit::GLTestView;
using P = CCVector3d;
using Chain = std::vector<P>;

constexpr double kPixelsPerMetre = 20.0;

// A shape that records whether blending is on when it is drawn.
class BlendProbe : public drawing_test::TwoPointShape {
 public:
  void draw(vkGLDrawContext& context) override {
    if (QOpenGLContext* gl = QOpenGLContext::currentContext())
      if (context.drawingFlags & vkGLDrawContext::DRAW_3D)
        blendSeen = gl->functions()->glIsEnabled(GL_BLEND);
    TwoPointShape::draw(context);
  }
  int blendSeen = -1;
};

class CircleFrame : public ::testing::Test {
 protected:
  void open(int w, int h, const char* name) {
    view = std::make_unique<GLTestView>(w, h, QString::fromLatin1(name));
    ASSERT_TRUE(view->isValid()) << view->error().toStdString();
    view->setCamera(GLTestView::topDownCamera(w, h, kPixelsPerMetre));
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->setContextGraphicsVector(&canvas);
    adapter->setGLCameraParameters(view->camera());
  }
  void TearDown() override {
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->setContextGraphicsVector(nullptr);
    adapter->setGLCameraParameters(vkGLCameraParameters());
  }
  std::shared_ptr<VectorElement> make(VectorElement::Type type, const Chain& clicks) {
    auto shape = GraphicsVectorAdapter::instance()->createVectorElement(type);
    for (const P& p : clicks)
      shape->acceptAppend(p);
    return shape;
  }
  void clear() {
    const auto objects = canvas.getGraphicsDrawObjects();
    for (const auto& object : objects)
      canvas.removeGraphics(std::weak_ptr<GraphicsDrawObject>(object));
  }
  bool litNear(const QImage& image, const P& p) const {
    const P w = view->pixelOf(p);
    return anyNear(image, int(std::floor(w.x)), int(std::floor(w.y)), 1, [](QRgb c) { return !isBlack(c); });
  }

  std::unique_ptr<GLTestView> view;
  VectorCanvas canvas;
};

// Window radius 40, 3 and 500 px: 60, 8 and 300 samples (40.02 px, as
// the float window positions may put an exact 40 a hair below it), that is strips of
// 62, 10 and 302 vertices (61, 9 and 301 segments of two feedback vertices;
// the key points add the same count each time). A two-point circle of the
// same window radius counts like the centred one.
TEST_F(CircleFrame, ThreeDSampleCountFollowsTheWindowRadius) {
  open(1100, 1100, "3D View");
  auto count = [&](VectorElement::Type type, const Chain& clicks) {
    clear();
    canvas.appendGraphics(make(type, clicks));
    view->renderFrame({&canvas});  // window positions of the key points
    return view->feedbackVertexCount({&canvas});
  };
  const int r40 = count(VectorElement::VectorRoundR, {P(0, 0, 0), P(2.001, 0, 0)});
  const int r3 = count(VectorElement::VectorRoundR, {P(0, 0, 0), P(0.15, 0, 0)});
  const int r500 = count(VectorElement::VectorRoundR, {P(0, 0, 0), P(25, 0, 0)});
  EXPECT_EQ(2 * (61 - 9), r40 - r3);
  EXPECT_EQ(2 * (301 - 61), r500 - r40);
  EXPECT_EQ(r40, count(VectorElement::VectorRound2, {P(-2.001, 0, 0), P(2.001, 0, 0)}));
}

// In the 2-D view three collinear clicks draw two segments, a bent arc 199
// (both with three key points, which add the same count).
TEST_F(CircleFrame, CollinearArcIsDrawnAsTwoSegments) {
  open(256, 128, "2D View");
  auto count = [&](const Chain& clicks) {
    clear();
    canvas.appendGraphics(make(VectorElement::VectorArcLine, clicks));
    view->renderFrame({&canvas});
    return view->feedbackVertexCount({&canvas});
  };
  const int straight = count({P(-2, 0, 0), P(0, 0, 0), P(2, 0, 0)});
  const int bent = count({P(-2, 0, 0), P(0, 2, 0), P(2, 0, 0)});
  EXPECT_EQ(2 * (199 - 2), bent - straight);
}

// Three collinear points make no circle: the 2-D view draws no outline for
// them (a bent three-point circle adds its closed strip of 202 vertices,
// 201 segments, over the same key points).
TEST_F(CircleFrame, CollinearThreePointCircleDrawsNoOutline) {
  open(256, 128, "2D View");
  auto count = [&](const Chain& clicks) {
    clear();
    canvas.appendGraphics(make(VectorElement::VectorRound3, clicks));
    view->renderFrame({&canvas});
    return view->feedbackVertexCount({&canvas});
  };
  const int straight = count({P(-2, 0, 0), P(0, 0, 0), P(2, 0, 0)});
  const int bent = count({P(-2, 0, 0), P(0, 2, 0), P(2, 0, 0)});
  EXPECT_EQ(2 * 201, bent - straight);
}

// A small outline turns blending off only inside its own pushed state: a
// probe drawn after it sees blending on.
TEST_F(CircleFrame, BlendingIsOnAgainAfterASmallOutline) {
  open(256, 128, "3D View");
  for (VectorElement::Type type : {VectorElement::VectorRoundR, VectorElement::VectorArcLine}) {
    clear();
    canvas.appendGraphics(type == VectorElement::VectorRoundR
                              ? make(type, {P(0, 0, 0), P(0.15, 0, 0)})
                              : make(type, {P(-0.1, 0, 0), P(0, 0.1, 0), P(0.1, 0, 0)}));
    auto probe = std::make_shared<BlendProbe>();
    probe->appendPoint(std::make_shared<KPoint>(P(1, 1, 0)));
    probe->appendPoint(std::make_shared<KPoint>(P(2, 1, 0)));
    canvas.appendGraphics(probe);
    view->renderFrame({&canvas});
    QOpenGLFunctions_2_1* gl = view->gl();
    vkGLDrawContext context = drawing_test::passContext(
        *view, vkGLDrawContext::DRAW_3D | vkGLDrawContext::DRAW_FOREGROUND);
    gl->glEnable(GL_BLEND);
    probe->blendSeen = -1;
    canvas.draw(context);
    EXPECT_EQ(1, probe->blendSeen) << type;
    gl->glDisable(GL_BLEND);
  }
}

// While the second click is pending the 2-D view shows the circle through
// the pointer; a three-point circle with one click shows the segment.
TEST_F(CircleFrame, RubberBandPassesThroughThePointer) {
  open(256, 128, "2D View");
  const P first(0.025, 0.025, 0);
  const P pointer(2.025, 0.025, 0);
  auto roundR = make(VectorElement::VectorRoundR, {first});
  roundR->updateMouseMovePoint(pointer);
  canvas.appendGraphics(roundR);
  view->renderFrame({&canvas});
  QImage image = view->image();
  ql_test::saveScreenshot(image, QStringLiteral("roundr-rubber-band"));
  EXPECT_TRUE(litNear(image, pointer));
  EXPECT_TRUE(litNear(image, P(0.025, 2.025, 0)));
  EXPECT_TRUE(litNear(image, P(-1.975, 0.025, 0)));

  clear();
  auto round3 = make(VectorElement::VectorRound3, {first});
  round3->updateMouseMovePoint(pointer);
  canvas.appendGraphics(round3);
  view->renderFrame({&canvas});
  image = view->image();
  ql_test::saveScreenshot(image, QStringLiteral("round3-segment"));
  EXPECT_TRUE(litNear(image, P(1.025, 0.025, 0)));
  EXPECT_FALSE(litNear(image, P(0.025, 2.025, 0)));
}

// The trim preview: the piece the trim would remove is drawn white over
// the red outline of an arc and of a circle, the rest stays red.
TEST_F(CircleFrame, TrimPreviewHighlightsThePiece) {
  open(256, 128, "2D View");
  auto polar = [](double degrees) { return P(2 * std::cos(degrees * M_PI / 180), 2 * std::sin(degrees * M_PI / 180), 0); };
  struct Row {
    const char* name;
    VectorElement::Type type;
    Chain clicks;
    Chain cutter;
    double pick, inPiece, outside;  // degrees on the circle of radius 2
  };
  const Row rows[] = {
      {"arc", VectorElement::VectorArcLine, {polar(30), polar(90), polar(150)}, {P(0.2, 0, 0), P(0.2, 3, 0)}, 50, 60, 120},
      {"round2", VectorElement::VectorRound2, {P(-2, 0, 0), P(2, 0, 0)}, {P(-3, 1.2, 0), P(3, 1.2, 0)}, 90, 100, 250},
  };
  auto white = [](QRgb c) { return qRed(c) > 200 && qGreen(c) > 200 && qBlue(c) > 200; };
  auto red = [](QRgb c) { return qRed(c) > 120 && qGreen(c) < 80 && qBlue(c) < 80; };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clear();
    auto shape = make(row.type, row.clicks);
    shape->setDrawOwn(true);
    shape->setLineColor(Qt::red);
    canvas.appendGraphics(shape);
    canvas.appendGraphics(make(VectorElement::VectorLine, row.cutter));
    view->renderFrame({&canvas});
    ASSERT_EQ(0, shape->exeGraphicsElementObjectTrim(polar(row.pick), 1));
    ASSERT_EQ(3, shape->getAuxControlPoints().size());
    shape->setStatus(VectorElement::StatusTrimPreview);
    view->renderFrame({&canvas});
    const QImage image = view->image();
    ql_test::saveScreenshot(image, QStringLiteral("%1-trim-preview").arg(row.name));
    auto near = [&](const P& p, auto pred) {
      const P w = view->pixelOf(p);
      return anyNear(image, int(std::floor(w.x)), int(std::floor(w.y)), 1, pred);
    };
    EXPECT_TRUE(near(polar(row.inPiece), white));
    EXPECT_FALSE(near(polar(row.outside), white));
    EXPECT_TRUE(near(polar(row.outside), red));
  }
}

// Every shape, normal, hovered, selected and while being drawn, in both
// views; a point of the outline is lit (the 3-D view draws only complete
// shapes).
TEST_F(CircleFrame, EveryShapeInEveryStateInBothViews) {
  struct Shape {
    const char* name;
    VectorElement::Type type;
    Chain clicks;
    P onOutline;
  };
  const double d = 2.0 * std::sqrt(0.5);
  const Shape shapes[] = {
      {"roundr", VectorElement::VectorRoundR, {P(0.025, 0.025, 0), P(2.025, 0.025, 0)}, P(0.025, 2.025, 0)},
      {"round2", VectorElement::VectorRound2, {P(-1.975, 0.025, 0), P(2.025, 0.025, 0)}, P(0.025, 2.025, 0)},
      {"round3", VectorElement::VectorRound3, {P(-1.975, 0.025, 0), P(0.025, -1.975, 0), P(2.025, 0.025, 0)}, P(0.025, 2.025, 0)},
      {"arc", VectorElement::VectorArcLine, {P(-1.975, 0.025, 0), P(0.025, 2.025, 0), P(2.025, 0.025, 0)}, P(0.025 + d, 0.025 + d, 0)},
  };
  for (const char* viewName : {"3D View", "2D View"}) {
    open(256, 128, viewName);
    const bool in3D = QString::fromLatin1(viewName).startsWith('3');
    for (const Shape& shape : shapes) {
      for (const char* state : {"normal", "hovered", "selected", "drawing"}) {
        SCOPED_TRACE(std::string(viewName) + " " + shape.name + " " + state);
        clear();
        const bool drawing = std::string(state) == "drawing";
        Chain clicks = shape.clicks;
        if (drawing)
          clicks.pop_back();
        auto element = make(shape.type, clicks);
        if (drawing)
          element->updateMouseMovePoint(shape.clicks.back());
        element->setHover(std::string(state) == "hovered");
        element->setSelected(std::string(state) == "selected");
        canvas.appendGraphics(element);
        view->renderFrame({&canvas});
        const QImage image = view->image();
        ql_test::saveScreenshot(image, QStringLiteral("%1-%2-%3")
                                           .arg(in3D ? "3d" : "2d", shape.name, state));
        if (!(drawing && in3D))
          EXPECT_TRUE(litNear(image, shape.onOutline));
      }
    }
    TearDown();
  }
}

}  // namespace circle_draw_test
