// Control points: glyph size, the glyphs of each style and state in a 2-D
// pass, the GL state they leave, picking, the pixel hit test and copies.
#include "vectorcanvas/GraphicsDrawLineStyle.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"

#include "GLDrawing.h"

#include "ql_test/Screenshot.h"
#include "vkhost_gltestkit/GLTestView.h"
#include "vkhost_gltestkit/vkSimpleGLDisplay.h"

#include <QOpenGLFunctions_2_1>
#include <QPainter>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using KT::GraphicsVector::GraphicsDrawObject;
using KT::GraphicsVector::GraphicsVectorAdapter;
using KT::GraphicsVector::KPoint;
using vkhost_gltestkit::GLTestView;
using namespace drawing_test;

// The default line width (0.25) gives the element width 2.075.
constexpr float kDefaultSize = 8.075f;

// Only the window position is set; the 3-D position keeps its default, since these tests work in
// window pixels. A point made without the last two arguments is neither hovered nor selected.
std::shared_ptr<KPoint> pointAt(double x, double y, KPoint::PointStyle style, bool hover = false,
                                bool selected = false) {
  auto point = std::make_shared<KPoint>();
  point->setPoint2d(Vector3Tpl<double>(x, y, 0));
  point->setStyle(style);
  point->setHover(hover);
  point->setSelected(selected);
  return point;
}

// Keeps the adapter's line width, the class colours and the perpendicular
// vectors as the test found them.
class ControlPoints : public ::testing::Test {
 protected:
  void SetUp() override {
    auto adapter = GraphicsVectorAdapter::instance();
    // The adapter is one shared instance, so the width has to be read before the next line
    // overwrites it; swapped, TearDown would put back 0.25 instead of the width found.
    savedWidth = adapter->getContextGraphicsDrawLineStyle().lock()->getLineWidth();
    adapter->getContextGraphicsDrawLineStyle().lock()->setLineWidth(0.25);
    adapter->getPerpendicularVector(savedU1, savedU2);
  }
  // Runs even when an ASSERT ends a test early, so changes to the shared adapter don't reach the
  // next test. The width and the vectors come from the saved copies, but the colours are written
  // back as fixed blue and green; a change of the class defaults must be repeated here.
  void TearDown() override {
    auto adapter = GraphicsVectorAdapter::instance();
    adapter->getContextGraphicsDrawLineStyle().lock()->setLineWidth(savedWidth);
    adapter->setPerpendicularVector(savedU1, savedU2);
    KPoint::setNormalColor(QColor(0, 0, 255, 255));
    KPoint::setSelectColor(QColor(0, 255, 0, 255));
  }
  double savedWidth = 0.25;
  Vector2Tpl<double> savedU1, savedU2;
};

// A 2-D pass context over a named display without a GL context.
vkGLDrawContext noGlPass(vkhost_gltestkit::vkSimpleGLDisplay& display, unsigned flags = 0x5) {
  vkGLDrawContext context;
  context.drawingFlags = flags;
  context.glW = 200;
  context.glH = 200;
  // The context keeps the bare address of the display, so the caller's display must outlive it.
  // The tests here declare the display first and the context after it.
  context.display = &display;
  return context;
}

// The first and last rows are plain sums, 2.075 + 6 = 8.075 and 4.7 + 6 = 10.7. The other two land
// on the limits: a width of 10 is held at 24 and a negative one at 6.
TEST_F(ControlPoints, SizeIsTheElementWidthPlusSixWithinSixAndTwentyFour) {
  struct Case {
    double lineWidth;
    float size;
  } cases[] = {{0.25, kDefaultSize}, {10.0, 24.0f}, {-1.0, 6.0f}, {1.0, 10.7f}};
  vkhost_gltestkit::vkSimpleGLDisplay display(QStringLiteral("2D View"));
  for (const Case& c : cases) {
    GraphicsVectorAdapter::instance()->getContextGraphicsDrawLineStyle().lock()->setLineWidth(c.lineWidth);
    // A PointRect that is neither hovered nor selected puts out no glyph but still works out its
    // pick square, which is why the size can be measured here without a GL context.
    auto point = pointAt(50, 60, KPoint::PointRect);
    vkGLDrawContext pass = noGlPass(display);
    point->draw(pass);
    // The pick square's side is the size plus 10.
    EXPECT_FLOAT_EQ(c.size + 10.0f, static_cast<float>(point->getRect().width())) << c.lineWidth;
    // The square grows around the point: whatever the size, its centre stays at x = 50.
    EXPECT_FLOAT_EQ(50.0f, static_cast<float>(point->getRect().center().x()));
  }
}

