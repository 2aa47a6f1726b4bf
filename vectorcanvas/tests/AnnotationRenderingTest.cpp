// The annotations' 2-D drawing helpers: label quads and their texture
// coordinates, the colour table, hatching, the image card and the frame.
#include "AnnotationFeedback.h"
#include "GLDrawing.h"

#include "vectorcanvas/GraphicsDrawMarkingStyle.h"

#include "ql_test/Screenshot.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <QFont>
#include <QFontMetrics>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace annotation_rendering {

using namespace KT::GraphicsVector;
using annotation_test::FeedbackPrimitive;
using annotation_test::ProbeAnnotation;
using drawing_test::DrawingNode;
using drawing_test::pixelAt;
using vkhost_gltestkit::GLTestView;
using P = CCVector3d;

// Both sizes are even, so half the viewport is a whole number of pixels, 128 by 64. Tests that
// draw outside the frame add that half to get window positions.
constexpr int kW = 256;
constexpr int kH = 128;
const QColor kMarking(255, 0, 255);
const QColor kFont(255, 215, 0);

// The pixel size is set after the point size, and in QFont the later call wins. The box is
// therefore measured in pixels and does not depend on the screen's resolution.
QRect fontBox(const QString& text, int size, int weight) {
  QFont font;
  font.setWeight(weight);
  font.setPointSize(size);
  font.setPixelSize(size);
  return QFontMetrics(font).boundingRect(text);
}

// The fixture and its node share one probe annotation, so a body, a selection or a hover state set
// on the probe takes effect at the next draw. It stays set until something replaces it.
class AnnotationRendering : public ::testing::Test {
 protected:
  // The view has to be valid before the camera is set. The font size 14 given here is what the
  // label calls without a size of their own are measured against.
  void SetUp() override {
    ASSERT_TRUE(view.isValid()) << view.error().toStdString();
    view.setCamera(GLTestView::topDownCamera(kW, kH, 1.0));
    auto style = std::make_shared<GraphicsDrawMarkingStyle>(nullptr);
    style->setMarkingColor(kMarking);
    style->setFontColor(kFont);
    style->setFontSize(14);
    probe->updateGraphicsMarkingStyle(style);
  }
  // Runs the body within one 2-D drawing of the node and returns the primitives it produced. With
  // framed false the body draws around the view's centre, so its positions appear shifted by (128,
  // 64).
  std::vector<FeedbackPrimitive> feedback(std::function<void(ProbeAnnotation&)> body, bool framed = true) {
    probe->body = std::move(body);
    probe->framed = framed;
    return annotation_test::feedback2D(view, {&node});
  }
  // Gives pixels instead of primitives, for checks that depend on the texture's content. It sets
  // framed again because an earlier feedback call may have left it false.
  QImage render(std::function<void(ProbeAnnotation&)> body) {
    probe->body = std::move(body);
    probe->framed = true;
    view.renderFrame({&node});
    return view.image();
  }

  // The order of these members matters: they are initialised as declared, and the node's
  // initialiser copies the probe pointer, which must already exist.
  GLTestView view{kW, kH, QStringLiteral("2D View")};
  std::shared_ptr<ProbeAnnotation> probe = std::make_shared<ProbeAnnotation>();
  DrawingNode node{{probe}};
};

// One expected quad corner: its window position x, y and the texture coordinates s, t that belong
// there.
struct Corner {
  float x;
  float y;
  float s;
  float t;
};

// Every corner is a vertex of the drawn polygons with those texture
// coordinates, and there is no other vertex.
void expectQuad(const std::vector<FeedbackPrimitive>& polygons, const std::vector<Corner>& corners) {
  // A fatal assertion in a helper leaves only the helper, so the calling test goes on with its
  // next check.
  ASSERT_FALSE(polygons.empty());
  for (const auto& polygon : polygons)
    for (const auto& v : polygon.vertices) {
      // A vertex matches a corner within 0.01 px, far less than the distance between any two
      // expected corners. The same corner may turn up several times, so a quad split into
      // triangles passes as well.
      bool known = false;
      for (const Corner& c : corners)
        if (std::abs(v.x - c.x) < 0.01f && std::abs(v.y - c.y) < 0.01f) {
          known = true;
          EXPECT_FLOAT_EQ(c.s, v.s) << "at " << c.x << ", " << c.y;
          EXPECT_FLOAT_EQ(c.t, v.t) << "at " << c.x << ", " << c.y;
        }
      EXPECT_TRUE(known) << "stray vertex " << v.x << ", " << v.y;
    }
  // The opposite direction is needed too: a single triangle on three of the corners would pass the
  // loop above, and only this one reports the fourth as missing.
  for (const Corner& c : corners) {
    bool found = false;
    for (const auto& polygon : polygons)
      for (const auto& v : polygon.vertices)
        found = found || (std::abs(v.x - c.x) < 0.01f && std::abs(v.y - c.y) < 0.01f);
    EXPECT_TRUE(found) << "missing corner " << c.x << ", " << c.y;
  }
}

