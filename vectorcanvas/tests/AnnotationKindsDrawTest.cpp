// The angle, area, coordinate and image-note annotations in the 2-D view:
// what they draw (GL feedback and pixels), in each state, with screenshots.
#include "AnnotationFeedback.h"
#include "GLDrawing.h"

#include "vectorcanvas/Angle3PointAnnotation.h"
#include "vectorcanvas/AngleAnnotation.h"
#include "vectorcanvas/AreaAnnotation.h"
#include "vectorcanvas/CoordinateAnnotation.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"
#include "vectorcanvas/ImageAnnotation.h"

#include "ql_test/Screenshot.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <QOpenGLFunctions_2_1>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace annotation_kinds {

using namespace KT::GraphicsVector;
using annotation_test::FeedbackPrimitive;
using drawing_test::DrawingNode;
using drawing_test::isAbout;
using drawing_test::isBlack;
using drawing_test::pixelAt;
using vkhost_gltestkit::GLTestView;
using P = CCVector3d;

constexpr int kW = 320;
constexpr int kH = 256;
const QColor kMarking(255, 0, 255);
const QColor kFont(255, 215, 0);

// The three looks of every annotation: its own colours, white while
// hovered, green while selected.
struct State {
  const char* name;
  bool hover;
  bool selected;
  QColor lines;
};
const State kStates[] = {{"normal", false, false, kMarking},
                         {"hovered", true, false, Qt::white},
                         {"selected", false, true, Qt::green}};

// One scene unit per pixel, scene (0, 0) at the viewport centre.
class AnnotationKindsDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(view.isValid()) << view.error().toStdString();
    view.setCamera(GLTestView::topDownCamera(kW, kH, 1.0));
  }
  // Clicks at the scene points of the given window pixels.
  template <typename T>
  std::shared_ptr<T> make(const std::vector<P>& pixels) {
    auto annotation = std::make_shared<T>();
    auto style = std::make_shared<GraphicsDrawMarkingStyle>(nullptr);
    style->setMarkingColor(kMarking);
    style->setFontColor(kFont);
    style->setFontSize(14);
    style->setPrecision(1);
    style->setUnit(0);
    style->setShowUnit(true);
    annotation->updateGraphicsMarkingStyle(style);
    for (const P& p : pixels)
      annotation->acceptAppend(scene(p));
    return annotation;
  }
  static P scene(const P& pixel) { return P(pixel.x - kW / 2.0, pixel.y - kH / 2.0, 0.0); }
  QImage render(const std::shared_ptr<GraphicsDrawObject>& object) {
    DrawingNode node{{object}, true};
    view.renderFrame({&node});
    return view.image();
  }
  std::vector<FeedbackPrimitive> feedback(const std::shared_ptr<GraphicsDrawObject>& object) {
    DrawingNode node{{object}, true};
    return annotation_test::feedback2D(view, {&node});
  }
  static bool colourNear(const QImage& image, int x, int y, const QColor& want, int radius = 1) {
    return drawing_test::anyNear(image, x, y, radius, [&](QRgb c) { return isAbout(c, want); });
  }
  // Screenshots in every state, and the line colour of each at (x, y).
  void statesAt(const std::shared_ptr<AnnotationElement>& annotation, int x, int y) {
    for (const State& state : kStates) {
      SCOPED_TRACE(state.name);
      annotation->setHover(state.hover);
      annotation->setSelected(state.selected);
      const QImage image = render(annotation);
      ql_test::saveScreenshot(image, QString::fromLatin1(state.name));
      EXPECT_TRUE(colourNear(image, x, y, state.lines));
    }
    annotation->setHover(false);
    annotation->setSelected(false);
  }

  GLTestView view{kW, kH, QStringLiteral("2D View")};
};

