#pragma once
// Device models and the geometry of their sensors on the body (IMU) frame:
// LiDAR pose = body pose * base * [motor rotation(angle(t)) * mount], the
// chain the readers undo (the M4 reader turns LiDAR points by the motor
// mount and then about the motor's y axis by the recorded angle; the run then
// applies the LiDAR-IMU extrinsic).
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "survey_synth/MotorAngle.h"
#include "survey_synth/Trajectory.h"
#include "ql_survey_synth_export.h"

namespace ql::survey {

enum class DeviceModel { M2,
                         M4,
                         K7 };
enum class LidarType { XT16,
                       XT32,
                       XT32_300,
                       Mid360 };

// "M2", "M4", "K7" (any case); nullopt otherwise.
QL_SURVEY_SYNTH_EXPORT std::optional<DeviceModel> deviceModelFromName(const std::string& name);
QL_SURVEY_SYNTH_EXPORT std::string deviceModelName(DeviceModel model);
// "XT16", "XT32", "XT32_300" (any case); nullopt otherwise.
QL_SURVEY_SYNTH_EXPORT std::optional<LidarType> lidarTypeFromName(const std::string& name);
// Status-file text of a LiDAR type ("XT16", "XT32", "XT32_300", "MID360").
QL_SURVEY_SYNTH_EXPORT std::string lidarTypeName(LidarType type);
// Task-file product type: 0 K7, 1 M2, 3 M4.
QL_SURVEY_SYNTH_EXPORT int productTypeCode(DeviceModel model);

struct QL_SURVEY_SYNTH_EXPORT SensorRig {
  DeviceModel device = DeviceModel::M2;
  LidarType lidar = LidarType::XT16;
  // LiDAR frame (the motor base frame on a model with a motor) in the body
  // frame: the profile's extrinsic_T / extrinsic_R.
  Eigen::Isometry3d body_T_base = Eigen::Isometry3d::Identity();
  // Models with a motor: the motor turns, and on the M4 it carries the LiDAR.
  bool has_motor = false;
  bool lidar_on_motor = false;
  MotorAngle motor{90.0, 0.0};
  // LiDAR mount on the motor (M4): angles about x, y, z in degrees and offset
  // in metres, the profile's dangle_lidar_motor / dis_lidar_motor.
  Eigen::Vector3d mount_angles_deg = Eigen::Vector3d::Zero();
  Eigen::Vector3d mount_offset_m = Eigen::Vector3d::Zero();

  // The rig each model ships with (LiDAR type ignored for K7, which carries
  // the Mid-360 head).
  static SensorRig standard(DeviceModel device, LidarType lidar);

  // Mount transform: rotation Rz(c) Ry(b) Rx(a) of the mount angles, then the
  // offset.
  Eigen::Isometry3d motorTLidar() const;
  // LiDAR pose in the body frame at trajectory time t_s.
  Eigen::Isometry3d bodyTLidar(double t_s) const;
};

// Body poses carried into the LiDAR base frame (pose x body_T_base), the
// frame of the poses a SLAM run writes.
QL_SURVEY_SYNTH_EXPORT std::vector<Pose> lidarFramePoses(const std::vector<Pose>& body_poses, const SensorRig& rig);

}  // namespace ql::survey
