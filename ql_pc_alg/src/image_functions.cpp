/*
 * Builds three-channel images from grey values, and pads or scales images with OpenCV. Some
 * functions return a new image, while others replace the caller's Mat through its reference.
 */
#include "ql_pc_alg/image_functions.h"

#include <vector>

#include <opencv2/imgproc.hpp>

namespace {

cv::Mat grey(const cv::Mat& image) {
  cv::Mat g;
  cv::cvtColor(image, g, cv::COLOR_BGR2GRAY);
  return g;
}

}  // namespace

cv::Mat combine_r_and_g_channel(cv::Mat& first, cv::Mat& second) {
  // The blue channel below is 8-bit and merge needs equal depths, though cvtColor would also
  // accept 16-bit or float input.
  CV_Assert(first.depth() == CV_8U && second.depth() == CV_8U);
  const cv::Mat red = grey(first);
  const cv::Mat green = grey(second);
  const cv::Mat blue = cv::Mat::zeros(first.rows, first.cols, CV_8UC1);
  cv::Mat result;
  // merge refuses channels of unequal size.
  cv::merge(std::vector<cv::Mat>{blue, green, red}, result);
  return result;
}

cv::Mat make_overlap(cv::Mat& image) {
  // The black border is one image wide on each side: 100 x 50 becomes 300 x 150 with the input in
  // the middle.
  const cv::Mat side = cv::Mat::zeros(image.rows, image.cols, image.type());
  cv::Mat row;
  cv::hconcat(std::vector<cv::Mat>{side, image, side}, row);
  const cv::Mat band = cv::Mat::zeros(row.rows, row.cols, row.type());
  cv::Mat result;
  cv::vconcat(std::vector<cv::Mat>{band, row, band}, result);
  return result;
}

// The grey values land in the third channel, red in BGR order, and the result still has three
// channels.
void make_single_channel_image(cv::Mat& image) {
  image = grey(image);
  const cv::Mat zero = cv::Mat::zeros(image.rows, image.cols, image.type());
  cv::Mat result;
  cv::merge(std::vector<cv::Mat>{zero, zero, image}, result);
  image = result;
}

namespace {

void padRows(cv::Mat& m, int rows) {
  cv::Mat out;
  cv::vconcat(m, cv::Mat::zeros(rows - m.rows, m.cols, m.type()), out);
  m = out;
}

void padCols(cv::Mat& m, int cols) {
  cv::Mat out;
  cv::hconcat(m, cv::Mat::zeros(m.rows, cols - m.cols, m.type()), out);
  m = out;
}

}  // namespace

// Each dimension pads whichever image is smaller, so both can change: 4 x 9 and 6 x 5 both become
// 6 x 9. Padding goes below and to the right, which keeps existing pixel coordinates.
void make_two_image_same_size(cv::Mat& a, cv::Mat& b) {
  if (a.rows < b.rows)
    padRows(a, b.rows);
  else if (b.rows < a.rows)
    padRows(b, a.rows);
  if (a.cols < b.cols)
    padCols(a, b.cols);
  else if (b.cols < a.cols)
    padCols(b, a.cols);
}

namespace {

// A dimension times the factor in single precision, truncated toward zero. A
// product that is no int (negative, too large, NaN) becomes 0, which OpenCV
// refuses with its own exception instead of an undefined conversion.
int scaledDimension(int n, float factor) {
  // The upper bound is 2^31 and exclusive, because a float cannot hold 2147483647 exactly.
  const float v = static_cast<float>(n) * factor;
  return (v >= 0.0f && v < 2147483648.0f) ? static_cast<int>(v) : 0;
}

}  // namespace

cv::Mat resize_by_alpha(cv::Mat& image, float factor) {
  const int width = scaledDimension(image.cols, factor);
  const int height = scaledDimension(image.rows, factor);
  cv::Mat result;
  cv::resize(image, result, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  return result;
}
