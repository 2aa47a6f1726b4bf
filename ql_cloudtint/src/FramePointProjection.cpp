/*
 * Picks cloud points by time or by box and turns picked points into image pixels. A point is first
 * moved into the camera frame and then goes through either the panorama or the fisheye model; both
 * public frame functions share one loop for this. Entry i of a pixel list belongs to entry i of
 * the index list, so the two must be kept in the same order. The parallel loops write only to
 * slots sized beforehand, which makes the results independent of the thread count.
 */
#include "FramePointProjection.h"

#include <cmath>
#include <limits>

namespace cloudtint {
namespace {

// Shortened values of pi/2, pi, 3 pi/2 and 2 pi, used as they stand so that
// pixels land where the camera's panoramas put them.
constexpr double kHalfPi = 1.5707963;
constexpr double kPi = 3.1415926;
constexpr double kThreeHalfPi = 4.7123889;
constexpr double kTwoPi = 6.2831852;
constexpr double kRadPerPixel = 0.0010908307638888889;  // kTwoPi / 5760

// The camera centre is subtracted before the rotation, so C is given in cloud coordinates. The
// fourth component is dropped without a division, so E has to be an affine transform with the
// bottom row 0 0 0 1.
Eigen::Vector3d cameraPoint(const ColoringPoint& point, const Eigen::Vector3d& C, const Eigen::Matrix3d& R,
                            const Eigen::Matrix4d& E) {
  const Eigen::Vector3d rotated = R * (Eigen::Vector3d(point.x, point.y, point.z) - C);
  return (E * rotated.homogeneous()).head<3>();
}

PixelPair projectPoint(const Eigen::Vector3d& p, bool fisheye, const cameraIntrinsics& intrinsics,
                       const FisheyeOffsets& offsets) {
  return fisheye ? projectFisheyePoint(intrinsics, p, offsets) : projectPanoramaPoint(p);
}

// Both projections: one parallel loop, each iteration writing its own slots.
PixelList project(const std::vector<ColoringPoint>& cloud, const SelectedIndexList& indices,
                  const Eigen::Vector3d& C, const Eigen::Matrix3d& R, const Eigen::Matrix4d& E,
                  CameraPointList* cameraPoints, bool fisheye, const cameraIntrinsics& intrinsics,
                  const FisheyeOffsets& offsets) {
  const auto count = static_cast<std::int64_t>(indices.size());
  PixelList pixels(indices.size());
  // Every slot gets its three values before the threads start, since resizing inside the loop
  // would be a data race. Earlier contents of the list are replaced.
  if (cameraPoints) cameraPoints->assign(indices.size(), std::vector<double>(3, 0.0));
#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < count; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    // The index is not checked here; one outside the cloud would read foreign memory.
    const Eigen::Vector3d p = cameraPoint(cloud[static_cast<std::size_t>(indices[slot])], C, R, E);
    if (cameraPoints) {
      std::vector<double>& out = (*cameraPoints)[slot];
      out[0] = p.x();
      out[1] = p.y();
      out[2] = p.z();
    }
    pixels[slot] = projectPoint(p, fisheye, intrinsics, offsets);
  }
  return pixels;
}

}  // namespace

std::int32_t truncateToPixel(double value) {
  // The comparison is false for NaN as well.
  if (value > -2147483649.0 && value < 2147483648.0) return static_cast<std::int32_t>(value);
  return std::numeric_limits<std::int32_t>::min();
}

// Rounding comes before the range test, so 2147483647.6 becomes 2147483648 and gives the
// out-of-range answer.
std::int32_t roundToPixel(double value) { return truncateToPixel(std::round(value)); }

PixelPair projectPanoramaPoint(const Eigen::Vector3d& p) {
  const double x = p.x(), y = p.y(), z = p.z();
  double azimuth = 0.0;
  // Handled apart because x / y would divide by zero. A point with x and y both 0 also lands here
  // and gets the azimuth kHalfPi.
  if (y == 0.0) {
    azimuth = x >= 0.0 ? kHalfPi : kThreeHalfPi;
  } else {
    // atan only covers -pi/2 to pi/2, so the signs of y and x select the half turn to add,
    // bringing the azimuth into 0 to 2 pi. For x = 1, y = -1 atan gives -0.785; adding pi makes
    // 2.356, which is near column 2160.
    const double a = std::atan(x / y);
    if (y < 0.0)
      azimuth = a + kPi;
    else if (x >= 0.0)
      azimuth = a;
    else
      azimuth = a + kTwoPi;
  }
  // On the vertical axis the division gives an infinity and atan plus or minus pi/2: straight up
  // is row 0, straight down row 2880, one past the last row. The origin gives 0 / 0, hence NaN and
  // the out-of-range row.
  const double elevation = std::atan(z / std::sqrt(x * x + y * y));
  return PixelPair{truncateToPixel((kHalfPi - elevation) / kRadPerPixel), truncateToPixel(azimuth / kRadPerPixel)};
}

