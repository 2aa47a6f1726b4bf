/*
 * Turns marks recorded at known times into 3D positions along the scan trajectory. The marks, the
 * motor samples and the mount transforms have to be loaded first. attachMarksToScan then takes the
 * scans in time order, finds the two around the next mark, carries both poses through lidar, motor
 * and pedestal, and interpolates between them. Attached marks, their positions and their
 * measured/truth pairs share one index, which computeMarksPose relies on when it redoes the
 * positions from a new pose list and refits the correction. Failures are kept in status until
 * takeStatus hands them out.
 */
#include "wembo_refine/Control_Point.h"

#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>

#include <Eigen/Geometry>
#include <spdlog/spdlog.h>

#include "backend/control_point_text.h"
#include "common/CrLf.h"
#include "common/Utf8Path.h"

namespace {

using control_point_text::piece_to_double;

// Splits at every single blank; consecutive blanks give empty pieces.
std::vector<std::string> split_at_blanks(const std::string& line) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  for (;;) {
    const auto blank = line.find(' ', start);
    if (blank == std::string::npos) {
      pieces.push_back(line.substr(start));
      return pieces;
    }
    pieces.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
}

// Restores the blanks that split_at_blanks took out, empty pieces included, so a name keeps its
// spacing: "A  1 5 6" splits into five pieces, and the first three join to "A  1" again.
std::string join_with_blanks(const std::vector<std::string>& pieces, std::size_t count) {
  std::string name;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) name += ' ';
    name += pieces[i];
  }
  return name;
}

}  // namespace

// Reports a failure once: handing it out clears enabled, so later calls return 0. Clearing it also
// stops the matching in attachMarksToScan and makes getCorrection refuse.
int Control_Point::takeStatus() {
  if (status == 0 || !enabled) return 0;
  enabled = false;
  return status;
}

// Replaces the whole queue. attachMarksToScan consumes it from the front, so the samples have to
// be in ascending time.
void Control_Point::setMotorData(std::deque<MarkInfo> samples) {
  motor_data = std::move(samples);
  spdlog::info("motor_data.size(): {} ", motor_data.size());
}

