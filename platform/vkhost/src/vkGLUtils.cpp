/*
 * Draws a texture as a rectangle in the current OpenGL context with immediate-mode calls, and does
 * nothing without a context or its 2.1 functions.
 */
#include "vkGLUtils.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>

void vkGLUtils::DisplayTexture2DPosition(GLuint texture, int x, int y, int w, int h, unsigned char alpha) {
  QOpenGLContext* context = QOpenGLContext::currentContext();
  if (!context)
    return;
  auto* gl = context->versionFunctions<QOpenGLFunctions_2_1>();
  if (!gl || !gl->initializeOpenGLFunctions())
    return;

  // The state of the active unit this draw changes, to put it back after.
  GLint previousTexture = 0;
  gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
  const GLboolean wasEnabled = gl->glIsEnabled(GL_TEXTURE_2D);
  // Saves the current colour, which glColor4f below overwrites; the texture binding and enable
  // flag are not part of this group and are put back by hand.
  gl->glPushAttrib(GL_CURRENT_BIT);

  gl->glEnable(GL_TEXTURE_2D);
  gl->glBindTexture(GL_TEXTURE_2D, texture);
  // White leaves the colour to the texture; alpha 255 gives 1.0 and 51 gives 0.2.
  gl->glColor4f(1.0f, 1.0f, 1.0f, static_cast<float>(alpha) / 255.0f);
  gl->glBegin(GL_QUADS);
  gl->glTexCoord2f(0.0f, 0.0f);
  gl->glVertex2i(x, y);
  gl->glTexCoord2f(1.0f, 0.0f);
  gl->glVertex2i(x + w, y);
  gl->glTexCoord2f(1.0f, 1.0f);
  gl->glVertex2i(x + w, y + h);
  gl->glTexCoord2f(0.0f, 1.0f);
  gl->glVertex2i(x, y + h);
  gl->glEnd();

  gl->glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previousTexture));
  if (!wasEnabled)
    gl->glDisable(GL_TEXTURE_2D);
  gl->glPopAttrib();
}
