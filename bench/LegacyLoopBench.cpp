/*
 * Times LoopIcp on two synthetic maps of the same hall, with 50000 and 200000 points each. The
 * source map is moved by a known offset, and each run aligns it to the target from a new LoopIcp
 * object. Only align is timed; making the clouds and setting the inputs stay outside. The printed
 * time is the mean over the runs, while iterations, score and convergence come from the last one.
 */
#include "LegacyLoopBench.h"

#include <omp.h>
#include <pcl/common/transforms.h>

#include <Eigen/Geometry>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>

#include "mapping/LoopIcp.h"

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZI>;
using ql::qlslam_mapper::LoopIcp;
using ql::qlslam_mapper::LoopIcpParams;

// `count` points spread over the faces of a 40 x 30 x 6 m hall by area, its
// centre 1 m above the sensor (no face through the origin).
Cloud::Ptr loopHall(std::size_t count, unsigned seed) {
  const float size[3] = {40.0f, 30.0f, 6.0f};
  const float areas[3] = {size[1] * size[2], size[0] * size[2], size[0] * size[1]};
  const float total = areas[0] + areas[1] + areas[2];
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  Cloud::Ptr cloud(new Cloud);
  cloud->reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Picks the face's axis in proportion to area. The areas are 180, 240 and 1200: a pick of 300
    // exceeds 180, leaves 120, and stops at axis 1. The loop ends at axis 2 even if rounding
    // leaves a remainder.
    float pick = unit(rng) * total;
    int axis = 0;
    while (axis < 2 && pick > areas[axis]) pick -= areas[axis++];
    Eigen::Vector3f q;
    for (int a = 0; a < 3; ++a) q[a] = (unit(rng) - 0.5f) * size[a];
    // Replaces the random coordinate along the chosen axis, putting the point on one of the two
    // opposite faces with 1 cm of noise.
    q[axis] = (unit(rng) < 0.5f ? -0.5f : 0.5f) * size[axis] + noise(rng);
    q.z() += 1.0f;
    pcl::PointXYZI p;
    p.getVector3fMap() = q;
    p.intensity = 1.0f;
    cloud->push_back(p);
  }
  return cloud;
}

}  // namespace

int runLegacyLoopBench() {
  LoopIcpParams p;
  p.maxIterations = 100;
  p.convergenceResidual = 1e-4f;
  p.maxNeighbourDistance = 30.0f;
  p.maxNormalAngle = 30.0f;
  p.neighbourCount = 10;
  p.maxPlaneDistance = 0.2f;
  p.transformationEpsilon = 1e-6f;
  p.matchRatioThreshold = 3.0f;
  p.maxResidual = 0.5f;
  p.maxCentroidAngle = 60.0f;
  p.smallSceneSpread = 0.25f;
  p.minMatchesPerRejection = 2.0f;
  p.smallScene = false;
  const Eigen::Affine3f off = Eigen::Translation3f(0.2f, -0.2f, 0.1f) *
                              Eigen::AngleAxisf(2.0f * static_cast<float>(M_PI) / 180.0f, Eigen::Vector3f::UnitZ());
  std::printf("loop registration, %d threads\n", omp_get_max_threads());
  for (const std::size_t n : {std::size_t{50000}, std::size_t{200000}}) {
    const Cloud::Ptr target = loopHall(n, 1);
    Cloud::Ptr source(new Cloud);
    // Another seed gives other points on the same faces, so no exact point pairs exist between the
    // maps.
    pcl::transformPointCloud(*loopHall(n, 2), *source, off);
    const int runs = n > 100000 ? 2 : 3;
    double total = 0.0;
    int iterations = 0;
    float score = 0.0f;
    bool converged = false;
    for (int r = 0; r < runs; ++r) {
      LoopIcp icp;
      icp.setParams(p);
      icp.setInputSource(source);
      icp.setInputTarget(target);
      Eigen::Matrix4f T;
      const auto t0 = std::chrono::steady_clock::now();
      score = icp.align(T);
      total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      iterations = icp.iterationCount();
      converged = icp.get_icpConvergenceFlag();
    }
    // The maximum with 1 avoids dividing by zero when no iteration was made.
    std::printf("  %zu points per map: %.1f ms per align (%d iterations, %.2f ms each), score %.5f, %s\n", n,
                total / runs, iterations, total / runs / std::max(iterations, 1), score,
                converged ? "converged" : "not converged");
  }
  return 0;
}
