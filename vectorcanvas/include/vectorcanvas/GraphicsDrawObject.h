#pragma once

#include "vectorcanvas/GraphicsDrawType.h"
#include "vectorcanvas_export.h"

#include "Vector3Tpl.h"
#include "vkBBox.h"
#include "vkGLCameraParameters.h"
#include "vkGLMatrix.h"

#include <QColor>
#include <QList>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <memory>

class QDataStream;
class QOpenGLFunctions_2_1;
struct vkGLDrawContext;

namespace KT {
namespace GraphicsVector {

class KPoint;
class VectorCanvas;

// The root of everything drawn over the host's views: shapes, annotations,
// layers and control points. It carries the state every drawable shares
// (identity, flags, colours, name, metadata, the parent link, the camera of
// the last pass and the drawing it belongs to) and the virtual interface
// the drawing view and the undo commands call. Always held by a
// std::shared_ptr: find() takes shared_from_this() and throws
// std::bad_weak_ptr on an object no shared pointer owns.
class VECTORCANVAS_EXPORT GraphicsDrawObject : public QObject, public std::enable_shared_from_this<GraphicsDrawObject> {
  Q_OBJECT

 public:
  // The ID comes from the host's shared counter (the one of its scene
  // objects), the own view matrix from the adapter's current one.
  explicit GraphicsDrawObject(QObject* parent = nullptr);
  ~GraphicsDrawObject() override;

  QString getName() const { return m_name; }
  void setName(const QString& name) { m_name = name; }
  // The owner of a control point; empty when there is none or it is gone
  // (the link does not keep the owner alive).
  std::shared_ptr<GraphicsDrawObject> getParent() const { return m_parent.lock(); }
  void setParent(const std::shared_ptr<GraphicsDrawObject>& parent) { m_parent = parent; }
  bool isAcceptEnableMove() const { return m_acceptEnableMove; }
  void setAcceptEnableMove(bool state) { m_acceptEnableMove = state; }
  bool isHover() const { return m_hover; }
  bool isSaved() const { return m_saved; }
  void setSaved(bool state) { m_saved = state; }
  // The setters return their argument.
  bool isSelected() const { return m_selected; }
  bool setSelected(bool state) { return m_selected = state; }
  bool isVisiable() const { return m_visible; }
  bool setVisible(bool state) { return m_visible = state; }
  bool isEnable() const { return m_enabled; }
  bool setEnable(bool state) { return m_enabled = state; }
  bool isDrawOwn() const { return m_drawOwn; }
  void setDrawOwn(bool state) { m_drawOwn = state; }
  bool isGraphicsDrawType(GraphicsDrawType type) const { return m_drawType == type; }
  // The first argument is not stored; the third colour takes the second
  // argument and the second colour the third.
  void setColor(const QColor& first, const QColor& second, const QColor& third);
  void setContextGraphicsVector(VectorCanvas* canvas) { m_canvas = canvas; }
  VectorCanvas* getContextGraphicsVector() const { return m_canvas; }
  std::shared_ptr<KPoint> getMoveKpoint() const { return m_movePoint; }
  void setMoveKpoint(const std::shared_ptr<KPoint>& point) { m_movePoint = point; }
  vkGLMatrixd getOwnViewMatd() const { return m_ownViewMat; }
  void setOwnViewMatd(const vkGLMatrixd& matrix) { m_ownViewMat = matrix; }
  // An invalid QVariant for a key that is not there.
  QVariant getMetaData(const QString& key) const { return m_metaData.value(key); }
  void setMetaData(const QString& key, const QVariant& value) { m_metaData.insert(key, value); }
  // Each entry of `data` is written when `overwrite` is set or its key is
  // not there yet.
  void setMetaData(const QMap<QString, QVariant>& data, bool overwrite);
  // The adapter's dynamic property "graphicsdrawing" as a bool.
  bool isGraphicsDrawing() const;
  // a, b, c and the fourth corner of their parallelogram, a + c - b (in
  // single precision, put onto the drawing's plane); empty without a
  // drawing.
  QList<Vector3Tpl<double>> crateQuadsRectangle(const Vector3Tpl<double>& a, const Vector3Tpl<double>& b,
                                                const Vector3Tpl<double>& c) const;