// Upright quads: (x + w, y) (1, 1), (x + w, y + h) (1, 0), (x, y + h)
// (0, 0), (x, y) (0, 1), each sum truncated toward zero. Drawn outside the
// frame, so window positions are shifted by half the viewport.
TEST_F(AnnotationRendering, LabelQuadsCarryTheImageUpright) {
  const QString text = QStringLiteral("Ab 12");
  // Each row pairs a drawing call with the same call on an empty text, and with the text box
  // expected for its font size and weight.
  struct Row {
    const char* name;
    std::function<void(ProbeAnnotation&)> draw;
    std::function<void(ProbeAnnotation&)> drawEmpty;
    P at;
    QRect box;
  };
  // The negative, fractional x tells truncation from rounding down: -3.5 becomes -3, where
  // rounding down would give -4. With the half viewport added, the left edge is at 125 and the
  // lower edge, from 10.75, at 74.
  const P at(-3.5, 10.75, 0);
  // The weights 50 and 75 are Qt 5's normal and bold. Only drawText is expected to use the bold
  // one, and the call without a size falls back to the style's 14.
  const Row rows[] = {
      {"draw2DText", [&](ProbeAnnotation& a) { a.draw2DText(at, Qt::red, 20, text); },
       [&](ProbeAnnotation& a) { a.draw2DText(at, Qt::red, 20, QString()); }, at, fontBox(text, 20, 50)},
      {"draw2DTextContent at a point", [&](ProbeAnnotation& a) { a.draw2DTextContent(at, text); },
       [&](ProbeAnnotation& a) { a.draw2DTextContent(at, QString()); }, at, fontBox(text, 14, 50)},
      {"drawText", [&](ProbeAnnotation& a) { a.drawText(at, Qt::red, 20, text); },
       [&](ProbeAnnotation& a) { a.drawText(at, Qt::red, 20, QString()); }, at, fontBox(text, 20, 75)},
  };
  // The measuring method must agree with the boxes used below: without a size it takes the style's
  // 14, with one it takes that size instead.
  EXPECT_EQ(probe->calcTitleContentBoundingRectangle(text), fontBox(text, 14, 50));
  EXPECT_EQ(probe->calcTitleContentBoundingRectangle(text, 20), fontBox(text, 20, 50));
  EXPECT_GT(fontBox(text, 20, 75).width(), fontBox(text, 20, 50).width()) << "bold is wider";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The far edges truncate the sum, not the width alone. For a box 40 wide, -3.5 + 40 = 36.5
    // gives 36, so the quad runs from -3 to 36 and is 39 wide, one less than the box.
    const float x0 = kW / 2 + std::trunc(row.at.x);
    const float y0 = kH / 2 + std::trunc(row.at.y);
    const float x1 = kW / 2 + std::trunc(row.at.x + row.box.width());
    const float y1 = kH / 2 + std::trunc(row.at.y + row.box.height());
    expectQuad(annotation_test::only(feedback(row.draw, false), FeedbackPrimitive::Polygon),
               {{x1, y0, 1, 1}, {x1, y1, 1, 0}, {x0, y1, 0, 0}, {x0, y0, 0, 1}});
    EXPECT_TRUE(feedback(row.drawEmpty, false).empty()) << "an empty text makes no quad";
  }
}

