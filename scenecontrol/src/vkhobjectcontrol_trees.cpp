/*
 * Collects the points of up to two clouds from a list, runs the tree detection on them and returns
 * the resulting points as a new shared cloud. The first cloud in the list fills the first input
 * and the next one the second, so their order matters.
 */
#include "SceneControlMessages.h"
#include "TreeDetection.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkHObject.h"
#include "vkHObjectCaster.h"
#include "vkPointCloud.h"
#include "vkUniqueIDGenerator.h"

#include <QDebug>

namespace KT {
namespace SceneControl {

namespace {

// Appends the cloud's points with their value in its current input field
// (0 without one) as intensity.
void appendSourcePoints(vkPointCloud* cloud, trees::Cloud& set) {
  const vkScalarField* field = cloud->getCurrentInScalarField();
  set.points.reserve(set.points.size() + cloud->size());
  for (unsigned k = 0; k < cloud->size(); ++k) {
    const CCVector3& p = *cloud->getPoint(k);
    pcl::PointXYZI q(p.x, p.y, p.z, field && k < field->size() ? field->getValue(k) : 0.0f);
    set.points.push_back(q);
  }
  // The points were pushed straight into the vector, so width and height are set by hand to keep
  // PCL's rule that width times height equals the number of points.
  set.width = static_cast<std::uint32_t>(set.points.size());
  set.height = 1;
}

}  // namespace

std::shared_ptr<vkPointCloud> VKHObjectControl::detectTrees(std::vector<vkHObject*> list) {
  qDebug() << "Start performing feature extraction!";
  if (!m_object) {
    qDebug("%s", Messages::kNullObjectOrEmptyList);
    return nullptr;
  }
  auto result = std::make_shared<vkPointCloud>(QString(), vkUniqueIDGenerator::InvalidUniqueID);
  result->setName("res_tree");
  result->setPointSize(0);

  trees::Cloud first;
  trees::Cloud second;
  int clouds = 0;
  for (vkHObject* entry : list) {
    if (!entry || !entry->isKindOf(VK_TYPES::POINT_CLOUD))
      continue;
    vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(entry);
    if (cloud && clouds == 0)
      appendSourcePoints(cloud, first);
    else if (cloud && clouds == 1)
      appendSourcePoints(cloud, second);
    // Counts point cloud entries only, so other objects in the list do not shift the roles; from
    // the third cloud on, entries are counted but not read.
    ++clouds;
  }

  qDebug() << "perform algorithmic feature extraction!";
  const trees::Cloud::Ptr output = trees::runTreeDetectionPipeline(first, second, trees::TreeDetectionSettings());
  qDebug() << "feature algorithm extraction completed!";
  result->reserve(static_cast<unsigned>(output->size()));
  for (const pcl::PointXYZI& p : output->points)
    result->addPoint(CCVector3(p.x, p.y, p.z));
  qDebug() << "algorithm execution ends!";
  return result;
}

}  // namespace SceneControl
}  // namespace KT
