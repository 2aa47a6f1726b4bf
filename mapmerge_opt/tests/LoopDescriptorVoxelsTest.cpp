// Voxels, planes and corners of the merge's descriptor database: voxel
// indices and the key hash (against numpy), the plane fit (against numpy's
// eigh), one-thread and parallel runs, the face links, the projection and
// corner rules, suppression and the corner cap.
#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "LoopDescriptorTestSupport.h"
#include "loop/LoopDescriptorDb.h"
#include "ql_test/PythonOracle.h"

#include <gtest/gtest.h>

namespace {

using descriptor_test::corner;
using descriptor_test::handHeldConfig;
using mapmerge::descriptor_key_hash;
using mapmerge::DescriptorCloud;
using mapmerge::DescriptorKey;
using mapmerge::DescriptorKeyHash;
using mapmerge::DescriptorPoint;
using mapmerge::DescriptorVoxel;
using mapmerge::DescriptorVoxelTable;
using mapmerge::KeyFrameCloud;
using mapmerge::LoopDescriptor;
using mapmerge::LoopDescriptorConfig;
using mapmerge::LoopDescriptorDb;
using mapmerge::VoxelKey;
using mapmerge::VoxelPlane;

KeyFrameCloud cloudOf(const std::vector<Eigen::Vector3d>& pts) {
  return *descriptor_test::keyFrameCloud(pts, Eigen::Isometry3d::Identity());
}

TEST(DescriptorVoxels, IndexLowersNegativeCoordinatesAndSkipsUnusablePoints) {
  LoopDescriptorConfig cfg;  // voxel_size 1.0
  LoopDescriptorDb db(cfg);
  const struct {
    float coordinate;
    std::int64_t index;
  } cases[] = {{-2.0f, -3}, {-1.5f, -2}, {-0.25f, -1}, {0.0f, 0}, {0.5f, 0}, {1.0f, 1}, {3.75f, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.coordinate);
    KeyFrameCloud cloud = cloudOf({Eigen::Vector3d(c.coordinate, 0.5, c.coordinate)});
    DescriptorVoxelTable table;
    db.build_voxel_map(cloud, table);
    ASSERT_EQ(table.size(), 1u);
    const VoxelKey key = table.entries()[0].first;
    EXPECT_EQ(key.x, c.index);
    EXPECT_EQ(key.y, 0);
    EXPECT_EQ(key.z, c.index);
  }
  // A point with a coordinate that is not a number, or too far out for a
  // voxel index, never reaches the table.
  KeyFrameCloud bad = cloudOf({Eigen::Vector3d(0.5, 0.5, 0.5)});
  pcl::PointXYZI q = bad.points[0];
  q.y = std::numeric_limits<float>::quiet_NaN();
  bad.push_back(q);
  q.y = 0.5f;
  q.z = 1e30f;
  bad.push_back(q);
  DescriptorVoxelTable table;
  db.build_voxel_map(bad, table);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table.entries()[0].second->points.size(), 1u);
}

