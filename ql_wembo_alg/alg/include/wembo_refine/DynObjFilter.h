// The dynamic-object filter of one SLAM run: its settings (the dyn_obj
// section of the parameter profile), the preallocated point buffers, the
// queue of records waiting to enter the depth maps, the depth maps and the
// per-point classification against them.
#pragma once

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Core>

#include <atomic>
#include <cstddef>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "wembo_refine/DepthMap.h"
#include "wembo_refine/DynPoint.h"
#include "wembo_refine_export.h"

namespace YAML {
class Node;
}

class WEMBO_REFINE_EXPORT DynObjFilter {
 public:
  using FrameCloud = pcl::PointCloud<pcl::PointXYZINormal>;

  // Ring of references to point records with a fixed capacity. Meant for the
  // filter thread alone (no locking). A push that does not fit drops the
  // oldest references first; references it drops never reach a depth map.
  class BoundedQueue {
   public:
    // Takes the slots of capacity references (negative counts as 0) and
    // marks the queue prepared; anything queued before is dropped.
    void prepare(int capacity);
    // Appends n references in order. When count + n exceeds the capacity,
    // prints "Queue FULL. Head Element Popped! " once and drops the oldest
    // references until the new ones fit; of more than capacity new
    // references only the newest capacity are kept.
    void push(DynPoint* const* refs, std::size_t n);
    // Drops the oldest reference; nothing when empty.
    void pop();
    // The oldest reference; null when empty.
    DynPoint* front() const;

    int size() const { return count_; }
    int capacity() const { return capacity_; }
    bool empty() const { return count_ == 0; }
    bool prepared() const { return prepared_; }

   private:
    int count_ = 0;
    int capacity_ = 0;
    int head_ = 0;  // slot of the oldest reference
    int tail_ = 0;  // slot after the newest reference
    bool prepared_ = false;
    std::vector<DynPoint*> slots_;
  };

  DynObjFilter();
  virtual ~DynObjFilter();
  DynObjFilter(const DynObjFilter&) = delete;
  DynObjFilter& operator=(const DynObjFilter&) = delete;

  // Reads the dyn_obj section of the parameter profile (UTF-8 path), derives
  // the cell windows and field-of-view cells, prepares the point queue and
  // the point buffers and opens the timing logs. A file that does not open or
  // does not parse leaves the filter unprepared with its initial settings.
  // Throws std::bad_alloc when the queue or the buffers cannot be allocated;
  // the filter then stays unprepared.
  void load_params(std::string profile_path);

  // Makes cloud the frame that classify_point works on: point i of the cloud
  // fills record i of the current point buffer. False (and nothing changes)
  // when the filter is unprepared or the frame has more points than a buffer.
  bool set_frame(FrameCloud::ConstPtr cloud, const Eigen::Matrix3d& rotation,
                 const Eigen::Vector3d& position, double time);

  // Classifies point i of the current frame into record i of the current
  // buffer and stores its reference at frame_points[i]. Runs for the points
  // of a frame in parallel: it writes only record i and slot i.
  void classify_point(int i);
  // Projects the record's world position into the map with this index and
  // pose (rotation world to sensor, sensor position), through the record's
  // projection cache; the result becomes the record's current projection.
  void project_point(DynPoint& point, int map_index, const Eigen::Matrix3d& rotation,
                     const Eigen::Vector3d& position) const;
  // True when the sensor-frame point lies inside one of the vehicle's body
  // boxes (only for dataset 0).
  bool is_body_point(const Eigen::Vector3d& local) const;
  // Writes the queued records that have waited buffer_delay into the newest
  // depth map, opening or reusing maps every depth_map_dur of record time.
  void update_depth_maps(double frame_time);

  // ---- Dynamic tests of the classification ------------------------------
  // They read the depth maps and write only the record under test (its
  // projection, caches, status, match fields and step counts).

  // Case 1: seen from occluded_map_thr1 maps, the record stands in front of
  // the static surface those maps recorded in its direction.
  bool case1_check(DynPoint& point);
  // The record (projected into map) lies in front of the map's static depth
  // range around its cell. A projection outside the grid never enters.
  bool case1_enter(const DynPoint& point, const DepthMap& map) const;
  // The map holds static points near the record (angle and depth), or its
  // static surface interpolated at the record's direction agrees with it.
  bool case1_map_consistent(DynPoint& point, const DepthMap& map, bool interpolate);
  // Least and greatest static range of the cells around the record's cell
  // (checkneighbor_range, no wrapping); 0 when none.
  std::pair<float, float> case1_depth_range(const DynPoint& point, const DepthMap& map) const;

  // Range at the record's direction interpolated from a triangle of nearby
  // points of the map, or kNoNearbyPoint / kNoTriangle. The static member
  // uses static points only and caches its result per live map.
  static constexpr float kNoNearbyPoint = -1.0f;
  static constexpr float kNoTriangle = -2.0f;
  float interpolate_depth_static(DynPoint& point, int map_index, const DepthMap& map);
  float interpolate_depth_all(const DynPoint& point, const DepthMap& map) const;

