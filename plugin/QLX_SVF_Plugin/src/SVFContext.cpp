/*
 * Finds which vertices are visible along one direction at a time by drawing the entity into an
 * off-screen frame buffer and comparing depths. init creates the context and buffers and fits the
 * entity to the window; setViewDirection then stores a view matrix, and accumulateVisibility draws
 * with it, projects every vertex with the same matrices and raises the caller's counters. The
 * OpenGL state set in init, such as the viewport, projection and pixel packing, is relied on by
 * the later calls.
 */
#include "SVFContext.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSurfaceFormat>

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// Below this box diagonal the entity is a single point: no scaling.
constexpr float kMinDiagonal = 1.1920929e-7f;
// The surface is drawn this much deeper than the vertices are projected,
// so that a vertex is not hidden by its own surface.
constexpr double kDrawDepthNear = 0.002;
constexpr double kProjectDepthFar = 0.998;

}  // namespace

// Multiplies projection by model-view once, so that each vertex costs a single matrix product.
// Both follow OpenGL's column-major order: row 2 of column 3 is element 3 * 4 + 2 = 14.
SVFProjection::SVFProjection(const double modelView[16], const double projection[16], const int viewport[4]) {
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k)
        sum += projection[k * 4 + r] * modelView[c * 4 + k];
      m_matrix[c * 4 + r] = sum;
    }
  for (int i = 0; i < 4; ++i)
    m_viewport[i] = viewport[i];
}

bool SVFProjection::project(const CCVector3& p, double& wx, double& wy, double& wz) const {
  const double x = p.x;
  const double y = p.y;
  const double z = p.z;
  const double* m = m_matrix;
  const double w = m[3] * x + m[7] * y + m[11] * z + m[15];
  // The outputs keep their earlier values when this returns false.
  if (w == 0.0)
    return false;
  const double nx = (m[0] * x + m[4] * y + m[8] * z + m[12]) / w;
  const double ny = (m[1] * x + m[5] * y + m[9] * z + m[13]) / w;
  const double nz = (m[2] * x + m[6] * y + m[10] * z + m[14]) / w;
  // Maps -1..1 to the viewport: with a width of 1024, nx = 0 gives 512 and nx = 1 gives 1024, one
  // past the last pixel column.
  wx = m_viewport[0] + m_viewport[2] * (nx * 0.5 + 0.5);
  wy = m_viewport[1] + m_viewport[3] * (ny * 0.5 + 0.5);
  wz = nz * 0.5 + 0.5;
  return true;
}

SVFContext::SVFContext() { std::fill(m_viewMatrix, m_viewMatrix + 16, 0.0f); }

SVFContext::~SVFContext() { release(); }

void SVFContext::release() {
  // The frame buffer's OpenGL objects belong to the context, so it has to be current while they
  // are deleted; the context in turn goes before the surface.
  if (m_fbo && m_context && m_surface && m_context->makeCurrent(m_surface.get())) {
    m_fbo.reset();
    m_context->doneCurrent();
  }
  m_fbo.reset();
  m_context.reset();
  m_surface.reset();
  // Swapping with an empty vector gives the memory back, which clear() would not.
  std::vector<float>().swap(m_depth);
  std::vector<unsigned char>().swap(m_colour);
}

bool SVFContext::isValid() const { return m_fbo && m_fbo->isValid(); }

// OpenGL calls go to whichever context and frame buffer are bound, so the drawing steps bind both
// again for each ray.
bool SVFContext::makeCurrent() {
  if (!isValid() || !m_context->makeCurrent(m_surface.get()))
    return false;
  return m_fbo->bind();
}

