#pragma once
// The ground-plane fit and the rotation that levels it, shared by the Z
// levelling and the occupancy export. Exported for the library's tests only.
#include "scenecontrol_export.h"

#include <Eigen/Geometry>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

namespace KT {
namespace SceneControl {
namespace levelling {

// (1, 0, 0): no plane was found.
SCENECONTROL_EXPORT Eigen::Vector3f noPlaneNormal();

// The normal (a, b, c) of the plane a x + b y + c z + d = 0 fitted by RANSAC
// to a 5 cm uniform sample of the cloud, constrained to within 20 degrees of
// horizontal. Prints a line on standard output and answers (1, 0, 0) for an
// empty cloud or when no plane is found.
SCENECONTROL_EXPORT Eigen::Vector3f fitGroundPlaneNormal(const pcl::PointCloud<pcl::PointXYZ>::ConstPtr& cloud,
                                                         float distanceThreshold_m, int maxIterations);

// The rotation whose rows are y x n, n x (y x n) and n (each normalised),
// with n turned upward first: it maps n onto +z. The identity for (1, 0, 0)
// within 1e-5 per component.
SCENECONTROL_EXPORT Eigen::Affine3f levellingTransformFromNormal(Eigen::Vector3f normal);

// levellingTransformFromNormal(fitGroundPlaneNormal(...)).
SCENECONTROL_EXPORT Eigen::Affine3f levellingTransform(const pcl::PointCloud<pcl::PointXYZ>::ConstPtr& cloud,
                                                       float distanceThreshold_m, int maxIterations);

}  // namespace levelling
}  // namespace SceneControl
}  // namespace KT
