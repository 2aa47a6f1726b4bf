// The IMU stage that runs before the odometry filters take over: it averages
// the first IMU samples of a run into a mean acceleration and angular rate (and,
// on request, a mean device orientation) and holds back the scans until more
// than 100 samples have been averaged. Also the rotation helpers of the front
// end: gravity alignment, rotation vector to matrix and quaternion logarithm.
// Used by the mapping thread only.
#pragma once

#include <array>
#include <cstdint>

#include <Eigen/Core>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "frontend/SyncedMeasurement.h"
#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT ImuProcess {
 public:
  using Cloud = pcl::PointCloud<pcl::PointXYZINormal>;

  ImuProcess() = default;
  virtual ~ImuProcess() = default;

  // Passes the scan of meas into out once the averaging is done (see the
  // source for the exact rule); out is left as it was otherwise.
  void process(const SyncedMeasurement& meas, const Cloud::Ptr& out);
  // One averaging step over every sample of meas.imu (samples of earlier calls
  // included); n is the running count, plus one.
  void average_samples(const SyncedMeasurement& meas, int32_t& n);
  // Restarts the averaging (the run asked for a restart of the IMU stage).
  void reset();
  // Sample rate of the averaged samples in whole hertz (samples of distinct,
  // rising times over their time span); 0 while fewer than two were seen.
  double sample_rate_hz() const;
  // Rotation that turns the direction of v into the direction of `gravity`.
  // Parallel vectors give the identity, antiparallel ones a 180° rotation about
  // an axis perpendicular to `gravity`; a zero vector gives the identity.
  void gravity_alignment_rotation(const Eigen::Vector3d& v, Eigen::Matrix3d& rot) const;

  bool imu_en = true;
  Eigen::Vector3d mean_acc = Eigen::Vector3d(0.0, 0.0, -1.0);  // unit of the IMU
  Eigen::Vector3d gravity = Eigen::Vector3d::Zero();           // set by the filter set-up
  bool init_pending = true;
  bool first_call = true;
  bool scan_passed = false;                             // a scan has been passed on after the averaging
  Eigen::Vector3d mean_gyro = Eigen::Vector3d::Zero();  // rad/s
  int32_t sample_count = 1;                             // samples averaged so far, plus one
  std::array<double, 4> mean_orientation{};             // component-wise mean, x y z w, not normalised
  bool average_orientation = false;
  int32_t timed_samples = 0;       // averaged samples of rising time
  double first_sample_time = 0.0;  // seconds, of the first of them
  double last_sample_time = 0.0;   // seconds, of the last of them

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

// Rotation that turns the direction of v into the direction of target, with
// the cases of ImuProcess::gravity_alignment_rotation (which calls it with its
// gravity): parallel vectors give the identity, antiparallel ones a half turn
// about an axis perpendicular to target, a zero vector the identity.
WEMBO_REFINE_EXPORT void gravity_alignment_rotation(const Eigen::Vector3d& v, const Eigen::Vector3d& target,
                                                    Eigen::Matrix3d& rot);

// Rotation matrix of the rotation vector (x, y, z); the identity for angles up
// to 1e-5 rad.
WEMBO_REFINE_EXPORT Eigen::Matrix3d rotvec_to_matrix(double x, double y, double z);

// out = scale * t * v / |v| for the unit quaternion (w, v), with the half angle
// t = atan(|v| / w) when periodic is set, else atan2(|v|, w). A vector part
// below 1e-11 with w < 0 and periodic cleared gives the half turn about the
// axis of v's largest component.
WEMBO_REFINE_EXPORT void so3_log_quaternion(Eigen::Vector3d& out, double w, const Eigen::Vector3d& v, double scale,
                                            bool periodic);