// The four-corner form maps p1 (0, 1), p2 (1, 1), p3 (1, 0), p4 (0, 0).
TEST_F(AnnotationRendering, LabelOnAQuadrilateralReadsFromP1TowardsP2) {
  // The fractions show that corners are cut to whole pixels and not rounded: 10.9 must give 10 and
  // 30.7 must give 30, where rounding would give 11 and 31.
  const P p1(10.9, 20.2, 0), p2(60.5, 30.7, 0), p3(58.1, 40.9, 0), p4(8.6, 30.3, 0);
  const auto polygons = annotation_test::only(
      feedback([&](ProbeAnnotation& a) { a.draw2DTextContent(p1, p2, p3, p4, QStringLiteral("7.25 m")); }),
      FeedbackPrimitive::Polygon);
  // No half viewport is added here, since the body runs inside the frame, which makes the
  // coordinates window positions.
  expectQuad(polygons, {{10, 20, 0, 1}, {60, 30, 1, 1}, {58, 40, 1, 0}, {8, 30, 0, 0}});
  EXPECT_TRUE(feedback([&](ProbeAnnotation& a) { a.draw2DTextContent(p1, p2, p3, p4, QString()); }).empty());
}

// The texture's first row is the image's top: the ink of a "T" weighs
// towards the top of its span (window y grows upwards).
TEST_F(AnnotationRendering, TextIsNotMirrored) {
  const QImage image = render([](ProbeAnnotation& a) { a.draw2DText(P(100, 40, 0), Qt::white, 40, QStringLiteral("T")); });
  ql_test::saveScreenshot(image);
  // The start values lie outside the range of rows on opposite sides, so the first lit pixel
  // replaces both.
  int low = kH;
  int high = -1;
  double weighted = 0.0;
  int lit = 0;
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x)
      if (!drawing_test::isBlack(pixelAt(image, x, y))) {
        low = std::min(low, y);
        high = std::max(high, y);
        weighted += y;
        ++lit;
      }
  // This must be fatal: with no lit pixel the average below would divide by zero.
  ASSERT_GT(lit, 20);
  // The anchor is the text's lower edge, so no ink may lie below row 40.
  EXPECT_GE(low, 40);
  // Compares the average row of the ink with the middle of its span. If the ink covers rows 40 to
  // 60 the middle is 50, and the bar of an upright T pulls the average above that; a mirrored T
  // would pull it below.
  EXPECT_GT(weighted / lit, (low + high) / 2.0);
}

// Lines and labels: the style's colours, white while hovered, green while
// selected (also when hovered too).
TEST_F(AnnotationRendering, ColourTable) {
  struct Row {
    bool selected;
    bool hover;
    QColor line;
    QColor label;
  };
  // The last row settles the precedence: with both states set, green for selected wins over white
  // for hovered.
  const Row rows[] = {
      {false, false, kMarking, kFont},
      {false, true, Qt::white, Qt::white},
      {true, false, Qt::green, Qt::green},
      {true, true, Qt::green, Qt::green},
  };
  // A full block fills its glyph box with the pen colour.
  const QString block(QChar(0x2588));
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "selected " << row.selected << " hover " << row.hover);
    probe->setSelected(row.selected);
    probe->setHover(row.hover);
    // The line's colour is read from the primitive's vertices, while the label's colour is checked
    // further down in rendered pixels, because it shows only through the texture.
    const auto lines = annotation_test::only(
        feedback([](ProbeAnnotation& a) { a.draw2DLine(P(10, 10, 0), P(90, 10, 0)); }), FeedbackPrimitive::Line);
    ASSERT_EQ(1u, lines.size());
    EXPECT_FLOAT_EQ(float(row.line.redF()), lines[0].vertices[0].r);
    EXPECT_FLOAT_EQ(float(row.line.greenF()), lines[0].vertices[0].g);
    EXPECT_FLOAT_EQ(float(row.line.blueF()), lines[0].vertices[0].b);

    // Both label forms are drawn in one image, far enough apart that each can be sampled on its
    // own.
    const QImage image = render([&](ProbeAnnotation& a) {
      a.draw2DTextContent(P(20, 30, 0), block);
      a.draw2DTextContent(P(120, 30, 0), P(170, 30, 0), P(170, 80, 0), P(120, 80, 0), block);
    });
    // The first sample is the middle of the text box measured for the style's font, the second the
    // middle of the quadrilateral, which spans 120 to 170 and 30 to 80. Both lie well inside the
    // block glyph, away from blended edges.
    const QRect box = fontBox(block, 14, 50);
    EXPECT_TRUE(drawing_test::isAbout(pixelAt(image, 20 + box.width() / 2, 30 + box.height() / 2), row.label));
    EXPECT_TRUE(drawing_test::isAbout(pixelAt(image, 145, 55), row.label));
  }
  probe->setSelected(false);
  probe->setHover(false);
}

