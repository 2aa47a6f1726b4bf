#include "SceneControlMessages.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkHObject.h"
#include "vkPointCloud.h"
#include "vkUniqueIDGenerator.h"

namespace KT {
namespace SceneControl {

std::shared_ptr<vkPointCloud> VKHObjectControl::appendFilterPointCloud(std::vector<vkHObject*> objects) {
  (void)objects;  // no step derives the result's points from the listed clouds
  if (!m_object)
    return nullptr;
  auto cloud = std::make_shared<vkPointCloud>(QString(), vkUniqueIDGenerator::InvalidUniqueID);
  cloud->setName("res_tree");
  cloud->setPointSize(0);
  // Listed, not owned: the shared pointer is the cloud's only owner, and a
  // cloud that dies first leaves the parent's list by itself.
  m_object->addChild(cloud.get(), vkHObject::DP_LINK, -1);
  return cloud;
}

}  // namespace SceneControl
}  // namespace KT
