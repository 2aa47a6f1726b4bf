#pragma once
// Putting the video frames and the trajectory poses on one time axis: which
// frames are coloured, the camera pose at each frame's time, the thinning of
// frames taken at almost the same place and the move of the poses into the
// container's aligned coordinate frame.
//
// Time scale: seconds of device time minus the base second b of the
// trajectory. Frame i lies at F(i) = 0.2 * i + o (o the video offset),
// computed in double precision and rounded to single precision.
#include <Eigen/Core>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ColoringInputLists.h"

class Video_info_qldata_pack;

namespace cloudtint {

// Quaternion as x, y, z, w (pose entries store it w, x, y, z).
using Quaternion4 = std::array<double, 4>;
// One eight-double entry per matched frame: time, x, y, z, qw, qx, qy, qz.
using FramePoseList = std::vector<std::vector<double>>;
// Parallel to FramePoseList: the matched trajectory entry (1 or more) and the
// frame number of every match.
using PoseIndexList = std::vector<std::int32_t>;
using FrameNumberList = std::vector<std::int32_t>;

// Frame count of the video that OpenCV's reader reports (truncated toward
// zero); 0 when the file cannot be opened or reports no frames.
std::int32_t getVideoFrameCount(const std::string& path);

// Video start stamp in milliseconds: the X3 record's number on a device with
// motor records, otherwise the second number of the older K7 record.
double getVideoStartStamp(const Video_info_qldata_pack& videoInfo, bool motorMode);

// Time of frame `frame`: 0.2 * frame + offset, rounded to single precision.
float frameTime(std::int32_t frame, float offset);

// Examines frames 0, interval, 2 * interval, ... below frameCount; a frame is
// matched to the first nearest pose when it lies less than 0.2 s from it.
// Appends to `poseIndices` and `frames` and returns the pose list of the
// matches appended by this call. Throws std::invalid_argument, before anything
// is appended, for an interval below 1 or a trajectory list without poses.
FramePoseList matchFramesToPoses(const TrajectoryList& trajectory, float offset, std::int32_t frameCount,
                                 PoseIndexList& poseIndices, FrameNumberList& frames, std::int32_t interval);

// Examines the frames in groups of five and keeps at most one match per group
// (see the unit for the rules); the last accepted match is never returned.
// Same arguments, result and refusals as matchFramesToPoses.
FramePoseList matchFramesToPosesGrouped(const TrajectoryList& trajectory, float offset, std::int32_t frameCount,
                                        PoseIndexList& poseIndices, FrameNumberList& frames, std::int32_t interval);

// The pose entry of frame `frame` matched to trajectory entry `poseIndex`:
// interpolated at the frame's time between the matched pose and a neighbour
// within 0.15 s of it, otherwise a copy of the matched entry. Throws
// std::out_of_range when `poseIndex` names no pose entry.
std::vector<double> interpolateMatchedPose(const TrajectoryList& trajectory, std::int32_t poseIndex, double frameTime);

// Spherical interpolation of q0 and q1 at fraction t, not normalised; linear
// weights once the two are closer than the slerp threshold. q1 is negated in
// place when the pair has a negative dot product.
void slerpQuaternion(Quaternion4& result, double t, const Quaternion4& q0, Quaternion4& q1);

// Drops every match that lies less than 0.5 m from the previously kept one
// (positions of the matched trajectory entries), from all three lists. Throws
// std::invalid_argument for lists of different lengths and std::out_of_range
// for a pose index outside the trajectory list, changing nothing.
void filterFramesByDistance(const TrajectoryList& trajectory, FramePoseList& poses, PoseIndexList& poseIndices,
                            FrameNumberList& frames);

// A copy of `poses` with every position moved by `transform` (orientations
// stay as stored); `point` is moved in place. Entries shorter than a position
// (the base-time entry of a trajectory list) are copied unchanged.
FramePoseList transformPoses(const FramePoseList& poses, const Eigen::Matrix4d& transform, Eigen::Vector3d& point);

// x -> R * (x - shift) + t with R the upper-left 3x3 block of `alignment` and t
// its translation column; the bottom row of the result is 0 0 0 1.
bool buildAlignmentTransform(const Eigen::Matrix4d& alignment, const Eigen::Vector3d& shift, Eigen::Matrix4d& result);

// Strict UTF-8 decoding; throws std::range_error on a malformed sequence.
std::wstring stringToWstring(const std::string& text);

}  // namespace cloudtint