TEST(DescriptorVoxels, KeyHashEqualsNumpyInt64WithFmod) {
  const std::int64_t keys[][3] = {{0, 0, 0},
                                  {1, 2, 3},
                                  {-1, -2, -3},
                                  {-7, 5, -11},
                                  {123456, -98765, 4321},
                                  {-86135, 86135, -86136},
                                  {3000000000LL, -4000000000LL, 5000000000LL},
                                  {-9000000000000LL, 12, -70000000000000LL},
                                  {1, 2, 90000000000000LL}};  // z * P wraps around
  ql_test::PythonOracle oracle;
  {
    std::ofstream f(oracle.path("keys.txt"));
    for (const auto& k : keys) f << k[0] << ' ' << k[1] << ' ' << k[2] << '\n';
  }
  ASSERT_EQ(oracle.run(R"(
import numpy as np
k = np.loadtxt('keys.txt', dtype=np.int64, ndmin=2)
P = np.int64(116101); M = np.int64(10**10)
with np.errstate(over='ignore'):
    h = np.fmod((np.fmod(k[:, 2] * P, M) + k[:, 1]) * P, M) + k[:, 0]
np.savetxt('hash.txt', h, fmt='%d')
)"),
            0)
      << oracle.log();
  std::ifstream in(oracle.path("hash.txt"));
  for (const auto& k : keys) {
    std::int64_t expected = 0;
    ASSERT_TRUE(in >> expected);
    EXPECT_EQ(descriptor_key_hash(k[0], k[1], k[2]), expected) << k[0] << ' ' << k[1] << ' ' << k[2];
  }
  // Descriptor keys hash and compare by their rounded sides only.
  LoopDescriptor a, b;
  a.side_lengths = Eigen::Vector3d(10.49, 20.5, 30.2);
  b.side_lengths = Eigen::Vector3d(9.5, 20.6, 29.9);
  a.angles = Eigen::Vector3d(4.9, 0.2, 1.7);
  b.angles = Eigen::Vector3d(0.1, 3.3, 2.9);
  const DescriptorKey ka = DescriptorKey::of(a), kb = DescriptorKey::of(b);
  EXPECT_EQ(ka.x, 10);
  EXPECT_EQ(ka.y, 21);
  EXPECT_EQ(ka.z, 30);
  EXPECT_EQ(ka.a, 4);
  EXPECT_EQ(kb.a, 0);
  EXPECT_TRUE(ka == kb);
  EXPECT_EQ(DescriptorKeyHash()(ka), DescriptorKeyHash()(kb));
}

// n points of the plane z = 0.3 x + 0.1 y + 0.4 inside voxel (0, 0, 0), with
// `noise` along z.
std::vector<Eigen::Vector3d> planePatch(int n, double noise) {
  descriptor_test::Jitter jitter(3);
  std::vector<Eigen::Vector3d> pts;
  for (int i = 0; i < n; ++i) {
    const double x = 0.5 + 0.45 * jitter.next(), y = 0.5 + 0.45 * jitter.next();
    pts.emplace_back(x, y, 0.3 * x + 0.1 * y + 0.4 + noise * jitter.next());
  }
  return pts;
}

TEST(DescriptorVoxels, PlaneFitNeedsMoreThanInitNumPointsAndMatchesNumpyEigh) {
  LoopDescriptorConfig cfg;
  LoopDescriptorDb db(cfg);
  for (int n : {cfg.voxel_init_num, cfg.voxel_init_num + 1}) {
    SCOPED_TRACE(n);
    DescriptorVoxelTable table;
    db.build_voxel_map(cloudOf(planePatch(n, 0.0)), table);
    ASSERT_EQ(table.size(), 1u);
    const VoxelPlane& p = *table.entries()[0].second->plane;
    EXPECT_EQ(p.is_plane, n > cfg.voxel_init_num);
    EXPECT_EQ(p.points_size, n > cfg.voxel_init_num ? n : 0);
  }

  // A noisy patch of 200 points: normal within 1 degree of numpy's smallest
  // eigenvector of the same covariance.
  const std::vector<Eigen::Vector3d> patch = planePatch(200, 0.02);
  DescriptorVoxelTable table;
  const KeyFrameCloud cloud = cloudOf(patch);
  db.build_voxel_map(cloud, table);
  ASSERT_EQ(table.size(), 1u);
  const VoxelPlane& p = *table.entries()[0].second->plane;
  ASSERT_TRUE(p.is_plane);
  ql_test::PythonOracle oracle;
  {
    std::ofstream f(oracle.path("pts.txt"));
    f.precision(9);
    for (const auto& q : cloud.points) f << q.x << ' ' << q.y << ' ' << q.z << '\n';
  }
  ASSERT_EQ(oracle.run(R"(
import numpy as np
p = np.loadtxt('pts.txt').astype(np.float32).astype(np.float64)
c = p.mean(axis=0)
w, v = np.linalg.eigh(np.cov(p.T, bias=True))
np.savetxt('out.txt', np.concatenate([v[:, 0], c, [w[0], np.sqrt(w[2])]]))
)"),
            0)
      << oracle.log();
  std::ifstream in(oracle.path("out.txt"));
  double o[8];
  for (double& x : o) ASSERT_TRUE(in >> x);
  const Eigen::Vector3d numpy_normal(o[0], o[1], o[2]);
  const double angle = std::acos(std::min(1.0, std::fabs(numpy_normal.dot(p.normal))));
  EXPECT_LT(angle, M_PI / 180.0);
  EXPECT_NEAR(p.normal.norm(), 1.0, 1e-9);
  EXPECT_TRUE(p.center.isApprox(Eigen::Vector3d(o[3], o[4], o[5]), 1e-9));
  EXPECT_NEAR(p.min_eigen_value, o[6], 1e-6);
  EXPECT_NEAR(p.radius, o[7], 1e-5);
  EXPECT_NEAR(p.intercept, -p.normal.dot(p.center), 1e-6);
  EXPECT_EQ(p.center_point.x, static_cast<float>(p.center.x()));
  EXPECT_EQ(p.center_point.normal_z, static_cast<float>(p.normal.z()));
}

