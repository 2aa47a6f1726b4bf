#pragma once
// The three frame loops the colouring run drives itself, one after the other
// on its own thread: the global refinement of the camera extrinsic against the
// video's first frame, the first colouring pass over the frames of the first
// match (with the per-frame results of the frame preparation loop) and the
// second pass, which fills points still without a final colour from the frame
// of their own capture-time slot.
//
// Quaternions are x, y, z, w; pose entries hold time, x, y, z, qw, qx, qy, qz.
#include <yaml-cpp/yaml.h>

#include <Eigen/Core>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "CameraFrameTransform.h"
#include "FramePointProjection.h"
#include "FramePoseAlignment.h"
#include "FramePreparation.h"
#include "FrameReader.h"
#include "ql_cloudtint/ColoringPoint.h"
#include "ql_cloudtint/cameraIntrinsics.h"

namespace cloudtint {

// The camera of the run as the three loops see it.
struct ColoringCamera {
  Eigen::Matrix4d extrinsic = Eigen::Matrix4d::Identity();  // E: camera body to camera coordinates
  Quaternion4 alignmentRotation{0.0, 0.0, 0.0, 1.0};        // qQ
  bool fisheye = false;
  bool motorMode = false;
  std::int32_t motorVersion = 0;
  cameraIntrinsics intrinsics;
  FisheyeOffsets calibrationOffsets;  // COLD and ROWD
  // The passes colour a point only from a frame that shows it (FrameSight):
  // the first pass leaves the points its frame does not show, the second
  // pass colours them from their own frame but leaves their flag 0, and
  // colourUnseenPoints then looks for a frame that shows them.
  // Off: every projected point takes its pixel (clamped to a fisheye frame).
  bool sightTest = true;
  // Where the passes write one record per frame they colour from (empty:
  // none): the video position read, the pose time, and per projected point
  // its cloud index, pixel and the colour it holds after the frame.
  std::filesystem::path frameRecords;
};

// What the refinement reads besides the cloud and the camera.
struct ExtrinsicRefinementInputs {
  Eigen::Vector3d firstPosition = Eigen::Vector3d::Zero();  // P0: the first trajectory pose, aligned
  Quaternion4 firstOrientation{0.0, 0.0, 0.0, 1.0};         // its orientation
  Quaternion4 firstMotorRotation{0.0, 0.0, 0.0, 1.0};       // m0, in motor mode
  Eigen::Vector3d cropIndoor = Eigen::Vector3d::Zero();     // crop half-extents, metres
  Eigen::Vector3d cropOutdoor = Eigen::Vector3d::Zero();
  std::wstring videoPath;
  YAML::Node config;  // the colouring parameters
};

// Results of the refinement, as the run returns them.
inline constexpr std::int32_t kRefinementDone = 0;     // E corrected, or left alone without cloud around P0
inline constexpr std::int32_t kRefinementNoFrame = 1;  // no video, or no usable first frame
inline constexpr std::int32_t kRefinementFailed = 3;   // an error was raised inside

// Corrects camera.extrinsic once: the cloud in the indoor or outdoor box
// around P0, seen with the rotation qQ * q1 (then * m0^-1 for motor version
// 1, * m0 for any other, in motor mode), its visible points as a grey cloud,
// and the dynamic match of that cloud against video frame 1 (a fresh reader
// from `readers`; a panorama frame must be 5760 x 2880 and is brightened).
// The six values (yaw, pitch, roll, tx, ty, tz) give
// E = T(tx, ty, tz) Rz(yaw) Ry(pitch) Rx(roll) E. An empty box leaves E
// alone. Any std::exception inside gives kRefinementFailed with E unchanged,
// and a debug line names the error.
std::int32_t refineExtrinsicGlobally(const std::vector<ColoringPoint>& cloud, const ExtrinsicRefinementInputs& inputs,
                                     ColoringCamera& camera, const FrameReaderFactory& readers = makeVideoFrameReader,
                                     const DynamicMatchFunction& match = runDynamicMatch);

// What the first pass needs of the frame masks.
struct FrameMaskInputs {
  int deviceType = 1;  // 2 in alignment mode, else 0 with motor records, else 1
  std::vector<std::string> classNames;
  std::vector<cv::dnn::Net> nets;
};

// Paints the cloud from the frames of the first match: frame i = k, or
// n - 1 - k in alignment mode (last frame first). A frame without visible
// points is skipped silently. Its visible points are projected with the
// camera rotation of the frame and Ti = T(corrections i) E; in panorama mode
// the occlusion filter narrows prepared.visible[i] in place. The frame read
// lies at the matched number + 1 (panorama) or - 1 (fisheye). A panorama
// frame is brightened; a frame with exposure problems is skipped silently,
// else it is masked and handed to the writer of the motor mode and the
// frame's indoor flag, with mode argument i (plain for frame 0 only). Fisheye
// frames go to the fisheye writer. Each frame coloured writes
// "\n第<i + 1>/<n>轮\n" to the debug output; a frame that cannot be read is
// skipped with a debug line naming it. Throws std::invalid_argument, painting
// nothing, when the frame numbers or the prepared lists do not hold one entry
// per pose; errors of the steps (writers, mask, brightness) propagate.
void runFirstColoringPass(std::vector<ColoringPoint>& cloud, const FramePoseList& poses, const FrameNumberList& frames,
                          FramePreparationResults& prepared, const ColoringCamera& camera, bool alignmentMode,
                          FrameMaskInputs& masks, FrameReader& video);

// Fills points with colour flag 0 from the frames of the second match: entry
// j reads frame number j + 1, sees from `poses[j]` with the rotation
// qQ * orientation (and the motor rotation j as in the refinement), and
// colours the points whose capture time lies in slot j of `matchedPoses` (the
// poses as matched, before the alignment) with E alone, without per-frame
// corrections. Every entry writes
// "根据GPS时间补色， 第<j>/<firstPassFrames>轮， 总共<entries> 轮\n", also one
// without points; an unreadable frame colours nothing. Throws
// std::invalid_argument, painting nothing, when the lists differ in length
// (motor rotations: in motor mode only); errors of the steps propagate.
void runSecondColoringPass(std::vector<ColoringPoint>& cloud, const FramePoseList& poses,
                           const FramePoseList& matchedPoses, const FrameNumberList& frames,
                           const std::vector<Quaternion4>& motorRotations, std::size_t firstPassFrames,
                           const ColoringCamera& camera, FrameReader& video);

// After the second pass (with the sight test on): every point still without
// a final colour (its frames did not show it) takes the colour of the frame of
// `poses` nearest in time to its capture that shows it (the pixel as read,
// flag 1); a point no frame shows keeps the colour it has. The poses, their
// frame numbers, the poses as matched and the motor rotations are read as the
// second pass reads them; the run hands it every frame of the video. Throws
// std::invalid_argument when the lists differ in length.
void colourUnseenPoints(std::vector<ColoringPoint>& cloud, const FramePoseList& poses,
                        const FramePoseList& matchedPoses, const FrameNumberList& frames,
                        const std::vector<Quaternion4>& motorRotations, const ColoringCamera& camera,
                        FrameReader& video);

}  // namespace cloudtint
