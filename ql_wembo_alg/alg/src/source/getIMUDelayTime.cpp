/*
 * Estimates how far the IMU lags the motor by finding the first motion in each recording. The
 * motor scan must run first, because the start time and rate it stores are what the gyro samples
 * are compared against; the difference between the two start times becomes the delay.
 */
#include "wembo_refine/getIMUDelayTime.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <istream>
#include <locale>
#include <string>
#include <vector>

#include "common/Utf8Path.h"

namespace {

// Fields of a line split at single blanks (two blanks give an empty field).
std::vector<std::string> split_at_blanks(const std::string& line) {
  std::vector<std::string> fields;
  std::string::size_type start = 0;
  while (true) {
    const auto pos = line.find(' ', start);
    fields.push_back(line.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
    if (pos == std::string::npos) break;
    start = pos + 1;
  }
  return fields;
}

// Succeeds only when the whole text is a number; from_chars rejects a leading plus, so one is
// skipped first, and an empty field fails.
bool parse_double(const std::string& text, double& value) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  if (begin != end && *begin == '+') ++begin;
  const auto r = std::from_chars(begin, end, value);
  return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

bool GetIMUDelayTime::scan_motor(std::istream& in) {
  in.imbue(std::locale::classic());
  double first_time = 0.0;
  double prev_time = 0.0;
  double prev_angle = 0.0;
  double t = 0.0;
  double a = 0.0;
  while (in >> t >> a) {
    // Fold into [0, 180]: the angle's distance from 0 either way round.
    const double folded = static_cast<float>(a) <= 180.0f ? a : 360.0 - static_cast<float>(a);
    if (motor_first_sample) {
      first_time = t;
      motor_first_sample = false;
    } else if (folded - prev_angle > 0.5) {
      motor_start_time = t;
      // Radians per unit of time: a step from 10.0 to 10.6 degrees within 0.01 gives about 1.05.
      motor_rate = (folded - prev_angle) * M_PI / 180.0 / (t - prev_time);
      std::printf("[WEMBO][INFO] Motor start time: %f\n", motor_start_time - first_time);
      std::printf("[WEMBO][INFO] Motor roll eluer: %f\n", motor_rate);
      return true;
    }
    // The first sample also gets here, which gives the second one its baseline.
    prev_time = t;
    prev_angle = folded;
  }
  return false;
}

bool GetIMUDelayTime::scan_imu(std::istream& in) {
  double first_time = 0.0;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto fields = split_at_blanks(line);
    // A line of fewer than six fields is outside the format.
    if (fields.size() < 6) continue;
    double values[6];
    bool ok = true;
    for (int i = 0; i < 6 && ok; ++i) ok = parse_double(fields[i], values[i]);
    if (!ok) continue;
    const double time = values[0];
    // Field 5 follows the time and the four orientation values.
    const double gyro_x = values[5];
    if (imu_first_line) {
      first_time = time;
      imu_first_line = false;
      continue;
    }
    // The motor's own rate is the threshold, so slower gyro readings before the start are passed
    // over.
    if (std::fabs(gyro_x) > motor_rate && motor_start_time != -1.0) {
      // Motor start 12.000 and IMU start 12.022 give 0.022, which is kept; 12.050 gives 0.050,
      // which becomes 0.025.
      imu_delay = time - motor_start_time;
      // A lag outside the device's known range is a false start.
      if (imu_delay > 0.035 || imu_delay < 0.01) imu_delay = 0.025;
      std::printf("[WEMBO][INFO] IMU start time :%f\n", time - first_time);
      std::printf("[WEMBO][INFO] IMU start groy :%f\n", gyro_x);
      return true;
    }
  }
  return false;
}

bool GetIMUDelayTime::estimate(const std::string& motor_path, const std::string& imu_path) {
  std::ifstream motor(ql::common::pathFromUtf8(motor_path));
  // Without a motor start there is nothing to match, so the IMU file is not opened.
  if (!motor || !scan_motor(motor)) return false;
  std::ifstream imu(ql::common::pathFromUtf8(imu_path));
  if (!imu) return false;
  return scan_imu(imu);
}
