#pragma once
// The breakpoint worker: finds the pose at the end of a recording (its
// reference breakpoint pose) and at the start of a recording (its current
// breakpoint pose), corrected for the device's mounting and levelled so
// that only the heading of the sensor remains.
#include "mapmerge_opt/mapmerge_opt.h"

#include <Eigen/Core>
#include <pcl/kdtree/kdtree_flann.h>

#include <deque>
#include <string>
#include <vector>

namespace mapmerge {

// The breakpoint clouds of one registration, thinned at 0.1 m (ds1: GROR
// and refinement) and 0.3 m (ds2: the rough candidates), with k-d trees over
// the two reference clouds. A tree over an empty cloud has no input cloud.
struct BreakpointClouds {
  MergeCloud::Ptr ref_ds1, ref_ds2, cur_ds1, cur_ds2;
  pcl::KdTreeFLANN<pcl::PointXYZL> ref_tree_ds1, ref_tree_ds2;
};

// The inverse of a pose taken as rigid: transposed rotation, negated
// rotated translation.
Eigen::Matrix4d rigid_inverse(const Eigen::Matrix4d& pose);

// Thins both clouds (null counts as empty) and builds the reference trees.
void prepare_breakpoint_clouds(const MergeCloud::ConstPtr& cur_cloud, const MergeCloud::ConstPtr& ref_cloud,
                               BreakpointClouds& clouds);

class Breakpoint {
 public:
  Breakpoint();

  // succeed false, transform identity, both modes M2, both work modes "NULL".
  void reset();

  void set_mode_ref(int mode) { mode_ref = mode; }
  void set_mode_cur(int mode) { mode_cur = mode; }
  // Kept only when valid for the matching mode (K7: "hand", "shoulder";
  // M2: "backpack", "hand", "onboard").
  void set_working_mode_ref(const std::string& working_mode);
  void set_working_mode_cur(const std::string& working_mode);

  // True when a breakpoint pose was found. out_pose is identity first, the
  // pose on success; out_index is written only on success.
  bool obtain_ref_breakpoint_pose(double base_time, const std::vector<double>& poses_time,
                                  const std::vector<Eigen::Matrix4d>& poses, const std::deque<MotorSample>& motors,
                                  Eigen::Matrix4d& out_pose, int& out_index);
  bool obtain_cur_breakpoint_pose(double base_time, const std::vector<double>& poses_time,
                                  const std::vector<Eigen::Matrix4d>& poses, const std::deque<MotorSample>& motors,
                                  Eigen::Matrix4d& out_pose, int& out_index);

  // Registration of a current data set onto the data set it continues at
  // their breakpoint (poses lidar to world, clouds in the world frames of
  // their own recordings). When accepted, succeed is set and transform maps
  // current points into the reference's world frame; otherwise the object
  // is left as it was.
  void calculate_transform(const Eigen::Matrix4d& cur_breakpoint_pose, const MergeCloud::ConstPtr& cur_breakpoint_cloud,
                           const Eigen::Matrix4d& ref_breakpoint_pose, const MergeCloud::ConstPtr& ref_breakpoint_cloud);
  // The two methods and the refinement update (fitness, overlap, transform)
  // in place. method1: rough candidates around the pose guess and
  // point-to-point ICP; method2: GROR, kept only near the pose guess.
  void calculate_transform_rough(const Eigen::Matrix4d& cur_breakpoint_pose, const Eigen::Matrix4d& ref_breakpoint_pose,
                                 const BreakpointClouds& clouds, double& fitness, double& overlap,
                                 Eigen::Matrix4d& transform);
  void calculate_transform_rough_gror(const Eigen::Matrix4d& cur_breakpoint_pose,
                                      const Eigen::Matrix4d& ref_breakpoint_pose, const BreakpointClouds& clouds,
                                      double& fitness, double& overlap, Eigen::Matrix4d& transform);
  void calculate_transform_refined(const Eigen::Matrix4d& cur_breakpoint_pose,
                                   const Eigen::Matrix4d& ref_breakpoint_pose, const BreakpointClouds& clouds,
                                   double& fitness, double& overlap, Eigen::Matrix4d& transform);
  // Mean squared nearest-neighbour distance of the points within
  // `threshold` (squared metres) of the tree's cloud, and their share of
  // all points. No inlier (an empty cloud, an empty target): the largest
  // double and 0.
  static void calculate_fitness_score(const MergeCloud& cloud, const pcl::KdTreeFLANN<pcl::PointXYZL>& tree,
                                      double threshold, double& fitness, double& overlap);
  // A rough result is refined only when fitness < 0.3 and overlap > 0.5.
  static bool refinement_wanted(double fitness, double overlap);

  bool succeed = false;
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  int mode_ref = M2;
  int mode_cur = M2;
  std::string working_mode_ref = "NULL";
  std::string working_mode_cur = "NULL";
};

}  // namespace mapmerge
