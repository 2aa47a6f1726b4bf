#pragma once
// What the colouring benches share: a steady-clock timer and a 5760 x 2880
// panorama frame with sky above a textured scene.
#include <chrono>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace colouring_bench {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sky above, a textured scene below.
inline cv::Mat panorama() {
  cv::Mat frame(2880, 5760, CV_8UC3);
  cv::RNG(1).fill(frame, cv::RNG::UNIFORM, 0, 256);
  cv::GaussianBlur(frame, frame, cv::Size(9, 9), 0);
  frame.rowRange(0, 1100).setTo(cv::Scalar(235, 190, 135));
  return frame;
}

}  // namespace colouring_bench
