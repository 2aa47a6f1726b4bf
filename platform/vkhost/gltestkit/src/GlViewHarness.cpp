/*
 * Renders a point cloud into a colour and a depth texture, lets a filter work on them and reads
 * textures or the screen back as images. The GL context and the screen frame come from the
 * GLTestView member; the harness adds its own frame buffer with the two textures attached. The
 * usual path is setCamera, renderCloud, runFilter, then displayTexture with the texture to show.
 * The camera's matrices are computed anew for each render and filter call, so a camera changed in
 * between gives the filter matrices that do not match the textures. Rendering and filtering end by
 * binding the screen again.
 */
#include "vkhost_gltestkit/GlViewHarness.h"

#include "vkGLUtils.h"

#include <QOpenGLFunctions>
#include <QOpenGLFunctions_2_1>

#include <cmath>

namespace vkhost_gltestkit {

// Holds bare GL names that its destruction does not free; the harness destructor deletes them.
struct GlViewHarness::Gl {
  QOpenGLFunctions functions;  // the frame-buffer calls, core or extension
  GLuint fbo = 0;
  GLuint color = 0;
  GLuint depth = 0;
};

// When the view is invalid, m_gl stays null and the view's reason is passed on.
GlViewHarness::GlViewHarness(int w, int h) : m_view(w, h) {
  if (!m_view.isValid()) {
    m_error = m_view.error();
    return;
  }
  QOpenGLFunctions_2_1* f = m_view.gl();
  auto gl = std::make_unique<Gl>();
  // Resolves its functions from the current context, which m_view.gl() has just provided.
  gl->functions.initializeOpenGLFunctions();

  f->glGenTextures(1, &gl->color);
  f->glBindTexture(GL_TEXTURE_2D, gl->color);
  // The default minifying filter expects mipmaps, and with level 0 alone the texture would be
  // incomplete. Nearest sampling also hands filters unblended texel values.
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // A null pointer only reserves storage; the content is undefined until renderCloud clears it.
  f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);

  f->glGenTextures(1, &gl->depth);
  f->glBindTexture(GL_TEXTURE_2D, gl->depth);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // With comparison off, sampling returns the stored depth instead of a pass or fail result; the
  // luminance mode repeats it in red, green and blue.
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_NONE);
  f->glTexParameteri(GL_TEXTURE_2D, GL_DEPTH_TEXTURE_MODE, GL_LUMINANCE);
  f->glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, w, h, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT, nullptr);
  f->glBindTexture(GL_TEXTURE_2D, 0);

  gl->functions.glGenFramebuffers(1, &gl->fbo);
  gl->functions.glBindFramebuffer(GL_FRAMEBUFFER, gl->fbo);
  gl->functions.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, gl->color, 0);
  gl->functions.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, gl->depth, 0);
  const GLenum status = gl->functions.glCheckFramebufferStatus(GL_FRAMEBUFFER);
  // Handed over before the status is judged, so that the destructor also frees the names of an
  // incomplete frame buffer.
  m_gl = std::move(gl);
  m_view.makeCurrent();
  if (status != GL_FRAMEBUFFER_COMPLETE)
    m_error = QStringLiteral("the harness frame buffer is incomplete (status 0x%1)").arg(status, 0, 16);
}

// Runs while m_view is still alive, since members are destroyed after this body; m_view.gl() makes
// the context current for the deletions.
GlViewHarness::~GlViewHarness() {
  if (!m_gl || !m_view.isValid())
    return;
  QOpenGLFunctions_2_1* f = m_view.gl();
  m_gl->functions.glDeleteFramebuffers(1, &m_gl->fbo);
  f->glDeleteTextures(1, &m_gl->color);
  f->glDeleteTextures(1, &m_gl->depth);
}

// m_gl is null when the view failed, and m_error is set when the frame buffer is incomplete.
bool GlViewHarness::isValid() const { return m_gl && m_error.isEmpty(); }

GLuint GlViewHarness::colorTexture() const { return m_gl ? m_gl->color : 0; }

GLuint GlViewHarness::depthTexture() const { return m_gl ? m_gl->depth : 0; }

