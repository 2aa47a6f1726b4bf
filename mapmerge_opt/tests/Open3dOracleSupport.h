#pragma once
// Files exchanged with an Open3D registration run in a Python oracle folder:
// clouds as "x y z" lines, the resulting 4x4 matrix as 16 numbers.
#include "ql_test/PythonOracle.h"

#include <pcl/point_cloud.h>

#include <Eigen/Core>

#include <fstream>
#include <string>

namespace oracle_test {

template <typename Point>
void writeXyz(const ql_test::PythonOracle& oracle, const std::string& name, const pcl::PointCloud<Point>& cloud) {
  std::ofstream f(oracle.path(name));
  f.precision(9);
  for (const auto& p : cloud.points) f << p.x << ' ' << p.y << ' ' << p.z << '\n';
}

// False when the file lacks any of the 16 numbers.
inline bool readMatrix4d(const ql_test::PythonOracle& oracle, const std::string& name, Eigen::Matrix4d& m) {
  std::ifstream in(oracle.path(name));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(in >> m(r, c))) return false;
  return true;
}

}  // namespace oracle_test