  // Cases 2 and 3: the record lies behind (case 2) or in front of (case 3)
  // earlier points of its direction, with a steady speed through older maps.
  // A projection into the newest map outside the grid sets status 6.
  bool case2_check(DynPoint& point);
  bool case3_check(DynPoint& point);
  // Pair test of a later record against an earlier one.
  bool case2_occludes(const DynPoint& later, const DynPoint& earlier) const;
  bool case3_occludes(const DynPoint& later, const DynPoint& earlier) const;
  // The earlier record agrees with the static points of its own frame.
  bool case2_depth_consistent(const DynPoint& earlier, const DepthMap& map) const;
  bool case3_depth_consistent(const DynPoint& earlier, const DepthMap& map) const;
  // The map explains the record as static.
  bool case2_map_consistent(const DynPoint& point, const DepthMap& map, bool interpolate) const;
  bool case3_map_consistent(const DynPoint& point, const DepthMap& map, bool interpolate) const;
  // Finds in the map an earlier record that pairs with the record and stores
  // it as the record's match.
  bool case2_find_match(DynPoint& point, const DepthMap& map) const;
  bool case3_find_match(DynPoint& point, const DepthMap& map) const;

  // ---- Settings (dyn_obj section); see load_params ----------------------
  double buffer_delay = 0.1;
  int buffer_size = 300000;
  int points_num_perframe = 200000;
  double depth_map_dur = 0.2;
  int max_depth_map_num = 5;
  float rm_range = 0.5f;
  int max_pixel_points = 50;
  double frame_dur = 0.1;
  int dataset = 0;
  float self_x_f = 2.5f;
  float self_x_b = -1.5f;
  float self_y_l = 1.6f;
  float self_y_r = -1.6f;
  float blind_dis = 0.3f;
  float fov_up = 2.0f;
  float fov_down = -23.0f;
  float fov_cut = -20.0f;
  float fov_left = 180.0f;
  float fov_right = -180.0f;
  int checkneighbor_range = 1;
  bool stop_object_detect = false;
  float depth_thr1 = 0.15f;
  float enter_min_thr1 = 2.0f;
  float enter_max_thr1 = 0.5f;
  float map_cons_depth_thr1 = 0.5f;
  float map_cons_hor_thr1 = 0.02f;
  float map_cons_ver_thr1 = 0.01f;
  float map_cons_hor_dis1 = 0.2f;
  float map_cons_ver_dis1 = 0.2f;
  float depth_cons_depth_thr1 = 0.15f;
  float depth_cons_depth_max_thr1 = 1.0f;
  float depth_cons_hor_thr1 = 0.02f;
  float depth_cons_ver_thr1 = 0.01f;
  float enlarge_z_thr1 = 0.05f;
  float enlarge_angle = 2.0f;
  float enlarge_depth = 3.0f;
  int occluded_map_thr1 = 3;
  bool case1_interp_en = false;
  float k_depth_min_thr1 = 0.0f;
  float d_depth_min_thr1 = 50.0f;
  float k_depth_max_thr1 = 0.0f;
  float d_depth_max_thr1 = 50.0f;
  float v_min_thr2 = 0.5f;
  float acc_thr2 = 1.0f;
  float map_cons_depth_thr2 = 0.15f;
  float map_cons_hor_thr2 = 0.02f;
  float map_cons_ver_thr2 = 0.01f;
  float occ_depth_thr2 = 0.15f;
  float occ_hor_thr2 = 0.02f;
  float occ_ver_thr2 = 0.01f;
  float depth_cons_depth_thr2 = 0.15f;
  float depth_cons_depth_max_thr2 = 0.15f;
  float depth_cons_hor_thr2 = 0.02f;
  float depth_cons_ver_thr2 = 0.01f;
  float k_depth2 = 0.005f;
  int occluded_times_thr2 = 3;
  bool case2_interp_en = false;
  float k_depth_max_thr2 = 0.0f;
  float d_depth_max_thr2 = 50.0f;
  float v_min_thr3 = 0.5f;
  float acc_thr3 = 1.0f;
  float map_cons_depth_thr3 = 0.15f;
  float map_cons_hor_thr3 = 0.02f;
  float map_cons_ver_thr3 = 0.01f;
  float occ_depth_thr3 = 0.15f;
  float occ_hor_thr3 = 0.02f;
  float occ_ver_thr3 = 0.01f;
  float depth_cons_depth_thr3 = 0.15f;
  float depth_cons_depth_max_thr3 = 0.15f;
  float depth_cons_hor_thr3 = 0.02f;
  float depth_cons_ver_thr3 = 0.01f;
  float k_depth3 = 0.005f;
  int occluding_times_thr3 = 3;
  bool case3_interp_en = false;
  float k_depth_max_thr3 = 0.0f;
  float d_depth_max_thr3 = 50.0f;
  float interp_hor_thr = 0.01f;
  float interp_ver_thr = 0.01f;
  float interp_thr1 = 1.0f;
  float interp_static_max = 10.0f;
  float interp_start_depth1 = 30.0f;
  float interp_kp1 = 0.1f;
  float interp_kd1 = 1.0f;
  float interp_thr2 = 1.0f;
  float interp_thr3 = 1.0f;
  bool dyn_filter_en = true;
  bool debug_publish = false;
  int laserCloudSteadObj_accu_limit = 5;
  float voxel_filter_size = 0.1f;
  bool cluster_coupled = false;
  bool cluster_future = false;
  float hor_resolution_max = 0.02f;
  float ver_resolution_max = 0.02f;
  float buffer_dur = 0.1f;
  int point_index = 0;
  std::string frame_id = "camera_init";
  std::string time_file;
  std::string time_breakdown_file;

