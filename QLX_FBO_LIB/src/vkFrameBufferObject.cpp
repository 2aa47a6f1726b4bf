/*
 * Manages one frame-buffer name and a record of the texture on each of its two attachments. init()
 * must come first: it resolves the functions and makes the name, and m_glReady then tells the
 * other methods that the function pointers may be used. initColor() and initDepth() create a
 * texture and pass it through attach(), the one place where a new texture enters the record.
 * reset() frees the objects but keeps the functions, so the same object can be initialised again.
 */
#include "QLX_FBO_LIB/vkFrameBufferObject.h"

#include <QByteArray>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>
#include <QtDebug>

// The frame-buffer entry points, resolved from the context by name.
struct vkFrameBufferObject::FboFunctions {
  using GenFramebuffers = void(QOPENGLF_APIENTRYP)(GLsizei, GLuint*);
  using DeleteFramebuffers = void(QOPENGLF_APIENTRYP)(GLsizei, const GLuint*);
  using BindFramebuffer = void(QOPENGLF_APIENTRYP)(GLenum, GLuint);
  using FramebufferTexture2D = void(QOPENGLF_APIENTRYP)(GLenum, GLenum, GLenum, GLuint, GLint);
  using CheckFramebufferStatus = GLenum(QOPENGLF_APIENTRYP)(GLenum);

  GenFramebuffers genFramebuffers = nullptr;
  DeleteFramebuffers deleteFramebuffers = nullptr;
  BindFramebuffer bindFramebuffer = nullptr;
  FramebufferTexture2D framebufferTexture2D = nullptr;
  CheckFramebufferStatus checkFramebufferStatus = nullptr;

  // The extension's names, or the core ones of GL 3.0 (the same names with
  // the ARB suffix on some drivers). False when one is missing.
  bool resolve(QOpenGLContext* context) {
    // Tries the plain name first, then for example "glGenFramebuffersARB"; null when the context
    // has neither.
    auto find = [context](const char* name) {
      QFunctionPointer f = context->getProcAddress(QByteArray(name));
      if (!f)
        f = context->getProcAddress(QByteArray(name) + "ARB");
      return f;
    };
    genFramebuffers = reinterpret_cast<GenFramebuffers>(find("glGenFramebuffers"));
    deleteFramebuffers = reinterpret_cast<DeleteFramebuffers>(find("glDeleteFramebuffers"));
    bindFramebuffer = reinterpret_cast<BindFramebuffer>(find("glBindFramebuffer"));
    framebufferTexture2D = reinterpret_cast<FramebufferTexture2D>(find("glFramebufferTexture2D"));
    checkFramebufferStatus = reinterpret_cast<CheckFramebufferStatus>(find("glCheckFramebufferStatus"));
    return genFramebuffers && deleteFramebuffers && bindFramebuffer && framebufferTexture2D && checkFramebufferStatus;
  }
};

vkFrameBufferObject::vkFrameBufferObject() = default;

// It also has to stand in this file, after FboFunctions is defined, because the unique_ptr members
// delete complete types only.
vkFrameBufferObject::~vkFrameBufferObject() {
  // Without a current context the names cannot be deleted (the context that
  // held them may be gone with them).
  if (QOpenGLContext::currentContext())
    reset();
}

bool vkFrameBufferObject::init(unsigned width, unsigned height) {
  if (m_glReady) {
    // Must precede the assignment of the new size, since reset() sets the size to 0.
    reset();
  } else {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    if (!context)
      return false;
    // Both function sets stay in locals until each has resolved, so a failure leaves no
    // half-filled members.
    auto gl = std::make_unique<QOpenGLFunctions_2_1>();
    if (!gl->initializeOpenGLFunctions())
      return false;
    auto fbo = std::make_unique<FboFunctions>();
    if (!fbo->resolve(context))
      return false;
    m_gl = std::move(gl);
    m_fbo = std::move(fbo);
  }
  m_width = width;
  m_height = height;
  m_fbo->genFramebuffers(1, &m_fboId);
  // Set even when no name was generated: the flag speaks of the functions, the name is tested
  // separately.
  m_glReady = true;
  return m_fboId != 0;
}

bool vkFrameBufferObject::initColor(GLint internalFormat, GLenum format, GLenum type, GLint filter, GLenum target) {
  if (!m_glReady || m_fboId == 0)
    return false;
  // This saves the enable flags, among them GL_TEXTURE_2D, but not the texture binding: the target
  // is left with texture 0 bound, whatever the caller had there.
  m_gl->glPushAttrib(GL_ENABLE_BIT);
  m_gl->glEnable(GL_TEXTURE_2D);
  GLuint texture = 0;
  m_gl->glGenTextures(1, &texture);
  m_gl->glBindTexture(target, texture);
  m_gl->glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
  // Only level 0 exists. OpenGL's default minifying filter reads mipmaps and would make the
  // texture incomplete, so a filter without mipmaps has to be given.
  m_gl->glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
  m_gl->glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  m_gl->glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  m_gl->glTexImage2D(target, 0, internalFormat, static_cast<GLsizei>(m_width), static_cast<GLsizei>(m_height), 0,
                     format, type, nullptr);
  m_gl->glBindTexture(target, 0);
  m_gl->glPopAttrib();
  if (!attachColor(texture, true, target)) {
    // attach() has already put the recorded texture back and did not take ownership of this one,
    // so it is deleted here or not at all.
    m_gl->glDeleteTextures(1, &texture);
    return false;
  }
  return true;
}

