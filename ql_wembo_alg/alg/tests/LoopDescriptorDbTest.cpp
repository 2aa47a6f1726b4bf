// The loop-descriptor store: keys and their hash, voxels and plane fits,
// corners along plane borders, triangle descriptors, and the store's frames.
#include "wembo_refine/LoopDescriptorDb.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "loop_room_scene.h"

namespace {

using namespace loop_room_scene;

using Cloud = LoopDescriptorDb::InputCloud;
using Corners = LoopDescriptorDb::FeatureCloud;

// The response travels in the intensity field, which the checks on corners read back.
pcl::PointXYZINormal corner_at(const Eigen::Vector3d& p, float response,
                               const Eigen::Vector3d& n = Eigen::Vector3d::UnitZ()) {
  return feature_point(p, n, response);
}

// Fills just the side lengths and the frame id, which is enough for keys and storage; the vertices
// are not set to anything meaningful.
LoopDescriptor with_sides(double a, double b, double c, unsigned frame = 0) {
  LoopDescriptor d;
  d.side_length = Eigen::Vector3d(a, b, c);
  d.frame_id = frame;
  return d;
}

// Distance of p to each of the six face planes of the room.
std::vector<double> face_distances(const Eigen::Vector3d& p) {
  // Two planes per axis, at the low corner and at the low corner plus the size. A point on a face
  // has one distance near 0, a point on an edge has two.
  std::vector<double> d;
  for (int axis = 0; axis < 3; ++axis)
    for (int side = 0; side < 2; ++side) d.push_back(std::abs(p[axis] - (kRoomLow[axis] + side * kRoomSize[axis])));
  return d;
}

// Sorting makes the comparison independent of the order in which triangles were formed, while
// repeated keys are kept and must match in number.
std::vector<DescriptorKey> sorted_keys(const std::vector<LoopDescriptor>& descriptors) {
  std::vector<DescriptorKey> keys;
  for (const auto& d : descriptors) keys.push_back(DescriptorKey::of(d));
  std::sort(keys.begin(), keys.end(),
            [](const DescriptorKey& a, const DescriptorKey& b) { return std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z); });
  return keys;
}

}  // namespace

TEST(DescriptorKey, HashMatchesAnArbitraryPrecisionRecomputation) {
  // Expected values from a big-integer recomputation whose remainder keeps
  // the sign of the dividend.
  const struct {
    std::int64_t x, y, z, hash;
  } cases[] = {
      {0, 0, 0, 0},
      {1, 2, 3, 438558806},
      {3, 5, 7, 4356675915},
      {-1, -1, -1, -3479558303},
      {-7, 12, -40000, -7686646795},
      {5, -3, -200000, -8440548298},
      {123456, -654321, 99999999, 653358834},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(descriptor_key_hash(c.x, c.y, c.z), c.hash) << c.x << " " << c.y << " " << c.z;
    // The functor hands the signed hash on as size_t, so negative values wrap around to large
    // unsigned ones and have to be cast the same way here.
    EXPECT_EQ(DescriptorKeyHash()(DescriptorKey{c.x, c.y, c.z}), static_cast<std::size_t>(c.hash));
  }
  // Keys far outside any scene still hash (wrapping, not overflowing).
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // No particular value is expected, just that the call completes and repeats its result.
  EXPECT_EQ(descriptor_key_hash(big, big, big), descriptor_key_hash(big, big, big));
}

// Halves go up, so 3.5, 5.5 and 7.5 give (4, 6, 8), while 5.49 and 7.45 stay at 5 and 7. A length
// of 1e12 does not fit 32 bits and is held at the largest value instead of wrapping.
TEST(DescriptorKey, SideLengthsRoundToTheirCell) {
  const struct {
    double a, b, c;
    DescriptorKey key;
  } cases[] = {
      {3.4, 5.49, 7.0, {3, 5, 7}},
      {3.2, 5.3, 7.45, {3, 5, 7}},
      {3.5, 5.5, 7.5, {4, 6, 8}},
      {0.0, 0.49, 1e12, {0, 0, std::numeric_limits<std::int32_t>::max()}},
  };
  for (const auto& c : cases) EXPECT_EQ(DescriptorKey::of(with_sides(c.a, c.b, c.c)), c.key) << c.a << " " << c.b;
}