bool SVFContext::init(unsigned width, unsigned height, VKCoreLib::GenericIndexedCloudPersist* vertices,
                      VKCoreLib::GenericIndexedMesh* mesh, bool closedMesh) {
  // Dropping the old buffers first lets init be called again with another size.
  release();
  if (width == 0 || height == 0)
    return false;
  QSurfaceFormat format = QSurfaceFormat::defaultFormat();
  // glBegin, the matrix stacks and gluLookAt do not exist in a core profile.
  format.setProfile(QSurfaceFormat::CompatibilityProfile);
  m_surface = std::make_unique<QOffscreenSurface>();
  m_surface->setFormat(format);
  m_surface->create();
  m_context = std::make_unique<QOpenGLContext>();
  m_context->setFormat(format);
  if (!m_surface->isValid() || !m_context->create() || !m_context->makeCurrent(m_surface.get())) {
    release();
    return false;
  }
  m_fbo = std::make_unique<QOpenGLFramebufferObject>(static_cast<int>(width), static_cast<int>(height),
                                                     QOpenGLFramebufferObject::Depth);
  if (!m_fbo->isValid()) {
    release();
    return false;
  }
  // Widened before multiplying, since a 32-bit product would wrap: 65536 x 65536 would give 0.
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  try {
    m_depth.assign(pixels, 0.0f);
    // Clouds and closed meshes need depth alone; an open mesh also needs the colour image, at four
    // bytes per pixel.
    m_depthOnly = closedMesh || !mesh;
    if (!m_depthOnly)
      m_colour.assign(pixels * 4, 0);
  } catch (const std::bad_alloc&) {
    release();
    return false;
  }

  m_width = static_cast<int>(width);
  m_height = static_cast<int>(height);
  if (vertices) {
    m_vertices = vertices;
    m_mesh = mesh;
    const VKCoreLib::BoundingBoxTpl<float> box = vertices->getBoundingBox();
    const CCVector3 minCorner = box.minCorner();
    const CCVector3 maxCorner = box.maxCorner();
    const float diagonal = (maxCorner - minCorner).norm();
    // Scales the box diagonal to the shorter window side, so the entity fits from every direction:
    // a diagonal of 512 in a 1024 x 1024 window gives a zoom of 2.
    m_zoom = diagonal > kMinDiagonal ? static_cast<float>(std::min(width, height)) / diagonal : 1.0f;
    m_centre = (minCorner + maxCorner) / 2.0f;
  }

  if (makeCurrent()) {
    glViewport(0, 0, m_width, m_height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glEnable(GL_DEPTH_TEST);
    glEnable(GL_CULL_FACE);
    glDepthMask(GL_TRUE);
    glDisable(GL_LIGHTING);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glGetFloatv(GL_MODELVIEW_MATRIX, m_viewMatrix);
    glPushMatrix();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    const double depth = std::max(m_width, m_height);
    // One unit equals one pixel. The near plane is negative because the eye stays close to the
    // centre of the entity, and the half behind it must be drawn too.
    glOrtho(-m_width / 2.0, m_width / 2.0, -m_height / 2.0, m_height / 2.0, -depth, depth);
    glPushMatrix();
  }
  return true;
}

void SVFContext::setViewDirection(const CCVector3& d) {
  if (isValid())
    makeCurrent();
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  // Looking straight up or down, z cannot be the up vector.
  const bool vertical = 1.0f - std::fabs(d.z) < 1e-4f;
  // The eye sits at -d and looks at the origin, so the view runs along d.
  gluLookAt(-d.x, -d.y, -d.z, 0.0, 0.0, 0.0, 0.0, vertical ? 1.0 : 0.0, vertical ? 0.0 : 1.0);
  // Only the stored copy is kept; the stack is restored right after, and drawEntity loads the copy
  // later.
  glGetFloatv(GL_MODELVIEW_MATRIX, m_viewMatrix);
  glPopMatrix();
}

void SVFContext::drawEntity() {
  glMatrixMode(GL_MODELVIEW);
  glLoadMatrixf(m_viewMatrix);
  // A point is transformed in the reverse of the call order: centred, then scaled, then turned.
  // With centre x = 10 and zoom 2, x = 13 becomes 6 before the view matrix applies.
  glScalef(m_zoom, m_zoom, m_zoom);
  glTranslatef(-m_centre.x, -m_centre.y, -m_centre.z);
  glColor3ub(255, 255, 0);
  if (!m_vertices)
    return;
  if (m_mesh) {
    const unsigned triangles = m_mesh->size();
    glBegin(GL_TRIANGLES);
    for (unsigned t = 0; t < triangles; ++t) {
      const VKCoreLib::VerticesIndexes* tri = m_mesh->getTriangleVertIndexes(t);
      if (!tri)
        continue;
      const CCVector3* a = m_vertices->getPoint(tri->i1);
      const CCVector3* b = m_vertices->getPoint(tri->i2);
      const CCVector3* c = m_vertices->getPoint(tri->i3);
      if (!a || !b || !c)
        continue;
      glVertex3f(a->x, a->y, a->z);
      glVertex3f(b->x, b->y, b->z);
      glVertex3f(c->x, c->y, c->z);
    }
    glEnd();
  } else {
    const unsigned n = m_vertices->size();
    glBegin(GL_POINTS);
    for (unsigned i = 0; i < n; ++i) {
      if (const CCVector3* p = m_vertices->getPoint(i))
        glVertex3f(p->x, p->y, p->z);
    }
    glEnd();
  }
}

// True when red is set at pixel p or at its neighbours at p + 1, p + width and p + width + 1.
// Indices outside the image are skipped: in a 4 x 3 image p = 10 tests 10 and 11 but not 14 and
// 15.
bool SVFContext::ColourGate(const unsigned char* rgba, int width, int height, int p) {
  const long long end = static_cast<long long>(width) * height;
  for (const long long q : {static_cast<long long>(p), p + 1LL, static_cast<long long>(p) + width,
                            static_cast<long long>(p) + width + 1})
    if (q >= 0 && q < end && rgba[q * 4] != 0)
      return true;
  return false;
}

int SVFContext::accumulateVisibility(std::vector<int>& counters) {
  // A result of -1 means that nothing was drawn or counted, unlike 0, which means that no vertex
  // was visible.
  if (!isValid() || !m_vertices || counters.size() != m_vertices->size())
    return -1;
  if (!makeCurrent())
    return -1;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glDepthRange(kDrawDepthNear, 1.0);
  const GLboolean colourWrites = m_depthOnly ? GL_FALSE : GL_TRUE;
  glColorMask(colourWrites, colourWrites, colourWrites, colourWrites);

  // Culling affects polygons only, so the points of a cloud are all drawn in this pass.
  glCullFace(GL_BACK);
  drawEntity();
  if (!m_depthOnly) {
    // An open mesh can be seen from behind, so the triangles facing away are drawn as well and can
    // hide vertices too.
    glCullFace(GL_FRONT);
    drawEntity();
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, m_colour.data());
  }
  glReadPixels(0, 0, m_width, m_height, GL_DEPTH_COMPONENT, GL_FLOAT, m_depth.data());
  if (m_depthOnly)
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);

  glDepthRange(0.0, kProjectDepthFar);
  double modelView[16];
  double projection[16];
  int viewport[4];
  // Has to follow drawEntity, which leaves its view, zoom and centring in the model-view matrix;
  // the vertices are projected with exactly what was drawn.
  glGetDoublev(GL_MODELVIEW_MATRIX, modelView);
  glGetDoublev(GL_PROJECTION_MATRIX, projection);
  glGetIntegerv(GL_VIEWPORT, viewport);
  const SVFProjection projector(modelView, projection, viewport);

  int visible = 0;
  const unsigned n = m_vertices->size();
  for (unsigned i = 0; i < n; ++i) {
    double wx = 0.0;
    double wy = 0.0;
    double wz = 0.0;
    const CCVector3* point = m_vertices->getPoint(i);
    if (!point || !projector.project(*point, wx, wy, wz))
      continue;
    const double fx = std::floor(wx);
    const double fy = std::floor(wy);
    // Written as a negation so that NaN is rejected too, and tested before the casts, because
    // converting an out-of-range double to int is undefined.
    if (!(fx >= 0.0 && fx < m_width && fy >= 0.0 && fy < m_height))
      continue;
    // Row by row from the bottom, as glReadPixels delivers it: column 3 of row 2 at width 1024 is
    // 2051.
    const int p = static_cast<int>(fx) + static_cast<int>(fy) * m_width;
    if (!m_depthOnly && !ColourGate(m_colour.data(), m_width, m_height, p))
      continue;
    // Drawing stored 0.002 + 0.998 * depth, while wz is the plain depth. A vertex at 0.5 meets its
    // own surface at 0.501 and counts as visible; a surface at 0.4 is stored as 0.4012 and hides
    // it.
    if (m_depth[p] > wz) {
      ++counters[i];
      ++visible;
    }
  }
  return visible;
}
