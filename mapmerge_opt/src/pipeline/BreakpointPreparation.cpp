/*
 * Fills the breakpoint part of one data set: device mode, motor samples, and a pose and cloud for
 * each end of the recording. The status document decides the mode first, since the mode determines
 * whether motor samples are required and which corrections the worker applies. The reference end
 * is then handled before the current end, each as a pose search followed by a cut through the full
 * cloud. One worker serves both ends and is reset in between. Results are stored step by step, so
 * an early return leaves the fields written up to then.
 */
#include "pipeline/BreakpointPreparation.h"

#include "pipeline/Breakpoint.h"

#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"

#include <spdlog/spdlog.h>
#include <yaml-cpp/yaml.h>

namespace mapmerge {

namespace {

constexpr double kRefPoseRadius = 5.0;   // metres around the last pose
constexpr double kRefTimeWindow = 0.05;  // seconds around each pose
constexpr double kCurAfterMatch = 0.5;   // seconds after the match time

// The text of a plain value; `missing` when absent or not a plain value,
// "null" for a null value.
std::string status_text(const YAML::Node& doc, const char* key, const std::string& missing) {
  // A document that is not a map is answered here, because looking up a key in a scalar document
  // makes yaml-cpp throw.
  if (!doc.IsMap()) return missing;
  const YAML::Node node = doc[key];
  if (!node) return missing;
  if (node.IsNull()) return "null";
  return node.IsScalar() ? node.Scalar() : missing;
}

// A missing or non-integer version counts as 1, for which the motor angles are used as they stand.
int motor_version_of(const YAML::Node& doc) {
  if (!doc.IsMap() || !doc["motor_version"]) return 1;
  try {
    return doc["motor_version"].as<int>();
  } catch (const YAML::Exception&) {
    return 1;
  }
}

// Points of `cloud` kept by `keep`, which gives how many times a point is
// appended; false when cancelled.
template <class Keep>
bool cut_cloud(const MergeCloud& cloud, const std::function<bool()>& cancelled, MergeCloud& out, Keep keep) {
  for (const pcl::PointXYZL& p : cloud.points) {
    // Cancellation is asked for before each point, so a long cut stops promptly; the caller then
    // returns without storing the partial cloud.
    if (cancelled()) {
      spdlog::info("cancel");
      return false;
    }
    for (int n = keep(p); n > 0; --n) out.points.push_back(p);
  }
  // Points are appended to the vector inside the cloud, which bypasses the cloud's own size
  // bookkeeping, so width and height are set by hand.
  out.width = static_cast<std::uint32_t>(out.points.size());
  out.height = 1;
  return true;
}

}  // namespace

// The index i is used for log lines only; everything read or written belongs to data.
int prepare_breakpoint(EachData& data, std::size_t i, const std::function<bool()>& cancelled) {
  BreakpointData& b = data.breakpoint;
  Breakpoint worker;

  spdlog::info("breakpoint get mode");
  const Base_qldata_sub_pack* base = data.pack ? data.pack->get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML) : nullptr;
  if (!base) {
    spdlog::error("load slam_status_yaml_base_pack failed");
    return -1;
  }
  const auto* status = dynamic_cast<const Slam_status_yaml_qldata_pack*>(base);
  if (!status) {
    spdlog::error("load slam_status_yaml_pack failed");
    return -1;
  }
  const YAML::Node& doc = status->node;
  // An absent product_type counts as "m2", but an explicit null reads as "null" and ends in -1.
  const std::string mode_string = status_text(doc, "product_type", "m2");
  spdlog::info("mode_string = {}", mode_string);
  if (mode_string != "k7" && mode_string != "m2") {
    spdlog::error("get mode failed");
    return -1;
  }
  const bool k7 = mode_string == "k7";
  b.mode = k7 ? K7 : M2;
  spdlog::info("each_data[{}].breakpoint.mode = MODE_TYPES::{}", i, k7 ? "K7" : "M2");
  b.working_mode = status_text(doc, "work_mode", "NULL");
  spdlog::info("each_data[{}].breakpoint.working_mode = {}", i, b.working_mode);
  if (!k7) {
    const int motor_version = motor_version_of(doc);
    spdlog::info("motor_version = {}", motor_version);
    const Base_qldata_sub_pack* marks_base = data.pack->get_sub_data_ptr_by_type(QLDATA_LOOP_MARKINFO);
    if (!marks_base) {
      spdlog::error("load loop_markinfo_base_pack failed");
      return -1;
    }
    const auto* marks = dynamic_cast<const Loop_markinfo_qldata_pack*>(marks_base);
    if (!marks) {
      spdlog::error("load loop_markinfo_pack failed");
      return -1;
    }
    // Motors of versions 2 and 3 count their angle the other way round.
    const bool reversed = motor_version == 2 || motor_version == 3;
    std::deque<MotorSample> motors;
    // For a reversed motor an angle of 30 is stored as 330. The pose search turns by minus the
    // angle, and -330 degrees equals +30, so the correction changes direction.
    for (const Loop_markinfo_file_cell& row : marks->dq_loop_markinfo_data)
      motors.push_back({row.timestamp, reversed ? 360.0 - row.angle : row.angle});
    // Caught here so that missing motor data gives -1 instead of the -4 of a failed pose search.
    if (motors.empty()) {
      spdlog::error("each_data[{}].breakpoint.motors.empty()", i);
      return -1;
    }
    spdlog::info("each_data[{}].breakpoint.motors.size() = {}", i, motors.size());
    b.motors = std::move(motors);
  }

