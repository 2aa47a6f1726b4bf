// The container tables of a data set rewritten from its optimised frame
// poses: base-time rows (position and roll, pitch, yaw), trajectory
// information rows (position and unit quaternion), the trajectory point table
// and the marks placed on the corrected trajectory.
#include "mapmerge_opt/mapmerge_opt.h"

#include "registration/quat_to_euler_rpy.h"

#include "qldata_codec/Alg_out_mark_points_qldata_pack.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Mark_point_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <deque>

namespace {

using Poses = std::vector<Eigen::Isometry3d>;

// The sub-pack of the type as its class, or null after the log line for a
// missing sub-pack or one of another class.
template <class Table>
Table* table_of(Qldata_pack* pack, QLDATA_SUB_FILE_TYPE type, const char* missing, const char* other_class) {
  Base_qldata_sub_pack* base = pack ? pack->get_sub_data_ptr_by_type(type) : nullptr;
  if (!base) {
    spdlog::error(missing);
    return nullptr;
  }
  auto* table = dynamic_cast<Table*>(base);
  if (!table) spdlog::error(other_class);
  return table;
}

// Frame times and poses go in pairs; a caller that gives unequal counts gets
// false before anything changes.
bool same_count(const char* writer, const std::vector<double>& poses_time, const Poses& lidar_poses) {
  if (poses_time.size() == lidar_poses.size()) return true;
  spdlog::error("{}: {} frame times but {} poses", writer, poses_time.size(), lidar_poses.size());
  return false;
}

// Rows to rewrite: one per frame, bounded by the rows the table holds.
std::size_t rows_to_write(const char* table, std::size_t frames, std::size_t rows) {
  if (rows < frames)
    spdlog::error("{} holds {} rows for {} frames; only those rows are rewritten", table, rows, frames);
  return std::min(frames, rows);
}

Eigen::Quaterniond unit_rotation(const Eigen::Isometry3d& pose) {
  return Eigen::Quaterniond(pose.linear()).normalized();
}

// Lever arm from the lidar to the mark point; the scanner's mount angle (the
// first mark's angle, degrees) tells which of the two mountings recorded it.
Eigen::Isometry3d mark_lever_arm(double first_mark_angle) {
  Eigen::Isometry3d lever = Eigen::Isometry3d::Identity();
  if (std::abs(first_mark_angle) < 1.0 || std::abs(first_mark_angle - 360.0) < 1.0)
    lever.translation() = Eigen::Vector3d(0.0, 0.120209, -0.245021);
  else
    lever.translation() = Eigen::Vector3d(0.213862, 0.0, -0.033872);
  return lever;
}

}  // namespace

bool mapmerge_opt::global_shift_in_force() const {
  if (!has_first_global_shift) return false;
  return shift_from_replay ||
         std::any_of(each_data.begin(), each_data.end(), [](const EachData& d) { return d.global_shift_flag; });
}

Eigen::Vector3d mapmerge_opt::unshifted(const Eigen::Vector3d& p) const {
  if (!global_shift_in_force()) return p;
  return p - Eigen::Vector3d(global_shift[0], global_shift[1], global_shift[2]);
}

bool mapmerge_opt::save_lidar_base_time(Qldata_pack* pack, std::uint64_t base_time, std::vector<double> poses_time,
                                        std::vector<Eigen::Isometry3d> lidar_poses) {
  spdlog::info("save_lidar_base_time()");
  auto* table =
      table_of<Basetime_qldata_pack>(pack, QLDATA_BASETIME, "load basetime_base_pack failed", "load basetime_pack failed");
  if (!table || !same_count("save_lidar_base_time", poses_time, lidar_poses)) return false;
  table->base_time = base_time;
  auto& rows = table->dq_basetime_data;
  spdlog::info("basetime_pack->dq_basetime_data.size(): {}", rows.size());
  const std::size_t n = rows_to_write("basetime table", poses_time.size(), rows.size());
  for (std::size_t k = 0; k < n; ++k) {
    Basetime_file_cell& row = rows[k];
    const Eigen::Vector3d p = unshifted(lidar_poses[k].translation());
    row.timestamp = poses_time[k];
    row.x = p.x();
    row.y = p.y();
    row.z = p.z();
    quat_to_euler_rpy(unit_rotation(lidar_poses[k]), row.roll, row.pitch, row.yaw);
  }
  return n == poses_time.size();
}

