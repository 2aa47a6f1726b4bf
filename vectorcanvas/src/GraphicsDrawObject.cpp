/*
 * Base behaviour for drawable objects: identity, state flags, metadata and a camera snapshot taken
 * from OpenGL. Both draw and updateControlPoint end in updatePointCamera, which reads the viewport
 * and matrices of the current context and, in a 3-D pass that is not picking, projects the moving
 * point to window pixels. The moving point is made on demand by draw or updateMouseMovePoint; both
 * call shared_from_this, so the object must already be owned by a shared_ptr. Many other methods
 * are neutral defaults that do nothing and return a fixed answer.
 */
#include "vectorcanvas/GraphicsDrawObject.h"

#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/VectorCanvas.h"

#include "vkGLDrawContext.h"
#include "vkGenericGLDisplay.h"
#include "vkObject.h"

#include <QMessageLogger>
#include <QOpenGLContext>
#include <QOpenGLFunctions_2_1>
#include <QVector3D>

namespace KT {
namespace GraphicsVector {

// The ID comes from the generator of vkObject. The view matrix is the adapter's at this moment; a
// later change of view does not reach m_ownViewMat from here.
GraphicsDrawObject::GraphicsDrawObject(QObject* parent)
    : QObject(parent),
      m_uniqueID(vkObject::GetUniqueIDGenerator()->fetchOne()),
      m_ownViewMat(GraphicsVectorAdapter::instance()->getCurrentViewMatrixd()) {}

GraphicsDrawObject::~GraphicsDrawObject() = default;

void GraphicsDrawObject::setColor(const QColor& /*first*/, const QColor& second, const QColor& third) {
  m_color3 = second;
  m_color2 = third;
}

void GraphicsDrawObject::setMetaData(const QMap<QString, QVariant>& data, bool overwrite) {
  // Merges key by key and removes nothing. With {a: 1} stored and {a: 2, b: 3} passed in, the
  // result is {a: 1, b: 3} without overwrite and {a: 2, b: 3} with it.
  for (auto it = data.cbegin(); it != data.cend(); ++it)
    if (overwrite || !m_metaData.contains(it.key()))
      m_metaData.insert(it.key(), it.value());
}

bool GraphicsDrawObject::isGraphicsDrawing() const {
  // The flag is a dynamic property of the adapter. Until it is set, the variant is invalid and
  // toBool gives false.
  return GraphicsVectorAdapter::instance()->property("graphicsdrawing").toBool();
}

QList<Vector3Tpl<double>> GraphicsDrawObject::crateQuadsRectangle(const Vector3Tpl<double>& a,
                                                                  const Vector3Tpl<double>& b,
                                                                  const Vector3Tpl<double>& c) const {
  if (!m_canvas)
    return {};
  // The fourth corner closes the parallelogram a, b, c, with b as the corner between the other
  // two. For a = (0, 0, 0), b = (4, 0, 0) and c = (4, 3, 0) it is (0, 3, 0). The sum is done in
  // floats, and the canvas then transforms this corner alone.
  const Vector3Tpl<float> d = Vector3Tpl<float>(a) + Vector3Tpl<float>(c) - Vector3Tpl<float>(b);
  return {a, b, c, m_canvas->exeTransformEntityPosition(QVector3D(d.x, d.y, d.z))};
}

void GraphicsDrawObject::setHover(bool state) { m_hover = state; }

bool GraphicsDrawObject::toBinaryFile(QDataStream& /*stream*/) { return true; }

bool GraphicsDrawObject::fromBinaryFile(QDataStream& /*stream*/) { return true; }

void GraphicsDrawObject::updateOffset(const Vector3Tpl<double>& /*oldOffset*/, const Vector3Tpl<double>& /*newOffset*/) {}

vkBBox GraphicsDrawObject::getBBox(bool /*withGLFeatures*/) { return vkBBox(); }

void GraphicsDrawObject::setGraphicsDrawType(GraphicsDrawType type) { m_drawType = type; }

GraphicsDrawType GraphicsDrawObject::getGraphicsDrawType() { return m_drawType; }

unsigned int GraphicsDrawObject::getUniqueID() const { return m_uniqueID; }

// No check is made that the ID is unused; find and isContainUniqueID compare against whatever is
// set here.
void GraphicsDrawObject::setUniqueID(unsigned int id) { m_uniqueID = id; }

unsigned int GraphicsDrawObject::updateUniqueID() {
  m_uniqueID = vkObject::GetUniqueIDGenerator()->fetchOne();
  return m_uniqueID;
}

bool GraphicsDrawObject::isContainUniqueID(unsigned int id) { return id == m_uniqueID; }

// Copies look, state and canvas onto an existing target. The target keeps its own unique ID, and
// metadata, hover and completeness are not carried over. A null target is handed back as null, so
// a subclass has to make the object first.
std::shared_ptr<GraphicsDrawObject> GraphicsDrawObject::cloneThis(std::shared_ptr<GraphicsDrawObject> target) {
  if (target) {
    target->m_enabled = m_enabled;
    target->m_name = m_name;
    target->setGraphicsDrawType(m_drawType);
    target->m_color2 = m_color2;
    target->m_color3 = m_color3;
    target->m_selected = m_selected;
    target->m_acceptEnableMove = m_acceptEnableMove;
    target->m_visible = m_visible;
    target->m_ownViewMat = m_ownViewMat;
    target->m_canvas = m_canvas;
  }
  return target;
}

bool GraphicsDrawObject::move3D(const Vector3Tpl<double>& /*offset*/) { return false; }

bool GraphicsDrawObject::move2D(const Vector3Tpl<double>& /*offset*/) { return false; }

void GraphicsDrawObject::draw(vkGLDrawContext& context) {
  // Made here and not in the constructor, because shared_from_this works only once a shared_ptr
  // owns the object.
  if (!m_movePoint) {
    m_movePoint = std::make_shared<KPoint>();
    m_movePoint->setParent(shared_from_this());
  }
  updatePointCamera(context);
}

void GraphicsDrawObject::updateControlPoint(vkGLDrawContext& context) { updatePointCamera(context); }

bool GraphicsDrawObject::is2DView(const vkGLDrawContext& context) const {
  // The view is recognised by its exact name, so renaming the display makes this false. A context
  // without a display is neither 2-D nor 3-D.
  return context.display && context.display->getViewName() == QLatin1String("2D View");
}

bool GraphicsDrawObject::is3DView(const vkGLDrawContext& context) const {
  return context.display && context.display->getViewName() == QLatin1String("3D View");
}

void GraphicsDrawObject::updatePointCamera(vkGLDrawContext& context) {
  // Looked up again on each call, since the context may differ between passes. On failure the
  // pointer is null and the camera keeps its previous values.
  m_glFunctions = context.qGLContext ? context.qGLContext->versionFunctions<QOpenGLFunctions_2_1>() : nullptr;
  if (!m_glFunctions) {
    QMessageLogger(__FILE__, __LINE__, Q_FUNC_INFO).debug("Error! context function is null!");
    return;
  }
  // These calls read whatever state is current, so the scene's viewport and matrices must be in
  // place before draw is called.
  m_glFunctions->glGetIntegerv(GL_VIEWPORT, m_camera.viewport);
  m_glFunctions->glGetDoublev(GL_PROJECTION_MATRIX, m_camera.projectionMat.data());
  m_glFunctions->glGetDoublev(GL_MODELVIEW_MATRIX, m_camera.modelViewMat.data());
  const bool threeD = (context.drawingFlags & vkGLDrawContext::DRAW_3D) != 0;
  const bool picking = (context.drawingFlags & vkGLDrawContext::DRAW_PICKING) != 0;
  // Picking and 2-D passes refresh the camera but leave the moving point where the last ordinary
  // 3-D pass put it.
  if (!threeD || picking || !m_movePoint)
    return;
  // pTo2d answers (0, 0, 0) for a point at w = 0 (the eye plane of a
  // perspective); such a point keeps its last window position.
  const Vector3Tpl<double> p = m_movePoint->getPoint3d();
  const double in[4] = {p.x, p.y, p.z, 1.0};
  double eye[4] = {0.0, 0.0, 0.0, 0.0};
  for (int r = 0; r < 4; ++r)
    for (int k = 0; k < 4; ++k)
      eye[r] += m_camera.modelViewMat(r, k) * in[k];
  double w = 0.0;
  // Only the fourth clip coordinate is needed. With the usual perspective last row (0, 0, -1, 0),
  // w equals -eye.z: 5 for a point five units ahead, 0 for one level with the eye. An orthographic
  // last row (0, 0, 0, 1) gives 1.
  for (int k = 0; k < 4; ++k)
    w += m_camera.projectionMat(3, k) * eye[k];
  if (w == 0.0)
    return;
  m_movePoint->setPoint2d(VectorMainipulation::pTo2d(p, m_camera));
}

bool GraphicsDrawObject::acceptSelected(const Vector3Tpl<double>& /*first*/, const Vector3Tpl<double>& /*second*/) {
  return false;
}

bool GraphicsDrawObject::acceptSelected(const QRectF& /*rect*/) { return false; }

bool GraphicsDrawObject::isCompleteGraphics() { return m_complete; }

bool GraphicsDrawObject::isAcceptAdsorption() { return isCompleteGraphics(); }

void GraphicsDrawObject::setCompleteGraphics(bool state) { m_complete = state; }

bool GraphicsDrawObject::updateMouseMovePoint(const Vector3Tpl<double>& position) {
  // Reuses the moving point that draw may already have made, so pointers to it held elsewhere stay
  // valid.
  if (!m_movePoint) {
    m_movePoint = std::make_shared<KPoint>(position);
    m_movePoint->setParent(shared_from_this());
  }
  m_movePoint->setPoint3d(position);
  return true;
}

void GraphicsDrawObject::setAttached(bool state) { m_attached = state; }

bool GraphicsDrawObject::isAttached() { return m_attached; }

// Matches this object alone and returns a new owning reference to it, or null for another ID.
std::shared_ptr<GraphicsDrawObject> GraphicsDrawObject::find(unsigned int id) {
  if (id != m_uniqueID)
    return nullptr;
  return shared_from_this();
}

bool GraphicsDrawObject::resetGraphicsDrawObject() { return false; }

bool GraphicsDrawObject::resetGraphicsElement() { return true; }

bool GraphicsDrawObject::updateGraphicsDrawThis(std::shared_ptr<GraphicsDrawObject> /*source*/) { return false; }

bool GraphicsDrawObject::isAcceptGraphicsDrawUndo() { return true; }

bool GraphicsDrawObject::updateGraphicsPointValid(unsigned int /*index*/, const Vector3Tpl<double>& /*position*/) {
  return true;
}

bool GraphicsDrawObject::updateGraphicsPointComplete(unsigned int /*index*/, const Vector3Tpl<double>& /*position*/) {
  return true;
}

bool GraphicsDrawObject::getKpointContext2DPoint(const Vector3Tpl<double>& /*position*/,
                                                 Vector3Tpl<double>& /*windowPosition*/) {
  return false;
}

}  // namespace GraphicsVector
}  // namespace KT
