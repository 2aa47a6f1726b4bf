#pragma once

#include "vkPointCloud.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <QImage>
#include <qopengl.h>

#include <functional>
#include <memory>
#include <vector>

namespace vkhost_gltestkit {

// The host's 3-D view as far as a screen filter sees it, on a GL test view:
// it renders a cloud into a colour texture (RGBA, 8 bits) and a depth texture
// (24 bits) of its own frame buffer, hands the two texture names and the view
// record to a filter, draws a texture to the screen (the test view's frame)
// through vkGLUtils::DisplayTexture2DPosition and reads that frame back.
class GlViewHarness {
 public:
  // The view record a filter gets: the size in pixels and the depth range of
  // the camera.
  struct Viewport {
    int width = 0;
    int height = 0;
    bool perspective = false;
    double zNear = 0.0;
    double zFar = 1.0;
  };
  // A camera looking from `eye` at `target`. Perspective: `fovYDeg` is the
  // vertical field of view; orthographic: `orthoHeight` is the height of the
  // view in scene units. The width follows from the aspect ratio.
  struct Camera {
    bool perspective = false;
    CCVector3d eye{0.0, 0.0, 10.0};
    CCVector3d target{0.0, 0.0, 0.0};
    CCVector3d up{0.0, 1.0, 0.0};
    double fovYDeg = 30.0;
    double orthoHeight = 2.0;
    double zNear = 1.0;
    double zFar = 20.0;
  };
  using Filter = std::function<void(GLuint depthTexture, GLuint colorTexture, const Viewport& viewport)>;

  GlViewHarness(int w, int h);
  ~GlViewHarness();
  GlViewHarness(const GlViewHarness&) = delete;
  GlViewHarness& operator=(const GlViewHarness&) = delete;

  // False, with the reason in error(), when the view or its frame buffer
  // could not be made.
  bool isValid() const;
  const QString& error() const { return m_error; }
  GLTestView& view() { return m_view; }

  void setCamera(const Camera& camera) { m_camera = camera; }
  const Camera& camera() const { return m_camera; }
  // The camera's matrices, as loaded for the render (column-major).
  vkGLMatrixd projectionMatrix() const;
  vkGLMatrixd modelViewMatrix() const;
  Viewport viewport() const;

  // Clears both textures (colour black, depth 1) and draws the points with
  // their colours at the point size in pixels, depth-tested.
  void renderCloud(const vkPointCloud& cloud, float pointSize = 1.0f);
  GLuint colorTexture() const;
  GLuint depthTexture() const;

  // Calls the filter with the context current, the screen bound, the whole
  // frame as viewport and the camera's matrices loaded.
  void runFilter(const Filter& filter);
  // Clears the screen (black), draws the texture over the whole frame (alpha
  // 255, no blending, no depth test) and returns the frame, top row first.
  QImage displayTexture(GLuint texture);

  // The textures read back: colour top row first; depth values row by row
  // from the bottom (GL's order), and as a grey image (black near, white far).
  QImage colorImage();
  std::vector<float> depthValues();
  QImage depthImage();

 private:
  struct Gl;
  GLTestView m_view;
  Camera m_camera;
  QString m_error;
  std::unique_ptr<Gl> m_gl;
};

}  // namespace vkhost_gltestkit
