// The off-screen frame buffer: its textures, their ownership and the
// checks of its attachments.
#include "FboTestSupport.h"
#include "QLX_FBO_LIB/vkFrameBufferObject.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using vkhost_gltestkit::GLTestView;

// The status query reports on the buffer bound at that moment, so it has to sit between start()
// and stop(). A failed start() is recorded but does not end the helper: the value returned then
// describes whatever buffer was bound. Needs a current GL context.
GLenum statusOf(vkFrameBufferObject& fbo) {
  QOpenGLFunctions f(QOpenGLContext::currentContext());
  EXPECT_TRUE(fbo.start());
  const GLenum status = f.glCheckFramebufferStatus(GL_FRAMEBUFFER);
  fbo.stop();
  return status;
}

// Makes a texture that cannot serve as a colour attachment, because its internal format holds
// depth. The null data pointer reserves storage without filling it. GL's default minifying filter
// expects mipmaps and just level 0 exists here, hence GL_NEAREST. The caller deletes the texture.
GLuint depthFormatTexture(QOpenGLFunctions_2_1* gl, int w, int h) {
  GLuint texture = 0;
  gl->glGenTextures(1, &texture);
  gl->glBindTexture(GL_TEXTURE_2D, texture);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, w, h, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
  gl->glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// The colour counterpart, which a buffer can accept. It also belongs to the caller, so a test can
// lend it to a buffer and see whether it survives.
GLuint colourTexture(QOpenGLFunctions_2_1* gl, int w, int h) {
  GLuint texture = 0;
  gl->glGenTextures(1, &texture);
  gl->glBindTexture(GL_TEXTURE_2D, texture);
  gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  gl->glBindTexture(GL_TEXTURE_2D, 0);
  return texture;
}

// Gives each test its own view and GL context. A failed assertion in SetUp() keeps the test body
// from running, so the bodies use gl without checking it. The pointer comes from the view and is
// not deleted here.
class FrameBufferObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(view.isValid()) << view.error().toStdString();
    gl = view.gl();
  }
  GLTestView view{16, 16};
  QOpenGLFunctions_2_1* gl = nullptr;
};

TEST_F(FrameBufferObjectTest, ColourAndDepthTexturesMakeACompleteBuffer) {
  vkFrameBufferObject fbo;
  EXPECT_FALSE(fbo.isValid());
  EXPECT_FALSE(fbo.start()) << "no buffer before init";
  EXPECT_FALSE(fbo.initColor()) << "no buffer before init";
  ASSERT_TRUE(fbo.init(256, 128));
  EXPECT_TRUE(fbo.isValid());
  EXPECT_EQ(fbo.width(), 256u);
  EXPECT_EQ(fbo.height(), 128u);
  EXPECT_EQ(fbo.getColorTexture(), 0u) << "nothing attached by init";
  ASSERT_TRUE(fbo.initColor(GL_RGBA, GL_RGBA, GL_FLOAT, GL_NEAREST, GL_TEXTURE_2D));
  ASSERT_TRUE(fbo.initDepth());
  EXPECT_NE(fbo.getColorTexture(), 0u);
  EXPECT_NE(fbo.getDepthTexture(), 0u);
  EXPECT_EQ(statusOf(fbo), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

  // The colour texture has the buffer's size and the filter asked for.
  GLint w = 0, h = 0, filter = 0;
  // The queries below read the texture bound to the target, not one given by name, so the bind
  // must come first.
  gl->glBindTexture(GL_TEXTURE_2D, fbo.getColorTexture());
  gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  gl->glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &filter);
  gl->glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(w, 256);
  EXPECT_EQ(h, 128);
  EXPECT_EQ(filter, GL_NEAREST);
  // The enable state is put back.
  EXPECT_FALSE(gl->glIsEnabled(GL_TEXTURE_2D));
}

