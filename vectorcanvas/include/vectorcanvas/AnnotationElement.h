#pragma once

#include "vectorcanvas/GraphicsDrawMarkingStyle.h"
#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/VectorMainipulation.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>

#include <memory>

namespace KT {
namespace GraphicsVector {

// The base of the measurement annotations (draw type 1), each with its
// annotation code.
class VECTORCANVAS_EXPORT AnnotationElement : public GraphicsDrawObject, public VectorMainipulation {
  Q_OBJECT

 public:
  using KPointList = QList<std::shared_ptr<KPoint>>;
  using PositionList = QList<Vector3Tpl<double>>;

  explicit AnnotationElement(MarkType type = MarkNone, QObject* parent = nullptr);
  // Copies share the control points and take the mark type and the style;
  // everything else is as for a new object (assignment leaves it).
  AnnotationElement(const AnnotationElement& other);
  AnnotationElement& operator=(const AnnotationElement& other);
  ~AnnotationElement() override;

  MarkType getMarkType() const { return m_markType; }
  virtual void setType(MarkType type) { m_markType = type; }
  virtual MarkType getType() const { return m_markType; }
  bool isType(MarkType type) const { return m_markType == type; }
  // Takes show-content, show-unit, both colours, font size, precision and
  // unit of `style` into this annotation's own style; refuses an empty one.
  virtual bool updateGraphicsMarkingStyle(std::shared_ptr<GraphicsDrawMarkingStyle> style);
  const GraphicsDrawMarkingStyle& getMarkingStyle() const { return m_markingStyle; }

  // Label text of a length in metres / an area in square metres, in the
  // style's unit with the style's number of decimals.
  QString transformFormatLPrecisionUnit(double metres) const;
  QString transformFormatAearPrecisionUnit(double squareMetres) const;

  // -- control points in click order, and the auxiliary points.
  bool appendPoint(const std::shared_ptr<KPoint>& point);
  bool popPoint();
  void clearPoint();
  virtual KPointList getKPoints();
  virtual PositionList getKPoints3D();
  virtual PositionList getKPoints2D();
  // Makes a point at `position` owned by this annotation.
  void appendAuxControlPoint(const Vector3Tpl<double>& position);
  void clearAuxControlPoint();
  KPointList getAuxControlPoint() const { return m_auxPoints; }
  PositionList getAuxControlPoint2D() const;

  // Kind 2, mark type, the 24-byte style block, then the points and the
  // auxiliary points. Reading refuses counts the stream cannot hold and a
  // stream that failed; it leaves the annotation complete and closed.
  bool toBinaryFile(QDataStream& stream) override;
  bool fromBinaryFile(QDataStream& stream) override;

  // Nothing snaps onto an annotation.
  int getAdsorbedGraphicsObjectPosition(const Vector3Tpl<double>& position, Vector3Tpl<double>& adsorbed,
                                        std::shared_ptr<GraphicsDrawObject> object) override;
  bool isAcceptAdsorption() override { return true; }
  // Whether the annotation still takes further points from the mouse.
  void setAcceptAppend(bool state) { m_acceptAppend = state; }
  bool isAcceptAppend() const { return m_acceptAppend; }
  bool IsAcceptAppend() const { return m_acceptAppend; }
  // The step every click takes: the mouse-following point goes to
  // `position` and a new owned point there is appended; true.
  virtual bool acceptAppend(const Vector3Tpl<double>& position);
  // True when there is no point yet or `position` is 1e-4 or more from the
  // last one.
  bool isPointEqualValid(const Vector3Tpl<double>& position);
  // The point a drag of the selected annotation moves; none here.
  virtual std::shared_ptr<KPoint> getMarkingAdsorbedControlPoint() { return nullptr; }
  void setLineWidth(float width) { m_lineWidth = width; }
  float getLineWidth() const { return m_lineWidth; }

  // -- drawing objects the annotation was built on (weak links).
  void appendContexGraphicsObject(const std::shared_ptr<GraphicsDrawObject>& object);
  QList<std::weak_ptr<GraphicsDrawObject>> getContexGraphicsObject() const { return m_contextObjects; }
  virtual void clearContexGraphicsObject() { m_contextObjects.clear(); }

