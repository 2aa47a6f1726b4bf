#include "vkBBox.h"

#include "vkGLDrawContext.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>

void vkBBox::draw(vkGLDrawContext& context, const vkColor::Rgb& colour) const {
  if (!isValid() || !context.qGLContext)
    return;
  auto* gl = context.qGLContext->versionFunctions<QOpenGLFunctions_2_1>();
  if (!gl)
    return;
  const CCVector3& a = minCorner();
  const CCVector3& b = maxCorner();
  // Corner i takes x from bit 0, y from bit 1 and z from bit 2 (0: minimum).
  auto corner = [&](int i) {
    return CCVector3((i & 1) ? b.x : a.x, (i & 2) ? b.y : a.y, (i & 4) ? b.z : a.z);
  };
  // The twelve edges join the corners that differ in one bit.
  static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3}, {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  gl->glColor3ub(colour.r, colour.g, colour.b);
  gl->glBegin(GL_LINES);
  for (const auto& e : edges) {
    for (int end = 0; end < 2; ++end) {
      const CCVector3 p = corner(e[end]);
      gl->glVertex3f(p.x, p.y, p.z);
    }
  }
  gl->glEnd();
}
