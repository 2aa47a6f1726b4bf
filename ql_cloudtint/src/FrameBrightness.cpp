#include "FrameBrightness.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <numeric>

namespace cloudtint {
namespace {

// Brightness bins, each open below and closed above: (4, 10], (10, 15], ...
// (80, 90]; a mean of 4 or less, or above 90, is in no bin.
constexpr double kBinLow = 4.0;
constexpr std::array<double, 8> kBinHigh = {10, 15, 20, 40, 60, 70, 80, 90};
// Exponent of each bin; bin 0 leaves the frame unchanged.
constexpr std::array<double, 8> kBinExponent = {0.0, 0.5, 0.55, 0.6, 0.65, 0.7, 0.8, 0.9};
// The k of m / (m + k) for a dark frame, by the same intervals of m.
constexpr std::array<double, 8> kDarkOffset = {5, 10, 15, 20, 25, 20, 15, 10};

// The bin of a mean luma, or -1.
int binOf(double mean) {
  if (!(mean > kBinLow)) return -1;
  for (std::size_t i = 0; i < kBinHigh.size(); ++i)
    if (mean <= kBinHigh[i]) return static_cast<int>(i);
  return -1;
}

// Rows converted at a time: the conversion needs no frame-sized buffer (a
// fresh 50 MB buffer per frame costs more than the conversion). Divides the
// block height of the central region.
constexpr int kStripRows = 60;

// Sum of the Y values of BGR-to-YUV over the rows [first, last) of `image`,
// per column range; sums of 8-bit values are exact in a double.
template <std::size_t N>
void addLumaSums(const cv::Mat& image, int first, int last, const std::array<cv::Range, N>& columns,
                 std::array<double, N>& sums) {
  CV_Assert(image.type() == CV_8UC3);
  cv::Mat yuv;
  for (int y = first; y < last; y += kStripRows) {
    cv::cvtColor(image.rowRange(y, std::min(y + kStripRows, last)), yuv, cv::COLOR_BGR2YUV);
    for (std::size_t c = 0; c < N; ++c) sums[c] += cv::sum(yuv.colRange(columns[c]))[0];
  }
}

}  // namespace

double meanLuma(const cv::Mat& image) {
  CV_Assert(!image.empty());
  std::array<double, 1> sum{};
  addLumaSums(image, 0, image.rows, std::array<cv::Range, 1>{cv::Range::all()}, sum);
  return sum[0] / static_cast<double>(image.total());
}

void applyPowerLaw(cv::Mat& frame, double g) {
  CV_Assert(frame.type() == CV_8UC3);
  if (frame.empty()) return;
  // The float image can only hold the powers of the 256 byte values, and its
  // min and max are the powers of the frame's smallest and largest byte. So
  // the float steps run once on a row holding every byte from the smallest to
  // the largest (the same min and max, the same per-value arithmetic) and the
  // result is applied as a table: the same bytes as the steps on the whole
  // frame, at a fraction of the work.
  double lowest = 0.0, highest = 0.0;
  cv::minMaxLoc(frame.reshape(1), &lowest, &highest);
  const int low = static_cast<int>(lowest);
  const int count = static_cast<int>(highest) - low + 1;
  cv::Mat values(1, count, CV_8U);
  std::iota(values.ptr<uchar>(), values.ptr<uchar>() + count, static_cast<uchar>(low));
  cv::Mat powers;
  values.convertTo(powers, CV_32F);
  cv::pow(powers, g, powers);
  cv::normalize(powers, powers, 0.0, 255.0, cv::NORM_MINMAX);
  cv::Mat bytes;
  powers.convertTo(bytes, CV_8U);
  cv::Mat table(1, 256, CV_8U, cv::Scalar(0));
  bytes.copyTo(table.colRange(low, low + count));
  cv::LUT(frame, table, frame);
}

void darkGammaCorrect(cv::Mat& frame) {
  const double m = meanLuma(frame);
  const int bin = binOf(m);
  if (bin < 0) return;
  applyPowerLaw(frame, m / (m + kDarkOffset[static_cast<std::size_t>(bin)]));
}

void adaptiveGammaCorrect(cv::Mat& frame) {
  const cv::Mat region = frame(kCentralRegion);
  // 3 x 3 blocks, visited row by row from the top left.
  const int blockWidth = region.cols / 3;
  const int blockHeight = region.rows / 3;
  const std::array<cv::Range, 3> columns = {cv::Range(0, blockWidth), cv::Range(blockWidth, 2 * blockWidth),
                                            cv::Range(2 * blockWidth, 3 * blockWidth)};
  std::array<double, 9> blockSums{};
  for (int i = 0; i < 3; ++i) {
    std::array<double, 3> rowSums{};
    addLumaSums(region, blockHeight * i, blockHeight * (i + 1), columns, rowSums);
    std::copy(rowSums.begin(), rowSums.end(), blockSums.begin() + 3 * i);
  }
  // The blocks tile the region exactly (2880 x 2340 in 960 x 780 blocks).
  double regionSum = 0.0;
  for (const double s : blockSums) regionSum += s;
  if (regionSum / static_cast<double>(region.total()) < 60.0) {
    darkGammaCorrect(frame);
    return;
  }
  std::array<int, 8> votes{};
  const double blockPixels = static_cast<double>(blockWidth) * blockHeight;
  for (const double s : blockSums) {
    const int bin = binOf(s / blockPixels);
    if (bin >= 0) ++votes[static_cast<std::size_t>(bin)];
  }
  // The most votes win; a tie goes to the later bin, so no votes at all choose
  // the last bin.
  std::size_t chosen = 0;
  int most = 0;
  for (std::size_t b = 0; b < votes.size(); ++b) {
    if (votes[b] >= most) {
      most = votes[b];
      chosen = b;
    }
  }
  if (chosen == 0) return;
  applyPowerLaw(frame, kBinExponent[chosen]);
}

}  // namespace cloudtint
