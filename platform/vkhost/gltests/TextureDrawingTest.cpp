// Drawing a texture into the view as the screen filters do, and the GL
// state the drawing leaves behind.
#include "vkGLUtils.h"
#include "vkhost_gltestkit/GLTestView.h"

#include "ql_test/Screenshot.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

using vkhost_gltestkit::GLTestView;

// Draws a small texture with DisplayTexture2DPosition() and checks the pixels against a formula,
// then the GL state around the call, then the call without a context. The tests that draw share
// one sequence: a valid view, makeTexture(), prepareFrame() for one unit per pixel, the call, and
// a read-back. texel() is both the source of the texture and the expected value, so upload and
// check cannot drift apart.
constexpr int kViewW = 96;
constexpr int kViewH = 64;
constexpr int kTexW = 64;
constexpr int kTexH = 32;
// The quad covers x 10 to 73 and y 20 to 51 of the 96 by 64 view, which leaves background on all
// four sides to reveal a wrong size or offset.
constexpr int kX = 10;
constexpr int kY = 20;
// Three different channel values make swapped channels visible.
const QRgb kBackground = qRgb(40, 200, 90);

// A texel of the test texture (row 0 at the bottom, as GL stores it).
QRgb texel(int x, int y) { return qRgb((x * 4) % 256, (y * 8) % 256, (x + y) % 2 ? 255 : 0); }

