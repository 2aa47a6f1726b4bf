/*
 * Works out, frame by frame and on several threads, which cloud points a video frame's camera sees
 * and how its extrinsics are to be corrected. After a size check, prepareFrames runs prepareFrame
 * for each pose, and each step there feeds the next: the indoor flag picks the crop box, the crop
 * supplies the candidates for the visible points, and these become the grey cloud matched against
 * the video image. Threads share the cloud and inputs for reading and write only at their own
 * frame's index, so the loop takes no lock. An error ends its own frame, not the loop.
 */
#include "FramePreparation.h"

#include <omp.h>

#include <Eigen/Dense>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

#include "FrameBrightness.h"
#include "VisiblePoints.h"
#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/Insv2Mp4.h"

namespace cloudtint {
namespace {

constexpr double kIndoorColumnHeight = 10.0;  // metres above the camera
constexpr std::size_t kIndoorMinPoints = 101;
constexpr double kHeightSampleDepth = 2.5;  // metres below the camera
constexpr double kNearCameraDistance = 0.5;
constexpr double kNearCameraDropBelowTop = 9.0;  // metres below the top of the crop box
constexpr std::size_t kMinGreyPointsForMatch = 11;

// Both bounds count as inside. A NaN value fails both comparisons, so a point with a NaN
// coordinate is neither counted nor cropped.
bool within(double value, double low, double high) { return low <= value && value <= high; }

// One frame of the video, or an empty image when the video cannot be opened
// or the position cannot be read.
cv::Mat readVideoFrame(const std::wstring& path, double position) {
  cv::VideoCapture reader(Insv2Mp4::wstringToString(path));
  if (!reader.isOpened()) return {};
  reader.set(cv::CAP_PROP_POS_FRAMES, position);
  cv::Mat frame;
  if (!reader.read(frame)) frame.release();
  reader.release();
  return frame;
}

// Runs before the parallel loop, because the frames index these lists without further checks.
// Motor rotations are checked only in motor mode, the only mode that reads them; a pose needs
// eight values because its quaternion ends at index 7.
void checkSizes(const FramePreparationInputs& inputs, const FramePreparationResults& results) {
  const std::size_t n = inputs.poses.size();
  auto require = [n](std::size_t size, const char* name) {
    if (size != n)
      throw std::invalid_argument(std::string("prepareFrames: ") + name + " holds " + std::to_string(size) +
                                  " entries for " + std::to_string(n) + " frames");
  };
  require(inputs.frames.size(), "the frame number list");
  if (inputs.motorMode) require(inputs.motorRotations.size(), "the motor rotation list");
  require(results.indoor.size(), "the indoor flag list");
  require(results.heights.size(), "the camera height list");
  require(results.rotations.size(), "the camera rotation list");
  require(results.visible.size(), "the visible point list");
  require(results.corrections.size(), "the correction list");
  require(results.scores.size(), "the match score list");
  for (std::size_t i = 0; i < n; ++i)
    if (inputs.poses[i].size() < 8)
      throw std::invalid_argument("prepareFrames: pose " + std::to_string(i) + " has fewer than eight values");
}

// Restores the number of nested active parallel levels on leaving.
class NestedRegionsOff {
 public:
  // The old level is read in the initialiser, before the body overwrites it. With one active level
  // allowed, a parallel region reached from inside the frame loop runs on a single thread instead
  // of multiplying the thread count.
  NestedRegionsOff() : previous_(omp_get_max_active_levels()) { omp_set_max_active_levels(1); }
  ~NestedRegionsOff() { omp_set_max_active_levels(previous_); }
  NestedRegionsOff(const NestedRegionsOff&) = delete;
  NestedRegionsOff& operator=(const NestedRegionsOff&) = delete;

