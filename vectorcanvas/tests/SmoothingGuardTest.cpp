// The GL smoothing guard around the 2-D drawing of the elements.
#include "vectorcanvas/GraphicsObjectLocker.h"

#include "GLDrawing.h"

#include "ql_test/Screenshot.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <QOpenGLFunctions_2_1>

#include <gtest/gtest.h>

namespace {

using KT::GraphicsVector::GraphicsObjectLocker;
using vkhost_gltestkit::GLTestView;

// Reads GL state back to check what GraphicsObjectLocker does to line smoothing and blending
// during its scope and after it. smoothState takes a snapshot, and the tests compare snapshots
// from inside and after a guard. The fixture gives each test its own view, so state left by one
// test does not reach the next.
struct SmoothState {
  bool lineSmooth, blend;
  GLint source, destination, hint;
};

SmoothState smoothState(QOpenGLFunctions_2_1* gl) {
  SmoothState s{};
  s.lineSmooth = gl->glIsEnabled(GL_LINE_SMOOTH) == GL_TRUE;
  s.blend = gl->glIsEnabled(GL_BLEND) == GL_TRUE;
  gl->glGetIntegerv(GL_BLEND_SRC, &s.source);
  gl->glGetIntegerv(GL_BLEND_DST, &s.destination);
  gl->glGetIntegerv(GL_LINE_SMOOTH_HINT, &s.hint);
  return s;
}

class SmoothingGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the runner skip the test body, so gl is not used while null.
    ASSERT_TRUE(view.isValid()) << view.error().toStdString();
    gl = view.gl();
  }
  void TearDown() override { ql_test::saveScreenshot(view.image()); }
  GLTestView view{64, 64, QStringLiteral("2D View")};
  QOpenGLFunctions_2_1* gl = nullptr;
};

TEST_F(SmoothingGuard, SmoothsAndBlendsWhileItLivesAndSwitchesBothOffAfter) {
  for (bool onBefore : {false, true}) {
    SCOPED_TRACE(onBefore);
    if (onBefore) {
      gl->glEnable(GL_BLEND);
      gl->glEnable(GL_LINE_SMOOTH);
    }
    // Values unlike the expected ones, so the checks inside prove that the guard set them.
    gl->glBlendFunc(GL_ONE, GL_ZERO);
    gl->glHint(GL_LINE_SMOOTH_HINT, GL_FASTEST);
    {
      GraphicsObjectLocker guard(drawing_test::passContext(view, 0x5), 42);
      const SmoothState inside = smoothState(gl);
      EXPECT_TRUE(inside.lineSmooth);
      EXPECT_TRUE(inside.blend);
      EXPECT_EQ(GL_SRC_ALPHA, inside.source);
      EXPECT_EQ(GL_ONE_MINUS_SRC_ALPHA, inside.destination);
      EXPECT_EQ(GL_NICEST, inside.hint);
    }
    const SmoothState after = smoothState(gl);
    // Both are off even when they were on before: the guard does not restore the earlier state.
    EXPECT_FALSE(after.lineSmooth);
    EXPECT_FALSE(after.blend);
  }
}

TEST_F(SmoothingGuard, InnerGuardSwitchesOffForTheRestOfTheOuterScope) {
  GraphicsObjectLocker outer(drawing_test::passContext(view, 0x5), 1);
  {
    GraphicsObjectLocker inner(drawing_test::passContext(view, 0x45), 2);
    EXPECT_TRUE(smoothState(gl).blend);
  }
  const SmoothState rest = smoothState(gl);
  // The outer guard is still alive, but the inner one's end has already switched both off.
  EXPECT_FALSE(rest.blend);
  EXPECT_FALSE(rest.lineSmooth);
}

TEST_F(SmoothingGuard, WithoutAGLContextNothingChanges) {
  // One switch on and one off, so a guard that acted would change either of them.
  gl->glEnable(GL_BLEND);
  gl->glDisable(GL_LINE_SMOOTH);
  gl->glBlendFunc(GL_ONE, GL_ZERO);
  {
    vkGLDrawContext none;
    none.drawingFlags = 0x5;
    GraphicsObjectLocker guard(none, 7);
    const SmoothState inside = smoothState(gl);
    EXPECT_TRUE(inside.blend);
    EXPECT_FALSE(inside.lineSmooth);
    EXPECT_EQ(GL_ONE, inside.source);
  }
  EXPECT_TRUE(smoothState(gl).blend);
}

}  // namespace
