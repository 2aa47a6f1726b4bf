#pragma once
// Panorama frame fixtures: images painted from runs of pixel values in raster
// order, so that a region's mean luma is exactly what a test needs (a grey
// pixel of level L has luma L).
#include <opencv2/core.hpp>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace frame_fixtures {

// The smallest frame that holds the central region (columns 1440..4319, rows
// 0..2339): the region is its right two thirds.
inline constexpr int kWidth = 4320;
inline constexpr int kHeight = 2340;
inline const cv::Rect kRegion(1440, 0, 2880, 2340);
inline const cv::Rect kOutside(0, 0, 1440, 2340);
inline constexpr std::int64_t kRegionPixels = 2880LL * 2340LL;

struct PixelRun {
  cv::Vec3b bgr;
  std::int64_t count;
};

inline PixelRun grey(int level, std::int64_t count) {
  const auto v = static_cast<uchar>(level);
  return PixelRun{cv::Vec3b(v, v, v), count};
}

// Paints the runs into `view` (8-bit, three channels) row by row; together
// they must cover it exactly.
inline void paintRuns(cv::Mat view, const std::vector<PixelRun>& runs) {
  std::int64_t total = 0;
  for (const PixelRun& r : runs) total += r.count;
  if (total != static_cast<std::int64_t>(view.total())) throw std::logic_error("runs do not cover the view");
  std::size_t run = 0;
  std::int64_t left = runs.empty() ? 0 : runs[0].count;
  for (int y = 0; y < view.rows; ++y) {
    auto* row = view.ptr<cv::Vec3b>(y);
    for (int x = 0; x < view.cols; ++x) {
      while (left == 0) left = runs[++run].count;
      row[x] = runs[run].bgr;
      --left;
    }
  }
}

// Grey runs over `pixels` pixels whose levels add up to `sum` exactly: the
// `fixed` runs first, then the other pixels at two neighbouring levels.
inline std::vector<PixelRun> greyRunsWithSum(std::int64_t pixels, std::int64_t sum, std::vector<PixelRun> fixed = {}) {
  for (const PixelRun& r : fixed) {
    pixels -= r.count;
    sum -= static_cast<std::int64_t>(r.bgr[0]) * r.count;
  }
  if (pixels <= 0 || sum < 0 || sum > 255 * pixels) throw std::logic_error("no such grey runs");
  const std::int64_t level = sum / pixels;
  const std::int64_t higher = sum - level * pixels;  // pixels one level up
  fixed.push_back(grey(static_cast<int>(level + 1), higher));
  fixed.push_back(grey(static_cast<int>(level), pixels - higher));
  return fixed;
}

// The power-law steps as stated, on the whole float image: the reference the
// tabled power law must match byte for byte.
inline cv::Mat powerLawSteps(const cv::Mat& frame, double g) {
  cv::Mat f;
  frame.convertTo(f, CV_32FC3);
  cv::pow(f, g, f);
  cv::normalize(f, f, 0.0, 255.0, cv::NORM_MINMAX);
  cv::Mat out;
  f.convertTo(out, CV_8UC3);
  return out;
}

// Uniform random channel values in [low, high), the same for the same seed.
inline cv::Mat randomFrame(int rows, int cols, int low, int high, std::uint64_t seed) {
  cv::Mat frame(rows, cols, CV_8UC3);
  cv::RNG(seed).fill(frame, cv::RNG::UNIFORM, low, high);
  return frame;
}

inline cv::Mat frameOf(int level = 0) { return cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar::all(level)); }

inline bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

}  // namespace frame_fixtures
