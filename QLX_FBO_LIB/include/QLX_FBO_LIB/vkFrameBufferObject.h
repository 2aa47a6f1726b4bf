#pragma once

#include "QLX_FBO_LIB_export.h"

#include <qopengl.h>

#include <memory>

class QOpenGLFunctions_2_1;

// An off-screen frame buffer with a colour texture (attachment 0) and a depth
// texture, each owned (deleted by this object) or borrowed. Every operation
// needs the OpenGL context of its first init current.
class QLX_FBO_LIB_EXPORT vkFrameBufferObject {
 public:
  vkFrameBufferObject();
  // As reset(); with no context current nothing can be deleted and nothing is.
  ~vkFrameBufferObject();
  // The object holds OpenGL names: it is neither copied nor assigned.
  vkFrameBufferObject(const vkFrameBufferObject&) = delete;
  vkFrameBufferObject& operator=(const vkFrameBufferObject&) = delete;

  // A frame buffer of that size, with nothing attached. A second call frees
  // the first buffer and its owned textures. The first call resolves the
  // OpenGL 2.1 functions and the five frame-buffer entry points; when one is
  // missing it returns false and changes nothing.
  bool init(unsigned width, unsigned height);
  // A new owned texture of the buffer's size attached as colour (level 0
  // allocated without pixels, both filters `filter`, edges clamped). False,
  // and the texture deleted, when the buffer is not complete with it.
  bool initColor(GLint internalFormat = GL_RGBA, GLenum format = GL_RGBA, GLenum type = GL_UNSIGNED_BYTE,
                 GLint filter = GL_NEAREST, GLenum target = GL_TEXTURE_2D);
  // The same for depth (format GL_DEPTH_COMPONENT, no comparison).
  bool initDepth(GLint wrapMode = GL_CLAMP_TO_EDGE, GLenum internalFormat = GL_DEPTH_COMPONENT24,
                 GLint filter = GL_NEAREST, GLenum target = GL_TEXTURE_2D);
  // Attaches the texture; when the buffer is complete with it, the previous
  // texture of the attachment is deleted if owned and the new one recorded.
  // Otherwise the debug log says "[<file> line <n>] OpenGL Error: <status>",
  // the previous texture stays recorded and attached, and false is returned.
  bool attachColor(GLuint texture, bool owned = false, GLenum target = GL_TEXTURE_2D);
  bool attachDepth(GLuint texture, bool owned = false, GLenum target = GL_TEXTURE_2D);

  // Binds the buffer; false when there is none.
  bool start();
  // Binds the default frame buffer.
  void stop();
  // Deletes the owned textures and the buffer; the size becomes 0.
  void reset();

  GLuint getID() const { return m_fboId; }
  GLuint getColorTexture() const { return m_colorTextureId; }
  GLuint getDepthTexture() const { return m_depthTextureId; }
  unsigned width() const { return m_width; }
  unsigned height() const { return m_height; }
  bool isValid() const { return m_fboId != 0; }

 protected:
  // An owned texture that is still a texture is deleted; the name becomes 0
  // and the owned flag false in every case.
  void deleteColorTexture();
  void deleteDepthTexture();

 private:
  struct FboFunctions;
  bool attach(GLenum attachment, GLuint texture, bool owned, GLenum target);

  bool m_glReady = false;
  unsigned m_width = 0;
  unsigned m_height = 0;
  GLuint m_depthTextureId = 0;
  bool m_ownsDepthTexture = false;
  GLuint m_colorTextureId = 0;
  bool m_ownsColorTexture = false;
  GLuint m_fboId = 0;
  std::unique_ptr<QOpenGLFunctions_2_1> m_gl;
  std::unique_ptr<FboFunctions> m_fbo;
};
