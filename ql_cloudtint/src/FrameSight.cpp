#include "FrameSight.h"

#include "FrameSizes.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cloudtint {
namespace {

constexpr int kCell = 4;                // pixels per depth-map cell and direction
constexpr double kHiddenMargin = 0.02;  // metres, plus kHiddenShare of the distance
constexpr double kHiddenShare = 0.015;
constexpr float kNoDepth = std::numeric_limits<float>::infinity();

PixelPair projectIn(const FrameView& view, const Eigen::Vector3d& p) {
  return view.fisheye ? projectFisheyePoint(view.intrinsics, p, view.offsets) : projectPanoramaPoint(p);
}

}  // namespace

Eigen::Vector3d frameCameraPoint(const ColoringPoint& point, const FrameView& view) {
  const Eigen::Vector3d rotated = view.R * (Eigen::Vector3d(point.x, point.y, point.z) - view.C);
  return (view.E * rotated.homogeneous()).head<3>();
}

FrameSight::FrameSight(const std::vector<ColoringPoint>& cloud, const FrameView& view, Candidates candidates)
    : view_(view) {
  const int width = view.fisheye ? kFisheyeSide : kPanoramaCols, height = view.fisheye ? kFisheyeSide : kPanoramaRows;
  cols_ = (width + kCell - 1) / kCell;
  rows_ = (height + kCell - 1) / kCell;
  depth_.assign(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_), kNoDepth);

  const auto count = static_cast<std::int64_t>(cloud.size());
  std::vector<std::uint8_t> near(cloud.size(), 0);
  std::vector<PixelPair> pixels(cloud.size());
  std::vector<float> distance(cloud.size(), 0.0f);
#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < count; ++i) {
    const ColoringPoint& c = cloud[static_cast<std::size_t>(i)];
    if (std::abs(c.x - view.C.x()) > kSightRange || std::abs(c.y - view.C.y()) > kSightRange ||
        std::abs(c.z - view.C.z()) > kSightRange)
      continue;
    const Eigen::Vector3d p = frameCameraPoint(c, view);
    const PixelPair px = projectIn(view, p);
    if (!inView(p, px)) continue;
    near[static_cast<std::size_t>(i)] = 1;
    pixels[static_cast<std::size_t>(i)] = px;
    distance[static_cast<std::size_t>(i)] = static_cast<float>(p.norm());
  }
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    if (!near[i]) continue;
    float& cell = depth_[static_cast<std::size_t>(pixels[i].row / kCell) * static_cast<std::size_t>(cols_) +
                         static_cast<std::size_t>(pixels[i].col / kCell)];
    cell = std::min(cell, distance[i]);
  }
  // The tests of the points in range, in parallel (bit 0: seen, bit 1: seen
  // loosely); then the list in cloud order. A pass that only asks sees()
  // goes without them.
  if (candidates == Candidates::Skipped) return;
#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < count; ++i) {
    const auto k = static_cast<std::size_t>(i);
    if (!near[k]) continue;
    const float d = distance[k];
    const float limit = static_cast<float>(d - (kHiddenMargin + kHiddenShare * d));
    float withinOne = kNoDepth, withinTwo = kNoDepth;
    nearestWithinOneAndTwo(pixels[k], &withinOne, &withinTwo);
    near[k] = static_cast<std::uint8_t>(1 | (withinTwo >= limit ? 2 : 0) | (withinOne >= limit ? 4 : 0));
  }
  candidates_.reserve(static_cast<std::size_t>(
      std::count_if(near.begin(), near.end(), [](std::uint8_t flags) { return flags != 0; })));
  for (std::size_t i = 0; i < cloud.size(); ++i)
    if (near[i]) candidates_.push_back({static_cast<std::int32_t>(i), pixels[i], (near[i] & 2) != 0, (near[i] & 4) != 0});
}

bool FrameSight::inView(const Eigen::Vector3d& p, const PixelPair& px) const {
  if (view_.fisheye) {
    // The lens model maps a direction to one image point only up to its
    // fold: z / |p| + xi > 0 and 1 + xi z / |p| > 0 (directions beyond 90
    // degrees from the axis included, as far as the lens sees them); the
    // radial distortion must still grow with the radius there.
    const cameraLensBlock& l = view_.intrinsics.lens1;
    const double d = p.norm();
    if (!(d > 0.0)) return false;
    const double z = p.z() / d, s = z + l.xi;
    if (!(s > 0.0) || !(1.0 + l.xi * z > 0.0)) return false;
    const double u = p.x() / d / s, v = p.y() / d / s, r = u * u + v * v;
    if (!(1.0 + 3.0 * l.k1 * r + 5.0 * l.k2 * r * r + 7.0 * l.k3 * r * r * r > 0.0)) return false;
    return px.row >= 0 && px.col >= 0 && px.row < kFisheyeSide && px.col < kFisheyeSide;
  }
  return px.row >= 0 && px.col >= 0 && px.row < kPanoramaRows && px.col < kPanoramaCols;
}

