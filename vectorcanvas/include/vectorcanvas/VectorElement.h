#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/VectorMainipulation.h"

#include <QColor>
#include <QList>

#include <memory>
#include <mutex>
#include <vector>

namespace KT {
namespace GraphicsVector {

class KPoint;

// The base of the shapes (draw type 0): an ordered list of key points (each
// with its drawing position and its window position of the last 3-D pass),
// the shape code, the editing status, the line style, width and colour, the
// 2-D and 3-D drawing frames, the storage record and the candidate choice of
// the snapping helpers. The concrete shapes add their geometry.
class VECTORCANVAS_EXPORT VectorElement : public GraphicsDrawObject, public VectorMainipulation {
  Q_OBJECT

 public:
  // The shape codes, as stored.
  enum Type : int {
    VectorNone = 0,
    VectorLine = 1,
    VectorPolyline = 2,
    VectorArcLine = 3,  // start, a point on the arc, end
    VectorRectangle2 = 4,
    VectorRectangle3 = 5,
    VectorRound3 = 6,  // the circle through three points
    VectorRound2 = 7,  // two points as a diameter
    VectorRoundR = 8,  // the centre, then a point on the circle
  };
  // The editing status.
  enum Status : int {
    StatusNormal = 0,
    StatusHover = 1,
    StatusOther = 2,          // drawn like the normal status
    StatusExtendPreview = 3,  // a dashed white segment to the move point
    StatusTrimPreview = 4,    // the auxiliary points as a wider white line
  };
  // The stroke style, applied as a GL line stipple.
  enum Style : int {
    StyleSolid = 0,
    StyleLongDash = 1,
    StyleDash = 2,
    StyleDot = 3,
    StyleDashDot = 4,
    StyleDashDotDot = 5,
    StyleLongDashDot = 6,
    StyleFineDot = 7,
  };
  using KPointList = QList<std::shared_ptr<KPoint>>;
  using PositionList = QList<Vector3Tpl<double>>;

  explicit VectorElement(Type type = VectorNone, QObject* parent = nullptr);
  // A new drawable (new ID, the defaults) that shares the source's key
  // point objects and takes its type and status.
  VectorElement(const VectorElement& other);
  // Takes the key point list (the same objects), the type and the status.
  VectorElement& operator=(const VectorElement& other);
  ~VectorElement() override;

  Type getElementType() const { return static_cast<Type>(m_type); }
  bool isType(int type) const { return m_type == type; }
  void setStyle(int style) { m_style = style; }
  int getStyle() const { return m_style; }
  void setWidth(float width) { m_width = width; }
  float getWidth() const { return m_width; }
  void setLineColor(const QColor& color) { m_lineColor = color; }
  QColor getLineColor() const { return m_lineColor; }
  bool isAcceptAppend() const { return m_acceptAppend; }
  void setPointCurrentIndex(const int& index) { m_pointCurrentIndex = index; }
  int getPointCurrentIndex() const { return m_pointCurrentIndex; }
  void setEnclosedElement(bool state) { m_enclosed = state; }
  bool isEnclosedElement() const { return m_enclosed; }
  int getSelectedSegmentIndex() const { return m_selectedSegment; }

  // -- the key point list. The four writers take the point-list lock.
  KPointList& getPoints() { return m_points; }
  bool appendPoint(const std::shared_ptr<KPoint>& point);
  // Removes the last key point (whatever is passed); false when empty.
  bool popPoint(const std::shared_ptr<KPoint>& point);
  // Only for 0 < index < count: the first key point stays.
  bool removePoint(const int& index);
  void clearPoint();
  PositionList getMove3DKpointSegment();
  PositionList getMove2DKpointSegment();
  // Whether the position may be appended: no key point yet, or not within
  // 1e-4 of the last one.
  bool isPointEqualValid(const Vector3Tpl<double>& position) const;
  // A key point at the position (1e-5 per coordinate).
  bool isKPointLocation(const Vector3Tpl<double>& position) const;
  // A dragged key point at the position (exact, in single precision).
  bool isDragKPointLocation(const Vector3Tpl<double>& position) const;
  // Same type and window positions within 0.001 per coordinate.
  bool isVectorElementEqual(const std::shared_ptr<VectorElement>& other) const;

  // -- the piece a trim would remove, drawn in the trim preview
  void appendAuxControlPoint(const PositionList& positions);
  void clearAuxControlPoint();
  PositionList getAuxControlPoint2D() const;
  const KPointList& getAuxControlPoints() const { return m_auxPoints; }

  // -- drawing
  // The stipple of the style; other values leave the stipple alone.
  void setDrawLineStyle(int style);
  // The line colour; white while hovered, green while selected (green wins).
  void updateDrawColor();
  // Projects the listed points with the element's camera in a 3-D pass
  // that is not a pick.
  void updateControlPoint(vkGLDrawContext& context, const KPointList& points);

