#include "ql_lensflatten/findCircleParameter.h"

#include <cmath>
#include <exception>
#include <iostream>

#include <opencv2/imgproc.hpp>

#include "LensMath.h"

using lensflatten::kPi;
using lensflatten::truncToInt;

cv::Mat findCircleParameter::image;
cv::Point findCircleParameter::center(-1, -1);
int findCircleParameter::radius = -1;
int findCircleParameter::N_slider_value = 5;
int findCircleParameter::N_max_value = 15;
std::string findCircleParameter::N_trackbar_name = "N(0-15)";
int findCircleParameter::thresholdValue_slider_value = 63;
int findCircleParameter::thresholdValue_max_value = 255;
std::string findCircleParameter::thresholdValue_trackbar_name = "Threshold(0-255)";
std::string findCircleParameter::win_name = "Circle Extraction";
int findCircleParameter::height_display_img = 0;
int findCircleParameter::width_display_img = 0;
double findCircleParameter::FOV = 3.1415926;

namespace {

// Running grey spread of one oblique sweep over every pixel visited so far:
// the maximum (from 0, replaced only by a greater value) with where it was
// reached, and the minimum (from 255).
class RunningSpread {
 public:
  explicit RunningSpread(int threshold) : threshold_(threshold) {}
  // True once the spread exceeds the threshold with this pixel.
  bool visit(int value, int x, int y) {
    if (!visited_) {
      at_ = cv::Point(x, y);
      visited_ = true;
    }
    if (value > max_) {
      max_ = value;
      at_ = cv::Point(x, y);
    }
    if (value < min_) min_ = value;
    return max_ - min_ > threshold_;
  }
  cv::Point maximumAt() const { return at_; }

 private:
  int threshold_;
  int max_ = 0;
  int min_ = 255;
  bool visited_ = false;
  cv::Point at_;
};

// One horizontal (rows) or vertical (columns) sweep over lines in the given
// order: the first line whose spread exceeds the threshold yields the first
// position along it that holds the line's maximum.
bool sweepStraight(const cv::Mat& grey, bool rows, int first, int last, int step, int threshold, cv::Point& hit) {
  const int length = rows ? grey.cols : grey.rows;
  for (int line = first; line != last + step; line += step) {
    int lo = 255, hi = -1, hiAt = 0;
    for (int k = 0; k < length; ++k) {
      const int v = rows ? grey.at<uchar>(line, k) : grey.at<uchar>(k, line);
      if (v > hi) {
        hi = v;
        hiAt = k;
      }
      if (v < lo) lo = v;
    }
    if (length > 0 && hi - lo > threshold) {
      hit = rows ? cv::Point(hiAt, line) : cv::Point(line, hiAt);
      return true;
    }
  }
  return false;
}

// One oblique sweep: lines j = 0 .. W-1 (or W-1 .. 0), each walked from the
// side the sweep starts at; row(j, x) gives the row of column x on line j.
template <class RowOf>
bool sweepOblique(const cv::Mat& grey, bool ascending, int threshold, RowOf rowOf, cv::Point& hit) {
  const int W = grey.cols, H = grey.rows;
  RunningSpread spread(threshold);
  for (int n = 0; n < W; ++n) {
    const int j = ascending ? n : W - 1 - n;
    const int xFirst = ascending ? 0 : j;
    const int xLast = ascending ? j : W - 1;
    for (int x = xFirst; x <= xLast; ++x) {
      const int y = rowOf(j, x);
      if (y < 0 || y >= H) continue;
      if (spread.visit(grey.at<uchar>(y, x), x, y)) {
        hit = spread.maximumAt();
        return true;
      }
    }
  }
  return false;
}

}  // namespace

bool findCircleParameter::init(cv::Mat picture) {
  image = picture;
  if (image.empty()) return false;
  height_display_img = 2880;
  width_display_img = truncToInt(static_cast<double>(image.cols) / image.rows * 2880);
  return true;
}

void findCircleParameter::findCircle() {
  if (!image.empty()) revisedScanLineMethod(image, center, radius, thresholdValue_slider_value, N_slider_value);
}

void findCircleParameter::On_N_trackbar(int position, void*) {
  std::cout << "N_Slider" << position << std::endl;
  std::cout << "Threshold_Slider" << thresholdValue_slider_value << std::endl;
  if (!image.empty()) revisedScanLineMethod(image, center, radius, thresholdValue_slider_value, position);
}

void findCircleParameter::On_threshold_trackbar(int position, void*) {
  if (!image.empty()) revisedScanLineMethod(image, center, radius, position, N_slider_value);
}

bool findCircleParameter::getCircleParatemer(cv::Point& circleCenter, int& circleRadius) {
  if ((center.x == -1 && center.y == -1) || radius == -1) return false;
  circleCenter = center;
  circleRadius = radius;
  return true;
}

