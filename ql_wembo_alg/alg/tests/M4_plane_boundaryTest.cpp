// The plane and boundary check on synthetic floor-and-wall scans.
#include <cmath>
#include <set>
#include <tuple>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <pcl/features/boundary.h>
#include <pcl/features/normal_3d.h>
#include <pcl/search/kdtree.h>
#include <pcl/segmentation/sac_segmentation.h>

#include "wembo_refine/M4_data_wrapper.h"

namespace {

using ScanCloud = M4_data_wrapper::ScanCloud;

pcl::PointXYZINormal scan_point(double x, double y, double z, float intensity, float curvature) {
  pcl::PointXYZINormal p;
  p.x = static_cast<float>(x);
  p.y = static_cast<float>(y);
  p.z = static_cast<float>(z);
  p.normal_x = p.normal_y = p.normal_z = 0.0f;
  p.intensity = intensity;
  p.curvature = curvature;
  return p;
}

constexpr double kFloorZ = -1.5;
constexpr double kWallX = 4.0;

// Floor z = -1.5 and wall x = 4, sampled on a grid that every scan shifts a
// little, so that stacked scans form dense planes. Scans from
// `rolled_from` on are turned by `roll_deg` about x. Two far points on the x
// axis lie exactly 30 m and just inside 30 m away; a roll about x and the
// grid's roll corrections leave them where they are, so the 30 m cut is exact
// for every scan.
struct Room {
  Room(std::size_t scans, std::size_t rolled_from, double roll_deg) {
    for (std::size_t s = 0; s < scans; ++s) {
      auto scan = std::make_shared<ScanCloud>();
      const double dx = (s % 7) * 0.07;
      const double dy = (s % 11) * 0.045;
      const float intensity = 10.0f + static_cast<float>(s % 3);
      for (double x = -6.0; x < 3.9; x += 0.5)
        for (double y = -8.0; y <= 8.0; y += 0.5)
          scan->points.push_back(scan_point(x + dx, y + dy, kFloorZ, intensity, 0.25f));
      for (double y = -5.0; y <= 5.0; y += 0.5)
        for (double z = -1.0; z <= 2.0; z += 0.4) scan->points.push_back(scan_point(kWallX, y + dy, z + dx, intensity, 0.5f));
      scan->points.push_back(scan_point(30.0, 0.0, 0.0, 77.0f, 1.0f));   // exactly 30 m
      scan->points.push_back(scan_point(29.99, 0.0, 0.0, 78.0f, 1.0f));  // inside
      if (s >= rolled_from) {
        const Eigen::Matrix3f r = Eigen::AngleAxisf(static_cast<float>(roll_deg * M_PI / 180.0), Eigen::Vector3f::UnitX())
                                      .toRotationMatrix();
        for (auto& p : scan->points) p.getVector3fMap() = r * p.getVector3fMap();
      }
      queue.push_back(scan);
    }
  }
  M4_data_wrapper::ScanQueue queue;
};

void attach(M4_data_wrapper& w, M4_data_wrapper::ScanQueue& queue, std::mutex& mutex) {
  w.lidar_buffer = &queue;
  w.buffer_mutex = &mutex;
}

}  // namespace

TEST(CheckPlaneBoundary, RolledScansAreTurnedBackOntoTheFlatFloor) {
  Room room(240, 200, 0.1);
  // Scans outside positions 160..219 carry a mark that must not show up.
  for (std::size_t s = 0; s < room.queue.size(); ++s) {
    if (s < 160 || s >= 220) {
      for (auto& p : room.queue[s]->points) p.intensity = 99.0f;
    }
  }
  std::mutex mutex;
  M4_data_wrapper w;
  attach(w, room.queue, mutex);
  ScanCloud result;
  ASSERT_TRUE(w.check_plane_boundary(&result));

  std::size_t expected = 0;
  for (std::size_t s = 160; s < 220; ++s) expected += room.queue[s]->size() - 1;  // the 30 m point goes
  ASSERT_EQ(result.size(), expected);
  EXPECT_EQ(result.width, expected);
  EXPECT_EQ(result.height, 1u);

  std::size_t floor_points = 0;
  std::set<float> intensities;
  for (const auto& p : result.points) {
    intensities.insert(p.intensity);
    if (std::abs(p.z - kFloorZ) < 0.1 && p.x < 3.95f) {
      ++floor_points;
      ASSERT_NEAR(p.z, kFloorZ, 0.002) << p.x << " " << p.y;
    }
    const float range = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    EXPECT_LT(range, 30.0f);
  }
  EXPECT_GT(floor_points, 30000u);
  // The scans' own intensities; never the queue positions used in the search.
  EXPECT_EQ(intensities, (std::set<float>{10.0f, 11.0f, 12.0f, 78.0f}));
}