  // -- the interface every drawable overrides, in this order ----------------
  virtual void setHover(bool state);
  // The object's own data in a drawing's storage; nothing here.
  virtual bool toBinaryFile(QDataStream& stream);
  virtual bool fromBinaryFile(QDataStream& stream);
  // The drawing's global shift moved from `oldOffset` to `newOffset`.
  virtual void updateOffset(const Vector3Tpl<double>& oldOffset, const Vector3Tpl<double>& newOffset);
  // Empty (invalid) here.
  virtual vkBBox getBBox(bool withGLFeatures);
  virtual void setGraphicsDrawType(GraphicsDrawType type);
  virtual GraphicsDrawType getGraphicsDrawType();
  virtual unsigned int getUniqueID() const;
  virtual void setUniqueID(unsigned int id);
  // Takes the next ID of the host's counter and returns it.
  virtual unsigned int updateUniqueID();
  virtual bool isContainUniqueID(unsigned int id);
  // Copies into a non-empty target the enabled flag, name, draw type, the
  // second and third colour, the selected, accept-enable-move and visible
  // flags, the own view matrix and the drawing; returns the target.
  virtual std::shared_ptr<GraphicsDrawObject> cloneThis(std::shared_ptr<GraphicsDrawObject> target);
  virtual bool move3D(const Vector3Tpl<double>& offset);
  virtual bool move2D(const Vector3Tpl<double>& offset);
  // Every drawable draws itself; the body here, which overriding classes
  // call first, makes the move point on first use (a default control point
  // whose parent is this object) and takes the camera of the pass.
  virtual void draw(vkGLDrawContext& context) = 0;
  // Takes the camera of the pass (updatePointCamera).
  virtual void updateControlPoint(vkGLDrawContext& context);
  virtual bool acceptSelected(const Vector3Tpl<double>& first, const Vector3Tpl<double>& second);
  virtual bool acceptSelected(const QRectF& rect);
  virtual bool isCompleteGraphics();
  // Whether snapping may use the object: isCompleteGraphics() here.
  virtual bool isAcceptAdsorption();
  virtual void setCompleteGraphics(bool state);
  // Puts the move point (made at `position` when there is none yet) at
  // `position`; true.
  virtual bool updateMouseMovePoint(const Vector3Tpl<double>& position);
  virtual void setAttached(bool state);
  virtual bool isAttached();
  // The object itself when the ID is its own, else empty.
  virtual std::shared_ptr<GraphicsDrawObject> find(unsigned int id);
  virtual bool resetGraphicsDrawObject();
  virtual bool resetGraphicsElement();
  // Takes the state of `source` into this object; nothing here (false).
  virtual bool updateGraphicsDrawThis(std::shared_ptr<GraphicsDrawObject> source);
  virtual bool isAcceptGraphicsDrawUndo();
  virtual bool updateGraphicsPointValid(unsigned int index, const Vector3Tpl<double>& position);
  virtual bool updateGraphicsPointComplete(unsigned int index, const Vector3Tpl<double>& position);
  virtual bool getKpointContext2DPoint(const Vector3Tpl<double>& position, Vector3Tpl<double>& windowPosition);

 protected:
  // Whether the pass's view is the host's "2D View" / "3D View" (exact
  // names); false without a view.
  bool is2DView(const vkGLDrawContext& context) const;
  bool is3DView(const vkGLDrawContext& context) const;
  // Takes the GL 2.1 functions of the pass's context and its viewport,
  // projection and model-view matrix into the camera snapshot; in a 3-D
  // pass that is not a pick, also the move point's window position under
  // that camera. Without a GL context it logs (debug) and keeps the
  // snapshot.
  void updatePointCamera(vkGLDrawContext& context);

  // The camera of the last pass and the GL functions of the context drawn in.
  const vkGLCameraParameters& cameraSnapshot() const { return m_camera; }
  vkGLCameraParameters& cameraSnapshot() { return m_camera; }
  QOpenGLFunctions_2_1* glFunctions() const { return m_glFunctions; }
  void setGlFunctions(QOpenGLFunctions_2_1* functions) { m_glFunctions = functions; }

  QColor m_color1{128, 128, 128, 255};
  QColor m_color2{128, 128, 128, 255};
  QColor m_color3{128, 128, 128, 255};
  bool m_saved = false;
  bool m_visible = true;
  bool m_selected = false;
  bool m_enabled = true;
  bool m_hover = false;
  GraphicsDrawType m_drawType = GraphicsDrawVector;
  unsigned int m_uniqueID;
  QString m_name;
  bool m_attached = false;
  bool m_complete = false;
  bool m_acceptEnableMove = false;
  bool m_drawOwn = false;

 private:
  vkGLCameraParameters m_camera;
  QOpenGLFunctions_2_1* m_glFunctions = nullptr;
  std::shared_ptr<KPoint> m_movePoint;
  // Weak, so that an owner and the control point whose parent it is do not
  // keep each other alive.
  std::weak_ptr<GraphicsDrawObject> m_parent;
  QMap<QString, QVariant> m_metaData;
  vkGLMatrixd m_ownViewMat;
  VectorCanvas* m_canvas = nullptr;
};

}  // namespace GraphicsVector
}  // namespace KT
