// The drawing half of the drawable root: the camera snapshot of a pass, the
// move point, the view names and the release of a drawn drawable.
#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/VectorMainipulation.h"

#include "GLDrawing.h"

#include "ql_test/Screenshot.h"
#include "vkhost_gltestkit/GLTestView.h"
#include "vkhost_gltestkit/vkSimpleGLDisplay.h"

#include <QOpenGLFunctions_2_1>
#include <QString>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using KT::GraphicsVector::GraphicsDrawObject;
using KT::GraphicsVector::KPoint;
using KT::GraphicsVector::VectorMainipulation;
using vkhost_gltestkit::GLTestView;

// A drawable that only runs the base body and shows what it keeps.
class CameraSketch : public GraphicsDrawObject {
 public:
  // Forwarding to the base body means the tests here observe only what the base pass does: it
  // fills the camera snapshot and, where it projects, the move point's window position.
  void draw(vkGLDrawContext& context) override { GraphicsDrawObject::draw(context); }
  const vkGLCameraParameters& snapshot() const { return cameraSnapshot(); }
  // Writes through the reference the accessor returns, so a test can plant a known camera and
  // later tell whether a pass replaced it.
  void setSnapshot(const vkGLCameraParameters& camera) { cameraSnapshot() = camera; }
  bool twoD(const vkGLDrawContext& context) const { return is2DView(context); }
  bool threeD(const vkGLDrawContext& context) const { return is3DView(context); }
};

// Single-precision entries, as GL's matrix stacks keep them.
vkGLMatrixd asFloats(vkGLMatrixd m) {
  // Each entry goes through float and back, so a value like 0.1 becomes the nearest float before
  // it is loaded. Reading it back from GL then gives the same bits, which expectCamera needs
  // because it compares without tolerance.
  for (int i = 0; i < 16; ++i)
    m.data()[i] = static_cast<float>(m.data()[i]);
  return m;
}

// A turned, shifted perspective camera.
vkGLCameraParameters turnedCamera() {
  vkGLCameraParameters camera;
  // Half a radian about a tilted axis, then a shift that puts the scene's origin six units in
  // front of the eye, which looks down negative z. Points near the origin therefore project
  // normally.
  camera.modelViewMat.initFromParameters(0.5, CCVector3d(0.3, 1, 0.2), CCVector3d(0.5, -1, -6));
  camera.modelViewMat = asFloats(camera.modelViewMat);
  vkGLMatrixd& p = camera.projectionMat;
  // Cotangent of half a 50 degree field of view, about 2.14. Dividing it by 1.5 for x matches the
  // 300 by 200 test view.
  const double f = 1.0 / std::tan(25.0 * M_PI / 180.0);
  p(0, 0) = f / 1.5;
  p(1, 1) = f;
  // The depth terms for a near plane at 1 and a far plane at 100: -(100 + 1) / (100 - 1), and
  // below it -2 * 100 * 1 / (100 - 1).
  p(2, 2) = -101.0 / 99.0;
  p(2, 3) = -2.0 * 100.0 / 99.0;
  // This row makes w equal to minus the eye-space z, so a point with eye z = 0 gets w = 0. The
  // eye-plane check in the first test depends on that, and p(3, 3) has to be zero for it to hold.
  p(3, 2) = -1.0;
  p(3, 3) = 0.0;
  camera.projectionMat = asFloats(p);
  return camera;
}

// Puts the camera into GL's own state, where a draw picks it up. It must run before the draw, and
// it leaves the matrix mode on the model-view stack.
void loadCamera(GLTestView& view, const vkGLCameraParameters& camera) {
  QOpenGLFunctions_2_1* gl = view.gl();
  gl->glViewport(0, 0, view.width(), view.height());
  gl->glMatrixMode(GL_PROJECTION);
  gl->glLoadMatrixd(camera.projectionMat.data());
  gl->glMatrixMode(GL_MODELVIEW);
  gl->glLoadMatrixd(camera.modelViewMat.data());
}

// Comparison is exact, so matrices that went through GL must have been rounded with asFloats
// first. The streamed index names the entry that differs.
void expectCamera(const vkGLCameraParameters& want, const vkGLCameraParameters& got) {
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(want.modelViewMat.data()[i], got.modelViewMat.data()[i]) << i;
    EXPECT_EQ(want.projectionMat.data()[i], got.projectionMat.data()[i]) << i;
  }
  for (int i = 0; i < 4; ++i)
    EXPECT_EQ(want.viewport[i], got.viewport[i]) << i;
}

