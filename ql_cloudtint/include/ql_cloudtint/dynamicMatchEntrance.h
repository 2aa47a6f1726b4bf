#pragma once
// Refinement of a frame's camera extrinsics by matching straight edges of the
// camera image against edges of the cloud's intensity.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <opencv2/core.hpp>

#include <vector>

#include "ql_cloudtint_export.h"

namespace cloudtint {

struct PtsIntensityandImageMatchParam;

class QL_CLOUDTINT_EXPORT dynamicMatchEntrance {
 public:
  dynamicMatchEntrance() {}
  dynamicMatchEntrance(const dynamicMatchEntrance&) = default;
  dynamicMatchEntrance& operator=(const dynamicMatchEntrance&) { return *this; }
  dynamicMatchEntrance& operator=(dynamicMatchEntrance&&) { return *this; }

  // Matches `cloud` (camera frame; intensity in the red byte) against `image`
  // and writes the correction (yaw, pitch, roll, x, y, z) into the first six
  // values of result[0] (created or grown to six when shorter), and the
  // trimmed mean reprojection distance of the last iteration into `quality`
  // when one was measured. A correction turning more than 0.09 rad about any
  // axis is reported as six zeros. A camera image without line features, or
  // smaller than its projection model, gives six zeros. A missing or
  // non-integer configuration key raises the YAML library's exception before
  // anything is written. Safe to call from several threads at once.
  void pointCloudImageMatch(PtsIntensityandImageMatchParam param, pcl::PointCloud<pcl::PointXYZRGBL> cloud,
                            cv::Mat image, std::vector<std::vector<double>>& result, double& quality);
};

}  // namespace cloudtint
