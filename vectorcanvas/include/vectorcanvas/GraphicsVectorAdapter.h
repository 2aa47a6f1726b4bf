#pragma once

#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/GraphicsDrawType.h"
#include "vectorcanvas/LayerElement.h"
#include "vectorcanvas/VectorElement.h"
#include "vectorcanvas_export.h"

#include "Vector2Tpl.h"
#include "Vector3Tpl.h"
#include "vkGLCameraParameters.h"
#include "vkGLMatrix.h"

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QUndoCommand;
class QUndoStack;
class vkHObject;

namespace KT {
namespace GraphicsVector {

class GraphicsDrawLineStyle;
class GraphicsDrawMarkingStyle;
class VectorCanvas;

// The process-wide meeting point of the drawing tools: the current tool
// family and its sub-types, the drawing being worked on, the undo stack of
// drawing commands, the live drawing styles, the view's camera and the
// switches and reference values of the interactive tools. It also makes new
// drawables by type and new drawings.
//
// The embedding application writes the dynamic properties
// "graphicsdrawing" (bool), "mouseviewpoint" and "mouselastpvp"
// (QVector3D); this library only reads them.
class VECTORCANVAS_EXPORT GraphicsVectorAdapter : public QObject {
  Q_OBJECT

 public:
  // The one adapter of the process, made on the first call (also when
  // several threads make that call at once) and kept until the process
  // ends, when its styles write config.ini.
  static std::shared_ptr<GraphicsVectorAdapter> instance();

  explicit GraphicsVectorAdapter(QObject* parent = nullptr);
  ~GraphicsVectorAdapter() override;

  // -- tool state: setting the family keeps every sub-type, and setting a
  // sub-type keeps the family. A sub-type getter answers the stored value
  // only while its family is current (0 or -1 otherwise); the `is` forms ask
  // for the family and the value.
  void setGraphicType(EGraphicType type) { m_graphicType = type; }
  EGraphicType getGraphicType() const { return m_graphicType; }
  bool isGraphicType(EGraphicType type) const { return m_graphicType == type; }
  void setDrawElementType(VectorElement::Type type) { m_drawElementType = type; }
  VectorElement::Type getDrawElementType() const;
  bool isDrawElementType(VectorElement::Type type) const;
  void setEditGraphicType(EditType type) { m_editGraphicType = type; }
  EditType getEditGraphicType() const;
  bool isEditGraphicType(EditType type) const;
  void setMarkGraphicType(MarkType type) { m_markGraphicType = type; }
  MarkType getMarkGraphicType() const;
  bool istMarkGraphicType(MarkType type) const;
  void setLayerGraphicType(LayerType type) { m_layerGraphicType = type; }
  LayerType getLayerGraphicType() const;
  bool isLayerGraphicType(LayerType type) const;
  void setOtherGraphicType(OtherType type) { m_otherGraphicType = type; }
  // The stored value whatever the family.
  OtherType getOtherGraphicType() const { return m_otherGraphicType; }
  bool isOtherGraphicType(OtherType type) const;
  void setLayerMouseStyle(LayerElement::LayerMouseStyle style) { m_layerMouseStyle = style; }
  bool isLayerMouseStyle(LayerElement::LayerMouseStyle style) const { return m_layerMouseStyle == style; }

  // -- switches and reference values
  void setAdsorptionGraphicsEnable(bool state) { m_adsorptionEnabled = state; }
  bool isAdsorptionGraphicsEnable() const { return m_adsorptionEnabled; }
  void setSupportMultipleSelected(bool state) { m_multipleSelected = state; }
  bool isSupportMultipleSelected() const { return m_multipleSelected; }
  void setGraphicsSelectModelEnable(bool state) { m_selectModeEnabled = state; }
  bool isGraphicsSelectModelEnable() const { return m_selectModeEnabled; }
  void setAcivateEntityReferenceLine(const bool& state) { m_activeEntityReferenceLine = state; }
  bool isAcivateEntityReferenceLine() const { return m_activeEntityReferenceLine; }
  void setOrthDrawingEnable(const bool& state) { m_orthDrawingEnabled = state; }
  bool isOrthDrawingEnable() const { return m_orthDrawingEnabled; }
  void setGridReferenceLineEnable(const bool& state) { m_gridReferenceLineEnabled = state; }
  bool isGridReferenceLineEnable() const { return m_gridReferenceLineEnabled; }
  void setAcceptUpdateReferencePoint(const bool& state) { m_acceptUpdateReferencePoint = state; }
  void updateOrthDrawReferencePoint(const Vector3Tpl<double>& point) { m_orthDrawReferencePoint = point; }
  Vector3Tpl<double> getOrthDrawReferencePoint() const { return m_orthDrawReferencePoint; }
  void setCurrentMoveGraphics2DOffset(const Vector3Tpl<double>& offset) { m_current2DMoveOffset = offset; }
  Vector3Tpl<double> getCurrentMoveGraphics2DOffset() const { return m_current2DMoveOffset; }
  void setPerpendicularVector(const Vector2Tpl<double>& first, const Vector2Tpl<double>& second);
  void getPerpendicularVector(Vector2Tpl<double>& first, Vector2Tpl<double>& second) const;
  void setCurrentViewMatrixd(const vkGLMatrixd& matrix) { m_currentViewMatrix = matrix; }
  vkGLMatrixd getCurrentViewMatrixd() const { return m_currentViewMatrix; }
  void setGLCameraParameters(vkGLCameraParameters camera) { m_camera = camera; }
  vkGLCameraParameters getGLCameraParameters() const { return m_camera; }
  void setActiveGraphicsDrawObject(const std::shared_ptr<GraphicsDrawObject>& object) { m_activeObject = object; }
  std::shared_ptr<GraphicsDrawObject> getActiveGraphicsDrawObject() const { return m_activeObject; }
  // The drawing being worked on (not owned); null when none.
  void setContextGraphicsVector(VectorCanvas* canvas) { m_canvas = canvas; }
  VectorCanvas* getContextGraphicsVector() const { return m_canvas; }
  QUndoStack* getContextCommandStack() const { return m_commandStack; }