TEST_F(ControlPoints, StyleZeroWithoutHoverDrawsNothingButRefreshesItsPickSquare) {
  GLTestView view(200, 200, QStringLiteral("2D View"));
  ASSERT_TRUE(view.isValid()) << view.error().toStdString();
  // The square and the box are checked for being empty first, so the values found after the frame
  // can only come from the draw.
  auto point = pointAt(100, 100, KPoint::PointRect);
  EXPECT_TRUE(point->getRect().isNull());
  EXPECT_FALSE(point->getDrawBBox().isValid());
  DrawingNode node({point});
  view.renderFrame({&node});
  const QImage frame = view.image();
  ql_test::saveScreenshot(frame);
  EXPECT_EQ(0, litPixels(frame, 0, 0, 199, 199));
  // Half the side of the pick square: (8.075 + 10) / 2 = 9.0375, so the square runs from 90.9625
  // to 109.0375 on both axes.
  const float d = (kDefaultSize + 10.0f) * 0.5f;
  EXPECT_EQ(QRectF(QPointF(100 - d, 100 - d), QPointF(100 + d, 100 + d)), point->getRect());
  EXPECT_TRUE(point->getDrawBBox().isValid());
  EXPECT_FLOAT_EQ(100 + d, point->getDrawBBox().maxCorner().x);
  EXPECT_FLOAT_EQ(0.0f, point->getDrawBBox().maxCorner().z);
  // x = 114.0375 lies 5 pixels outside the square and still counts, because the hit test reaches
  // beyond the edges.
  EXPECT_TRUE(point->isContains(Vector3Tpl<double>(100 + d + 5, 100, 0)));
}