Eigen::Vector2d fisheyeHalfImagePoint(const cameraLensBlock& lens, const Eigen::Vector3d& p) {
  Eigen::Vector2d colRow;
  fisheyeHalfImagePointT(lens, p.x(), p.y(), p.z(), colRow.x(), colRow.y());
  return colRow;
}

PixelPair projectFisheyePoint(const cameraIntrinsics& intrinsics, const Eigen::Vector3d& p,
                              const FisheyeOffsets& offsets) {
  const Eigen::Vector2d halfImage = fisheyeHalfImagePoint(intrinsics.lens1, p);
  // The offsets are subtracted after the halving, so they count pixels of the halved image, and
  // before the truncation. As truncation goes towards zero, a coordinate between -1 and 0 becomes
  // 0.
  const double col = halfImage.x() - offsets.col;
  const double row = halfImage.y() - offsets.row;
  // The row comes first in a PixelPair, the column second.
  return PixelPair{truncateToPixel(row), truncateToPixel(col)};
}

PixelList projectFramePoints(const std::vector<ColoringPoint>& cloud, const SelectedIndexList& indices,
                             const Eigen::Vector3d& C, const Eigen::Matrix3d& R, const Eigen::Matrix4d& E,
                             const cameraIntrinsics& intrinsics, const FisheyeOffsets& offsets, bool fisheye) {
  return project(cloud, indices, C, R, E, nullptr, fisheye, intrinsics, offsets);
}

PixelList projectFramePointsKeepCamera(const std::vector<ColoringPoint>& cloud, const SelectedIndexList& indices,
                                       const Eigen::Vector3d& C, const Eigen::Matrix3d& R, const Eigen::Matrix4d& E,
                                       CameraPointList& cameraPoints, bool fisheye,
                                       const cameraIntrinsics& intrinsics, const FisheyeOffsets& offsets) {
  return project(cloud, indices, C, R, E, &cameraPoints, fisheye, intrinsics, offsets);
}

SelectedIndexList selectFramePoints(const std::vector<ColoringPoint>& cloud,
                                    const std::vector<std::vector<double>>& poses, int c) {
  const auto n = static_cast<std::int64_t>(poses.size());
  if (c < 0 || c >= n) return {};
  // at() throws std::out_of_range when a pose entry that is needed is empty.
  const auto timeAt = [&](std::int64_t k) { return poses[static_cast<std::size_t>(k)].at(0); };
  // The slot (low, high] of position c; the open ends are infinite.
  double low = -std::numeric_limits<double>::infinity();
  double high = std::numeric_limits<double>::infinity();
  // For times 10, 20, 30 position 0 takes everything up to 20, position 1 the range above 20 up to
  // 30, and position 2 all later points. With several ascending entries the slots neither overlap
  // nor leave gaps, and the first entry's own time limits nothing.
  if (n == 1) {
    low = 0.0;
  } else if (c == 0) {
    high = timeAt(1);
  } else if (c == n - 1) {
    low = timeAt(c);
  } else {
    low = timeAt(c);
    high = timeAt(c + 1);
  }
  const auto count = static_cast<std::int64_t>(cloud.size());
  // Each thread marks its points in place and one serial pass collects them, which keeps the
  // indices ascending without locks. -1 means not selected; indices are 32-bit, which bounds the
  // cloud size.
  std::vector<std::int32_t> slots(cloud.size(), -1);
#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < count; ++i) {
    const ColoringPoint& point = cloud[static_cast<std::size_t>(i)];
    if (point.colorFlag == 0 && point.gpsTime > low && point.gpsTime <= high)
      slots[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i);
  }
  SelectedIndexList selected;
  for (const std::int32_t s : slots)
    if (s != -1) selected.push_back(s);
  return selected;
}

SelectedIndexList cropIndicesInBox(const std::vector<ColoringPoint>& cloud, const Eigen::Vector3d& centre,
                                   const Eigen::Vector3d& half) {
  SelectedIndexList inside;
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    const ColoringPoint& p = cloud[i];
    // A NaN coordinate fails the comparisons and leaves the point out; a negative half size gives
    // an empty list.
    if (centre.x() - half.x() <= p.x && p.x <= centre.x() + half.x() && centre.y() - half.y() <= p.y &&
        p.y <= centre.y() + half.y() && centre.z() - half.z() <= p.z && p.z <= centre.z() + half.z())
      inside.push_back(static_cast<std::int32_t>(i));
  }
  return inside;
}

}  // namespace cloudtint