  void setHover(bool state) override;
  void updateOffset(const Vector3Tpl<double>& oldOffset, const Vector3Tpl<double>& newOffset) override;
  vkBBox getBBox(bool withGLFeatures) override;
  bool isContainUniqueID(unsigned int id) override;
  std::shared_ptr<GraphicsDrawObject> find(unsigned int id) override;
  using GraphicsDrawObject::acceptSelected;
  bool acceptSelected(const QRectF& rect) override;
  bool resetGraphicsDrawObject() override;
  bool updateGraphicsDrawThis(std::shared_ptr<GraphicsDrawObject> source) override;
  bool updateGraphicsPointValid(unsigned int index, const Vector3Tpl<double>& position) override;
  // Copies the drawable part, mark type, complete and accepting flags and
  // new points at the source points' positions (not their styles) onto
  // `target`; no auxiliary points.
  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  void updateControlPoint(vkGLDrawContext& context) override;
  // The mouse-following point while clicks are taken.
  void drawMouseMoveKPoint(vkGLDrawContext& context);

  void draw(vkGLDrawContext& context) override;

  // -- drawing helpers of the 2-D pass, in window pixels (only x and y of a
  // point are drawn). They draw through the GL functions of the last pass
  // and do nothing without them.
  // The GL colour of lines, hatching and points: the style's marking
  // colour, white while hovered, green while selected.
  void updateDrawColor();
  // One line strip a-b in that colour; with a width, the line width first.
  void draw2DLine(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b);
  void draw2DLine(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b, double width);
  // One strip through all points; nothing for fewer than two.
  void draw2DLine(const PositionList& points, double width);
  // The box QFontMetrics gives for `text` in the label font (default
  // family, weight 50, pixel size `size`); without a size the style's.
  QRect calcTitleContentBoundingRectangle(const QString& text) const;
  QRect calcTitleContentBoundingRectangle(const QString& text, int size) const;
  // `text` upright with its lower-left corner at `p`, rendered into a
  // texture of its bounding box; white while hovered, green while selected.
  // Nothing for an empty text.
  void draw2DText(const Vector3Tpl<double>& p, const QColor& color, int size, const QString& text);
  // The label in the style's font colour and size mapped onto p1 p2 p3 p4:
  // it reads from p1 towards p2 with its top towards p4.
  void draw2DTextContent(const Vector3Tpl<double>& p1, const Vector3Tpl<double>& p2,
                         const Vector3Tpl<double>& p3, const Vector3Tpl<double>& p4, const QString& text);
  // draw2DText at `p` in the style's font colour and size.
  void draw2DTextContent(const Vector3Tpl<double>& p, const QString& text);
  // As draw2DText, bold, painted in the family "Microsoft YaHei".
  void drawText(const Vector3Tpl<double>& p, const QColor& color, int size, const QString& text);
  // A framed card of `size` with `image` fitted into it, lower-left corner
  // at `p`; nothing for a null image.
  void drawImage(const Vector3Tpl<double>& p, const QSize& size, const QImage& image);
  // Dashed cross hatching inside the closed polygon (last point repeating
  // the first): lines 25 px apart (a third of the width for polygons
  // narrower than 25 px), drawn between pairs of crossings with the outline.
  void drawPolygonFilling(const PositionList& points);

 protected:
  std::shared_ptr<KPoint> makeOwnPoint(const Vector3Tpl<double>& position);

  // The drawing sequence a concrete annotation's draw() starts with: the
  // drawable's own step (move point, camera of the pass), the control
  // points' projection in the 3-D pass, then draw2D() in the 2-D pass of a
  // 2-D view when there is a control point. The class's tail follows.
  void drawAnnotationSequence(vkGLDrawContext& context);
  // The measurement graphics of the 2-D pass; nothing here. Annotations
  // draw nothing in the 3-D view.
  virtual void draw2D(vkGLDrawContext& context);
  virtual void draw3D(vkGLDrawContext& context);

  // The frame every draw2D() draws in, for the guard's lifetime: smoothing
  // and blending (GraphicsObjectLocker), the model-view matrix moved by half
  // the viewport so that window positions land where they were projected,
  // the line attributes saved and the line width set to m_lineWidth.
  class Frame2D {
   public:
    Frame2D(AnnotationElement& element, vkGLDrawContext& context);
    ~Frame2D();
    Frame2D(const Frame2D&) = delete;
    Frame2D& operator=(const Frame2D&) = delete;
    QOpenGLFunctions_2_1* gl() const { return m_gl; }

   private:
    std::unique_ptr<class GraphicsObjectLocker> m_locker;
    QOpenGLFunctions_2_1* m_gl;
  };

 private:
  KPointList m_points;
  KPointList m_auxPoints;
  MarkType m_markType;
  // Reads config.ini when made and writes it back when destroyed.
  GraphicsDrawMarkingStyle m_markingStyle;
  bool m_acceptAppend = true;

 protected:
  int m_adsorbedIndex = -1;
  float m_lineWidth = 1.5f;
  QRect m_labelRect;

 private:
  QList<std::weak_ptr<GraphicsDrawObject>> m_contextObjects;
};

}  // namespace GraphicsVector
}  // namespace KT
