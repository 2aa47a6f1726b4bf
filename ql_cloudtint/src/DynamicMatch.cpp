#include "DynamicMatch.h"

#include <opencv2/imgproc.hpp>

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>
#include <string>

#include "ColoringConfig.h"
#include "ExtrinsicRefinement.h"
#include "IntensityImage.h"
#include "LineFeatures.h"
#include "LineMatching.h"
#include "MatchRecord.h"
#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/dynamicMatchEntrance.h"

namespace cloudtint {
namespace {

constexpr int kIterations = 10;
constexpr double kResetAngle = 0.09;  // radians; a larger correction is not trusted
// Largest share of the uncorrected line distance that a kept correction
// leaves.
constexpr double kKeptMisfitShare = 0.5;

float readMatchValue(const YAML::Node& config, const char* key) {
  return static_cast<float>(readConfigInt32(config, "DynamicMatch", key));
}

// Whether the image is large enough for the projection model (fisheye frames
// take 2780 x 2780 pixels, panoramas 5760 x 2880).
bool imageFitsModel(const cv::Mat& image, bool fisheye) {
  if (fisheye) return image.cols >= 2780 && image.rows >= 2780;
  return image.cols >= 5760 && image.rows >= 2880;
}

void writeResult(std::vector<std::vector<double>>& result, const Eigen::Vector3d& ypr, const Eigen::Vector3d& xyz) {
  if (result.empty()) result.emplace_back();
  std::vector<double>& first = result.front();
  if (first.size() < 6) first.resize(6);
  for (int k = 0; k < 3; ++k) {
    first[static_cast<std::size_t>(k)] = ypr[k];
    first[static_cast<std::size_t>(k) + 3] = xyz[k];
  }
}

// Trimmed mean image distance (pixels) between the camera's line pixels and
// the cloud's line pixels they pair with when the cloud is drawn under
// `correction`, at param's search radius and angle; infinity without
// pairs. Leaves the render and the pairs of that correction in `param`.
double misfitUnder(PtsIntensityandImageMatchParam& param, const Eigen::Matrix4d& correction) {
  param.correction = correction;
  param.renderIntensityImage();
  cv::blur(param.intensityImage, param.cloudSide.image, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  extractLineFeatures(param.cloudSide, param.cloudSide.features);
  matchLineFeatures(param.cameraSide.features, param.cloudSide.features, param.searchRadius, param.angleThreshold,
                    param.matchResult);
  buildCorrespondences(param.matchResult, param.pixelToPoint, param.observedPixels, param.matchedPoints);
  const std::size_t n = std::min(param.matchedPoints.size(), param.observedPixels.size());
  if (n == 0) return std::numeric_limits<double>::infinity();
  std::vector<double> distances(n);
  const double none[3] = {0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < n; ++i) {
    const auto& q = param.matchedPoints[i];
    const Eigen::Vector3d point(q.x, q.y, q.z);
    const double row = param.observedPixels[i].y, col = param.observedPixels[i].x;
    double residual[2] = {0.0, 0.0};
    if (param.useFishEye)
      x_RT_camera_external_txFishImg(point, row, col, param.camera, param.pixelOffsetX, param.pixelOffsetY)(
          none, none, residual);
    else
      x_RT_camera_external_tx(point, row, col)(none, none, residual);
    distances[i] = std::hypot(residual[0], residual[1]);
  }
  return trimmedMeanDistance(std::move(distances));
}

}  // namespace

void equaliseIntensity(MatchCloud& cloud) {
  if (cloud.empty()) return;
  cv::Mat grey(static_cast<int>(cloud.size()), 1, CV_8UC1);
  for (std::size_t i = 0; i < cloud.size(); ++i) grey.at<std::uint8_t>(static_cast<int>(i)) = cloud[i].r;
  cv::Mat equalised;
  cv::equalizeHist(grey, equalised);
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    const std::uint8_t v = equalised.at<std::uint8_t>(static_cast<int>(i));
    cloud[i].b = cloud[i].g = cloud[i].r = v;
  }
}

Eigen::Vector3d eulerFromRotation(const Eigen::Matrix3d& rotation) {
  Eigen::Quaterniond q(rotation);
  q.normalize();
  const double w = q.w(), x = q.x(), y = q.y(), z = q.z();
  const double roll = std::atan2(2.0 * (w * x + y * z), 1.0 - 2.0 * (x * x + y * y));
  const double sinPitch = 2.0 * (w * y - x * z);
  const double pitch = std::abs(sinPitch) >= 1.0 ? std::copysign(M_PI / 2.0, sinPitch) : std::asin(sinPitch);
  const double yaw = std::atan2(2.0 * (x * y + w * z), 1.0 - 2.0 * (y * y + z * z));
  return Eigen::Vector3d(yaw, pitch, roll);
}

bool resetLargeCorrection(PtsIntensityandImageMatchParam& param) {
  const Eigen::Vector3d& ypr = param.correctionYawPitchRoll;
  if (!(ypr.x() > kResetAngle || ypr.y() > kResetAngle || ypr.z() > kResetAngle)) return false;
  param.correctionYawPitchRoll.setZero();
  param.correctionTranslation.setZero();
  param.correction.setIdentity();
  return true;
}

void PtsIntensityandImageMatchParam::prepareMatch() {
  cameraSide.image = cameraImage.clone();
  extractLineFeatures(cameraSide, cameraSide.features);
  const Eigen::Matrix4d initial = isometryFromXyzYpr(initialAngles, initialTranslation);
  const Eigen::Matrix3d rotation = initial.topLeftCorner<3, 3>();
  const Eigen::Vector3d translation = initial.topRightCorner<3, 1>();
  cloudInCamera = inputCloud;
  for (pcl::PointXYZRGBL& p : cloudInCamera.points) {
    const Eigen::Vector3d moved = rotation * Eigen::Vector3d(p.x, p.y, p.z) + translation;
    p.x = static_cast<float>(moved.x());
    p.y = static_cast<float>(moved.y());
    p.z = static_cast<float>(moved.z());
  }
}

void PtsIntensityandImageMatchParam::runMatchIteration() {
  renderIntensityImage();
  cv::blur(intensityImage, cloudSide.image, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REFLECT_101);
  extractLineFeatures(cloudSide, cloudSide.features);
  if (iterationIndex == 4) {
    angleThreshold = readMatchValue(config, "angle_delta_threshold_s");
    searchRadius = readMatchValue(config, "radius_search_s");
  } else if (iterationIndex == 7) {
    angleThreshold = readMatchValue(config, "angle_delta_threshold_t");
    searchRadius = readMatchValue(config, "radius_search_t");
  }
  matchLineFeatures(cameraSide.features, cloudSide.features, searchRadius, angleThreshold, matchResult);
  buildCorrespondences(matchResult, pixelToPoint, observedPixels, matchedPoints);
  refineExtrinsics(matchedPoints, observedPixels, incrementTranslation, incrementAngles, useFishEye, camera,
                   pixelOffsetX, pixelOffsetY, iterationIndex, qualityFigure);
  correction = isometryFromXyzYpr(incrementAngles, incrementTranslation) * correction;
  correctionTranslation = correction.topRightCorner<3, 1>();
  correctionYawPitchRoll = eulerFromRotation(correction.topLeftCorner<3, 3>());
}

void dynamicMatchEntrance::pointCloudImageMatch(PtsIntensityandImageMatchParam param,
                                                pcl::PointCloud<pcl::PointXYZRGBL> cloud, cv::Mat image,
                                                std::vector<std::vector<double>>& result, double& quality) {
  equaliseIntensity(cloud);
  param.cameraImage = image;
  param.inputCloud = cloud;

  const YAML::Node& config = param.config;
  param.useFishEye = readConfigInt32(config, "Image", "use_fish_eye") != 0;
  param.cameraSide.zoomOutFactor = readMatchValue(config, "zoom_out_factor");
  param.cameraSide.deltaRgbThreshold = readMatchValue(config, "img_delta_rgb_threshold");
  param.cameraSide.lineLengthThreshold = readMatchValue(config, "img_line_length_threshold");
  param.cloudSide.zoomOutFactor = readMatchValue(config, "zoom_out_factor");
  param.cloudSide.deltaRgbThreshold = readMatchValue(config, "pts_delta_rgb_threshold");
  param.cloudSide.lineLengthThreshold = readMatchValue(config, "pts_line_length_threshold");
  param.angleThreshold = readMatchValue(config, "angle_delta_threshold_f");
  param.searchRadius = readMatchValue(config, "radius_search_f");

  if (!imageFitsModel(param.cameraImage, param.useFishEye)) {
    std::fprintf(stderr, "dynamic match: camera image of %d x %d pixels is too small for the %s model\n",
                 param.cameraImage.cols, param.cameraImage.rows, param.useFishEye ? "fisheye" : "panorama");
    writeResult(result, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero());
    return;
  }

  param.prepareMatch();
  param.iterationIndex = 0;
  if (param.cameraSide.features.pixels.empty()) {
    writeResult(result, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero());
    return;
  }
  for (; param.iterationIndex < kIterations; ++param.iterationIndex) param.runMatchIteration();
  // Only the last iteration's refinement measures the fit; without
  // correspondences there it measures nothing and the caller's value stays.
  const bool measured = !param.matchedPoints.empty();

  resetLargeCorrection(param);
  if (measured) quality = param.qualityFigure;
  // A correction is kept only where it at least halves the distance between
  // the cloud's lines and the image's against no correction, both measured
  // alike (pairs found afresh at the first stage's radius and angle, wide
  // enough to see the error the correction is meant to remove). Fitted
  // to chance pairs (a scene whose intensities and colours have no edges in
  // common), the correction still shortens that distance a little, by a
  // third or so, and turns the camera off its calibration by a few pixels;
  // a real error of the calibration leaves a distance many times the fitted
  // one.
  if (!param.correction.isIdentity()) {
    const Eigen::Matrix4d found = param.correction;
    const Eigen::Vector3d ypr = param.correctionYawPitchRoll, xyz = param.correctionTranslation;
    param.searchRadius = readMatchValue(param.config, "radius_search_f");
    param.angleThreshold = readMatchValue(param.config, "angle_delta_threshold_f");
    const double without = misfitUnder(param, Eigen::Matrix4d::Identity());
    const double with = misfitUnder(param, found);
    if (!(with < kKeptMisfitShare * without)) {
      char line[160];
      std::snprintf(line, sizeof line, "\ndynamic match %s: correction dropped, line distance %.3g px against %.3g without\n",
                    param.label.c_str(), with, without);
      ql::platform::win::OutputDebugStringA(line);
      writeResult(result, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero());
      return;
    }
    param.correction = found;
    param.correctionYawPitchRoll = ypr;
    param.correctionTranslation = xyz;
    char line[200];
    std::snprintf(line, sizeof line,
                  "\ndynamic match %s: correction kept (yaw %.4f, pitch %.4f, roll %.4f rad), line distance %.3g px "
                  "against %.3g without\n",
                  param.label.c_str(), ypr.x(), ypr.y(), ypr.z(), with, without);
    ql::platform::win::OutputDebugStringA(line);
  }
  writeResult(result, param.correctionYawPitchRoll, param.correctionTranslation);
}

}  // namespace cloudtint
