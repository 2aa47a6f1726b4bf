#pragma once
// Text and YAML files of a device recording, as the scanners write them:
// each function returns the file's bytes, so tests can check a string and the
// packager can store it.
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "survey_synth/ImuSynth.h"
#include "survey_synth/RtkSynth.h"
#include "ql_survey_synth_export.h"

namespace ql::survey {

struct MotorSample {
  double t_s = 0.0;      // trajectory seconds
  double angle_deg = 0;  // [0, 360)
};

struct MarkEvent {
  std::string name;
  double t_s = 0.0;  // trajectory seconds
};

// "post_data.imudata.txt": per sample, time (epoch_s + t_s), the device
// attitude quaternion x y z w, angular rate x y z (rad/s), acceleration x y z
// in units of g (specific force / gravity_m_s2); CR LF lines.
QL_SURVEY_SYNTH_EXPORT std::string imuDataText(const std::vector<ImuSample>& samples, double epoch_s,
                                               double gravity_m_s2);
// "loop_markinfo.txt": time and motor angle in degrees per line.
QL_SURVEY_SYNTH_EXPORT std::string motorText(const std::vector<MotorSample>& samples, double epoch_s);
// "post_data.rtk.txt": 15 space-separated fields per fix: time, easting,
// northing, height, three reserved zeros, solution status (4 fixed, 5
// float), satellites, three reserved zeros, then the east, north and up
// standard deviations.
QL_SURVEY_SYNTH_EXPORT std::string rtkText(const std::vector<RtkFix>& fixes, double epoch_s);
// "markinfo.txt": name and time per line.
QL_SURVEY_SYNTH_EXPORT std::string markText(const std::vector<MarkEvent>& marks, double epoch_s);
// "slam_status_log.yaml".
QL_SURVEY_SYNTH_EXPORT std::string statusYaml(const std::string& lidar_type, int motor_status, int motor_version);
// "calib_params.yaml": motor-LiDAR transform (4x4) and IMU-LiDAR transform
// (3x4 [R | t]), both marked calibrated.
QL_SURVEY_SYNTH_EXPORT std::string calibParamsYaml(const Eigen::Matrix4d& motor_T_lidar,
                                                   const Eigen::Isometry3d& imu_T_lidar);
// "imu_calibration.txt": the IMU-LiDAR rotation as three lines of three values.
QL_SURVEY_SYNTH_EXPORT std::string imuCalibrationText(const Eigen::Matrix3d& rotation);

// Writes bytes to path through a temporary name in the same folder; false and
// *error when any step fails (no partial file is left at path).
QL_SURVEY_SYNTH_EXPORT bool writeFileAtomically(const std::string& path, const std::string& bytes,
                                                std::string* error = nullptr);

}  // namespace ql::survey