// Everything the extraction of the room leaves behind, for comparisons.
struct Extraction {
  std::vector<VoxelPlane> planes;
  DescriptorCloud plane_cloud, corners;
  std::vector<LoopDescriptor> descriptors;
};

Extraction extractRoom() {
  LoopDescriptorDb db(handHeldConfig());
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() = Eigen::Vector3d(5.5, 4.2, 1.4);
  pose.linear() = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const KeyFrameCloud::Ptr cloud = descriptor_test::keyFrameCloud(descriptor_test::furnishedRoom(), pose);
  Extraction e;
  DescriptorVoxelTable table;
  db.build_voxel_map(*cloud, table);
  for (const auto& entry : table.entries()) e.planes.push_back(*entry.second->plane);
  db.extract_descriptors(cloud, e.descriptors);
  e.plane_cloud = *db.plane_clouds.at(0);
  e.corners = *db.corner_clouds.at(0);
  return e;
}

bool samePoints(const DescriptorCloud& a, const DescriptorCloud& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& p = a.points[i];
    const auto& q = b.points[i];
    if (p.x != q.x || p.y != q.y || p.z != q.z || p.normal_x != q.normal_x || p.normal_y != q.normal_y ||
        p.normal_z != q.normal_z || p.intensity != q.intensity)
      return false;
  }
  return true;
}

TEST(DescriptorVoxels, ParallelExtractionEqualsOneThreadRun) {
  Extraction one;
  {
    oneapi::tbb::global_control single(oneapi::tbb::global_control::max_allowed_parallelism, 1);
    one = extractRoom();
  }
  const Extraction many = extractRoom();
  ASSERT_EQ(one.planes.size(), many.planes.size());
  int plane_voxels = 0;
  for (std::size_t i = 0; i < one.planes.size(); ++i) {
    const VoxelPlane &a = one.planes[i], &b = many.planes[i];
    ASSERT_EQ(a.is_plane, b.is_plane) << i;
    EXPECT_EQ(a.points_size, b.points_size);
    EXPECT_EQ(a.normal, b.normal);
    EXPECT_EQ(a.center, b.center);
    EXPECT_EQ(a.covariance, b.covariance);
    EXPECT_EQ(a.min_eigen_value, b.min_eigen_value);
    EXPECT_EQ(a.radius, b.radius);
    plane_voxels += a.is_plane;
  }
  EXPECT_GT(plane_voxels, 10);
  EXPECT_EQ(static_cast<std::size_t>(plane_voxels), one.plane_cloud.size());
  // Corners and triangles repeat too: the voxels are walked in the order
  // they were created, whatever the hash table's own order.
  EXPECT_GT(one.corners.size(), 10u);
  EXPECT_TRUE(samePoints(one.plane_cloud, many.plane_cloud));
  EXPECT_TRUE(samePoints(one.corners, many.corners));
  ASSERT_EQ(one.descriptors.size(), many.descriptors.size());
  for (std::size_t i = 0; i < one.descriptors.size(); ++i) {
    EXPECT_EQ(one.descriptors[i].vertex_a, many.descriptors[i].vertex_a);
    EXPECT_EQ(one.descriptors[i].side_lengths, many.descriptors[i].side_lengths);
  }
}

