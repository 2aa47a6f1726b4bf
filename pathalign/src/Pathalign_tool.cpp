// The trajectory inputs of an alignment: the device status, the motor angles,
// the RTK fixes and the SLAM base-time trajectory matched to them in time.
#include "Pathalign_tool.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

#include "common/Utf8Path.h"
#include "pathalign/Motor_info_tool.h"

namespace {

// The line's fields at single blanks; a trailing CR or blank is no field.
std::vector<std::string> blankFields(std::string line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  // Two blanks in a row give an empty field between them, so later fields move up by one index; an
  // empty line gives one empty field.
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t blank = line.find(' ', start);
    fields.push_back(line.substr(start, blank == std::string::npos ? std::string::npos : blank - start));
    if (blank == std::string::npos) break;
    start = blank + 1;
  }
  return fields;
}

// The leading number of a field; a missing field or one without a number
// reads as 0.
double numberAt(const std::vector<std::string>& fields, std::size_t i) {
  if (i >= fields.size()) return 0.0;
  double value = 0.0;
  const std::string& f = fields[i];
  const char* begin = f.data();
  // std::from_chars accepts a minus sign but no plus sign, so a plus is stepped over.
  if (!f.empty() && f[0] == '+') ++begin;
  const auto r = std::from_chars(begin, f.data() + f.size(), value);
  return r.ec == std::errc() ? value : 0.0;
}

// Parsing stops at the first character that is no digit, so "4.0" reads as 4; a missing,
// non-numeric or overflowing field reads as 0.
std::int32_t integerAt(const std::vector<std::string>& fields, std::size_t i) {
  if (i >= fields.size()) return 0;
  std::int32_t value = 0;
  const std::string& f = fields[i];
  const char* begin = f.data();
  if (!f.empty() && f[0] == '+') ++begin;
  const auto r = std::from_chars(begin, f.data() + f.size(), value);
  return r.ec == std::errc() ? value : 0;
}

// Prints and flushes the text before throwing, so the message is out even if the exception ends
// the program.
[[noreturn]] void failWith(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
  throw Pathalign_error(text);
}

}  // namespace

Pathalign_tool::Pathalign_tool(std::string path1, std::string base_time_path, std::string rtk_path, std::string path4,
                               std::string motor_path, std::string path6, std::string status_path, double lever_x,
                               double lever_y, double lever_z)
    : path1_(std::move(path1)),
      base_time_path_(std::move(base_time_path)),
      rtk_path_(std::move(rtk_path)),
      path4_(std::move(path4)),
      motor_path_(std::move(motor_path)),
      path6_(std::move(path6)),
      status_path_(std::move(status_path)),
      lever_arm_(lever_x, lever_y, lever_z) {
  // The status file is read during construction, so a yaml-cpp error can already leave the
  // constructor.
  read_product_type();
}

void Pathalign_tool::read_product_type() {
  std::ifstream in(ql::common::pathFromUtf8(status_path_), std::ios::binary);
  // Without the file or the key the type stays at its initial "m2", and the motor angles are used.
  if (!in) return;
  const YAML::Node status = YAML::Load(in);
  const YAML::Node type = status["product_type"];
  if (!type) return;
  // A key without a value becomes the text "null", which differs from "m2" and so turns the motor
  // steps off.
  product_type_ = type.IsNull() ? std::string("null") : type.as<std::string>();
}

// Reads time and angle pairs up to the first that does not parse. A file that cannot be opened
// leaves the list empty, for which get_time_point_angle gives 0.
void Pathalign_tool::read_motor_data() {
  motor_samples_.clear();
  std::ifstream in(ql::common::pathFromUtf8(motor_path_), std::ios::binary);
  Motor_data sample;
  while (in >> sample.time >> sample.angle) motor_samples_.push_back(sample);
}

// The base time is the first number of the SLAM trajectory file; read_slam_trajectory opens the
// same file again and steps over it.
void Pathalign_tool::read_base_time() {
  std::ifstream in(ql::common::pathFromUtf8(base_time_path_), std::ios::binary);
  if (!in) failWith("> Error, lost lidar_base_time file: " + base_time_path_ + "\n");
  in >> base_time_;
}