TEST_F(AnnotationKindsDraw, TwoLineAngle) {
  // Line 1 160 to 200 px left of the crossing at (260, 100), line 2 above
  // it; line 1 is attached, so the gap from its ray end (120 px out) to the
  // line is stippled.
  auto angle = make<AngleAnnotation>({P(100, 100, 0), P(60, 100, 0), P(260, 140, 0), P(260, 250, 0)});
  auto line1 = std::make_shared<AngleAnnotation>();
  auto line2 = std::make_shared<AngleAnnotation>();
  line1->setAttached(true);
  angle->appendContexGraphicsObject(line1);
  angle->appendContexGraphicsObject(line2);
  statesAt(angle, 180, 100);
  const QImage image = render(angle);
  EXPECT_TRUE(colourNear(image, 260, 215, kMarking)) << "ray 2, 120 px out";
  EXPECT_TRUE(isBlack(pixelAt(image, 260, 235))) << "no extension where the ray ends on its line";
  // The extension from the ray end back to the line is dashed.
  int lit = 0;
  for (int x = 103; x < 138; ++x)
    lit += isAbout(pixelAt(image, x, 100), kMarking) ? 1 : 0;
  EXPECT_GT(lit, 8);
  EXPECT_LT(lit, 30);
  // The label's font colour on the chord between the rays at 60 px.
  EXPECT_TRUE(drawing_test::anyNear(image, 230, 130, 6, [](QRgb c) { return isAbout(c, kFont); }));

  // Nearly parallel lines draw nothing.
  auto parallel = make<AngleAnnotation>({P(100, 100, 0), P(150, 100, 0), P(100, 120, 0), P(150, 120.05, 0)});
  EXPECT_TRUE(feedback(parallel).empty());
}

TEST_F(AnnotationKindsDraw, ThreePointAngleAndItsRubberBand) {
  auto vertex = make<Angle3PointAnnotation>({P(260, 100, 0), P(160, 100, 0), P(160, 110, 0)});
  statesAt(vertex, 220, 100);
  // The 10 px arm is drawn 60 px long.
  const QImage image = render(vertex);
  EXPECT_TRUE(colourNear(image, 160, 155, kMarking));
  EXPECT_TRUE(isBlack(pixelAt(image, 160, 170)));

  // Two clicks: the band runs to the mouse, with the live angle.
  auto drawing = make<Angle3PointAnnotation>({P(260, 100, 0), P(160, 100, 0)});
  drawing->updateMouseMovePoint(scene(P(160, 200, 0)));
  const QImage band = render(drawing);
  ql_test::saveScreenshot(band, QStringLiteral("drawing"));
  EXPECT_TRUE(colourNear(band, 160, 190, kMarking));
  EXPECT_TRUE(drawing_test::anyNear(band, 190, 130, 8, [](QRgb c) { return isAbout(c, kFont); }));
}

TEST_F(AnnotationKindsDraw, AreaWithHatchingLabelAndHandles) {
  auto area = make<AreaAnnotation>({P(60, 60, 0), P(260, 60, 0), P(260, 200, 0), P(60, 200, 0)});
  area->setCompleteGraphics(true);
  area->setAcceptAppend(false);
  statesAt(area, 160, 60);
  const QImage image = render(area);
  // Dashed hatch lines 25 px apart inside, half a pixel wide (so dimmed).
  const auto dimMarking = [](QRgb c) { return qRed(c) > 40 && qGreen(c) < 30 && std::abs(qRed(c) - qBlue(c)) < 30; };
  int lit = 0;
  for (int y = 62; y < 198; ++y)
    lit += drawing_test::anyNear(image, 85, y, 1, dimMarking) ? 1 : 0;
  EXPECT_GT(lit, 60);
  EXPECT_LT(lit, 130);
  EXPECT_TRUE(isBlack(pixelAt(image, 97, 75))) << "between the lines";
  EXPECT_TRUE(drawing_test::anyNear(image, 150, 135, 8, [](QRgb c) { return isAbout(c, kFont); })) << "label";

  // The vertex handles show while the area is selected: a filled square
  // off the outline's corner.
  area->setSelected(true);
  for (const auto& point : area->getKPoints())
    point->setStyle(KPoint::PointRect);
  EXPECT_TRUE(isAbout(pixelAt(render(area), 58, 58), Qt::green));
  for (const auto& point : area->getKPoints())
    point->setStyle(KPoint::PointNone);
  EXPECT_TRUE(isBlack(pixelAt(render(area), 58, 58)));

  // A triangle of a 14 px diagonal: the outline only.
  auto small = make<AreaAnnotation>({P(100, 100, 0), P(110, 100, 0), P(100, 110, 0)});
  small->setCompleteGraphics(true);
  small->setAcceptAppend(false);
  for (const auto& point : small->getKPoints())
    point->setStyle(KPoint::PointNone);
  const auto drawn = feedback(small);
  EXPECT_EQ(3u, annotation_test::only(drawn, FeedbackPrimitive::Line).size());
  EXPECT_TRUE(annotation_test::only(drawn, FeedbackPrimitive::Polygon).empty()) << "no label";
}

