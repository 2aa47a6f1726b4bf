#pragma once

#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/VectorMainipulation.h"

#include "Vector3Tpl.h"
#include "vkBBox.h"

#include <QFont>
#include <QImage>
#include <QList>
#include <QString>

#include <memory>

class QDataStream;

namespace KT {
namespace GraphicsVector {

class KPoint;

// The base of the overlay boxes of the 2-D view, the image and the text
// layer (draw type 2): four corners on the drawing plane (p0 .. p3 around
// the box, p0 -> p1 the edge that carries the rotation handle), four edge
// handles at the edge midpoints, and the moving, turning and resizing of
// the box by the mouse. After every point hit test the box reports the
// cursor shape for the handle under the mouse through the adapter.
class VECTORCANVAS_EXPORT LayerElement : public GraphicsDrawObject, public VectorMainipulation {
  Q_OBJECT

 public:
  // The cursor shape sent with the adapter's signalLayerMouseStyleChanged
  // (stored as an int).
  enum LayerMouseStyle : int {
    MouseStyleNone = -1,
    MouseStyleResizeAcrossFirstEdge = 0,   // edge handle 0 or 2: the height
    MouseStyleResizeAcrossSecondEdge = 1,  // edge handle 1 or 3: the width
    MouseStyleDiagonalCorners13 = 2,       // corner 1 or 3
    MouseStyleDiagonalCorners02 = 3,       // corner 0 or 2
    MouseStyleMove = 4,                    // the inside of the box
    MouseStyleRotate = 5,                  // the rotation handle
  };
  Q_ENUM(LayerMouseStyle)

  // The selected handle index for the inside of the box and for the
  // rotation handle (0 .. 3 are the edge handles).
  static constexpr int kHandleInside = 5;
  static constexpr int kHandleRotation = 6;

  using KPointList = QList<std::shared_ptr<KPoint>>;
  using PositionList = QList<Vector3Tpl<double>>;

  explicit LayerElement(LayerType type = LayerNone, QObject* parent = nullptr);
  // A new drawable (own ID) sharing the source's corners and taking its
  // type; no edge handles, indices, boxes and rotation flag as new.
  LayerElement(const LayerElement& other);
  // Takes the corner list (sharing the points) and the type.
  LayerElement& operator=(const LayerElement& other);
  ~LayerElement() override;

  LayerType getLayerType() const { return m_layerType; }
  bool isType(LayerType type) const { return m_layerType == type; }

  // -- the drawable interface -------------------------------------------------
  // Also onto every corner (not onto the edge handles).
  void setHover(bool state) override;
  // Nothing here; the subclasses write and read the layer record.
  bool toBinaryFile(QDataStream& stream) override;
  bool fromBinaryFile(QDataStream& stream) override;
  // Nothing here; the subclasses move their corners.
  void updateOffset(const Vector3Tpl<double>& oldOffset, const Vector3Tpl<double>& newOffset) override;
  // The box of the corners' 3-D positions.
  vkBBox getBBox(bool withGLFeatures) override;
  // The own ID, an edge handle's or a corner's.
  bool isContainUniqueID(unsigned int id) override;
  // Layers cannot be cloned: always empty.
  std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target) override;
  // Moves every corner; refused (false) while the rotation flag is set.
  bool move3D(const Vector3Tpl<double>& offset) override;
  // Turns the box to face the current mouse point (the argument is not
  // used); sets the rotation flag first, false with fewer than four corners.
  bool move2D(const Vector3Tpl<double>& offset) override;
  // The corner and edge handles (circles) while selected.
  void draw(vkGLDrawContext& context) override;
  // The edge handles at the edge midpoints, then in a 3-D pass the corners'
  // window positions and the outline box.
  void updateControlPoint(vkGLDrawContext& context) override;
  // The point hit test on the current mouse point: edge handle, corner,
  // rotation handle (while selected), inside; outside gives the rectangle
  // test. Schedules a cursor report unless the box has fewer than four
  // corners.
  bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second) override;
  // The first edge handle, else the first corner, whose window position
  // lies in the rectangle becomes the selected one.
  bool acceptSelected(const QRectF& rect) override;
  std::shared_ptr<GraphicsDrawObject> find(unsigned int id) override;
  // At least four corners.
  bool updateGraphicsPointValid(unsigned int index, const Vector3Tpl<double>& position) override;
  // The resize after a handle or a corner with that ID was dragged.
  bool updateGraphicsPointComplete(unsigned int index, const Vector3Tpl<double>& position) override;

