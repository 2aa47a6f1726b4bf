/*
 * Shades an image from its depth texture at three sizes and mixes the results. initInternal()
 * makes the buffers, smoothing filters and programs and marks the filter valid last; shade()
 * returns at once without that, and getTexture() hands out the mixed picture afterwards. For each
 * size shade() renders into that size's buffer and, where a smoothing filter exists, runs it over
 * the outcome; the mix pass then reads the smoothed texture or else the buffer's own. A buffer or
 * program that fails makes set-up call release(), while a failed smoothing only drops its own
 * stage.
 */
#include "vkEDLFilter.h"

#include "vkGLUtils.h"

#include <QOpenGLFunctions_2_1>

#include <cmath>

namespace {

constexpr unsigned kScaleFactors[3] = {1, 2, 4};

}  // namespace

vkEDLFilter::vkEDLFilter()
    : vkGlFilter(QStringLiteral("EyeDome Lighting (disable normals and increase points size for a better result!)")) {
  // The values are half size, spatial sigma, depth sigma and the enabled flag; the filter pointer
  // stays null until init.
  m_smoothing[0] = {nullptr, 1, 1.0f, 0.2f, false};
  m_smoothing[1] = {nullptr, 2, 2.0f, 0.4f, true};
  m_smoothing[2] = {nullptr, 2, 2.0f, 0.4f, true};
  // Eight directions an eighth of a turn apart, computed in double.
  const double pi = std::acos(-1.0);
  // Stored as x, y pairs: direction i sits at 2i and 2i + 1, so i = 1 fills entries 2 and 3 with
  // 0.7071 each.
  for (int i = 0; i < 8; ++i) {
    m_neighbours[2 * i] = static_cast<float>(std::cos(i * pi / 4.0));
    m_neighbours[2 * i + 1] = static_cast<float>(std::sin(i * pi / 4.0));
  }
  // The light straight along the view: both angles pi/2 in single precision.
  const float alpha = 1.5707964f;
  const float beta = 1.5707964f;
  // In single precision this gives about (-4.4e-8, -4.4e-8, 1), so x and y are tiny but not
  // exactly zero.
  m_lightDir = {std::cos(alpha) * std::sin(beta), std::cos(beta), std::sin(alpha) * std::sin(beta)};
}

vkEDLFilter::~vkEDLFilter() { release(); }

// The copy holds no GL objects and keeps the default smoothing, so it needs its own init() before
// it can draw.
vkGlFilter* vkEDLFilter::clone() const {
  auto* filter = new vkEDLFilter;
  filter->m_expScale = m_expScale;
  filter->m_lightDir = m_lightDir;
  return filter;
}

void vkEDLFilter::release() {
  for (int i = 0; i < ScaleCount; ++i) {
    m_scaleFbos[i].reset();
    m_smoothing[i].filter.reset();
  }
  m_mixFbo.reset();
  m_shadeShader.reset();
  m_mixShader.reset();
  // A zero size makes shade() return at its size check. The resolved GL functions are kept, so a
  // later init need not look them up again.
  m_width = 0;
  m_height = 0;
}

// Linear filtering interpolates between texels when a smaller buffer is sampled at full size.
bool vkEDLFilter::init(unsigned width, unsigned height, const QString& shadersPath, QString& error) {
  return initInternal(width, height, GL_RGBA, GL_LINEAR, shadersPath, error);
}