TEST_F(FrameBufferObjectTest, RefusedColourAttachmentKeepsThePreviousTexture) {
  vkFrameBufferObject fbo;
  ASSERT_TRUE(fbo.init(32, 32));
  ASSERT_TRUE(fbo.initColor());
  const GLuint before = fbo.getColorTexture();
  const GLuint depthLike = depthFormatTexture(gl, 32, 32);

  // Starts after the setup, so the count below covers the messages of the refused attach and none
  // from init or initColor.
  fbo_test::MessageCapture capture;
  EXPECT_FALSE(fbo.attachColor(depthLike, false));
  EXPECT_EQ(fbo.getColorTexture(), before);
  ASSERT_EQ(capture.debugLines().size(), 1);
  // The source line is left open as \d+, so edits to the library's source do not break the test;
  // the file name and a decimal error code are required.
  EXPECT_TRUE(capture.debugLines().front().contains(QRegularExpression(R"(^\[.*vkFrameBufferObject\.cpp line \d+\] OpenGL Error: \d+$)")))
      << capture.debugLines().front().toStdString();
  EXPECT_TRUE(gl->glIsTexture(before)) << "the previous texture is still alive";
  // The buffer is still the recorded one, complete.
  EXPECT_EQ(statusOf(fbo), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  gl->glDeleteTextures(1, &depthLike);
}

// Sets an owned texture beside a borrowed one: initDepth() creates the depth texture for the
// buffer, while passing false to attachColor() leaves the colour texture with the test. One
// reset() must delete the first and spare the second.
TEST_F(FrameBufferObjectTest, ResetDeletesOwnedTexturesOnly) {
  vkFrameBufferObject fbo;
  ASSERT_TRUE(fbo.init(32, 32));
  ASSERT_TRUE(fbo.initDepth());
  const GLuint borrowed = colourTexture(gl, 32, 32);
  ASSERT_TRUE(fbo.attachColor(borrowed, false));
  const GLuint ownedDepth = fbo.getDepthTexture();
  ASSERT_TRUE(gl->glIsTexture(ownedDepth));
  fbo.reset();
  EXPECT_FALSE(gl->glIsTexture(ownedDepth));
  EXPECT_TRUE(gl->glIsTexture(borrowed));
  EXPECT_EQ(fbo.getColorTexture(), 0u);
  EXPECT_EQ(fbo.getDepthTexture(), 0u);
  EXPECT_FALSE(fbo.isValid());
  EXPECT_EQ(fbo.width(), 0u);

  // An owned colour texture replaced by another attach is deleted then.
  ASSERT_TRUE(fbo.init(32, 32));
  ASSERT_TRUE(fbo.initColor());
  const GLuint ownedColour = fbo.getColorTexture();
  ASSERT_TRUE(fbo.attachColor(borrowed, false));
  EXPECT_FALSE(gl->glIsTexture(ownedColour));
  gl->glDeleteTextures(1, &borrowed);
  fbo.reset();
}

TEST_F(FrameBufferObjectTest, SecondInitFreesTheFirstBuffer) {
  vkFrameBufferObject fbo;
  ASSERT_TRUE(fbo.init(64, 64));
  ASSERT_TRUE(fbo.initColor());
  const GLuint firstBuffer = fbo.getID();
  const GLuint firstTexture = fbo.getColorTexture();
  // The 2.1 function table has no framebuffer calls, so these come from QOpenGLFunctions.
  QOpenGLFunctions f(QOpenGLContext::currentContext());
  ASSERT_TRUE(f.glIsFramebuffer(firstBuffer));
  ASSERT_TRUE(fbo.init(32, 16));
  EXPECT_EQ(fbo.width(), 32u);
  EXPECT_EQ(fbo.height(), 16u);
  // Checked before the next initColor(), because GL may give a freed texture name to a new texture
  // and the check would then see that one.
  EXPECT_FALSE(gl->glIsTexture(firstTexture));
  EXPECT_EQ(fbo.getColorTexture(), 0u);
  // GL may also reuse the freed buffer name. With equal names the old number is the new, living
  // buffer, so the check makes sense only when they differ.
  if (fbo.getID() != firstBuffer)
    EXPECT_FALSE(f.glIsFramebuffer(firstBuffer));
  ASSERT_TRUE(fbo.initColor());
  EXPECT_EQ(statusOf(fbo), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
}

}  // namespace
