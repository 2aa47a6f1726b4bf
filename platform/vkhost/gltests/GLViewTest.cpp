// The GL test view: its two passes and their matrices, box drawing under a
// perspective camera and picking by names. Each test saves its frame.
#include "vkBBox.h"
#include "vkGLDrawContext.h"
#include "vkhost_gltestkit/GLTestView.h"

#include "ql_test/Screenshot.h"

#include <GL/glu.h>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

using vkhost_gltestkit::GLTestView;

// Renders small scenes through a 256 by 256 GLTestView and checks what reached the GL state, the
// frame and the pick results. The nodes are the instruments: the view calls their draw() with a
// context whose drawingFlags name the pass, and they act on that pass and store what they saw for
// the test to read afterwards. A camera has to be set before renderFrame(), and image() reads the
// frame last rendered. Expected pixels are computed apart from the drawing code, by gluProject or
// from the 2-D pass units, with y counted from the bottom.
QOpenGLFunctions_2_1* functionsOf(vkGLDrawContext& context) {
  return context.qGLContext ? context.qGLContext->versionFunctions<QOpenGLFunctions_2_1>() : nullptr;
}

// Records the flags and the matrices of each pass; lights (0.5, 0.5) in the
// 2-D pass.
class ProbeNode : public vkHObject {
 public:
  void draw(vkGLDrawContext& context) override {
    QOpenGLFunctions_2_1* gl = functionsOf(context);
    // ASSERT_TRUE leaves only draw() here, not the test; flags then stays empty and the comparison
    // in the test fails as well.
    ASSERT_TRUE(gl);
    flags.push_back(context.drawingFlags);
    names.push_back(context.display ? context.display->getViewName() : QString());
    // The matrices are read in the 3-D pass only, so the 2-D pass, which has its own projection,
    // cannot overwrite them.
    if (context.drawingFlags & vkGLDrawContext::DRAW_3D) {
      gl->glGetDoublev(GL_MODELVIEW_MATRIX, modelView.data());
      gl->glGetDoublev(GL_PROJECTION_MATRIX, projection.data());
    }
    if (context.drawingFlags & vkGLDrawContext::DRAW_2D) {
      gl->glColor3ub(255, 255, 255);
      gl->glBegin(GL_POINTS);
      gl->glVertex2d(0.5, 0.5);
      gl->glEnd();
    }
  }
  std::vector<unsigned> flags;
  std::vector<QString> names;
  vkGLMatrixd modelView;
  vkGLMatrixd projection;
};

// Draws its box in the 3-D pass at line width 2 and records the width after.
class BoxNode : public vkHObject {
 public:
  explicit BoxNode(const vkBBox& b) : box(b) {}
  void draw(vkGLDrawContext& context) override {
    if (!(context.drawingFlags & vkGLDrawContext::DRAW_3D))
      return;
    QOpenGLFunctions_2_1* gl = functionsOf(context);
    gl->glLineWidth(2.0f);
    box.draw(context, colour);
    // Read straight after box.draw(), before other code can set a width; a draw() that changed the
    // width without restoring it shows here.
    gl->glGetFloatv(GL_LINE_WIDTH, &widthAfter);
  }
  vkBBox box;
  vkColor::Rgb colour{255, 200, 0};
  // Starts at 0, so finding 2 later also proves that the 3-D pass reached this node.
  float widthAfter = 0.0f;
};

// A filled square of the 2-D pass at a depth; its name goes on the name
// stack in every pass (GL keeps it only while picking).
class QuadNode : public vkHObject {
 public:
  QuadNode(GLuint n, double x0, double x1, double z) : name(n), left(x0), right(x1), depth(z) {}
  void draw(vkGLDrawContext& context) override {
    if (!(context.drawingFlags & vkGLDrawContext::DRAW_2D))
      return;
    QOpenGLFunctions_2_1* gl = functionsOf(context);
    // Accumulates over calls: once a picking pass was seen, a later normal frame does not reset
    // it.
    pickingSeen = pickingSeen || (context.drawingFlags & vkGLDrawContext::DRAW_PICKING) != 0;
    gl->glPushName(name);
    // Quad 7 is red and quad 9 blue, so the saved frames show which one lies in front.
    gl->glColor3ub(name == 7 ? 200 : 0, 0, name == 9 ? 200 : 0);
    gl->glBegin(GL_QUADS);
    gl->glVertex3d(left, -30, depth);
    gl->glVertex3d(right, -30, depth);
    gl->glVertex3d(right, 30, depth);
    gl->glVertex3d(left, 30, depth);
    gl->glEnd();
    gl->glPopName();
  }
  GLuint name;
  double left, right, depth;
  bool pickingSeen = false;
};

// Entries rounded to single precision, which GL's matrix stacks keep.
vkGLMatrixd singlePrecision(vkGLMatrixd m) {
  for (int i = 0; i < 16; ++i)
    m.data()[i] = static_cast<float>(m.data()[i]);
  return m;
}

