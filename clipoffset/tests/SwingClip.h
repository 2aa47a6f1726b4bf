#pragma once
// Synthetic recordings of an operator's swing for the time-offset tests and
// the bench: a textured scene panned by the camera's pitch and yaw (an MJPG
// clip) and the IMU text of the same attitudes on a clock that is ahead of
// the video by a given offset.
//
// The swing on the video clock: rest until 3 s; pitch 0.6 sin(pi (t - 3)) for
// 3 s <= t <= 5 s (maximum at 3.5 s, minimum at 4.5 s); rest; yaw
// 0.5 sin(pi (t - 5.5)) for 5.5 s <= t <= 7.5 s (maximum at 6 s, minimum at
// 7 s); rest to the end. Reversals are smooth, starts and stops abrupt.
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

namespace swing_clip {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRestPitch = 0.05;  // radians, attitude held at rest
constexpr double kRestYaw = 1.0;
// Video times of the four reversals, in the order the IMU reports them:
// pitch maximum, pitch minimum, yaw maximum, yaw minimum.
constexpr double kReversals_s[4] = {3.5, 4.5, 6.0, 7.0};

inline double pitchOffset(double t) { return t >= 3.0 && t <= 5.0 ? 0.6 * std::sin(kPi * (t - 3.0)) : 0.0; }
inline double yawOffset(double t) { return t >= 5.5 && t <= 7.5 ? 0.5 * std::sin(kPi * (t - 5.5)) : 0.0; }

// A scene of random rectangles and discs: many corners at every scale.
inline cv::Mat texture(int width, int height) {
  cv::Mat scene(height, width, CV_8UC3, cv::Scalar(128, 128, 128));
  cv::RNG rng(95);
  const int shapes = width * height / 150;
  for (int i = 0; i < shapes; ++i) {
    const cv::Point c(rng.uniform(0, width), rng.uniform(0, height));
    const int r = rng.uniform(2, 9);
    const cv::Scalar colour(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
    if (i % 2)
      cv::rectangle(scene, c, c + cv::Point(r, r + 2), colour, cv::FILLED);
    else
      cv::circle(scene, c, r, colour, cv::FILLED);
  }
  return scene;
}

// Writes the swing clip: the frame at time t shows the scene shifted by
// pixels_per_rad x (yaw offset, pitch offset) — the scene moves right when
// the camera turns left (yaw up) and down when it pitches up.
inline bool writeClip(const std::string& path, int width, int height, double fps, double seconds,
                      double pixels_per_rad) {
  const int margin = static_cast<int>(std::ceil(0.7 * pixels_per_rad)) + 2;
  const cv::Mat scene = texture(width + 2 * margin, height + 2 * margin);
  cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, cv::Size(width, height));
  if (!writer.isOpened()) return false;
  const int frames = static_cast<int>(std::lround(seconds * fps));
  cv::Mat frame;
  for (int f = 0; f < frames; ++f) {
    const double t = f / fps;
    const double dx = pixels_per_rad * yawOffset(t), dy = pixels_per_rad * pitchOffset(t);
    const cv::Matx23d shift(1, 0, dx - margin, 0, 1, dy - margin);
    cv::warpAffine(scene, frame, shift, cv::Size(width, height), cv::INTER_LINEAR);
    writer.write(frame);
  }
  return true;
}

// Writes the IMU text of the swing: rate_hz samples per second over the
// clip's seconds, eight numbers per line, time = video time + clock_offset_s.
inline bool writeImu(const std::string& path, double seconds, double clock_offset_s, double rate_hz = 400.0) {
  std::ofstream out(path);
  const int samples = static_cast<int>(seconds * rate_hz);
  char line[160];
  for (int i = 0; i < samples; ++i) {
    const double t = i / rate_hz;
    std::snprintf(line, sizeof line, "%.6f 0 0 0 0 0.1 %.7f %.7f\n", t + clock_offset_s, kRestPitch + pitchOffset(t),
                  kRestYaw + yawOffset(t));
    out << line;
  }
  return static_cast<bool>(out);
}

}  // namespace swing_clip