TEST(CheckPlaneBoundary, UnrolledScansKeepTheirPoints) {
  // Without injected roll every scan keeps (very nearly) its own points: the
  // chosen cell is the one at roll and pitch ~0.
  Room room(220, 220, 0.0);
  std::mutex mutex;
  M4_data_wrapper w;
  attach(w, room.queue, mutex);
  ScanCloud result;
  ASSERT_TRUE(w.check_plane_boundary(&result));
  std::size_t i = 0;
  for (std::size_t s = 160; s < 220; ++s) {
    for (const auto& p : room.queue[s]->points) {
      if (p.intensity == 77.0f) continue;
      ASSERT_LT(i, result.size());
      EXPECT_NEAR(result.points[i].x, p.x, 1e-5);
      EXPECT_NEAR(result.points[i].y, p.y, 1e-5);
      EXPECT_NEAR(result.points[i].z, p.z, 1e-5);
      EXPECT_EQ(result.points[i].curvature, p.curvature);
      ++i;
    }
  }
  EXPECT_EQ(i, result.size());
}

TEST(CheckPlaneBoundary, NoPlaneGivesIdentityCorrections) {
  struct Case {
    const char* what;
    bool far_only;
  };
  for (const Case& c : {Case{"all points beyond 10 m", true}, Case{"no points near", false}}) {
    M4_data_wrapper::ScanQueue queue;
    for (int s = 0; s < 220; ++s) {
      auto scan = std::make_shared<ScanCloud>();
      if (c.far_only) {
        for (int k = 0; k < 50; ++k) scan->points.push_back(scan_point(12.0 + 0.1 * k, 0.3 * s, 1.0 * (k % 5), 3.0f, 0.0f));
      } else {
        scan->points.push_back(scan_point(1.0, 2.0, 3.0, 4.0f, 0.0f));  // one point per scan: no plane of 60
      }
      queue.push_back(scan);
    }
    std::mutex mutex;
    M4_data_wrapper w;
    attach(w, queue, mutex);
    ScanCloud result;
    ASSERT_TRUE(w.check_plane_boundary(&result)) << c.what;
    std::size_t i = 0;
    for (int s = 160; s < 220; ++s) {
      for (const auto& p : queue[s]->points) {
        if (!(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) < 30.0f)) continue;
        ASSERT_LT(i, result.size()) << c.what;
        EXPECT_EQ(result.points[i].getVector3fMap(), p.getVector3fMap()) << c.what;
        ++i;
      }
    }
    EXPECT_EQ(i, result.size()) << c.what;
  }
}

