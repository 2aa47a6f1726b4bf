#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/VectorMainipulation.h"
#include "vectorcanvas_export.h"

#include "Vector3Tpl.h"
#include "vkBBox.h"

#include <QColor>
#include <QList>
#include <QRectF>

namespace KT {
namespace GraphicsVector {

// A control point: the handle of a defining point of a shape, annotation or
// layer, and the move point that follows the mouse. It keeps its position in
// drawing coordinates and in window pixels (origin lower left), draws a
// glyph of a fixed pixel size in the view's 2-D pass and answers pixel hit
// tests with a tolerance of 6 pixels around the glyph's square.
class VECTORCANVAS_EXPORT KPoint : public GraphicsDrawObject, public VectorMainipulation {
  Q_OBJECT

 public:
  enum PointStyle : int {
    PointNone = -1,
    PointRect = 0,    // a filled square, only while hovered or selected
    PointQuads = 1,   // a square outline
    PointCross = 2,   // a bow-tie cross
    PointTCross = 3,  // a T along the adapter's perpendicular vectors
    PointCircle = 4,  // a round smooth point
  };

  KPoint();
  explicit KPoint(const Vector3Tpl<double>& point);
  // A new point (new ID, default position) with the source's style.
  KPoint(const KPoint& other);
  // Takes only the style.
  KPoint& operator=(const KPoint& other);
  ~KPoint() override;

  PointStyle getStyle() const { return m_style; }
  void setStyle(PointStyle style) { m_style = style; }
  Vector3Tpl<double> getPoint3d() const { return m_point3d; }
  void setPoint3d(const Vector3Tpl<double>& point) { m_point3d = point; }
  // Window x, y in pixels and the window depth.
  Vector3Tpl<double> getPoint2d() const { return m_point2d; }
  void setPoint2d(const Vector3Tpl<double>& point) { m_point2d = point; }
  // The square around the glyph after the last 2-D draw (null before).
  QRectF getRect() const { return m_rect; }
  vkBBox getDrawBBox() const { return m_drawBBox; }
  // Whether the window point (pixels) hits the glyph: inside its square, or
  // within 6 pixels of one of its edges along x or y.
  bool isContains(const Vector3Tpl<double>& window);

  // The colours of every control point.
  static void setNormalColor(const QColor& color);
  static void setSelectColor(const QColor& color);

  bool move3D(const Vector3Tpl<double>& offset) override;
  void draw(vkGLDrawContext& context) override;
  // The camera of the pass and, in a 3-D pass that is not a pick, the
  // window position of the 3-D position under it.
  void updateControlPoint(vkGLDrawContext& context) override;
  bool acceptSelected(const QRectF& rect) override;
  using GraphicsDrawObject::acceptSelected;

  static QColor m_PointNormalColor;
  static QColor m_PointSelectColor;

 private:
  void draw2D(vkGLDrawContext& context);
  void draw3D(vkGLDrawContext& context);
  void drawStypeRect(QOpenGLFunctions_2_1* gl, float x, float y, const QColor& color);
  void drawStypeQuads(QOpenGLFunctions_2_1* gl, float x, float y);
  void drawStypeCross(QOpenGLFunctions_2_1* gl, float x, float y);
  void drawTPerCross(QOpenGLFunctions_2_1* gl, float x, float y);
  void drawCircle(QOpenGLFunctions_2_1* gl, float x, float y, const QColor& color);

  Vector3Tpl<double> m_point3d;
  Vector3Tpl<double> m_point2d;
  PointStyle m_style = PointRect;
  QList<Vector3Tpl<double>> m_outline;
  float m_size = 4.0f;
  QRectF m_rect;
  vkBBox m_drawBBox;
};

}  // namespace GraphicsVector
}  // namespace KT