// The order matters: the RTK step needs the base time for its clock shift, and the SLAM step needs
// the motor samples, the base time, the fixes and start_time_.
Eigen::Matrix4d Pathalign_tool::return_rt_matrix() {
  if (product_type_ == "m2") read_motor_data();
  read_base_time();
  read_rtk_trajectory();
  read_slam_trajectory();
  compute_alignment();
  return transform_;
}

void Pathalign_tool::read_rtk_trajectory() {
  std::ifstream in(ql::common::pathFromUtf8(rtk_path_), std::ios::binary);
  if (!in) failWith("> Error, lost rtk_trajectory file: " + rtk_path_ + "\n");
  rtk_list_.clear();
  // The RTK clock is re-based onto the SLAM base time when the first
  // absolute time differs from it by more than 30 s.
  double reference = -1.0, shift = 0.0;
  bool have_origin = false;
  for (std::string line; std::getline(in, line);) {
    const std::vector<std::string> f = blankFields(line);
    double time = numberAt(f, 0);
    // The status is checked only further down, so a row that is not fixed can also supply the
    // reference; -1.0 means none found yet.
    if (reference == -1.0 && time > 1600000000.0) reference = time;
    if (reference != -1.0 && shift == 0.0) {
      const double d = base_time_ - reference;
      // With base 1700000000 and a first time of 1700000100 the shift is -100, which puts that row
      // on the base time; a difference of 20 leaves the clock alone.
      if (std::fabs(d) > 30.0) shift = d;
    }
    if (shift != 0.0) time += shift;
    Trajectory_point p;
    p.time = time;
    p.x = numberAt(f, 1);
    p.y = numberAt(f, 2);
    p.z = numberAt(f, 3);
    p.a = numberAt(f, 4);
    p.b = numberAt(f, 5);
    p.c = numberAt(f, 6);
    p.status = integerAt(f, 7);
    if (p.status != 4) continue;
    // The first fixed row becomes the origin, so it enters the list as (0, 0, 0), and its shifted
    // time is the earliest a SLAM row may have.
    if (!have_origin) {
      rtk_origin_ = Eigen::Vector3d(p.x, p.y, p.z);
      start_time_ = time;
      have_origin = true;
    }
    p.x -= rtk_origin_.x();
    p.y -= rtk_origin_.y();
    p.z -= rtk_origin_.z();
    // At a minimum of 0 nothing is dropped, not even the origin itself.
    if (std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) < min_rtk_distance_) continue;
    p.rtk_integer = integerAt(f, 8);
    p.d = numberAt(f, 9);
    p.e = numberAt(f, 10);
    p.index = static_cast<std::int32_t>(rtk_list_.size());
    rtk_list_.push_back(p);
  }
}

Eigen::Matrix3d Pathalign_tool::rotation_of(double roll, double pitch, double yaw) {
  // The rightmost factor acts first: roll, then pitch, then yaw.
  const Eigen::Quaterniond q = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX());
  return q.toRotationMatrix();
}

