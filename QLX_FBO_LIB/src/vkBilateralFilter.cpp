/*
 * Holds the filter's parameters, its OpenGL objects and the pass that uses both. setParams()
 * stores the parameters and rebuilds the weight table, which needs no OpenGL context; init() then
 * makes the frame buffer and loads the program. shade() hands the parameters to the program as
 * uniforms on each call, so a change made after init() takes effect at the next pass without
 * another init(). The result stays in the frame buffer's colour texture, where getTexture() finds
 * it.
 */
#include "QLX_FBO_LIB/vkBilateralFilter.h"

#include <QOpenGLFunctions_2_1>

#include <algorithm>
#include <cmath>

vkBilateralFilter::vkBilateralFilter()
    : vkGlFilter(QStringLiteral("Bilateral smooth")),
      m_dampingTable((MaxHalfSize + 1) * (MaxHalfSize + 1), 0.0f) {
  updateDampingTable();
}

// Defined here because the unique_ptr member needs the complete QOpenGLFunctions_2_1, which the
// header only declares.
vkBilateralFilter::~vkBilateralFilter() = default;

vkGlFilter* vkBilateralFilter::clone() const {
  auto* filter = new vkBilateralFilter;
  // setParams() builds the copy's own table; no OpenGL object is shared, so the copy needs its own
  // init().
  filter->setParams(m_halfSize, m_spatialSigma, m_depthSigma);
  filter->useExistingViewport(m_keepViewport);
  return filter;
}

void vkBilateralFilter::setParams(unsigned halfSize, float spatialSigma, float depthSigma) {
  m_halfSize = std::min(halfSize, MaxHalfSize);
  m_spatialSigma = spatialSigma;
  m_depthSigma = depthSigma;
  updateDampingTable();
}

void vkBilateralFilter::updateDampingTable() {
  const unsigned n = m_halfSize;
  // With N = 2 and sigma 2 the spread is 4 and the denominator 32; the corner entry, index 2 * 3 +
  // 2 = 8, is exp(-8 / 32), about 0.78.
  const float spread = static_cast<float>(n) * m_spatialSigma;
  const float denominator = 2.0f * spread * spread;
  for (unsigned i = 0; i <= n; ++i)
    for (unsigned j = 0; j <= n; ++j) {
      const float distance2 = static_cast<float>(i * i + j * j);
      // The centre weighs 1 also when the denominator is 0 (0 / 0 would be
      // NaN); the other entries then go to exp(-inf) = 0.
      m_dampingTable[i * (n + 1) + j] = distance2 == 0.0f ? 1.0f : std::exp(-distance2 / denominator);
    }
}

void vkBilateralFilter::reset() {
  m_shader.removeAllShaders();
  m_fbo.reset();
  m_width = 0;
  m_height = 0;
}

bool vkBilateralFilter::init(unsigned width, unsigned height, const QString& shadersPath, QString& error) {
  if (width == 0 || height == 0) {
    error = QStringLiteral("[Bilateral] Null texture size");
    return false;
  }
  if (!m_glReady) {
    // Kept in a local until it is initialised, so that a failure leaves the members as they were
    // and a later init() tries again.
    auto gl = std::make_unique<QOpenGLFunctions_2_1>();
    if (!gl->initializeOpenGLFunctions())
      return false;
    m_gl = std::move(gl);
    m_glReady = true;
  }
  // From here to the end the filter counts as invalid, so shade() draws nothing after a step that
  // fails.
  setValid(false);

  if (!m_fbo.init(width, height)) {
    error = QStringLiteral("[Bilateral] Can't initialize FBO");
    m_shader.removeAllShaders();
    m_fbo.reset();
    m_width = 0;
    m_height = 0;
    return false;
  }
  if (!m_fbo.start())
    return false;
  if (!m_fbo.initColor(GL_RGB, GL_RGB, GL_FLOAT, GL_NEAREST, GL_TEXTURE_2D)) {
    // Not left bound: the caller's frame buffer is the default one again.
    m_fbo.stop();
    return false;
  }
  m_fbo.stop();

  // A failed load may leave the vertex stage in the program. reset() removes it; otherwise the
  // next init() would find the list of stages not empty and skip the loading.
  if (m_shader.shaders().isEmpty() && !m_shader.fromFile(shadersPath, QStringLiteral("Bilateral/bilateral"), error)) {
    error = QStringLiteral("[Bilateral] Can't load bilateral shaders");
    reset();
    return false;
  }
  m_width = width;
  m_height = height;
  setValid(true);
  return true;
}