TEST_F(AnnotationKindsDraw, CoordinateLabelOnBothSides) {
  auto right = make<CoordinateAnnotation>({P(100, 100, 0), P(150, 140, 0)});
  statesAt(right, 125, 120);
  const QImage image = render(right);
  const int w = std::max(right->calcTitleContentBoundingRectangle(right->layout2D().textX).width(),
                         right->calcTitleContentBoundingRectangle(right->layout2D().textY).width());
  EXPECT_TRUE(colourNear(image, 150 + w - 3, 140, kMarking)) << "underline";
  EXPECT_TRUE(drawing_test::anyNear(image, 150 + w / 2, 146, 6, [](QRgb c) { return isAbout(c, kFont); }));
  EXPECT_TRUE(drawing_test::anyNear(image, 150 + w / 2, 134, 6, [](QRgb c) { return isAbout(c, kFont); }));

  auto left = make<CoordinateAnnotation>({P(200, 100, 0), P(180, 140, 0)});
  const QImage leftImage = render(left);
  ql_test::saveScreenshot(leftImage, QStringLiteral("left"));
  EXPECT_TRUE(colourNear(leftImage, 180 - w + 3, 140, kMarking)) << "underline leftwards";
  EXPECT_TRUE(drawing_test::anyNear(leftImage, 180 - w / 2, 146, 6, [](QRgb c) { return isAbout(c, kFont); }));

  // An anchor within 10 px: the leader and the underline, no text quads.
  auto near = make<CoordinateAnnotation>({P(100, 100, 0), P(106, 106, 0)});
  for (const auto& point : near->getKPoints())
    point->setStyle(KPoint::PointNone);
  const auto drawn = feedback(near);
  EXPECT_EQ(2u, annotation_test::only(drawn, FeedbackPrimitive::Line).size());
  EXPECT_TRUE(annotation_test::only(drawn, FeedbackPrimitive::Polygon).empty());

  // Selected, the handles hide; an anchor being dragged shows its glyph.
  near->setSelected(true);
  near->getKPoints()[1]->setStyle(KPoint::PointRect);
  EXPECT_TRUE(annotation_test::only(feedback(near), FeedbackPrimitive::Polygon).empty());
  near->getKPoints()[1]->setProperty("drag", true);
  EXPECT_FALSE(annotation_test::only(feedback(near), FeedbackPrimitive::Polygon).empty());
}

