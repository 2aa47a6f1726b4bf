/*
 * Prepares the filter for a run and hands it one frame at a time. Settings come from the dyn_obj
 * section of a YAML profile, with a default for each key, and are turned into cell windows for the
 * depth grid. From the same settings follow the record queue and a set of point buffers, whose
 * records are later shared by address with the frame list and the depth maps. load_params has to
 * succeed before set_frame accepts anything, and set_frame has to run before the points of that
 * frame are classified.
 */
#include "wembo_refine/DynObjFilter.h"

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <fstream>
#include <iostream>

#include "common/Utf8Path.h"

namespace {

// A key's value, or missing when the section or the key is absent or the
// value does not convert to the key's type.
template <typename T>
void read_value(const YAML::Node& section, const char* key, T& field, const T& missing) {
  // Assigned first, so that each early exit leaves the default and a reload cannot keep a value
  // from an earlier profile.
  field = missing;
  if (!section.IsDefined() || !section.IsMap()) return;
  const YAML::Node node = section[key];
  // as<T>(missing) returns the fallback instead of throwing when the scalar does not convert, for
  // example text where a number is expected.
  if (node.IsDefined() && node.IsScalar()) field = node.as<T>(missing);
}

// A text key: a scalar gives its text, a null gives "null", anything else
// the missing value.
void read_text(const YAML::Node& section, const char* key, std::string& field,
               const std::string& missing) {
  field = missing;
  if (!section.IsDefined() || !section.IsMap()) return;
  const YAML::Node node = section[key];
  // yaml-cpp gives null its own node type, so it would fail the scalar test below; a null frame_id
  // thus becomes the text "null", not "camera_init".
  if (node.IsDefined() && node.IsNull())
    field = "null";
  else if (node.IsDefined() && node.IsScalar())
    field = node.Scalar();
}

// Half window in cells: ceil of the single-precision quotient.
int half_window(float angle, float resolution) {
  // Rounding up keeps the window at least as wide as the angle: 0.02 / 0.0025 gives 8 cells to
  // each side of the centre cell, 17 in all.
  return depth_grid_index(std::ceil(angle / resolution));
}

// Field-of-view edge in cells: floor of a double-precision quotient.
int fov_cell(float degrees, float offset, float resolution) {
  // The offset shifts the lowest angle to cell 0. With offset 3.14159 and resolution 0.0025, 180
  // degrees gives 6.28318 / 0.0025 = 2513.27, so cell 2513, and -180 degrees gives cell 0.
  return depth_grid_index(std::floor((static_cast<double>(degrees) / 180.0 * static_cast<double>(3.14159f) +
                                      static_cast<double>(offset)) /
                                     static_cast<double>(resolution)));
}

void open_log(std::ofstream& log, const std::string& path) {
  if (path.empty()) return;
  // Opening truncates, so a log holds one run. A failure is only reported, and the filter works on
  // without that log.
  log.open(ql::common::pathFromUtf8(path), std::ios::out | std::ios::trunc);
  if (!log.is_open()) spdlog::info("dynamic-object log {} does not open", path);
}

}  // namespace

DynObjFilter::DynObjFilter() = default;
DynObjFilter::~DynObjFilter() = default;

