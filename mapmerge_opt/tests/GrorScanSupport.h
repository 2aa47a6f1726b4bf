#pragma once
// Single-place scans for registration tests: a hand-held 16-ring scanner at
// rest in the survey generator's street scene, several sweeps accumulated
// while the hand sways a little, every point given in the device's nominal
// frame (as a SLAM result holds them: each sweep placed by its own pose).
#include "survey_synth/Scene.h"

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace gror_scan {

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

constexpr double kDeg = M_PI / 180.0;

// The street scene of a seed (building sizes, trunks, posts and cars move
// with it).
inline std::unique_ptr<ql::survey::Scene> streetScene(std::uint64_t seed) {
  ql::survey::SceneOptions options;
  options.preset = "street";
  options.seed = seed;
  return std::make_unique<ql::survey::Scene>(*ql::survey::Scene::create(options));
}

// Device pose at (x, y) on the street, the scanner 1.3 m above the ground,
// heading yaw_deg.
inline Eigen::Isometry3d devicePose(double x, double y, double yaw_deg) {
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translate(Eigen::Vector3d(x, y, 1.3));
  pose.rotate(Eigen::AngleAxisd(yaw_deg * kDeg, Eigen::Vector3d::UnitZ()));
  return pose;
}

struct ScanOptions {
  int sweeps = 5;                 // sweeps accumulated (0.1 s each)
  double azimuth_step_deg = 0.2;  // horizontal ray spacing
  double sway_m = 0.02;           // hand sway, one sigma, per axis
  double sway_deg = 1.0;          // hand tilt and turn, one sigma
  double range_noise_m = 0.01;    // one sigma
  double min_range_m = 0.5;
  double max_range_m = 100.0;
};

// Sweeps of a 16-ring scanner (elevations -15 .. 15 degrees in 2 degree
// steps) at `device` swayed a little, in the frame of `device`.
inline Cloud::Ptr scanAt(const ql::survey::Scene& scene, const Eigen::Isometry3d& device, std::uint64_t seed,
                         const ScanOptions& options = {}) {
  std::mt19937_64 random(seed);
  std::normal_distribution<double> unit(0.0, 1.0);
  const int steps = static_cast<int>(std::lround(360.0 / options.azimuth_step_deg));
  Cloud::Ptr cloud(new Cloud);
  for (int sweep = 0; sweep < options.sweeps; ++sweep) {
    Eigen::Isometry3d sway = Eigen::Isometry3d::Identity();
    sway.translate(options.sway_m * Eigen::Vector3d(unit(random), unit(random), unit(random)));
    sway.rotate(Eigen::AngleAxisd(options.sway_deg * kDeg * unit(random), Eigen::Vector3d::UnitZ()) *
                Eigen::AngleAxisd(options.sway_deg * kDeg * unit(random), Eigen::Vector3d::UnitY()) *
                Eigen::AngleAxisd(options.sway_deg * kDeg * unit(random), Eigen::Vector3d::UnitX()));
    const Eigen::Isometry3d sensor = device * sway;
    const double azimuth0 = options.azimuth_step_deg * std::uniform_real_distribution<double>(0.0, 1.0)(random);
    std::vector<double> noise(static_cast<std::size_t>(16 * steps));
    for (double& n : noise) n = options.range_noise_m * unit(random);
    std::vector<std::vector<Eigen::Vector3f>> rings(16);
#pragma omp parallel for num_threads(2) schedule(dynamic)
    for (int ring = 0; ring < 16; ++ring) {
      const double elevation = (-15.0 + 2.0 * ring) * kDeg;
      for (int a = 0; a < steps; ++a) {
        const double azimuth = (azimuth0 + a * options.azimuth_step_deg) * kDeg;
        const Eigen::Vector3d ray(std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth),
                                  std::sin(elevation));
        const ql::survey::RayHit hit =
            scene.cast(sensor.translation(), sensor.linear() * ray, 0.0, options.max_range_m);
        if (!hit.hit || hit.range_m < options.min_range_m) continue;
        const double range = hit.range_m + noise[static_cast<std::size_t>(ring * steps + a)];
        rings[static_cast<std::size_t>(ring)].push_back((sway * (ray * range)).cast<float>());
      }
    }
    for (const auto& ring : rings) {
      for (const Eigen::Vector3f& p : ring) cloud->push_back(pcl::PointXYZ(p.x(), p.y(), p.z()));
    }
  }
  return cloud;
}

// Translation (metres) and rotation (degrees) between two transforms.
inline std::pair<double, double> transformError(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  const Eigen::Matrix4d d = a.inverse() * b;
  const double degrees = Eigen::AngleAxisd(Eigen::Matrix3d(d.topLeftCorner<3, 3>())).angle() / kDeg;
  return {d.block<3, 1>(0, 3).norm(), degrees};
}

}  // namespace gror_scan
