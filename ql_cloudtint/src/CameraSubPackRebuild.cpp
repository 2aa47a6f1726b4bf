/*
 * Turns prepared frame poses into the camera records of a sub-pack plus a matching list of pose
 * entries, and writes such a list to a text file. Each pose applies its own correction to the
 * common extrinsic, then gets its position from the lever arm and its orientation from the chained
 * rotations. Outside fisheye mode a pose too close to one already kept is dropped from both
 * outputs. In fisheye mode none is dropped, so entry k is still pose k when it is paired with
 * score k.
 */
#include "CameraSubPackRebuild.h"

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <Eigen/SVD>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "ExtrinsicRefinement.h"
#include "common/FileReplace.h"
#include "platform_win/DebugOutput.h"

namespace cloudtint {
namespace {

namespace fs = std::filesystem;

// The rotation that turns the camera's axes into the record's axes.
Eigen::Matrix3d recordAxes(bool motorMode, bool fisheye) {
  using Eigen::AngleAxisd;
  using Eigen::Vector3d;
  if (fisheye) return Eigen::Matrix3d::Identity();
  if (motorMode)
    return (AngleAxisd(-M_PI / 2, Vector3d::UnitY()) * AngleAxisd(M_PI / 2, Vector3d::UnitZ())).toRotationMatrix();
  // The right factor acts first: x goes to y, y to -z and z to -x. The motor-mode product above
  // gives the same mapping.
  return (AngleAxisd(M_PI / 2, Vector3d::UnitZ()) * AngleAxisd(-M_PI / 2, Vector3d::UnitX())).toRotationMatrix();
}

// Checked up front because the pose loop indexes these lists without bounds checks; longer lists
// pass and their extra entries are ignored.
void requireEntries(std::size_t size, std::size_t needed, const char* name) {
  if (size < needed)
    throw std::invalid_argument(std::string("rebuildCameraSubPack: ") + name + " holds " + std::to_string(size) +
                                " entries for " + std::to_string(needed) + " poses");
}

std::string poseListLine(std::size_t k, const CameraPoseEntry& entry, double score) {
  std::string line = std::to_string(k);
  char number[64];
  for (const double v : entry) {
    std::snprintf(number, sizeof number, " %.5f", v);
    line += number;
  }
  // For k = 7 the name is 00007.jpg. It counts list entries from 0, unlike the record's frame
  // number, which is frames[i] + 1.
  std::snprintf(number, sizeof number, " 1 %05zu.jpg %.5f\n\n", k, score);
  return line + number;
}

// `reason` names the path.
void reportPoseListFailure(const std::string& reason) {
  // Building the message can throw too, so it sits inside the try; a failed report must not
  // replace the caller's false result with an exception.
  try {
    ql::platform::win::OutputDebugStringA(("\npose list not written: " + reason + "\n").c_str());
  } catch (...) {
  }
}

}  // namespace

// Gives the rotation nearest to `linear`, with scale and shear removed. When U V^T is a
// reflection, d is -1 and flips the direction of the smallest singular value, which Eigen sorts
// last: diag(2, 1.5, -1) gives the identity.
Eigen::Matrix3d rotationFactor(const Eigen::Matrix3d& linear) {
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(linear, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix3d& U = svd.matrixU();
  const Eigen::Matrix3d& V = svd.matrixV();
  const double d = (U * V.transpose()).determinant();
  return U * Eigen::Vector3d(1.0, 1.0, d).asDiagonal() * V.transpose();
}

RebuiltCameraSubPack rebuildCameraSubPack(const FramePoseList& poses, const FrameNumberList& frames,
                                          const FramePreparationResults& prepared, const Eigen::Matrix4d& extrinsic,
                                          const Eigen::Vector3d& leverArm, bool motorMode, bool fisheye) {
  const std::size_t n = poses.size();
  requireEntries(frames.size(), n, "the frame number list");
  requireEntries(prepared.rotations.size(), n, "the camera rotation list");
  requireEntries(prepared.heights.size(), n, "the camera height list");
  requireEntries(prepared.corrections.size(), n, "the correction list");

  const Eigen::Matrix3d axes = recordAxes(motorMode, fisheye);
  RebuiltCameraSubPack result;
  std::vector<Eigen::Vector3d> kept;
  for (std::size_t i = 0; i < n; ++i) {
    const std::vector<double>& pose = poses[i];
    const Eigen::Vector3d c(pose.at(1), pose.at(2), pose.at(3));
    const std::vector<double>& e = prepared.corrections[i].at(0);
    const Eigen::Matrix4d Ti = isometryFromXyzYpr(Eigen::Vector3d(e.at(0), e.at(1), e.at(2)),
                                                  Eigen::Vector3d(e.at(3), e.at(4), e.at(5))) *
                               extrinsic;
    const Eigen::Matrix3d Rq = quaternionToRotationMatrix(prepared.rotations[i]);
    const Eigen::Matrix4d inverse = Ti.inverse();
    // The rotation part of the inverse is used but not its translation, so a zero lever arm leaves
    // p at c.
    const Eigen::Vector3d p = c + (Rq * rotationFactor(inverse.topLeftCorner<3, 3>())) * (-leverArm);

    const double height = c.z() - prepared.heights[i];
    const Eigen::Vector3d ground(p.x(), p.y(), height);
    if (!fisheye && i > 0) {
      bool near = false;
      // Compares with every kept pose, not just the last, so returning to an earlier place adds no
      // record. A distance of exactly kCameraRecordSpacing is far enough.
      for (const Eigen::Vector3d& g : kept)
        if ((g - ground).norm() < kCameraRecordSpacing) {
          near = true;
          break;
        }
      if (near) continue;
    }
    kept.push_back(ground);

    const Eigen::Matrix3d O = rotationFactor(Ti.topLeftCorner<3, 3>()) * Rq.inverse() * axes;
    Eigen::Quaterniond qO(O);
    if (qO.norm() > 0.0) qO.normalize();

    Cam_ini_file_frame_cell record;
    record.position = p;
    record.orientation = qO;
    record.frame_number = static_cast<std::int64_t>(frames[i]) + 1;
    record.height = height;
    record.value_list.assign(Cam_ini_file_frame_cell::kValueCount, 0.0);
    result.subPack.dq_cam_ini_frame_data.push_back(record);
    // The scalar part goes first here, whereas Eigen's coeffs() holds w last.
    result.poseList.push_back({qO.w(), qO.x(), qO.y(), qO.z(), p.x(), p.y(), p.z()});
  }
  return result;
}

bool writeFisheyePoseList(const std::string& folder, const std::vector<CameraPoseEntry>& poseList,
                          const std::vector<double>& scores) {
  if (scores.size() < poseList.size())
    throw std::invalid_argument("writeFisheyePoseList: " + std::to_string(scores.size()) + " scores for " +
                                std::to_string(poseList.size()) + " poses");
  std::string text;
  for (std::size_t k = 0; k < poseList.size(); ++k) text += poseListLine(k, poseList[k], scores[k]);

  const fs::path path = fs::u8path(folder + "/pose.txt");
  std::string error;
  // Cleared so that an error code left by earlier work is not appended to this call's message.
  errno = 0;
  if (ql::common::replaceFileContents(path, text, ".partial", &error)) return true;
  if (errno != 0) error += std::string(" (") + std::strerror(errno) + ")";
  reportPoseListFailure(error);
  return false;
}

}  // namespace cloudtint