// The order matters: parse, read, clamp, derive windows, size the buffers, take them over, open
// the logs. A file that does not open or parse returns before any setting changes. A buffer count
// out of range returns after settings and windows are replaced, but before queue and buffers are
// touched.
void DynObjFilter::load_params(std::string profile_path) {
  std::ifstream file(ql::common::pathFromUtf8(profile_path), std::ios::in | std::ios::binary);
  if (!file.is_open()) {
    spdlog::info("dynamic-object settings: {} does not open", profile_path);
    return;
  }
  YAML::Node root;
  try {
    root = YAML::Load(file);
  } catch (const YAML::Exception& e) {
    spdlog::info("dynamic-object settings: {} is not YAML: {}", profile_path, e.what());
    return;
  }
  file.close();
  // Lookup through a const node gives an undefined node for a missing dyn_obj key. That case and a
  // root that is not a map both make read_settings use its defaults throughout.
  read_settings(root.IsMap() ? static_cast<const YAML::Node&>(root)["dyn_obj"] : YAML::Node());

  // The per-record interpolation cache has one slot per live map.
  if (max_depth_map_num > kMaxDepthMaps) {
    spdlog::info("dynamic-object settings: max_depth_map_num {} is above {}, using {}",
                 max_depth_map_num, kMaxDepthMaps, kMaxDepthMaps);
    // Clamped before the buffer count is computed from it. Only the upper end is limited: with
    // zero or less, update_depth_maps starts no map.
    max_depth_map_num = kMaxDepthMaps;
  }

  std::cout << "----------------Main Parameters-------------------" << std::endl;
  std::cout << "max_depth_map_num:" << max_depth_map_num << std::endl;
  std::cout << "max_pixel_points: " << max_pixel_points << std::endl;
  std::cout << "rm_range:" << rm_range << std::endl;

  static_cloud = std::make_shared<FrameCloud>();
  dynamic_cloud = std::make_shared<FrameCloud>();
  // Needs the angles and resolutions that read_settings has just stored.
  derive_cells();

  // Buffers of frame k are rewritten by frame k + count, after the records
  // have waited in the queue and lived in the depth maps.
  const double frames =
      (max_depth_map_num * depth_map_dur + buffer_delay) / frame_dur;
  // The negated comparison also catches NaN, and the infinity that a frame_dur of 0 gives, before
  // llround sees them. The second test refuses counts below one.
  if (!(std::fabs(frames) < 1e6) || std::llround(frames) + 1 < 1) {
    spdlog::info(
        "dynamic-object settings: point buffer count from max_depth_map_num {}, "
        "depth_map_dur {}, buffer_delay {}, frame_dur {} is out of range; filter not prepared",
        max_depth_map_num, depth_map_dur, buffer_delay, frame_dur);
    return;
  }
  // With the defaults (5 * 0.2 + 0.1) / 0.1 = 11 frames, and one more makes 12 buffers.
  const int count = static_cast<int>(std::llround(frames)) + 1;
  const int records = points_num_perframe < 0 ? 0 : points_num_perframe;

  // Allocate first, then take over: a failed allocation leaves the filter
  // unprepared instead of half prepared.
  BoundedQueue queue;
  queue.prepare(buffer_size);
  std::vector<std::vector<DynPoint>> buffers(count);
  // Each buffer gets its full size here because frame_points and the depth maps keep addresses of
  // its records; growing one later would leave those pointers dangling. Moving the outer vector
  // below does not move the records.
  for (auto& buffer : buffers) buffer.resize(records);
  point_queue = std::move(queue);
  point_buffers = std::move(buffers);
  buffer_count = count;
  current_buffer = 0;

  open_log(time_log, time_file);
  open_log(time_breakdown_log, time_breakdown_file);
}