vkGLMatrixd perspective(double fovy_deg, double aspect, double zNear, double zFar) {
  const double f = 1.0 / std::tan(fovy_deg * M_PI / 360.0);
  vkGLMatrixd m;
  m(0, 0) = f / aspect;
  m(1, 1) = f;
  m(2, 2) = (zFar + zNear) / (zNear - zFar);
  m(2, 3) = 2.0 * zFar * zNear / (zNear - zFar);
  m(3, 2) = -1.0;
  m(3, 3) = 0.0;
  return m;
}

// The cube [0, 1]^3 turned and 4 units in front of the eye.
vkGLCameraParameters cubeCamera() {
  vkGLCameraParameters camera;
  vkGLMatrixd turn;
  turn.initFromParameters(0.6, CCVector3d(1, 1, 0.3), CCVector3d(0, 0, -4));
  vkGLMatrixd centre;
  centre.setTranslation(CCVector3d(-0.5, -0.5, -0.5));
  // The right factor acts first: the cube's centre moves to the origin, then the cube turns about
  // it and goes to z = -4. In the other order it would turn about its corner.
  camera.modelViewMat = turn * centre;
  camera.projectionMat = perspective(45.0, 1.0, 0.1, 100.0);
  return camera;
}

// Takes y from the bottom, as GL window coordinates do, while QImage row 0 is the top: y = 128 in
// a 256-high image reads row 127.
QRgb pixelAt(const QImage& image, int x, int y) { return image.pixel(x, image.height() - 1 - y); }

// GoogleTest builds a new fixture for each test, so no camera or GL state carries over between
// them.
class GLView : public ::testing::Test {
 protected:
  // A fatal failure in SetUp() keeps the test body from running, so the tests can use the view
  // without checking it again.
  void SetUp() override { ASSERT_TRUE(view.isValid()) << view.error().toStdString(); }
  GLTestView view{256, 256, QStringLiteral("3D View")};
};

TEST_F(GLView, ThreeDPassRunsFirstUnderTheCameraAndTwoDPassIsOneUnitPerPixel) {
  vkGLCameraParameters camera;
  camera.modelViewMat.initFromParameters(0.4, CCVector3d(0.2, 1, 0.5), CCVector3d(1, -2, -7));
  // Rounding comes before setCamera(), because the comparison below is exact: 0.1 as a double
  // would come back from GL as 0.10000000149 and differ.
  camera.modelViewMat = singlePrecision(camera.modelViewMat);
  camera.projectionMat = singlePrecision(perspective(50.0, 1.0, 0.5, 50.0));
  view.setCamera(camera);
  ProbeNode probe;
  view.renderFrame({&probe});
  const QImage frame = view.image();
  ql_test::saveScreenshot(frame);

  // Two entries mean two draw() calls in this order. Both values contain 0x4; they differ in the
  // low bits, 0x2 for the first pass and 0x1 for the second.
  EXPECT_EQ((std::vector<unsigned>{0x6, 0x5}), probe.flags);
  EXPECT_EQ((std::vector<QString>{"3D View", "3D View"}), probe.names);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(camera.modelViewMat.data()[i], probe.modelView.data()[i]) << i;
    EXPECT_EQ(camera.projectionMat.data()[i], probe.projection.data()[i]) << i;
  }
  int lit = 0;
  for (int y = 0; y < frame.height(); ++y)
    for (int x = 0; x < frame.width(); ++x)
      lit += qRed(frame.pixel(x, y)) > 0 ? 1 : 0;
  // One lit pixel in the whole frame shows that the point was drawn in a single pass and at one
  // pixel's size.
  EXPECT_EQ(1, lit);
  // The 2-D origin is the window centre, so 0.5 lands at 128.5, the middle of pixel 128. A
  // projection half a unit off would put the point on a pixel border.
  EXPECT_EQ(qRgb(255, 255, 255), pixelAt(frame, 128, 128));
}

