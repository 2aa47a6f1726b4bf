/*
 * Draws trees of host objects through OpenGL 2.1 into an offscreen frame buffer and gives the
 * result as an image, a vertex count or a list of picked names. The constructor builds surface,
 * context, function table and frame buffer in that order and stops at the first failure, which
 * leaves the view invalid with a reason in m_error. The GL entry points go through makeCurrent, so
 * other GL work between two calls may leave another context or frame buffer bound. Rendering and
 * feedback share the same two passes, while picking repeats the 2-D one under a narrowed
 * projection. m_camera steers the 3-D pass and pixelOf only.
 */
#include "vkhost_gltestkit/GLTestView.h"

#include "vkGLDrawContext.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions_2_1>
#include <QSurfaceFormat>

#include <GL/glu.h>

#include <algorithm>

namespace vkhost_gltestkit {

namespace {

// Qt needs an application object before a surface or context can be made. An instance the test
// already has is kept.
void ensureApplication() {
  if (QCoreApplication::instance())
    return;
  // Lives until the process ends, with the arguments it keeps a reference to.
  static int argc = 1;
  static char name[] = "vkhost_gltest";
  static char* argv[] = {name, nullptr};
  static QGuiApplication* application = new QGuiApplication(argc, argv);
  (void)application;
}

// Parents draw before their children, and one context serves the whole walk. The node must not be
// null; drawPass filters the roots for that.
void visit(vkHObject* node, vkGLDrawContext& context) {
  node->draw(context);
  for (unsigned i = 0; i < node->getChildrenNumber(); ++i)
    visit(node->getChild(i), context);
}

// The window projection of the 2-D pass: one unit per pixel, the origin at
// the viewport centre, depth -1 (far) .. 1 (near).
vkGLMatrixd ortho2D(int w, int h) {
  // Elements not set here keep the identity's values. With w = 200, x = 50 becomes 0.5 in clip
  // space, which is window x = 150. The negative z scale puts z = 1 on the near plane.
  vkGLMatrixd m;
  m(0, 0) = 2.0 / w;
  m(1, 1) = 2.0 / h;
  m(2, 2) = -1.0;
  return m;
}

}  // namespace

// Members die in reverse order, so the context goes before the surface it was current on. The
// function table belongs to the context and is not deleted here.
struct GLTestView::Gl {
  QOffscreenSurface surface;
  QOpenGLContext context;
  std::unique_ptr<QOpenGLFramebufferObject> fbo;
  QOpenGLFunctions_2_1* functions = nullptr;
};

GLTestView::GLTestView(int w, int h, const QString& viewName)
    : m_w(w), m_h(h), m_display(viewName), m_gl(nullptr) {
  // Has to run before Gl is built, because Gl holds a QOffscreenSurface; that is why m_gl starts
  // out null.
  ensureApplication();
  m_gl = std::make_unique<Gl>();
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(2, 1);
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  format.setSamples(0);
  m_gl->surface.setFormat(format);
  m_gl->surface.create();
  m_gl->context.setFormat(format);
  // The order of the tests matters: the context is created only for a valid surface and made
  // current only once created.
  if (!m_gl->surface.isValid() || !m_gl->context.create() || !m_gl->context.makeCurrent(&m_gl->surface)) {
    m_error = QStringLiteral("no GL context (a window system with GL is needed)");
    return;
  }
  m_gl->functions = m_gl->context.versionFunctions<QOpenGLFunctions_2_1>();
  if (!m_gl->functions || !m_gl->functions->initializeOpenGLFunctions()) {
    m_error = QStringLiteral("the context has no GL 2.1 functions");
    // Cleared because the pointer may be set although its initialisation failed, and isValid()
    // judges by it.
    m_gl->functions = nullptr;
    return;
  }
  QOpenGLFramebufferObjectFormat fboFormat;
  fboFormat.setAttachment(QOpenGLFramebufferObject::Depth);
  fboFormat.setSamples(0);
  m_gl->fbo = std::make_unique<QOpenGLFramebufferObject>(w, h, fboFormat);
  if (!m_gl->fbo->isValid()) {
    m_error = QStringLiteral("no frame buffer");
    m_gl->fbo.reset();
    return;
  }
  m_camera.viewport[2] = w;
  m_camera.viewport[3] = h;
}

// The frame buffer's GL objects can be freed only while their context is current, so it is
// released here rather than left to the member's destructor.
GLTestView::~GLTestView() {
  if (m_gl && m_gl->context.isValid()) {
    m_gl->context.makeCurrent(&m_gl->surface);
    m_gl->fbo.reset();
    m_gl->context.doneCurrent();
  }
}

bool GLTestView::isValid() const { return m_gl && m_gl->functions && m_gl->fbo; }

QOpenGLContext* GLTestView::context() const { return m_gl ? &m_gl->context : nullptr; }

// Also the way back to this view's frame after code has bound another frame buffer, as
// GlViewHarness does.
void GLTestView::makeCurrent() {
  if (!isValid())
    return;
  m_gl->context.makeCurrent(&m_gl->surface);
  m_gl->fbo->bind();
}

// Null for an invalid view, so callers test the result before drawing.
QOpenGLFunctions_2_1* GLTestView::gl() {
  makeCurrent();
  return isValid() ? m_gl->functions : nullptr;
}

// The caller's viewport is overwritten, since the passes and pixelOf work on the whole frame.
void GLTestView::setCamera(const vkGLCameraParameters& camera) {
  m_camera = camera;
  m_camera.viewport[0] = 0;
  m_camera.viewport[1] = 0;
  m_camera.viewport[2] = m_w;
  m_camera.viewport[3] = m_h;
}

// Expects the matrices to be loaded and the view to be valid, as m_gl is used unchecked. Each pass
// starts from a new context with its own flags; null roots are skipped.
void GLTestView::drawPass(const std::vector<vkHObject*>& roots, unsigned flags) {
  vkGLDrawContext context;
  context.drawingFlags = flags;
  context.glW = m_w;
  context.glH = m_h;
  context.display = &m_display;
  context.qGLContext = &m_gl->context;
  for (vkHObject* root : roots)
    if (root)
      visit(root, context);
}

// Callers have already checked gl() for null. The depth buffer is not cleared between the passes,
// so 2-D drawing with the depth test on competes with depths of the 3-D pass.
void GLTestView::drawBothPasses(const std::vector<vkHObject*>& roots) {
  QOpenGLFunctions_2_1* f = gl();
  f->glMatrixMode(GL_PROJECTION);
  f->glLoadMatrixd(m_camera.projectionMat.data());
  f->glMatrixMode(GL_MODELVIEW);
  f->glLoadMatrixd(m_camera.modelViewMat.data());
  drawPass(roots, vkGLDrawContext::DRAW_3D | vkGLDrawContext::DRAW_FOREGROUND);

  f->glMatrixMode(GL_PROJECTION);
  f->glLoadMatrixd(ortho2D(m_w, m_h).data());
  f->glMatrixMode(GL_MODELVIEW);
  f->glLoadIdentity();
  drawPass(roots, vkGLDrawContext::DRAW_2D | vkGLDrawContext::DRAW_FOREGROUND);
}

void GLTestView::renderFrame(const std::vector<vkHObject*>& roots) {
  QOpenGLFunctions_2_1* f = gl();
  if (!f)
    return;
  f->glViewport(0, 0, m_w, m_h);
  f->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
  f->glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  drawBothPasses(roots);
  f->glFinish();
}

// With w = 200 and 10 pixels per metre, p(0, 0) is 0.1: a point 5 units right of the centre lands
// at 0.5 in clip space, window x = 150. The z scale maps -1000 .. 1000 around the centre to 1 ..
// -1, so higher points are nearer.
vkGLCameraParameters GLTestView::topDownCamera(int w, int h, double pixelsPerMetre, const CCVector3d& centre) {
  vkGLCameraParameters camera;
  vkGLMatrixd& p = camera.projectionMat;
  p(0, 0) = 2.0 * pixelsPerMetre / w;
  p(1, 1) = 2.0 * pixelsPerMetre / h;
  p(2, 2) = -1.0 / 1000.0;
  vkGLMatrixd& m = camera.modelViewMat;
  m(0, 3) = -centre.x;
  m(1, 3) = -centre.y;
  m(2, 3) = -centre.z;
  camera.viewport[2] = w;
  camera.viewport[3] = h;
  return camera;
}

// Pure arithmetic that needs no context. Under topDownCamera the centre of a 200 x 100 frame gives
// (100, 50, 0.5).
CCVector3d GLTestView::pixelOf(const CCVector3d& point) const {
  const GLint viewport[4] = {0, 0, m_w, m_h};
  GLdouble x = 0.0;
  GLdouble y = 0.0;
  GLdouble z = 0.0;
  gluProject(point.x, point.y, point.z, m_camera.modelViewMat.data(), m_camera.projectionMat.data(), viewport, &x, &y,
             &z);
  return CCVector3d(x, y, z);
}

// Returns -1 without a valid view, when the feedback buffer overflows or on an unknown token.
// Counting happens after clipping: primitives outside the view add nothing, and a clipped polygon
// may have more corners than were sent.
int GLTestView::feedbackVertexCount(const std::vector<vkHObject*>& roots) {
  QOpenGLFunctions_2_1* f = gl();
  if (!f)
    return -1;
  f->glViewport(0, 0, m_w, m_h);
  std::vector<GLfloat> buffer(1 << 20);
  // GL requires the buffer to be set before it enters feedback mode.
  f->glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
  f->glRenderMode(GL_FEEDBACK);
  drawBothPasses(roots);
  // Leaving feedback mode returns the number of values written, negative on overflow.
  const GLint used = f->glRenderMode(GL_RENDER);
  if (used < 0)
    return -1;
  // Tokens, each followed by its vertices of three values (GL_3D); a
  // polygon gives its corner count first, a pass-through one value.
  int vertices = 0;
  // A line takes 1 + 2 * 3 = 7 values and adds two vertices; a triangle takes 1 + 1 + 3 * 3 = 11
  // and adds three.
  for (GLint at = 0; at < used;) {
    const GLint token = static_cast<GLint>(buffer[static_cast<size_t>(at++)]);
    int count = 0;
    switch (token) {
      case GL_POINT_TOKEN:
      case GL_BITMAP_TOKEN:
      case GL_DRAW_PIXEL_TOKEN:
      case GL_COPY_PIXEL_TOKEN:
        count = 1;
        break;
      case GL_LINE_TOKEN:
      case GL_LINE_RESET_TOKEN:
        count = 2;
        break;
      case GL_POLYGON_TOKEN:
        count = static_cast<int>(buffer[static_cast<size_t>(at++)]);
        break;
      case GL_PASS_THROUGH_TOKEN:
        ++at;
        continue;
      default:
        return -1;
    }
    // Bitmaps and pixel rectangles carry one position, which has to be stepped over but is not
    // counted.
    if (token == GL_POINT_TOKEN || token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN ||
        token == GL_POLYGON_TOKEN)
      vertices += count;
    at += 3 * count;
  }
  return vertices;
}

std::vector<unsigned> GLTestView::pick(const std::vector<vkHObject*>& roots, int x, int y) {
  std::vector<unsigned> names;
  QOpenGLFunctions_2_1* f = gl();
  if (!f)
    return names;
  f->glViewport(0, 0, m_w, m_h);
  std::vector<GLuint> buffer(4096);
  // The buffer must be set before GL_SELECT is entered, and glInitNames has an effect only inside
  // that mode.
  f->glSelectBuffer(static_cast<GLsizei>(buffer.size()), buffer.data());
  f->glRenderMode(GL_SELECT);
  f->glInitNames();

  // The pick matrix: the 3 x 3 pixels around the pixel's centre fill the
  // clip volume.
  const double size = 3.0;
  // With m_w = 200 and x = 150 the scale is 66.67 and the shift -33.67. The pixel's centre, 150.5,
  // is 0.505 in clip space and moves to 0; 1.5 pixels to either side reach -1 and 1.
  vkGLMatrixd pickMatrix;
  pickMatrix(0, 0) = m_w / size;
  pickMatrix(1, 1) = m_h / size;
  pickMatrix(0, 3) = (m_w - 2.0 * (x + 0.5)) / size;
  pickMatrix(1, 3) = (m_h - 2.0 * (y + 0.5)) / size;
  f->glMatrixMode(GL_PROJECTION);
  // The pick matrix stands on the left so that it acts on the clip coordinates ortho2D produces.
  f->glLoadMatrixd((pickMatrix * ortho2D(m_w, m_h)).data());
  f->glMatrixMode(GL_MODELVIEW);
  f->glLoadIdentity();
  drawPass(roots, vkGLDrawContext::DRAW_2D | vkGLDrawContext::DRAW_FOREGROUND | vkGLDrawContext::DRAW_PICKING);

  const GLint hits = f->glRenderMode(GL_RENDER);
  // Each record: the name count, the depth range (minimum, maximum) and the
  // names, outermost first. A negative count: the buffer overflowed.
  struct Hit {
    GLuint zMin;
    GLuint name;
  };
  std::vector<Hit> found;
  std::size_t at = 0;
  // A record {2, min, max, 7, 9} at index 0 gives name 9 from buffer[4], and the next record
  // starts at 5. After an overflow hits is negative and the result is empty.
  for (GLint h = 0; h < hits && at + 3 <= buffer.size(); ++h) {
    const GLuint count = buffer[at];
    if (at + 3 + count > buffer.size())
      break;
    // A hit drawn with no name on the stack has nothing to report and is dropped.
    if (count > 0)
      found.push_back({buffer[at + 1], buffer[at + 2 + count]});
    at += 3 + count;
  }
  // A smaller depth is nearer; the stable sort keeps the record order among equal depths.
  std::stable_sort(found.begin(), found.end(), [](const Hit& a, const Hit& b) { return a.zMin < b.zMin; });
  for (const Hit& hit : found)
    names.push_back(hit.name);
  return names;
}

// A null image for an invalid view. toImage already puts the top row first, and the RGB32 format
// drops the frame's alpha.
QImage GLTestView::image() {
  if (!isValid())
    return QImage();
  makeCurrent();
  return m_gl->fbo->toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace vkhost_gltestkit
