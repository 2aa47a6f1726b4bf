/*
 * Moves selected cloud points from world to camera coordinates and hands a grey version of them,
 * with the frame image, to the dynamic match. The two public transforms share one template and
 * differ in the point type they fill; both return the surviving cloud indices, so output entry k
 * belongs to cloud[retained[k]]. The grey cloud starts from a list of visible indices into the
 * same cloud and is then filtered and thinned. The match call packs its settings into one record,
 * and nothing is kept between calls.
 */
#include "CameraFrameTransform.h"

#include <algorithm>
#include <random>

#include "ql_cloudtint/dynamicMatchEntrance.h"

namespace cloudtint {
namespace {

Eigen::Vector3d bodyPoint(const ColoringPoint& p, const Eigen::Vector3d& c, const Eigen::Matrix3d& W) {
  return W * (Eigen::Vector3d(p.x, p.y, p.z) - c);
}

// Appends 1 so that the translation in M takes effect. The fourth component is dropped without a
// division, which holds as long as the last row of M is 0 0 0 1.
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
    // The draw covers 0 to left - 1: with 3 points and 2 wanted, the first is kept on 0 or 1 out
    // of 0, 1, 2. If it is rejected, left becomes 2 and both others are certain to pass. The exact
    // count is reached as long as `wanted` does not exceed the number of points.
    if (std::uniform_int_distribution<std::size_t>(0, left - 1)(generator) < wanted - kept.size()) kept.push_back(p);
    --left;
  }
  return kept;
}

// The front test of every crop entry, then the camera coordinates of the
// entries that pass, written by `store(position in the result, p)` after
// `resize(count)`: two parallel sweeps, so that nothing of the crop's size is
// held beyond one byte per entry. `retained` receives the cloud indices in
// crop order.
template <typename Resize, typename Store>
void moveCropToCamera(const std::vector<ColoringPoint>& cloud, const SelectedIndexList& crop, const Eigen::Vector3d& c,
                      const Eigen::Matrix3d& W, const Eigen::Matrix4d& M, bool motorMode,
                      SelectedIndexList& retained, const Resize& resize, const Store& store) {
  const auto count = static_cast<std::int64_t>(crop.size());
  // One byte per entry instead of std::vector<bool>, whose packed bits would make threads writing
  // neighbouring entries race.
  std::vector<std::uint8_t> passes(crop.size(), 0);
#pragma omp parallel for schedule(static)
  for (std::int64_t j = 0; j < count; ++j) {
    const auto slot = static_cast<std::size_t>(j);
    const Eigen::Vector3d b = bodyPoint(cloud[static_cast<std::size_t>(crop[slot])], c, W);
    // Both planes are inclusive, and a NaN in the tested coordinate fails either comparison, so
    // such a point is dropped.
    passes[slot] = motorMode ? b.y() <= 0.0 : b.z() >= 0.0;
  }
  // `retained` must not be the same list as `crop`: it is emptied here while `crop` is still read
  // below.
  retained.clear();
  retained.reserve(static_cast<std::size_t>(std::count(passes.begin(), passes.end(), std::uint8_t{1})));
  for (std::size_t j = 0; j < crop.size(); ++j)
    if (passes[j]) retained.push_back(crop[j]);
  // Must come before the second sweep, because `store` writes by position from several threads and
  // the container cannot grow meanwhile.
  resize(retained.size());
  const auto kept = static_cast<std::int64_t>(retained.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t k = 0; k < kept; ++k) {
    const auto slot = static_cast<std::size_t>(k);
    store(slot, cameraPoint(bodyPoint(cloud[static_cast<std::size_t>(retained[slot])], c, W), M));
  }
}

}  // namespace

std::vector<ColoringPoint> transformCloudToCamera(const std::vector<ColoringPoint>& cloud,
                                                  const SelectedIndexList& crop, const Eigen::Vector3d& c,
                                                  const Eigen::Matrix3d& W, const Eigen::Matrix4d& M, bool motorMode,
                                                  SelectedIndexList& retained) {
  std::vector<ColoringPoint> kept;
  moveCropToCamera(
      cloud, crop, c, W, M, motorMode, retained, [&](std::size_t n) { kept.resize(n); },
      [&](std::size_t at, const Eigen::Vector3d& p) {
        kept[at].x = p.x();
        kept[at].y = p.y();
        kept[at].z = p.z();
      });
  return kept;
}

RepresentativeCloud::Ptr transformCropToCameraPoints(const std::vector<ColoringPoint>& cloud,
                                                     const SelectedIndexList& crop, const Eigen::Vector3d& c,
                                                     const Eigen::Matrix3d& W, const Eigen::Matrix4d& M,
                                                     bool motorMode, SelectedIndexList& retained) {
  RepresentativeCloud::Ptr kept(new RepresentativeCloud);
  moveCropToCamera(
      cloud, crop, c, W, M, motorMode, retained, [&](std::size_t n) { kept->resize(n); },
      [&](std::size_t at, const Eigen::Vector3d& p) {
        (*kept)[at] = pcl::PointXYZ(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
      });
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
    // Takes the low eight bits without clamping: 200 stays 200, while 300 becomes 44.
    const auto level = static_cast<std::uint8_t>(source.intensity & 0xFF);
    out.r = out.g = out.b = level;
  }

  decltype(working.points) retained;
  retained.reserve(working.size());
  for (const pcl::PointXYZRGBL& p : working.points)
    if (p.y <= 0.0f && p.z < 10.0f) retained.push_back(p);

  grey.clear();
  // A list of exactly kMaxGreyPoints is moved over whole; with one point more, the sampler leaves
  // out exactly one. The size is read before the move, so the choice sees the full list.
  grey.points = retained.size() <= kMaxGreyPoints ? std::move(retained) : sampleInOrder(retained, kMaxGreyPoints, seed);
  // Assigning `points` directly bypasses the cloud's own size bookkeeping, so width and height are
  // set by hand to describe a single row.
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
  // `corrections` and `score` pass through by reference, so whatever the entrance leaves unwritten
  // keeps the caller's value. Copying a cv::Mat shares its pixels, so an entrance that draws into
  // the image changes the caller's as well.
  entrance(param, grey, image, corrections, score);
}

void runDynamicMatch(MatchCloud grey, cv::Mat image, std::string frameText,
                     std::vector<std::vector<double>>& corrections, YAML::Node config, cameraIntrinsics intrinsics,
                     FisheyeOffsets calibrationOffsets, double& score, bool fisheye) {
  // A fresh matcher is built for each call, so concurrent calls share no matcher object.
  runDynamicMatchWith(std::move(grey), std::move(image), std::move(frameText), corrections, std::move(config),
                      intrinsics, calibrationOffsets, score, fisheye,
                      [](PtsIntensityandImageMatchParam param, MatchCloud cloud, cv::Mat frame,
                         std::vector<std::vector<double>>& result, double& quality) {
                        dynamicMatchEntrance().pointCloudImageMatch(std::move(param), std::move(cloud), std::move(frame),
                                                                    result, quality);
                      });
}

}  // namespace cloudtint
