/*
 * Small queries and edits on one held object: listing its children, finding one by a metadata
 * flag, choosing a free child name and adding a scalar field. Each method first checks that an
 * object is held and otherwise returns an empty, null or false result.
 */
#include "scenecontrol/vkhobjectcontrol.h"

#include "SceneControlMessages.h"
#include "vkHObject.h"
#include "vkHObjectCaster.h"
#include "vkPointCloud.h"

#include <QDebug>
#include <QSet>

namespace KT {
namespace SceneControl {

VKHObjectControl::VKHObjectControl(vkHObject* object) : QObject(nullptr), m_object(object) {}

VKHObjectControl::~VKHObjectControl() = default;

std::vector<vkHObject*> VKHObjectControl::getChildren() {
  std::vector<vkHObject*> children;
  if (!m_object)
    return children;
  for (unsigned i = 0; i < m_object->getChildrenNumber(); ++i)
    children.push_back(m_object->getChild(i));
  return children;
}

// Returns the first child whose metadata under the key converts to true; a missing entry converts
// to false and is passed over.
vkHObject* VKHObjectControl::getChildNode(const QString& key) {
  if (!m_object || key.isEmpty())
    return nullptr;
  vkHObject::Container children;
  m_object->filterChildren(children, false, VK_TYPES::OBJECT, false, nullptr);
  for (vkHObject* child : children)
    if (child && child->getMetaData(key).toBool())
      return child;
  return nullptr;
}

// Gives the base followed by the lowest unused number from 1 up: with children A1 and A3, base A
// yields A2. Without an object the name is empty.
QString VKHObjectControl::createChildNodeName(const QString& base) {
  if (!m_object) {
    qDebug("%s", Messages::kNullObjectOrEmptyList);
    return QString();
  }
  vkHObject::Container children;
  m_object->filterChildren(children, false, VK_TYPES::OBJECT, false, nullptr);
  QSet<QString> names;
  for (vkHObject* child : children)
    if (child)
      names.insert(child->getName());
  // At most children.size() candidates are taken, so this ends.
  for (qulonglong i = 1;; ++i) {
    const QString candidate = base + QString::number(i);
    if (!names.contains(candidate))
      return candidate;
  }
}

bool VKHObjectControl::addScalarFeatureField(const QString& name) {
  if (!m_object || name.isEmpty())
    return false;
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(m_object);
  if (!cloud)
    return false;
  const int index = cloud->addScalarField(name.toLatin1().toStdString());
  // Input and output both point at the new field, so later reads and writes through the current
  // field use the same one.
  cloud->setCurrentInScalarField(index);
  cloud->setCurrentOutScalarField(index);
  return true;
}

}  // namespace SceneControl
}  // namespace KT
