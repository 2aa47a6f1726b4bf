#pragma once

// What the arc and the three circles share: the 3-D sample count by window
// radius, the 3-D drawing frame that draws small outlines thin and without
// blending, and the drawing's plane normal.
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include <QOpenGLFunctions_2_1>

#include <algorithm>

namespace KT {
namespace GraphicsVector {
namespace shapes_detail {

// Outlines below this window radius (pixels) are drawn thin and unblended.
constexpr double kSmallOutlineRadius = 80.0;
constexpr int kWindowSamples = 200;
constexpr int kBoxSamples = 10;

// A window position without its depth.
inline Vector3Tpl<double> flat(const Vector3Tpl<double>& p) { return Vector3Tpl<double>(p.x, p.y, 0.0); }

// Samples of a 3-D circle of window radius r: 150 per 100 pixels, within
// [8, 300]; 300 when the radius could not be computed.
inline int circleSampleCount3D(double radius, bool known) {
  if (!known)
    return 300;
  const double n = radius / 100.0 * 150.0;
  if (!(n >= 8.0))
    return 8;
  if (n >= 300.0)
    return 300;
  return static_cast<int>(n);
}

// The drawing's plane normal, +z without a drawing.
inline Vector3Tpl<double> drawingAxis(const VectorElement& element) {
  if (const VectorCanvas* canvas = element.getContextGraphicsVector()) {
    const QVector3D a = canvas->axis();
    return Vector3Tpl<double>(a.x(), a.y(), a.z());
  }
  return Vector3Tpl<double>(0.0, 0.0, 1.0);
}

// The 3-D frame of arcs and circles: line and colour-buffer attributes
// pushed (so blending comes back for what is drawn next), line width, and
// for a window radius under 80 px blending off and a thinner line.
class OutlineFrame3D {
 public:
  OutlineFrame3D(VectorElement& element, QOpenGLFunctions_2_1* gl, float width, double windowRadius) : m_gl(gl) {
    if (!m_gl)
      return;
    m_gl->glPushAttrib(GL_LINE_BIT | GL_COLOR_BUFFER_BIT);
    m_gl->glMatrixMode(GL_MODELVIEW);
    m_gl->glLineWidth(width);
    if (windowRadius < kSmallOutlineRadius) {
      m_gl->glDisable(GL_BLEND);
      m_gl->glLineWidth(std::min(3000.0f, std::max(0.3f, element.getWidth() - 0.8f)));
    }
    element.setDrawLineStyle(element.getStyle());
    element.updateDrawColor();
  }
  ~OutlineFrame3D() {
    if (m_gl)
      m_gl->glPopAttrib();
  }
  OutlineFrame3D(const OutlineFrame3D&) = delete;
  OutlineFrame3D& operator=(const OutlineFrame3D&) = delete;
  QOpenGLFunctions_2_1* gl() const { return m_gl; }

 private:
  QOpenGLFunctions_2_1* m_gl;
};

template <typename List>
inline VectorElement::PositionList toPositionList(const List& list) {
  VectorElement::PositionList out;
  for (const auto& p : list)
    out.append(p);
  return out;
}

inline void addToBox(vkBBox& box, const std::vector<Vector3Tpl<double>>& points) {
  for (const auto& p : points)
    box.add(CCVector3(static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)));
}

}  // namespace shapes_detail
}  // namespace GraphicsVector
}  // namespace KT
