// Driver of the hierarchical bundle adjustment. The key poses form layer 1;
// every layer below the top is cut into windows of 10 poses, one starting
// every 5 poses (the last, short window takes the poses left over), each
// window is adjusted on its own and becomes one pose of the next layer,
// carrying the window's merged cloud. The top layer is adjusted as a single
// window, and a final pose graph spreads its result over all key poses.
#pragma once

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine/hba_window_optimizer.h"
#include "wembo_refine_export.h"

// One pose of a layer: rotation (unit quaternion), then translation.
struct LAYER_POSE {
  Eigen::Quaterniond rotation = Eigen::Quaterniond::Identity();
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
};

using HbaCloud = pcl::PointCloud<pcl::PointXYZINormal>;

class WEMBO_REFINE_EXPORT HBA_LAYER {
 public:
  // Window length and stride of the layers below the top.
  static constexpr int kWindowSize = 10;
  static constexpr int kWindowStride = 5;
  // Hessian summaries of a full window: one per pose pair.
  static constexpr int kWindowPairs = kWindowSize * (kWindowSize - 1) / 2;

  // The window arithmetic. Layer 1 uses the size of pose_vec, other layers
  // the count given. Lowers thread_num until the last thread gets at most
  // twice the windows of the others. Prints the parameter line.
  void init_parameters(int pose_count);
  // Sizes threads, key_clouds, pose_vec (keeping entries present) and the
  // zeroed Hessian summaries; `total_layers` tells whether this is the top.
  void init_storage(int total_layers);

  int pose_size = 0;
  int layer_num = 1;
  int max_iter = 10;
  int part_length = 0;  // windows of every thread but the last
  int left_size = 0;    // reported only
  int left_h_size = 0;  // reported only
  int j_upper = 0;      // next-layer poses made by the last thread
  int tail = 0;         // poses after the last full window
  int thread_num = 0;
  int gap_num = 0;        // index of the last full window
  int last_win_size = 0;  // poses of the short window
  int left_gap_num = 0;   // full windows of the last thread
  double downsample_size = 0.1;
  double voxel_size = 4.0;
  double eigen_ratio = 0.1;
  double reject_ratio = 0.05;
  std::vector<LAYER_POSE> pose_vec;
  std::vector<std::thread> threads;
  // Window w's summaries start at entry 45 w; the top layer's at 0.
  std::vector<HessianDiagonal> hessians;
  // Merged clouds of the layer below, one per pose (null until written).
  std::vector<std::shared_ptr<HbaCloud>> key_clouds;
  // Per thread: set when its worker failed (its windows left no result).
  std::vector<char> thread_failed;
};

class WEMBO_REFINE_EXPORT HBA_HIERARCHY {
 public:
  // Builds the layers and their window arithmetic; layer 1 takes over the
  // poses. The pose count must suit the layer count (hba_pose_count_problem).
  HBA_HIERARCHY(int layer_count, std::vector<LAYER_POSE> key_poses, int thread_count,
                double downsample_size);

  int thread_num = 0;
  int layer_num = 0;
  std::vector<HBA_LAYER> layers;  // index 0 is layer 1
};

// Why `key_poses` key poses cannot be adjusted with these layer and thread
// counts (a layer cut into windows needs 10 poses, the top layer 6, and there
// must be two layers and a thread), or an empty text when they can.
WEMBO_REFINE_EXPORT std::string hba_pose_count_problem(int key_poses, int layer_count,
                                                       int thread_count);

// Runs the window workers of `layer` on its thread_num threads, which fill
// the layer's Hessian summaries and the next layer's key_clouds, and joins
// them in index order. A worker that throws is logged and marked in
// thread_failed. A thread that cannot be started raises std::system_error,
// after the threads already started were joined.
WEMBO_REFINE_EXPORT void distribute_windows(HBA_LAYER& layer, HBA_LAYER& next);

// Replaces the poses by the adjusted poses (same count and order). Pose
// counts the layers cannot hold, and a failed layer worker, leave the poses
// unchanged with a log line. Layer-1 clouds are the cells of map_clouds.
WEMBO_REFINE_EXPORT void run_hba(std::vector<LAYER_POSE>& poses, int layer_count,
                                 int thread_count, double downsample_size);