void findCircleParameter::revisedScanLineMethod(cv::Mat, cv::Point& circleCenter, int& circleRadius, int threshold,
                                                int N) {
  // Runs on the host's user-interface thread (trackbar callbacks): nothing
  // may escape.
  try {
    const cv::Mat work = image.clone();
    cv::Mat grey;
    if (!work.empty()) {
      if (work.depth() != CV_8U || work.channels() != 3) {
        std::cout << "The image must be 8-bit with 3 channels (blue, green, red)!" << std::endl;
        return;
      }
      cv::cvtColor(work, grey, cv::COLOR_BGR2GRAY);
    }
    const int H = grey.rows, W = grey.cols;

    std::vector<std::pair<cv::Point, cv::Point>> pairs;
    std::vector<double> lengths;
    for (long long L = 0; L < 2LL * N; ++L) {
      const double theta = L * kPi / (2.0 * N);
      const double t = std::tan(theta);
      cv::Point first, second;
      bool haveFirst = false, haveSecond = false;
      if (L == 0) {
        haveFirst = sweepStraight(grey, true, 0, H - 1, 1, threshold, first);
        haveSecond = sweepStraight(grey, true, H - 1, 0, -1, threshold, second);
      } else if (L == N) {
        haveFirst = sweepStraight(grey, false, 0, W - 1, 1, threshold, first);
        haveSecond = sweepStraight(grey, false, W - 1, 0, -1, threshold, second);
      } else if (L < N) {
        // From the top-left corner, then from the bottom-right corner.
        haveFirst = sweepOblique(
            grey, true, threshold, [t](int j, int x) { return truncToInt((j - x) * t); }, first);
        haveSecond = sweepOblique(
            grey, false, threshold, [t, H](int j, int x) { return truncToInt((H - 1) - (x - j) * t); }, second);
      } else {
        // From the bottom-left corner, then from the top-right corner.
        haveFirst = sweepOblique(
            grey, true, threshold, [t, H](int j, int x) { return truncToInt((H - 1) - (x - j) * t); }, first);
        haveSecond = sweepOblique(
            grey, false, threshold, [t](int j, int x) { return truncToInt((x - j) * (-t)); }, second);
      }
      if (haveFirst && haveSecond) {
        pairs.emplace_back(first, second);
        lengths.push_back(std::hypot(static_cast<double>(first.x - second.x), static_cast<double>(first.y - second.y)));
      }
    }

    // Lines that graze the circle or end on content outside it give long
    // pairs; the pairs shorter than the mean cross the circle's edge cleanly.
    double mean = 0;
    for (double l : lengths) mean += l;
    if (!lengths.empty()) mean /= static_cast<double>(lengths.size());
    std::vector<cv::Point> points;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (lengths[i] < mean) {
        points.push_back(pairs[i].first);
        points.push_back(pairs[i].second);
      }
    }
    if (!CircleFitByKasa(points, circleCenter, circleRadius))
      std::cout << "Revisied LineScan Method Failed, Because the Circle Fit Method failed!" << std::endl;
  } catch (const std::exception& e) {
    std::cout << "The circle detection failed: " << e.what() << std::endl;
  }
}

bool findCircleParameter::CircleFitByKasa(std::vector<cv::Point> points, cv::Point& circleCenter, int& circleRadius) {
  if (points.size() < 3) {
    std::cout << "The Circle fit failed, Because there is not enought validate points to use!" << std::endl;
    return false;
  }
  // x^2 + y^2 = a x + b y + c for the circle centred at (a/2, b/2).
  const int n = static_cast<int>(points.size());
  cv::Mat A(n, 3, CV_64F), b(n, 1, CV_64F);
  for (int i = 0; i < n; ++i) {
    const double x = points[i].x, y = points[i].y;
    A.at<double>(i, 0) = x;
    A.at<double>(i, 1) = y;
    A.at<double>(i, 2) = 1.0;
    b.at<double>(i, 0) = std::trunc(x * x + y * y);
  }
  cv::Mat pseudoInverse;
  cv::invert(A, pseudoInverse, cv::DECOMP_SVD);
  const cv::Mat solution = pseudoInverse * b;
  const double a = solution.at<double>(0), b0 = solution.at<double>(1), c = solution.at<double>(2);
  const int x = truncToInt(a * 0.5), y = truncToInt(b0 * 0.5);
  const int r = truncToInt(std::sqrt((a * a + b0 * b0) * 0.25 + c));
  // A negative radicand or values beyond the int range give no usable circle.
  if (x == INT_MIN || y == INT_MIN || r == INT_MIN) {
    std::cout << "The Circle fit failed, Because the points do not determine a circle!" << std::endl;
    return false;
  }
  circleCenter = cv::Point(x, y);
  circleRadius = r;
  std::cout << "center.x: " << x << " center.y: " << y << " radius: " << r << std::endl;
  return true;
}