// Both branches fill in a default matrix, whose other elements stay those of the identity. The
// planes must differ, as f - n is a divisor.
vkGLMatrixd GlViewHarness::projectionMatrix() const {
  const double aspect = static_cast<double>(m_view.width()) / m_view.height();
  const double n = m_camera.zNear;
  const double f = m_camera.zFar;
  vkGLMatrixd m;
  if (m_camera.perspective) {
    // Half the field of view in radians is fovYDeg * pi / 360. For 90 degrees and n = 1 that is 45
    // degrees, so top = 1.
    const double top = n * std::tan(m_camera.fovYDeg * std::acos(-1.0) / 360.0);
    const double right = top * aspect;
    // glFrustum(-right, right, -top, top, n, f)
    m(0, 0) = n / right;
    m(1, 1) = n / top;
    // For n = 1 and f = 20 these are -21/19 and -40/19. A point at z = -1 gets -1 after the
    // division by w = 1, and one at z = -20 gets 20 / 20 = 1.
    m(2, 2) = -(f + n) / (f - n);
    m(2, 3) = -2.0 * f * n / (f - n);
    m(3, 2) = -1.0;
    // Removes the identity's 1, so that w is exactly -z.
    m(3, 3) = 0.0;
  } else {
    const double top = m_camera.orthoHeight / 2.0;
    const double right = top * aspect;
    // glOrtho(-right, right, -top, top, n, f)
    m(0, 0) = 1.0 / right;
    m(1, 1) = 1.0 / top;
    // For n = 1 and f = 20: z = -1 gives (2 - 21) / 19 = -1 and z = -20 gives (40 - 21) / 19 = 1.
    m(2, 2) = -2.0 / (f - n);
    m(2, 3) = -(f + n) / (f - n);
  }
  return m;
}

// Needs an eye apart from the target and an up vector not parallel to the line of sight; otherwise
// an axis has no direction. The default camera gives right (1, 0, 0), up (0, 1, 0) and backward
// (0, 0, 1).
vkGLMatrixd GlViewHarness::modelViewMatrix() const {
  // The look-at of the camera: rows are the view's right, up and backward axes.
  CCVector3d forward = m_camera.target - m_camera.eye;
  forward.normalize();
  CCVector3d right = forward.cross(m_camera.up);
  right.normalize();
  // Derived again, so the axes are perpendicular even when the camera's up is tilted. It has unit
  // length already, being the product of two perpendicular unit vectors.
  const CCVector3d up = right.cross(forward);
  vkGLMatrixd m;
  const CCVector3d axes[3] = {right, up, -forward};
  for (int r = 0; r < 3; ++r) {
    m(r, 0) = axes[r].x;
    m(r, 1) = axes[r].y;
    m(r, 2) = axes[r].z;
    // Moves the eye to the origin. With the default eye at z = 10 the third row gets -10, which
    // puts the target at z = -10.
    m(r, 3) = -axes[r].dot(m_camera.eye);
  }
  return m;
}

GlViewHarness::Viewport GlViewHarness::viewport() const {
  Viewport v;
  v.width = m_view.width();
  v.height = m_view.height();
  v.perspective = m_camera.perspective;
  v.zNear = m_camera.zNear;
  v.zFar = m_camera.zFar;
  return v;
}

void GlViewHarness::renderCloud(const vkPointCloud& cloud, float pointSize) {
  if (!isValid())
    return;
  QOpenGLFunctions_2_1* f = m_view.gl();
  m_gl->functions.glBindFramebuffer(GL_FRAMEBUFFER, m_gl->fbo);
  f->glViewport(0, 0, m_view.width(), m_view.height());
  f->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  f->glClearDepth(1.0);
  f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  // Saves the enables, point size and depth function for the glPopAttrib below. The matrices and
  // the current colour are not covered and stay changed.
  f->glPushAttrib(GL_ENABLE_BIT | GL_POINT_BIT | GL_DEPTH_BUFFER_BIT);
  f->glEnable(GL_DEPTH_TEST);
  // Of points at equal depth in a pixel, the first one drawn stays.
  f->glDepthFunc(GL_LESS);
  f->glDisable(GL_LIGHTING);
  f->glDisable(GL_TEXTURE_2D);
  f->glDisable(GL_BLEND);
  f->glPointSize(pointSize);
  f->glMatrixMode(GL_PROJECTION);
  f->glLoadMatrixd(projectionMatrix().data());
  f->glMatrixMode(GL_MODELVIEW);
  f->glLoadMatrixd(modelViewMatrix().data());
  f->glBegin(GL_POINTS);
  for (unsigned i = 0; i < cloud.size(); ++i) {
    const vkColor::Rgba c = cloud.getPointColor(i);
    f->glColor4ub(c.r, c.g, c.b, c.a);
    const CCVector3* p = cloud.getPoint(i);
    f->glVertex3f(p->x, p->y, p->z);
  }
  f->glEnd();
  f->glPopAttrib();
  f->glFinish();
  // Without this, later drawing would go into the textures instead of the screen.
  m_view.makeCurrent();
}

