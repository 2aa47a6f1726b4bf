// Finds the image circle of a fisheye picture: the bright disc in which the
// lens shows the scene, on a dark surround.
//
// Straight scan lines of 2N orientations move in from two opposite sides of
// the picture until they meet bright content (grey spread above a threshold);
// the pairs of contact points shorter than the average pair are kept and a
// least-squares circle (Kasa fit) through their points is the result.
//
// Everything is process-wide: the host stores a picture with init(), then
// runs the detection once (findCircle) or lets the user tune N and the
// threshold on trackbars of a window it owns, whose callbacks are
// On_N_trackbar and On_threshold_trackbar. The trackbar captions, maxima,
// window name and display size are offered for that window; this class opens
// no window itself. Messages go to standard output, one per line. Meant for
// one thread (the host's user-interface thread).
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ql_lensflatten_export.h"

class QL_LENSFLATTEN_EXPORT findCircleParameter {
 public:
  // The picture to examine: 8-bit, blue-green-red. Shares the pixels given
  // to init().
  static cv::Mat image;
  // The last fitted circle in pixels (x = column, y = row); (-1, -1) and -1
  // until a fit has succeeded. A failed fit leaves the previous circle.
  static cv::Point center;
  static int radius;

  // N: the scan uses 2N orientations, 180 / (2N) degrees apart.
  static int N_slider_value;
  static int N_max_value;
  static std::string N_trackbar_name;
  // Contrast threshold T in grey levels.
  static int thresholdValue_slider_value;
  static int thresholdValue_max_value;
  static std::string thresholdValue_trackbar_name;
  static std::string win_name;
  // Display size for the caller's window, set by init().
  static int height_display_img;
  static int width_display_img;
  // Default lens field angle in radians for callers; read by no operation here.
  static double FOV;

  // Stores the picture (no copy). False for an empty picture; otherwise sets
  // the display size to 2880 rows and the width of the same aspect.
  static bool init(cv::Mat picture);
  // Runs the detection on the stored picture with the current slider values.
  static void findCircle();
  // Trackbar callbacks: detect with N = position (threshold from the slider
  // value), or with threshold = position (N from the slider value). The
  // position is not stored; the user data is ignored.
  static void On_N_trackbar(int position, void* userData);
  static void On_threshold_trackbar(int position, void* userData);
  // The last fitted circle; false (outputs untouched) while there is none.
  static bool getCircleParatemer(cv::Point& circleCenter, int& circleRadius);
  // The scan-line detection on a deep copy of the stored picture (the picture
  // argument is not read). Writes the outputs only when the fit succeeds.
  static void revisedScanLineMethod(cv::Mat picture, cv::Point& circleCenter, int& circleRadius, int threshold, int N);
  // Least-squares circle through the points (at least three): centre and
  // radius truncated to whole pixels. False, outputs untouched, on failure.
  static bool CircleFitByKasa(std::vector<cv::Point> points, cv::Point& circleCenter, int& circleRadius);
};