TEST_F(GLView, BoxDrawsItsTwelveEdgesAndLeavesTheLineWidth) {
  const vkGLCameraParameters camera = cubeCamera();
  view.setCamera(camera);
  BoxNode cube(vkBBox(CCVector3(0, 0, 0), CCVector3(1, 1, 1)));
  view.renderFrame({&cube});
  const QImage frame = view.image();
  ql_test::saveScreenshot(frame);
  EXPECT_EQ(2.0f, cube.widthAfter);

  // Has to match the size of the fixture's view, or the projected positions would not be frame
  // pixels.
  const GLint viewport[4] = {0, 0, 256, 256};
  int edges = 0;
  for (int a = 0; a < 8; ++a) {
    // Bits 0, 1 and 2 of a corner number are its x, y and z. Setting one clear bit gives the
    // neighbour along that axis, and skipping set bits visits an edge once: 8 * 3 / 2 = 12.
    for (int bit = 1; bit < 8; bit <<= 1) {
      if (a & bit)
        continue;
      const int b = a | bit;
      // The masked bits are worth 1, 2 and 4, hence the divisors 2, 4 and 8. Edge 1-3 gives (1 +
      // 1) / 2 = 1, (0 + 2) / 4 = 0.5 and 0, the middle of the edge at x = 1, z = 0.
      const double mid[3] = {((a & 1) + (b & 1)) / 2.0, ((a & 2) + (b & 2)) / 4.0, ((a & 4) + (b & 4)) / 8.0};
      GLdouble wx, wy, wz;
      ASSERT_TRUE(gluProject(mid[0], mid[1], mid[2], camera.modelViewMat.data(), camera.projectionMat.data(), viewport,
                             &wx, &wy, &wz));
      bool found = false;
      // A neighbourhood of 3 by 3 pixels absorbs the truncation to int and the rasteriser's choice
      // of pixels for a slanted line.
      for (int dy = -1; dy <= 1 && !found; ++dy)
        for (int dx = -1; dx <= 1 && !found; ++dx)
          found = pixelAt(frame, static_cast<int>(wx) + dx, static_cast<int>(wy) + dy) == qRgb(255, 200, 0);
      EXPECT_TRUE(found) << "edge " << a << "-" << b << " at " << wx << ", " << wy;
      ++edges;
    }
  }
  EXPECT_EQ(12, edges);

  // A default box has no extent to draw: the frame must stay black, while the width of 2 shows
  // that the node was still visited.
  BoxNode invalid{vkBBox()};
  view.renderFrame({&invalid});
  const QImage empty = view.image();
  ql_test::saveScreenshot(empty, "invalid");
  EXPECT_EQ(2.0f, invalid.widthAfter);
  for (int y = 0; y < empty.height(); ++y)
    for (int x = 0; x < empty.width(); ++x)
      ASSERT_EQ(qRgb(0, 0, 0), empty.pixel(x, y)) << x << ", " << y;

  // Without a GL context nothing is drawn and nothing fails.
  vkGLDrawContext none;
  vkBBox(CCVector3(0, 0, 0), CCVector3(1, 1, 1)).draw(none, {1, 2, 3});
}

TEST_F(GLView, PickGivesTheNamesUnderThePixelNearestFirst) {
  // Quad 7 spans x -80 .. -20, quad 9 -50 .. 10 (2-D pass units, window
  // x = 128 + u); they overlap in -50 .. -20. Quad 9 is drawn first.
  struct Case {
    double depth7;
    double depth9;
    std::vector<unsigned> overlap;
  };
  // The larger z is the nearer one. As quad 9 is drawn first in both cases, the order {7, 9} of
  // the first can only come from depth, not from drawing order.
  const Case cases[] = {{0.5, -0.5, {7, 9}}, {-0.5, 0.5, {9, 7}}};
  for (const Case& c : cases) {
    QuadNode q9(9, -50, 10, c.depth9);
    QuadNode q7(7, -80, -20, c.depth7);
    vkHObject scene("scene");
    // The quads are local variables, so the scene must not delete them: they are linked, and
    // detached again before the loop body ends.
    scene.addChild(&q9, vkHObject::DP_LINK);
    scene.addChild(&q7, vkHObject::DP_LINK);
    // Window x 58 is u = -70, inside quad 7 only. Below, x 93 is u = -35 in the overlap, x 133 is
    // u = 5 in quad 9 only, and (200, 200) is 72 units right and up, outside both.
    EXPECT_EQ(std::vector<unsigned>{7}, view.pick({&scene}, 128 - 70, 128));
    EXPECT_TRUE(q7.pickingSeen);
    EXPECT_EQ(c.overlap, view.pick({&scene}, 128 - 35, 128)) << c.depth7;
    EXPECT_EQ(std::vector<unsigned>{9}, view.pick({&scene}, 128 + 5, 128 + 20));
    EXPECT_TRUE(view.pick({&scene}, 200, 200).empty());

    // A normal frame with the same pushes leaves no name and no GL error.
    view.renderFrame({&scene});
    QOpenGLFunctions_2_1* gl = view.gl();
    GLint depth = -1;
    gl->glGetIntegerv(GL_NAME_STACK_DEPTH, &depth);
    EXPECT_EQ(0, depth);
    EXPECT_EQ(static_cast<GLenum>(GL_NO_ERROR), gl->glGetError());
    // Picking again after a normal frame shows that the view can switch between the two modes
    // without stale names.
    EXPECT_EQ(std::vector<unsigned>{7}, view.pick({&scene}, 128 - 70, 128));
    ql_test::saveScreenshot(view.image(), c.depth7 > 0 ? "seven-near" : "nine-near");
    scene.detachChild(&q7);
    scene.detachChild(&q9);
  }
}

}  // namespace
