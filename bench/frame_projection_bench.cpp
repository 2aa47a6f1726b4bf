// Times the frame point projection (without and with the camera-frame list)
// and the occlusion filter for 1 and 5 million selected points at 6 threads
// (ms per frame), next to a plain FLANN 27-nearest query of the same pixel
// cloud (the floor of the filter's search).
//   frame_projection_bench [repeats]   (default 3)
#include <omp.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "FramePointProjection.h"
#include "OcclusionFilter.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A room-sized scene around the camera: points 2 to 20 m away in every
// direction.
std::vector<cloudtint::ColoringPoint> scene(std::size_t count) {
  // The fixed seed gives the same cloud for a given count on every run, so timings can be compared
  // between builds.
  std::mt19937 rng(1);
  std::normal_distribution<double> n;
  std::uniform_real_distribution<double> range(2.0, 20.0);
  std::vector<cloudtint::ColoringPoint> cloud(count);
  for (auto& p : cloud) {
    // Three independent normal draws point in a uniformly random direction. Dividing the drawn
    // range by their length makes that range the point's distance: draws (1, 2, 2) have length 3,
    // so a range of 6 scales them by 2 to (2, 4, 4), 6 m away.
    const double x = n(rng), y = n(rng), z = n(rng);
    const double scale = range(rng) / std::sqrt(x * x + y * y + z * z);
    p.x = x * scale;
    p.y = y * scale;
    p.z = z * scale;
  }
  return cloud;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, so each minimum below is replaced by
  // at least one real time.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  omp_set_num_threads(6);
  std::printf("6 threads, best of %d, ms per frame\n", repeats);
  std::printf("%10s %12s %12s %12s %12s\n", "points", "projection", "+camera", "filter", "FLANN 27-NN");
  for (const std::size_t count : {std::size_t(1000000), std::size_t(5000000)}) {
    const auto cloud = scene(count);
    // The identity list selects the whole cloud.
    cloudtint::SelectedIndexList all(count);
    for (std::size_t i = 0; i < count; ++i) all[i] = static_cast<std::int32_t>(i);
    double project = 1e300, keep = 1e300, filter = 1e300, flann = 1e300;
    for (int r = 0; r < repeats; ++r) {
      auto start = Clock::now();
      cloudtint::projectFramePoints(cloud, all, Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity(),
                                    Eigen::Matrix4d::Identity(), cloudtint::cameraIntrinsics{}, {}, false);
      project = std::min(project, millisecondsSince(start));
      // Declared inside the loop so that each run starts with an empty list; the filter below
      // takes it together with the pixels of the same call.
      cloudtint::CameraPointList camera;
      start = Clock::now();
      cloudtint::PixelList pixels = cloudtint::projectFramePointsKeepCamera(
          cloud, all, Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity(), Eigen::Matrix4d::Identity(), camera,
          false, cloudtint::cameraIntrinsics{}, {});
      keep = std::min(keep, millisecondsSince(start));

      // Built before the clock restarts. With z at 0 the tree's 3D distances are pixel distances.
      auto imageCloud = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
      for (const auto& px : pixels) imageCloud->push_back(pcl::PointXYZ(float(px.col), float(px.row), 0.0f));
      start = Clock::now();
      // The FLANN time covers building the tree as well as the queries.
      pcl::KdTreeFLANN<pcl::PointXYZ> tree(true);
      tree.setInputCloud(imageCloud);
#pragma omp parallel
      {
        // Each thread needs its own result buffers, because every query overwrites them.
        std::vector<int> found;
        std::vector<float> squared;
#pragma omp for schedule(static)
        // Queries go by index into the pixel cloud, so this relies on one pixel per selected
        // point.
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(count); ++i)
          tree.nearestKSearch(static_cast<int>(i), 27, found, squared);
      }
      flann = std::min(flann, millisecondsSince(start));

      // Copied outside the timed span, which keeps `all` intact for the next repeat.
      cloudtint::SelectedIndexList indices = all;
      start = Clock::now();
      cloudtint::filterOccludedPoints(pixels, camera, indices);
      filter = std::min(filter, millisecondsSince(start));
    }
    std::printf("%10zu %12.1f %12.1f %12.1f %12.1f\n", count, project, keep, filter, flann);
  }
  return 0;
}