bool vkEDLFilter::initInternal(unsigned width, unsigned height, GLint internalFormat, GLint scaleFilter,
                               const QString& shadersPath, QString& error) {
  if (width == 0 || height == 0) {
    error = QStringLiteral("Invalid texture size");
    return false;
  }
  if (!m_glReady) {
    auto gl = std::make_unique<QOpenGLFunctions_2_1>();
    if (!gl->initializeOpenGLFunctions())
      return false;
    m_gl = std::move(gl);
    m_glReady = true;
  }
  // Cleared before the buffers are touched, so that a failure below leaves the filter invalid. The
  // two exits above come earlier and don't change an existing set-up.
  setValid(false);

  for (int i = 0; i < ScaleCount; ++i) {
    const unsigned f = kScaleFactors[i];
    // Integer division drops the remainder: 1001 x 601 gives 500 x 300 and 250 x 150. Existing
    // buffer objects are initialized again at the new size.
    const unsigned w = width / f;
    const unsigned h = height / f;
    if (!m_scaleFbos[i])
      m_scaleFbos[i] = std::make_unique<vkFrameBufferObject>();
    if (!m_scaleFbos[i]->init(w, h) ||
        !m_scaleFbos[i]->initColor(internalFormat, GL_RGBA, GL_FLOAT, scaleFilter, GL_TEXTURE_2D)) {
      error = QStringLiteral("[EDL Filter] FBO 1:%1 initialization failed!").arg(f);
      release();
      return false;
    }
    SmoothingStage& stage = m_smoothing[i];
    if (stage.enabled) {
      if (!stage.filter)
        stage.filter = std::make_unique<vkBilateralFilter>();
      if (stage.filter->init(w, h, shadersPath, error)) {
        stage.filter->useExistingViewport(true);
      } else {
        // The filter works without this smoothing.
        stage.filter.reset();
        // The flag stays off, so later calls of init don't try this stage again.
        stage.enabled = false;
      }
    } else {
      stage.filter.reset();
    }
  }

  if (!m_mixFbo)
    m_mixFbo = std::make_unique<vkFrameBufferObject>();
  if (!m_mixFbo->init(width, height) ||
      !m_mixFbo->initColor(internalFormat, GL_RGBA, GL_FLOAT, GL_NEAREST, GL_TEXTURE_2D)) {
    error = QStringLiteral("[EDL Filter] FBO 'mix' initialization failed!");
    release();
    return false;
  }

  // The program moves into the member only once it has loaded, so a non-null member is a usable
  // program. It is loaded once and kept across size changes; a different shadersPath has no effect
  // until release().
  if (!m_shadeShader) {
    auto shader = std::make_unique<vkShader>();
    if (!shader->fromFile(shadersPath, QStringLiteral("EDL/edl_shade"), error)) {
      release();
      return false;
    }
    m_shadeShader = std::move(shader);
  }
  if (!m_mixShader) {
    auto shader = std::make_unique<vkShader>();
    if (!shader->fromFile(shadersPath, QStringLiteral("EDL/edl_mix"), error)) {
      release();
      return false;
    }
    m_mixShader = std::move(shader);
  }

  m_width = width;
  m_height = height;
  setValid(true);
  return true;
}

