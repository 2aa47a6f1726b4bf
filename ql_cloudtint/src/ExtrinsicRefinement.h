#pragma once
// The small rigid increment that brings matched cloud points onto their
// camera pixels, solved with Ceres through the panorama or fisheye model, and
// the conversion of (yaw, pitch, roll) and a translation into a transform.
#include <ceres/jet.h>

#include <Eigen/Core>

#include <cmath>

#include "FramePointProjection.h"
#include "MatchRecord.h"

namespace cloudtint {

// T(translation) Rz(yaw) Ry(pitch) Rx(roll); `angles` = (yaw, pitch, roll).
Eigen::Matrix4d isometryFromXyzYpr(const Eigen::Vector3d& angles, const Eigen::Vector3d& translation);

// P' = Rz(yaw) Ry(pitch) Rx(roll) P + t with rpy = (roll, pitch, yaw).
template <typename T>
void moveByIncrement(const T* t, const T* rpy, const double* p, T* out) {
  using std::cos;
  using std::sin;
  const T cr = cos(rpy[0]), sr = sin(rpy[0]);
  const T cp = cos(rpy[1]), sp = sin(rpy[1]);
  const T cy = cos(rpy[2]), sy = sin(rpy[2]);
  out[0] = cy * cp * p[0] + (cy * sr * sp - sy * cr) * p[1] + (cy * cr * sp + sy * sr) * p[2] + t[0];
  out[1] = sy * cp * p[0] + (sy * sr * sp + cy * cr) * p[1] + (sy * cr * sp - cy * sr) * p[2] + t[1];
  out[2] = -sp * p[0] + cp * sr * p[1] + cp * cr * p[2] + t[2];
}

// Row and column of a camera-frame point in the 5760 x 2880 panorama, in the
// scalar type's precision, not rounded.
template <typename T>
void panoramaRowCol(const T* q, T& row, T& col) {
  using std::atan;
  using std::sqrt;
  constexpr double kHalfPi = 1.5707963, kPi = 3.1415926, kThreeHalfPi = 4.7123889, kTwoPi = 6.2831852;
  const T tangent = atan(q[0] / q[1]);
  T azimuth = tangent;
  if (q[1] > 0.0)
    azimuth = q[0] >= 0.0 ? tangent : tangent + kTwoPi;
  else if (q[1] < 0.0)
    azimuth = tangent + kPi;
  else if (q[1] == 0.0)
    azimuth = q[0] >= 0.0 ? T(kHalfPi) : T(kThreeHalfPi);
  const T elevation = atan(q[2] / sqrt(q[0] * q[0] + q[1] * q[1]));
  const double step = kTwoPi / 5760.0;
  row = (kHalfPi - elevation) / step;
  col = azimuth / step;
}

// Panorama residuals of one correspondence: predicted minus observed (row,
// column). The signed difference has the same cost as its absolute value and
// a finite derivative where it is zero.
struct x_RT_camera_external_tx {
  x_RT_camera_external_tx(const Eigen::Vector3d& point, double row, double col)
      : point_{point.x(), point.y(), point.z()}, row_(row), col_(col) {}

  template <typename T>
  bool operator()(const T* translation, const T* rollPitchYaw, T* residual) const {
    T moved[3];
    moveByIncrement(translation, rollPitchYaw, point_, moved);
    T row, col;
    panoramaRowCol(moved, row, col);
    residual[0] = row - row_;
    residual[1] = col - col_;
    return true;
  }

  double point_[3];
  double row_;
  double col_;
};

// Fisheye residuals with the functor's own copy of the calibration (lens1)
// and the two offsets.
struct x_RT_camera_external_txFishImg {
  x_RT_camera_external_txFishImg(const Eigen::Vector3d& point, double row, double col,
                                 const cameraIntrinsics& camera, double pixelOffsetX, double pixelOffsetY)
      : point_{point.x(), point.y(), point.z()},
        row_(row),
        col_(col),
        camera_(camera),
        pixelOffsetX_(pixelOffsetX),
        pixelOffsetY_(pixelOffsetY) {}

  template <typename T>
  bool operator()(const T* translation, const T* rollPitchYaw, T* residual) const {
    T moved[3];
    moveByIncrement(translation, rollPitchYaw, point_, moved);
    T row, col;
    fisheyeHalfImagePointT(camera_.lens1, moved[0], moved[1], moved[2], col, row);
    residual[0] = row - pixelOffsetY_ - row_;
    residual[1] = col - pixelOffsetX_ - col_;
    return true;
  }

  double point_[3];
  double row_;
  double col_;
  cameraIntrinsics camera_;
  double pixelOffsetX_;
  double pixelOffsetY_;
};

// Solves the increment moving `points` onto `pixels` (equal lengths) and
// writes `translationOut` = (tx, ty, tz), `anglesOut` = (yaw, pitch, roll);
// each translation value stays within the single-precision 0.002. At
// iteration 9 `quality` = the mean of the smallest n - floor(0.3 n)
// reprojection distances after the solve. Without points nothing is written.
void refineExtrinsics(const MatchCloud& points, const LinePixelList& pixels, Eigen::Vector3d& translationOut,
                      Eigen::Vector3d& anglesOut, bool fisheye, const cameraIntrinsics& camera, double pixelOffsetX,
                      double pixelOffsetY, int iteration, double& quality);

// Mean of the smallest n - floor(0.3 n) values (0 for none).
double trimmedMeanDistance(std::vector<double> distances);

}  // namespace cloudtint