  // -- the object cache
  QList<std::shared_ptr<GraphicsDrawObject>> getGraphicsObjectCache() const { return m_objectCache; }
  void assignGraphicsObjectCache(const QList<std::shared_ptr<GraphicsDrawObject>>& objects) { m_objectCache = objects; }
  void clearGraphicsObjectCache() { m_objectCache.clear(); }

  // -- the live styles (empty when the adapter holds none)
  std::weak_ptr<GraphicsDrawLineStyle> getContextGraphicsDrawLineStyle() const { return m_lineStyle; }
  std::weak_ptr<GraphicsDrawMarkingStyle> getContextGraphicsDrawMarkingStyle() const { return m_markingStyle; }

  // -- derived queries
  // The stroke width of shapes: (line width + 0.2) x 3.5 + 0.5; 0.5 without
  // a line style.
  double getGraphicVectorElementWidth() const;
  // Orthogonal drawing applies: drawing shapes other than arcs (3),
  // two-point rectangles (4) and three-point circles (6), with orthogonal
  // drawing on, the reference point open to updates and the entity
  // reference line active.
  bool isOrthDrawingEnableValid() const;
  // The current drawing's offset (the global shift of its cloud); zero
  // without a drawing.
  Vector3Tpl<double> getAcivateEntityGlobalShift() const;
  // True without a drawing; otherwise whether the single-precision sum of
  // the drawing's section axis is 1 within 2^-50.
  bool exeCheckSectionFixedAxis() const;
  // -1 without a drawing. Otherwise `up` is the drawing's up vector and,
  // for a section axis whose x, y or z is 1 within 2^-50, `axis` is that
  // unit axis and the result 4, 2 or 0; for any other axis, `axis` is the
  // axis as it is and the result -1.
  int getSectionGraphicsEntityLookat(Vector3Tpl<double>& axis, Vector3Tpl<double>& up) const;
  int getCurrentSelectVectorSize() const { return 0; }

  // -- undo stack
  // Pushes the command (the stack owns it and runs its redo at once); 0.
  int appendCommand(QUndoCommand* command);
  void exeUndo();
  void exeRedo();
  bool canUndo() const;
  bool canRedo() const;
  int getCommandCount() const;
  // Deletes every command without undoing it.
  void clearCommand();
  // The stack's clean state.
  bool isHasSave() const;
  // Undoes every command, empties the stack and marks the current drawing's
  // drawables saved; true.
  bool saveGraphics();
  // Empties the stack without undoing and marks the current drawing's
  // drawables saved; true.
  bool savleGraphicsAll();

  // -- factories: a new drawable of the code, bound to the current drawing
  // (null included); empty for a code that makes none. A shape also gets the
  // metadata "axistype", the drawing's section axis, when there is a
  // drawing.
  std::shared_ptr<VectorElement> createVectorElement(VectorElement::Type type);
  std::shared_ptr<AnnotationElement> createAnnotationElement(MarkType type);
  std::shared_ptr<LayerElement> createLayerElement(LayerType type);
  // A new drawing (the caller or `parent` owns it): enabled, named, with
  // the metadata "graphicsentitydxf" = true, and made an owned child of
  // `parent` when one is given. It is not made the current drawing.
  VectorCanvas* createGraphicsVector(vkHObject* parent, const QString& name);

 signals:
  void signalMousePickupGraphicsChanged(std::shared_ptr<GraphicsDrawObject> pGraphicsObject);
  void signalGraphicsDrawObjectChanged();
  void signalLayerMouseStyleChanged(LayerElement::LayerMouseStyle enMouseStyle, double angle);

 private:
  EGraphicType m_graphicType = GraphicNone;
  VectorElement::Type m_drawElementType = VectorElement::VectorNone;
  EditType m_editGraphicType = static_cast<EditType>(-1);
  MarkType m_markGraphicType = MarkNone;
  LayerType m_layerGraphicType = LayerNone;
  OtherType m_otherGraphicType = static_cast<OtherType>(-1);
  QUndoStack* m_commandStack;
  VectorCanvas* m_canvas = nullptr;
  vkGLCameraParameters m_camera;
  std::shared_ptr<GraphicsDrawObject> m_activeObject;
  std::shared_ptr<GraphicsDrawLineStyle> m_lineStyle;
  std::shared_ptr<GraphicsDrawMarkingStyle> m_markingStyle;
  bool m_adsorptionEnabled = false;
  bool m_multipleSelected = false;
  bool m_activeEntityReferenceLine = false;
  bool m_orthDrawingEnabled = true;
  Vector3Tpl<double> m_orthDrawReferencePoint;
  bool m_acceptUpdateReferencePoint = false;
  bool m_gridReferenceLineEnabled = true;
  bool m_selectModeEnabled = true;
  Vector2Tpl<double> m_perpendicular1;
  Vector2Tpl<double> m_perpendicular2;
  vkGLMatrixd m_currentViewMatrix;
  LayerElement::LayerMouseStyle m_layerMouseStyle = static_cast<LayerElement::LayerMouseStyle>(-1);
  QList<std::shared_ptr<GraphicsDrawObject>> m_objectCache;
  Vector3Tpl<double> m_current2DMoveOffset;
};

}  // namespace GraphicsVector
}  // namespace KT
