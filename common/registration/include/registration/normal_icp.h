// Registration of two clouds with surface normals, as the loop closures of the
// SLAM run and of the merge use it: normals from the nearest neighbours of
// each point, then PCL's point-to-plane ICP (IterativeClosestPointWithNormals)
// from the identity. PCL's registration templates are compiled in this unit
// alone.
#pragma once

#include <Eigen/Core>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

namespace loop_icp {

using Cloud = pcl::PointCloud<pcl::PointXYZI>;
using NormalCloud = pcl::PointCloud<pcl::PointXYZINormal>;

// The points with the normal of each, estimated on 3 threads from its 10
// nearest neighbours (k-d tree). Points whose normal cannot be estimated are
// left out.
NormalCloud::Ptr with_normals(const Cloud& cloud);

struct IcpSettings {
  double max_correspondence_distance = 3.0;
  int max_iterations = 100;
  double transformation_epsilon = 1e-4;
  bool reciprocal = true;
};

struct IcpResult {
  bool converged = false;
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();  // final transformation, widened from float
  NormalCloud::Ptr aligned;                                 // the source moved by it
};

// Registers source onto target from the identity. An empty source or target,
// or a final transformation that is not finite, does not converge.
IcpResult register_with_normals(const NormalCloud::Ptr& source, const NormalCloud::Ptr& target,
                                const IcpSettings& settings);

}  // namespace loop_icp
