#include "run/MappingProcess.h"

#include "map/MapCloud.h"

#include <exception>

#include <spdlog/spdlog.h>

#include "backend/PoseGraph.h"
#include "wembo_refine/DynObjFilter.h"
#include "frontend/Estimator.h"
#include "wembo_refine/LoopDescriptorDb.h"
#include "wembo_refine/Control_Point.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"
#include "wembo_refine/Preprocess.h"
#include "wembo_refine/mapping_run_state.h"

// Objects replaced by init_run_objects while reader threads might still use them.
struct MappingProcess::RetiredReaders {
  std::unique_ptr<M2_data_wrapper> m2_wrapper;
  std::unique_ptr<M4_data_wrapper> m4_wrapper;
  std::unique_ptr<K7_data_wrapper> k7_wrapper;
  std::unique_ptr<Control_Point> control_point;
};

MappingProcess::MappingProcess() { init_run_objects(); }

MappingProcess::~MappingProcess() {
  if (running_reader_threads_.load() > 0) {
    // The owner broke its contract; the readers die with the run object and the
    // remaining threads would touch freed memory. Say so loudly.
    spdlog::error("MappingProcess destroyed while {} reader thread(s) still run",
                  running_reader_threads_.load());
  }
  // The readers reach into the sensor queues and the buffer mutex, so they go
  // first; the members then go in reverse order of declaration.
  m2_wrapper.reset();
  m4_wrapper.reset();
  k7_wrapper.reset();
  control_point.reset();
  {
    std::lock_guard<std::mutex> lock(retired_mutex_);
    retired_.clear();
  }
  delete_pcd_queue.clear();
}

void MappingProcess::init_run_objects() {
  first_scan_flag = true;
  init_map_ready_flag = false;
  gravity_init_done_flag = false;
  first_lidar_flag = true;
  scan_taken = false;
  scan_end_time = 0.0;

  {
    std::lock_guard<std::mutex> lock(buffer_mutex);
    lidar_scan_queue.clear();
    scan_time_queue.clear();
    imu_queue.clear();
    mark_queue.clear();
    gnss_queue.clear();
  }

  next_hand_index = 0;
  group_time = 0.0;
  cov_predict_time = 0.0;
  input_predict_time = 0.0;
  state_predict_time = 0.0;
  scan_point_count = 0;
  pose_graph_dirty_flag = false;
  gnss_factor_added_flag = false;
  gnss_usage_flag = false;
  gnss_init_fusion_time = 0.0;
  gnss_fusion_num = 0;
  mark_usage_flag = false;
  mark_transform.setIdentity();
  mark_indices.clear();
  loop_usage_flag = false;
  loop_count = 0;
  last_loop_time = 0.0;
  last_gnss_frame_count = 0;
  motor_angle_sum = 0.0;
  sweep_wait_logged_cursor = -1;
  sweep_wait_logged_scans = 0;
  frames_since_key_frame = 0;
  frame_stats = {};
  filter_attitude.setIdentity();
  imu_attitude_correction.setIdentity();
  dyn_scan_pose = ScanPose{};
  still_position_window.clear();
  still_position_mean.setZero();
  last_still_position.setZero();
  imu_last.reset();
  imu_next.reset();
  motor_queue.clear();

  preprocess = std::make_shared<Preprocess>();

  undistorted_scan.reset(new pcl::PointCloud<pcl::PointXYZINormal>);
  world_scan.reset(new pcl::PointCloud<pcl::PointXYZINormal>);
  motor_init_cloud.reset(new pcl::PointCloud<pcl::PointXYZINormal>);
  motor_init_cloud_down.reset(new pcl::PointCloud<pcl::PointXYZINormal>);
  scan_body_aux.reset(new pcl::PointCloud<pcl::PointXYZINormal>);
  init_feats_world.reset(new pcl::PointCloud<pcl::PointXYZINormal>);
  trajectory_cloud.reset(new pcl::PointCloud<PointXYZIK>);

  {
    std::lock_guard<std::mutex> lock(pose_lists_mutex);
    poses.clear();
    lidar_poses.clear();
    lidar_key_poses.clear();
    lidar_poses_raw.clear();
    key_frame_indices.clear();
    key_pose_times.clear();
    key_frame_clouds.clear();
    key_frame_point_counts.clear();
    frame_stats_list.clear();
    pending_scan_clouds.clear();
    live_view_corrections.clear();
    live_view_chunk_frames.clear();
    preview_key_indices.clear();
  }
  {
    std::lock_guard<std::mutex> lock(loop_queue_mutex);
    loop_frame_queue.clear();
    loop_submap_queue.clear();
    loop_frames_handed = loop_frames_taken = loop_frames_done = 0;
  }
  loop_recently_accepted = false;
  loop_frames_skipped = 0;
  scans_beyond_imu = 0;
  {
    std::lock_guard<std::mutex> lock(loop_pairs_mutex);
    pending_loop_pairs.clear();
    pending_loop_poses.clear();
    pending_loop_scores.clear();
    loop_pairs.clear();
  }

  // Replace the readers and the Control_Point. Reader threads take their
  // reader when they start, so a replaced one may still be in use: free it
  // only when no reader thread runs, else keep it until they have ended.
  {
    auto old = std::make_unique<RetiredReaders>();
    old->m2_wrapper = std::move(m2_wrapper);
    old->m4_wrapper = std::move(m4_wrapper);
    old->k7_wrapper = std::move(k7_wrapper);
    old->control_point = std::move(control_point);
    m2_wrapper = std::make_unique<M2_data_wrapper>();
    m4_wrapper = std::make_unique<M4_data_wrapper>();
    k7_wrapper = std::make_unique<K7_data_wrapper>();
    control_point = std::make_unique<Control_Point>();
    std::lock_guard<std::mutex> lock(retired_mutex_);
    retired_.push_back(std::move(old));
  }
  release_retired_readers();

  lidar_base_time = 0.0;
  interrupt_flag = false;
  mapping_finished_flag = false;
  // The map cells are process-wide: a job that kept the previous job's cells
  // would append its own after them and save the previous job's map.
  map_clouds.clear();
  still_imu_events.clear();
  imu_window.clear();
  estimator_instance().reset_front_end();

  dyn_obj_filter = std::make_shared<DynObjFilter>();
  {
    std::lock_guard<std::mutex> lock(dyn_queue_mutex);
    dyn_pose_queue.clear();
    dyn_position_queue.clear();
    dyn_time_queue.clear();
    dyn_cloud_queue.clear();
    dyn_cell_queue.clear();
  }
  {
    std::lock_guard<std::mutex> lock(dyn_points_mutex);
    dyn_points.clear();
  }
}

