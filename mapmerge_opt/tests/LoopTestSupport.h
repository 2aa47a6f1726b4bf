#pragma once
// Fixtures of the loop-closure tests: poses, clouds of intensity points, a
// closed room and a log capture that keeps the level of every line.
#include "loop/LoopClosure.h"

#include "PoseTestSupport.h"

#include "ql_test/SpdlogCapture.h"

#include <Eigen/Geometry>

#include <string>

namespace loop_test {

using mapmerge::LoopCloud;

using pose_test::makePose;

inline void addPoint(LoopCloud& cloud, float x, float y, float z) {
  pcl::PointXYZI p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = 0.0f;
  cloud.push_back(p);
}

// The surfaces of the room [-3, 3] x [-2.5, 2.5] x [-1.5, 1.5] on a grid of the
// given spacing, with a 1 m cube standing in one corner so that no shift or
// turn maps the room onto itself.
inline LoopCloud roomCloud(float spacing) {
  LoopCloud c;
  const int nx = static_cast<int>(6.0f / spacing), ny = static_cast<int>(5.0f / spacing),
            nz = static_cast<int>(3.0f / spacing);
  for (int i = 0; i <= nx; ++i) {
    for (int j = 0; j <= ny; ++j) {
      const float x = -3.0f + spacing * i, y = -2.5f + spacing * j;
      addPoint(c, x, y, -1.5f);
      addPoint(c, x, y, 1.5f);
    }
  }
  for (int k = 1; k < nz; ++k) {
    const float z = -1.5f + spacing * k;
    for (int i = 0; i <= nx; ++i) {
      addPoint(c, -3.0f + spacing * i, -2.5f, z);
      addPoint(c, -3.0f + spacing * i, 2.5f, z);
    }
    for (int j = 1; j < ny; ++j) {
      addPoint(c, -3.0f, -2.5f + spacing * j, z);
      addPoint(c, 3.0f, -2.5f + spacing * j, z);
    }
  }
  const int n = static_cast<int>(1.0f / spacing);
  for (int a = 0; a <= n; ++a) {
    for (int b = 0; b <= n; ++b) {
      const float u = spacing * a, v = spacing * b;
      addPoint(c, 1.5f + u, 1.0f + v, -0.5f);  // top of the cube
      addPoint(c, 1.5f, 1.0f + u, -1.5f + v);  // its two open faces
      addPoint(c, 1.5f + u, 1.0f, -1.5f + v);
    }
  }
  return c;
}

inline LoopCloud transformed(const LoopCloud& cloud, const Eigen::Affine3d& pose) {
  LoopCloud out = cloud;
  for (auto& p : out.points) {
    const Eigen::Vector3d q = pose * Eigen::Vector3d(p.x, p.y, p.z);
    p.x = static_cast<float>(q.x());
    p.y = static_cast<float>(q.y());
    p.z = static_cast<float>(q.z());
  }
  return out;
}

// Captures the default logger's lines as "<level> <message>".
struct LevelCapture : ql_test::SpdlogCapture {
  LevelCapture() { spdlog::default_logger()->sinks().front()->set_pattern("%l %v"); }
  bool hasLevel(const std::string& level) const { return text().find(level + " ") != std::string::npos; }
};

}  // namespace loop_test
