#pragma once
// The RTK alignment's transform file as the tests read it: a 4 x 4 matrix
// (rotation R and translation t, row by row) and then the SLAM origin o; a
// point p maps to R (p - o) + t.
#include <Eigen/Core>

#include <filesystem>
#include <fstream>

namespace ql_test {

struct AlignmentMapping {
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero(), o = Eigen::Vector3d::Zero();
  Eigen::Vector3d operator()(const Eigen::Vector3d& p) const { return R * (p - o) + t; }
};

inline AlignmentMapping readAlignmentMapping(const std::filesystem::path& path) {
  std::ifstream in(path);
  double v[19] = {};
  for (double& x : v) in >> x;
  AlignmentMapping m;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m.R(r, c) = v[r * 4 + c];
    m.t[r] = v[r * 4 + 3];
  }
  m.o = Eigen::Vector3d(v[16], v[17], v[18]);
  return m;
}

}  // namespace ql_test