void vkBilateralFilter::shade(GLuint depthTexture, GLuint colorTexture, ViewportParameters& /*parameters*/) {
  // The test of the buffer's name is needed besides the validity, because reset() frees the buffer
  // but leaves the filter valid.
  if (!isValid() || !m_glReady || m_fbo.getID() == 0 || !m_shader.isLinked())
    return;
  QOpenGLFunctions_2_1* gl = m_gl.get();
  const auto w = static_cast<GLdouble>(m_width);
  const auto h = static_cast<GLdouble>(m_height);
  if (!m_keepViewport) {
    gl->glMatrixMode(GL_PROJECTION);
    gl->glPushMatrix();
    gl->glLoadIdentity();
    // One unit is one pixel, so the quad from (0, 0) to (w, h) fills the viewport. The viewport
    // itself is not set here: it is the caller's.
    gl->glOrtho(0.0, w, 0.0, h, 0.0, 1.0);
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glPushMatrix();
    gl->glLoadIdentity();
  }

  m_fbo.start();
  // The uniforms below go to the program in use, so it must be bound first.
  m_shader.bind();
  m_shader.setUniformValue("s2_I", 0);
  m_shader.setUniformValue("s2_D", 1);
  m_shader.setUniformValue("SX", static_cast<GLfloat>(m_width));
  m_shader.setUniformValue("SY", static_cast<GLfloat>(m_height));
  // GLSL 1.20 has no unsigned integers: the half size goes as an int.
  m_shader.setUniformValue("NHalf", static_cast<GLint>(m_halfSize));
  m_shader.setUniformValueArray("DistCoefs", m_dampingTable.data(), static_cast<int>(m_dampingTable.size()), 1);
  m_shader.setUniformValue("SigmaDepth", m_depthSigma);

  // Unit 1 is served first so that unit 0 is the active one afterwards.
  gl->glActiveTexture(GL_TEXTURE1);
  gl->glBindTexture(GL_TEXTURE_2D, depthTexture);
  gl->glActiveTexture(GL_TEXTURE0);
  gl->glBindTexture(GL_TEXTURE_2D, colorTexture);
  gl->glColor4f(1.0f, 1.0f, 1.0f, 1.0f);

  gl->glBegin(GL_QUADS);
  gl->glTexCoord2f(0.0f, 0.0f);
  gl->glVertex2d(0.0, 0.0);
  gl->glTexCoord2f(1.0f, 0.0f);
  gl->glVertex2d(w, 0.0);
  gl->glTexCoord2f(1.0f, 1.0f);
  gl->glVertex2d(w, h);
  gl->glTexCoord2f(0.0f, 1.0f);
  gl->glVertex2d(0.0, h);
  gl->glEnd();

  gl->glBindTexture(GL_TEXTURE_2D, 0);
  gl->glActiveTexture(GL_TEXTURE1);
  gl->glBindTexture(GL_TEXTURE_2D, 0);
  m_shader.release();
  m_fbo.stop();
  gl->glActiveTexture(GL_TEXTURE0);

  if (!m_keepViewport) {
    gl->glMatrixMode(GL_PROJECTION);
    gl->glPopMatrix();
    gl->glMatrixMode(GL_MODELVIEW);
    gl->glPopMatrix();
  }
}

GLuint vkBilateralFilter::getTexture() { return m_fbo.getColorTexture(); }
