#pragma once
// Finds the rigid transform that carries a recording's SLAM trajectory onto
// its RTK trajectory: the SLAM positions are moved to the RTK antenna and
// matched in time to the RTK fixes, a heading seed from the trajectories'
// far points gives a first rotation, and an ICP sweep over correspondence
// distances refines it.
#include <Eigen/Core>
#include <Eigen/Geometry>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "Trajectory_point.h"

// A missing input, an empty trajectory or one without length.
class Pathalign_error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The heading seed of an alignment, kept for inspection.
struct Pathalign_seed {
  Eigen::Vector3d slam_far = Eigen::Vector3d::Zero();  // z set to 0
  Eigen::Vector3d rtk_far = Eigen::Vector3d::Zero();   // z set to 0
  double theta = 0.0;                                  // heading difference, in (-pi, pi]
  Eigen::Matrix3d yaw_rotation = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d arc_rotation = Eigen::Matrix3d::Identity();   // R2
  Eigen::Matrix3d seed_rotation = Eigen::Matrix3d::Identity();  // R0 = R2 * Ryaw
};

class Pathalign_tool {
 public:
  // Paths 1 to 7: (unused), SLAM base-time trajectory, RTK trajectory,
  // (unused), motor angles, (unused), device status. UTF-8.
  Pathalign_tool(std::string path1, std::string base_time_path, std::string rtk_path, std::string path4,
                 std::string motor_path, std::string path6, std::string status_path, double lever_x, double lever_y,
                 double lever_z);
  virtual ~Pathalign_tool() = default;

  // Reads the inputs and aligns; throws Pathalign_error (after printing its
  // message) for a missing base-time or RTK file, an empty trajectory or one
  // without length; yaml-cpp's errors pass through.
  Eigen::Matrix4d return_rt_matrix();

  const Eigen::Vector3d& rtk_origin() const { return rtk_origin_; }
  const Eigen::Vector3d& slam_origin() const { return slam_origin_; }
  double base_time() const { return base_time_; }
  double start_time() const { return start_time_; }
  const std::string& product_type() const { return product_type_; }
  const std::vector<Trajectory_point>& rtk_list() const { return rtk_list_; }
  const std::vector<Trajectory_point>& slam_list() const { return slam_list_; }
  const std::vector<Motor_data>& motor_samples() const { return motor_samples_; }
  const Eigen::Matrix4d& transform() const { return transform_; }
  const Pathalign_seed& seed() const { return seed_; }

  // The steps, in the order return_rt_matrix runs them (reachable by tests).
  void read_product_type();
  void read_motor_data();
  void read_base_time();
  void read_rtk_trajectory();
  void read_slam_trajectory();
  void compute_alignment();

  // The motor angle (degrees) at time t, interpolated through 360 between
  // the samples around it; the version is not used.
  void get_time_point_angle(double& angle_out, double t, const std::vector<Motor_data>& samples, int motor_version);

  // Best-of-sweep ICP of source onto target (see the .cpp).
  static Eigen::Matrix4d icp_sweep(const pcl::PointCloud<pcl::PointXYZ>::Ptr& source,
                                   const pcl::PointCloud<pcl::PointXYZ>::Ptr& target);
  // The sweep's choice: the distance of the first run with the lowest
  // fitness strictly below 9999999999, else 0.2.
  static double choose_sweep_distance(const std::vector<double>& distances, const std::vector<double>& fitnesses);
  // Rz(yaw) * Ry(pitch) * Rx(roll), from angle-axis quaternions.
  static Eigen::Matrix3d rotation_of(double roll, double pitch, double yaw);
  // The heading seed of two trajectories (relative positions, in time order).
  static Pathalign_seed heading_seed(const std::vector<Trajectory_point>& slam, const std::vector<Trajectory_point>& rtk);

 private:
  Eigen::Matrix4d transform_ = Eigen::Matrix4d::Identity();
  Eigen::Vector3d rtk_origin_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d slam_origin_ = Eigen::Vector3d::Zero();
  double start_time_ = 0.0;
  double base_time_ = 0.0;
  std::string path1_, base_time_path_, rtk_path_, path4_, motor_path_, path6_, status_path_;
  std::vector<Trajectory_point> rtk_list_;
  std::vector<Trajectory_point> slam_list_;
  Eigen::Vector3d lever_arm_ = Eigen::Vector3d::Zero();
  double min_rtk_distance_ = 0.0;
  std::vector<Motor_data> motor_samples_;
  unsigned motor_cursor_ = 0;
  unsigned rtk_cursor_ = 0;
  std::string product_type_ = "m2";
  Pathalign_seed seed_;
};
