/*
 * Finds the pose at one end of a recording and reduces it to position and heading. Both public
 * searches go through obtain_pose, which differs between the ends only in log names and in the
 * direction that End gives. find_pose picks the trajectory index and undoes the mounting rotation,
 * then obtain_pose levels the result and copies the position from the trajectory. Mode and working
 * mode are held per end in the Breakpoint object, and the mode has to be set before the working
 * mode, because the text is checked against it.
 */
#include "pipeline/Breakpoint.h"

#include <Eigen/Geometry>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>

namespace mapmerge {

namespace {

constexpr double kMotorMatch = 0.005;                // seconds between a motor sample and a pose
constexpr double kHandTilt = 0.5672320068981571;     // M2 hand: 32.5 degrees about x
constexpr double kK7Hand = -1.413716694115407;       // K7 hand: -81 degrees about y
constexpr double kK7Shoulder = -1.2304571226560024;  // K7 shoulder: -70.5 degrees about y

bool valid_working_mode(int mode, const std::string& text) {
  if (mode == K7) return text == "hand" || text == "shoulder";
  if (mode == M2) return text == "backpack" || text == "hand" || text == "onboard";
  return false;
}

// Names of one end's log lines.
struct End {
  const char* name;  // "ref" or "cur"
  bool backwards;    // ref searches from the end, cur from the start
};

// Does the search of one end: the breakpoint index and its corrected
// orientation, or false.
bool find_pose(const End& end, int mode, const std::string& working_mode, double base_time,
               const std::vector<double>& poses_time, const std::vector<Eigen::Matrix4d>& poses,
               const std::deque<MotorSample>& motors, int& index, Eigen::Quaterniond& q) {
  // Affine3d::rotation() extracts the nearest pure rotation, so a trajectory matrix with slight
  // scale or rounding drift still gives a proper unit quaternion.
  const auto rotation_of = [&poses](std::size_t i) {
    return Eigen::Quaterniond(Eigen::Affine3d(poses[i]).rotation());
  };
  if (mode == M2) {
    // The length test lets one index serve both poses and poses_time, here and in the caller after
    // success.
    if (poses.empty() || motors.empty() || poses_time.size() < poses.size()) return false;
    const long last_pose = static_cast<long>(poses.size()) - 1;
    const long last_motor = static_cast<long>(motors.size()) - 1;
    long i = end.backwards ? last_pose : 0;
    long k = end.backwards ? last_motor : 0;
    const long stop_i = end.backwards ? 0 : last_pose;
    const long stop_k = end.backwards ? 0 : last_motor;
    // Two indices walk the pose and motor lists together, so both must be in ascending time order.
    // At each mismatch the element that lies further from the end being searched for stays put and
    // the other one moves on.
    while (k != stop_k && i != stop_i) {
      // Motor stamps are absolute while pose times count from base_time. With base_time 1000 and a
      // stamp of 1012.503, dt is 12.503, which matches a pose at 12.500 because the gap of 0.003
      // is within 0.005.
      const double dt = motors[k].timestamp - base_time;
      if (poses_time[i] - kMotorMatch > dt) {
        // Motor sample earlier than the pose.
        end.backwards ? --i : ++k;
      } else if (dt > poses_time[i] + kMotorMatch) {
        // Pose earlier than the motor sample.
        end.backwards ? --k : ++i;
      } else {
        // The motor angle is in degrees and is taken back about the sensor's own y axis, hence the
        // minus sign and the multiplication from the right. The hand tilt comes after it, in the
        // frame already turned, so the two factors cannot be swapped.
        q = rotation_of(i) * Eigen::AngleAxisd(-motors[k].angle * M_PI / 180.0, Eigen::Vector3d::UnitY());
        if (working_mode == "hand") q = q * Eigen::AngleAxisd(kHandTilt, Eigen::Vector3d::UnitX());
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }
  if (mode == K7) {
    if (poses.empty() || poses_time.size() < poses.size()) return false;
    // K7 has no motor samples to match, so the outermost pose is taken directly and base_time
    // plays no part.
    const std::size_t i = end.backwards ? poses.size() - 1 : 0;
    q = rotation_of(i);
    if (working_mode == "hand") q = q * Eigen::AngleAxisd(kK7Hand, Eigen::Vector3d::UnitY());
    if (working_mode == "shoulder") q = q * Eigen::AngleAxisd(kK7Shoulder, Eigen::Vector3d::UnitY());
    index = static_cast<int>(i);
    return true;
  }
  spdlog::error("mode_{} error: {}", end.name, mode);
  return false;
}

// Returns false with out_pose at identity and out_index untouched when the search fails. The sizes
// are logged before the search, with 0.0 in place of back() on an empty list, so empty input is
// reported rather than read.
bool obtain_pose(const End& end, int mode, const std::string& working_mode, double base_time,
                 const std::vector<double>& poses_time, const std::vector<Eigen::Matrix4d>& poses,
                 const std::deque<MotorSample>& motors, Eigen::Matrix4d& out_pose, int& out_index) {
  out_pose = Eigen::Matrix4d::Identity();
  spdlog::info("obtain_{}_breakpoint_pose()", end.name);
  spdlog::info("{}_lidar_base_time: {}", end.name, base_time);
  spdlog::info("{}_poses_time.size(): {}, {}_poses_time.back(): {}", end.name, poses_time.size(), end.name,
               poses_time.empty() ? 0.0 : poses_time.back());
  spdlog::info("{}_lidar_poses.size(): {}", end.name, poses.size());
  if (mode == M2)
    spdlog::info("{}_motors.size(): {}, {}_motors.back().timestamp: {}", end.name, motors.size(), end.name,
                 motors.empty() ? 0.0 : motors.back().timestamp);

  int index = 0;
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity();
  if (!find_pose(end, mode, working_mode, base_time, poses_time, poses, motors, index, q)) {
    spdlog::error("get_{}_breakpoint_pose = false", end.name);
    return false;
  }
  // Levelling: turn the sensor's view of the vertical back onto its z axis,
  // so the pose keeps only its heading.
  const Eigen::Vector3d up = q.toRotationMatrix().inverse() * Eigen::Vector3d::UnitZ();
  Eigen::Quaterniond s;
  // up is the world vertical seen from the sensor, so s turns z onto up and q * s maps z to q *
  // up, which is the world z axis. Multiplying s from the left would not level the pose.
  s.setFromTwoVectors(Eigen::Vector3d::UnitZ(), up);
  q = q * s;

  out_pose.topLeftCorner<3, 3>() = q.toRotationMatrix();
  out_pose.block<3, 1>(0, 3) = poses[index].block<3, 1>(0, 3);
  out_index = index;
  spdlog::info(
      "{9}_breakpoint_pose: time: {0} trans_x: {1} trans_y: {2} trans_z: {3} rot_x: {4} rot_y: {5} rot_z: {6} rot_w: "
      "{7}, {9}_breakpoint_pose_index: {8}",
      poses_time[index], out_pose(0, 3), out_pose(1, 3), out_pose(2, 3), q.x(), q.y(), q.z(), q.w(), index, end.name);
  return true;
}

}  // namespace

Breakpoint::Breakpoint() { reset(); }

// Falls back to M2 and "NULL", so modes set earlier are lost and must be set again before the next
// search.
void Breakpoint::reset() {
  spdlog::info("Breakpoint::reset()");
  succeed = false;
  transform = Eigen::Matrix4d::Identity();
  mode_ref = mode_cur = M2;
  working_mode_ref = working_mode_cur = "NULL";
}

void Breakpoint::set_working_mode_ref(const std::string& working_mode) {
  // A text that does not fit the current mode leaves the earlier value in place. With the default
  // M2, "shoulder" is refused, and the search then applies no hand or shoulder turn.
  if (valid_working_mode(mode_ref, working_mode)) working_mode_ref = working_mode;
  spdlog::info("working_mode_ref: {}", working_mode_ref);
}

void Breakpoint::set_working_mode_cur(const std::string& working_mode) {
  if (valid_working_mode(mode_cur, working_mode)) working_mode_cur = working_mode;
  spdlog::info("working_mode_cur: {}", working_mode_cur);
}

bool Breakpoint::obtain_ref_breakpoint_pose(double base_time, const std::vector<double>& poses_time,
                                            const std::vector<Eigen::Matrix4d>& poses,
                                            const std::deque<MotorSample>& motors, Eigen::Matrix4d& out_pose,
                                            int& out_index) {
  return obtain_pose({"ref", true}, mode_ref, working_mode_ref, base_time, poses_time, poses, motors, out_pose,
                     out_index);
}

bool Breakpoint::obtain_cur_breakpoint_pose(double base_time, const std::vector<double>& poses_time,
                                            const std::vector<Eigen::Matrix4d>& poses,
                                            const std::deque<MotorSample>& motors, Eigen::Matrix4d& out_pose,
                                            int& out_index) {
  return obtain_pose({"cur", false}, mode_cur, working_mode_cur, base_time, poses_time, poses, motors, out_pose,
                     out_index);
}

}  // namespace mapmerge
