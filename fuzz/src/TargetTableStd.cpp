#include "ql_fuzz/FuzzTargets.h"

namespace ql_fuzz {

const std::vector<Target>& targets() {
  static const std::vector<Target> all = {
      {"qlslam_recording_std", qlslam_recording_std},

      // The task file of the standard frame conversion.
      {"mapconfig_yaml", mapconfig_yaml},

      // The legacy run's sensor texts, control points and PCD frames.
      {"legacy_imu_text", legacy_imu_text},
      {"legacy_rtk_text", legacy_rtk_text},
      {"legacy_motor_text", legacy_motor_text},
      {"legacy_mark_text", legacy_mark_text},
      {"legacy_control_points", legacy_control_points},
      {"legacy_pcd_frame", legacy_pcd_frame},
  };
  return all;
}

}  // namespace ql_fuzz
