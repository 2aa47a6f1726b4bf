/*
 * Ties device and LiDAR names to enum values and sets up each device's sensor geometry.
 * SensorRig::standard fills in the fixed base pose, motor and mount values; motorTLidar and
 * bodyTLidar then chain them into the head's pose at a given time. lidarFramePoses applies just
 * the fixed base pose to a body trajectory.
 */
#include "survey_synth/SensorRig.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace ql::survey {
namespace {

std::string upper(std::string s) {
  // toupper is undefined for negative values, which a signed char gives for non-ASCII bytes, hence
  // the unsigned char parameter.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

std::optional<DeviceModel> deviceModelFromName(const std::string& name) {
  const std::string u = upper(name);
  if (u == "M2") return DeviceModel::M2;
  if (u == "M4") return DeviceModel::M4;
  if (u == "K7") return DeviceModel::K7;
  return std::nullopt;
}

std::string deviceModelName(DeviceModel model) {
  switch (model) {
    case DeviceModel::M2: return "M2";
    case DeviceModel::M4: return "M4";
    case DeviceModel::K7: return "K7";
  }
  return "M2";
}

// Case is ignored. MID360 is not accepted, though lidarTypeName can return it: standard() gives
// that head to the K7 itself.
std::optional<LidarType> lidarTypeFromName(const std::string& name) {
  const std::string u = upper(name);
  if (u == "XT16") return LidarType::XT16;
  if (u == "XT32") return LidarType::XT32;
  if (u == "XT32_300") return LidarType::XT32_300;
  return std::nullopt;
}

std::string lidarTypeName(LidarType type) {
  switch (type) {
    case LidarType::XT16: return "XT16";
    case LidarType::XT32: return "XT32";
    case LidarType::XT32_300: return "XT32_300";
    case LidarType::Mid360: return "MID360";
  }
  return "XT16";
}

// taskYaml writes this number as product_type. K7 is 0, so 0 cannot serve as "not set".
int productTypeCode(DeviceModel model) {
  switch (model) {
    case DeviceModel::K7: return 0;
    case DeviceModel::M2: return 1;
    case DeviceModel::M4: return 3;
  }
  return 1;
}

SensorRig SensorRig::standard(DeviceModel device, LidarType lidar) {
  SensorRig r;
  r.device = device;
  // The device outranks the requested head: a K7 gets Mid360 whatever was asked, and an M2 or M4
  // asked for Mid360 gets XT16.
  r.lidar = device == DeviceModel::K7 ? LidarType::Mid360 : (lidar == LidarType::Mid360 ? LidarType::XT16 : lidar);
  switch (device) {
    case DeviceModel::M2:
      // LiDAR fixed above the IMU, spin axis up; the motor turns the antenna
      // mount only.
      r.body_T_base.translation() = Eigen::Vector3d(0.02, 0.0, 0.12);
      r.has_motor = true;
      r.lidar_on_motor = false;
      r.motor = MotorAngle(36.0, 0.0);
      break;
    case DeviceModel::M4: {
      // Motor axis (the base frame's y) vertical; the head lies on its side,
      // so its scan plane is vertical and the motor sweeps it round.
      r.body_T_base.linear() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()).toRotationMatrix();
      r.body_T_base.translation() = Eigen::Vector3d(0.0, 0.0, 0.15);
      r.has_motor = true;
      r.lidar_on_motor = true;
      // Rate in degrees per second, then start angle; generateSurvey keeps the rate and replaces
      // the start.
      r.motor = MotorAngle(90.0, 0.0);
      r.mount_angles_deg = Eigen::Vector3d(0.0, 0.0, 5.0);
      r.mount_offset_m = Eigen::Vector3d(0.03, 0.06, 0.0);
      break;
    }
    case DeviceModel::K7:
      r.body_T_base.translation() = Eigen::Vector3d(0.011, 0.023, -0.044);
      r.has_motor = false;
      break;
  }
  return r;
}

Eigen::Isometry3d SensorRig::motorTLidar() const {
  // Same constant as the run's degree conversion, so both build one matrix.
  const double k = 57.295779;
  Eigen::Isometry3d m = Eigen::Isometry3d::Identity();
  // The rightmost factor acts first: x, then y, then z, about fixed axes.
  m.linear() = (Eigen::AngleAxisd(mount_angles_deg.z() / k, Eigen::Vector3d::UnitZ()) *
                Eigen::AngleAxisd(mount_angles_deg.y() / k, Eigen::Vector3d::UnitY()) *
                Eigen::AngleAxisd(mount_angles_deg.x() / k, Eigen::Vector3d::UnitX()))
                   .toRotationMatrix();
  m.translation() = mount_offset_m;
  return m;
}

Eigen::Isometry3d SensorRig::bodyTLidar(double t_s) const {
  // The M2 has a motor but still returns here, so its pose does not depend on t_s.
  if (!lidar_on_motor) return body_T_base;
  const double theta = motor.angleDeg(t_s) / 180.0 * M_PI;
  Eigen::Isometry3d turn = Eigen::Isometry3d::Identity();
  turn.linear() = Eigen::AngleAxisd(theta, Eigen::Vector3d::UnitY()).toRotationMatrix();
  // Read right to left: head to motor, turn about y, base to body. On the M4 at 90 degrees, the
  // offset (0.03, 0.06, 0) turns to (0, 0.06, -0.03) and ends at (0, 0.03, 0.21) in the body.
  return body_T_base * turn * motorTLidar();
}

std::vector<Pose> lidarFramePoses(const std::vector<Pose>& body_poses, const SensorRig& rig) {
  std::vector<Pose> out;
  out.reserve(body_poses.size());
  for (const Pose& b : body_poses) {
    // The motor turn is left out, so M4 poses follow the base and do not swing with the head.
    const Eigen::Isometry3d l = b.isometry() * rig.body_T_base;
    Pose p;
    p.t_s = b.t_s;
    p.position = l.translation();
    p.orientation = Eigen::Quaterniond(l.linear()).normalized();
    out.push_back(p);
  }
  return out;
}

}  // namespace ql::survey