class ImageNoteDraw : public AnnotationKindsDraw {
 protected:
  std::shared_ptr<ImageAnnotation> note(const QImage& picture) {
    auto annotation = make<ImageAnnotation>({P(40, 40, 0)});
    annotation->setTitle(QStringLiteral("Crack"));
    annotation->setImage(picture);
    return annotation;
  }
  static QImage red() {
    QImage image(100, 50, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
  }
};

TEST_F(ImageNoteDraw, WithoutAPictureOnlyTheDotAndTheTitle) {
  for (bool hover : {false, true}) {
    SCOPED_TRACE(hover ? "hovered" : "normal");
    auto plain = note(QImage());
    plain->setHover(hover);
    const auto drawn = feedback(plain);
    EXPECT_EQ(1u, annotation_test::only(drawn, FeedbackPrimitive::Point).size()) << "the dot";
    EXPECT_TRUE(annotation_test::only(drawn, FeedbackPrimitive::Line).empty()) << "no leader";
    // The title's quad, 10 px right of and 10 px below the point.
    const auto quads = annotation_test::only(drawn, FeedbackPrimitive::Polygon);
    ASSERT_FALSE(quads.empty());
    float left = 1e9f, bottom = 1e9f;
    for (const auto& quad : quads)
      for (const auto& v : quad.vertices) {
        left = std::min(left, v.x);
        bottom = std::min(bottom, v.y);
      }
    // Whole pixels: the projected point may fall just short of its pixel.
    EXPECT_NEAR(50.0f, left, 1.01f);
    EXPECT_NEAR(30.0f, bottom, 1.01f);
  }
  // No title, no text.
  auto bare = note(QImage());
  bare->setTitle(QString());
  EXPECT_TRUE(annotation_test::only(feedback(bare), FeedbackPrimitive::Polygon).empty());
}

TEST_F(ImageNoteDraw, HoverShowsTheCardWithItsLeader) {
  auto withPicture = note(red());
  for (const State& state : kStates) {
    withPicture->setHover(state.hover);
    withPicture->setSelected(state.selected);
    const QImage image = render(withPicture);
    ql_test::saveScreenshot(image, QString::fromLatin1(state.name));
    EXPECT_TRUE(colourNear(image, 40, 40, state.hover ? Qt::white : state.selected ? Qt::green
                                                                                   : kMarking,
                           2))
        << state.name << ": the dot";
    // The title white, green while selected.
    const QColor title = state.selected ? Qt::green : Qt::white;
    EXPECT_TRUE(drawing_test::anyNear(image, 62, 38, 6, [&](QRgb c) { return isAbout(c, title); })) << state.name;
    // The card only while hovered.
    EXPECT_EQ(state.hover, isAbout(pixelAt(image, 170, 145), Qt::red)) << state.name;
  }
  withPicture->setSelected(false);
  withPicture->setHover(true);
  const QImage image = render(withPicture);
  // The frame from (30, 30) to (230, 180) off the point: dark edges.
  const auto dark = [](QRgb c) { return qRed(c) < 60 && qGreen(c) < 60 && qBlue(c) < 60 && !isBlack(c); };
  EXPECT_TRUE(drawing_test::anyNear(image, 71, 145, 1, dark)) << "left edge";
  EXPECT_TRUE(drawing_test::anyNear(image, 269, 145, 1, dark)) << "right edge";
  EXPECT_TRUE(drawing_test::anyNear(image, 170, 71, 1, dark)) << "bottom edge";
  EXPECT_TRUE(drawing_test::anyNear(image, 170, 219, 1, dark)) << "top edge";
  EXPECT_TRUE(isBlack(pixelAt(image, 66, 145))) << "nothing left of the card";
  EXPECT_TRUE(isBlack(pixelAt(image, 274, 145))) << "nothing right of the card";
  // The picture fitted into 185 x 135 keeping its aspect: 185 x 92, centred
  // (7 px in from the sides, 29 px from top and bottom).
  // (Edges checked a pixel or two inside and outside: the quad's corners
  // are whole pixels of a projected point.)
  EXPECT_TRUE(isAbout(pixelAt(image, 79, 145), Qt::red));
  EXPECT_FALSE(isAbout(pixelAt(image, 74, 145), Qt::red));
  EXPECT_TRUE(isAbout(pixelAt(image, 258, 145), Qt::red));
  EXPECT_FALSE(isAbout(pixelAt(image, 264, 145), Qt::red));
  EXPECT_TRUE(isAbout(pixelAt(image, 170, 102), Qt::red));
  EXPECT_FALSE(isAbout(pixelAt(image, 170, 95), Qt::red));
  EXPECT_TRUE(isAbout(pixelAt(image, 170, 187), Qt::red));
  EXPECT_FALSE(isAbout(pixelAt(image, 170, 195), Qt::red));

  // The leader runs from the point to the card's centre.
  const auto lines = annotation_test::only(feedback(withPicture), FeedbackPrimitive::Line);
  ASSERT_EQ(1u, lines.size());
  EXPECT_FLOAT_EQ(40.0f, lines[0].vertices[0].x);
  EXPECT_FLOAT_EQ(40.0f, lines[0].vertices[0].y);
  EXPECT_FLOAT_EQ(170.0f, lines[0].vertices[1].x);
  EXPECT_FLOAT_EQ(145.0f, lines[0].vertices[1].y);
}

TEST_F(ImageNoteDraw, LeavesTheGlStacksAsItFoundThem) {
  auto withPicture = note(red());
  withPicture->setHover(true);
  DrawingNode node{{withPicture}, true};
  view.renderFrame({&node});
  QOpenGLFunctions_2_1* gl = view.gl();
  drawing_test::load2DPass(view);
  gl->glLineWidth(3.0f);
  GLint attrib = -1, modelview = -1;
  gl->glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &attrib);
  gl->glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelview);
  vkGLDrawContext context = drawing_test::passContext(view, vkGLDrawContext::DRAW_2D | vkGLDrawContext::DRAW_FOREGROUND);
  withPicture->draw(context);
  GLint attribAfter = -2, modelviewAfter = -2;
  GLfloat width = 0.0f;
  gl->glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &attribAfter);
  gl->glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &modelviewAfter);
  gl->glGetFloatv(GL_LINE_WIDTH, &width);
  EXPECT_EQ(attrib, attribAfter);
  EXPECT_EQ(modelview, modelviewAfter);
  EXPECT_FLOAT_EQ(3.0f, width) << "the note sets no line attributes";
  GLboolean pointSmooth = GL_TRUE;
  gl->glGetBooleanv(GL_POINT_SMOOTH, &pointSmooth);
  EXPECT_FALSE(pointSmooth) << "the point attributes are restored";
}

}  // namespace annotation_kinds