void vkEDLFilter::shade(GLuint depthTexture, GLuint colorTexture, ViewportParameters& parameters) {
  // Below 4 pixels the quarter-size buffer would have no extent: 3 / 4 is 0.
  if (!isValid() || m_width < 4 || m_height < 4 || !m_gl)
    return;
  QOpenGLFunctions_2_1* gl = m_gl.get();
  const int w = static_cast<int>(m_width);
  const int h = static_cast<int>(m_height);

  gl->glMatrixMode(GL_PROJECTION);
  gl->glPushMatrix();
  gl->glLoadIdentity();
  // One unit is one pixel of the full-size view. With a full-size viewport, the quad of w / f by h
  // / f drawn below covers just the pixels of the smaller buffer.
  gl->glOrtho(0.0, w, 0.0, h, 0.0, 1.0);
  gl->glMatrixMode(GL_MODELVIEW);
  gl->glPushMatrix();
  gl->glLoadIdentity();

  const float distance = (parameters.perspectiveMode ? 3.0f : 1.2f) * parameters.neighbourDistanceFactor;

  for (int i = 0; i < ScaleCount; ++i) {
    const int f = static_cast<int>(kScaleFactors[i]);
    m_scaleFbos[i]->start();
    m_shadeShader->bind();
    m_shadeShader->setUniformValue("s1_color", 1);
    m_shadeShader->setUniformValue("s2_depth", 0);
    m_shadeShader->setUniformValue("Sx", static_cast<GLfloat>(m_width));
    m_shadeShader->setUniformValue("Sy", static_cast<GLfloat>(m_height));
    m_shadeShader->setUniformValue("Dist_to_neighbor_pix", distance);
    m_shadeShader->setUniformValue("PerspectiveMode", parameters.perspectiveMode ? 1 : 0);
    m_shadeShader->setUniformValue("Pix_scale", static_cast<GLfloat>(f));
    m_shadeShader->setUniformValue("Exp_scale", m_expScale);
    m_shadeShader->setUniformValue("Zm", static_cast<GLfloat>(parameters.zNear));
    m_shadeShader->setUniformValue("ZM", static_cast<GLfloat>(parameters.zFar));
    m_shadeShader->setUniformValueArray("Light_dir", m_lightDir.data(), 1, 3);
    m_shadeShader->setUniformValueArray("Neigh_pos_2D", m_neighbours.data(), 8, 2);

    // The colour goes to unit 1, where s1_color reads it. Unit 0 is active again before the depth
    // texture is drawn, since s2_depth reads unit 0.
    gl->glActiveTexture(GL_TEXTURE1);
    gl->glBindTexture(GL_TEXTURE_2D, colorTexture);
    gl->glActiveTexture(GL_TEXTURE0);
    vkGLUtils::DisplayTexture2DPosition(depthTexture, 0, 0, w / f, h / f, 255);

    gl->glActiveTexture(GL_TEXTURE1);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glActiveTexture(GL_TEXTURE0);
    m_shadeShader->release();
    m_scaleFbos[i]->stop();

    SmoothingStage& stage = m_smoothing[i];
    // Runs after stop(), because the scale's texture can't be reliably sampled while it is still
    // the render target. The parameters are passed on every call, so changed stage values take
    // effect without a new init.
    if (stage.filter) {
      stage.filter->setParams(stage.halfSize, stage.spatialSigma, stage.depthSigma);
      stage.filter->shade(depthTexture, m_scaleFbos[i]->getColorTexture(), parameters);
    }
  }

  if (m_mixFbo) {
    m_mixFbo->start();
    m_mixShader->bind();
    m_mixShader->setUniformValue("s2_I1", 0);
    m_mixShader->setUniformValue("s2_I2", 1);
    m_mixShader->setUniformValue("s2_I4", 2);
    m_mixShader->setUniformValue("s2_D", 3);
    m_mixShader->setUniformValue("A0", 1.0f);
    m_mixShader->setUniformValue("A1", 0.5f);
    m_mixShader->setUniformValue("A2", 0.25f);
    GLuint results[ScaleCount];
    // Units 0, 1 and 2 get the results of scales 1, 2 and 4, weighted 1, 0.5 and 0.25 through A0
    // to A2; unit 3 holds the depth. Binding from unit 3 downwards leaves unit 0 active for the
    // draw.
    for (int i = 0; i < ScaleCount; ++i)
      results[i] = m_smoothing[i].filter ? m_smoothing[i].filter->getTexture() : m_scaleFbos[i]->getColorTexture();
    gl->glActiveTexture(GL_TEXTURE3);
    gl->glBindTexture(GL_TEXTURE_2D, depthTexture);
    gl->glActiveTexture(GL_TEXTURE2);
    gl->glBindTexture(GL_TEXTURE_2D, results[2]);
    gl->glActiveTexture(GL_TEXTURE1);
    gl->glBindTexture(GL_TEXTURE_2D, results[1]);
    gl->glActiveTexture(GL_TEXTURE0);
    vkGLUtils::DisplayTexture2DPosition(results[0], 0, 0, w, h, 255);
    for (GLenum unit : {GL_TEXTURE1, GL_TEXTURE2, GL_TEXTURE3}) {
      gl->glActiveTexture(unit);
      gl->glBindTexture(GL_TEXTURE_2D, 0);
    }
    m_mixShader->release();
    m_mixFbo->stop();
  }

  // Both matrix stacks are popped to match the pushes at the top, so the caller's projection and
  // model view come back. The matrix mode is left at GL_MODELVIEW.
  gl->glActiveTexture(GL_TEXTURE0);
  gl->glMatrixMode(GL_PROJECTION);
  gl->glPopMatrix();
  gl->glMatrixMode(GL_MODELVIEW);
  gl->glPopMatrix();
}

GLuint vkEDLFilter::getTexture() { return m_mixFbo ? m_mixFbo->getColorTexture() : 0; }
