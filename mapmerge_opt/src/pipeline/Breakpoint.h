#pragma once
// The breakpoint worker: finds the pose at the end of a recording (its
// reference breakpoint pose) and at the start of a recording (its current
// breakpoint pose), corrected for the device's mounting and levelled so
// that only the heading of the sensor remains.
#include "mapmerge_opt/mapmerge_opt.h"

#include <Eigen/Core>

#include <deque>
#include <string>
#include <vector>

namespace mapmerge {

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

  bool succeed = false;
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  int mode_ref = M2;
  int mode_cur = M2;
  std::string working_mode_ref = "NULL";
  std::string working_mode_cur = "NULL";
};

}  // namespace mapmerge