  // ---- Derived by load_params -------------------------------------------
  // Half windows in cells (columns, rows) around a record's cell.
  int interp_hor_num = 0, interp_ver_num = 0;
  int map_cons_hor_num2 = 0, map_cons_ver_num2 = 0;
  int occ_hor_num2 = 0, occ_ver_num2 = 0;
  int depth_cons_hor_num2 = 0, depth_cons_ver_num2 = 0;
  int map_cons_hor_num3 = 0, map_cons_ver_num3 = 0;
  int occ_hor_num3 = 0, occ_ver_num3 = 0;
  int depth_cons_hor_num3 = 0, depth_cons_ver_num3 = 0;
  // Field-of-view edges as grid rows and columns.
  int pixel_fov_up = 0, pixel_fov_down = 0, pixel_fov_cut = 0;
  int pixel_fov_left = 0, pixel_fov_right = 0;

  // ---- Working state ----------------------------------------------------
  BoundedQueue point_queue;
  // Frame k uses buffer k mod buffer_count; each holds points_num_perframe
  // records.
  std::vector<std::vector<DynPoint>> point_buffers;
  int current_buffer = 0;
  int buffer_count = 0;
  std::deque<std::unique_ptr<DepthMap>> depth_maps;  // oldest first
  int map_count = 0;                                 // maps opened so far
  // Output clouds of the current frame (sensor frame).
  FrameCloud::Ptr static_cloud;
  FrameCloud::Ptr dynamic_cloud;
  std::ofstream time_log;
  std::ofstream time_breakdown_log;

  // Current frame: set by set_frame, read by classify_point.
  FrameCloud::ConstPtr frame_cloud;
  Eigen::Matrix3d frame_rotation = Eigen::Matrix3d::Identity();  // sensor to world
  Eigen::Vector3d frame_position = Eigen::Vector3d::Zero();
  double frame_time = 0.0;
  std::vector<DynPoint*> frame_points;  // reference to record i at position i

 private:
  void read_settings(const YAML::Node& section);
  void derive_cells();
  struct OcclusionCase;
  OcclusionCase occlusion_case(bool behind) const;
  bool occlusion_check(DynPoint& point, const OcclusionCase& c);
  bool occludes(const DynPoint& later, const DynPoint& earlier, const OcclusionCase& c) const;
  bool depth_consistent(const DynPoint& earlier, const DepthMap& map, const OcclusionCase& c) const;
  bool occlusion_map_consistent(const DynPoint& point, const DepthMap& map, bool interpolate,
                                const OcclusionCase& c) const;
  bool find_match(DynPoint& point, const DepthMap& map, const OcclusionCase& c) const;
  float interpolate_depth(const DynPoint& point, const DepthMap& map, bool static_only) const;
  // List position of the live map with this index; -1 when not live.
  int map_position(int map_index) const;
  void write_to_newest_map(DynPoint& point);

 public:
  // True while no frame is being processed.
  std::atomic<bool> idle{true};
};

// Processes one frame (sensor-frame points, the pose's rotation sensor to
// world and position, the frame time): classifies the points in parallel,
// fills static_cloud and dynamic_cloud (sensor frame; curvature = frame time;
// normal x = 1 for case 1, normal y / z = the case-2 / case-3 step count),
// queues the records for the depth maps, updates the maps, writes the timing
// lines and moves on to the next point buffer. Points beyond a point buffer
// (points_num_perframe) are not classified and stay static (logged); an
// unprepared filter classifies nothing. A null cloud does nothing.
WEMBO_REFINE_EXPORT void dyn_obj_process_frame(DynObjFilter& filter, DynObjFilter::FrameCloud::ConstPtr cloud,
                                               const Eigen::Matrix3d& rotation, const Eigen::Vector3d& position,
                                               double time);