bool mapmerge_opt::save_lidar_traj_qua(Qldata_pack* pack, std::uint64_t base_time, std::vector<double> poses_time,
                                       std::vector<Eigen::Isometry3d> lidar_poses) {
  spdlog::info("save_lidar_traj_qua()");
  auto* table = table_of<Trajectory_info_qldata_pack>(pack, QLDATA_TRAJECTORY_INFO, "load trajectory_info_base_pack failed",
                                                      "load trajectory_info_pack failed");
  if (!table || !same_count("save_lidar_traj_qua", poses_time, lidar_poses)) return false;
  table->base_time = base_time;
  auto& rows = table->dq_trajectory_info_data;
  spdlog::info("trajectory_info_pack->dq_trajectory_info_data.size(): {}", rows.size());
  const std::size_t n = rows_to_write("trajectory information table", poses_time.size(), rows.size());
  for (std::size_t k = 0; k < n; ++k) {
    Trajectory_info_file_cell& row = rows[k];
    const Eigen::Vector3d p = unshifted(lidar_poses[k].translation());
    row.timestamp = poses_time[k];
    row.x = p.x();
    row.y = p.y();
    row.z = p.z();
    row.quat = unit_rotation(lidar_poses[k]);
  }
  return n == poses_time.size();
}

bool mapmerge_opt::save_cloud_trajectory_las(Qldata_pack* pack, std::vector<double> poses_time,
                                             std::vector<Eigen::Isometry3d> lidar_poses) {
  spdlog::info("save_cloud_trajectory_las()");
  auto* table = table_of<Trajectory_las_qldata_pack>(pack, QLDATA_TRAJECTORY_LAS, "load trajectory_las_base_pack failed",
                                                     "load trajectory_las_pack failed");
  if (!table || !same_count("save_cloud_trajectory_las", poses_time, lidar_poses)) return false;
  auto& rows = table->dq_point_cell;
  spdlog::info("trajectory_las_pack->dq_point_cell.size(): {}", rows.size());
  const std::size_t n = rows_to_write("trajectory point table", poses_time.size(), rows.size());
  // The rows stay in the merged, shifted frame; the offsets take the shift
  // off for whoever reads the table.
  for (std::size_t k = 0; k < n; ++k) {
    Point_qldata_cell& row = rows[k];
    const Eigen::Vector3d p = lidar_poses[k].translation();
    row.gps_time = poses_time[k];
    row.x = p.x();
    row.y = p.y();
    row.z = p.z();
  }
  const Eigen::Vector3d offset = unshifted(Eigen::Vector3d::Zero());
  table->offset_x = offset.x();
  table->offset_y = offset.y();
  table->offset_z = offset.z();
  table->scale_x = table->scale_y = table->scale_z = 0.0001;
  table->flush_min_max();
  return n == poses_time.size();
}

bool mapmerge_opt::save_marks_points(Qldata_pack* pack, std::uint64_t base_time, std::vector<double> poses_time,
                                     std::vector<Eigen::Isometry3d> lidar_poses) {
  spdlog::info("save_marks_points()");
  const auto* mark_table =
      pack ? dynamic_cast<const Mark_point_qldata_pack*>(pack->get_sub_data_ptr_by_type(QLDATA_MARK_POINT)) : nullptr;
  if (!mark_table || mark_table->dq_mark_point_data.empty()) return false;
  const std::deque<Mark_point_file_cell> marks = mark_table->dq_mark_point_data;

  const Eigen::Isometry3d trans_L_P = mark_lever_arm(marks.front().angle);
  spdlog::info("mark. trans_L_P.translation(): {}, {}, {}", trans_L_P.translation().x(), trans_L_P.translation().y(),
               trans_L_P.translation().z());

  auto* out = dynamic_cast<Alg_out_mark_points_qldata_pack*>(pack->get_sub_data_ptr_by_type(QLDATA_ALG_OUT_MARK_POINTS));
  if (!out || !same_count("save_marks_points", poses_time, lidar_poses)) return false;
  // A placed mark copies the output row of its own index.
  const std::size_t usable = std::min(marks.size(), out->dq_control_point_data.size());
  if (usable < marks.size())
    spdlog::error("the mark point output holds {} rows for {} marks; the marks past them are not placed",
                  out->dq_control_point_data.size(), marks.size());

  std::deque<Control_point_file_cell> placed;
  const double b = static_cast<double>(base_time);
  std::size_t i = 0;
  // Each pair of consecutive frames takes at most one mark strictly between
  // their times, placed on the straight line between the two lever arm ends.
  for (std::size_t k = 0; k + 1 < poses_time.size(); ++k) {
    while (i < usable && poses_time[k] + b > marks[i].timestamp) ++i;
    if (i >= usable) break;
    const double m = marks[i].timestamp;
    if (poses_time[k] + b < m && m < poses_time[k + 1] + b) {
      const double s = (m - b - poses_time[k]) / (poses_time[k + 1] - poses_time[k]);
      const Eigen::Vector3d A = (lidar_poses[k + 1] * trans_L_P).translation();
      const Eigen::Vector3d B = (lidar_poses[k] * trans_L_P).translation();
      Control_point_file_cell row = out->dq_control_point_data[i];
      const Eigen::Vector3d p = unshifted(B + s * (A - B));
      row.x = p.x();
      row.y = p.y();
      row.z = p.z();
      placed.push_back(std::move(row));
      ++i;
    }
  }
  out->dq_control_point_data = std::move(placed);
  return usable == marks.size();
}
