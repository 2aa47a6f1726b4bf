#pragma once

#include "vkGLCameraParameters.h"
#include "vkHObject.h"
#include "vkhost_gltestkit/vkSimpleGLDisplay.h"

#include <QImage>
#include <QString>

#include <memory>
#include <vector>

class QOpenGLContext;
class QOpenGLFunctions_2_1;

namespace vkhost_gltestkit {

// A view of the host for GL tests: a GL 2.1 compatibility context on an
// offscreen surface, drawing into a frame buffer of w x h pixels, and a
// display of the given name that the draw contexts carry. It needs a window
// system with GL (the tests run under scripts/with-xvfb.sh); a
// QGuiApplication is made on first use when the test has none.
class GLTestView {
 public:
  GLTestView(int w, int h, const QString& viewName = QStringLiteral("3D View"));
  ~GLTestView();
  GLTestView(const GLTestView&) = delete;
  GLTestView& operator=(const GLTestView&) = delete;

  // False, with the reason in error(), when no context or frame buffer
  // could be made.
  bool isValid() const;
  const QString& error() const { return m_error; }

  int width() const { return m_w; }
  int height() const { return m_h; }
  vkSimpleGLDisplay& display() { return m_display; }
  QOpenGLContext* context() const;
  // The GL 2.1 functions of the context (made current first).
  QOpenGLFunctions_2_1* gl();
  // Makes the context current with the frame buffer bound.
  void makeCurrent();

  // The camera of the 3-D pass (model-view and projection); identity at
  // first. The viewport is always the whole frame.
  void setCamera(const vkGLCameraParameters& camera);
  const vkGLCameraParameters& camera() const { return m_camera; }

  // A camera looking straight down (-z) at `centre`: x to the right, y up,
  // `pixelsPerMetre` pixels per scene unit, scene depth -1000 .. 1000
  // around the centre.
  static vkGLCameraParameters topDownCamera(int w, int h, double pixelsPerMetre,
                                            const CCVector3d& centre = CCVector3d(0.0, 0.0, 0.0));
  // The window position of a scene point under the camera (pixels, origin
  // lower left, and the depth), as libGLU's gluProject gives it.
  CCVector3d pixelOf(const CCVector3d& point) const;
  // Renders the two passes of renderFrame in GL's feedback mode (nothing
  // reaches the frame) and counts the vertices GL would rasterise: one per
  // point, two per line segment, the corners of each polygon.
  int feedbackVertexCount(const std::vector<vkHObject*>& roots);

  // Clears the frame (black) and draws every node of every tree, depth
  // first: a 3-D pass under the camera (flags 0x6: 3-D and the drawing's
  // pass), then a 2-D pass with the origin at the viewport centre, one unit
  // per pixel and depth -1 (far) .. 1 (near) (flags 0x5: 2-D and the
  // drawing's pass).
  void renderFrame(const std::vector<vkHObject*>& roots);
  // Renders the 2-D pass again in GL_SELECT mode with the picking flag
  // (0x45) under a pick matrix of 3 x 3 pixels around window pixel (x, y)
  // (origin lower left) and gives the innermost name of each hit record,
  // nearest first. Objects push their names (glPushName / glPopName) only
  // while the flags hold the picking bit; GL ignores names outside a pick.
  std::vector<unsigned> pick(const std::vector<vkHObject*>& roots, int x, int y);
  // The last frame, top row first (as QImage keeps it).
  QImage image();

 private:
  struct Gl;
  void drawPass(const std::vector<vkHObject*>& roots, unsigned flags);
  void drawBothPasses(const std::vector<vkHObject*>& roots);

  int m_w;
  int m_h;
  vkSimpleGLDisplay m_display;
  vkGLCameraParameters m_camera;
  QString m_error;
  std::unique_ptr<Gl> m_gl;
};

}  // namespace vkhost_gltestkit