// A 2 x 1 floor of plane voxels (0,0,0) and (1,0,0) at z = 0.5, and above
// the first one a non-plane voxel (0,0,1) of `above` points spread over the
// cube z in [1, 2).
std::vector<Eigen::Vector3d> floorWithClutter(int above) {
  std::vector<Eigen::Vector3d> pts;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 10; ++j) pts.emplace_back(0.05 + 0.1 * i, 0.05 + 0.1 * j, 0.5);
  descriptor_test::Jitter jitter(11);
  for (int i = 0; i < above; ++i)
    pts.emplace_back(0.5 + 0.45 * jitter.next(), 0.5 + 0.45 * jitter.next(), 1.5 + 0.45 * jitter.next());
  return pts;
}

TEST(DescriptorVoxels, FaceLinksAndTheTenPointProjectionRule) {
  LoopDescriptorConfig cfg;
  cfg.plane_merge_normal_thre = 0.1;
  cfg.proj_dis_min = 0.2;
  cfg.corner_thre = 1.0;
  cfg.non_max_suppression_radius = 0.01;
  LoopDescriptorDb db(cfg);
  for (int above : {10, 11}) {
    SCOPED_TRACE(above);
    DescriptorVoxelTable table;
    db.build_voxel_map(cloudOf(floorWithClutter(above)), table);
    db.connect_plane_voxels(table);
    DescriptorVoxel* a = table.find({0, 0, 0});
    DescriptorVoxel* b = table.find({1, 0, 0});
    DescriptorVoxel* up = table.find({0, 0, 1});
    ASSERT_TRUE(a && b && up);
    ASSERT_TRUE(a->plane->is_plane && b->plane->is_plane);
    ASSERT_FALSE(up->plane->is_plane);
    // Coplanar neighbours link both ways along +x / -x.
    EXPECT_TRUE(a->face_connected[0] && b->face_connected[3]);
    EXPECT_EQ(a->face_neighbour[0], b);
    EXPECT_EQ(b->face_neighbour[3], a);
    // Faces without a neighbour are visited and not connected.
    EXPECT_TRUE(a->face_visited[1] && !a->face_connected[1]);
    // The clutter above: the plane side is cleared, the clutter side points
    // down at the plane.
    EXPECT_FALSE(a->face_connected[2]);
    EXPECT_TRUE(up->face_connected[5]);
    EXPECT_EQ(up->face_neighbour[5], a);

    DescriptorCloud corners;
    db.extract_corners(table, corners);
    EXPECT_EQ(up->projected, above > 10);
    EXPECT_EQ(up->projection_normals.size(), above > 10 ? up->points.size() : 0u);
    if (above > 10) {
      // The clutter lies 0.5 to 1.5 above the floor: its corners lie on it.
      ASSERT_FALSE(corners.empty());
      for (const DescriptorPoint& p : corners.points) {
        EXPECT_NEAR(p.z, 0.5, 1e-4);
        EXPECT_NEAR(std::fabs(p.normal_z), 1.0, 1e-6);
      }
    } else {
      EXPECT_TRUE(corners.empty());
    }
  }
}