 private:
  int previous_;
};

struct FrameError {
  std::string text;
  bool inMatch = false;
  bool raised = false;
};

// Steps of one frame; throws what its steps throw. `inMatch` is set while the
// dynamic match runs.
void prepareFrame(std::size_t i, const std::vector<ColoringPoint>& cloud, const FramePreparationInputs& inputs,
                  FramePreparationResults& results, const DynamicMatchFunction& match, bool& inMatch) {
  const std::vector<double>& pose = inputs.poses[i];
  const Eigen::Vector3d c(pose[1], pose[2], pose[3]);
  const bool indoor = isIndoorPosition(cloud, c);
  // Stored at once, so the flag stays even when a later step of this frame throws.
  results.indoor[i] = indoor ? 1 : 0;

  SelectedIndexList crop;
  cropCloudAroundCamera(cloud, c, indoor ? inputs.cropIndoor : inputs.cropOutdoor, crop, results.heights[i]);
  // The height is already written here and may be non-zero with an empty crop, since near points
  // give height samples before they are dropped. Rotation and score keep their earlier values.
  if (crop.empty()) {
    results.visible[i].clear();
    results.corrections[i] = defaultExtrinsicCorrection();
    return;
  }

  // The motor list may be empty outside motor mode, so it is indexed only in that mode; the
  // identity passed otherwise is not used.
  const Quaternion4 q = frameCameraRotation(inputs.extrinsicRotation, pose, inputs.motorMode, inputs.motorVersion,
                                            inputs.motorMode ? inputs.motorRotations[i] : Quaternion4{0, 0, 0, 1});
  results.rotations[i] = q;
  // W undoes the camera rotation. The inverse exists even for a zero quaternion, whose matrix
  // comes out as the identity.
  const Eigen::Matrix3d W = quaternionToRotationMatrix(q).inverse();  // cofactors over the determinant

  // Several frames are prepared at once: the crop and the camera-frame points
  // are let go as soon as the visible points are known.
  {
    SelectedIndexList inFront;
    RepresentativeCloud::Ptr cameraPoints =
        transformCropToCameraPoints(cloud, crop, c, W, inputs.extrinsic, inputs.motorMode, inFront);
    // Swapping with a temporary frees the memory, whereas clear() would keep the capacity for as
    // long as the frame runs.
    SelectedIndexList().swap(crop);
    results.visible[i] = selectVisibleCameraPoints(inFront, std::move(cameraPoints), inputs.motorMode);
  }

  if (results.visible[i].empty() || !inputs.useDynamicMatch) {
    results.corrections[i] = defaultExtrinsicCorrection();
    return;
  }
  MatchCloud grey;
  buildCameraIntensityCloud(cloud, results.visible[i], c, W, inputs.extrinsic, grey, i);
  // 10 grey points keep the default correction and 11 go on. The test comes before the video is
  // opened, so a frame with too few points costs no decoding.
  if (grey.size() < kMinGreyPointsForMatch) {
    results.corrections[i] = defaultExtrinsicCorrection();
    return;
  }
  const double frameNumber = inputs.frames[i];
  cv::Mat image = readVideoFrame(inputs.videoPath, inputs.useFishEye ? frameNumber - 1 : frameNumber + 1);
  if (image.empty()) {
    results.corrections[i] = defaultExtrinsicCorrection();
    return;
  }
  if (!inputs.useFishEye) adaptiveGammaCorrect(image);

  // The match works on local copies that are stored only after it returns. If it throws, the
  // frame's correction and score in the results stay as they were.
  std::vector<std::vector<double>> corrections = defaultExtrinsicCorrection();
  double score = results.scores[i];
  inMatch = true;
  // The text passed is the index in the pose list, not the video frame number. When the match
  // throws, the reset below is skipped and inMatch stays true, which is how prepareFrames knows
  // where the error came from.
  match(std::move(grey), image, std::to_string(i), corrections, inputs.config, inputs.intrinsics,
        inputs.calibrationOffsets, score, inputs.useFishEye);
  inMatch = false;
  results.corrections[i] = std::move(corrections);
  results.scores[i] = score;
}

// Keeps the frame's error and writes it to the debug output; never throws
// (it runs inside the parallel region, which no exception may leave).
void recordFrameError(FrameError& slot, std::size_t frame, const char* text, bool inMatch) noexcept {
  // The flags are set before the text is copied, because the copy can run out of memory; the frame
  // then still counts as failed, with an empty text.
  slot.raised = true;
  slot.inMatch = inMatch;
  try {
    slot.text = text;
    ql::platform::win::OutputDebugStringA(("\nframe " + std::to_string(frame) +
                                           (inMatch ? " dynamic match failed: " : " failed: ") + text + "\n")
                                              .c_str());
  } catch (...) {
  }
}

// Called outside the loop's try block, so it has to swallow its own exceptions.
void writeProgressLine(std::size_t frame) noexcept {
  try {
    ql::platform::win::OutputDebugStringW((L"\n匹配__" + std::to_wstring(frame) + L"/轮\n").c_str());
  } catch (...) {
  }
}

}  // namespace

std::vector<std::vector<double>> defaultExtrinsicCorrection() { return {std::vector<double>(6, 0.0)}; }

// These starting values are what a frame keeps when it is abandoned before writing its own.
FramePreparationResults::FramePreparationResults(std::size_t frames)
    : indoor(frames, 0),
      heights(frames, 0.0),
      rotations(frames, Quaternion4{0.0, 0.0, 0.0, 1.0}),
      visible(frames),
      corrections(frames, defaultExtrinsicCorrection()),
      scores(frames, 0.0) {}

// Scans the whole cloud for each frame. For a camera at z = 2 it counts points with z from 2 to
// 12; 100 of them give false, 101 give true.
bool isIndoorPosition(const std::vector<ColoringPoint>& cloud, const Eigen::Vector3d& position) {
  const double h = kCameraColumnHalfWidth;
  std::size_t count = 0;
  for (const ColoringPoint& p : cloud)
    if (within(p.x, position.x() - h, position.x() + h) && within(p.y, position.y() - h, position.y() + h) &&
        within(p.z, position.z(), position.z() + kIndoorColumnHeight))
      ++count;
  return count >= kIndoorMinPoints;
}

void cropCloudAroundCamera(const std::vector<ColoringPoint>& cloud, const Eigen::Vector3d& c,
                           const Eigen::Vector3d& half, SelectedIndexList& indices, double& height) {
  const double w = kCameraColumnHalfWidth;
  // Decides whether the 0.5 m sphere is cut out at all. With the camera at z = 2 and half.z = 10
  // the limit is 3, above the sphere's top at 2.5, so all points in it go; with half.z = 8 the
  // limit is 1, below its bottom at 1.5, so none do.
  const double dropAtOrBelow = c.z() + half.z() - kNearCameraDropBelowTop;
  indices.clear();
  bool sampled = false;
  float highest = 0.0f;
  for (std::size_t k = 0; k < cloud.size(); ++k) {
    const ColoringPoint& p = cloud[k];
    if (!within(p.x, c.x() - half.x(), c.x() + half.x()) || !within(p.y, c.y() - half.y(), c.y() + half.y()) ||
        !within(p.z, c.z() - half.z(), c.z() + half.z()))
      continue;
    // Sampled before the near-camera drop, so ground closer than 0.5 m still gives a height. With
    // the camera at z = 1.5, points at 0.0 and -0.2 give 1.5 and 1.7, and the height is 1.7.
    if (within(p.x, c.x() - w, c.x() + w) && within(p.y, c.y() - w, c.y() + w) &&
        c.z() - kHeightSampleDepth <= p.z && p.z < c.z()) {
      const auto sample = static_cast<float>(c.z() - p.z);
      if (!sampled || sample > highest) highest = sample;
      sampled = true;
    }
    const double d = (Eigen::Vector3d(p.x, p.y, p.z) - c).norm();
    if (d <= kNearCameraDistance && p.z <= dropAtOrBelow) continue;
    // Indices are 32-bit, which limits the cloud to 2^31 points.
    indices.push_back(static_cast<std::int32_t>(k));
  }
  height = sampled ? highest : 0.0;
}

Eigen::Matrix3d quaternionToRotationMatrix(const Quaternion4& q) {
  double x = q[0], y = q[1], z = q[2], w = q[3];
  const double squared = x * x + y * y + z * z + w * w;
  // Skipping the division for length 0 avoids NaN and yields the identity matrix. Otherwise the
  // length cancels out: (0, 0, 2, 2) becomes z = w = 0.7071, a quarter turn that takes x to y.
  if (squared > 0.0) {
    const double length = std::sqrt(squared);
    x /= length;
    y /= length;
    z /= length;
    w /= length;
  }
  Eigen::Matrix3d r;
  r << 1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w),  //
      2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w),   //
      2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y);
  return r;
}