int FrameSight::mapColumn(int c) const {
  // The panorama's columns wrap round (a reach is far below the map's
  // width); the fisheye frame's do not.
  if (!view_.fisheye) return c < 0 ? c + cols_ : (c >= cols_ ? c - cols_ : c);
  return c >= 0 && c < cols_ ? c : -1;
}

float FrameSight::nearestAround(const PixelPair& px, int reach) const {
  const int r0 = px.row / kCell, c0 = px.col / kCell;
  float nearest = kNoDepth;
  for (int dr = -reach; dr <= reach; ++dr) {
    const int r = r0 + dr;
    if (r < 0 || r >= rows_) continue;
    const float* row = depth_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols_);
    for (int dc = -reach; dc <= reach; ++dc) {
      const int c = mapColumn(c0 + dc);
      if (c >= 0) nearest = std::min(nearest, row[c]);
    }
  }
  return nearest;
}

void FrameSight::nearestWithinOneAndTwo(const PixelPair& px, float* one, float* two) const {
  const int r0 = px.row / kCell, c0 = px.col / kCell;
  float inner = kNoDepth, outer = kNoDepth;
  if (r0 >= 2 && r0 + 2 < rows_ && c0 >= 2 && c0 + 2 < cols_) {
    // Away from the map's edges no row is cut and no column wraps: the same
    // cells in the same order, read straight from the map (the point test's
    // inner loop over every cloud point of every frame).
    const std::size_t stride = static_cast<std::size_t>(cols_);
    const float* block = depth_.data() + static_cast<std::size_t>(r0 - 2) * stride + static_cast<std::size_t>(c0 - 2);
    for (int dr = 0; dr < 5; ++dr) {
      const float* row = block + static_cast<std::size_t>(dr) * stride;
      for (int dc = 0; dc < 5; ++dc) {
        outer = std::min(outer, row[dc]);
        if (dr >= 1 && dr <= 3 && dc >= 1 && dc <= 3) inner = std::min(inner, row[dc]);
      }
    }
    *one = inner;
    *two = outer;
    return;
  }
  for (int dr = -2; dr <= 2; ++dr) {
    const int r = r0 + dr;
    if (r < 0 || r >= rows_) continue;
    const float* row = depth_.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(cols_);
    for (int dc = -2; dc <= 2; ++dc) {
      const int c = mapColumn(c0 + dc);
      if (c < 0) continue;
      outer = std::min(outer, row[c]);
      if (dr >= -1 && dr <= 1 && dc >= -1 && dc <= 1) inner = std::min(inner, row[c]);
    }
  }
  *one = inner;
  *two = outer;
}

bool FrameSight::sees(const Eigen::Vector3d& p, const PixelPair& px) const {
  if (!inView(p, px)) return false;
  const double d = p.norm();
  if (std::abs(p.x()) > kSightRange || std::abs(p.y()) > kSightRange || std::abs(p.z()) > kSightRange)
    return true;  // beyond the depth map: only the view is told
  return nearestAround(px, 2) >= d - (kHiddenMargin + kHiddenShare * d);
}

void FrameSight::keepSeen(const std::vector<ColoringPoint>& cloud, PixelList& pixels, SelectedIndexList& indices,
                          CameraPointList* cameraPoints) const {
  std::size_t kept = 0;
  for (std::size_t k = 0; k < pixels.size() && k < indices.size(); ++k) {
    const Eigen::Vector3d p =
        cameraPoints ? Eigen::Vector3d((*cameraPoints)[k][0], (*cameraPoints)[k][1], (*cameraPoints)[k][2])
                     : frameCameraPoint(cloud[static_cast<std::size_t>(indices[k])], view_);
    if (!sees(p, pixels[k])) continue;
    pixels[kept] = pixels[k];
    indices[kept] = indices[k];
    if (cameraPoints) (*cameraPoints)[kept] = (*cameraPoints)[k];
    ++kept;
  }
  pixels.resize(kept);
  indices.resize(kept);
  if (cameraPoints) cameraPoints->resize(kept);
}

}  // namespace cloudtint
