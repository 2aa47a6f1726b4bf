/*
 * Checks the plane-finding octree from the bottom up: cluster statistics, voxel keys and their
 * hash, then nodes and the list of planes. Scans go through insert_scan_into_voxels, which files
 * each point under a root by its world position and under a window slot by its pose. resolve()
 * then marks a root as plane or discarded, or splits it into octants, and collect_planes() gathers
 * the resulting planes into a PLANE_VOXEL_LIST. Some tests fill a node by hand instead, to reach
 * one step in isolation.
 */
#include "wembo_refine/hba_voxel_octree.h"

#include <cmath>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "HbaTestSupport.h"
#include "wembo_refine/PLANE_VOXEL_LIST.h"

namespace {

using hba_test::cloud_of;
using hba_test::cluster_of;
using hba_test::patch_points;

// The tolerance scales with the largest entry of b plus one, so it is relative for large sums and
// absolute near zero. A tol of 0 demands exact equality; the point count must match exactly in
// every case.
void expect_same_statistics(const PointCluster& a, const PointCluster& b, double tol) {
  EXPECT_EQ(a.N, b.N);
  EXPECT_LE((a.P - b.P).cwiseAbs().maxCoeff(), tol * (1.0 + b.P.cwiseAbs().maxCoeff()));
  EXPECT_LE((a.v - b.v).cwiseAbs().maxCoeff(), tol * (1.0 + b.v.cwiseAbs().maxCoeff()));
}

// A root at the origin's voxel holding the given points for each pose.
std::unique_ptr<OCTO_TREE_ROOT> root_with(const std::vector<std::vector<Eigen::Vector3d>>& per_pose,
                                          float limit, double voxel_size = 4.0) {
  // All scans use the identity pose, so body and world coordinates agree. The points must share
  // one voxel, since only the first root is moved out of the map; with the default size,
  // coordinates strictly between 0 and 4 do.
  VOXEL_MAP map;
  for (std::size_t w = 0; w < per_pose.size(); ++w)
    insert_scan_into_voxels(map, cloud_of(per_pose[w]), Eigen::Quaterniond::Identity(),
                            Eigen::Vector3d::Zero(), static_cast<int>(w), voxel_size,
                            static_cast<int>(per_pose.size()), limit);
  EXPECT_EQ(map.size(), 1u);
  auto root = std::move(map.begin()->second);
  return root;
}

}  // namespace

TEST(PointCluster, ApplyPoseEqualsStatisticsOfMovedPoints) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-20.0, 20.0);
  std::vector<Eigen::Vector3d> points;
  for (int k = 0; k < 200; ++k)
    points.emplace_back(u(rng), u(rng), u(rng));
  const Eigen::Matrix3d R =
      Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
  const Eigen::Vector3d t(12.5, -3.0, 101.0);
  std::vector<Eigen::Vector3d> moved;
  for (const auto& p : points)
    moved.push_back(R * p + t);

  PointCluster source = cluster_of(points);
  PointCluster result;
  result.apply_pose(source, R, t);
  expect_same_statistics(result, cluster_of(moved), 1e-9);
  // Moving a cluster onto itself gives the same answer.
  source.apply_pose(source, R, t);
  // Zero tolerance makes this an aliasing check: overwriting a sum of the source before the other
  // results have been computed from it would show up here.
  expect_same_statistics(source, result, 0.0);

  // Addition and covariance against the points of both halves.
  PointCluster first = cluster_of({points.begin(), points.begin() + 80});
  first += cluster_of({points.begin() + 80, points.end()});
  expect_same_statistics(first, cluster_of(points), 1e-12);
  Eigen::Vector3d mean = Eigen::Vector3d::Zero();
  for (const auto& p : points)
    mean += p / 200.0;
  Eigen::Matrix3d cov = Eigen::Matrix3d::Zero();
  for (const auto& p : points)
    cov += (p - mean) * (p - mean).transpose() / 200.0;
  // The covariance divides by the number of points, 200, and not by 199 as a sample estimate
  // would.
  EXPECT_LE((first.cov() - cov).cwiseAbs().maxCoeff(), 1e-9);
}