void DynObjFilter::read_settings(const YAML::Node& section) {
  read_value(section, "buffer_delay", buffer_delay, 0.1);
  read_value(section, "buffer_size", buffer_size, 300000);
  read_value(section, "points_num_perframe", points_num_perframe, 150000);
  read_value(section, "depth_map_dur", depth_map_dur, 0.2);
  read_value(section, "max_depth_map_num", max_depth_map_num, 5);
  read_value(section, "rm_range", rm_range, 0.5f);
  read_value(section, "max_pixel_points", max_pixel_points, 50);
  read_value(section, "frame_dur", frame_dur, 0.1);
  read_value(section, "dataset", dataset, 0);
  read_value(section, "self_x_f", self_x_f, 0.15f);
  read_value(section, "self_x_b", self_x_b, 0.15f);
  read_value(section, "self_y_l", self_y_l, 0.15f);
  read_value(section, "self_y_r", self_y_r, 0.5f);
  read_value(section, "blind_dis", blind_dis, 0.15f);
  read_value(section, "fov_up", fov_up, 0.15f);
  read_value(section, "fov_down", fov_down, 0.15f);
  read_value(section, "fov_cut", fov_cut, 0.15f);
  // In degrees. The defaults span the full circle, which derive_cells turns into columns 2513 and
  // 0 at the default resolution.
  read_value(section, "fov_left", fov_left, 180.0f);
  read_value(section, "fov_right", fov_right, -180.0f);
  read_value(section, "checkneighbor_range", checkneighbor_range, 1);
  read_value(section, "stop_object_detect", stop_object_detect, false);
  read_value(section, "depth_thr1", depth_thr1, 0.15f);
  // Base margins of case 1. case1_margins adds a part that grows with range, using the k_depth and
  // d_depth keys further down; with their default slopes of 0 the margins stay constant.
  read_value(section, "enter_min_thr1", enter_min_thr1, 0.15f);
  read_value(section, "enter_max_thr1", enter_max_thr1, 0.15f);
  read_value(section, "map_cons_depth_thr1", map_cons_depth_thr1, 0.5f);
  read_value(section, "map_cons_hor_thr1", map_cons_hor_thr1, 0.01f);
  read_value(section, "map_cons_ver_thr1", map_cons_ver_thr1, 0.01f);
  // Lengths rather than angles: case1_map_consistent divides them by the range. 0.2 at range 5
  // allows 0.04 rad, and beyond range 20 the 0.01 of map_cons_hor_thr1 takes over as the lower
  // limit.
  read_value(section, "map_cons_hor_dis1", map_cons_hor_dis1, 0.2f);
  read_value(section, "map_cons_ver_dis1", map_cons_ver_dis1, 0.1f);
  read_value(section, "depth_cons_depth_thr1", depth_cons_depth_thr1, 0.5f);
  read_value(section, "depth_cons_depth_max_thr1", depth_cons_depth_max_thr1, 0.5f);
  read_value(section, "depth_cons_hor_thr1", depth_cons_hor_thr1, 0.02f);
  read_value(section, "depth_cons_ver_thr1", depth_cons_ver_thr1, 0.01f);
  // In degrees, since it is divided by 57.3 before the comparison with a vertical angle.
  read_value(section, "enlarge_z_thr1", enlarge_z_thr1, 0.05f);
  read_value(section, "enlarge_angle", enlarge_angle, 2.0f);
  read_value(section, "enlarge_depth", enlarge_depth, 3.0f);
  read_value(section, "occluded_map_thr1", occluded_map_thr1, 3);
  read_value(section, "case1_interp_en", case1_interp_en, false);
  read_value(section, "k_depth_min_thr1", k_depth_min_thr1, 0.0f);
  read_value(section, "d_depth_min_thr1", d_depth_min_thr1, 0.15f);
  read_value(section, "k_depth_max_thr1", k_depth_max_thr1, 0.0f);
  read_value(section, "d_depth_max_thr1", d_depth_max_thr1, 0.15f);
  read_value(section, "v_min_thr2", v_min_thr2, 0.5f);
  read_value(section, "acc_thr2", acc_thr2, 1.0f);
  read_value(section, "map_cons_depth_thr2", map_cons_depth_thr2, 0.15f);
  // derive_cells converts the hor and ver thresholds of this group and the next one into cell
  // counts, so a new value takes effect in the windows only after it runs again.
  read_value(section, "map_cons_hor_thr2", map_cons_hor_thr2, 0.02f);
  read_value(section, "map_cons_ver_thr2", map_cons_ver_thr2, 0.01f);
  read_value(section, "occ_depth_thr2", occ_depth_thr2, 0.15f);
  read_value(section, "occ_hor_thr2", occ_hor_thr2, 0.02f);
  read_value(section, "occ_ver_thr2", occ_ver_thr2, 0.01f);
  read_value(section, "depth_cons_depth_thr2", depth_cons_depth_thr2, 0.5f);
  read_value(section, "depth_cons_depth_max_thr2", depth_cons_depth_max_thr2, 0.5f);
  read_value(section, "depth_cons_hor_thr2", depth_cons_hor_thr2, 0.02f);
  read_value(section, "depth_cons_ver_thr2", depth_cons_ver_thr2, 0.01f);
  read_value(section, "k_depth2", k_depth2, 0.005f);
  read_value(section, "occluded_times_thr2", occluded_times_thr2, 3);
  read_value(section, "case2_interp_en", case2_interp_en, false);
  read_value(section, "k_depth_max_thr2", k_depth_max_thr2, 0.0f);
  read_value(section, "d_depth_max_thr2", d_depth_max_thr2, 0.15f);
  read_value(section, "v_min_thr3", v_min_thr3, 0.5f);
  read_value(section, "acc_thr3", acc_thr3, 1.0f);
  read_value(section, "map_cons_depth_thr3", map_cons_depth_thr3, 0.15f);
  read_value(section, "map_cons_hor_thr3", map_cons_hor_thr3, 0.02f);
  read_value(section, "map_cons_ver_thr3", map_cons_ver_thr3, 0.01f);
  read_value(section, "occ_depth_thr3", occ_depth_thr3, 0.15f);
  read_value(section, "occ_hor_thr3", occ_hor_thr3, 0.02f);
  read_value(section, "occ_ver_thr3", occ_ver_thr3, 0.01f);
  read_value(section, "depth_cons_depth_thr3", depth_cons_depth_thr3, 0.5f);
  read_value(section, "depth_cons_depth_max_thr3", depth_cons_depth_max_thr3, 0.5f);
  read_value(section, "depth_cons_hor_thr3", depth_cons_hor_thr3, 0.02f);
  read_value(section, "depth_cons_ver_thr3", depth_cons_ver_thr3, 0.01f);
  read_value(section, "k_depth3", k_depth3, 0.005f);
  read_value(section, "occluding_times_thr3", occluding_times_thr3, 3);
  read_value(section, "case3_interp_en", case3_interp_en, false);
  read_value(section, "k_depth_max_thr3", k_depth_max_thr3, 0.0f);
  read_value(section, "d_depth_max_thr3", d_depth_max_thr3, 0.15f);
  // Used twice by interpolate_depth: as the angular limit for a neighbour and, in cells, as the
  // size of the window it scans.
  read_value(section, "interp_hor_thr", interp_hor_thr, 0.01f);
  read_value(section, "interp_ver_thr", interp_ver_thr, 0.01f);
  read_value(section, "interp_thr1", interp_thr1, 1.0f);
  read_value(section, "interp_static_max", interp_static_max, 10.0f);
  read_value(section, "interp_start_depth1", interp_start_depth1, 20.0f);
  read_value(section, "interp_kp1", interp_kp1, 0.1f);
  read_value(section, "interp_kd1", interp_kd1, 1.0f);
  read_value(section, "interp_thr2", interp_thr2, 0.15f);
  read_value(section, "interp_thr3", interp_thr3, 0.15f);
  read_value(section, "dyn_filter_en", dyn_filter_en, true);
  read_value(section, "debug_publish", debug_publish, true);
  read_value(section, "laserCloudSteadObj_accu_limit", laserCloudSteadObj_accu_limit, 5);
  read_value(section, "voxel_filter_size", voxel_filter_size, 0.1f);
  read_value(section, "cluster_coupled", cluster_coupled, false);
  read_value(section, "cluster_future", cluster_future, false);
  // Radians per grid cell, used as a divisor both for projections and for search windows, so it
  // must not be zero. Halving it doubles the row and column indices, and in_depth_grid turns away
  // whatever then falls beyond the grid.
  read_value(section, "hor_resolution_max", hor_resolution_max, 0.0025f);
  read_value(section, "ver_resolution_max", ver_resolution_max, 0.0025f);
  read_value(section, "buffer_dur", buffer_dur, 0.1f);
  read_value(section, "point_index", point_index, 0);
  read_text(section, "frame_id", frame_id, std::string("camera_init"));
  read_text(section, "time_file", time_file, std::string());
  read_text(section, "time_breakdown_file", time_breakdown_file, std::string());
}