TEST_F(ControlPoints, EachStyleDrawsItsGlyphAtTheWindowPosition) {
  GLTestView view(200, 200, QStringLiteral("2D View"));
  ASSERT_TRUE(view.isValid()) << view.error().toStdString();
  // u1 up and u2 to the right, neither of unit length.
  GraphicsVectorAdapter::instance()->setPerpendicularVector(Vector2Tpl<double>(0, 3), Vector2Tpl<double>(0.5, 0));
  const QColor white(255, 255, 255), blue(0, 0, 255), green(0, 255, 0);
  const float h = (kDefaultSize + 2.0f) * 0.5f;  // 5.04: the outline glyphs' half side
  // The cast cuts 5.0375 down to 5, so a probe at this offset falls on the outline itself and not
  // on the dark pixel beyond it.
  const int off = static_cast<int>(h);           // 5: the pixel column of the right edge

  // One pixel to look at. The kind picks the check made in the loop below, and the colour is read
  // for the Colour kind only, so the other kinds leave it empty.
  struct Probe {
    int dx, dy;  // from the glyph's centre pixel
    bool lit;
    enum Kind { Gold,
                Colour,
                Dark } kind;
    QColor colour;
  };
  struct Case {
    const char* name;
    KPoint::PointStyle style;
    bool hover, selected;
    std::vector<Probe> probes;
  };
  const std::vector<Case> cases = {
      {"quads", KPoint::PointQuads, false, false, {{off, 0, true, Probe::Gold, {}}, {-off, 0, true, Probe::Gold, {}}, {0, off, true, Probe::Gold, {}}, {0, -off, true, Probe::Gold, {}}, {0, 0, false, Probe::Dark, {}}, {2, 2, false, Probe::Dark, {}}}},
      {"cross", KPoint::PointCross, false, false, {{3, 3, true, Probe::Gold, {}}, {-3, -3, true, Probe::Gold, {}}, {3, -3, true, Probe::Gold, {}}, {-3, 3, true, Probe::Gold, {}}, {0, off, true, Probe::Gold, {}}, {off, 0, false, Probe::Dark, {}}, {-off, 0, false, Probe::Dark, {}}}},
      {"tcross", KPoint::PointTCross, false, false, {{0, 8, true, Probe::Gold, {}}, {4, 0, true, Probe::Gold, {}}, {-4, 0, true, Probe::Gold, {}}, {0, -5, false, Probe::Dark, {}}, {0, 14, false, Probe::Dark, {}}, {9, 0, false, Probe::Dark, {}}}},
      {"circle", KPoint::PointCircle, false, false, {{0, 0, true, Probe::Colour, blue}, {3, 0, true, Probe::Colour, blue}, {0, -3, true, Probe::Colour, blue}, {5, 5, false, Probe::Dark, {}}, {-5, -5, false, Probe::Dark, {}}}},
      {"rect", KPoint::PointRect, false, false, {{0, 0, false, Probe::Dark, {}}}},
      {"rect hovered", KPoint::PointRect, true, false, {{0, 0, true, Probe::Colour, white}, {3, -3, true, Probe::Colour, white}, {6, 0, false, Probe::Dark, {}}}},
      {"rect selected", KPoint::PointRect, false, true, {{0, 0, true, Probe::Colour, green}, {-3, 3, true, Probe::Colour, green}}},
      {"rect selected and hovered", KPoint::PointRect, true, true, {{0, 0, true, Probe::Colour, green}}},
      {"circle hovered", KPoint::PointCircle, true, false, {{0, 0, true, Probe::Colour, white}}},
      {"none", KPoint::PointNone, true, true, {{0, 0, false, Probe::Dark, {}}}},
  };

  // All of them in one frame, on a grid of 40 pixels.
  std::vector<std::shared_ptr<GraphicsDrawObject>> points;
  std::vector<std::pair<int, int>> centres;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // Four columns at x = 30, 70, 110 and 150, with rows going down from y = 170. The tenth case,
    // i = 9, gets column 1 and row 2, which is (70, 90).
    const int cx = 30 + 40 * static_cast<int>(i % 4);
    const int cy = 170 - 40 * static_cast<int>(i / 4);
    centres.push_back({cx, cy});
    // The added half puts the point on the middle of its pixel, so probes at equal offsets to
    // either side see a symmetric glyph alike. On a pixel border the two sides could round
    // differently.
    points.push_back(pointAt(cx + 0.5, cy + 0.5, cases[i].style, cases[i].hover, cases[i].selected));
  }
  DrawingNode node(points);
  view.renderFrame({&node});
  const QImage frame = view.image();
  ql_test::saveScreenshot(frame);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const int cx = centres[i].first, cy = centres[i].second;
    for (const Probe& p : c.probes) {
      const QRgb at = pixelAt(frame, cx + p.dx, cy + p.dy);
      SCOPED_TRACE(::testing::Message() << c.name << " at (" << p.dx << ", " << p.dy << "): " << std::hex << at);
      switch (p.kind) {
        case Probe::Gold:
          EXPECT_TRUE(isGold(at));
          break;
        case Probe::Colour:
          EXPECT_TRUE(isAbout(at, p.colour));
          break;
        case Probe::Dark:
          // The three channels may add up to 59 out of 765, which leaves room for a faint trace at
          // a smoothed edge without accepting a drawn pixel.
          EXPECT_LT(qRed(at) + qGreen(at) + qBlue(at), 60);
          break;
      }
    }
    // Nothing outside the pick square.
    const int d = 10;
    // The square reaches 9.04 pixels from the centre, so row 11 is the first one checked. The
    // strip stops at 19 because the neighbouring cell begins 20 pixels away.
    EXPECT_EQ(0, litPixels(frame, cx - 19, cy + d + 1, cx + 19, cy + 19)) << c.name;
  }
  // The style-0 points refreshed their pick squares all the same.
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_FALSE(std::static_pointer_cast<KPoint>(points[i])->getRect().isNull()) << cases[i].name;

  // The class-wide colours are read at draw time.
  KPoint::setNormalColor(QColor(255, 0, 255));
  KPoint::setSelectColor(QColor(0, 255, 255));
  // A plain circle shows the normal colour and a selected rect the select colour, so each setter
  // is checked by a point of its own.
  auto normal = pointAt(60.5, 60.5, KPoint::PointCircle);
  auto selected = pointAt(140.5, 60.5, KPoint::PointRect, false, true);
  DrawingNode recoloured({normal, selected});
  view.renderFrame({&recoloured});
  const QImage second = view.image();
  ql_test::saveScreenshot(second, "recoloured");
  EXPECT_TRUE(isAbout(pixelAt(second, 60, 60), QColor(255, 0, 255)));
  EXPECT_TRUE(isAbout(pixelAt(second, 140, 60), QColor(0, 255, 255)));
}

