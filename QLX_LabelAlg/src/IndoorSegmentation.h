#pragma once
// The segmentation of the indoor classifier, in its steps.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Core>

#include <array>
#include <cstddef>
#include <vector>

namespace labelalg {

// One representative input point per occupied 5 cm voxel, voxels in the
// order of their index (x fastest, then y, then z). The members of thinned
// point t are members[memberStart[t] .. memberStart[t + 1]), input indices in
// input order; representative[t] is the input index of the point itself.
struct ThinnedIndoorCloud {
  pcl::PointCloud<pcl::PointXYZI>::Ptr cloud;
  std::vector<int> representative;
  std::vector<std::size_t> memberStart;
  std::vector<int> members;
};

// Cells are floor(20 x), floor(20 y), floor(20 z) in single precision; the
// representative of a cell (i, j, k) is its point closest to the point
// (i, j, k) taken as coordinates, the earlier one on a tie. Non-finite
// points join no voxel. False for a cloud without finite points or whose
// voxel count does not fit 63 bits.
bool thinIndoorCloud(const pcl::PointCloud<pcl::PointXYZI>& input, ThinnedIndoorCloud* out);

// Moves the thinned cloud so that the origin lies at the middle of its
// horizontal extent and halfway between its 2.5 % height quantiles, when its
// first point lies more than 10 m from z = 0 or all of it lies on one side of
// z = 0. True when it was moved; the sensor origin stays.
bool recentreIndoorCloud(pcl::PointCloud<pcl::PointXYZI>& thinned);

// The label of a patch from the angle of its mean normal to +z (degrees):
// 14 above 100, 13 when 90 minus it is above 10, 12 within 10 of 90
// (strictly), else 0; NaN gives 0.
int indoorLabelForAngle(double angle_deg);
// The same from the patch's mean normal (normalised here when not zero).
int indoorLabelForNormal(const Eigen::Vector3d& meanNormal);

// Input indices per label, in the order 14, 13, 12, 0.
struct IndoorRecord {
  std::vector<int> indices;
  int label = 0;
};
using IndoorRecords = std::array<IndoorRecord, 4>;

// The whole segmentation: thinning, recentring, normals, region growing and
// the patch labels carried back to the input points. False for an empty
// cloud or when no patch of 500 thinned points forms.
bool segmentIndoor(const pcl::PointCloud<pcl::PointXYZI>& input, IndoorRecords* records);

}  // namespace labelalg
