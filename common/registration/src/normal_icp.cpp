#include "registration/normal_icp.h"

#include <algorithm>
#include <cmath>

#include <omp.h>

#include <pcl/features/normal_3d_omp.h>
#include <pcl/registration/icp.h>
#include <pcl/search/kdtree.h>

namespace loop_icp {

namespace {
constexpr int kNormalThreads = 3;

// At most kNormalThreads, and no more than the OpenMP limit of the process
// (OMP_NUM_THREADS): each point's normal is the same on any number of threads.
int normal_threads() { return std::max(1, std::min(kNormalThreads, omp_get_max_threads())); }
constexpr int kNormalNeighbours = 10;
}  // namespace

NormalCloud::Ptr with_normals(const Cloud& cloud) {
  NormalCloud::Ptr joined(new NormalCloud);
  if (cloud.empty()) return joined;
  Cloud::Ptr input(new Cloud(cloud));
  pcl::PointCloud<pcl::Normal> normals;
  pcl::NormalEstimationOMP<pcl::PointXYZI, pcl::Normal> estimation(normal_threads());
  estimation.setInputCloud(input);
  estimation.setSearchMethod(pcl::search::KdTree<pcl::PointXYZI>::Ptr(new pcl::search::KdTree<pcl::PointXYZI>));
  estimation.setKSearch(kNormalNeighbours);
  estimation.compute(normals);
  NormalCloud all;
  pcl::concatenateFields(*input, normals, all);
  // A point whose normal could not be estimated would turn the point-to-plane
  // step into NaN; it is left out.
  joined->reserve(all.size());
  for (const auto& p : all)
    if (std::isfinite(p.normal_x) && std::isfinite(p.normal_y) && std::isfinite(p.normal_z)) joined->push_back(p);
  return joined;
}

IcpResult register_with_normals(const NormalCloud::Ptr& source, const NormalCloud::Ptr& target,
                                const IcpSettings& settings) {
  IcpResult result;
  result.aligned.reset(new NormalCloud);
  if (!source || !target || source->empty() || target->empty()) return result;
  pcl::IterativeClosestPointWithNormals<pcl::PointXYZINormal, pcl::PointXYZINormal> icp;
  icp.setSearchMethodSource(pcl::search::KdTree<pcl::PointXYZINormal>::Ptr(new pcl::search::KdTree<pcl::PointXYZINormal>));
  icp.setSearchMethodTarget(pcl::search::KdTree<pcl::PointXYZINormal>::Ptr(new pcl::search::KdTree<pcl::PointXYZINormal>));
  icp.setInputSource(source);
  icp.setInputTarget(target);
  icp.setMaxCorrespondenceDistance(settings.max_correspondence_distance);
  icp.setMaximumIterations(settings.max_iterations);
  icp.setTransformationEpsilon(settings.transformation_epsilon);
  icp.setUseReciprocalCorrespondences(settings.reciprocal);
  icp.align(*result.aligned, Eigen::Matrix4f::Identity());
  result.transform = icp.getFinalTransformation().cast<double>();
  result.converged = icp.hasConverged() && result.transform.allFinite();
  return result;
}

}  // namespace loop_icp