// Hover and selection are both on for these points, so a blank frame is down to the pass: in 2-D
// even style 0 would show its filled square in this state.
TEST_F(ControlPoints, ThreeDPassOverTheThreeDViewDrawsNothing) {
  GLTestView view(200, 200, QStringLiteral("3D View"));
  ASSERT_TRUE(view.isValid()) << view.error().toStdString();
  std::vector<std::shared_ptr<GraphicsDrawObject>> points;
  for (int style = 0; style <= 4; ++style)
    points.push_back(pointAt(30 + 35 * style, 100, static_cast<KPoint::PointStyle>(style), true, true));
  DrawingNode node(points);
  view.renderFrame({&node});
  const QImage frame = view.image();
  ql_test::saveScreenshot(frame);
  EXPECT_EQ(0, litPixels(frame, 0, 0, 199, 199));
  // Not drawn in 2-D either: the pick squares were never made.
  for (const auto& p : points)
    EXPECT_TRUE(std::static_pointer_cast<KPoint>(p)->getRect().isNull());
}

struct GlState {
  GLint modelViewDepth, attribDepth, nameDepth, matrixMode;
  GLfloat lineWidth;
  GLboolean lineSmooth, blend;
};

GlState readState(QOpenGLFunctions_2_1* gl, bool selecting) {
  // Zeroed first because the name depth is read in select mode only. In render mode both snapshots
  // then hold 0 and compare equal.
  GlState s{};
  gl->glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &s.modelViewDepth);
  gl->glGetIntegerv(GL_ATTRIB_STACK_DEPTH, &s.attribDepth);
  gl->glGetIntegerv(GL_MATRIX_MODE, &s.matrixMode);
  if (selecting)
    gl->glGetIntegerv(GL_NAME_STACK_DEPTH, &s.nameDepth);
  gl->glGetFloatv(GL_LINE_WIDTH, &s.lineWidth);
  s.lineSmooth = gl->glIsEnabled(GL_LINE_SMOOTH);
  s.blend = gl->glIsEnabled(GL_BLEND);
  return s;
}