  // -- the drawable interface
  void setHover(bool state) override;
  bool toBinaryFile(QDataStream& stream) override;
  // Reads status, width, style, colour and the key points of a stored
  // shape; false, with no key point made, for a damaged or short record.
  bool fromBinaryFile(QDataStream& stream) override;
  void updateOffset(const Vector3Tpl<double>& oldOffset, const Vector3Tpl<double>& newOffset) override;
  vkBBox getBBox(bool withGLFeatures) override;
  bool isContainUniqueID(unsigned int id) override;
  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  bool move3D(const Vector3Tpl<double>& offset) override;
  // The move point while points are appended, then the key points.
  void draw(vkGLDrawContext& context) override;
  void updateControlPoint(vkGLDrawContext& context) override;
  using GraphicsDrawObject::acceptSelected;
  bool acceptSelected(const QRectF& rect) override;
  std::shared_ptr<GraphicsDrawObject> find(unsigned int id) override;
  bool resetGraphicsDrawObject() override;
  bool updateGraphicsDrawThis(std::shared_ptr<GraphicsDrawObject> source) override;
  bool updateGraphicsPointValid(unsigned int id, const Vector3Tpl<double>& position) override;
  bool getKpointContext2DPoint(const Vector3Tpl<double>& position, Vector3Tpl<double>& windowPosition) override;

  // -- the shape interface, in this order
  virtual void setType(int type);
  virtual int getType() const;
  virtual void setStatus(int status);
  virtual int getStatus() const;
  virtual bool isStatus(int status) const;
  // Appends a drawn point (and moves the move point there); true.
  virtual bool acceptAppend(const Vector3Tpl<double>& position);
  virtual bool IsAcceptAppend() const;
  virtual void setAcceptAppend(bool state);
  virtual KPointList getKPoints();
  virtual PositionList getKPoints3D();
  virtual PositionList getKPoints2D();
  virtual void drawMouseMoveKPoint(vkGLDrawContext& context);
  virtual PositionList getCurrentSelectSegment2D();

 protected:
  // The GL state of a shape's 2-D drawing, undone when the scope ends:
  // smoothing and blending, the model-view matrix moved so that window
  // pixels land where the 3-D pass projected them, the line attributes with
  // the element's width, stipple and colour.
  class Frame2D {
   public:
    Frame2D(VectorElement& element, vkGLDrawContext& context);
    ~Frame2D();
    Frame2D(const Frame2D&) = delete;
    Frame2D& operator=(const Frame2D&) = delete;
    QOpenGLFunctions_2_1* gl() const { return m_gl; }

   private:
    std::unique_ptr<class GraphicsObjectLocker> m_locker;
    QOpenGLFunctions_2_1* m_gl;
  };
  // The same for the 3-D drawing (no move, no smoothing).
  class Frame3D {
   public:
    explicit Frame3D(VectorElement& element);
    ~Frame3D();
    Frame3D(const Frame3D&) = delete;
    Frame3D& operator=(const Frame3D&) = delete;
    QOpenGLFunctions_2_1* gl() const { return m_gl; }

   private:
    QOpenGLFunctions_2_1* m_gl;
  };

  // The parts of a shape's draw: the base draw and the key points'
  // projection, then the shape's 3-D or 2-D drawing for the view of the
  // pass, then the key points. Shapes override the two drawings.
  void drawShape(vkGLDrawContext& context);
  virtual void draw2D(vkGLDrawContext& context);
  virtual void draw3D(vkGLDrawContext& context);
  // The outline strips of the two frames.
  void drawStrip2D(QOpenGLFunctions_2_1* gl, const PositionList& windowPositions) const;
  void drawStrip3D(QOpenGLFunctions_2_1* gl, const PositionList& positions) const;

  // The snapping helpers: 0 with the nearest candidate in `out` that lies
  // within the adsorption distance (in equivalent-scale units), -1 when
  // none does; ties keep the earlier candidate.
  int exePolylinesCenterPointsAdsorbed(const Vector3Tpl<double>& pick, const std::vector<Vector3Tpl<double>>& points,
                                       const bool& closed, Vector3Tpl<double>& out);
  int exeCircleCenterPointsAdsorbed(const Vector3Tpl<double>& pick, const std::vector<Vector3Tpl<double>>& points,
                                    const int& circleType, Vector3Tpl<double>& out);
  int exeRectCenterPointsAdsorbed(const Vector3Tpl<double>& pick, const std::vector<Vector3Tpl<double>>& corners,
                                  Vector3Tpl<double>& out);
  static int chooseAdsorbedCandidate(const Vector3Tpl<double>& pick, const std::vector<Vector3Tpl<double>>& candidates,
                                     Vector3Tpl<double>& out);

  // The key point list copied under the lock.
  KPointList getPointsCopy() const;
  // A new key point at `position` whose parent is this element.
  std::shared_ptr<KPoint> makeOwnPoint(const Vector3Tpl<double>& position);

  KPointList m_points;
  int m_type = VectorNone;
  int m_status = StatusNormal;
  float m_width = 1.5f;
  int m_style = StyleSolid;
  QColor m_lineColor{255, 0, 0, 255};
  bool m_acceptAppend = true;
  int m_pointCurrentIndex = -1;
  KPointList m_auxPoints;
  int m_selectedSegment = -1;
  bool m_enclosed = false;
  mutable std::mutex m_pointsMutex;
};

}  // namespace GraphicsVector
}  // namespace KT