// The three line forms: a width set first where given, nothing for a list
// of fewer than two points.
TEST_F(AnnotationRendering, LineForms) {
  struct Row {
    const char* name;
    std::function<void(ProbeAnnotation&)> draw;
    int segments;
    float width;
  };
  // A list of n points gives n - 1 segments. The expected 1.5 is the width the frame has already
  // set: the first form leaves it alone, and the one-point list must not even apply the 2.0 it is
  // given.
  const Row rows[] = {
      {"two points", [](ProbeAnnotation& a) { a.draw2DLine(P(1, 2, 0), P(30, 40, 0)); }, 1, 1.5f},
      {"two points and a width", [](ProbeAnnotation& a) { a.draw2DLine(P(1, 2, 0), P(30, 40, 0), 3.0); }, 1, 3.0f},
      {"a strip", [](ProbeAnnotation& a) { a.draw2DLine({P(1, 2, 0), P(30, 40, 0), P(60, 2, 0)}, 2.0); }, 2, 2.0f},
      {"one point", [](ProbeAnnotation& a) { a.draw2DLine({P(1, 2, 0)}, 2.0); }, 0, 1.5f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    float width = 0.0f;
    // The width is read inside the body, straight after the drawing, because the frame puts the
    // line attributes back when it ends.
    const auto lines = annotation_test::only(feedback([&](ProbeAnnotation& a) {
                                               row.draw(a);
                                               a.gl()->glGetFloatv(GL_LINE_WIDTH, &width);
                                             }),
                                             FeedbackPrimitive::Line);
    ASSERT_EQ(size_t(row.segments), lines.size());
    EXPECT_FLOAT_EQ(row.width, width);
    // Every row that draws starts with the segment from (1, 2) to (30, 40), so one set of end
    // points serves them all.
    if (row.segments > 0) {
      EXPECT_FLOAT_EQ(1.0f, lines[0].vertices[0].x) << "the frame puts window positions in place";
      EXPECT_FLOAT_EQ(2.0f, lines[0].vertices[0].y);
      EXPECT_FLOAT_EQ(30.0f, lines[0].vertices[1].x);
      EXPECT_FLOAT_EQ(40.0f, lines[0].vertices[1].y);
    }
  }
}

// The frame: width m_lineWidth inside, the matrix and line attributes back
// afterwards; draw2D only in the 2-D pass of a 2-D view with a point.
TEST_F(AnnotationRendering, FrameAndDrawingSequence) {
  float inside = 0.0f;
  // The hatching is used here because it switches the line stipple on, which gives the check after
  // the frame something to find if the attributes were not restored.
  const auto lines = annotation_test::only(feedback([&](ProbeAnnotation& a) {
                                             a.gl()->glGetFloatv(GL_LINE_WIDTH, &inside);
                                             a.drawPolygonFilling({P(0, 0, 0), P(40, 0, 0), P(40, 40, 0), P(0, 0, 0)});
                                           }),
                                           FeedbackPrimitive::Line);
  EXPECT_FLOAT_EQ(1.5f, inside);
  // Shows that the hatching really drew; without lines the stipple check below would prove
  // nothing.
  EXPECT_FALSE(lines.empty());
  QOpenGLFunctions_2_1* gl = view.gl();
  float after = 0.0f;
  gl->glGetFloatv(GL_LINE_WIDTH, &after);
  // 1 is OpenGL's initial line width, so the 1.5 set inside the frame has not leaked out.
  EXPECT_FLOAT_EQ(1.0f, after);
  EXPECT_FALSE(gl->glIsEnabled(GL_LINE_STIPPLE)) << "the frame's saved line attributes switch the stipple off";
  GLdouble matrix[16];
  gl->glGetDoublev(GL_MODELVIEW_MATRIX, matrix);
  // OpenGL stores matrices by column, so elements 12 and 13 are the x and y translation. Zero in
  // both means the frame's shift to window positions is gone.
  EXPECT_DOUBLE_EQ(0.0, matrix[12]);
  EXPECT_DOUBLE_EQ(0.0, matrix[13]);

  const auto segment = [](ProbeAnnotation& a) { a.draw2DLine(P(1, 2, 0), P(30, 40, 0)); };
  GLTestView threeD(kW, kH, QStringLiteral("3D View"));
  ASSERT_TRUE(threeD.isValid());
  threeD.setCamera(GLTestView::topDownCamera(kW, kH, 1.0));
  // The body is assigned directly, and framed is still true from the feedback call above. The same
  // node then draws nothing in the 3-D view, so the view is what makes the difference.
  probe->body = segment;
  EXPECT_TRUE(annotation_test::feedback2D(threeD, {&node}).empty()) << "nothing in a 3-D view";
  // A separate annotation has its control point removed; the fixture's probe keeps its own.
  auto empty = std::make_shared<ProbeAnnotation>();
  empty->clearPoint();
  empty->body = segment;
  DrawingNode emptyNode{{empty}};
  EXPECT_TRUE(annotation_test::feedback2D(view, {&emptyNode}).empty()) << "nothing without a control point";
}

// Spacing 25, or a third of the width below 25; crossings drawn in pairs,
// dashed with factor 2 and pattern 0x0FFF.
TEST_F(AnnotationRendering, HatchingTable) {
  struct Row {
    const char* name;
    AnnotationElement::PositionList polygon;
    double spacing;
    std::vector<float> verticalX;
    int horizontalLines;
    int pieces;
  };
  // The polygons start at this point, and hatch lines are counted from it, so a spacing of 25 puts
  // the first vertical line at x = 75 and the first horizontal one at y = 35.
  const P o(50, 10, 0);
  // The first row is 12 wide, so the spacing is 12 / 3 = 4: vertical lines at 54, 58 and 62,
  // horizontal ones from y = 14 to 110, 25 of them, 28 pieces in all. The second is 100 wide and
  // keeps 25: four vertical lines, and one horizontal at y = 35, as the next would be at 60, above
  // the top edge at 40.
  const Row rows[] = {
      {"12 x 100", {o, o + P(12, 0, 0), o + P(12, 100, 0), o + P(0, 100, 0), o}, 4, {54, 58, 62}, 25, 28},
      {"100 x 30", {o, o + P(100, 0, 0), o + P(100, 30, 0), o + P(0, 30, 0), o}, 25, {75, 100, 125, 150}, 1, 5},
      // Crossings 0, 20, 40, 60 px along each horizontal line: two pieces,
      // none over the notch; the vertical line 25 px in stops under it.
      {"a U",
       {o, o + P(60, 0, 0), o + P(60, 60, 0), o + P(40, 60, 0), o + P(40, 20, 0), o + P(20, 20, 0), o + P(20, 60, 0),
        o + P(0, 60, 0), o},
       25,
       {75, 100},
       2,
       6},
      {"points on one x", {o, o + P(0, 50, 0), o + P(0, 80, 0), o}, 0, {}, 0, 0},
      {"two points", {o, o + P(30, 30, 0)}, 0, {}, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Factor and pattern are read inside the body, before the frame restores the line attributes.
    GLint factor = 0;
    GLint pattern = 0;
    const auto lines = annotation_test::only(feedback([&](ProbeAnnotation& a) {
                                               a.drawPolygonFilling(row.polygon);
                                               a.gl()->glGetIntegerv(GL_LINE_STIPPLE_REPEAT, &factor);
                                               a.gl()->glGetIntegerv(GL_LINE_STIPPLE_PATTERN, &pattern);
                                             }),
                                             FeedbackPrimitive::Line);
    EXPECT_EQ(size_t(row.pieces), lines.size());
    std::vector<float> verticalX;
    std::vector<float> horizontalY;
    // Compares only with the value added last, so the pieces of one hatch line must follow each
    // other to count once. In the U, four horizontal pieces at y = 35 and y = 60 give two values.
    const auto addDistinct = [](std::vector<float>& values, float v) {
      if (values.empty() || std::abs(values.back() - v) > 1e-3f)
        values.push_back(v);
    };
    for (const auto& line : lines) {
      const auto& a = line.vertices[0];
      const auto& b = line.vertices[1];
      if (std::abs(a.x - b.x) < 1e-3f) {
        addDistinct(verticalX, a.x);
      } else if (std::abs(a.y - b.y) < 1e-3f) {
        addDistinct(horizontalY, a.y);
        // The distance from the polygon's lowest edge must be a whole number of spacings: for y =
        // 35 and spacing 25, (35 - 10) / 25 = 1. Rows with spacing 0 expect no lines, so they do
        // not divide by it.
        const double steps = (a.y - o.y) / row.spacing;
        EXPECT_NEAR(std::round(steps), steps, 1e-4) << "y " << a.y;
      } else {
        ADD_FAILURE() << "slanted hatch line";
      }
      EXPECT_FLOAT_EQ(float(kMarking.redF()), a.r);
      EXPECT_FLOAT_EQ(float(kMarking.greenF()), a.g);
    }
    // Fatal, because the loop below indexes the expected values by the size of the measured ones.
    ASSERT_EQ(row.verticalX.size(), verticalX.size());
    for (size_t i = 0; i < verticalX.size(); ++i)
      EXPECT_FLOAT_EQ(row.verticalX[i], verticalX[i]);
    EXPECT_EQ(size_t(row.horizontalLines), horizontalY.size());
    // With fewer than three points the stipple is not checked. The polygon on one x has four
    // points, so the stipple is expected there even though no line is drawn.
    if (row.polygon.size() >= 3) {
      EXPECT_EQ(2, factor);
      EXPECT_EQ(0x0FFF, pattern);
    }
  }
}

// A framed card of the given size with the image fitted in; a null image
// draws nothing.
TEST_F(AnnotationRendering, ImageCard) {
  // The image is twice as wide as it is high, unlike the 80 by 60 card, so keeping its aspect
  // leaves bare card above and below it.
  QImage red(40, 20, QImage::Format_RGB32);
  red.fill(Qt::red);
  const P at(60.4, 20.8, 0);
  const auto polygons = annotation_test::only(feedback([&](ProbeAnnotation& a) { a.drawImage(at, QSize(80, 60), red); }),
                                              FeedbackPrimitive::Polygon);
  // Sums are truncated as for the labels: 60.4 + 80 gives 140 and 20.8 + 60 gives 80. The polygon
  // covers the whole card, not just the image.
  expectQuad(polygons, {{140, 20, 1, 1}, {140, 80, 1, 0}, {60, 80, 0, 0}, {60, 20, 0, 1}});
  EXPECT_TRUE(feedback([&](ProbeAnnotation& a) { a.drawImage(at, QSize(80, 60), QImage()); }).empty());

  const QImage image = render([&](ProbeAnnotation& a) { a.drawImage(at, QSize(80, 60), red); });
  ql_test::saveScreenshot(image);
  // The image, scaled to 65 x 32 (the aspect kept within 65 x 45), in the
  // middle; between it and the dark frame the card's translucent fill
  // 80 80 A0 (the frame's own alpha, which blending leaves below one, skews
  // the read-back brightness but not the ratios).
  EXPECT_TRUE(drawing_test::isAbout(pixelAt(image, 100, 50), Qt::red));
  // An image 32 high, centred on y = 50, covers about rows 34 to 66. Row 24 lies below it and
  // above the frame at the card's lower edge, so only the fill is sampled.
  const QRgb fill = pixelAt(image, 100, 24);
  EXPECT_NEAR(qRed(fill), qGreen(fill), 2);
  // The ratio of blue to red is 160 / 128 = 1.25. It survives a common change in brightness, so it
  // is compared in place of the absolute values.
  EXPECT_NEAR(double(0xA0) / 0x80, double(qBlue(fill)) / qRed(fill), 0.05);
  EXPECT_LT(qRed(fill), 0x80) << "the fill is translucent";
  // Row 79 is the last row inside the card, which ends at 80, and so shows the dark frame.
  const QRgb frame = pixelAt(image, 100, 79);
  EXPECT_NEAR(30, qRed(frame), 3);
  EXPECT_NEAR(30, qBlue(frame), 3);
}

}  // namespace annotation_rendering
