/*
 * Rates a frame's exposure over one central region in two stages. A mean brightness test can
 * answer true on its own; only when it does not are single pixels counted and, if enough are
 * extreme, whitened. The whitening decides from the reference image but writes into a second
 * image, in place, so the caller finds the result in the image it passed in.
 */
#include "FrameExposure.h"

#include <cstdint>
#include <vector>

#include "FrameBrightness.h"
#include "ql_cloudtint/Insv2Mp4.h"

namespace cloudtint {
namespace {

// Both limits are exclusive: a sum of exactly 700 or exactly 20 counts as neither kind. Sums run
// from 0 to 765.
constexpr int kOverExposedSum = 700;  // channel sum above this: over-exposed
constexpr int kUnderExposedSum = 20;  // channel sum below this: under-exposed
constexpr double kMarkRatio = 0.1;    // share of the region that needs marking

int channelSum(const uchar* pixel) { return pixel[0] + pixel[1] + pixel[2]; }

}  // namespace

cv::Mat markExposedPixels(const cv::Mat& reference, cv::Mat& target) {
  CV_Assert(reference.type() == CV_8UC3 && target.type() == CV_8UC3);
  const cv::Mat ref = reference(kCentralRegion);
  // This is a header onto target's own pixels, so writing through it changes target. Both images
  // must contain the whole region, otherwise OpenCV throws here.
  cv::Mat out = target(kCentralRegion);

  std::int64_t over = 0;
  std::int64_t under = 0;
  // Each thread counts its own rows; the partial counts are added at the end.
#pragma omp parallel for schedule(static) reduction(+ \
                                                    : over, under)
  for (int y = 0; y < ref.rows; ++y) {
    const uchar* pixel = ref.ptr<uchar>(y);
    for (int x = 0; x < ref.cols; ++x, pixel += 3) {
      const int sum = channelSum(pixel);
      if (sum > kOverExposedSum)
        ++over;
      else if (sum < kUnderExposedSum)
        ++under;
    }
  }
  // The divisor is a constant, not ref.rows * ref.cols, so it has to match the area of
  // kCentralRegion for the ratios to be true shares.
  const double overRatio = static_cast<double>(over) / kCentralRegionPixels;
  const double underRatio = static_cast<double>(under) / kCentralRegionPixels;
  if (!(overRatio > kMarkRatio) && !(underRatio > kMarkRatio)) return target;

  // Only one kind is ever whitened: with 15 % over-exposed and 12 % under-exposed, the dark pixels
  // stay as they are.
  const bool markOver = overRatio > underRatio;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < ref.rows; ++y) {
    const uchar* pixel = ref.ptr<uchar>(y);
    uchar* marked = out.ptr<uchar>(y);
    for (int x = 0; x < ref.cols; ++x, pixel += 3, marked += 3) {
      const int sum = channelSum(pixel);
      if (markOver ? sum > kOverExposedSum : sum < kUnderExposedSum) marked[0] = marked[1] = marked[2] = 255;
    }
  }
  return target;
}

bool Insv2Mp4::haveExposureIssues(const cv::Mat& frame, cv::Mat& corrected, std::vector<bool> flags, int index) {
  const auto count = static_cast<std::int64_t>(flags.size());
  // The test below reads two flags on each side. With five flags only index 2 passes, and with
  // fewer none does.
  if (index < 2 || index > count - 3) return false;
  const auto at = [&](int i) { return flags[static_cast<std::size_t>(i)]; };
  const bool own = at(index);
  // Only frames where the indoor flag changes nearby are checked.
  if (at(index - 2) == own && at(index - 1) == own && at(index + 1) == own && at(index + 2) == own) return false;
  // The limits themselves count as issues. A true answer leaves `corrected` untouched, so the
  // whitening happens only on a path that returns false.
  const double luma = meanLuma(frame(kCentralRegion));
  if (luma >= 190.0 || luma <= 55.0) return true;
  markExposedPixels(frame, corrected);
  return false;
}

}  // namespace cloudtint