// Runs 2 render modes x 6 styles x 2 starting states, 24 rounds in all. Each round loads the pass
// and sets the state anew, so nothing left by one draw can hide a change made by the next.
TEST_F(ControlPoints, TwoDDrawLeavesTheStacksAndLineStateAndSwitchesBlendingOff) {
  GLTestView view(200, 200, QStringLiteral("2D View"));
  ASSERT_TRUE(view.isValid()) << view.error().toStdString();
  QOpenGLFunctions_2_1* gl = view.gl();
  std::vector<GLuint> selectBuffer(256);
  for (bool selecting : {false, true}) {
    for (int style = -1; style <= 4; ++style) {
      for (bool stateOn : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "selecting " << selecting << " style " << style << " on " << stateOn);
        load2DPass(view);
        if (selecting) {
          // GL needs the buffer before it enters select mode, otherwise the switch is an error. GL
          // keeps the pointer, so the vector is declared outside the loops and is not resized.
          gl->glSelectBuffer(static_cast<GLsizei>(selectBuffer.size()), selectBuffer.data());
          gl->glRenderMode(GL_SELECT);
          gl->glInitNames();
          // With one name already on the stack its depth starts at 1, so a push or a pop left
          // unbalanced by the draw shows up in the comparison.
          gl->glPushName(1);
        }
        gl->glMatrixMode(GL_MODELVIEW);
        // A width other than GL's default of 1, so a draw that merely reset the width to the
        // default would be noticed.
        gl->glLineWidth(3.0f);
        if (stateOn) {
          gl->glEnable(GL_LINE_SMOOTH);
          gl->glEnable(GL_BLEND);
        } else {
          gl->glDisable(GL_LINE_SMOOTH);
          gl->glDisable(GL_BLEND);
        }
        const GlState before = readState(gl, selecting);
        auto point = pointAt(100, 100, static_cast<KPoint::PointStyle>(style), true, false);
        vkGLDrawContext pass = passContext(view, selecting ? 0x45u : 0x5u);
        point->draw(pass);
        // Must be read before the name is popped and select mode is left, since both would change
        // what is being compared.
        const GlState after = readState(gl, selecting);
        if (selecting) {
          gl->glPopName();
          gl->glRenderMode(GL_RENDER);
        }
        EXPECT_EQ(before.modelViewDepth, after.modelViewDepth);
        EXPECT_EQ(before.attribDepth, after.attribDepth);
        EXPECT_EQ(before.nameDepth, after.nameDepth);
        EXPECT_EQ(before.matrixMode, after.matrixMode);
        EXPECT_EQ(3.0f, after.lineWidth);
        EXPECT_EQ(before.lineSmooth, after.lineSmooth);
        // Blending is the exception: it ends up off even when it was on before the draw. Code that
        // needs it after drawing a point has to enable it again.
        EXPECT_EQ(GL_FALSE, after.blend);
        EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), gl->glGetError());
      }
    }
  }
  view.renderFrame({});
  ql_test::saveScreenshot(view.image());
}

TEST_F(ControlPoints, PickingGivesTheIdOfThePointUnderTheCursor) {
  GLTestView view(200, 200, QStringLiteral("2D View"));
  ASSERT_TRUE(view.isValid()) << view.error().toStdString();
  auto left = pointAt(60.5, 100.5, KPoint::PointCircle);
  // Hovered so that this style-0 point has a filled glyph; without hover or selection it would
  // draw nothing.
  auto right = pointAt(140.5, 100.5, KPoint::PointRect, true);
  DrawingNode node({left, right});
  view.renderFrame({&node});
  ql_test::saveScreenshot(view.image());
  // The whole list is compared, so a second id, or the same id twice, would fail as well.
  EXPECT_EQ(std::vector<unsigned>{left->getUniqueID()}, view.pick({&node}, 60, 100));
  EXPECT_EQ(std::vector<unsigned>{right->getUniqueID()}, view.pick({&node}, 141, 99));
  // Halfway between the points, 40 pixels from each and far outside both pick squares.
  EXPECT_TRUE(view.pick({&node}, 100, 100).empty());
}

TEST_F(ControlPoints, HitTestTakesTheSquareAndSixPixelsAlongTheAxes) {
  vkhost_gltestkit::vkSimpleGLDisplay display(QStringLiteral("2D View"));
  KPoint fresh;
  EXPECT_FALSE(fresh.isContains(Vector3Tpl<double>(0, 0, 0))) << "no outline before the first draw";

  auto point = pointAt(100, 100, KPoint::PointRect);
  vkGLDrawContext pass = noGlPass(display);
  // The hit test works on the outline made by this draw, so the draw has to come before the table.
  point->draw(pass);
  const double d = (kDefaultSize + 10.0f) * 0.5f;
  // The reach is measured along the axes and not as a distance. The point 4 pixels beyond both
  // edges is only 5.7 pixels from the corner, yet it misses, because neither a horizontal nor a
  // vertical step of 6 pixels meets the square.
  struct Case {
    double x, y;
    bool hit;
  } cases[] = {
      {100 + d + 5, 100, true},        // 5 pixels right of the right edge
      {100 + d + 7, 100, false},       // 7 pixels: the test segment falls short
      {100 - d - 5, 100 + 3, true},    // left of the left edge
      {100, 100 + d + 5, true},        // above the top
      {100 + 2, 100 - d - 5.5, true},  // below the bottom
      {100, 100 - d - 7, false},
      {105, 103, true},  // inside the pick square
      {100 + d - 0.5, 100 - d + 0.5, true},
      {100 + d + 4, 100 + d + 4, false},  // diagonal off the corner
      {100 + d + 5, 100 + d + 8, false},  // right of the edge but beyond its end
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.hit, point->isContains(Vector3Tpl<double>(c.x, c.y, 0))) << c.x - 100 << ", " << c.y - 100;
}