  spdlog::info("breakpoint get ref_breakpoint_pose");
  // The order matters: reset() clears both modes, and the working mode is accepted only if it fits
  // the mode already set.
  worker.reset();
  worker.set_mode_ref(b.mode);
  worker.set_working_mode_ref(b.working_mode);
  Eigen::Matrix4d pose;
  int index = 0;
  if (!worker.obtain_ref_breakpoint_pose(data.lidar_base_time, data.poses_time, data.lidar_poses, b.motors, pose,
                                         index)) {
    spdlog::error("each_data[{}].breakpoint.obtain_ref_breakpoint_pose() false", i);
    return -4;
  }
  b.ref_breakpoint_pose = pose;
  b.ref_breakpoint_pose_index = index;

  spdlog::info("breakpoint get ref_breakpoint_cloud");
  const MergeCloud empty;
  const MergeCloud& cloud = data.cloud ? *data.cloud : empty;
  std::vector<double> near_times;
  // back() has an element here, because the search above succeeds only with at least one pose and
  // a time for each pose.
  const Eigen::Vector3d last = data.lidar_poses.back().block<3, 1>(0, 3);
  // Nearness is judged by position alone, so an earlier pass within 5 m of the final position
  // contributes its times too, not just the last seconds of the recording.
  for (std::size_t k = 0; k < data.lidar_poses.size(); ++k)
    if ((data.lidar_poses[k].block<3, 1>(0, 3) - last).norm() <= kRefPoseRadius) near_times.push_back(data.poses_time[k]);
  auto ref_cloud = std::make_shared<MergeCloud>();
  if (!cut_cloud(cloud, cancelled, *ref_cloud, [&near_times](const pcl::PointXYZL& p) {
        // The fourth float of the point is read as its time, on the same scale as poses_time. A
        // point is appended once per matching window: with near poses at 10.00 and 10.06, a point
        // at 10.03 lies in both windows and goes in twice.
        const double t = p.data[3];
        int n = 0;
        for (double pose_time : near_times) n += (t > pose_time - kRefTimeWindow && t < pose_time + kRefTimeWindow) ? 1 : 0;
        return n;
      }))
    return 100;
  b.ref_breakpoint_cloud = std::move(ref_cloud);

  spdlog::info("breakpoint get cur_breakpoint_pose");
  worker.reset();
  worker.set_mode_cur(b.mode);
  worker.set_working_mode_cur(b.working_mode);
  if (!worker.obtain_cur_breakpoint_pose(data.lidar_base_time, data.poses_time, data.lidar_poses, b.motors, pose,
                                         index)) {
    spdlog::error("each_data[{}].breakpoint.obtain_cur_breakpoint_pose() false", i);
    return -4;
  }
  b.cur_breakpoint_pose = pose;
  b.cur_breakpoint_pose_index = index;

  spdlog::info("breakpoint get cur_breakpoint_cloud");
  // The current cloud has only an upper time limit: a match at 8.0 keeps the points before 8.5,
  // back to the start of the recording. match_succeed_time must therefore be on the time scale of
  // the points and be set before this call.
  const double end_time = b.match_succeed_time + kCurAfterMatch;
  auto cur_cloud = std::make_shared<MergeCloud>();
  if (!cut_cloud(cloud, cancelled, *cur_cloud,
                 [end_time](const pcl::PointXYZL& p) { return static_cast<double>(p.data[3]) < end_time ? 1 : 0; }))
    return 100;
  b.cur_breakpoint_cloud = std::move(cur_cloud);
  return 1;
}

}  // namespace mapmerge