std::thread MappingProcess::start_reader_thread(std::function<void()> body) {
  // Counted before the thread exists, so a reset racing with the start already
  // sees the reader as in use.
  running_reader_threads_.fetch_add(1);
  try {
    return std::thread([this, body = std::move(body)]() mutable {
      try {
        // The body (and whatever it captured) is gone before the count drops,
        // so nothing of this thread touches a reader after it may be freed.
        std::function<void()> run = std::move(body);
        run();
      } catch (const std::exception& e) {
        spdlog::error("reader thread failed: {}", e.what());
      } catch (...) {
        spdlog::error("reader thread failed with an unknown exception");
      }
      running_reader_threads_.fetch_sub(1);
      // Whoever waits on this reader's flags or scans sees that it has ended.
      run_signal.notify();
    });
  } catch (...) {
    running_reader_threads_.fetch_sub(1);
    throw;
  }
}

void MappingProcess::wake_waiters() {
  run_signal.notify();
  { std::lock_guard<std::mutex> lock(loop_queue_mutex); }
  loop_queue_cv.notify_all();
}

void MappingProcess::raise_stop() {
  stop_flag = true;
  wake_waiters();
}

bool MappingProcess::release_retired_readers() {
  std::vector<std::unique_ptr<RetiredReaders>> doomed;
  {
    std::lock_guard<std::mutex> lock(retired_mutex_);
    if (running_reader_threads_.load() > 0) return false;
    doomed.swap(retired_);
  }
  return true;  // doomed frees them here, outside the lock
}

MappingProcess::PoseList MappingProcess::copy_lidar_poses() const {
  std::lock_guard<std::mutex> lock(pose_lists_mutex);
  return lidar_poses;
}

MappingProcess::PoseList MappingProcess::copy_lidar_key_poses() const {
  std::lock_guard<std::mutex> lock(pose_lists_mutex);
  return lidar_key_poses;
}

MappingProcess::PoseList MappingProcess::copy_poses() const {
  std::lock_guard<std::mutex> lock(pose_lists_mutex);
  return poses;
}

std::vector<double> MappingProcess::copy_key_pose_times() const {
  std::lock_guard<std::mutex> lock(pose_lists_mutex);
  return key_pose_times;
}

MappingProcess::LoopLists MappingProcess::copy_loop_lists() const {
  std::lock_guard<std::mutex> lock(pose_lists_mutex);
  return LoopLists{lidar_poses, lidar_key_poses, key_frame_indices, key_pose_times};
}
