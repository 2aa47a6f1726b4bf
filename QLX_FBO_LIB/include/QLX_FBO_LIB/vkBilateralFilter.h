#pragma once

#include "QLX_FBO_LIB/vkFrameBufferObject.h"
#include "QLX_FBO_LIB/vkGlFilter.h"
#include "QLX_FBO_LIB/vkShader.h"

#include <memory>
#include <vector>

class QOpenGLFunctions_2_1;

// A depth-aware bilateral smoothing of a colour texture ("Bilateral smooth"):
// each pixel becomes the weighted mean of its (2 N + 1)^2 neighbourhood, a
// neighbour weighted by a spatial table entry and by how close its depth is.
// The result is the colour texture of the filter's frame buffer.
class QLX_FBO_LIB_EXPORT vkBilateralFilter : public vkGlFilter {
 public:
  // The largest half size; the table holds (7 + 1)^2 = 64 entries.
  static constexpr unsigned MaxHalfSize = 7;

  vkBilateralFilter();
  ~vkBilateralFilter() override;
  // The filter holds OpenGL objects: it is copied only through clone().
  vkBilateralFilter(const vkBilateralFilter&) = delete;
  vkBilateralFilter& operator=(const vkBilateralFilter&) = delete;

  // A default filter with this one's half size, sigmas and viewport choice.
  vkGlFilter* clone() const override;
  // Texts on failure: "[Bilateral] Null texture size", "[Bilateral] Can't
  // initialize FBO", "[Bilateral] Can't load bilateral shaders". A later init
  // with another size keeps the loaded program.
  bool init(unsigned width, unsigned height, const QString& shadersPath, QString& error) override;
  // Draws the smoothing of colorTexture (unit 0) with depthTexture (unit 1)
  // into the frame buffer; nothing unless initialised. Unless the existing
  // viewport is used, the projection and model-view matrices are set for the
  // pass and put back after it. The parameters are not used.
  void shade(GLuint depthTexture, GLuint colorTexture, ViewportParameters& parameters) override;
  GLuint getTexture() override;

  // The half size is limited to 7; the table is rebuilt.
  void setParams(unsigned halfSize, float spatialSigma, float depthSigma);
  // With true, shade() leaves the caller's matrices alone (the caller has set
  // a projection of its own size for the pass).
  void useExistingViewport(bool state) { m_keepViewport = state; }
  // Removes the program's stages and frees the frame buffer; the validity is
  // left as it is.
  void reset();

 protected:
  // Entry i (N + 1) + j = exp(-(i^2 + j^2) / D), D = 2 (N sigma)^2 in single
  // precision, for i, j in 0 .. N; entries past (N + 1)^2 keep their values.
  // With D = 0 (N or sigma 0) the centre entry is 1 and the others 0.
  void updateDampingTable();

  unsigned m_width = 0;
  unsigned m_height = 0;
  vkFrameBufferObject m_fbo;
  vkShader m_shader;
  unsigned m_halfSize = 2;
  float m_spatialSigma = 2.0f;
  float m_depthSigma = 0.4f;
  std::vector<float> m_dampingTable;
  bool m_keepViewport = false;
  bool m_glReady = false;

 private:
  std::unique_ptr<QOpenGLFunctions_2_1> m_gl;
};
