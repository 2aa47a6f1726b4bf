#pragma once
// The camera sub-pack ("cam.ini") the run writes into its copy of the
// container: one record per camera frame of the first match (panorama frames
// whose ground point lies within 0.5 m of an earlier kept one are left out),
// and the same poses as the fisheye pose list "<folder>/pose.txt".
#include <Eigen/Core>

#include <array>
#include <string>
#include <vector>

#include "FramePoseAlignment.h"
#include "FramePreparation.h"
#include "qldata_codec/Cam_ini_qldata_pack.h"

namespace cloudtint {

// qw, qx, qy, qz, x, y, z of one camera record.
using CameraPoseEntry = std::array<double, 7>;

struct RebuiltCameraSubPack {
  Cam_ini_qldata_pack subPack;
  std::vector<CameraPoseEntry> poseList;  // one entry per record, in record order
};

// Ground points of kept panorama frames closer than this drop a frame, metres.
inline constexpr double kCameraRecordSpacing = 0.5;

// The rotation factor U diag(1, 1, det(U V^T)) V^T of L = U S V^T.
Eigen::Matrix3d rotationFactor(const Eigen::Matrix3d& linear);

// Records for frames i = 0 .. n - 1 in order (n = number of poses), with the
// camera rotations, heights and extrinsic corrections of `prepared`:
// Ti = T(corrections i) E; position p = c + (R(rotation i) rot(Ti^-1)) (-lever
// arm); orientation rot(Ti) R(rotation i)^-1 A, normalised, with A the
// identity (fisheye), Ry(-pi/2) Rz(pi/2) (motor mode) or Rz(pi/2) Rx(-pi/2);
// frame number = matched number + 1; height = c.z - camera height i; fifteen
// zeros. In panorama mode a frame i > 0 whose ground point (p.x, p.y, c.z -
// height i) lies closer than 0.5 m to the ground point of any kept frame gets
// no record. Throws std::invalid_argument when `frames` or a prepared list
// holds fewer entries than there are poses.
RebuiltCameraSubPack rebuildCameraSubPack(const FramePoseList& poses, const FrameNumberList& frames,
                                          const FramePreparationResults& prepared, const Eigen::Matrix4d& extrinsic,
                                          const Eigen::Vector3d& leverArm, bool motorMode, bool fisheye);

// Writes "<folder>/pose.txt" (folder in UTF-8): per entry k the line
// "k qw qx qy qz x y z 1 <k as five digits>.jpg score_k" followed by an empty
// line, reals fixed with five decimals. The file is written under a temporary
// name and renamed, so an existing list is replaced whole or not at all.
// False when it cannot be written (the run goes on): a debug line names the
// path and the reason. Throws std::invalid_argument, writing nothing, when
// `scores` holds fewer entries than the pose list.
bool writeFisheyePoseList(const std::string& folder, const std::vector<CameraPoseEntry>& poseList,
                          const std::vector<double>& scores);

}  // namespace cloudtint