// The order matters: as a rotation, a * b turns a vector by b first and then by a.
Quaternion4 multiplyQuaternions(const Quaternion4& a, const Quaternion4& b) {
  const double ax = a[0], ay = a[1], az = a[2], aw = a[3];
  const double bx = b[0], by = b[1], bz = b[2], bw = b[3];
  return {aw * bx + ax * bw + ay * bz - az * by,  //
          aw * by - ax * bz + ay * bw + az * bx,  //
          aw * bz + ax * by - ay * bx + az * bw,  //
          aw * bw - ax * bx - ay * by - az * bz};
}

Quaternion4 inverseQuaternion(const Quaternion4& q) {
  const double squared = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
  // Avoids dividing by zero. The zeros carry through the product in frameCameraRotation, and
  // quaternionToRotationMatrix then gives the identity.
  if (squared == 0.0) return {0.0, 0.0, 0.0, 0.0};
  // Dividing by the squared length makes this a true inverse for quaternions that are not of unit
  // length: w = 2 alone gives 0.5, and the product is 1.
  return {-q[0] / squared, -q[1] / squared, -q[2] / squared, q[3] / squared};
}

Quaternion4 frameCameraRotation(const Quaternion4& extrinsicRotation, const std::vector<double>& pose,
                                bool motorMode, std::int32_t motorVersion, const Quaternion4& motorRotation) {
  const Quaternion4 orientation{pose[5], pose[6], pose[7], pose[4]};  // stored w, x, y, z
  // Not normalised here; quaternionToRotationMatrix divides out the length later.
  const Quaternion4 q = multiplyQuaternions(extrinsicRotation, orientation);
  if (!motorMode) return q;
  return multiplyQuaternions(q, motorVersion == 1 ? inverseQuaternion(motorRotation) : motorRotation);
}