void Pathalign_tool::read_slam_trajectory() {
  slam_list_.clear();
  // The rows below ask for motor angles from the start of the recording again, and the cursor only
  // moves forward.
  motor_cursor_ = 0;
  const bool m2 = product_type_ == "m2";
  int motor_version = 3;
  if (m2) {
    motor_version = Motor_info_tool().return_motor_version(status_path_);
    std::printf("> Cur data motor version %d\r\n", motor_version);
  }
  std::ifstream in(ql::common::pathFromUtf8(base_time_path_), std::ios::binary);
  double skipped = 0.0;
  in >> skipped;
  // Signed, so that n - 1 and n - 2 go negative for a short list instead of wrapping.
  const long n = static_cast<long>(rtk_list_.size());
  bool have_origin = false;
  for (double t, x, y, z, roll, pitch, yaw; in >> t >> x >> y >> z >> roll >> pitch >> yaw;) {
    const double time = t + base_time_;
    if (time < start_time_) continue;
    long i = static_cast<long>(rtk_cursor_);
    // A cursor on the last fix has no following fix to compare with, so the search starts over
    // from the first.
    if (i >= n - 1) i = 0;
    rtk_cursor_ = static_cast<unsigned>(i);
    // With fewer than two fixes no row is matched; slam_list_ stays empty and compute_alignment
    // throws.
    if (n < 2) continue;
    while (i < n - 1 && time >= rtk_list_[static_cast<std::size_t>(i + 1)].time) ++i;
    // Here i is the last fix not later than the row, or the starting one if the row is earlier;
    // the next row continues from it.
    rtk_cursor_ = static_cast<unsigned>(i);
    bool match = false;
    if (i <= n - 2) {
      // Either neighbour within half a second is enough: between fixes at 10 and 12 s a row at
      // 10.4 matches and one at 11 does not.
      match = std::fabs(time - rtk_list_[static_cast<std::size_t>(i)].time) <= 0.5 ||
              std::fabs(time - rtk_list_[static_cast<std::size_t>(i + 1)].time) <= 0.5;
    } else {
      match = std::fabs(time - rtk_list_[static_cast<std::size_t>(n - 1)].time) < 0.5;
    }
    if (!match) continue;
    if (!have_origin) {
      // Taken from the first matched row, not the first row of the file, so that this list starts
      // near the moment its positions are compared with RTK.
      slam_origin_ = Eigen::Vector3d(x, y, z);
      have_origin = true;
    }
    double motor = 0.0;
    if (m2) {
      get_time_point_angle(motor, time, motor_samples_, motor_version);
      // These versions have the angle mirrored: 90 becomes 270, and 0 becomes 360, which is the
      // same direction.
      if (motor_version == 2 || motor_version == 3) motor = 360.0 - motor;
    }
    const Eigen::Matrix3d attitude = rotation_of(roll, pitch, yaw);
    // Degrees become radians and the sign is turned, as a pitch about Y. A mirrored 270 gives -270
    // degrees, the same as +90. Without motor data from an "m2" device this is the identity.
    const Eigen::Matrix3d head = rotation_of(0.0, -motor / 57.2957795, 0.0);
    // The lever arm is turned by the motor first and by the attitude second, then added to the
    // position, which moves the point from the SLAM pose to the antenna.
    const Eigen::Vector3d antenna = Eigen::Vector3d(x, y, z) - slam_origin_ + (attitude * head) * lever_arm_;
    Trajectory_point p;
    p.time = time;
    p.x = antenna.x();
    p.y = antenna.y();
    p.z = antenna.z();
    p.index = static_cast<std::int32_t>(slam_list_.size());
    slam_list_.push_back(p);
  }
}

// Searches forward from motor_cursor_, which persists between calls, so times must not decrease; a
// time before the cursor's interval runs through to the end and gets the last angle.
void Pathalign_tool::get_time_point_angle(double& angle_out, double t, const std::vector<Motor_data>& samples,
                                          int /*motor_version*/) {
  const std::size_t n = samples.size();
  if (n == 0) {
    angle_out = 0.0;
    return;
  }
  // n is at least 1 here, so n - 1 cannot wrap. A single sample answers for every time.
  if (motor_cursor_ >= n - 1) {
    angle_out = samples.back().angle;
    return;
  }
  for (std::size_t i = motor_cursor_; i < n - 1; ++i) {
    if (i == 0 && t < samples[0].time) {
      angle_out = samples[0].angle;
      std::printf("> In %s, Line: %d, time_point: %f, angle_out: %f\r\n", "Pathalign_tool::get_time_point_angle", 561,
                  t, angle_out);
      return;
    }
    if (samples[i].time <= t && t <= samples[i + 1].time) {
      const double a0 = samples[i].angle;
      double a1 = samples[i + 1].angle;
      // A falling angle is taken as a pass through 360: from 350 to 10 the end becomes 370, and
      // halfway gives 360, which is brought back to 0 below.
      if (a0 > a1) a1 += 360.0;
      const double span = samples[i + 1].time - samples[i].time;
      // Two samples of one time: the earlier angle (the quotient is 0/0).
      double angle = span > 0.0 ? a0 + (t - samples[i].time) / span * (a1 - a0) : a0;
      if (angle >= 360.0) angle -= 360.0;
      angle_out = angle;
      // The cursor stays on this interval because the next time may fall into it as well.
      motor_cursor_ = static_cast<unsigned>(i);
      return;
    }
    motor_cursor_ = static_cast<unsigned>(i + 1);
  }
  // Past the last sample its angle is held, and the parked cursor lets later calls return at once.
  motor_cursor_ = static_cast<unsigned>(n - 1);
  angle_out = samples.back().angle;
}
