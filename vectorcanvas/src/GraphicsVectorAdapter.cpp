/*
 * Holds the drawing state shared by the whole program and builds the elements that get drawn. One
 * mode value, m_graphicType, decides which of the stored tool choices counts: queries about
 * another mode's tool answer with a none value or false. The factories turn a type into a new
 * element and tie it to the active canvas, so the canvas should be set before they are called.
 * Edits pass through one undo stack, owned here. The style objects load their settings when the
 * adapter is made and store them when they are destroyed.
 */
#include "vectorcanvas/GraphicsVectorAdapter.h"

#include "vectorcanvas/Angle3PointAnnotation.h"
#include "vectorcanvas/AngleAnnotation.h"
#include "vectorcanvas/ArcLine.h"
#include "vectorcanvas/AreaAnnotation.h"
#include "vectorcanvas/CoordinateAnnotation.h"
#include "vectorcanvas/GraphicsDrawLineStyle.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"
#include "vectorcanvas/ImageAnnotation.h"
#include "vectorcanvas/ImageLayer.h"
#include "vectorcanvas/LengthAnnotation.h"
#include "vectorcanvas/Line.h"
#include "vectorcanvas/Polyline.h"
#include "vectorcanvas/Rectangle2.h"
#include "vectorcanvas/Rectangle3.h"
#include "vectorcanvas/Round2.h"
#include "vectorcanvas/Round3.h"
#include "vectorcanvas/RoundR.h"
#include "vectorcanvas/TextLayer.h"
#include "vectorcanvas/VectorCanvas.h"

#include "vkHObject.h"

#include <QUndoCommand>
#include <QUndoStack>
#include <QVariant>
#include <QVector3D>

#include <cmath>