bool Control_Point::readMarksInfoData(const std::string& dataSource_path) {
  spdlog::info("readMarksInfoData dataSource_path: {}", dataSource_path);
  std::ifstream in(ql::common::pathFromUtf8(dataSource_path));
  if (!in.is_open()) {
    status = 3;
    spdlog::info("can not open markinfo file");
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    spdlog::info("no such file");
    return false;
  }

  std::string line;
  while (ql::common::getLineNoCr(text, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> pieces = split_at_blanks(line);
    MarkInfo mark;
    if (product_type == 1) {
      if (pieces.size() < 2) continue;  // no time and value
      // Fields are counted from the end because the name may hold blanks itself: "Gate 2 100.5 30"
      // gives value 30, time 100.5 and name "Gate 2".
      mark.value = piece_to_double(pieces[pieces.size() - 1]);
      mark.time = piece_to_double(pieces[pieces.size() - 2]);
      mark.name = join_with_blanks(pieces, pieces.size() - 2);
    } else if (product_type == 2) {
      if (pieces.size() == 1) {
        // The size is taken before this mark is appended, so an unnamed first mark becomes P0. The
        // number is the position in the list, not a count of unnamed marks.
        mark.name = "P" + std::to_string(marks.size());
      } else {
        mark.name = join_with_blanks(pieces, pieces.size() - 1);
      }
      mark.time = piece_to_double(pieces.back());
    }
    marks.push_back(std::move(mark));
  }

  point_pairs.resize(marks.size());
  spdlog::info("markinfo.size(): {}", marks.size());
  spdlog::info("markinfo data done");
  // Four marks are the minimum. With fewer the data stays loaded and the call still returns true;
  // the shortage shows only in status.
  if (marks.size() <= 3) status = 3;
  return true;
}

// Expects the rotation as nine values row by row. It is multiplied onto the block already in
// T_imu_lidar, whereas the translations replace the old ones. Vectors that are too short leave
// their transform untouched and are only logged.
void Control_Point::setMountTransforms(std::vector<double> extrinsic_T, std::vector<double> extrinsic_R,
                                       std::vector<double> extrinsic_T_PEDESTAL) {
  if (extrinsic_T.size() >= 3 && extrinsic_R.size() >= 9) {
    Eigen::Matrix3d rotation;
    rotation << extrinsic_R[0], extrinsic_R[1], extrinsic_R[2], extrinsic_R[3], extrinsic_R[4], extrinsic_R[5],
        extrinsic_R[6], extrinsic_R[7], extrinsic_R[8];
    T_imu_lidar.topLeftCorner<3, 3>() = T_imu_lidar.topLeftCorner<3, 3>() * rotation;
    T_imu_lidar.topRightCorner<3, 1>() = Eigen::Vector3d(extrinsic_T[0], extrinsic_T[1], extrinsic_T[2]);
  } else {
    spdlog::info("mount transform not set: extrinsic_T holds {} values, extrinsic_R {}", extrinsic_T.size(),
                 extrinsic_R.size());
  }
  if (extrinsic_T_PEDESTAL.size() >= 3) {
    T_pedestal.topRightCorner<3, 1>() =
        Eigen::Vector3d(extrinsic_T_PEDESTAL[0], extrinsic_T_PEDESTAL[1], extrinsic_T_PEDESTAL[2]);
  } else {
    spdlog::info("pedestal transform not set: extrinsic_T_PEDESTAL holds {} values", extrinsic_T_PEDESTAL.size());
  }
}

// Corrects by one turn at most, which is enough for a sum or difference of two angles that lie
// within -180 to 180: 350 becomes -10. Both limits themselves stay as they are.
double Control_Point::wrapAngle(double angle) {
  if (angle > 180.0) return angle - 360.0;
  if (angle < -180.0) return angle + 360.0;
  return angle;
}

// Multiplies on the right, so the mount acts in the frame of the pose itself. buildMarkConstraints
// takes it off again with the inverse.
void Control_Point::applyLidarExtrinsic(Eigen::Matrix4d& pose) const { pose = pose * T_imu_lidar; }

void Control_Point::applyMotorAndPedestal(Eigen::Matrix4d& pose, double angle) const {
  // Roll 0, pitch -angle, yaw 0 composed as Rz * Ry * Rx: a turn about y.
  const double pitch = -angle * 3.141592653589793 / 180.0;
  const Eigen::Matrix3d motor = (Eigen::AngleAxisd(0.0, Eigen::Vector3d::UnitZ()) *
                                 Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                                 Eigen::AngleAxisd(0.0, Eigen::Vector3d::UnitX()))
                                    .toRotationMatrix();
  // The motor turns the axes but leaves the position. The pedestal has to follow it, so that its
  // offset swings with the motor; removeMotorAndPedestal undoes the two in reverse order.
  pose.topLeftCorner<3, 3>() = pose.topLeftCorner<3, 3>() * motor;
  pose = pose * T_pedestal;
}

namespace {

// The mark's position between the two pedestal poses, per axis in double
// precision, stored in single precision.
Eigen::Vector3f interpolate_mark(const AttachedMark& mark) {
  const Eigen::Vector3d prev = mark.pose_prev.topRightCorner<3, 1>();
  const Eigen::Vector3d cur = mark.pose_cur.topRightCorner<3, 1>();
  return (prev + (cur - prev) * mark.factor).cast<float>();
}

}  // namespace

// Expects scans in ascending time, with time and last_scan_time relative to base_time while marks
// and motor samples carry absolute times. At most one mark is attached per call.
void Control_Point::attachMarksToScan(const Eigen::Matrix4d& last_pose, const Eigen::Matrix4d& previous_pose,
                                      double time, int index) {
  if (marks.empty()) return;
  // The number of positions so far is also the index of the next mark, so marks are attached
  // strictly in list order.
  const std::size_t k = marks_pose.size();
  if (k < marks.size()) {
    const double t_m = marks[k].time - base_time;
    if (time > t_m && t_m > last_scan_time) {
      AttachedMark mark;
      mark.prev_index = index - 1;
      mark.cur_index = index;
      // The strict comparisons above keep the divisor positive and the factor between 0 and 1:
      // scans at 10.0 and 10.5 with a mark at 10.2 give 0.4.
      mark.factor = (t_m - last_scan_time) / (time - last_scan_time);
      if (product_type == 1) {
        // The sample pair that encloses each scan time gives its angle (the
        // later sample's, wrapped); samples passed on the way are dropped.
        const double t_prev = base_time + last_scan_time;
        const double t_cur = base_time + time;
        // The break leaves the pair around t_cur at the front, so a call whose interval starts at
        // this scan still finds it. If the queue runs down to one sample, an angle not found keeps
        // its initial value.
        while (motor_data.size() > 1) {
          const MarkInfo& r = motor_data[0];
          const MarkInfo& s = motor_data[1];
          if (s.time > t_prev && r.time < t_prev)
            mark.motor_angle_prev = wrapAngle(r.value + wrapAngle(s.value - r.value));
          if (s.time > t_cur && r.time < t_cur) {
            // Wrapping the difference first and then the sum copes with the jump at 180: from 179
            // to -179 the difference -358 becomes 2, and the sum 181 becomes -179.
            mark.motor_angle_cur = wrapAngle(wrapAngle(s.value - r.value) + r.value);
            break;
          }
          motor_data.pop_front();
        }
      }
      // Work on copies: the caller's poses are its pose list's entries.
      mark.pose_prev = previous_pose;
      applyLidarExtrinsic(mark.pose_prev);
      applyMotorAndPedestal(mark.pose_prev, mark.motor_angle_prev);
      mark.pose_cur = last_pose;
      applyLidarExtrinsic(mark.pose_cur);
      applyMotorAndPedestal(mark.pose_cur, mark.motor_angle_cur);
      attached_marks.push_back(mark);
      marks_pose.push_back(interpolate_mark(mark));
      // Runs after both lists have grown, because the matching takes the newest entry of
      // marks_pose as the mark to be matched.
      if (enabled) updateMarkMatching();
    }
  }
  last_scan_time = time;
}

// Repeats the interpolation with new poses, keeping each mark's factor, motor angles and pose
// indices. The list must therefore be indexed like the scans given to attachMarksToScan.
void Control_Point::computeMarksPose(PoseList poses) {
  const auto pose_count = static_cast<long long>(poses.size());
  for (std::size_t i = 0; i < marks_pose.size() && i < attached_marks.size(); ++i) {
    AttachedMark& mark = attached_marks[i];
    if (mark.prev_index < 0 || mark.cur_index < 0 || mark.prev_index >= pose_count || mark.cur_index >= pose_count) {
      spdlog::info("mark {} keeps its position: poses {} and {} are not among the {} given", i, mark.prev_index,
                   mark.cur_index, pose_count);
      continue;
    }
    mark.pose_prev = poses[static_cast<std::size_t>(mark.prev_index)];
    applyLidarExtrinsic(mark.pose_prev);
    applyMotorAndPedestal(mark.pose_prev, mark.motor_angle_prev);
    mark.pose_cur = poses[static_cast<std::size_t>(mark.cur_index)];
    applyLidarExtrinsic(mark.pose_cur);
    applyMotorAndPedestal(mark.pose_cur, mark.motor_angle_cur);
    marks_pose[i] = interpolate_mark(mark);
  }

  // The matches themselves are kept; only the measured side of the pairs is refreshed, so that the
  // correction fits the new positions.
  if (correspondence_ready) {
    for (std::size_t i = 0; i < marks_pose.size() && i < point_pairs.size(); ++i) {
      point_pairs[i].measured_x = marks_pose[i].x();
      point_pairs[i].measured_y = marks_pose[i].y();
      point_pairs[i].measured_z = marks_pose[i].z();
    }
    refitCorrection();
  }

  for (const Eigen::Vector3f& p : marks_pose)
    spdlog::info("marks_pose.x: {0:.4f} marks_pose.y: {1:.4f} marks_pose.z: {2:.4f}", p.x(), p.y(), p.z());
}

// Gives the names of all marks but positions only for those attached so far, so points can be
// shorter than names; equal indices belong together.
bool Control_Point::getMarksResult(std::vector<Eigen::Vector3f>& points, std::vector<std::string>& names) const {
  names.clear();
  for (const MarkInfo& mark : marks) names.push_back(mark.name);
  points = marks_pose;
  return !marks_pose.empty();
}