// Needs a current context and leaves the active unit with no 2-D texture bound, so callers bind
// what they need afterwards. GL copies the pixels, so the vector may go on return.
GLuint makeTexture(QOpenGLFunctions_2_1* gl) {
  std::vector<unsigned char> pixels;
  for (int y = 0; y < kTexH; ++y)
    for (int x = 0; x < kTexW; ++x) {
      // Red and green stay below 256 without wrapping, up to (252, 248, 0) at texel (63, 31), so
      // no two texels are equal and a shift by one shows.
      const QRgb c = texel(x, y);
      pixels.insert(pixels.end(), {static_cast<unsigned char>(qRed(c)), static_cast<unsigned char>(qGreen(c)),
                                   static_cast<unsigned char>(qBlue(c)), 255});
    }
  GLuint texture = 0;
  gl->glGenTextures(1, &texture);
  gl->glBindTexture(GL_TEXTURE_2D, texture);
  // The default minifying filter wants mipmaps, and without them the texture would be incomplete
  // and not sampled. GL_NEAREST also keeps neighbouring texels from mixing.
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kTexW, kTexH, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  gl->glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// Clears to the background and sets one unit per pixel, origin lower left.
void prepareFrame(QOpenGLFunctions_2_1* gl) {
  gl->glViewport(0, 0, kViewW, kViewH);
  gl->glClearColor(qRed(kBackground) / 255.0f, qGreen(kBackground) / 255.0f, qBlue(kBackground) / 255.0f, 1.0f);
  gl->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  gl->glMatrixMode(GL_PROJECTION);
  // glOrtho() multiplies the current matrix, so the identity has to be loaded first or a second
  // frame would build on the last projection.
  gl->glLoadIdentity();
  gl->glOrtho(0, kViewW, 0, kViewH, -1, 1);
  gl->glMatrixMode(GL_MODELVIEW);
  gl->glLoadIdentity();
}

TEST(TextureDrawing, HalfAlphaBlendsTheTextureOverTheBackgroundInsideTheQuadOnly) {
  GLTestView view(kViewW, kViewH);
  ASSERT_TRUE(view.isValid()) << view.error().toStdString();
  QOpenGLFunctions_2_1* gl = view.gl();
  const GLuint texture = makeTexture(gl);
  prepareFrame(gl);
  // Blending is set up here by the caller; the 128 passed below supplies the source alpha.
  gl->glEnable(GL_BLEND);
  gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  vkGLUtils::DisplayTexture2DPosition(texture, kX, kY, kTexW, kTexH, 128);
  gl->glDisable(GL_BLEND);
  // Read as stored: the blend leaves an alpha below 1 in the frame, which an
  // image conversion would divide out.
  std::vector<unsigned char> rgba(static_cast<std::size_t>(kViewW) * kViewH * 4);
  // Rows are packed without padding, which the index (y * kViewW + x) * 4 below relies on.
  gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
  gl->glReadPixels(0, 0, kViewW, kViewH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  QImage frame(kViewW, kViewH, QImage::Format_RGB32);
  for (int y = 0; y < kViewH; ++y)
    for (int x = 0; x < kViewW; ++x) {
      const unsigned char* p = &rgba[(static_cast<std::size_t>(y) * kViewW + x) * 4];
      // GL delivers the bottom row first, so row 0 goes to image row 63.
      frame.setPixel(x, kViewH - 1 - y, qRgb(p[0], p[1], p[2]));
    }
  ql_test::saveScreenshot(frame);

  const double a = 128.0 / 255.0;
  int worst = 0;
  for (int y = 0; y < kViewH; ++y)
    for (int x = 0; x < kViewW; ++x) {
      // The image's rows run from the top.
      const QRgb got = frame.pixel(x, kViewH - 1 - y);
      QRgb expected = kBackground;
      if (x >= kX && x < kX + kTexW && y >= kY && y < kY + kTexH) {
        const QRgb t = texel(x - kX, y - kY);
        // Adding 0.5 rounds to nearest. With a = 0.502, the black texel (0, 0) over the background
        // gives 19.9, 99.6 and 44.8, so (20, 100, 45).
        auto mix = [a](int tc, int bc) { return static_cast<int>(tc * a + bc * (1.0 - a) + 0.5); };
        expected = qRgb(mix(qRed(t), qRed(kBackground)), mix(qGreen(t), qGreen(kBackground)),
                        mix(qBlue(t), qBlue(kBackground)));
      } else {
        // Exact, because no blending happened there; inside the quad the rounding of the blend is
        // allowed one step.
        ASSERT_EQ(got, expected) << "outside the quad at " << x << ", " << y;
      }
      worst = std::max({worst, std::abs(qRed(got) - qRed(expected)), std::abs(qGreen(got) - qGreen(expected)),
                        std::abs(qBlue(got) - qBlue(expected))});
    }
  EXPECT_LE(worst, 1);
  gl->glDeleteTextures(1, &texture);
}

TEST(TextureDrawing, LeavesTheOtherUnitsAndTheEnableStateAsFound) {
  GLTestView view(kViewW, kViewH);
  ASSERT_TRUE(view.isValid()) << view.error().toStdString();
  QOpenGLFunctions_2_1* gl = view.gl();
  const GLuint texture = makeTexture(gl);
  // The three textures look alike but have distinct names, and the names are what the binding
  // checks compare.
  const GLuint other = makeTexture(gl);
  const GLuint previous = makeTexture(gl);
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled);
    prepareFrame(gl);
    // Unit 1 is prepared first so that unit 0 is the active one when the call is made.
    gl->glActiveTexture(GL_TEXTURE1);
    gl->glBindTexture(GL_TEXTURE_2D, other);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, previous);
    if (enabled)
      gl->glEnable(GL_TEXTURE_2D);
    else
      gl->glDisable(GL_TEXTURE_2D);
    // Differs from GL's initial white, so a colour left over from the drawing is noticed.
    gl->glColor4f(0.25f, 0.5f, 0.75f, 1.0f);

    vkGLUtils::DisplayTexture2DPosition(texture, 0, 0, kTexW, kTexH, 255);

    GLint bound = 0;
    // Reads the active unit. A call that left unit 1 active would report other here instead of
    // previous.
    gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), previous);
    EXPECT_EQ(gl->glIsEnabled(GL_TEXTURE_2D) == GL_TRUE, enabled);
    GLfloat colour[4] = {0, 0, 0, 0};
    gl->glGetFloatv(GL_CURRENT_COLOR, colour);
    EXPECT_FLOAT_EQ(colour[1], 0.5f);
    gl->glActiveTexture(GL_TEXTURE1);
    gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), other);
    // Clears unit 1 and returns to unit 0, so the second round starts from the same active unit.
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glDisable(GL_TEXTURE_2D);
  }
  // The texture was drawn: its first texel lies at the lower left.
  const QImage frame = view.image();
  // Row 63 is the bottom of the image. Texel (1, 0) is (4, 0, 255), drawn opaque with alpha 255,
  // so it has to match exactly.
  EXPECT_EQ(frame.pixel(1, kViewH - 1), texel(1, 0));
  EXPECT_EQ(gl->glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(TextureDrawing, DoesNothingWithoutACurrentContext) {
  GLTestView view(kViewW, kViewH);
  ASSERT_TRUE(view.isValid()) << view.error().toStdString();
  view.context()->doneCurrent();
  // Makes sure the precondition holds; with a context still current the call below would test
  // something else.
  ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
  vkGLUtils::DisplayTexture2DPosition(1, 0, 0, 10, 10, 255);
  EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
}

}  // namespace