TEST(ExtractBoundaryPoints, SameBoundaryAsTheLibrarysRadiusNormals) {
  // A noisy floor with a hole and a sparse patch, stacked three times: the
  // boundary is what the library's normal estimation (0.1 m) and boundary
  // estimation (100 neighbours, 0.6 pi) find.
  auto floor = std::make_shared<ScanCloud>();
  std::uint32_t state = 7;
  const auto noise = [&state] {
    state = state * 1664525u + 1013904223u;
    return (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.004;
  };
  for (int copy = 0; copy < 3; ++copy)
    for (double x = -1.0; x <= 1.0; x += 0.02)
      for (double y = -1.0; y <= 1.0; y += 0.02) {
        if (x * x + y * y < 0.09) continue;                             // the hole
        if (x > 0.6 && y > 0.6 && std::fmod(x * 100, 6) > 1) continue;  // the sparse patch
        floor->points.push_back(scan_point(x + noise(), y + noise(), kFloorZ + noise(), 10.0f, 0.0f));
      }
  floor->width = static_cast<std::uint32_t>(floor->points.size());
  floor->height = 1;

  pcl::NormalEstimation<pcl::PointXYZINormal, pcl::Normal> ne;
  auto normals = std::make_shared<pcl::PointCloud<pcl::Normal>>();
  ne.setSearchMethod(std::make_shared<pcl::search::KdTree<pcl::PointXYZINormal>>());
  ne.setInputCloud(floor);
  ne.setRadiusSearch(0.1);
  ne.compute(*normals);
  pcl::BoundaryEstimation<pcl::PointXYZINormal, pcl::Normal, pcl::Boundary> be;
  pcl::PointCloud<pcl::Boundary> flags;
  be.setInputCloud(floor);
  be.setInputNormals(normals);
  be.setSearchMethod(std::make_shared<pcl::search::KdTree<pcl::PointXYZINormal>>());
  be.setKSearch(100);
  be.setAngleThreshold(static_cast<float>(0.6 * M_PI));
  be.compute(flags);
  std::set<std::tuple<float, float, float>> expected, got;
  for (std::size_t i = 0; i < floor->size(); ++i)
    if (flags[i].boundary_point) expected.insert({floor->points[i].x, floor->points[i].y, floor->points[i].z});
  const ScanCloud::Ptr boundary = M4_data_wrapper::extract_boundary_points(floor);
  for (const auto& p : boundary->points) got.insert({p.x, p.y, p.z});
  EXPECT_GT(expected.size(), 300u);
  EXPECT_EQ(got, expected);
}

TEST(PlaneDistanceSpread, PopulationSpreadAndNoPoints) {
  pcl::ModelCoefficients plane;
  plane.values = {0.0f, 0.0f, 2.0f, 0.0f};  // z = 0, unnormalised
  ScanCloud points;
  for (double z : {1.0, 2.0, 3.0, 4.0}) points.push_back(scan_point(0, 0, z, 0, 0));
  // Distances 1..4: population standard deviation sqrt(1.25).
  EXPECT_NEAR(M4_data_wrapper::plane_distance_spread(points, plane, Eigen::Matrix4f::Identity()), std::sqrt(1.25), 1e-9);
  EXPECT_TRUE(std::isnan(M4_data_wrapper::plane_distance_spread(ScanCloud(), plane, Eigen::Matrix4f::Identity())));
}

TEST(SegmentPlane, SameInliersAndPlaneAsTheLibrarysSegmentationWithNormals) {
  // A noisy floor and wall with scattered clutter; the plane is what the
  // library's segmentation with normals (20 neighbours, weight 0.2, 0.3 m,
  // 100 iterations, refined) finds, to the bit, whichever plane wins. A flat
  // layer parallel to the floor, nearer than the threshold but farther than
  // half of it, counts towards the floor: with it the floor outnumbers the
  // wall, without it the wall would win.
  struct Case {
    const char* what;
    double wall_share;  // wall points per floor point
    int clutter;        // points scattered through the room
    double layer_m;     // height of a flat layer above the floor (0: none)
  };
  const Case cases[] = {{"floor wins", 0.3, 300, 0.0},
                        {"wall wins", 3.0, 300, 0.0},
                        {"mostly clutter", 0.2, 4000, 0.0},
                        {"floor and its layer win", 1.5, 300, 0.27}};
  for (const Case& c : cases) {
    std::uint32_t state = 11;
    const auto unit = [&state] {
      state = state * 1664525u + 1013904223u;
      return static_cast<double>(state >> 8) / 16777216.0;
    };
    auto cloud = std::make_shared<ScanCloud>();
    for (double x = -3.0; x <= 3.0; x += 0.1)
      for (double y = -3.0; y <= 3.0; y += 0.1) {
        cloud->points.push_back(scan_point(x, y, kFloorZ + (unit() - 0.5) * 0.02, 10.0f, 0.0f));
        if (c.layer_m > 0.0) cloud->points.push_back(scan_point(x, y, kFloorZ + c.layer_m, 10.0f, 0.0f));
        if (unit() < c.wall_share)
          cloud->points.push_back(scan_point(kWallX + (unit() - 0.5) * 0.02, y, kFloorZ + (x + 3.0) * 0.5, 10.0f, 0.0f));
        if (unit() < c.wall_share - 1.0)
          cloud->points.push_back(scan_point(kWallX + (unit() - 0.5) * 0.02, y + 0.05, kFloorZ + (x + 3.05) * 0.5, 10.0f, 0.0f));
        if (unit() < c.wall_share - 2.0)
          cloud->points.push_back(scan_point(kWallX + (unit() - 0.5) * 0.02, y, kFloorZ + (x + 3.02) * 0.5, 10.0f, 0.0f));
      }
    for (int i = 0; i < c.clutter; ++i)
      cloud->points.push_back(scan_point(unit() * 7.0 - 3.0, unit() * 6.0 - 3.0, kFloorZ + unit() * 3.0, 10.0f, 0.0f));
    cloud->width = static_cast<std::uint32_t>(cloud->points.size());
    cloud->height = 1;

    pcl::NormalEstimation<pcl::PointXYZINormal, pcl::Normal> ne;
    auto normals = std::make_shared<pcl::PointCloud<pcl::Normal>>();
    ne.setSearchMethod(std::make_shared<pcl::search::KdTree<pcl::PointXYZINormal>>());
    ne.setInputCloud(cloud);
    ne.setKSearch(20);
    ne.compute(*normals);
    pcl::SACSegmentationFromNormals<pcl::PointXYZINormal, pcl::Normal> seg;
    seg.setOptimizeCoefficients(true);
    seg.setModelType(pcl::SACMODEL_NORMAL_PLANE);
    seg.setMethodType(pcl::SAC_RANSAC);
    seg.setNormalDistanceWeight(0.2);
    seg.setDistanceThreshold(0.3);
    seg.setMaxIterations(100);
    seg.setProbability(0.99);
    seg.setInputCloud(cloud);
    seg.setInputNormals(normals);
    pcl::PointIndices expected;
    pcl::ModelCoefficients expected_plane;
    seg.segment(expected, expected_plane);

    pcl::ModelCoefficients plane;
    const pcl::PointIndices got = M4_data_wrapper::segment_plane(cloud, plane);
    ASSERT_EQ(expected_plane.values.size(), 4u) << c.what;
    EXPECT_EQ(plane.values, expected_plane.values) << c.what;
    EXPECT_EQ(got.indices, expected.indices) << c.what;
    if (c.layer_m > 0.0) EXPECT_GT(std::abs(plane.values[2]), 0.99f) << c.what << ": the floor's plane";
  }
}
