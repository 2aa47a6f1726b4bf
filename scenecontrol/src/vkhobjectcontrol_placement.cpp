#include "SceneControlMessages.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkHObject.h"

#include <QDebug>
#include <QVariant>

namespace KT {
namespace SceneControl {

namespace {

// A metadata entry as a QVector3D: held directly or converted; (0, 0, 0)
// when it is missing or does not convert.
QVector3D placementVectorMeta(const vkHObject* object, const QString& key) {
  const QVariant value = object->getMetaData(key);
  if (value.userType() == QMetaType::QVector3D)
    return value.value<QVector3D>();
  if (value.canConvert<QVector3D>())
    return value.value<QVector3D>();
  return QVector3D();
}

Vector3Tpl<double> placementWiden(const QVector3D& v) {
  return {static_cast<double>(v.x()), static_cast<double>(v.y()), static_cast<double>(v.z())};
}

// A dot product of a float corner and a double axis, formed in double and
// rounded to float as the range stores it.
double placementCornerDot(const Vector3Tpl<float>& corner, const Vector3Tpl<double>& axis) {
  const double dot = static_cast<double>(corner.x) * axis.x + static_cast<double>(corner.y) * axis.y +
                     static_cast<double>(corner.z) * axis.z;
  // Through a volatile: GCC 12 at -O2 vectorises the two corners' products
  // of calculateGraphicsEntityAxisRange and drops a plain double -> float ->
  // double round trip there.
  const volatile float rounded = static_cast<float>(dot);
  return static_cast<double>(rounded);
}

}  // namespace

int VKHObjectControl::calculateGraphicsEntityAxisRange(Vector3Tpl<double> axis, Vector2Tpl<double>& range) {
  if (!m_object) {
    qDebug("%s", Messages::kNullObjectOrEmptyList);
    return -1;
  }
  const vkBBox box = m_object->getBB_recursive(false, true);
  range.x = placementCornerDot(box.maxCorner(), axis);
  range.y = placementCornerDot(box.minCorner(), axis);
  return 0;
}

Vector3Tpl<double> VKHObjectControl::exeTransformEntityBoxZ(QVector3D point) {
  if (!m_object) {
    qDebug("%s", Messages::kNullObjectOrEmptyList);
    return {};
  }
  return placementWiden(point);
}

Vector3Tpl<double> VKHObjectControl::exeTransformEntityPosition(QVector3D point) {
  Vector3Tpl<double> p = placementWiden(point);
  if (!m_object)
    return p;
  const Vector3Tpl<double> a = placementWiden(placementVectorMeta(m_object, "axistype"));
  const Vector3Tpl<double> c = placementWiden(placementVectorMeta(m_object, "top_plane_center"));
  Vector2Tpl<double> range;
  calculateGraphicsEntityAxisRange(a, range);
  const double top = range.x;
  if (a.x >= 1.0) {
    p.x = top;
  } else if (a.y >= 1.0) {
    p.y = top;
  } else if (a.z >= 1.0) {
    p.z = top;
  } else if (c.norm() > 0.0 && a.norm2() > 0.0) {
    // Along the axis onto the plane through c perpendicular to it. A zero
    // axis has no plane (the quotient would be NaN) and takes the box top.
    const double s = (c.dot(a) - p.dot(a)) / a.norm2();
    p = p + a * s;
  } else {
    p.z = top;
  }
  return p;
}

}  // namespace SceneControl
}  // namespace KT
