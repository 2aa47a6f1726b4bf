/*
 * Keeps the list of drawn objects and moves points onto the top plane of a related entity.
 * updateVectorProperty must run first: it stores the box, axis and plane centre that
 * exeTransformEntityPosition uses.
 */
#include "vectorcanvas/VectorCanvas.h"

#include "manipulation/SinglePrecision.h"

#include "vkHObjectCaster.h"

#include <QVariant>

#include <algorithm>

namespace KT {
namespace GraphicsVector {

namespace {

// Missing or unconvertible metadata gives a zero vector; for the axis, that makes
// exeTransformEntityPosition return its point unchanged.
QVector3D vectorValue(const vkHObject& entity, const QString& key) {
  QVariant value = entity.getMetaData(key);
  if (value.userType() == QMetaType::QVector3D)
    return value.value<QVector3D>();
  if (!value.isValid() || !value.convert(QMetaType::QVector3D))
    return QVector3D();
  return value.value<QVector3D>();
}

}  // namespace

VectorCanvas::VectorCanvas() : vkInteractor(), vkPointCloud() {
  setEnabled(true);
  setVisible(true);
  lockVisibility(true);
  vkPointCloud::setSelected(false);
  setName(QStringLiteral("Vectors"));
}

VectorCanvas::~VectorCanvas() = default;

void VectorCanvas::setOffset(const Vector3Tpl<double>& offset) {
  const Vector3Tpl<double> old = m_offset;
  m_offset = offset;
  for (const auto& object : m_graphics)
    if (object)
      object->updateOffset(old, m_offset);
}

bool VectorCanvas::appendGraphics(const std::shared_ptr<GraphicsDrawObject>& object) {
  m_graphics.push_back(object);
  return true;
}

bool VectorCanvas::removeGraphics(const std::weak_ptr<GraphicsDrawObject>& object) {
  const std::shared_ptr<GraphicsDrawObject> held = object.lock();
  if (!held)
    return false;
  // Only the first match is erased; an object appended twice stays once.
  const auto it = std::find(m_graphics.begin(), m_graphics.end(), held);
  if (it == m_graphics.end())
    return false;
  m_graphics.erase(it);
  return true;
}

bool VectorCanvas::exeSavedAll() {
  for (const auto& object : m_graphics)
    if (object)
      object->setSaved(true);
  return true;
}

Vector3Tpl<double> VectorCanvas::exeTransformEntityPosition(const QVector3D& point) const {
  Vector3Tpl<double> r(point.x(), point.y(), point.z());
  const Vector3Tpl<double> n(m_axis.x(), m_axis.y(), m_axis.z());
  const CCVector3& top = m_relationBox.maxCorner();
  const double level = manipulation_detail::roundToFloat(double(top.x) * n.x + double(top.y) * n.y + double(top.z) * n.z);
  // An axis along positive x, y or z just replaces that coordinate with the level of the box's top
  // corner.
  if (m_axis.x() >= 1.0f) {
    r.x = level;
  } else if (m_axis.y() >= 1.0f) {
    r.y = level;
  } else if (m_axis.z() >= 1.0f) {
    r.z = level;
  } else {
    const double nn = n.dot(n);
    // No plane without a normal: the point stays as it is.
    if (nn == 0.0)
      return r;
    const Vector3Tpl<double> c(m_topPlaneCenter.x(), m_topPlaneCenter.y(), m_topPlaneCenter.z());
    // Moves the point along n until it meets the plane through c. With n = (0,0,-1), c = (0,0,5)
    // and r = (1,2,3), t is -2 and the result is (1,2,5).
    const double t = (c.dot(n) - r.dot(n)) / nn;
    r += n * t;
  }
  return r;
}

void VectorCanvas::updateVectorProperty(vkHObject* entity) {
  if (!entity)
    return;
  m_relationBox = entity->getBB_recursive(false, true);
  m_axis = vectorValue(*entity, QStringLiteral("axistype"));
  m_topPlaneCenter = vectorValue(*entity, QStringLiteral("top_plane_center"));
  m_upPos = vectorValue(*entity, QStringLiteral("upPos"));
  // An entity that is not a point cloud leaves the current offset as it was.
  if (vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(entity))
    setOffset(cloud->getGlobalShift());
}

}  // namespace GraphicsVector
}  // namespace KT