TEST(LoopDescriptorDb, StoresFramesUnderTheirKeysInOrder) {
  LoopDescriptorConfig config;
  config.skip_near_num = 17;
  LoopDescriptorDb db(config);
  config.skip_near_num = 99;  // the store keeps its own copy
  EXPECT_EQ(db.config().skip_near_num, 17);
  EXPECT_EQ(db.frame_count(), 0);
  EXPECT_TRUE(db.descriptor_map().empty());
  EXPECT_TRUE(db.plane_clouds().empty());
  EXPECT_TRUE(db.corner_clouds().empty());

  // The first and third descriptor round to (3, 5, 7), the second to (4, 6, 8), so one call fills
  // two cells.
  db.add_descriptors({with_sides(3.4, 5.49, 7.0, 0), with_sides(3.5, 5.5, 7.5, 0), with_sides(3.2, 5.3, 7.45, 0)});
  // An empty list still counts as a frame; otherwise frame numbers would drift from the scans.
  db.add_descriptors({});
  db.add_descriptors({with_sides(3.0, 5.0, 7.0, 7)});  // stored with the id it carries
  // Counts the calls, not the ids: the last descriptor carries frame 7, yet this is the third
  // frame.
  EXPECT_EQ(db.frame_count(), 3);
  ASSERT_EQ(db.descriptor_map().size(), 2u);
  const auto& shared = db.descriptor_map().at(DescriptorKey{3, 5, 7});
  ASSERT_EQ(shared.size(), 3u);
  // Within a cell the descriptors stay in the order they were added, across calls: 5.49, then 5.3,
  // then the one of frame 7.
  EXPECT_EQ(shared[0].side_length.y(), 5.49);
  EXPECT_EQ(shared[1].side_length.y(), 5.3);
  EXPECT_EQ(shared[2].frame_id, 7u);
  EXPECT_EQ(db.descriptor_map().at(DescriptorKey{4, 6, 8}).size(), 1u);
}

// Negative quotients are lowered by one and then cut towards zero: -0.5 becomes -1.5 and gives -1.
// An exact -1.0 becomes -2.0 and gives -2, where a plain floor would give -1. Positive ones are
// just cut: 2.5 / 2 = 1.25 gives 1.
TEST(DescriptorVoxel, IndicesRoundNegativeCoordinatesDown) {
  const struct {
    double coordinate, voxel_size;
    std::int64_t index;
  } cases[] = {
      {0.5, 1.0, 0},
      {-0.5, 1.0, -1},
      {-1.0, 1.0, -2},
      {-1.5, 1.0, -2},
      {2.5, 2.0, 1},
      {-0.25, 0.5, -1},
  };
  for (const auto& c : cases) {
    LoopDescriptorConfig config;
    config.voxel_size = c.voxel_size;
    LoopDescriptorDb db(config);
    DescriptorVoxelMap voxels;
    // x and z carry the tested coordinate, while y stays in cell 0 for both voxel sizes.
    db.init_voxel_map(cloud_of({{c.coordinate, 0.25, c.coordinate}}), voxels);
    ASSERT_EQ(voxels.size(), 1u);
    EXPECT_EQ(voxels.entries()[0].key, (VoxelKey{c.index, 0, c.index})) << c.coordinate << " / " << c.voxel_size;
  }
  // Points without a finite coordinate belong to no voxel.
  LoopDescriptorDb db{LoopDescriptorConfig{}};
  DescriptorVoxelMap voxels;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The first two points have one bad coordinate each, and that is enough to drop the whole point;
  // just the third creates a voxel.
  db.init_voxel_map(cloud_of({{nan, 0, 0}, {0, std::numeric_limits<double>::infinity(), 0}, {0.5, 0.5, 0.5}}), voxels);
  ASSERT_EQ(voxels.size(), 1u);
  EXPECT_EQ(voxels.entries()[0].voxel->points.size(), 1u);
}

