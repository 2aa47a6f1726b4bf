#pragma once
// Test scene for registration: a floor with boxes of different sizes and
// turns standing on it, sampled as surface points on a regular grid. Its
// corners and edges give key points and distinctive local shapes.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cmath>

namespace gror_test {

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

// Points of the rectangle origin + s u + t v, s in [0, |u|], t in [0, |v|],
// every `step` metres.
inline void addRectangle(Cloud& cloud, const Eigen::Vector3f& origin, const Eigen::Vector3f& u,
                         const Eigen::Vector3f& v, float step) {
  const int nu = static_cast<int>(std::floor(u.norm() / step));
  const int nv = static_cast<int>(std::floor(v.norm() / step));
  for (int i = 0; i <= nu; ++i) {
    for (int j = 0; j <= nv; ++j) {
      const Eigen::Vector3f p = origin + (static_cast<float>(i) * step) * u.normalized() +
                                (static_cast<float>(j) * step) * v.normalized();
      cloud.push_back(pcl::PointXYZ(p.x(), p.y(), p.z()));
    }
  }
}

// The four sides and the top of a box standing on z = 0 with its corner at
// (x, y), turned by yaw about that corner.
inline void addBox(Cloud& cloud, float x, float y, float yaw, const Eigen::Vector3f& size, float step) {
  const Eigen::Matrix3f r = Eigen::AngleAxisf(yaw, Eigen::Vector3f::UnitZ()).toRotationMatrix();
  const Eigen::Vector3f ex = r * Eigen::Vector3f(size.x(), 0, 0);
  const Eigen::Vector3f ey = r * Eigen::Vector3f(0, size.y(), 0);
  const Eigen::Vector3f ez(0, 0, size.z());
  const Eigen::Vector3f o(x, y, 0);
  addRectangle(cloud, o, ex, ez, step);
  addRectangle(cloud, o, ey, ez, step);
  addRectangle(cloud, o + ex, ey, ez, step);
  addRectangle(cloud, o + ey, ex, ez, step);
  addRectangle(cloud, o + ez, ex, ey, step);
}

// A 10 m x 8 m floor with six boxes.
inline Cloud boxScene(float step = 0.05f) {
  Cloud cloud;
  addRectangle(cloud, Eigen::Vector3f(0, 0, 0), Eigen::Vector3f(10, 0, 0), Eigen::Vector3f(0, 8, 0), step);
  addBox(cloud, 1.0f, 1.0f, 0.0f, Eigen::Vector3f(1.0f, 0.6f, 0.8f), step);
  addBox(cloud, 4.0f, 1.5f, 0.4f, Eigen::Vector3f(0.5f, 1.5f, 1.2f), step);
  addBox(cloud, 7.0f, 1.0f, -0.3f, Eigen::Vector3f(1.5f, 1.0f, 0.4f), step);
  addBox(cloud, 2.0f, 5.0f, 0.9f, Eigen::Vector3f(0.8f, 0.8f, 2.0f), step);
  addBox(cloud, 5.5f, 5.5f, 0.0f, Eigen::Vector3f(2.0f, 0.4f, 0.6f), step);
  addBox(cloud, 8.0f, 4.0f, 1.2f, Eigen::Vector3f(0.7f, 1.2f, 1.0f), step);
  cloud.width = static_cast<std::uint32_t>(cloud.size());
  cloud.height = 1;
  return cloud;
}

inline Cloud::Ptr transformed(const Cloud& cloud, const Eigen::Matrix4f& m) {
  Cloud::Ptr out(new Cloud);
  for (const auto& p : cloud) {
    const Eigen::Vector4f q = m * Eigen::Vector4f(p.x, p.y, p.z, 1.0f);
    out->push_back(pcl::PointXYZ(q.x(), q.y(), q.z()));
  }
  return out;
}

}  // namespace gror_test
