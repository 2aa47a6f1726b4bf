#include "CameraFrameTransform.h"

#include <random>

#include "ql_cloudtint/dynamicMatchEntrance.h"

namespace cloudtint {
namespace {

Eigen::Vector3d bodyPoint(const ColoringPoint& p, const Eigen::Vector3d& c, const Eigen::Matrix3d& W) {
  return W * (Eigen::Vector3d(p.x, p.y, p.z) - c);
}

Eigen::Vector3d cameraPoint(const Eigen::Vector3d& body, const Eigen::Matrix4d& M) {
  return (M * body.homogeneous()).head<3>();
}

// Exactly `wanted` of `points`, each subset equally likely, in their order
// (selection sampling: point k is taken with probability still wanted / still
// left).
std::vector<pcl::PointXYZRGBL, Eigen::aligned_allocator<pcl::PointXYZRGBL>> sampleInOrder(
    const std::vector<pcl::PointXYZRGBL, Eigen::aligned_allocator<pcl::PointXYZRGBL>>& points, std::size_t wanted,
    std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::vector<pcl::PointXYZRGBL, Eigen::aligned_allocator<pcl::PointXYZRGBL>> kept;
  kept.reserve(wanted);
  std::size_t left = points.size();
  for (const pcl::PointXYZRGBL& p : points) {
    if (kept.size() == wanted) break;
    if (std::uniform_int_distribution<std::size_t>(0, left - 1)(generator) < wanted - kept.size()) kept.push_back(p);
    --left;
  }
  return kept;
}

}  // namespace

std::vector<ColoringPoint> transformCloudToCamera(const std::vector<ColoringPoint>& cloud,
                                                  const SelectedIndexList& crop, const Eigen::Vector3d& c,
                                                  const Eigen::Matrix3d& W, const Eigen::Matrix4d& M, bool motorMode,
                                                  SelectedIndexList& retained) {
  const auto count = static_cast<std::int64_t>(crop.size());
  std::vector<ColoringPoint> moved(crop.size());
  std::vector<std::uint8_t> passes(crop.size(), 0);
#pragma omp parallel for schedule(static)
  for (std::int64_t j = 0; j < count; ++j) {
    const auto slot = static_cast<std::size_t>(j);
    const Eigen::Vector3d b = bodyPoint(cloud[static_cast<std::size_t>(crop[slot])], c, W);
    if (motorMode ? !(b.y() <= 0.0) : !(b.z() >= 0.0)) continue;
    const Eigen::Vector3d p = cameraPoint(b, M);
    moved[slot].x = p.x();
    moved[slot].y = p.y();
    moved[slot].z = p.z();
    passes[slot] = 1;
  }
  retained.clear();
  std::vector<ColoringPoint> kept;
  for (std::size_t j = 0; j < crop.size(); ++j) {
    if (!passes[j]) continue;
    retained.push_back(crop[j]);
    kept.push_back(moved[j]);
  }
  return kept;
}

void buildCameraIntensityCloud(const std::vector<ColoringPoint>& cloud, const SelectedIndexList& visible,
                               const Eigen::Vector3d& c, const Eigen::Matrix3d& W, const Eigen::Matrix4d& M,
                               MatchCloud& grey, std::uint64_t seed) {
  const auto count = static_cast<std::int64_t>(visible.size());
  MatchCloud working;
  working.resize(visible.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t k = 0; k < count; ++k) {
    const auto slot = static_cast<std::size_t>(k);
    const ColoringPoint& source = cloud[static_cast<std::size_t>(visible[slot])];
    const Eigen::Vector3d p = cameraPoint(bodyPoint(source, c, W), M);
    pcl::PointXYZRGBL& out = working.points[slot];
    out.x = static_cast<float>(p.x());
    out.y = static_cast<float>(p.y());
    out.z = static_cast<float>(p.z());
    const auto level = static_cast<std::uint8_t>(source.intensity & 0xFF);
    out.r = out.g = out.b = level;
  }

  decltype(working.points) retained;
  retained.reserve(working.size());
  for (const pcl::PointXYZRGBL& p : working.points)
    if (p.y <= 0.0f && p.z < 10.0f) retained.push_back(p);

  grey.clear();
  grey.points = retained.size() <= kMaxGreyPoints ? std::move(retained) : sampleInOrder(retained, kMaxGreyPoints, seed);
  grey.width = static_cast<std::uint32_t>(grey.points.size());
  grey.height = 1;
  grey.is_dense = true;
}

void runDynamicMatchWith(MatchCloud grey, cv::Mat image, std::string frameText,
                         std::vector<std::vector<double>>& corrections, YAML::Node config,
                         cameraIntrinsics intrinsics, FisheyeOffsets calibrationOffsets, double& score, bool fisheye,
                         const MatchEntranceFunction& entrance) {
  PtsIntensityandImageMatchParam param;
  param.useFishEye = fisheye;
  param.pixelOffsetX = calibrationOffsets.col;
  param.pixelOffsetY = calibrationOffsets.row;
  param.camera = intrinsics;
  param.label = std::move(frameText);
  param.config = config;
  entrance(param, grey, image, corrections, score);
}

void runDynamicMatch(MatchCloud grey, cv::Mat image, std::string frameText,
                     std::vector<std::vector<double>>& corrections, YAML::Node config, cameraIntrinsics intrinsics,
                     FisheyeOffsets calibrationOffsets, double& score, bool fisheye) {
  runDynamicMatchWith(std::move(grey), std::move(image), std::move(frameText), corrections, std::move(config),
                      intrinsics, calibrationOffsets, score, fisheye,
                      [](PtsIntensityandImageMatchParam param, MatchCloud cloud, cv::Mat frame,
                         std::vector<std::vector<double>>& result, double& quality) {
                        dynamicMatchEntrance().pointCloudImageMatch(std::move(param), std::move(cloud), std::move(frame),
                                                                    result, quality);
                      });
}

}  // namespace cloudtint
