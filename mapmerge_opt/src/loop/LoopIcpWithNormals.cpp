// PCL's ICP with normals lives in this unit alone, so that its templates are
// compiled once.
#include "loop/LoopIcpWithNormals.h"

#include <pcl/common/io.h>
#include <pcl/features/normal_3d_omp.h>
#include <pcl/registration/icp.h>
#include <pcl/search/kdtree.h>

#include "registration/downsample_voxel_centroid.h"

namespace mapmerge {

namespace {

using NormalCloud = pcl::PointCloud<pcl::PointXYZINormal>;

constexpr int kNormalThreads = 3;
constexpr int kNormalNeighbours = 10;
constexpr double kMaxCorrespondenceDistance_m = 3.0;
constexpr int kMaxIterations = 100;
constexpr double kTransformationEpsilon = 1e-4;

NormalCloud::Ptr with_normals(const LoopCloud::Ptr& cloud,
                              pcl::NormalEstimationOMP<pcl::PointXYZI, pcl::Normal>& estimator) {
  pcl::PointCloud<pcl::Normal> normals;
  estimator.setInputCloud(cloud);
  estimator.compute(normals);
  NormalCloud::Ptr joined(new NormalCloud);
  pcl::concatenateFields(*cloud, normals, *joined);
  return joined;
}

}  // namespace

std::pair<bool, Pose4d> icp_with_normals_align(const LoopCloud& source, const LoopCloud& target, double leaf_size) {
  const std::pair<bool, Pose4d> not_converged(false, Pose4d::Identity());
  LoopCloud::Ptr source_copy(new LoopCloud(source));
  LoopCloud::Ptr target_copy(new LoopCloud(target));
  downsample_voxel_centroid(*source_copy, leaf_size);
  downsample_voxel_centroid(*target_copy, leaf_size);
  // Nothing to pair: PCL would only report that its input is missing.
  if (source_copy->empty() || target_copy->empty()) return not_converged;

  pcl::NormalEstimationOMP<pcl::PointXYZI, pcl::Normal> estimator(kNormalThreads);
  estimator.setSearchMethod(pcl::search::KdTree<pcl::PointXYZI>::Ptr(new pcl::search::KdTree<pcl::PointXYZI>));
  estimator.setKSearch(kNormalNeighbours);
  const NormalCloud::Ptr source_n = with_normals(source_copy, estimator);
  const NormalCloud::Ptr target_n = with_normals(target_copy, estimator);

  pcl::IterativeClosestPointWithNormals<pcl::PointXYZINormal, pcl::PointXYZINormal> icp;
  icp.setInputSource(source_n);
  icp.setInputTarget(target_n);
  icp.setSearchMethodTarget(pcl::search::KdTree<pcl::PointXYZINormal>::Ptr(new pcl::search::KdTree<pcl::PointXYZINormal>));
  icp.setSearchMethodSource(pcl::search::KdTree<pcl::PointXYZINormal>::Ptr(new pcl::search::KdTree<pcl::PointXYZINormal>));
  icp.setMaxCorrespondenceDistance(kMaxCorrespondenceDistance_m);
  icp.setMaximumIterations(kMaxIterations);
  icp.setTransformationEpsilon(kTransformationEpsilon);
  icp.setUseReciprocalCorrespondences(true);
  NormalCloud aligned;
  icp.align(aligned);
  if (!icp.hasConverged()) return not_converged;
  const Pose4d correction = icp.getFinalTransformation().cast<double>();
  if (!correction.allFinite()) return not_converged;
  return {true, correction};
}

}  // namespace mapmerge