FramePreparationOutcome prepareFrames(const std::vector<ColoringPoint>& cloud, const FramePreparationInputs& inputs,
                                      FramePreparationResults& results, const DynamicMatchFunction& match) {
  checkSizes(inputs, results);
  const auto n = static_cast<std::int64_t>(inputs.poses.size());
  FramePreparationOutcome outcome;
  if (n < 1) return outcome;

  // One slot per frame lets threads record errors without a lock.
  std::vector<FrameError> errors(inputs.poses.size());
  {
    const NestedRegionsOff nestedOff;
#pragma omp parallel for schedule(static)
    for (std::int64_t f = 0; f < n; ++f) {
      const auto i = static_cast<std::size_t>(f);
      bool inMatch = false;
      try {
        // No exception may leave the parallel region. The bad_alloc handler has to precede the one
        // for std::exception, its base class, or running out of memory would be recorded as an
        // error.
        prepareFrame(i, cloud, inputs, results, match, inMatch);
      } catch (const std::bad_alloc&) {
        // Abandoned like every frame that runs out of memory: what it stored
        // stays and the loop goes on.
      } catch (const std::exception& e) {
        recordFrameError(errors[i], i, e.what(), inMatch);
      } catch (...) {
        recordFrameError(errors[i], i, "unknown error", inMatch);
      }
      writeProgressLine(i);
    }
  }

  // Searched in frame order after the loop: if frame 7 fails first and frame 3 later, frame 3 is
  // reported.
  const auto first = std::find_if(errors.begin(), errors.end(), [](const FrameError& e) { return e.raised; });
  if (first != errors.end()) {
    outcome.failedFrame = static_cast<std::int32_t>(first - errors.begin());
    outcome.error = first->text;
    outcome.errorInDynamicMatch = first->inMatch;
  }
  return outcome;
}

}  // namespace cloudtint
