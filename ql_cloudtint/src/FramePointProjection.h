#pragma once
// Projection of cloud points into one camera frame (the 5760 x 2880
// equirectangular panorama or a fisheye frame) and the pickers that choose the
// points a frame colours.
#include <Eigen/Core>

#include <cstdint>
#include <vector>

#include "PixelPair.h"
#include "ql_cloudtint/ColoringPoint.h"
#include "ql_cloudtint/cameraIntrinsics.h"

namespace cloudtint {

// Column and row offsets of the fisheye frame inside the lens image (the
// calibration's COLD and ROWD, truncated toward zero).
struct FisheyeOffsets {
  std::int32_t col = 0;
  std::int32_t row = 0;
};

// Pixel of every selected point: camera-frame p = E * (R * (P - C)), then the
// panorama model, or with `fisheye` the lens1 model of `intrinsics`. Pixels are
// not clipped; a coordinate that is not a number or beyond 32 bits becomes
// -2147483648, outside every image. Parallel over the points (static
// schedule); the indices must lie inside the cloud.
PixelList projectFramePoints(const std::vector<ColoringPoint>& cloud, const SelectedIndexList& indices,
                             const Eigen::Vector3d& C, const Eigen::Matrix3d& R, const Eigen::Matrix4d& E,
                             const cameraIntrinsics& intrinsics, const FisheyeOffsets& offsets, bool fisheye);

// The same, also filling `cameraPoints` (resized to one entry per index) with p.
PixelList projectFramePointsKeepCamera(const std::vector<ColoringPoint>& cloud, const SelectedIndexList& indices,
                                       const Eigen::Vector3d& C, const Eigen::Matrix3d& R, const Eigen::Matrix4d& E,
                                       CameraPointList& cameraPoints, bool fisheye,
                                       const cameraIntrinsics& intrinsics, const FisheyeOffsets& offsets);

// Fisheye pixel of the camera-frame point p: the unified omnidirectional model
// with radial (k1, k2, k3) and tangential (p1, p2) distortion in the lens
// image, halved, with the second lens half starting at column 5952, minus the
// offsets.
// Column and row of the camera-frame point p in the fisheye frame before the
// offsets: the unified omnidirectional model of `lens` in the lens image,
// halved, with the second lens half starting at column 5952. Not truncated.
Eigen::Vector2d fisheyeHalfImagePoint(const cameraLensBlock& lens, const Eigen::Vector3d& p);

// The same for any scalar type (automatic differentiation): column and row of
// (x, y, z) before the offsets.
template <typename T>
void fisheyeHalfImagePointT(const cameraLensBlock& lens, const T& x, const T& y, const T& z, T& col, T& row) {
  using std::sqrt;
  const T d = sqrt(x * x + y * y + z * z);
  const T s = z / d + lens.xi;
  const T u = x / d / s;
  const T v = y / d / s;
  const T r = u * u + v * v;
  const T radial = 1.0 + lens.k1 * r + lens.k2 * r * r + lens.k3 * r * r * r;
  const T ud = radial * u + 2.0 * lens.p1 * u * v + lens.p2 * (r + 2.0 * u * u);
  const T vd = radial * v + 2.0 * lens.p2 * u * v + lens.p1 * (r + 2.0 * v * v);
  col = (lens.fx * ud + lens.cx - 5952.0) * 0.5;  // the second lens half starts at column 5952
  row = (lens.fy * vd + lens.cy) * 0.5;
}

PixelPair projectFisheyePoint(const cameraIntrinsics& intrinsics, const Eigen::Vector3d& p,
                              const FisheyeOffsets& offsets);

// Panorama pixel of the camera-frame point p: azimuth from +y towards +x,
// elevation from the horizontal plane, 0.0010908307638888889 rad per pixel.
PixelPair projectPanoramaPoint(const Eigen::Vector3d& p);

// Points without a final colour whose GPS time lies in the time slot of pose
// position c of `poses` (entries begin with their time t): with one entry
// g > 0; first g <= t(1); last g > t(c); otherwise t(c) < g <= t(c + 1).
// Ascending; empty when c is no position of the list.
SelectedIndexList selectFramePoints(const std::vector<ColoringPoint>& cloud,
                                    const std::vector<std::vector<double>>& poses, int c);

// Points inside the axis-aligned box (faces included), in cloud order.
SelectedIndexList cropIndicesInBox(const std::vector<ColoringPoint>& cloud, const Eigen::Vector3d& centre,
                                   const Eigen::Vector3d& half);

// Truncation toward zero to 32 bits; NaN and values beyond 32 bits give
// -2147483648 (the x86 conversion's answer, so callers see a pixel outside
// every image).
std::int32_t truncateToPixel(double value);

// Rounding to the nearest integer, halves away from zero, to 32 bits; NaN and
// values beyond 32 bits give -2147483648 like truncateToPixel.
std::int32_t roundToPixel(double value);

}  // namespace cloudtint