TEST(VoxelKey, KeysOfCoordinates) {
  struct Case {
    double coordinate;  // in voxel sizes
    std::int64_t key;
  };
  // The keys agree with truncating towards zero and then subtracting one for negative values:
  // -2.25 becomes -2, then -3. For -1.0 this gives -2, where floor would give -1.
  const Case cases[] = {
      {-1.0, -2},  // exact negative multiple lands one voxel lower
      {-0.5, -1},
      {0.0, 0},
      {0.99, 0},
      {1.0, 1},
      {2.5, 2},
      {-2.25, -3},
      {-1e-9, -1},
  };
  const double voxel_size = 4.0;
  for (const auto& c : cases) {
    VOXEL_KEY key;
    ASSERT_TRUE(voxel_key_of(Eigen::Vector3d(c.coordinate * voxel_size, 0.0, -c.coordinate * voxel_size),
                             voxel_size, &key))
        << c.coordinate;
    EXPECT_EQ(key.x, c.key) << c.coordinate;
    EXPECT_EQ(key.y, 0) << c.coordinate;
  }
  VOXEL_KEY key;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(voxel_key_of(Eigen::Vector3d(nan, 0, 0), voxel_size, &key));
  EXPECT_FALSE(voxel_key_of(Eigen::Vector3d(0, std::numeric_limits<double>::infinity(), 0),
                            voxel_size, &key));
  // A finite coordinate can fail too: -1e30 / 4 is far outside the range of a 64-bit key, so it is
  // refused like NaN and infinity.
  EXPECT_FALSE(voxel_key_of(Eigen::Vector3d(0, 0, -1e30), voxel_size, &key));
}

TEST(VoxelKey, HashUsesTruncatingRemainders) {
  // Expected values from Python with remainders taken towards zero.
  struct Case {
    VOXEL_KEY key;
    std::int64_t hash;
  };
  // The remainder in C++ takes the sign of the dividend, so negative keys can give negative
  // hashes. Python's own % rounds the other way and would give different values.
  const Case cases[] = {
      {{-1, -1, -1}, -3479558303LL},
      {{0, 0, 0}, 0},
      {{1, 2, 3}, 438558806LL},
      {{5, -7, 100000}, 4219287298LL},
      {{-3, 4, -200000}, -8439735599LL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(voxel_key_hash(c.key), c.hash) << c.key.x << " " << c.key.y << " " << c.key.z;
    // The map hash is the same number cast to an unsigned type, so a negative value wraps around
    // instead of being clamped or made positive.
    EXPECT_EQ(std::hash<VOXEL_KEY>()(c.key), static_cast<std::size_t>(c.hash));
  }
}

TEST(VoxelOctree, InsertCreatesRootsWithTheirGeometry) {
  VOXEL_MAP map;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Pose: 90 degrees about z, then shifted, so body (1, 0, 0) lands at world (-4, 1, 0).
  const Eigen::Quaterniond q(Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()));
  const Eigen::Vector3d t(-4.0, 0.0, 0.0);
  // The second point lands at (-4.5, 1, 0). Its x / 4 is -1.125 and that of the first point is -1,
  // and both give key -2, so one root holds them. The NaN point is dropped, which is why slot 1
  // ends with two points.
  insert_scan_into_voxels(map, cloud_of({{1, 0, 0}, {1, 0.5, 0}, {nan, 0, 0}}), q, t, 1, 4.0, 3,
                          0.1f);
  insert_scan_into_voxels(map, cloud_of({{1, 0, 0}}), q, t, 3, 4.0, 3, 0.1f);  // no such pose
  ASSERT_EQ(map.size(), 1u);
  const auto& [key, root] = *map.begin();
  EXPECT_EQ(key, (VOXEL_KEY{-2, 0, 0}));
  // Key -2 spans x from -8 to -4, so the centre is (-2 + 0.5) * 4 = -6; key 0 gives 0.5 * 4 = 2.
  // The quarter edge is 4 / 4 = 1, the distance from this centre to a child's centre along each
  // axis.
  EXPECT_EQ(root->centre, Eigen::Vector3f(-6.0f, 2.0f, 2.0f));
  EXPECT_EQ(root->quarter_edge, 1.0f);
  EXPECT_EQ(root->layer, 0);
  EXPECT_EQ(root->state, OCTO_UNDECIDED);
  ASSERT_EQ(root->body_points.size(), 3u);
  EXPECT_TRUE(root->body_points[0].empty());
  ASSERT_EQ(root->body_points[1].size(), 2u);
  EXPECT_EQ(root->body_clusters[1].N, 2);
  EXPECT_EQ(root->world_clusters[1].N, 2);
  EXPECT_LE((root->world_points[1][0] - Eigen::Vector3d(-4, 1, 0)).norm(), 1e-12);
  EXPECT_EQ(root->body_points[1][1], Eigen::Vector3d(1, 0.5, 0));
}