struct LoggedMessage {
  QtMsgType type;
  QString text;
  QString file;
  int line;
  QString function;
};
// Qt takes a plain function as message handler, which cannot capture a local vector, so the
// destination is passed through this pointer. While it is null, recordMessage drops what it
// receives.
std::vector<LoggedMessage>* g_logged = nullptr;

// Qt may leave the file and function pointers null, hence the empty-string fallbacks. The text is
// copied into QStrings so the records outlive the call.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (g_logged)
    g_logged->push_back({type, text, QString::fromUtf8(context.file ? context.file : ""), context.line,
                         QString::fromUtf8(context.function ? context.function : "")});
}

class DrawableCamera : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test makes GL calls on a view
  // that failed to open.
  void SetUp() override { ASSERT_TRUE(view.isValid()) << view.error().toStdString(); }
  GLTestView view{300, 200, QStringLiteral("3D View")};
};

TEST_F(DrawableCamera, ThreeDPassSnapshotIsTheCameraAndTheMovePointFollowsIt) {
  auto sketch = std::make_shared<CameraSketch>();
  const vkGLCameraParameters camera = turnedCamera();
  const Vector3Tpl<double> p(0.2, -0.4, 0.7);
  // No draw has happened yet, so this call alone has to create the move point.
  ASSERT_TRUE(sketch->updateMouseMovePoint(p));
  const std::shared_ptr<KPoint> move = sketch->getMoveKpoint();
  ASSERT_TRUE(move);
  EXPECT_EQ(p, move->getPoint3d());

  loadCamera(view, camera);
  vkGLDrawContext threeD = drawing_test::passContext(view, vkGLDrawContext::DRAW_3D | vkGLDrawContext::DRAW_FOREGROUND);
  sketch->draw(threeD);
  // turnedCamera leaves the viewport alone, so the size loaded by loadCamera is filled in here.
  // The two origin entries keep their defaults and must match the 0, 0 given to glViewport.
  vkGLCameraParameters want = camera;
  want.viewport[2] = view.width();
  want.viewport[3] = view.height();
  expectCamera(want, sketch->snapshot());
  // The expected position comes from the same projection helper, applied to the expected camera.
  // The check that x is positive rules out two zero results that merely agree.
  const Vector3Tpl<double> window = VectorMainipulation::pTo2d(p, want);
  EXPECT_EQ(window, move->getPoint2d());
  EXPECT_GT(window.x, 0.0);
  EXPECT_EQ(move, sketch->getMoveKpoint()) << "the move point is made once";

  // A pick keeps the window position, and so does a 2-D pass.
  const Vector3Tpl<double> sentinel(-7, -8, -9);
  // The sentinel is planted again before each pass, so a write in one round cannot hide in the
  // next. A failure prints the flags in decimal: 0x42 appears as 66.
  for (unsigned flags : {0x42u, 0x45u, 0x5u}) {
    move->setPoint2d(sentinel);
    vkGLDrawContext pass = drawing_test::passContext(view, flags);
    sketch->draw(pass);
    EXPECT_EQ(sentinel, move->getPoint2d()) << flags;
  }

  // A point in the eye plane cannot be projected: it keeps its position.
  sketch->updateMouseMovePoint(Vector3Tpl<double>(0, 0, 0));
  vkGLCameraParameters eyePlane = camera;
  // With an identity model view the origin stays at eye z = 0 and w becomes 0. Under the turned
  // camera the same point would project, so an unchanged sentinel also shows that the draw read
  // the newly loaded matrices.
  eyePlane.modelViewMat.toIdentity();
  loadCamera(view, eyePlane);
  move->setPoint2d(sentinel);
  sketch->draw(threeD);
  EXPECT_EQ(sentinel, move->getPoint2d());

  view.renderFrame({});
  ql_test::saveScreenshot(view.image());
}

TEST_F(DrawableCamera, FirstDrawMakesOneMovePointOwnedByTheDrawable) {
  auto sketch = std::make_shared<CameraSketch>();
  EXPECT_FALSE(sketch->getMoveKpoint());
  drawing_test::DrawingNode node({sketch});
  view.renderFrame({&node});
  const std::shared_ptr<KPoint> move = sketch->getMoveKpoint();
  ASSERT_TRUE(move);
  EXPECT_EQ(sketch, move->getParent());
  // No mouse position was given before the frame, so the point made by the draw starts at the
  // origin.
  EXPECT_EQ(Vector3Tpl<double>(0, 0, 0), move->getPoint3d());
  EXPECT_TRUE(move->isGraphicsDrawType(KT::GraphicsVector::GraphicsDrawKPoint));
  view.renderFrame({&node});
  EXPECT_EQ(move, sketch->getMoveKpoint());
  // An existing move point is moved, not replaced.
  sketch->updateMouseMovePoint(Vector3Tpl<double>(1, 2, 3));
  EXPECT_EQ(move, sketch->getMoveKpoint());
  EXPECT_EQ(Vector3Tpl<double>(1, 2, 3), move->getPoint3d());
  ql_test::saveScreenshot(view.image());
}

