#pragma once

#include "QLX_FBO_LIB/vkBilateralFilter.h"
#include "QLX_FBO_LIB/vkFrameBufferObject.h"
#include "QLX_FBO_LIB/vkGlFilter.h"
#include "QLX_FBO_LIB/vkShader.h"

#include <array>
#include <memory>

class QOpenGLFunctions_2_1;

// The eye-dome-lighting screen filter: every pixel is shaded by how much its
// depth stands out against neighbouring depths, at full, half and quarter
// size; the two smaller results are smoothed by a bilateral filter and the
// three are mixed into one full-size texture.
class vkEDLFilter : public vkGlFilter {
 public:
  vkEDLFilter();
  ~vkEDLFilter() override;
  vkEDLFilter(const vkEDLFilter&) = delete;
  vkEDLFilter& operator=(const vkEDLFilter&) = delete;

  // A default filter with this one's exponent scale and light direction.
  vkGlFilter* clone() const override;
  bool init(unsigned width, unsigned height, const QString& shadersPath, QString& error) override;
  void shade(GLuint depthTexture, GLuint colorTexture, ViewportParameters& parameters) override;
  // The mixed result; 0 before a successful init.
  GLuint getTexture() override;

  // Frees the frame buffers, smoothing filters and programs; the size
  // becomes 0.
  void release();

 protected:
  // One optional smoothing of a scale's result.
  struct SmoothingStage {
    std::unique_ptr<vkBilateralFilter> filter;
    unsigned halfSize;
    float spatialSigma;
    float depthSigma;
    bool enabled;
  };
  static constexpr int ScaleCount = 3;

  bool initInternal(unsigned width, unsigned height, GLint internalFormat, GLint scaleFilter,
                    const QString& shadersPath, QString& error);

  unsigned m_width = 0;
  unsigned m_height = 0;
  std::array<std::unique_ptr<vkFrameBufferObject>, ScaleCount> m_scaleFbos;
  std::unique_ptr<vkShader> m_shadeShader;
  std::unique_ptr<vkFrameBufferObject> m_mixFbo;
  std::unique_ptr<vkShader> m_mixShader;
  std::array<float, 16> m_neighbours{};
  float m_expScale = 100.0f;
  std::array<SmoothingStage, ScaleCount> m_smoothing;
  std::array<float, 3> m_lightDir{};

 private:
  std::unique_ptr<QOpenGLFunctions_2_1> m_gl;
  bool m_glReady = false;
};
