#pragma once
// Open3D registration as a test oracle: files exchanged with a script run
// in an oracle folder (clouds as "x y z" lines, the resulting 4x4 matrix as
// 16 numbers) and the point-to-plane ICP script.
#include "ql_test/PythonOracle.h"

#include <pcl/point_cloud.h>

#include <Eigen/Core>

#include <fstream>
#include <string>

namespace ql_test {

// Point-to-plane ICP from the identity (normals from 10 neighbours, pairs
// within 0.5 m) of source.txt onto target.txt; writes open3d.txt.
inline const char* const kOpen3dPointToPlaneIcp = R"(
import numpy as np, open3d as o3d
reg = o3d.pipelines.registration
def cloud(name):
    c = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(np.loadtxt(name)))
    c.estimate_normals(o3d.geometry.KDTreeSearchParamKNN(knn=10))
    return c
result = reg.registration_icp(cloud('source.txt'), cloud('target.txt'), 0.5, np.eye(4),
                              reg.TransformationEstimationPointToPlane(),
                              reg.ICPConvergenceCriteria(relative_fitness=1e-12, relative_rmse=1e-12, max_iteration=100))
np.savetxt('open3d.txt', result.transformation, fmt='%.17g')
)";

template <typename Point>
void writeXyz(const PythonOracle& oracle, const std::string& name, const pcl::PointCloud<Point>& cloud) {
  std::ofstream f(oracle.path(name));
  f.precision(9);
  for (const auto& p : cloud.points) f << p.x << ' ' << p.y << ' ' << p.z << '\n';
}

// False when the file lacks any of the 16 numbers.
inline bool readMatrix4d(const PythonOracle& oracle, const std::string& name, Eigen::Matrix4d& m) {
  std::ifstream in(oracle.path(name));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (!(in >> m(r, c))) return false;
  return true;
}

}  // namespace ql_test
