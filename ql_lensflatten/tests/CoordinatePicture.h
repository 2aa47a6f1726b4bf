// Pictures whose pixels name their own position: an unfolding of such a
// picture shows which source pixel each output pixel copied. Shared by the
// tests and the bench.
#pragma once

#include <opencv2/core.hpp>

namespace lens_test {

// A picture whose pixel (x, y) stores x + 1 and y + 1 (12 bits each) in its
// three bytes, so every unfolded pixel tells which source pixel it copied;
// black means "not reached". Up to 4094 x 4094.
inline cv::Mat coordinatePicture(int cols, int rows) {
  cv::Mat m(rows, cols, CV_8UC3);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int u = x + 1, v = y + 1;
      m.at<cv::Vec3b>(y, x) = cv::Vec3b(u & 255, v & 255, (u >> 8) | ((v >> 8) << 4));
    }
  return m;
}

// The source position a coordinate-picture pixel holds; false for black.
inline bool decodePosition(const cv::Vec3b& p, cv::Point& at) {
  if (p[0] == 0 && p[1] == 0 && p[2] == 0) return false;
  at = cv::Point((p[0] | ((p[2] & 15) << 8)) - 1, (p[1] | ((p[2] >> 4) << 8)) - 1);
  return true;
}

}  // namespace lens_test
