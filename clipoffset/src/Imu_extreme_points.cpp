// IMU side of the time offset: the samples of the IMU text and the four
// reversals of the swing (pitch maximum and minimum, yaw maximum and minimum).
#include "clipoffset/Video_optical_flow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "Offset_failure.h"
#include "common/Utf8Path.h"

namespace {

// Just above 2 pi: the recorder's wrap of negative yaw angles.
constexpr double kYawWrap = 6.283186;
constexpr double kDegreesPerRadian = 57.295779513;
constexpr double kLevelBand = 0.0025;   // radians around the level
constexpr unsigned kHeadSamples = 500;  // samples of the resting attitude

[[noreturn]] void fail(const char* format, const char* name) {
  std::printf(format, name);
  std::fflush(stdout);
  throw Offset_failure(name);
}

// Mean of one angle over the first n samples, summed in double.
float head_average(const std::vector<Imu_origin_sample>& samples, unsigned n, float Imu_origin_sample::*angle,
                   const char* name) {
  if (samples.size() < n) fail("%s fail, source data too short\n\r", name);
  double sum = 0.0;
  for (unsigned i = 0; i < n; ++i) sum += samples[i].*angle;
  return static_cast<float>(sum / n);
}

}  // namespace

void Video_optical_flow::get_imu_extreme_points() {
  load_imu_origin_data();
  const std::vector<Imu_extreme_point> pitch = return_pitch_extreme_point(0.4f);
  const std::vector<Imu_extreme_point> yaw = return_yaw_extreme_point(0.3f);
  imu_extreme_points.insert(imu_extreme_points.end(), pitch.begin(), pitch.end());
  imu_extreme_points.insert(imu_extreme_points.end(), yaw.begin(), yaw.end());
  std::sort(imu_extreme_points.begin(), imu_extreme_points.end(),
            [](const Imu_extreme_point& a, const Imu_extreme_point& b) { return a.time < b.time; });
}

void Video_optical_flow::load_imu_origin_data() {
  std::ifstream in(ql::common::pathFromUtf8(imu_path));
  float time = 0.0f;
  while (in >> time) {
    float dropped[4];
    Imu_origin_sample s;
    s.time = time;
    in >> dropped[0] >> dropped[1] >> dropped[2] >> dropped[3] >> s.first_angle >> s.pitch >> s.yaw;
    // A sample cut short at the end of the file is not a sample: its missing
    // angles would read as zeros and fake a swing.
    if (!in) break;
    if (s.yaw < 0.0f) s.yaw = static_cast<float>(static_cast<double>(s.yaw) + kYawWrap);
    imu_origin_data.push_back(s);
  }
}

float Video_optical_flow::return_imu_pitch_avg_in_head_data(unsigned n) {
  return head_average(imu_origin_data, n, &Imu_origin_sample::pitch, "Video_optical_flow::return_imu_pitch_avg_in_head_data");
}

float Video_optical_flow::return_imu_yaw_avg_in_head_data(unsigned n) {
  return head_average(imu_origin_data, n, &Imu_origin_sample::yaw, "Video_optical_flow::return_imu_yaw_avg_in_head_data");
}

std::vector<Imu_extreme_point> Video_optical_flow::return_pitch_extreme_point(float level_offset) {
  return return_axis_extreme_points(level_offset, true);
}

std::vector<Imu_extreme_point> Video_optical_flow::return_yaw_extreme_point(float level_offset) {
  return return_axis_extreme_points(level_offset, false);
}

std::vector<Imu_extreme_point> Video_optical_flow::return_axis_extreme_points(float level_offset, bool pitch_axis) {
  const char* name = pitch_axis ? "Video_optical_flow::return_pitch_extreme_point" : "Video_optical_flow::return_yaw_extreme_point";
  if (imu_origin_data.empty()) fail("%s fail, load imu data first\n\r", name);
  const float head = pitch_axis ? return_imu_pitch_avg_in_head_data(kHeadSamples) : return_imu_yaw_avg_in_head_data(kHeadSamples);
  const auto value = [&](size_t i) { return pitch_axis ? imu_origin_data[i].pitch : imu_origin_data[i].yaw; };
  const size_t n = imu_origin_data.size();
  const float x = level_offset;

  std::vector<Imu_extreme_point> result;
  for (const bool upper : {true, false}) {
    const auto at_level = [&](size_t i) {
      const float d = upper ? (value(i) - x) - head : (x + value(i)) - head;
      return std::fabs(static_cast<double>(d)) <= kLevelBand;
    };
    // Index of the next sample at the level from `from`, then the samples
    // that stay at the level are stepped over. A level not reached, or one
    // still held when the data ends, leaves no bracket to evaluate.
    const auto next_crossing = [&](size_t from, const char* which) {
      size_t i = from;
      while (i < n && !at_level(i)) ++i;
      if (i >= n) fail("%s fail, data is too short to calculate\n\r", name);
      size_t j = i + 1;
      while (j < n && at_level(j)) ++j;
      if (j >= n) fail("%s fail, data is too short to calculate\n\r", name);
      std::printf("> %s, %s then jump %d data, plz keep this jump value normal small\n\r", name, which, static_cast<int>(j - i));
      return std::make_pair(i, j);
    };
    const auto [b, after_b] = next_crossing(0, "index_begin");
    const size_t e = next_crossing(after_b + 1, "index_end").first;

    size_t m = b;
    for (size_t i = b + 1; i <= e; ++i)
      if (upper ? value(i) > value(m) : value(i) < value(m)) m = i;
    // An extreme on a bracket end has no swing on one side: its speed would
    // be a division by zero.
    if (m == b || m == e) fail("%s fail, data is too short to calculate\n\r", name);

    const float dv_before = value(b) - value(m);
    const float dt_before = imu_origin_data[m].time - imu_origin_data[b].time;
    const float dv_after = value(m) - value(e);
    const float dt_after = imu_origin_data[e].time - imu_origin_data[m].time;
    Imu_extreme_point p;
    p.type = pitch_axis ? (upper ? UP_TO_DOWN : DOWN_TO_UP) : (upper ? LEFT_TO_RIGHT : RIGHT_TO_LEFT);
    p.time = imu_origin_data[m].time;
    p.speed_before_extreme = static_cast<float>(std::fabs(static_cast<double>(dv_before)) * kDegreesPerRadian / dt_before);
    p.speed_after_extreme = static_cast<float>(std::fabs(static_cast<double>(dv_after)) * kDegreesPerRadian / dt_after);
    result.push_back(p);
  }
  if (result[0].time > result[1].time) std::swap(result[0], result[1]);
  std::fflush(stdout);
  return result;
}
