#pragma once
// Small outdoor scenes for the building classifier, made point by point: a
// flat ground and the four walls of box buildings, on lattices whose step
// does not divide the voxel sizes, so that every voxel a surface crosses
// holds a point.
#include "vkPointCloud.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <cmath>
#include <memory>
#include <vector>

namespace building_test {

// z = 0 over [x0, x1] x [y0, y1].
inline void addGround(std::vector<CCVector3>& points, float x0, float y0, float x1, float y1, float step) {
  for (float x = x0; x <= x1; x += step)
    for (float y = y0; y <= y1; y += step)
      points.emplace_back(x, y, 0.0f);
}

// The four vertical faces of the box [x0, x1] x [y0, y1] from z = 0 up to
// height (no roof).
inline void addBoxWalls(std::vector<CCVector3>& points, float x0, float y0, float x1, float y1, float height,
                        float step) {
  for (float z = step / 2; z <= height; z += step) {
    for (float x = x0; x <= x1; x += step) {
      points.emplace_back(x, y0, z);
      points.emplace_back(x, y1, z);
    }
    for (float y = y0 + step; y < y1; y += step) {
      points.emplace_back(x0, y, z);
      points.emplace_back(x1, y, z);
    }
  }
}

// A host cloud of the points with an "Intensity" field of i mod 251, so that
// copied points can be told apart by their intensity too.
inline std::unique_ptr<vkPointCloud> cloudOf(const std::vector<CCVector3>& points) {
  std::vector<float> intensity(points.size());
  for (std::size_t i = 0; i < points.size(); ++i)
    intensity[i] = static_cast<float>(i % 251);
  return vkhost_testkit::CloudBuilder().points(points).field("Intensity", intensity).build();
}

// A 10 x 10 m building with walls of the given height on a 30 x 30 m ground,
// points every 7 cm.
inline std::vector<CCVector3> boxOnGround(float wallHeight_m) {
  std::vector<CCVector3> points;
  addGround(points, -10.0f, -10.0f, 20.0f, 20.0f, 0.07f);
  addBoxWalls(points, 0.0f, 0.0f, 10.0f, 10.0f, wallHeight_m, 0.07f);
  return points;
}

}  // namespace building_test