namespace KT {
namespace GraphicsVector {

namespace {

// 2^-50: the tolerance of the section-axis tests.
constexpr double kAxisTolerance = 8.881784197001252e-16;

// Neighbouring floats around 1 differ by about 6e-8, far more than the tolerance, so in effect
// this accepts exactly 1.0f. A component of 0.9999999 fails.
bool isOne(float value) { return std::fabs(static_cast<double>(value) - 1.0) <= kAxisTolerance; }

}  // namespace

std::shared_ptr<GraphicsVectorAdapter> GraphicsVectorAdapter::instance() {
  // Made once, under the language's guarantee for concurrent first calls;
  // destroyed at the end of the process, after what its construction used.
  static const std::shared_ptr<GraphicsVectorAdapter> adapter = std::make_shared<GraphicsVectorAdapter>();
  return adapter;
}

// The stack has no QObject parent, so the destructor must delete it. Making the two styles reads
// the settings file.
GraphicsVectorAdapter::GraphicsVectorAdapter(QObject* parent)
    : QObject(parent),
      m_commandStack(new QUndoStack()),
      m_lineStyle(std::make_shared<GraphicsDrawLineStyle>()),
      m_markingStyle(std::make_shared<GraphicsDrawMarkingStyle>()) {}

GraphicsVectorAdapter::~GraphicsVectorAdapter() { delete m_commandStack; }

// The stored element type survives a change of mode but is hidden until the mode is
// GraphicDrawVector again.
VectorElement::Type GraphicsVectorAdapter::getDrawElementType() const {
  return m_graphicType == GraphicDrawVector ? m_drawElementType : VectorElement::VectorNone;
}

bool GraphicsVectorAdapter::isDrawElementType(VectorElement::Type type) const {
  return m_graphicType == GraphicDrawVector && m_drawElementType == type;
}

EditType GraphicsVectorAdapter::getEditGraphicType() const {
  // The value -1 stands for no edit tool, so callers must compare with it before using the result
  // as a tool.
  return m_graphicType == GraphicEdit ? m_editGraphicType : static_cast<EditType>(-1);
}

bool GraphicsVectorAdapter::isEditGraphicType(EditType type) const {
  return m_graphicType == GraphicEdit && m_editGraphicType == type;
}

MarkType GraphicsVectorAdapter::getMarkGraphicType() const {
  return m_graphicType == GraphicMark ? m_markGraphicType : MarkNone;
}

bool GraphicsVectorAdapter::istMarkGraphicType(MarkType type) const {
  return m_graphicType == GraphicMark && m_markGraphicType == type;
}

LayerType GraphicsVectorAdapter::getLayerGraphicType() const {
  return m_graphicType == GraphicLayer ? m_layerGraphicType : LayerNone;
}

bool GraphicsVectorAdapter::isLayerGraphicType(LayerType type) const {
  return m_graphicType == GraphicLayer && m_layerGraphicType == type;
}

bool GraphicsVectorAdapter::isOtherGraphicType(OtherType type) const {
  return m_graphicType == GraphicOther && m_otherGraphicType == type;
}

// Stored as given, without scaling; KPoint normalises the vectors when it draws its T-shaped
// glyph.
void GraphicsVectorAdapter::setPerpendicularVector(const Vector2Tpl<double>& first, const Vector2Tpl<double>& second) {
  m_perpendicular1 = first;
  m_perpendicular2 = second;
}

void GraphicsVectorAdapter::getPerpendicularVector(Vector2Tpl<double>& first, Vector2Tpl<double>& second) const {
  first = m_perpendicular1;
  second = m_perpendicular2;
}

double GraphicsVectorAdapter::getGraphicVectorElementWidth() const {
  if (!m_lineStyle)
    return 0.5;
  // Turns the configured line width into a drawing width. The default 0.25 gives (0.25 + 0.2) *
  // 3.5 + 0.5 = 2.075, and a width of 0 still gives 1.2.
  return (m_lineStyle->getLineWidth() + 0.2) * 3.5 + 0.5;
}

bool GraphicsVectorAdapter::isOrthDrawingEnableValid() const {
  // All conditions must hold at once: draw mode, the option switched on, a reference point that
  // may be updated and a reference line. Arc lines, Rectangle2 and Round3 are excluded whatever
  // the option says.
  return m_graphicType == GraphicDrawVector && m_orthDrawingEnabled && m_acceptUpdateReferencePoint &&
         m_activeEntityReferenceLine && m_drawElementType != VectorElement::VectorArcLine &&
         m_drawElementType != VectorElement::VectorRectangle2 && m_drawElementType != VectorElement::VectorRound3;
}

Vector3Tpl<double> GraphicsVectorAdapter::getAcivateEntityGlobalShift() const {
  // Without a canvas a default-constructed vector stands in for the offset.
  return m_canvas ? m_canvas->offset() : Vector3Tpl<double>();
}

bool GraphicsVectorAdapter::exeCheckSectionFixedAxis() const {
  if (!m_canvas)
    return true;
  const QVector3D axis = m_canvas->axis();
  return isOne(axis.x() + axis.y() + axis.z());
}

// Reports the section direction as a code: 4 for x, 2 for y, 0 for z and -1 for anything else. For
// an oblique axis, up and axis are still filled with the canvas values. Without a canvas the
// answer is also -1 but neither output is written, so callers must initialise them.
int GraphicsVectorAdapter::getSectionGraphicsEntityLookat(Vector3Tpl<double>& axis, Vector3Tpl<double>& up) const {
  if (!m_canvas)
    return -1;
  const QVector3D a = m_canvas->axis();
  const QVector3D u = m_canvas->upPos();
  up = Vector3Tpl<double>(u.x(), u.y(), u.z());
  // Tests the signed component, so an axis of (-1, 0, 0) does not count as x and ends in the
  // oblique case below.
  if (isOne(a.x())) {
    axis = Vector3Tpl<double>(1, 0, 0);
    return 4;
  }
  if (isOne(a.y())) {
    axis = Vector3Tpl<double>(0, 1, 0);
    return 2;
  }
  if (isOne(a.z())) {
    axis = Vector3Tpl<double>(0, 0, 1);
    return 0;
  }
  axis = Vector3Tpl<double>(a.x(), a.y(), a.z());
  return -1;
}

int GraphicsVectorAdapter::appendCommand(QUndoCommand* command) {
  // QUndoStack takes ownership and calls redo on the command at once, so the caller must not
  // delete it or apply the change beforehand. Commands that had been undone are discarded.
  m_commandStack->push(command);
  return 0;
}

void GraphicsVectorAdapter::exeUndo() { m_commandStack->undo(); }

void GraphicsVectorAdapter::exeRedo() { m_commandStack->redo(); }

bool GraphicsVectorAdapter::canUndo() const { return m_commandStack->canUndo(); }

bool GraphicsVectorAdapter::canRedo() const { return m_commandStack->canRedo(); }

int GraphicsVectorAdapter::getCommandCount() const { return m_commandStack->count(); }

void GraphicsVectorAdapter::clearCommand() { m_commandStack->clear(); }

// An empty stack counts as clean, so this is true at the start and again after clearCommand.
bool GraphicsVectorAdapter::isHasSave() const { return m_commandStack->isClean(); }

bool GraphicsVectorAdapter::saveGraphics() {
  while (m_commandStack->canUndo())
    m_commandStack->undo();
  m_commandStack->clear();
  if (m_canvas)
    m_canvas->exeSavedAll();
  return true;
}

bool GraphicsVectorAdapter::savleGraphicsAll() {
  // Clearing first drops the history, so edits made before this call can no longer be undone.
  m_commandStack->clear();
  if (m_canvas)
    m_canvas->exeSavedAll();
  return true;
}

// Maps a type to its class; a type without a case gives null, which callers must check. A new
// shape needs a case here before drawing or trimming can create it.
std::shared_ptr<VectorElement> GraphicsVectorAdapter::createVectorElement(VectorElement::Type type) {
  std::shared_ptr<VectorElement> element;
  switch (type) {
    case VectorElement::VectorLine:
      element = std::make_shared<Line>();
      break;
    case VectorElement::VectorPolyline:
      element = std::make_shared<Polyline>();
      break;
    case VectorElement::VectorArcLine:
      element = std::make_shared<ArcLine>();
      break;
    case VectorElement::VectorRectangle2:
      element = std::make_shared<Rectangle2>();
      break;
    case VectorElement::VectorRectangle3:
      element = std::make_shared<Rectangle3>();
      break;
    case VectorElement::VectorRound3:
      element = std::make_shared<Round3>();
      break;
    case VectorElement::VectorRound2:
      element = std::make_shared<Round2>();
      break;
    case VectorElement::VectorRoundR:
      element = std::make_shared<RoundR>();
      break;
    default:
      return nullptr;
  }
  // Runs with a null canvas too. The axis, by contrast, can be read only from a real one, so
  // without a canvas the element has no axistype entry from here.
  element->setContextGraphicsVector(m_canvas);
  if (m_canvas)
    element->setMetaData(QStringLiteral("axistype"), QVariant::fromValue(m_canvas->axis()));
  return element;
}

// Follows the same pattern as createVectorElement but stores no axis in the metadata.
std::shared_ptr<AnnotationElement> GraphicsVectorAdapter::createAnnotationElement(MarkType type) {
  std::shared_ptr<AnnotationElement> element;
  switch (type) {
    case MarkCoordinate:
      element = std::make_shared<CoordinateAnnotation>();
      break;
    case MarkAngle:
      element = std::make_shared<AngleAnnotation>();
      break;
    case MarkLength:
      element = std::make_shared<LengthAnnotation>();
      break;
    case MarkArea:
      element = std::make_shared<AreaAnnotation>();
      break;
    case MarkAngle3Point:
      element = std::make_shared<Angle3PointAnnotation>();
      break;
    case MarkImage:
      element = std::make_shared<ImageAnnotation>();
      break;
    default:
      return nullptr;
  }
  element->setContextGraphicsVector(m_canvas);
  return element;
}

// Image and text are the two layer kinds built here; any other value returns null.
std::shared_ptr<LayerElement> GraphicsVectorAdapter::createLayerElement(LayerType type) {
  std::shared_ptr<LayerElement> element;
  switch (type) {
    case LayerImage:
      element = std::make_shared<ImageLayer>();
      break;
    case LayerText:
      element = std::make_shared<TextLayer>();
      break;
    default:
      return nullptr;
  }
  element->setContextGraphicsVector(m_canvas);
  return element;
}

VectorCanvas* GraphicsVectorAdapter::createGraphicsVector(vkHObject* parent, const QString& name) {
  auto* canvas = new VectorCanvas();
  canvas->setEnabled(true);
  canvas->setName(name);
  // The qualified call picks the overload from vkObject, which a function of the same name further
  // down the class hierarchy could otherwise hide.
  canvas->vkObject::setMetaData(QStringLiteral("graphicsentitydxf"), true);
  // The flags make the parent responsible for the canvas. With no parent, the caller receives a
  // raw pointer that nothing here will delete. The new canvas does not become the adapter's active
  // one.
  if (parent)
    parent->addChild(canvas, vkHObject::DP_LINK | vkHObject::DP_PARENT_OF_OTHER, -1);
  return canvas;
}

}  // namespace GraphicsVector
}  // namespace KT