TEST(VoxelOctree, MinimumPointsDecideBetweenDiscardAndPlaneTest) {
  std::mt19937 rng(5);
  for (const int count : {14, 15}) {
    const auto points = patch_points(rng, {2, 2, 2}, {0, 0, 1}, 1.5, count, 0.0);
    // Split over two poses: the count is taken over all poses together.
    auto root = root_with({{points.begin(), points.begin() + 7}, {points.begin() + 7, points.end()}},
                          0.1f);
    // Resolving releases the point lists in both outcomes. The per-pose clusters survive only for
    // the plane, one for each of the two poses.
    root->resolve();
    EXPECT_EQ(root->state, count < 15 ? OCTO_DISCARDED : OCTO_PLANE) << count;
    EXPECT_TRUE(root->body_points.empty());
    EXPECT_TRUE(root->world_points.empty());
    EXPECT_EQ(root->body_clusters.size(), count < 15 ? 0u : 2u);
  }
}

TEST(VoxelOctree, PlaneTestRatioLimitIsInclusive) {
  // 16 points with variances 4, 4 and 0.25: flatness 1/16 exactly; the
  // shifted centre leaves at most 4 points per octant, so the ratio decides.
  std::vector<Eigen::Vector3d> points;
  for (int repeat = 0; repeat < 2; ++repeat)
    for (double x : {-2.0, 2.0})
      for (double y : {-2.0, 2.0})
        for (double z : {-0.5, 0.5})
          points.emplace_back(x, y, z);
  // 0.0625 is a power of two and all coordinates are exact in binary, so the flatness can be
  // compared for equality. The second limit is the next float below it, the closest value that
  // must fail.
  struct Case {
    float limit;
    bool plane;
  };
  for (const Case c : {Case{0.0625f, true}, Case{std::nextafter(0.0625f, 0.0f), false}}) {
    OCTO_TREE_NODE node(1, c.limit);
    node.world_points[0] = points;
    node.world_clusters[0] = cluster_of(points);
    EXPECT_EQ(node.plane_test(), c.plane) << c.limit;
    EXPECT_EQ(node.flatness, 0.0625);
    // An eigenvector's sign is arbitrary, so the normal may point up or down.
    EXPECT_DOUBLE_EQ(std::fabs(node.normal.z()), 1.0);
    EXPECT_DOUBLE_EQ(node.eigenvalues[2], 4.0);
    EXPECT_EQ(node.mean, Eigen::Vector3d::Zero());
  }
}

TEST(VoxelOctree, CornerSplitsIntoPlanesAndKeepsEveryPoint) {
  // Floor and wall meeting inside one root: not a plane, so the root splits;
  // octants away from the edge are planes.
  std::mt19937 rng(7);
  // Each pose adds 400 floor and 400 wall points, 2400 in all. The patches span 0.1 to 3.9, inside
  // the root. The floor at z = 0.6 fills the four lower octants and the wall at x = 0.6 the four
  // with low x; two are shared, which leaves six occupied children.
  const int W = 3;
  std::vector<std::vector<Eigen::Vector3d>> per_pose(W);
  for (int w = 0; w < W; ++w) {
    per_pose[w] = patch_points(rng, {2, 2, 0.6}, {0, 0, 1}, 1.9, 400, 0.002);
    const auto wall = patch_points(rng, {0.6, 2, 2}, {1, 0, 0}, 1.9, 400, 0.002);
    per_pose[w].insert(per_pose[w].end(), wall.begin(), wall.end());
  }
  auto root = root_with(per_pose, 0.1f);
  root->resolve();
  EXPECT_EQ(root->state, OCTO_UNDECIDED);
  EXPECT_TRUE(root->body_clusters.empty());
  int planes = 0;
  int points = 0;
  int children = 0;
  for (const auto& child : root->children) {
    if (!child)
      continue;
    ++children;
    EXPECT_EQ(child->layer, 1);
    EXPECT_EQ(child->quarter_edge, 0.5f);
    if (child->state == OCTO_PLANE) {
      ++planes;
      for (int w = 0; w < W; ++w) {
        EXPECT_EQ(child->body_clusters[w].N, child->world_clusters[w].N);
        points += child->body_clusters[w].N;
      }
      EXPECT_TRUE(child->children[0] == nullptr);
    }
  }
  EXPECT_GE(children, 6);
  EXPECT_GE(planes, 2);
  // The list stores addresses of cluster vectors, not copies, so it has to be read before the tree
  // is freed at the end of the test.
  PLANE_VOXEL_LIST list(W);
  root->collect_planes(list);
  EXPECT_GE(list.size(), static_cast<std::size_t>(planes));
  int listed = 0;
  for (const auto* clusters : list.voxels)
    for (const auto& c : *clusters)
      listed += c.N;
  // The sum over direct children is a lower bound, because planes found deeper down are listed as
  // well. The upper bound of 2400 would be exceeded if points were counted twice.
  EXPECT_GE(listed, points);
  EXPECT_LE(listed, 2400);
  root.reset();  // frees the whole tree (checked under the address sanitizer)
}