// An empty filter is skipped, because calling an empty std::function throws.
void GlViewHarness::runFilter(const Filter& filter) {
  if (!isValid() || !filter)
    return;
  QOpenGLFunctions_2_1* f = m_view.gl();
  f->glViewport(0, 0, m_view.width(), m_view.height());
  f->glMatrixMode(GL_PROJECTION);
  f->glLoadMatrixd(projectionMatrix().data());
  f->glMatrixMode(GL_MODELVIEW);
  f->glLoadMatrixd(modelViewMatrix().data());
  // Depth comes before colour. Both are GLuint, so swapped arguments would compile unnoticed.
  filter(m_gl->depth, m_gl->color, viewport());
  f->glFinish();
  m_view.makeCurrent();
}

// Asks only for a valid view, not a valid harness, as it does not use the harness frame buffer.
QImage GlViewHarness::displayTexture(GLuint texture) {
  if (!m_view.isValid())
    return QImage();
  QOpenGLFunctions_2_1* f = m_view.gl();
  const int w = m_view.width();
  const int h = m_view.height();
  f->glViewport(0, 0, w, h);
  f->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  f->glPushAttrib(GL_ENABLE_BIT);
  f->glDisable(GL_DEPTH_TEST);
  f->glDisable(GL_BLEND);
  f->glDisable(GL_LIGHTING);
  f->glMatrixMode(GL_PROJECTION);
  f->glLoadIdentity();
  // One unit per pixel with the origin at the lower left, so the rectangle 0, 0, w, h fills the
  // frame. glOrtho multiplies the current matrix, hence the identity first.
  f->glOrtho(0.0, w, 0.0, h, -1.0, 1.0);
  f->glMatrixMode(GL_MODELVIEW);
  f->glLoadIdentity();
  vkGLUtils::DisplayTexture2DPosition(texture, 0, 0, w, h, 255);
  f->glPopAttrib();
  f->glFinish();
  return m_view.image();
}

QImage GlViewHarness::colorImage() {
  if (!isValid())
    return QImage();
  QOpenGLFunctions_2_1* f = m_view.gl();
  QImage image(m_view.width(), m_view.height(), QImage::Format_RGBA8888);
  // Rows are packed without padding. At four bytes per pixel this equals QImage's row length, so
  // GL can write straight into its bits.
  f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
  f->glBindTexture(GL_TEXTURE_2D, m_gl->color);
  f->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
  f->glBindTexture(GL_TEXTURE_2D, 0);
  // GL's rows run from the bottom.
  return image.mirrored().convertToFormat(QImage::Format_RGB32);
}

// Empty when the harness is invalid. The value of pixel (x, y), counted from the lower left, is at
// y * width + x.
std::vector<float> GlViewHarness::depthValues() {
  std::vector<float> values;
  if (!isValid())
    return values;
  QOpenGLFunctions_2_1* f = m_view.gl();
  values.resize(static_cast<std::size_t>(m_view.width()) * m_view.height());
  f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
  f->glBindTexture(GL_TEXTURE_2D, m_gl->depth);
  f->glGetTexImage(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT, GL_FLOAT, values.data());
  f->glBindTexture(GL_TEXTURE_2D, 0);
  return values;
}

// Shows depth as stored, which is not linear in perspective: with planes 1 and 20, a point 2 units
// away already has depth 0.526 and level 134.
QImage GlViewHarness::depthImage() {
  const std::vector<float> values = depthValues();
  if (values.empty())
    return QImage();
  const int w = m_view.width();
  const int h = m_view.height();
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int level = static_cast<int>(std::lround(values[static_cast<std::size_t>(y) * w + x] * 255.0f));
      // Turns GL's bottom-up rows over: with h = 100, row 0 goes to image row 99.
      image.setPixel(x, h - 1 - y, qRgb(level, level, level));
    }
  return image;
}

}  // namespace vkhost_gltestkit
