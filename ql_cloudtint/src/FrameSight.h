#pragma once
// Whether a frame's camera really sees a cloud point: the point lies in the
// camera's view (a fisheye point in front of the lens and inside the 2780 x
// 2780 frame, a panorama point inside the 5760 x 2880 image) and no nearer
// cloud surface covers it. The cover is told from a depth map of the frame:
// the cloud points around the camera projected into cells of about a quarter
// of a degree (4 x 4 panorama pixels, 8 x 8 fisheye pixels),
// each cell holding the distance of its nearest point; a point is hidden when
// the nearest distance in its cell and the eight around it lies more than
// 0.02 m + 1.5 % of its own distance in front of it (the margin takes the
// depth spread of a surface seen at up to about 60 degrees from its normal
// within a few cells; a point seen at a more grazing angle may be taken for
// hidden and is coloured from another frame). A point that only a block of 3
// x 3 cells finds unhidden (a near surface in front of it may have gaps at
// that size) is seen "loosely": good enough where no frame sees it plainly.
//
// The passes use it to colour a point only from a frame that shows it, and to
// find, for a point whose own frame does not show it, the frame nearest in
// time that does.
#include <Eigen/Core>

#include <array>
#include <cstdint>
#include <vector>

#include "FramePointProjection.h"
#include "PixelPair.h"
#include "ql_cloudtint/ColoringPoint.h"
#include "ql_cloudtint/cameraIntrinsics.h"

namespace cloudtint {

// Camera of one frame as the projections take it: p = E * (R * (P - C)).
struct FrameView {
  Eigen::Vector3d C = Eigen::Vector3d::Zero();
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Eigen::Matrix4d E = Eigen::Matrix4d::Identity();
  bool fisheye = false;
  cameraIntrinsics intrinsics{};
  FisheyeOffsets offsets;
};

// Cloud points farther than this from the camera stay out of the depth map
// and out of the search for another frame, metres.
inline constexpr double kSightRange = 50.0;

class FrameSight {
 public:
  // Whether the constructor lists the candidates below: a pass that only asks
  // sees() skips the test of every point in range.
  enum class Candidates { Listed,
                          Skipped };

  // The depth map of the frame from every cloud point within kSightRange of
  // the camera (a box of that half-extent); parallel over the cloud.
  FrameSight(const std::vector<ColoringPoint>& cloud, const FrameView& view,
             Candidates candidates = Candidates::Listed);

  // The camera sees the point with camera-frame coordinates p at pixel px.
  bool sees(const Eigen::Vector3d& p, const PixelPair& px) const;

  // The cloud points within range, with their pixels and whether the camera
  // sees them (in cloud order); empty when the candidates were skipped.
  struct Candidate {
    std::int32_t index = 0;
    PixelPair pixel;
    bool seen = false;
    bool seenLoosely = false;
  };
  const std::vector<Candidate>& candidates() const { return candidates_; }

  // Keeps of (pixels, indices) the pairs whose point the camera sees, with
  // the camera-frame coordinates `cameraPoints` (same order) when given,
  // else recomputed from the cloud.
  void keepSeen(const std::vector<ColoringPoint>& cloud, PixelList& pixels, SelectedIndexList& indices,
                CameraPointList* cameraPoints = nullptr) const;

 private:
  bool inView(const Eigen::Vector3d& p, const PixelPair& px) const;
  // Nearest depth in the cells within `reach` cells of px's cell.
  float nearestAround(const PixelPair& px, int reach) const;
  // nearestAround with reach 1 and 2 in one walk over the cells.
  void nearestWithinOneAndTwo(const PixelPair& px, float* one, float* two) const;
  // Column of the depth map for column c next to it: wrapped round in a
  // panorama, -1 off a fisheye map.
  int mapColumn(int c) const;

  FrameView view_;
  int cols_ = 0, rows_ = 0;  // of the depth map
  std::vector<float> depth_;
  std::vector<Candidate> candidates_;
};

// Camera-frame coordinates of a cloud point seen from `view`.
Eigen::Vector3d frameCameraPoint(const ColoringPoint& point, const FrameView& view);

}  // namespace cloudtint
