// Times the frame brightening and the exposure check on 5760 x 2880 panorama
// frames next to one cv::LUT pass (the floor of any per-value mapping) and the
// power-law steps run literally on the whole float image, whose bytes the
// tabled power law must match.
//   frame_brightness_bench [repeats]   (default 5)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <opencv2/core.hpp>

#include "FrameBrightness.h"
#include "FrameFixtures.h"
#include "FrameExposure.h"
#include "ql_cloudtint/Insv2Mp4.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Best time of `repeats` runs of `step` on a fresh copy of `frame`.
template <typename Step>
double bestMs(const cv::Mat& frame, int repeats, Step step) {
  double best = 1e300;
  for (int i = 0; i < repeats; ++i) {
    cv::Mat copy = frame.clone();
    const auto start = Clock::now();
    step(copy);
    best = std::min(best, millisecondsSince(start));
  }
  return best;
}

cv::Mat randomFrame(int low, int high, std::uint64_t seed) { return frame_fixtures::randomFrame(2880, 5760, low, high, seed); }

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const cv::Mat bright = randomFrame(0, 256, 1);  // block path, exponent 0.9
  const cv::Mat dark = randomFrame(0, 110, 2);    // dark path
  // A quarter of the central region over-exposed, mean luma about 160: the
  // marking path.
  cv::Mat lit = randomFrame(0, 256, 3);
  lit(cv::Rect(1440, 0, 2880, 600)).setTo(cv::Scalar::all(250));
  cv::Mat table(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) table.at<uchar>(v) = static_cast<uchar>(255 - v);

  std::printf("5760 x 2880 frames, best of %d, ms\n", repeats);
  std::printf("  cv::LUT pass                      %8.1f\n",
              bestMs(bright, repeats, [&](cv::Mat& f) { cv::LUT(f, table, f); }));
  std::printf("  power-law steps on float image    %8.1f\n",
              bestMs(bright, repeats, [](cv::Mat& f) { f = frame_fixtures::powerLawSteps(f, 0.9); }));
  std::printf("  applyPowerLaw (table)             %8.1f\n",
              bestMs(bright, repeats, [](cv::Mat& f) { cloudtint::applyPowerLaw(f, 0.9); }));
  std::printf("  adaptiveGammaCorrect, block path  %8.1f\n",
              bestMs(bright, repeats, [](cv::Mat& f) { cloudtint::adaptiveGammaCorrect(f); }));
  std::printf("  adaptiveGammaCorrect, dark path   %8.1f\n",
              bestMs(dark, repeats, [](cv::Mat& f) { cloudtint::adaptiveGammaCorrect(f); }));
  const std::vector<bool> flags = {false, false, true, true, true};
  cv::Mat target = lit.clone();
  bool skipped = false;
  std::printf("  haveExposureIssues, marking path  %8.1f\n", bestMs(lit, repeats, [&](cv::Mat& f) {
                skipped = cloudtint::Insv2Mp4::haveExposureIssues(f, target, flags, 2);
              }));
  if (skipped) std::printf("  (the frame was judged badly exposed, not marked)\n");

  // The table must give the bytes of the literal steps.
  bool identical = true;
  for (const double g : {0.5, 0.55, 0.6, 0.65, 0.7, 0.8, 0.9}) {
    for (const cv::Mat* frame : {&bright, &dark}) {
      cv::Mat tabled = frame->clone();
      cloudtint::applyPowerLaw(tabled, g);
      identical = identical && cv::norm(tabled, frame_fixtures::powerLawSteps(*frame, g), cv::NORM_INF) == 0.0;
    }
  }
  std::printf("table identical to the float steps: %s\n", identical ? "yes" : "NO");
  return identical ? 0 : 1;
}