TEST_F(DrawableCamera, WithoutAGLContextTheSnapshotStaysAndEachCallLogsOnce) {
  auto sketch = std::make_shared<CameraSketch>();
  vkGLCameraParameters before = turnedCamera();
  // Non-zero viewport values and a turned camera make it visible if the failing calls reset or
  // partly overwrite the snapshot.
  before.viewport[0] = 3;
  before.viewport[2] = 40;
  before.viewport[3] = 50;
  sketch->setSnapshot(before);

  std::vector<LoggedMessage> logged;
  // The destination is set before the handler goes in, and the old handler is restored before it
  // is cleared. Only the two calls in between should log, since the handler receives every Qt
  // message of the process.
  g_logged = &logged;
  const QtMessageHandler previous = qInstallMessageHandler(recordMessage);
  vkGLDrawContext none;
  none.drawingFlags = vkGLDrawContext::DRAW_3D;
  sketch->draw(none);
  sketch->updateControlPoint(none);
  qInstallMessageHandler(previous);
  g_logged = nullptr;

  ASSERT_EQ(2u, logged.size());
  for (const LoggedMessage& m : logged) {
    EXPECT_EQ(QtDebugMsg, m.type);
    EXPECT_EQ(QStringLiteral("Error! context function is null!"), m.text);
    // Only the end of the path and part of the signature are compared, because both vary with
    // build directory and compiler. Qt release builds omit this context unless
    // QT_MESSAGELOGCONTEXT is defined.
    EXPECT_TRUE(m.file.endsWith(QStringLiteral("GraphicsDrawObject.cpp"))) << m.file.toStdString();
    EXPECT_GT(m.line, 0);
    EXPECT_TRUE(m.function.contains(QStringLiteral("updatePointCamera"))) << m.function.toStdString();
  }
  expectCamera(before, sketch->snapshot());
  ASSERT_TRUE(sketch->getMoveKpoint());
  ql_test::saveScreenshot(view.image());
}

TEST_F(DrawableCamera, ViewNamesCompareExactly) {
  // A change of case, a trailing space and an empty name each match neither view, so there is no
  // trimming or case folding.
  struct Case {
    const char* name;
    bool twoD, threeD;
  } cases[] = {{"2D View", true, false}, {"3D View", false, true}, {"2d view", false, false}, {"3D View ", false, false}, {"", false, false}};
  CameraSketch sketch;
  for (const Case& c : cases) {
    // The context holds a bare pointer to this display, so the display is declared first and
    // outlives it within each round.
    vkhost_gltestkit::vkSimpleGLDisplay display{QString::fromUtf8(c.name)};
    vkGLDrawContext context;
    context.display = &display;
    EXPECT_EQ(c.twoD, sketch.twoD(context)) << c.name;
    EXPECT_EQ(c.threeD, sketch.threeD(context)) << c.name;
  }
  vkGLDrawContext noDisplay;
  EXPECT_FALSE(sketch.twoD(noDisplay));
  EXPECT_FALSE(sketch.threeD(noDisplay));
  view.renderFrame({});
  ql_test::saveScreenshot(view.image());
}

TEST_F(DrawableCamera, DroppingADrawnDrawableFreesItAndItsMovePoint) {
  std::weak_ptr<GraphicsDrawObject> drawable;
  std::weak_ptr<KPoint> move;
  {
    auto sketch = std::make_shared<CameraSketch>();
    drawing_test::DrawingNode node({sketch});
    view.renderFrame({&node});
    drawable = sketch;
    move = sketch->getMoveKpoint();
    // Without this check the final expectation on the move point would also pass if none had ever
    // been made.
    ASSERT_FALSE(move.expired());
    // Drops the node's shared reference and leaves the local pointer as the last known owner. If
    // the drawable and its move point owned each other, neither weak pointer would expire after
    // the block.
    node.objects.clear();
  }
  EXPECT_TRUE(drawable.expired());
  EXPECT_TRUE(move.expired());
  ql_test::saveScreenshot(view.image());
}

}  // namespace