bool vkFrameBufferObject::initDepth(GLint wrapMode, GLenum internalFormat, GLint filter, GLenum target) {
  if (!m_glReady || m_fboId == 0)
    return false;
  m_fbo->bindFramebuffer(GL_FRAMEBUFFER, m_fboId);
  m_gl->glPushAttrib(GL_ENABLE_BIT);
  m_gl->glEnable(GL_TEXTURE_2D);
  GLuint texture = 0;
  m_gl->glGenTextures(1, &texture);
  m_gl->glBindTexture(target, texture);
  m_gl->glTexParameteri(target, GL_TEXTURE_WRAP_S, wrapMode);
  m_gl->glTexParameteri(target, GL_TEXTURE_WRAP_T, wrapMode);
  // A shader that samples the texture reads the depth in red, green and blue alike.
  m_gl->glTexParameteri(target, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
  // Sampling returns the stored depth itself and not the outcome of a comparison with a reference
  // value.
  m_gl->glTexParameteri(target, GL_TEXTURE_COMPARE_MODE, GL_NONE);
  m_gl->glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
  m_gl->glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
  // No pixels are passed, so the type describes no data; the format must still be a depth format
  // to match the internal one.
  m_gl->glTexImage2D(target, 0, static_cast<GLint>(internalFormat), static_cast<GLsizei>(m_width),
                     static_cast<GLsizei>(m_height), 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_BYTE, nullptr);
  m_gl->glBindTexture(target, 0);
  m_gl->glPopAttrib();
  if (!attachDepth(texture, true, target)) {
    m_gl->glDeleteTextures(1, &texture);
    return false;
  }
  return true;
}

bool vkFrameBufferObject::attach(GLenum attachment, GLuint texture, bool owned, GLenum target) {
  if (!m_glReady || m_fboId == 0)
    return false;
  const bool colour = attachment == GL_COLOR_ATTACHMENT0;
  // A reference, so the code below reads and updates the record of whichever attachment was
  // chosen.
  GLuint& recorded = colour ? m_colorTextureId : m_depthTextureId;
  // The buffer has to be bound for the attachment and the status check. Both ways out bind the
  // default frame buffer, not the one bound before, so a caller needs start() after attaching.
  m_fbo->bindFramebuffer(GL_FRAMEBUFFER, m_fboId);
  m_fbo->framebufferTexture2D(GL_FRAMEBUFFER, attachment, target, texture, 0);
  const GLenum status = m_fbo->checkFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    // The recorded texture goes back on the attachment, so that the buffer
    // is what the record says (and the refused texture may be deleted).
    m_fbo->framebufferTexture2D(GL_FRAMEBUFFER, attachment, GL_TEXTURE_2D, recorded, 0);
    m_fbo->bindFramebuffer(GL_FRAMEBUFFER, 0);
    qDebug("[%s line %d] OpenGL Error: %d", __FILE__, __LINE__, static_cast<int>(status));
    return false;
  }
  m_fbo->bindFramebuffer(GL_FRAMEBUFFER, 0);
  // Attaching the recorded texture again must not delete it. If texture 5 is owned and comes in
  // again with owned false, it stays alive and only the flag changes, which hands it back to the
  // caller.
  if (recorded != texture) {
    if (colour)
      deleteColorTexture();
    else
      deleteDepthTexture();
  }
  // Must follow the deletion, which sets the recorded name to 0.
  recorded = texture;
  (colour ? m_ownsColorTexture : m_ownsDepthTexture) = owned;
  return true;
}

bool vkFrameBufferObject::attachColor(GLuint texture, bool owned, GLenum target) {
  return attach(GL_COLOR_ATTACHMENT0, texture, owned, target);
}

bool vkFrameBufferObject::attachDepth(GLuint texture, bool owned, GLenum target) {
  return attach(GL_DEPTH_ATTACHMENT, texture, owned, target);
}

bool vkFrameBufferObject::start() {
  if (!m_glReady || m_fboId == 0)
    return false;
  // The previous binding is not remembered; stop() goes to the default buffer, so nested use does
  // not return to an outer one.
  m_fbo->bindFramebuffer(GL_FRAMEBUFFER, m_fboId);
  return true;
}

void vkFrameBufferObject::stop() {
  if (m_glReady && m_fboId != 0)
    m_fbo->bindFramebuffer(GL_FRAMEBUFFER, 0);
}

void vkFrameBufferObject::reset() {
  if (!m_glReady)
    return;
  deleteColorTexture();
  deleteDepthTexture();
  // m_glReady stays true, so a second reset() runs through here and finds every name already 0.
  if (m_fboId != 0) {
    m_fbo->deleteFramebuffers(1, &m_fboId);
    m_fboId = 0;
  }
  m_width = 0;
  m_height = 0;
}

void vkFrameBufferObject::deleteColorTexture() {
  // A borrowed texture is never deleted, only forgotten.
  if (m_glReady && m_ownsColorTexture && m_gl->glIsTexture(m_colorTextureId))
    m_gl->glDeleteTextures(1, &m_colorTextureId);
  m_colorTextureId = 0;
  m_ownsColorTexture = false;
}

void vkFrameBufferObject::deleteDepthTexture() {
  if (m_glReady && m_ownsDepthTexture && m_gl->glIsTexture(m_depthTextureId))
    m_gl->glDeleteTextures(1, &m_depthTextureId);
  m_depthTextureId = 0;
  m_ownsDepthTexture = false;
}
