/*
 * Draws one control point as a glyph of fixed pixel size and tests whether a window position hits
 * it. In a 3-D pass updateControlPoint projects the position to window pixels; the 2-D pass then
 * draws at that place, so the projection has to come first. draw2D also records the square, box
 * and outline that isContains reads, which means hits refer to the last 2-D drawing. The normal
 * and selected colours are static and shared by every point.
 */
#include "vectorcanvas/KPoint.h"

#include "vectorcanvas/GraphicsVectorAdapter.h"

#include "Vector2Tpl.h"
#include "vkGLDrawContext.h"

#include <QOpenGLFunctions_2_1>
#include <QPointF>

#include <algorithm>
#include <cmath>
#include <vector>

namespace KT {
namespace GraphicsVector {

QColor KPoint::m_PointNormalColor(0, 0, 255, 255);
QColor KPoint::m_PointSelectColor(0, 255, 0, 255);

namespace {

// The glyph colour of the outline styles.
void glyphColour(QOpenGLFunctions_2_1* gl) { gl->glColor4f(1.0f, 215.0f / 255.0f, 0.0f, 1.0f); }

void opaque(QOpenGLFunctions_2_1* gl, const QColor& color) {
  gl->glColor4f(static_cast<float>(color.redF()), static_cast<float>(color.greenF()),
                static_cast<float>(color.blueF()), 1.0f);
}

// Unit length, or left as it is when the length is zero.
Vector2Tpl<float> unit(const Vector2Tpl<double>& v) {
  Vector2Tpl<float> u(static_cast<float>(v.x), static_cast<float>(v.y));
  const float n2 = u.x * u.x + u.y * u.y;
  if (n2 > 0.0f) {
    const float n = std::sqrt(n2);
    u.x /= n;
    u.y /= n;
  }
  return u;
}

}  // namespace

KPoint::KPoint() : GraphicsDrawObject(nullptr) {
  setGraphicsDrawType(GraphicsDrawKPoint);
  setAcceptEnableMove(true);
}

KPoint::KPoint(const Vector3Tpl<double>& point) : KPoint() { m_point3d = point; }

// Copies the glyph style and nothing else. The delegated constructor gives the new point its own
// ID, and the position is not taken over.
KPoint::KPoint(const KPoint& other) : KPoint() { m_style = other.m_style; }

KPoint& KPoint::operator=(const KPoint& other) {
  m_style = other.m_style;
  return *this;
}

KPoint::~KPoint() = default;

void KPoint::setNormalColor(const QColor& color) { m_PointNormalColor = color; }

void KPoint::setSelectColor(const QColor& color) { m_PointSelectColor = color; }

bool KPoint::move3D(const Vector3Tpl<double>& offset) {
  // The window position is not touched here; updateControlPoint recomputes it in the next 3-D
  // pass.
  m_point3d += offset;
  return true;
}

bool KPoint::acceptSelected(const QRectF& /*rect*/) { return true; }

void KPoint::draw(vkGLDrawContext& context) {
  GraphicsDrawObject::draw(context);
  // The glyph grows with the line width between 6 and 24 pixels. The default width gives 2.075 + 6
  // = 8.075, and the upper limit is reached at a line width of 4.8.
  const double width = GraphicsVectorAdapter::instance()->getGraphicVectorElementWidth() + 6.0;
  m_size = static_cast<float>(std::min(24.0, std::max(6.0, width)));
  if ((context.drawingFlags & vkGLDrawContext::DRAW_3D) && is3DView(context)) {
    draw3D(context);
    return;
  }
  if ((context.drawingFlags & vkGLDrawContext::DRAW_2D) && is2DView(context))
    draw2D(context);
}

void KPoint::draw3D(vkGLDrawContext& /*context*/) {}

void KPoint::updateControlPoint(vkGLDrawContext& context) {
  // The base call comes first because it reads the matrices and viewport of the current context.
  GraphicsDrawObject::updateControlPoint(context);
  if ((context.drawingFlags & vkGLDrawContext::DRAW_3D) && !(context.drawingFlags & vkGLDrawContext::DRAW_PICKING))
    m_point2d = pTo2d(m_point3d, cameraSnapshot());
}

void KPoint::draw2D(vkGLDrawContext& context) {
  const float x = static_cast<float>(m_point2d.x);
  const float y = static_cast<float>(m_point2d.y);
  const float s = m_size;

  QColor color = m_PointNormalColor;
  // Selection is tested after hover and so wins when both are set.
  if (isHover())
    color = QColor(255, 255, 255, 255);
  if (isSelected())
    color = m_PointSelectColor;

  // The pick square: the glyph and 5 pixels around it.
  const float d = (s + 10.0f) * 0.5f;
  // Recorded before the OpenGL lookup, so hit tests work even if nothing can be drawn. A size of
  // 8.075 gives d = 9.0375, five more than half the glyph.
  m_rect = QRectF(QPointF(x - d, y - d), QPointF(x + d, y + d));
  m_drawBBox = vkBBox();
  const Vector3Tpl<double> corners[4] = {{x - d, y - d, 0.0}, {x + d, y - d, 0.0}, {x + d, y + d, 0.0}, {x - d, y + d, 0.0}};
  m_outline.clear();
  for (const Vector3Tpl<double>& c : corners) {
    m_drawBBox.add(CCVector3(static_cast<float>(c.x), static_cast<float>(c.y), 0.0f));
    m_outline.append(c);
  }
  // Repeating the first corner closes the outline: five points make four edges for isContains.
  m_outline.append(corners[0]);

  QOpenGLFunctions_2_1* gl = glFunctions();
  if (!gl)
    return;
  const bool picking = (context.drawingFlags & vkGLDrawContext::DRAW_PICKING) != 0;
  // The unique ID becomes the selection name, which lets a pick result be traced to this point.
  // Push and pop must stay paired under the same condition.
  if (picking)
    gl->glPushName(getUniqueID());
  gl->glMatrixMode(GL_MODELVIEW);
  gl->glPushMatrix();
  // Saves line width and line smoothing for the pop below. Attribute groups form a stack, so the
  // colour-buffer group pushed later must be popped first.
  gl->glPushAttrib(GL_LINE_BIT);
  // The 2-D pass has its origin at the viewport centre; the position is in
  // window pixels from the lower left.
  gl->glTranslatef(-static_cast<float>(context.glW) / 2.0f, -static_cast<float>(context.glH) / 2.0f, 0.0f);
  gl->glEnable(GL_LINE_SMOOTH);
  gl->glEnable(GL_BLEND);
  gl->glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  gl->glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
  gl->glPushAttrib(GL_COLOR_BUFFER_BIT);
  opaque(gl, color);
  gl->glLineWidth(2.0f);

  switch (m_style) {
    case PointNone:
      break;
    case PointQuads:
      drawStypeQuads(gl, x, y);
      break;
    case PointCross:
      drawStypeCross(gl, x, y);
      break;
    case PointTCross:
      drawTPerCross(gl, x, y);
      break;
    case PointCircle:
      drawCircle(gl, x, y, color);
      break;
    case PointRect:
    default:
      drawStypeRect(gl, x, y, color);
      break;
  }

  gl->glPopAttrib();
  gl->glDisable(GL_BLEND);
  gl->glDisable(GL_LINE_SMOOTH);
  gl->glPopAttrib();
  gl->glPopMatrix();
  if (picking)
    gl->glPopName();
}

void KPoint::drawStypeRect(QOpenGLFunctions_2_1* gl, float x, float y, const QColor& color) {
  // This style shows nothing in the normal state, yet the point can still be hit because the pick
  // square is already stored.
  if (!isHover() && !isSelected())
    return;
  const float h = m_size * 0.5f;
  opaque(gl, color);
  gl->glBegin(GL_QUADS);
  gl->glVertex2f(x - h, y - h);
  gl->glVertex2f(x + h, y - h);
  gl->glVertex2f(x + h, y + h);
  gl->glVertex2f(x - h, y + h);
  gl->glEnd();
}

void KPoint::drawStypeQuads(QOpenGLFunctions_2_1* gl, float x, float y) {
  const float h = (m_size + 2.0f) * 0.5f;
  glyphColour(gl);
  gl->glBegin(GL_LINE_LOOP);
  gl->glVertex2f(x - h, y - h);
  gl->glVertex2f(x + h, y - h);
  gl->glVertex2f(x + h, y + h);
  gl->glVertex2f(x - h, y + h);
  gl->glEnd();
}

void KPoint::drawStypeCross(QOpenGLFunctions_2_1* gl, float x, float y) {
  // The loop runs along the bottom, up one diagonal, along the top and down
  // the other: a bow-tie.
  const float h = (m_size + 2.0f) * 0.5f;
  glyphColour(gl);
  gl->glBegin(GL_LINE_LOOP);
  gl->glVertex2f(x - h, y - h);
  gl->glVertex2f(x + h, y - h);
  gl->glVertex2f(x - h, y + h);
  gl->glVertex2f(x + h, y + h);
  gl->glEnd();
}

void KPoint::drawTPerCross(QOpenGLFunctions_2_1* gl, float x, float y) {
  Vector2Tpl<double> first, second;
  GraphicsVectorAdapter::instance()->getPerpendicularVector(first, second);
  const Vector2Tpl<float> u1 = unit(first);
  const Vector2Tpl<float> u2 = unit(second);
  // Limits the thicker line to this glyph; the pop brings back the width set in draw2D.
  gl->glPushAttrib(GL_LINE_BIT);
  gl->glLineWidth(4.0f);
  glyphColour(gl);
  gl->glBegin(GL_LINES);
  // One arm of 10 pixels along the first vector and two of 6 along the second, in opposite
  // directions, form a T. A zero vector shrinks its arms to nothing.
  gl->glVertex2f(x, y);
  gl->glVertex2f(x + 10.0f * u1.x, y + 10.0f * u1.y);
  gl->glVertex2f(x, y);
  gl->glVertex2f(x + 6.0f * u2.x, y + 6.0f * u2.y);
  gl->glVertex2f(x, y);
  gl->glVertex2f(x - 6.0f * u2.x, y - 6.0f * u2.y);
  gl->glEnd();
  gl->glPopAttrib();
}

// The disc is a single smoothed OpenGL point, and its attribute group is saved so that size and
// smoothing do not leak into other drawing.
void KPoint::drawCircle(QOpenGLFunctions_2_1* gl, float x, float y, const QColor& color) {
  gl->glPushAttrib(GL_POINT_BIT);
  gl->glEnable(GL_POINT_SMOOTH);
  gl->glHint(GL_POINT_SMOOTH_HINT, GL_NICEST);
  gl->glPointSize(m_size + 2.0f);
  opaque(gl, color);
  gl->glBegin(GL_POINTS);
  gl->glVertex2f(x, y);
  gl->glEnd();
  gl->glPopAttrib();
}

bool KPoint::isContains(const Vector3Tpl<double>& window) {
  if (m_rect.contains(QPointF(window.x, window.y)))
    return true;
  if (m_drawBBox.contains(CCVector3(static_cast<float>(window.x), static_cast<float>(window.y), 0.0f)))
    return true;
  if (m_outline.size() < 2)
    return false;
  // A cross with arms of 6 pixels widens the hit area. With edges 9.04 pixels from the centre, a
  // position 14 to the right hits because its arm spans 8 to 20; at 16 the arm starts at 10 and
  // misses.
  const std::vector<Vector3Tpl<double>> horizontal = {{window.x + 6.0, window.y, window.z},
                                                      {window.x - 6.0, window.y, window.z}};
  const std::vector<Vector3Tpl<double>> vertical = {{window.x, window.y + 6.0, window.z},
                                                    {window.x, window.y - 6.0, window.z}};
  Vector3Tpl<double> crossing;
  // The bound i + 1 keeps the last edge from reading past the closing point.
  for (int i = 0; i + 1 < m_outline.size(); ++i) {
    const std::vector<Vector3Tpl<double>> edge = {m_outline[i], m_outline[i + 1]};
    if (segment2DSegmentIntersection(horizontal, edge, crossing) ||
        segment2DSegmentIntersection(vertical, edge, crossing))
      return true;
  }
  return false;
}

}  // namespace GraphicsVector
}  // namespace KT