void DynObjFilter::derive_cells() {
  // Windows are counted in cells of the current resolution. The consistency window of case 1 is
  // not among them because it depends on each point's range and is computed in
  // case1_map_consistent.
  interp_hor_num = half_window(interp_hor_thr, hor_resolution_max);
  interp_ver_num = half_window(interp_ver_thr, ver_resolution_max);
  map_cons_hor_num2 = half_window(map_cons_hor_thr2, hor_resolution_max);
  map_cons_ver_num2 = half_window(map_cons_ver_thr2, ver_resolution_max);
  occ_hor_num2 = half_window(occ_hor_thr2, hor_resolution_max);
  occ_ver_num2 = half_window(occ_ver_thr2, ver_resolution_max);
  depth_cons_hor_num2 = half_window(depth_cons_hor_thr2, hor_resolution_max);
  depth_cons_ver_num2 = half_window(depth_cons_ver_thr2, ver_resolution_max);
  map_cons_hor_num3 = half_window(map_cons_hor_thr3, hor_resolution_max);
  map_cons_ver_num3 = half_window(map_cons_ver_thr3, ver_resolution_max);
  occ_hor_num3 = half_window(occ_hor_thr3, hor_resolution_max);
  occ_ver_num3 = half_window(occ_ver_thr3, ver_resolution_max);
  depth_cons_hor_num3 = half_window(depth_cons_hor_thr3, hor_resolution_max);
  depth_cons_ver_num3 = half_window(depth_cons_ver_thr3, ver_resolution_max);

  // Degrees to grid cells with the truncated constants 3.14159 and 1.570795.
  pixel_fov_up = fov_cell(fov_up, 1.570795f, ver_resolution_max);
  pixel_fov_down = fov_cell(fov_down, 1.570795f, ver_resolution_max);
  pixel_fov_cut = fov_cell(fov_cut, 1.570795f, ver_resolution_max);
  pixel_fov_left = fov_cell(fov_left, 3.14159f, hor_resolution_max);
  pixel_fov_right = fov_cell(fov_right, 3.14159f, hor_resolution_max);
}

// Makes the cloud and its pose current for classify_point. A refused frame returns false and
// leaves the previous frame's state in place; a null cloud is accepted as a frame of zero points.
bool DynObjFilter::set_frame(FrameCloud::ConstPtr cloud, const Eigen::Matrix3d& rotation,
                             const Eigen::Vector3d& position, double time) {
  // Empty until load_params has run to the point where it takes the buffers over.
  if (point_buffers.empty()) return false;
  const std::size_t n = cloud ? cloud->size() : 0;
  // Point i is written to record i of the current buffer, so a larger cloud would not fit. The
  // buffer cannot be grown here, because depth maps may still point into it.
  if (n > point_buffers[current_buffer].size()) {
    spdlog::info("dynamic-object frame of {} points exceeds points_num_perframe {}", n,
                 point_buffers[current_buffer].size());
    return false;
  }
  frame_cloud = std::move(cloud);
  frame_rotation = rotation;
  frame_position = position;
  frame_time = time;
  // Null marks a point not classified yet; classify_point replaces entry i once its record is
  // complete.
  frame_points.assign(n, nullptr);
  return true;
}
