#pragma once

#include "vkPointCloud.h"
#include "vkhost_pcl_export.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

// Reads a host cloud as PCL clouds: point i of a result is point i of the
// host cloud (stored coordinates, non-finite ones kept), width = point count,
// height 1, dense only when every point is finite. Each call makes a new
// cloud; null when the reader has no cloud or memory is short. The flag of
// each call is accepted for the host's callers and has no effect.
class VKHOST_PCL_EXPORT vk2smReader {
 public:
  explicit vk2smReader(vkPointCloud* cloud) : m_cloud(cloud) {}
  virtual ~vk2smReader() = default;

  virtual pcl::PointCloud<pcl::PointXYZ>::Ptr getRawXYZ(bool flag = true) const;
  // Intensity: the true value of the "Intensity" field, 0 without one.
  virtual pcl::PointCloud<pcl::PointXYZI>::Ptr getRawXYZI(bool flag = false) const;
  // Intensity: the point's index as a float (exact up to 2^24 points).
  virtual pcl::PointCloud<pcl::PointXYZI>::Ptr getRawXYZIndex(bool flag = true) const;

 private:
  vkPointCloud* m_cloud;
};
