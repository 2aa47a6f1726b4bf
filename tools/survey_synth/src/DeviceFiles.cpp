/*
 * Turns synthetic sensor samples and calibration into the text a recording carries, and writes
 * text to disk. The text functions share no state: they build a string in memory from their
 * arguments, and the caller passes bytes and a path to the writer. Sample times are relative, so
 * the functions for samples, fixes and marks add epoch_s to reach the recorded time. Those lines
 * end in CRLF, as does the IMU calibration, while the YAML texts use plain LF.
 */
#include "survey_synth/DeviceFiles.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/FileReplace.h"
#include "common/Utf8Path.h"

namespace ql::survey {
namespace {

void appendf(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string& out, const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text would have had, not what fitted, so the count is
  // capped at the 511 characters buf can hold. A negative result, a formatting error, appends
  // nothing.
  if (n > 0) out.append(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
}

// Number text with enough digits to round-trip a double, independent of the
// locale.
std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

}  // namespace

std::string imuDataText(const std::vector<ImuSample>& samples, double epoch_s, double gravity_m_s2) {
  std::string out;
  out.reserve(samples.size() * 150);
  // Accelerations are written in units of g, so 9.80665 m/s² becomes 1. A zero or negative gravity
  // falls back to the standard value, which keeps the divisions below defined.
  const double g = gravity_m_s2 > 0 ? gravity_m_s2 : 9.80665;
  for (const auto& s : samples) {
    const Eigen::Quaterniond q = s.orientation.normalized();
    appendf(out, "%.6f %.9f %.9f %.9f %.9f %.9g %.9g %.9g %.9g %.9g %.9g\r\n", epoch_s + s.t_s, q.x(), q.y(), q.z(),
            q.w(), s.gyro_rad_s.x(), s.gyro_rad_s.y(), s.gyro_rad_s.z(), s.accel_m_s2.x() / g,
            s.accel_m_s2.y() / g, s.accel_m_s2.z() / g);
  }
  return out;
}

std::string motorText(const std::vector<MotorSample>& samples, double epoch_s) {
  std::string out;
  out.reserve(samples.size() * 32);
  for (const auto& m : samples) appendf(out, "%.6f %.6f\r\n", epoch_s + m.t_s, m.angle_deg);
  return out;
}

std::string rtkText(const std::vector<RtkFix>& fixes, double epoch_s) {
  std::string out;
  for (const auto& f : fixes) {
    appendf(out, "%.6f %.4f %.4f %.4f 0 0 0 %d %d 0 0 0 %.4f %.4f %.4f\r\n", epoch_s + f.t_s, f.easting_m,
            f.northing_m, f.height_m, f.quality, f.satellites, f.sigma_east_m, f.sigma_north_m, f.sigma_up_m);
  }
  return out;
}

std::string markText(const std::vector<MarkEvent>& marks, double epoch_s) {
  std::string out;
  for (const auto& m : marks) {
    // An unnamed mark is a line with the time alone, without a leading space.
    if (!m.name.empty()) out += m.name + " ";
    appendf(out, "%.6f\r\n", epoch_s + m.t_s);
  }
  return out;
}

std::string statusYaml(const std::string& lidar_type, int motor_status, int motor_version) {
  std::string out;
  out += "lidar_type: " + lidar_type + "\n";
  out += "motor_status: " + std::to_string(motor_status) + "\n";
  out += "motor_version: " + std::to_string(motor_version) + "\n";
  return out;
}

std::string calibParamsYaml(const Eigen::Matrix4d& motor_T_lidar, const Eigen::Isometry3d& imu_T_lidar) {
  std::string out = "T_m_l:\n  calibrated: true\n  data: [";
  // Row by row, 16 numbers; the last one closes the list instead of adding a comma.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) out += num(motor_T_lidar(r, c)) + (r == 3 && c == 3 ? "]\n" : ", ");
  out += "T_i_l:\n  calibrated: true\n  data: [";
  // Only the upper 3x4 part is written, 12 numbers against 16 for T_m_l. The dropped row of an
  // isometry is 0 0 0 1.
  const Eigen::Matrix<double, 3, 4> m = imu_T_lidar.matrix().topRows<3>();
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) out += num(m(r, c)) + (r == 2 && c == 3 ? "]\n" : ", ");
  return out;
}

std::string imuCalibrationText(const Eigen::Matrix3d& rotation) {
  std::string out;
  for (int r = 0; r < 3; ++r)
    out += num(rotation(r, 0)) + " " + num(rotation(r, 1)) + " " + num(rotation(r, 2)) + "\r\n";
  return out;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string* error) {
  return ql::common::replaceFileContents(ql::common::pathFromUtf8(path), bytes, ".part", error);
}

}  // namespace ql::survey