  // -- the layer's own interface, in this order --------------------------------
  virtual void setType(LayerType type);
  virtual LayerType getType() const;
  // Puts edge handle k at the middle of corners k and k + 1 with the
  // layer's selected and hover flags; false without four of each.
  virtual bool updateLayerAuxPoint();
  // The resize by the edge handle with that ID (the point is not used).
  virtual bool updateLayerAuxPoint(unsigned int id, const Vector3Tpl<double>& position);
  virtual bool isCompleteValid();
  // Adds a corner at the point (and the move point on first use, the edge
  // handles on the first call); true. Needs a shared owner
  // (std::bad_weak_ptr otherwise).
  virtual bool acceptAppend(const Vector3Tpl<double>& position);
  virtual KPointList getKPoints() const;
  virtual PositionList getKPoints3D() const;
  virtual PositionList getKPoints2D() const;

  bool appendPoint(const std::shared_ptr<KPoint>& point);
  void clearPoint();
  void clearAuxControlPoint();
  KPointList getAuxControlPoint() const { return m_auxPoints; }
  PositionList getAuxControlPoint2D() const;
  PositionList getAuxControlPoint3D() const;
  // An edge handle at the point, owned by this layer (needs a shared owner).
  void appendAuxControlPoint(const Vector3Tpl<double>& point);

  bool isRotationEnable() const { return m_rotationEnabled; }
  void setRotationEnable(bool state) { m_rotationEnabled = state; }
  int getSelectedHandleIndex() const { return m_selectedHandle; }
  int getSelectedCornerIndex() const { return m_selectedCorner; }
  // The rotation handle's square of the last draw (view pixels).
  vkBBox getRotationBox() const { return m_rotationBox; }
  // The box of the corners' window positions of the last update.
  vkBBox getOutlineBox() const { return m_outlineBox; }

  // The cursor angle in degrees against screen-up for the selected edge
  // handle or corner; false (angle left) for none, the inside, the rotation
  // handle or fewer than four corners.
  bool computeMouseStyleVerticalAngle(double& angle);
  // Sends the cursor style and angle through the adapter (text boxes send
  // no resize styles).
  void updateLayerMouseStyle();

  // The layer colour: red, white while hovered, green while selected.
  void updateDrawColor();
  // The stem and icon beyond the first edge, and the square the hit test
  // uses, while selected.
  void drawRotationHandle();
  // Projects the points into the view with the camera of the last draw and
  // refreshes the edge handles.
  void updateControlPoint(vkGLDrawContext& context, const KPointList& points);

  // The bold font of the layer texts at the given size in pixels (at least
  // one); its family falls back to the default one where it is missing.
  static QFont layerFont(int pixelSize);

 protected:
  // A textured quad of the image on the first four points (pixels
  // truncated), blended.
  void drawImageLayer(QImage image, const PositionList& points);
  // The text at 14 pixels on an image of the box's size, stretched onto it.
  void drawText(const QString& text);
  // The text at a size from the box height, stretched onto the box.
  void drawTextBoxText(const QString& text);
  // A hook for a picture; nothing is drawn.
  void drawImage(QImage image);
  // Forgets the rotation handle's square, for a draw that shows none.
  void clearRotationBox() { m_rotationBox.clear(); }

  // The record both subclasses write after the drawing's kind and type:
  // the string, the corner count and the corners.
  void writeLayerRecord(QDataStream& stream, const QString& text) const;
  // Reads what writeLayerRecord wrote; the corners are appended (owned by
  // this layer) and the edge handles made when there are none. False, with
  // nothing changed, for a damaged record.
  bool readLayerRecord(QDataStream& stream, QString& text);

 private:
  bool pointHitTest(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second);
  void scheduleCursorReport();
  // Four edge handles, made when there are none yet (owned layers only).
  void ensureEdgeHandles();
  // Draws the image as a quad on the points; `blend` enables blending.
  void drawTexturedQuad(const QImage& image, const PositionList& points, bool blend);

  KPointList m_points;
  KPointList m_auxPoints;
  LayerType m_layerType;
  vkBBox m_rotationBox;
  vkBBox m_outlineBox;
  bool m_rotationEnabled = false;
  int m_selectedHandle = -1;
  int m_selectedCorner = -1;
};

}  // namespace GraphicsVector
}  // namespace KT
