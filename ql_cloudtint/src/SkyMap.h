#pragma once
// The sky map of a panorama frame: the sky segmenter's probabilities at the
// frame's size, sharpened along the frame's own edges by a confidence-weighted
// guided filter solved on a coarse grid. Frames are 8-bit BGR images; the
// working images of the filter are single precision.
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <vector>

namespace cloudtint {

// The segmenter's output "1959" for a 320 x 320 normalised copy of `frame`,
// as 8 bits (value * 255, integer part, clamped; NaN gives 0), resized to the
// frame's size with three equal channels. Errors of the DNN or image library
// (no layer "1959", an output that is not 320 x 320) leave as cv::Exception.
cv::Mat skyProbabilityMap(cv::dnn::Net& net, const cv::Mat& frame);

// The coarse map `coarse` (8 bits, first channel read) refined with `frame` as
// guide at 1440 x 720, on a grid of 1440/256 x 720/256 cells; 8 bits, three
// equal channels, the frame's size. Grid cells without any confident pixel
// and cells whose system is singular count as no sky (0).
cv::Mat refineSkyMap(const cv::Mat& frame, const cv::Mat& coarse);

// Per-pixel weight of a probability map: 0 for low <= p <= high, otherwise
// the bias curve (0.8) of the distance into the low or high range, at least
// 0.01.
cv::Mat skyConfidence(const cv::Mat& probability, float low, float high);

// x / ((1 - x)(1 / bias - 2) + 1), in single precision.
float biasCurve(float x, float bias);
void biasCurve(std::vector<float>& values, float bias);

// Weighted average of every channel of `image` (1 or 3 channels) over the
// cells of `target`; a cell without weight gives 0.
cv::Mat weightedDownsample(const cv::Mat& image, const cv::Mat& weights, cv::Size target);
// The same with the target size (cols / divisor, rows / divisor), halves
// rounded away from zero.
cv::Mat weightedDownsample(const cv::Mat& image, const cv::Mat& weights, int divisor);
// The same for each of several single-channel planes.
std::vector<cv::Mat> weightedDownsample(const std::vector<cv::Mat>& planes, const cv::Mat& weights, cv::Size target);

// Halves `image` while it has at least twice the target's columns and rows,
// then resizes it bilinearly to `target`.
cv::Mat resizeDown(const cv::Mat& image, cv::Size target);

// [1, 3, 3, 1] / 8 separable filter (taps at -1 .. +2, replicated border),
// then pyrDown to half the size, halves rounded away from zero.
cv::Mat halveAntialiased(const cv::Mat& image);

// A0 B0, A0 B1, A0 B2, A1 B1, A1 B2, A2 B2 of two 3-channel images.
std::vector<cv::Mat> channelProducts(const cv::Mat& a, const cv::Mat& b);

// Per pixel, the solution of S x = c for the symmetric S given by its planes
// 00, 01, 02, 11, 12, 22 (LDL^T without pivoting), as three channels. A pixel
// whose pivot vanishes or whose solution is not finite gives (0, 0, 0) and is
// marked 255 in *singular when that is given.
cv::Mat solveSymmetric3(const std::vector<cv::Mat>& s, const cv::Mat& c, cv::Mat* singular = nullptr);

// Bilinear enlargement to `target` in k steps, k = round(max(log2 of the
// width ratio, log2 of the height ratio) / 2), at least 1.
cv::Mat upsampleInSteps(const cv::Mat& image, cv::Size target);
// The sizes of those steps, the last one `target`.
std::vector<cv::Size> upsampleStepSizes(cv::Size from, cv::Size target);

}  // namespace cloudtint