TEST_F(ControlPoints, CopiesGetANewIdAndOnlyTheStyle) {
  KPoint source(Vector3Tpl<double>(1, 2, 3));
  source.setStyle(KPoint::PointCross);
  source.setSelected(true);
  source.setName(QStringLiteral("source"));
  // The 2-D and 3-D positions differ from each other and from zero, so either one carried over
  // into a copy would be seen.
  source.setPoint2d(Vector3Tpl<double>(4, 5, 6));
  EXPECT_TRUE(source.isGraphicsDrawType(KT::GraphicsVector::GraphicsDrawKPoint));
  EXPECT_TRUE(source.isAcceptEnableMove());
  EXPECT_EQ(Vector3Tpl<double>(1, 2, 3), source.getPoint3d());

  KPoint copy(source);
  EXPECT_EQ(KPoint::PointCross, copy.getStyle());
  EXPECT_NE(source.getUniqueID(), copy.getUniqueID());
  EXPECT_EQ(KT::GraphicsVector::GraphicsDrawKPoint, copy.getGraphicsDrawType());
  EXPECT_TRUE(copy.isAcceptEnableMove());
  EXPECT_EQ(Vector3Tpl<double>(0, 0, 0), copy.getPoint3d());
  EXPECT_EQ(Vector3Tpl<double>(0, 0, 0), copy.getPoint2d());
  EXPECT_FALSE(copy.isSelected());
  EXPECT_TRUE(copy.getName().isNull());

  KPoint target(Vector3Tpl<double>(7, 8, 9));
  const unsigned targetId = target.getUniqueID();
  // Assignment differs from copy construction in what remains: the target keeps its own id and its
  // own 3-D position and takes over the style, but not the selection.
  target = source;
  EXPECT_EQ(KPoint::PointCross, target.getStyle());
  EXPECT_EQ(targetId, target.getUniqueID());
  EXPECT_EQ(Vector3Tpl<double>(7, 8, 9), target.getPoint3d());
  EXPECT_FALSE(target.isSelected());

  // The argument is an offset added to the 3-D position: (7, 8, 9) + (1, -1, 0.5) = (8, 7, 9.5).
  EXPECT_TRUE(target.move3D(Vector3Tpl<double>(1, -1, 0.5)));
  EXPECT_EQ(Vector3Tpl<double>(8, 7, 9.5), target.getPoint3d());
  // The rectangle form accepts even an empty rectangle, while the form with two corner points
  // refuses, so the two overloads can't stand in for each other.
  EXPECT_TRUE(target.acceptSelected(QRectF()));
  EXPECT_FALSE(target.acceptSelected(Vector3Tpl<double>(), Vector3Tpl<double>()));

  EXPECT_STREQ("KT::GraphicsVector::KPoint", KPoint::staticMetaObject.className());
  // With several base classes a base may sit at another address than the object. The static casts
  // give the right address for each base, and the lookup by name has to return the same one.
  EXPECT_EQ(static_cast<KT::GraphicsVector::VectorMainipulation*>(&target), target.qt_metacast("VectorMainipulation"));
  EXPECT_EQ(static_cast<GraphicsDrawObject*>(&target),
            target.qt_metacast("KT::GraphicsVector::GraphicsDrawObject"));
}

}  // namespace