TEST(VoxelOctree, SplitSendsCentreCoordinatesToTheLowerHalf) {
  OCTO_TREE_NODE node(2, 0.1f);
  node.centre = Eigen::Vector3f(1.0f, 1.0f, 1.0f);
  node.quarter_edge = 0.5f;
  node.layer = 1;
  // A point goes to the upper half only if it is strictly above the centre. The child index adds 4
  // for x, 2 for y and 1 for z: (1.25, 1, 1) goes to child 4, (0.5, 1.5, 1) to child 2, and the
  // centre itself to child 0.
  const std::vector<Eigen::Vector3d> world = {{1, 1, 1}, {1.25, 1, 1}, {1, 1, 1.25}, {0.5, 1.5, 1}};
  node.world_points[1] = world;
  // The body points differ from the world points on purpose: their x values act as labels that
  // show each body point follows its world partner into the same child.
  node.body_points[1] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}};
  node.split_window(1);
  struct Case {
    int child;
    Eigen::Vector3f centre;
    int points;
  };
  const Case cases[] = {{0, {0.5f, 0.5f, 0.5f}, 1},
                        {4, {1.5f, 0.5f, 0.5f}, 1},
                        {1, {0.5f, 0.5f, 1.5f}, 1},
                        {2, {0.5f, 1.5f, 0.5f}, 1}};
  for (const auto& c : cases) {
    ASSERT_TRUE(node.children[c.child]) << c.child;
    const auto& child = *node.children[c.child];
    EXPECT_EQ(child.centre, c.centre) << c.child;
    EXPECT_EQ(child.quarter_edge, 0.25f);
    EXPECT_EQ(child.layer, 2);
    EXPECT_EQ(child.body_clusters[1].N, c.points);
    // Only slot 1 was split, so slot 0 of the child stays empty.
    EXPECT_EQ(child.world_clusters[0].N, 0);
  }
  EXPECT_EQ(node.children[0]->body_points[1][0], Eigen::Vector3d(0, 0, 0));
  EXPECT_EQ(node.children[4]->body_points[1][0], Eigen::Vector3d(1, 0, 0));
  EXPECT_TRUE(node.world_points[1].empty());
}

TEST(VoxelOctree, DeepestLayerThatFailsIsDiscardedUnsplit) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(0.1, 0.9);
  std::vector<Eigen::Vector3d> blob;
  for (int k = 0; k < 100; ++k)
    blob.emplace_back(u(rng), u(rng), u(rng));
  OCTO_TREE_NODE node(1, 0.1f);
  // The blob is spread about equally in all directions, so it fails the plane test. On a higher
  // layer that would lead to a split; here the node has to give up without creating children.
  node.layer = OCTO_TREE_NODE::kDeepestLayer;
  node.centre = Eigen::Vector3f(0.5f, 0.5f, 0.5f);
  node.quarter_edge = 0.25f;
  node.world_points[0] = blob;
  node.body_points[0] = blob;
  node.world_clusters[0] = node.body_clusters[0] = cluster_of(blob);
  node.resolve();
  EXPECT_EQ(node.state, OCTO_DISCARDED);
  for (const auto& child : node.children)
    EXPECT_FALSE(child);
  EXPECT_TRUE(node.body_clusters.empty());
  PLANE_VOXEL_LIST list(1);
  node.collect_planes(list);
  EXPECT_EQ(list.size(), 0u);
}

TEST(PlaneVoxelList, AddsOnlyPlanesSeenFromTwoPoses) {
  std::mt19937 rng(11);
  const PointCluster seen = cluster_of(patch_points(rng, {0, 0, 0}, {0, 0, 1}, 1, 20, 0.0));
  const std::vector<PointCluster> one_pose = {PointCluster(), seen, PointCluster()};
  // The two views need not be neighbours: an empty slot between them does not matter. A plane seen
  // from a single pose says nothing about how poses lie relative to each other.
  const std::vector<PointCluster> two_poses = {seen, PointCluster(), seen};
  PLANE_VOXEL_LIST list(3);
  list.add(one_pose);
  list.add(two_poses);
  ASSERT_EQ(list.size(), 1u);
  // Comparing addresses shows that the list refers to the caller's vector, which must therefore
  // outlive the list's use.
  EXPECT_EQ(list.voxels[0], &two_poses);
}
