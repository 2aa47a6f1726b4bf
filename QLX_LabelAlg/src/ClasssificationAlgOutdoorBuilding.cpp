/*
 * Finds the building points of a cloud with labelalg::extractBuildingPoints, through two entry
 * points. classify takes a type-erased record, fills the caller's index list and returns 1, while
 * callBuildingExtraction also builds a new cloud and returns 0. Both report failure as -1, so
 * their results must not be tested the same way.
 */
#include "QLX_LabelAlg/ClasssificationAlgOutdoorBuilding.h"

#include "BuildingExtraction.h"
#include "pcl2vk.h"
#include "vk2smReader.h"
#include "vkPointCloud.h"

#include <pcl/conversions.h>

#include <QDebug>

#include <memory>

namespace {

// Edge of the grid cells, metres.
constexpr float kBuildingCellSize_m = 0.8f;

int buildingDataInvalid() {
  qDebug() << "the data is invalid!";
  return -1;
}

}  // namespace

ClasssificationAlgOutdoorBuilding::~ClasssificationAlgOutdoorBuilding() = default;

std::any ClasssificationAlgOutdoorBuilding::classify(const std::any& payload) const {
  const ClassificationAlgParams record = std::any_cast<const ClassificationAlgParams&>(payload);
  vkPointCloud* cloud = std::any_cast<vkPointCloud*>(record.cloud);
  if (!cloud || cloud->size() == 0)
    return buildingDataInvalid();
  const float voxelSize = std::any_cast<float>(record.voxelSize);
  // Checked for its type only: the result goes to the list.
  static_cast<void>(std::any_cast<vkPointCloud*>(record.resultCloud));
  // The extraction writes straight into this list, whereas callBuildingExtraction fills a local
  // one first.
  std::vector<int>* indices = std::any_cast<std::vector<int>*>(record.indices);
  // Without a list there is nowhere to put the result.
  if (!indices)
    return buildingDataInvalid();
  const pcl::PointCloud<pcl::PointXYZI>::Ptr input = vk2smReader(cloud).getRawXYZI(false);
  if (!input)
    return buildingDataInvalid();
  // Needed only as an output argument; the points are dropped on return.
  pcl::PointCloud<pcl::PointXYZI>::Ptr building(new pcl::PointCloud<pcl::PointXYZI>);
  if (!labelalg::extractBuildingPoints(input, voxelSize, kBuildingCellSize_m, building, *indices))
    return buildingDataInvalid();
  return 1;
}

int ClasssificationAlgOutdoorBuilding::callBuildingExtraction(vkPointCloud* cloud, float voxelSize,
                                                              vkPointCloud*& resultCloud, std::vector<int>& indices) {
  if (!cloud)
    return buildingDataInvalid();
  const pcl::PointCloud<pcl::PointXYZI>::Ptr input = vk2smReader(cloud).getRawXYZI(false);
  if (!input || input->empty())
    return buildingDataInvalid();
  pcl::PointCloud<pcl::PointXYZI>::Ptr building(new pcl::PointCloud<pcl::PointXYZI>);
  // Results gather in locals and are handed over after the last check, so on -1 the caller's
  // resultCloud and indices are unchanged.
  std::vector<int> list;
  if (!labelalg::extractBuildingPoints(input, voxelSize, kBuildingCellSize_m, building, list))
    return buildingDataInvalid();
  pcl::PCLPointCloud2 blob;
  pcl::toPCLPointCloud2(*building, blob);
  vkPointCloud* converted = pcl2vk::Convert(blob);
  if (!converted)
    return buildingDataInvalid();
  // The previous pointer is overwritten, not deleted; a caller still owning a cloud there must
  // hold it elsewhere.
  resultCloud = converted;
  indices = std::move(list);
  return 0;
}
