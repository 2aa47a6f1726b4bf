/*
 * Writes and reads the point classes kept in the "Classification" field, and moves a classified
 * cloud between indoor class groups. The two extracting methods share classOfValue and
 * classifyClone, so a point has the same class in both. For a class change, setClassifyTypeChange
 * renumbers the siblings and updates colour, name and metadata, then switchIndoorClassifyType
 * hangs the cloud under another group. That move expects the tree root, group, cloud, with the
 * class in the group's "indoortype" and the cloud's place in its "index".
 */
#include "SceneControlMessages.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkColor.h"
#include "vkHObject.h"
#include "vkHObjectCaster.h"
#include "vkPointCloud.h"
#include "vkUniqueIDGenerator.h"

#include <QDebug>

#include <cmath>
#include <set>

namespace KT {
namespace SceneControl {

namespace {

const char* const kClassFieldName = "Classification";

// The class field of the cloud, created when missing (-1 when the host gives
// none).
int classifyFieldIndex(vkPointCloud* cloud) {
  // Adding is tried first; a negative index leads to a lookup by name, which finds a field that is
  // already there.
  int index = cloud->addScalarField(kClassFieldName);
  if (index < 0)
    index = cloud->getScalarFieldIndexByName(kClassFieldName);
  return index;
}

// A point's class: its value truncated toward zero. False for a value that
// has no int class (NaN, infinite or beyond the int range), which then
// belongs to no class rather than to an undefined one.
bool classOfValue(float value, int* code) {
  // Truncation puts 7.9 into class 7, and both -0.5 and 0.9 into class 0.
  const double v = std::trunc(static_cast<double>(value));
  // The range test is written as a negation because every comparison with NaN is false, so NaN is
  // refused too. It must come before the cast, which is undefined for values outside int.
  if (!(v >= -2147483648.0 && v <= 2147483647.0))
    return false;
  *code = static_cast<int>(v);
  return true;
}

// The partial clone of `cloud` from the indices, shared with the caller;
// null when the host gives none.
std::shared_ptr<vkPointCloud> classifyClone(vkPointCloud* cloud, const std::vector<unsigned>& indices) {
  VKCoreLib::ReferenceCloud selection(cloud);
  // Space is reserved up front, so a failure is noticed before any index is added.
  if (!selection.reserve(static_cast<unsigned>(indices.size())))
    return nullptr;
  for (unsigned index : indices)
    selection.addPointIndex(index);
  return std::shared_ptr<vkPointCloud>(cloud->partialClone(&selection));
}

struct IndoorClass {
  const char* name;  // English source text of the translated class name
  vkColor::Rgb colour;
};

// The names are only marked for translation here; the caller looks them up with tr(), in the
// context named in the macro. A code without a case of its own gets the name "Unknown" and white.
IndoorClass indoorClass(int code) {
  switch (code) {
    case 0:
      return {QT_TRANSLATE_NOOP("KT::SceneControl::VKHObjectControl", "Other"), vkColor::Rgb(170, 170, 170)};
    case 7:
      return {QT_TRANSLATE_NOOP("KT::SceneControl::VKHObjectControl", "Ceiling"), vkColor::Rgb(100, 149, 237)};
    case 17:
      return {QT_TRANSLATE_NOOP("KT::SceneControl::VKHObjectControl", "Wall"), vkColor::Rgb(210, 180, 140)};
    case 20:
      return {QT_TRANSLATE_NOOP("KT::SceneControl::VKHObjectControl", "Floor"), vkColor::Rgb(139, 69, 19)};
    default:
      return {QT_TRANSLATE_NOOP("KT::SceneControl::VKHObjectControl", "Unknown"), vkColor::Rgb(255, 255, 255)};
  }
}

}  // namespace

// Gives every point of the cloud the same class and returns that same cloud, not a copy. The field
// is created if needed, and code 0 also paints the cloud white.
vkPointCloud* VKHObjectControl::exePointCloudClassify(vkPointCloud* cloud, int code) {
  if (!cloud)
    return nullptr;
  const int index = classifyFieldIndex(cloud);
  cloud->setCurrentDisplayedScalarField(index);
  vkScalarField* field = cloud->getScalarField(index);
  if (field)
    field->fill(static_cast<float>(code));
  if (code == 0)
    cloud->setColor(vkColor::Rgb(255, 255, 255));
  // The stored minimum and maximum have to be refreshed after the fill, which replaced the values
  // they describe.
  if (field)
    field->computeMinAndMax();
  cloud->showSF(false);
  return cloud;
}

// Splits the held cloud into one clone per class found. Values 2.0, 2.7, NaN and 5.0 give class 2
// with points 0 and 1 and class 5 with point 3, while the NaN point is in no clone. A class whose
// clone cannot be made is missing from the map.
std::map<int, std::shared_ptr<vkPointCloud>> VKHObjectControl::getPointCloudClassifyResult() {
  std::map<int, std::shared_ptr<vkPointCloud>> result;
  if (!m_object) {
    qDebug("%s", Messages::kNullObject);
    return result;
  }
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(m_object);
  if (!cloud)
    return result;
  // The lookup may add the field to the cloud, so this query can change the held object.
  const vkScalarField* field = cloud->getScalarField(classifyFieldIndex(cloud));
  if (!field)
    return result;
  std::map<int, std::vector<unsigned>> classes;
  const unsigned count = std::min<unsigned>(cloud->size(), static_cast<unsigned>(field->size()));
  for (unsigned i = 0; i < count; ++i) {
    int code = 0;
    if (classOfValue(field->getValue(i), &code))
      classes[code].push_back(i);
  }
  for (const auto& entry : classes) {
    std::shared_ptr<vkPointCloud> clone = classifyClone(cloud, entry.second);
    if (clone)
      result.emplace(entry.first, std::move(clone));
  }
  return result;
}

// Returns one clone with the points of all the wanted classes together. The codes go into a set,
// so repeated codes change nothing, and the points keep the cloud's order, not the order of the
// codes.
std::shared_ptr<vkPointCloud> VKHObjectControl::getPointCloudMergeClassify(std::vector<int> codes) {
  if (!m_object) {
    qDebug("%s", Messages::kNullObject);
    return nullptr;
  }
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(m_object);
  if (!cloud)
    return nullptr;
  const vkScalarField* field = cloud->getScalarField(classifyFieldIndex(cloud));
  if (!field)
    return nullptr;
  const std::set<int> wanted(codes.begin(), codes.end());
  std::vector<unsigned> indices;
  const unsigned count = std::min<unsigned>(cloud->size(), static_cast<unsigned>(field->size()));
  for (unsigned i = 0; i < count; ++i) {
    int code = 0;
    if (classOfValue(field->getValue(i), &code) && wanted.count(code))
      indices.push_back(i);
  }
  return classifyClone(cloud, indices);
}

// Returns 0 when the class was set or already matched, and -1 when the object is missing, lacks a
// true "Classify" entry or is no point cloud.
int VKHObjectControl::setClassifyTypeChange(const int& code) {
  if (!m_object) {
    qDebug("%s", Messages::kNullObjectOrEmptyList);
    return -1;
  }
  if (!m_object->getMetaData("Classify").toBool()) {
    qDebug("Classify is error!");
    return -1;
  }
  if (!m_object->isKindOf(VK_TYPES::POINT_CLOUD)) {
    qDebug("is not pointcloud!");
    return -1;
  }
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(m_object);
  if (!cloud)
    return -1;
  // Must return before the renumbering below, since the cloud stays in its group and its siblings
  // keep their places.
  if (m_object->getMetaData("featuredetect").toInt() == code)
    return 0;

  // Read now because switchIndoorClassifyType overwrites "index" with the place in the new group.
  const int position = m_object->getMetaData("index").toInt();
  const IndoorClass target = indoorClass(code);
  const QString className = tr(target.name);
  cloud->setColor(target.colour);

  // The clouds after this one in its group move up one place.
  if (vkHObject* group = m_object->getParent()) {
    const int count = static_cast<int>(group->getChildrenNumber());
    // The cloud is still in the group here, so j is a sibling's old place and j - 1 its place
    // after the move. With the cloud at 1 among four children, those at 2 and 3 become [1] and
    // [2].
    for (int j = position + 1; j < count; ++j) {
      // A stored index below -1 starts the loop at a negative j, which the unsigned cast would
      // turn into a huge position.
      if (j < 0)
        continue;
      vkHObject* child = group->getChild(static_cast<unsigned>(j));
      if (!child)
        continue;
      child->setName(QString("%1[%2]").arg(group->getName()).arg(j - 1));
      child->setMetaData("index", j - 1);
    }
  }

  // The name is rebuilt from "filename" instead of the current name, so the former class and its
  // number do not pile up. The move then appends the new number in brackets.
  m_object->setName(QString("%1-%2").arg(m_object->getMetaData("filename").toString(), className));
  m_object->setMetaData("featuredetect", code);
  cloud->showColors(true);
  switchIndoorClassifyType(code, m_object, className);
  return 0;
}

// Moves the cloud into the group of the given class under the same root, opening that group when
// there is none. Without a parent and a grandparent nothing is moved.
void VKHObjectControl::switchIndoorClassifyType(const int& code, vkHObject* cloud, const QString& className) {
  if (!cloud)
    return;
  vkHObject* from = cloud->getParent();
  vkHObject* root = from ? from->getParent() : nullptr;
  if (!root)
    return;
  // Has to be taken before the cloud is detached; both fallbacks below use it to restore the old
  // place.
  const int fromPosition = from->getChildIndex(cloud);

  vkHObject* group = nullptr;
  for (unsigned i = 0; i < root->getChildrenNumber() && !group; ++i) {
    vkHObject* child = root->getChild(i);
    if (child && child->getMetaData("indoortype").toInt() == code)
      group = child;
  }
  if (group) {
    // The count before the move is the index the cloud will have at the end of the group: with
    // three children it becomes [3].
    const unsigned n = group->getChildrenNumber();
    cloud->setName(QString("%1[%2]").arg(cloud->getName()).arg(n));
    cloud->setMetaData("index", n);
    from->detachChild(cloud);
    // A refused move puts the cloud back where it was rather than leave it
    // outside every tree.
    if (!group->addChild(cloud, vkHObject::DP_LINK | vkHObject::DP_PARENT_OF_OTHER, -1))
      from->addChild(cloud, vkHObject::DP_LINK | vkHObject::DP_PARENT_OF_OTHER, fromPosition);
    return;
  }

  // The new group carries its class, so that the next cloud moved to this
  // class joins it instead of opening a further group of the same name.
  auto* created = new vkHObject(QString("%1-%2").arg(root->getName(), className), vkUniqueIDGenerator::InvalidUniqueID);
  created->setMetaData("indoortype", code);
  cloud->setName(QString("%1[%2]").arg(cloud->getName()).arg(0));
  cloud->setMetaData("index", 0);
  from->detachChild(cloud);
  // The cloud enters the new group before the group enters the root, so a failure of either step
  // can be undone in one place.
  if (!created->addChild(cloud, vkHObject::DP_LINK | vkHObject::DP_PARENT_OF_OTHER, -1) ||
      !root->addChild(created, vkHObject::DP_LINK | vkHObject::DP_PARENT_OF_OTHER, -1)) {
    // The cloud is taken out first, so that deleting the group cannot reach it.
    created->detachChild(cloud);
    delete created;
    from->addChild(cloud, vkHObject::DP_LINK | vkHObject::DP_PARENT_OF_OTHER, fromPosition);
  }
}

}  // namespace SceneControl
}  // namespace KT
