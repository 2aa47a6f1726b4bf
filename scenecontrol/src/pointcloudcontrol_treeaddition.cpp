/*
 * Passes the held cloud, a tree cloud and a resolution to IndividualTreeAddition and appends the
 * clouds it yields to the output as host clouds.
 */
#include "SceneControlMessages.h"
#include "pcl2vk.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "vkPointCloud.h"

#include "ql_forest_alg/IndividualTreeAddition.h"

#include <pcl/PCLPointCloud2.h>
#include <pcl/conversions.h>

#include <QDebug>

#include <memory>

namespace KT {
namespace SceneControl {

int PointCloudControl::callIndividualTreeAddition(pcl::PointCloud<pcl::PointXYZI>::Ptr& tree, float resolution,
                                                  std::vector<vkPointCloud*>& output) {
  if (!m_cloud) {
    qDebug("%s", Messages::kInvalidData);
    return -1;
  }
  const pcl::PointCloud<pcl::PointXYZI>::Ptr base = convertPointCloud(false);
  std::vector<pcl::PointCloud<pcl::PointXYZI>::Ptr> results;
  {
    // The block ends the algorithm object's life before the results are converted.
    auto addition = std::make_unique<IndividualTreeAddition>();
    // A failed conversion is passed on as an empty cloud instead of dereferencing null.
    addition->setBasePCLCloud(base ? *base : pcl::PointCloud<pcl::PointXYZI>());
    addition->setResolution(resolution);
    addition->executeNew2(tree, results);
  }
  for (const pcl::PointCloud<pcl::PointXYZI>::Ptr& result : results) {
    if (!result)
      continue;
    pcl::PCLPointCloud2 blob;
    pcl::toPCLPointCloud2(*result, blob);
    // A result that is null or cannot be converted is skipped, so positions in the output need not
    // match those in results.
    if (vkPointCloud* cloud = pcl2vk::Convert(blob))
      output.push_back(cloud);
  }
  return 0;
}

}  // namespace SceneControl
}  // namespace KT
