// Unfolds the image circle of a fisheye picture into rectified pictures.
//
// Knowing the circle (centre and radius, usually from findCircleParameter)
// and the lens field angle, every output pixel is mapped to a viewing
// direction, the direction through a lens model to a point of the circle,
// and that source pixel is copied (nearest pixel by truncation, no
// interpolation); the forward unfoldings instead map every source pixel of
// the circle to an output pixel. Pixels no mapping reaches stay black.
//
// Angles are radians. Messages go to standard output, one per line; a
// failure gives an empty picture.
#pragma once

#include <opencv2/core.hpp>

#include "ql_lensflatten_export.h"

// Mapping direction of the basic latitude unfolding and the polar unfolding.
enum CorrectType : int {
  Forward = 0,  // iterate over the source pixels of the circle
  Reverse = 1   // iterate over the output pixels
};

// Target of the lens unfoldings (methods 1 to 3).
enum distMapMode : int {
  Perspective = 0,  // a pinhole view
  LatitudeGrid = 1  // rows and columns are angles
};

// Lens model of the lens unfoldings (methods 1 to 3).
enum camMode : int {
  Stereographic = 0,
  Equidistant = 1,
  Equisolid = 2,
  Orthographic = 3
};

struct correctParameters {
  cv::Mat image;  // the fisheye picture, 8-bit, blue-green-red
  cv::Point center;
  int radius = 0;
  double spareAngle = 0;        // carried, read by no unfolding
  double heavenEarthAngle = 0;  // h of the heaven-and-earth mapping (methods 3 and 4)
  ::distMapMode distMapMode = Perspective;
  double viewYaw = 0;          // rotation of the perspective target (methods 2 and 3)
  double viewPitch = 0;        //
  double camerFieldAngle = 0;  // lens field angle F
  ::camMode camMode = Stereographic;
  CorrectType correctType = Forward;  // direction of method 0
};

class QL_LENSFLATTEN_EXPORT corrector {
 public:
  enum correctMethod : int {
    BasicLatitude = 0,        // latitudeCorrection
    LensLatitude = 1,         // latitudeCorrection2
    ViewLatitude = 2,         // latitudeCorrection3
    HeavenEarthLatitude = 3,  // latitudeCorrection4
    HeavenEarthForward = 4    // latitudeCorrection5
  };

  // Number of correctImage calls made in the process.
  static int counter;

  // Unfolds params.image by the chosen method; counts the call and prints
  // "Image <count> corrected!". An empty picture on failure. A non-zero
  // display switch prepares a side-by-side comparison canvas; it shows
  // nothing and does not change the result.
  cv::Mat correctImage(correctParameters params, correctMethod method, int displaySwitch);

  // Animated polar unfolding of the picture around the circle found by
  // findCircleParameter, in the window "Heaven And Earth Correct". Blocks
  // until a key is pressed in the window; returns at once, leaving the
  // window open, while no circle has been found.
  static void dispHeaveAndEarthCorrectImage(cv::Mat picture);

 private:
  friend struct correctorTestPeer;  // the tests reach the mappings below

  cv::Mat latitudeCorrection(cv::Mat picture, cv::Point circleCenter, int R, double camerFieldAngle, CorrectType type);
  cv::Mat latitudeCorrection2(cv::Mat picture, cv::Point circleCenter, int R, distMapMode mode, double camerFieldAngle,
                              camMode lens);
  cv::Mat latitudeCorrection3(cv::Mat picture, cv::Point circleCenter, int R, distMapMode mode, double viewYaw,
                              double viewPitch, double camerFieldAngle, camMode lens);
  cv::Mat latitudeCorrection4(cv::Mat picture, cv::Point circleCenter, int R, double spareAngle,
                              double heavenEarthAngle, distMapMode mode, double viewYaw, double viewPitch,
                              double camerFieldAngle, camMode lens);
  cv::Mat latitudeCorrection5(cv::Mat picture, cv::Point circleCenter, int R, double spareAngle,
                              double heavenEarthAngle, distMapMode mode, double viewYaw, double viewPitch,
                              double camerFieldAngle, camMode lens);
  // Cuts the circle open into 2R rows (radius, half a pixel per row) by
  // trunc(2 pi R) columns (angle, starting at g).
  static cv::Mat heavenAndEarthCorrect(cv::Mat picture, cv::Point circleCenter, int R, double g, CorrectType type);

  static double auxFunc(double a, double b);
  static double func(double x, double p);
  static double func1(double a, double p, double h);
  static double getPhi(double x);
  static double getPhi1(double a, double h);
};
