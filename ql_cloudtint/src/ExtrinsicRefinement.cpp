/*
 * Fits a small rotation and translation that moves 3D points so that their projections land on the
 * paired image pixels, and on one chosen iteration also measures the remaining error.
 * refineExtrinsics gives Ceres one two-value residual per pair, built from the fisheye or panorama
 * functor, and all residuals share the same two parameter arrays. After the solve the same
 * functors run again in plain doubles, and trimmedMeanDistance condenses the distances into the
 * quality value. isometryFromXyzYpr turns angles in the output order into a matrix.
 */
#include "ExtrinsicRefinement.h"

#include <ceres/ceres.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

namespace cloudtint {

Eigen::Matrix4d isometryFromXyzYpr(const Eigen::Vector3d& angles, const Eigen::Vector3d& translation) {
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.translation() = translation;
  // rotate() multiplies on the right, so a point is turned by roll first, then pitch, then yaw,
  // and translated last. Reordering these calls would break the agreement with moveByIncrement.
  t.rotate(Eigen::AngleAxisd(angles.x(), Eigen::Vector3d::UnitZ()));
  t.rotate(Eigen::AngleAxisd(angles.y(), Eigen::Vector3d::UnitY()));
  t.rotate(Eigen::AngleAxisd(angles.z(), Eigen::Vector3d::UnitX()));
  return t.matrix();
}

double trimmedMeanDistance(std::vector<double> distances) {
  const std::size_t n = distances.size();
  // The count to drop is truncated, so five distances drop one (0.3 * 5 = 1.5) and average four;
  // kept is zero only for an empty list.
  const std::size_t kept = n - static_cast<std::size_t>(0.3 * static_cast<double>(n));
  if (kept == 0) return 0.0;
  std::sort(distances.begin(), distances.end());
  return std::accumulate(distances.begin(), distances.begin() + static_cast<std::ptrdiff_t>(kept), 0.0) /
         static_cast<double>(kept);
}

void refineExtrinsics(const MatchCloud& points, const LinePixelList& pixels, Eigen::Vector3d& translationOut,
                      Eigen::Vector3d& anglesOut, bool fisheye, const cameraIntrinsics& camera, double pixelOffsetX,
                      double pixelOffsetY, int iteration, double& quality) {
  const std::size_t n = std::min(points.size(), pixels.size());
  if (n == 0) return;

  std::vector<Eigen::Vector3d> positions(n);
  std::vector<Eigen::Vector2d> observed(n);  // row, column
  for (std::size_t i = 0; i < n; ++i) {
    positions[i] = Eigen::Vector3d(points[i].x, points[i].y, points[i].z);
    observed[i] = Eigen::Vector2d(pixels[i].y, pixels[i].x);
  }

  double translation[3] = {0.0, 0.0, 0.0};
  double rollPitchYaw[3] = {0.0, 0.0, 0.0};
  ceres::Problem problem;
  for (std::size_t i = 0; i < n; ++i) {
    ceres::CostFunction* cost = nullptr;
    if (fisheye)
      cost = new ceres::AutoDiffCostFunction<x_RT_camera_external_txFishImg, 2, 3, 3>(
          new x_RT_camera_external_txFishImg(positions[i], observed[i].x(), observed[i].y(), camera, pixelOffsetX,
                                             pixelOffsetY));
    else
      cost = new ceres::AutoDiffCostFunction<x_RT_camera_external_tx, 2, 3, 3>(
          new x_RT_camera_external_tx(positions[i], observed[i].x(), observed[i].y()));
    // The null loss leaves plain squared error, so large mismatches pull at full strength. The
    // problem owns the cost objects and frees them.
    problem.AddResidualBlock(cost, nullptr, translation, rollPitchYaw);
  }
  const double bound = static_cast<double>(0.002f);
  // Bounds can be set only after the residual blocks have registered the array with the problem.
  // The angles stay unbounded.
  for (int k = 0; k < 3; ++k) {
    problem.SetParameterLowerBound(translation, k, -bound);
    problem.SetParameterUpperBound(translation, k, bound);
  }

  ceres::Solver::Options options;
  options.minimizer_type = ceres::TRUST_REGION;
  options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
  options.max_num_iterations = 10000;
  options.linear_solver_type = ceres::DENSE_QR;
  options.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  ceres::Solve(options, &problem, &summary);  // the outcome is not inspected: the values reached are used

  translationOut = Eigen::Vector3d(translation[0], translation[1], translation[2]);
  // The solver holds roll first; the output puts yaw first, as isometryFromXyzYpr expects.
  anglesOut = Eigen::Vector3d(rollPitchYaw[2], rollPitchYaw[1], rollPitchYaw[0]);

  if (iteration != 9) return;
  std::vector<double> distances(n);
  for (std::size_t i = 0; i < n; ++i) {
    double residual[2];
    if (fisheye)
      x_RT_camera_external_txFishImg(positions[i], observed[i].x(), observed[i].y(), camera, pixelOffsetX,
                                     pixelOffsetY)(translation, rollPitchYaw, residual);
    else
      x_RT_camera_external_tx(positions[i], observed[i].x(), observed[i].y())(translation, rollPitchYaw, residual);
    distances[i] = std::sqrt(residual[1] * residual[1] + residual[0] * residual[0]);
  }
  quality = trimmedMeanDistance(std::move(distances));
}

}  // namespace cloudtint
