#pragma once
// The preparation of every matched video frame before the colouring passes:
// whether the camera stands indoors, its height above the ground below it,
// its orientation, the cloud points it sees and, with dynamic matching on, a
// correction of the camera extrinsics found by matching the frame image
// against the cloud. One parallel loop over the frames; each frame writes
// only its own position of the result lists.
#include <yaml-cpp/yaml.h>

#include <Eigen/Core>

#include <cstdint>
#include <string>
#include <vector>

#include "CameraFrameTransform.h"
#include "FramePointProjection.h"
#include "FramePoseAlignment.h"
#include "PixelPair.h"
#include "ql_cloudtint/ColoringPoint.h"
#include "ql_cloudtint/cameraIntrinsics.h"

namespace cloudtint {

// Half-width of the column above a camera that the indoor test counts, and of
// the column below it that gives the height samples, metres.
inline constexpr double kCameraColumnHalfWidth = 0.05;

// The six correction values of a frame without a match: one list of zeros.
std::vector<std::vector<double>> defaultExtrinsicCorrection();

// What the run hands the loop; only read.
struct FramePreparationInputs {
  FramePoseList poses;                                      // per frame: time, x, y, z, qw, qx, qy, qz (world)
  FrameNumberList frames;                                   // per frame: its video frame number
  Quaternion4 extrinsicRotation{0.0, 0.0, 0.0, 1.0};        // the camera's extrinsic rotation (x, y, z, w)
  Eigen::Matrix4d extrinsic = Eigen::Matrix4d::Identity();  // camera body to camera coordinates
  bool motorMode = false;
  std::int32_t motorVersion = 0;
  std::vector<Quaternion4> motorRotations;               // per frame, in motor mode
  Eigen::Vector3d cropIndoor = Eigen::Vector3d::Zero();  // crop half-extents, metres
  Eigen::Vector3d cropOutdoor = Eigen::Vector3d::Zero();
  bool useDynamicMatch = false;
  bool useFishEye = false;
  std::wstring videoPath;
  // These three only travel on to the dynamic match.
  cameraIntrinsics intrinsics;
  FisheyeOffsets calibrationOffsets;  // COLD and ROWD
  YAML::Node config;                  // the colouring parameters
};

// The per-frame lists; frame i writes position i only. Each list must hold
// one entry per frame before the loop runs.
struct FramePreparationResults {
  FramePreparationResults() = default;
  // Every list sized to `frames`: flags 0, heights 0, rotations the identity,
  // visible lists empty, corrections the default, scores 0.
  explicit FramePreparationResults(std::size_t frames);

  std::vector<std::uint8_t> indoor;    // one byte per frame: frames write neighbouring flags at once
  std::vector<double> heights;         // metres above the highest point below the camera
  std::vector<Quaternion4> rotations;  // written when the crop is not empty
  std::vector<SelectedIndexList> visible;
  std::vector<std::vector<std::vector<double>>> corrections;
  std::vector<double> scores;  // written when the match found line pairs
};

// How the loop ended. A frame whose preparation raised an error (other than
// running out of memory) was abandoned; the error of the lowest such frame is
// kept, so the answer does not depend on the thread count.
struct FramePreparationOutcome {
  std::int32_t failedFrame = -1;  // -1: no frame raised an error
  std::string error;
  bool errorInDynamicMatch = false;  // the kept error came from the dynamic match
  bool failed() const { return failedFrame >= 0; }
};

// True when more than 100 cloud points lie in the column x, y within 0.05 m
// of the position and z from the position's up to 10 m above it (bounds
// included).
bool isIndoorPosition(const std::vector<ColoringPoint>& cloud, const Eigen::Vector3d& position);

// Indices (cloud order) of the points in the box of half-extents `half`
// around the camera c (faces included), without the points within 0.5 m of
// the camera that lie at or below c.z + half.z - 9. `height` receives the
// largest c.z - p.z (as a float) of the box points in the 0.05 m column up to
// 2.5 m below the camera (p.z < c.z), or 0 without one.
void cropCloudAroundCamera(const std::vector<ColoringPoint>& cloud, const Eigen::Vector3d& c,
                           const Eigen::Vector3d& half, SelectedIndexList& indices, double& height);

// Rotation matrix of the quaternion (x, y, z, w) scaled to unit length; a
// quaternion of length 0 is taken as it is.
Eigen::Matrix3d quaternionToRotationMatrix(const Quaternion4& q);

// Hamilton product a * b of quaternions stored x, y, z, w.
Quaternion4 multiplyQuaternions(const Quaternion4& a, const Quaternion4& b);

// The conjugate divided by the squared length; zeros for a zero quaternion.
Quaternion4 inverseQuaternion(const Quaternion4& q);

// The camera's rotation for a frame: extrinsic rotation * pose orientation,
// then, in motor mode, * m^-1 for motor version 1 and * m for any other.
Quaternion4 frameCameraRotation(const Quaternion4& extrinsicRotation, const std::vector<double>& pose,
                                bool motorMode, std::int32_t motorVersion, const Quaternion4& motorRotation);

// Prepares frames 0 .. n-1 (n = number of poses) in parallel with the
// process's OpenMP thread count, static schedule, nested regions off for its
// duration. Writes "\n匹配__<i>/轮\n" to the debug output for every frame. A
// frame reads its video frame only when its grey cloud has 11 points or more
// and dynamic matching is on: frame number + 1 brightened by
// adaptiveGammaCorrect, or frame number - 1 for a fisheye video; a video that
// cannot be read keeps the default correction. `match` is the dynamic match
// to run. Throws std::invalid_argument, writing nothing, when a list of
// `results` or of `inputs` does not hold one entry per frame or a pose has
// fewer than eight values.
FramePreparationOutcome prepareFrames(const std::vector<ColoringPoint>& cloud, const FramePreparationInputs& inputs,
                                      FramePreparationResults& results,
                                      const DynamicMatchFunction& match = runDynamicMatch);

}  // namespace cloudtint