TEST(DescriptorVoxel, FitsPlanesOnlyAboveThePointCount) {
  std::mt19937 rng(3);
  // The margins keep samples away from the voxel's borders, so each set falls into a single voxel,
  // as asserted below. The fixed seed makes the sets repeatable.
  std::uniform_real_distribution<double> unit(0.05, 0.95);
  const auto flat = [&](int n) {
    std::vector<Eigen::Vector3d> p;
    for (int i = 0; i < n; ++i) p.emplace_back(unit(rng), unit(rng), 0.5);
    return p;
  };
  // A line has no spread in two directions. It passes as a plane too, but its normal may be any
  // direction across the line, so the loop checks just its length.
  const auto line = [&](int n) {
    std::vector<Eigen::Vector3d> p;
    for (int i = 0; i < n; ++i) p.emplace_back(unit(rng), 0.5, 0.5);
    return p;
  };
  // Spread is about equal along the three axes, so no direction is thin enough for a plane,
  // however many points there are.
  const auto solid = [&](int n) {
    std::vector<Eigen::Vector3d> p;
    for (int i = 0; i < n; ++i) p.emplace_back(unit(rng), unit(rng), unit(rng));
    return p;
  };
  const struct {
    const char* what;
    std::vector<Eigen::Vector3d> points;
    bool plane;
  } cases[] = {
      {"exactly voxel_init_num flat points", flat(10), false},
      {"one more flat point", flat(11), true},
      {"points on a line", line(40), true},
      {"points filling the cube", solid(400), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopDescriptorDb db{LoopDescriptorConfig{}};
    DescriptorVoxelMap voxels;
    db.init_voxel_map(cloud_of(c.points), voxels);
    ASSERT_EQ(voxels.size(), 1u);
    // Ten points equal voxel_init_num and are not fitted; the limit has to be exceeded, so eleven
    // are.
    const DescriptorVoxel& v = *voxels.entries()[0].voxel;
    EXPECT_EQ(v.is_plane, c.plane);
    if (c.plane) {
      EXPECT_NEAR(v.plane_normal.norm(), 1.0, 1e-12);
      EXPECT_NEAR(v.plane_center.z(), 0.5, 1e-6);
    }
  }
  // The flat voxel's normal is the z axis (either sign).
  LoopDescriptorDb db{LoopDescriptorConfig{}};
  DescriptorVoxelMap voxels;
  db.init_voxel_map(cloud_of(flat(50)), voxels);
  EXPECT_NEAR(std::abs(voxels.entries()[0].voxel->plane_normal.z()), 1.0, 1e-6);
}

// The two cases with 20 points have enough of them for a corner, so only their distance from the
// plane can rule them out: 0.1 is too near, 5.5 too far.
TEST(LoopDescriptorDb, PlaneCornersNeedEnoughPointsPerCell) {
  // Points 0.5 above the plane z = 0 all fall into one cell of the grid.
  const struct {
    const char* what;
    int points;
    double height;
    std::size_t corners;
  } cases[] = {
      {"cell count equal to corner_thre", 10, 0.5, 1},
      {"one point short", 9, 0.5, 0},
      {"five points in the band", 5, 0.5, 0},
      {"all points nearer than proj_dis_min", 20, 0.1, 0},
      {"all points beyond proj_dis_max", 20, 5.5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopDescriptorDb db{LoopDescriptorConfig{}};
    std::vector<Eigen::Vector3d> points;
    // Steps of 0.01 and 0.005 keep ten points within 0.09 by 0.045, well inside one cell. Their
    // mean index is 4.5, so the corner belongs at x = 1.045, y = 2.0225.
    for (int i = 0; i < c.points; ++i) points.emplace_back(1.0 + 0.01 * i, 2.0 + 0.005 * i, c.height);
    Corners corners;
    // A leftover corner shows whether the output is cleared, also in the cases that expect none.
    corners.push_back(corner_at(Eigen::Vector3d::Zero(), 1));  // replaced, not appended to
    db.extract_plane_corners(Eigen::Vector3d(0, 0, 0), Eigen::Vector3d::UnitZ(), points, corners);
    ASSERT_EQ(corners.size(), c.corners);
    if (c.corners) {
      // At the mean of the cell's projected points, on the plane.
      EXPECT_NEAR(corners[0].x, 1.0 + 0.01 * 4.5, 1e-5);
      EXPECT_NEAR(corners[0].y, 2.0 + 0.005 * 4.5, 1e-5);
      EXPECT_NEAR(corners[0].z, 0.0, 1e-6);
      // The response of a corner is the number of points in its cell, and its normal is that of
      // the plane.
      EXPECT_EQ(corners[0].intensity, 10.0f);
      EXPECT_EQ(corners[0].normal_z, 1.0f);
    }
  }
}

// In the chain, 9 at x = 2 removes both fours, each 2 away. The 1 at x = 8 is 4 away from its
// nearest neighbour, beyond the radius of 3, and survives although it is the weakest.
TEST(LoopDescriptorDb, SuppressesCornersWithAnEqualOrStrongerNeighbour) {
  const struct {
    const char* what;
    std::vector<std::pair<double, float>> corners;  // x, response
    std::vector<float> kept;                        // responses, in order
  } cases[] = {
      {"alone", {{0, 5}}, {5}},
      {"equal responses within the radius both go", {{0, 5}, {2, 5}}, {}},
      {"the stronger of two survives", {{0, 5}, {2, 7}}, {7}},
      {"farther apart than the radius", {{0, 5}, {3.5, 5}}, {5, 5}},
      {"a chain: the middle one wins", {{0, 4}, {2, 9}, {4, 4}, {8, 1}}, {9, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopDescriptorDb db{LoopDescriptorConfig{}};  // radius 3
    Corners corners;
    // y and z are the same for every corner, so the distance between two corners is their
    // difference in x.
    for (const auto& xr : c.corners) corners.push_back(corner_at(Eigen::Vector3d(xr.first, 1, 1), xr.second));
    db.suppress_non_maxima(corners);
    std::vector<float> kept;
    for (const auto& p : corners) kept.push_back(p.intensity);
    EXPECT_EQ(kept, c.kept);
  }
}

// Sides are sorted and divided by the resolution 0.2: 3, 4, 5 become 15, 20, 25. Vertex a joins
// the short and the middle side (p1), b the short and the long one (p3), c the middle and the long
// one (p2). The responses follow their vertices, hence (11, 33, 22).
TEST(LoopDescriptorDb, RightTriangleGivesSortedSidesAndNamedVertices) {
  // |p1 - p2| = 4, |p1 - p3| = 3, |p2 - p3| = 5. The three corners carry
  // different normals and responses so that a swapped vertex shows.
  const Eigen::Vector3d p1(1, 2, 3), p2(1, 6, 3), p3(4, 2, 3);
  const pcl::PointXYZINormal c1 = corner_at(p1, 11, Eigen::Vector3d::UnitZ());
  const pcl::PointXYZINormal c2 = corner_at(p2, 22, Eigen::Vector3d::UnitX());
  const pcl::PointXYZINormal c3 = corner_at(p3, 33, Eigen::Vector3d::UnitZ());
  // Every order of the corner cloud forms the triangle from another corner
  // first; all give one and the same descriptor.
  std::vector<pcl::PointXYZINormal> order = {c1, c2, c3};
  // next_permutation stops at the last order, so it visits all six only when it starts from the
  // sorted one, with the same comparison.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.intensity < b.intensity; });
  LoopDescriptorDb db{LoopDescriptorConfig{}};  // side resolution 0.2
  // An empty frame moves the count to 1, so the expected frame_id differs from the default case of
  // an empty store.
  db.add_descriptors({});
  do {
    Corners corners;
    for (const auto& c : order) corners.push_back(c);
    // Starts with a stale descriptor; a result of size 1 shows that it was replaced.
    std::vector<LoopDescriptor> out = {LoopDescriptor{}};
    db.build_descriptors(corners, out);
    ASSERT_EQ(out.size(), 1u);
    const LoopDescriptor& d = out[0];
    EXPECT_TRUE(d.side_length.isApprox(Eigen::Vector3d(15, 20, 25), 1e-12));
    // Exact comparison is fine because the coordinates are small whole numbers, which a float
    // holds without rounding.
    EXPECT_EQ(d.vertex_a, p1);
    EXPECT_EQ(d.vertex_b, p3);
    EXPECT_EQ(d.vertex_c, p2);
    EXPECT_EQ(d.vertex_attached, Eigen::Vector3d(11, 33, 22));
    EXPECT_EQ(d.angle, Eigen::Vector3d(5, 0, 0));  // nA.nB parallel, nC across both
    EXPECT_TRUE(d.center.isApprox((p1 + p2 + p3) / 3.0));
    EXPECT_EQ(d.frame_id, 1u);
  } while (std::next_permutation(order.begin(), order.end(),
                                 [](const auto& a, const auto& b) { return a.intensity < b.intensity; }));
}

// At 0.4 mm the sides 3.0004 and about 5.0002 still round to 3000 and 5000 mm, so the second
// triangle counts as a repeat. At 1.5 mm both lengths land on other millimetres and it is kept.
// The minimum length is inclusive: a leg of 3 passes at 3.0 and fails at 3.01.
TEST(LoopDescriptorDb, TrianglesEqualToTheMillimetreAreDescribedOnce) {
  const struct {
    const char* what;
    double stretch;  // added to the short leg of the second triangle
    LoopDescriptorConfig config;
    std::size_t descriptors;
  } cases[] = {
      {"congruent", 0.0, {}, 1},
      {"0.4 mm longer", 0.0004, {}, 1},
      {"1.5 mm longer", 0.0015, {}, 2},
      {"fewer than three neighbours searched", 0.0015, [] {
         LoopDescriptorConfig c;
         c.descriptor_near_num = 2;
         return c;
       }(),
       0},
      {"short leg below descriptor_min_len", 0.0, [] {
         LoopDescriptorConfig c;
         c.descriptor_min_len = 3.01;
         return c;
       }(),
       0},
      {"short leg equal to descriptor_min_len", 0.0015, [] {
         LoopDescriptorConfig c;
         c.descriptor_min_len = 3.0;
         return c;
       }(),
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Two right triangles 3-4-5 far apart (no side between them is short
    // enough to form a triangle).
    Corners corners;
    for (const auto& p : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(3, 0, 0), Eigen::Vector3d(0, 4, 0)})
      corners.push_back(corner_at(p, 10));
    // Stretching one corner along x lengthens the short leg and the hypotenuse; the leg of 4 is
    // unchanged.
    for (const auto& p : {Eigen::Vector3d(50, 0, 0), Eigen::Vector3d(53 + c.stretch, 0, 0), Eigen::Vector3d(50, 4, 0)})
      corners.push_back(corner_at(p, 10));
    LoopDescriptorDb db(c.config);
    std::vector<LoopDescriptor> out;
    db.build_descriptors(corners, out);
    EXPECT_EQ(out.size(), c.descriptors);
  }
}

TEST(LoopDescriptorDb, EmptyCloudsGiveEmptyEntriesAndFramesStillAdvance) {
  LoopDescriptorDb db{LoopDescriptorConfig{}};
  std::vector<LoopDescriptor> out = {LoopDescriptor{}};
  // An empty cloud and a null pointer are handled alike: the output is cleared and an empty,
  // non-null cloud is stored for the frame. That keeps the position in the cloud lists equal to
  // the frame number.
  db.generate_descriptors(Cloud::Ptr(new Cloud), out);
  EXPECT_TRUE(out.empty());
  db.add_descriptors(out);
  out = {LoopDescriptor{}};
  db.generate_descriptors(nullptr, out);
  EXPECT_TRUE(out.empty());
  db.add_descriptors(out);
  EXPECT_EQ(db.frame_count(), 2);
  EXPECT_TRUE(db.descriptor_map().empty());
  ASSERT_EQ(db.plane_clouds().size(), 2u);
  ASSERT_EQ(db.corner_clouds().size(), 2u);
  for (const auto& clouds : {db.plane_clouds(), db.corner_clouds()})
    for (const auto& cloud : clouds) {
      ASSERT_NE(cloud, nullptr);
      EXPECT_TRUE(cloud->empty());
    }
}

TEST(LoopDescriptorDb, BoxRoomCornersSitOnPlaneBorders) {
  const Cloud::Ptr room = cloud_of(box_room(kRoomLow, kRoomSize, 400, 7));
  // Voxels have to be filled before they are connected, and connected before corners are taken
  // along their borders. A new store for each cap leaves the cap as the sole difference.
  const auto corners_with_cap = [&](int cap) {
    LoopDescriptorConfig config = room_config();
    config.maximum_corner_num = cap;
    LoopDescriptorDb db(config);
    DescriptorVoxelMap voxels;
    db.init_voxel_map(room, voxels);
    db.connect_voxels(voxels);
    Corners corners;
    db.extract_corners(voxels, corners);
    return corners;
  };
  const Corners all = corners_with_cap(1000);
  ASSERT_GE(all.size(), 6u);
  for (const auto& c : all) {
    std::vector<double> d = face_distances(Eigen::Vector3d(c.x, c.y, c.z));
    // After sorting, the first distance is to the corner's own face and the second to the next
    // face, which tells how far it is from their common edge.
    std::sort(d.begin(), d.end());
    // On one face, and near the edge it shares with another: within half a
    // grid cell (cells at a corner of the room mix points of two edges).
    EXPECT_LT(d[0], 1e-3) << c.x << " " << c.y << " " << c.z;
    EXPECT_LT(d[1], 0.25) << c.x << " " << c.y << " " << c.z;
    EXPECT_GE(c.intensity, 10.0f);
  }

  std::vector<float> strongest;
  for (const auto& c : all) strongest.push_back(c.intensity);
  std::sort(strongest.begin(), strongest.end(), std::greater<float>());
  // The caps cover nothing kept, a real cut, and a cap exactly equal to the number of corners,
  // which must lose none.
  for (const std::size_t cap : {std::size_t{0}, std::size_t{3}, all.size()}) {
    SCOPED_TRACE(cap);
    const Corners kept = corners_with_cap(static_cast<int>(cap));
    ASSERT_EQ(kept.size(), cap);
    // Kept corners come strongest first. Responses are compared and not positions, because corners
    // with equal responses may trade places.
    for (std::size_t i = 0; i < cap; ++i) EXPECT_EQ(kept[i].intensity, strongest[i]);
  }
}

TEST(LoopDescriptorDb, SceneShiftedByWholeVoxelsGivesTheSameKeys) {
  const std::vector<Eigen::Vector3d> points = box_room(kRoomLow, kRoomSize, 400, 11);
  LoopDescriptorDb db(room_config());
  std::vector<LoopDescriptor> original;
  db.generate_descriptors(cloud_of(points), original);
  // Advances the frame count, so the shifted scene is described as frame 1.
  db.add_descriptors(original);
  // Without this, two empty lists of keys would compare equal and prove nothing.
  ASSERT_GE(original.size(), 3u);
  ASSERT_FALSE(db.plane_clouds()[0]->empty());
  for (const auto& p : *db.plane_clouds()[0]) {
    // Plane points carry an axis as their normal.
    const Eigen::Vector3f n(p.normal_x, p.normal_y, p.normal_z);
    EXPECT_NEAR(n.cwiseAbs().maxCoeff(), 1.0f, 1e-4f);
  }

  // Moving by whole voxels keeps each point at the same place within its voxel, so the planes, and
  // with them the corners, are cut the same way.
  const Eigen::Vector3d shift(16, -32, 8);
  std::vector<Eigen::Vector3d> moved = points;
  for (auto& p : moved) p += shift;
  std::vector<LoopDescriptor> shifted;
  db.generate_descriptors(cloud_of(moved), shifted);
  EXPECT_EQ(sorted_keys(shifted), sorted_keys(original));
  ASSERT_EQ(shifted.size(), original.size());
  // Beyond equal keys, the descriptors come in the same order, with their vertices moved by the
  // shift.
  for (std::size_t i = 0; i < shifted.size(); ++i) {
    EXPECT_EQ(shifted[i].frame_id, 1u);
    EXPECT_TRUE(shifted[i].vertex_a.isApprox(original[i].vertex_a + shift, 1e-5));
  }
  EXPECT_EQ(db.corner_clouds()[1]->size(), db.corner_clouds()[0]->size());
  EXPECT_EQ(db.plane_clouds()[1]->size(), db.plane_clouds()[0]->size());
}
