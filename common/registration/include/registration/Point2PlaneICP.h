// Point-to-plane registration of one pose: a pose block starting at an initial
// pose, one residual per source point matched to a target plane, one solve.
// The pose maps source (body) coordinates into target coordinates.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

class Point2PlaneICP {
 public:
  virtual void setInitialPose(const Eigen::Affine3d& pose) = 0;
  // plane_point and plane_normal belong to the target, point to the source.
  virtual void addPoint2PlaneResidual(const Eigen::Vector3d& plane_point, const Eigen::Vector3d& plane_normal,
                                      const Eigen::Vector3d& point) = 0;
  virtual void optimize() = 0;
  virtual Eigen::Affine3d getPose() const = 0;

 protected:
  // Optimisers live on their user's stack; deleting one through this
  // interface is not supported, so the destructor is not public.
  ~Point2PlaneICP() = default;
};
