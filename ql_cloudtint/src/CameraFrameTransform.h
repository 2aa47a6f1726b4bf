#pragma once
// The steps of a frame's preparation that work in the camera's coordinates:
// the move of the cropped cloud into the camera frame (dropping what lies
// behind the camera), the grey intensity cloud the dynamic match compares
// with the frame image, and the call of the dynamic match.
//
// World to camera: with camera position c, W the inverse of the camera
// rotation and M the 4x4 extrinsic, a world point p has camera-body
// coordinates b = W (p - c) and camera coordinates M (b, 1).
#include <yaml-cpp/yaml.h>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FramePointProjection.h"
#include "MatchRecord.h"
#include "PixelPair.h"
#include "VisiblePoints.h"
#include "ql_cloudtint/ColoringPoint.h"
#include "ql_cloudtint/cameraIntrinsics.h"

namespace cloudtint {

// The most points the grey cloud of one match holds.
inline constexpr std::size_t kMaxGreyPoints = 1000000;

// Camera coordinates of the cropped points in front of the camera: b.z >= 0,
// or b.y <= 0 in motor mode. Each entry holds the coordinates in x, y, z and
// leaves the other fields at their initial values. `retained` is emptied and
// receives the cloud index of every entry; both keep the order of `crop`.
// Parallel over the points; the indices must lie inside the cloud.
std::vector<ColoringPoint> transformCloudToCamera(const std::vector<ColoringPoint>& cloud,
                                                  const SelectedIndexList& crop, const Eigen::Vector3d& c,
                                                  const Eigen::Matrix3d& W, const Eigen::Matrix4d& M, bool motorMode,
                                                  SelectedIndexList& retained);

// The same points and `retained` as transformCloudToCamera, as the
// single-precision positions the visibility selection reads (a sixth of the
// size of full point records).
RepresentativeCloud::Ptr transformCropToCameraPoints(const std::vector<ColoringPoint>& cloud,
                                                     const SelectedIndexList& crop, const Eigen::Vector3d& c,
                                                     const Eigen::Matrix3d& W, const Eigen::Matrix4d& M,
                                                     bool motorMode, SelectedIndexList& retained);

// Fills `grey` (emptied first) with the visible points in camera coordinates
// (floats) whose y <= 0 and z < 10, red = green = blue = the low byte of the
// intensity, in the order of `visible`. Beyond kMaxGreyPoints a uniform
// subset of exactly that many is kept in order, drawn from a generator seeded
// with `seed` (the frame index), so a run repeats.
void buildCameraIntensityCloud(const std::vector<ColoringPoint>& cloud, const SelectedIndexList& visible,
                               const Eigen::Vector3d& c, const Eigen::Matrix3d& W, const Eigen::Matrix4d& M,
                               MatchCloud& grey, std::uint64_t seed);

// Fills a match record (fisheye flag, COLD and ROWD as the pixel offsets,
// the intrinsics, the frame text as label, the colouring parameters) and
// runs the dynamic match: corrections[0] receives the six correction values,
// `score` the match's quality when it found line pairs. Errors of the match
// (a missing configuration key) propagate.
void runDynamicMatch(MatchCloud grey, cv::Mat image, std::string frameText,
                     std::vector<std::vector<double>>& corrections, YAML::Node config, cameraIntrinsics intrinsics,
                     FisheyeOffsets calibrationOffsets, double& score, bool fisheye);

// The shape of dynamicMatchEntrance::pointCloudImageMatch.
using MatchEntranceFunction =
    std::function<void(PtsIntensityandImageMatchParam param, MatchCloud cloud, cv::Mat image,
                       std::vector<std::vector<double>>& result, double& quality)>;

// runDynamicMatch with the given entrance in place of the dynamic match.
void runDynamicMatchWith(MatchCloud grey, cv::Mat image, std::string frameText,
                         std::vector<std::vector<double>>& corrections, YAML::Node config, cameraIntrinsics intrinsics,
                         FisheyeOffsets calibrationOffsets, double& score, bool fisheye,
                         const MatchEntranceFunction& entrance);

// The shape of runDynamicMatch, so callers can take another match.
using DynamicMatchFunction =
    std::function<void(MatchCloud grey, cv::Mat image, std::string frameText,
                       std::vector<std::vector<double>>& corrections, YAML::Node config, cameraIntrinsics intrinsics,
                       FisheyeOffsets calibrationOffsets, double& score, bool fisheye)>;

}  // namespace cloudtint