TEST(DescriptorVoxels, PlaneCornersNeedSixPointsInTheBandAndReachTheThreshold) {
  // Points stacked over one spot of the plane z = 0 fill one cell: with k
  // points its gradient over 8 empty neighbours is k.
  const struct {
    int in_band;
    double corner_thre;
    std::size_t corners;
  } cases[] = {{5, 1.0, 0}, {6, 1.0, 1}, {6, 6.0, 1}, {6, 6.01, 0}, {9, 6.0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in_band << " points, threshold " << c.corner_thre);
    LoopDescriptorConfig cfg;  // band [0.2, 5.0], cells of 0.5
    cfg.corner_thre = c.corner_thre;
    LoopDescriptorDb db(cfg);
    std::vector<Eigen::Vector3d> pts;
    for (int i = 0; i < c.in_band; ++i) pts.emplace_back(1.3, -0.7, i % 2 ? 0.2 : -5.0);
    // Out of the band on both sides: never counted.
    for (double z : {0.19, -0.1, 5.01, -6.0}) pts.emplace_back(1.3, -0.7, z);
    DescriptorCloud out;
    db.extract_plane_corners(Eigen::Vector3d(0.4, 0.2, 0.0), Eigen::Vector3d::UnitZ(), pts, out);
    ASSERT_EQ(out.size(), c.corners);
    if (c.corners) {
      // The corner sits at its cell's mean projected point, on the plane.
      EXPECT_NEAR(out.points[0].x, 1.3, 1e-5);
      EXPECT_NEAR(out.points[0].y, -0.7, 1e-5);
      EXPECT_NEAR(out.points[0].z, 0.0, 1e-5);
      EXPECT_EQ(out.points[0].intensity, static_cast<float>(c.in_band));
      EXPECT_EQ(out.points[0].normal_z, 1.f);
    }
  }
}

TEST(DescriptorVoxels, SuppressionDropsEveryCornerWithAnAtLeastAsStrongNeighbour) {
  LoopDescriptorConfig cfg;  // radius 3.0
  LoopDescriptorDb db(cfg);
  DescriptorCloud c;
  c.push_back(corner(0, 0, 0, 20.f));  // equal to the next one: both go
  c.push_back(corner(2, 0, 0, 20.f));
  c.push_back(corner(10, 0, 0, 15.f));  // weaker than its neighbour: goes
  c.push_back(corner(11, 1, 0, 30.f));  // kept
  c.push_back(corner(30, 0, 0, 5.f));   // alone: kept
  c.push_back(corner(20, 0, 0, 9.f));   // alone: kept
  db.suppress_corners(c);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c.points[0].intensity, 30.f);
  EXPECT_EQ(c.points[1].intensity, 5.f);
  EXPECT_EQ(c.points[2].intensity, 9.f);
}

TEST(DescriptorVoxels, CapKeepsTheStrongestFirstWithTiesInTheirOrder) {
  const struct {
    std::vector<float> strengths;
    std::vector<float> kept;  // by x, which numbers the corners
  } cases[] = {
      {{1, 3, 2}, {0, 1, 2}},           // fewer than the cap: unchanged
      {{1, 3, 2, 3}, {1, 3, 2, 0}},     // exactly the cap: all, strongest first
      {{1, 3, 2, 3, 5}, {4, 1, 3, 2}},  // one more: the weakest goes
  };
  LoopDescriptorConfig cfg;
  cfg.maximum_corner_num = 4;
  LoopDescriptorDb db(cfg);
  for (const auto& c : cases) {
    DescriptorCloud cloud;
    for (std::size_t i = 0; i < c.strengths.size(); ++i) cloud.push_back(corner(i, 0, 0, c.strengths[i]));
    db.keep_strongest_corners(cloud);
    ASSERT_EQ(cloud.size(), c.kept.size());
    for (std::size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(cloud.points[i].x, c.kept[i]) << i;
  }
}

}  // namespace
