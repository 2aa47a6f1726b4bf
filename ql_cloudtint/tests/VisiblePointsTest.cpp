/*
 * Checks which points of a cloud a camera at the origin can see. Points are grouped into voxels,
 * one member stands for each voxel, the representatives are split into overlapping sectors, and
 * hidden point removal keeps the hull vertices; a voxel's members then share the fate of their
 * representative. The tests take these steps singly and as a whole through selectVisiblePoints,
 * which gets cloud indices and camera positions as parallel lists. The last test compares the
 * outcome with open3d.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "VisibilityScenes.h"
#include "VisiblePoints.h"
#include "ql_test/PythonOracle.h"

using namespace cloudtint;
using cloudtint_test::pointAt;
using cloudtint_test::sphereDirections;

namespace {

// The order is kept, so position k in the cloud is point k, and the tests use that to name
// members. Coordinates are narrowed to float.
RepresentativeCloud floatCloud(const std::vector<Eigen::Vector3d>& points) {
  RepresentativeCloud cloud;
  for (const Eigen::Vector3d& p : points)
    cloud.push_back(pcl::PointXYZ(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())));
  return cloud;
}

// Cloud indices 0 .. n-1 for the points.
SelectedIndexList visibleOf(const std::vector<Eigen::Vector3d>& points, bool motor = false) {
  SelectedIndexList indices(points.size());
  std::vector<ColoringPoint> camera;
  for (std::size_t k = 0; k < points.size(); ++k) {
    indices[k] = static_cast<std::int32_t>(k);
    camera.push_back(pointAt(points[k]));
  }
  // Since index equals position here, the result can be compared directly with positions in the
  // input.
  return selectVisiblePoints(indices, camera, motor);
}

// Centre of the voxel with the given cell numbers when the cloud's box starts
// at `low`.
Eigen::Vector3d voxelCentre(const Eigen::Vector3d& low, int ix, int iy, int iz) {
  // The half cell moves the point from the voxel's lower corner to its middle, so small offsets on
  // any side stay inside the same voxel.
  const double e = kVisibilityVoxel;
  return low + Eigen::Vector3d((ix + 0.5) * e, (iy + 0.5) * e, (iz + 0.5) * e);
}

}  // namespace

TEST(VisiblePoints, OneVoxelHasOneSlotRepresentedByTheMemberNearestItsCentroid) {
  struct Case {
    std::vector<double> xs;  // members along x (y = z = 0)
    float representative;
  };
  // In the first case the distances to the centroid are 0.00667, 0.00267 and 0.00933, so 0.004
  // wins. 0.015625 and 0.0078125 are 1/64 and 1/128, exact in binary, which makes the ties true
  // ties and not a matter of rounding.
  const Case cases[] = {
      {{0.0, 0.004, 0.016}, 0.004f},  // centroid 0.00667
      {{0.0, 0.015625}, 0.0f},        // equally near: the earlier member
      {{0.015625, 0.0}, 0.015625f},   // ... whichever comes first
      {{0.015625, 0.0078125, 0.0}, 0.0078125f},
  };
  for (const Case& c : cases) {
    std::vector<Eigen::Vector3d> points;
    for (double x : c.xs) points.emplace_back(x, 0.0, 0.0);
    const VoxelGroups groups = groupIntoVoxels(floatCloud(points));
    ASSERT_EQ(groups.slotCount(), 1u);
    ASSERT_EQ(groups.members(0).size(), c.xs.size());
    // Members are listed by ascending cloud index.
    for (std::size_t m = 0; m < c.xs.size(); ++m) EXPECT_EQ(groups.members(0)[m], static_cast<std::int32_t>(m));
    // Exact equality holds because the representative is one of the cloud's own points, not the
    // computed centroid.
    EXPECT_EQ(groups.representatives[0].x, c.representative) << c.xs.size();
  }
}

TEST(VisiblePoints, VoxelOfAHullVertexAndAPointAtTheCameraAreVisible) {
  // Every point of a sphere is a vertex of every hull it belongs to. The six
  // axis points fix the box, so a voxel can be placed by its cell numbers.
  std::vector<Eigen::Vector3d> points;
  for (const Eigen::Vector3d& d : sphereDirections(300)) points.push_back(3.0 * d);
  for (int axis = 0; axis < 3; ++axis)
    for (double sign : {-3.0, 3.0}) points.push_back(sign * Eigen::Vector3d::Unit(axis));
  const Eigen::Vector3d low(-3.0, -3.0, -3.0);
  const Eigen::Vector3d onSphere = 3.0 * Eigen::Vector3d(0.3, -0.5, 0.8).normalized();
  // Adding 3 makes every coordinate positive, so the cast, which cuts towards zero, gives the cell
  // number.
  const Eigen::Vector3d centre = voxelCentre(low, static_cast<int>((onSphere.x() + 3.0) / kVisibilityVoxel),
                                             static_cast<int>((onSphere.y() + 3.0) / kVisibilityVoxel),
                                             static_cast<int>((onSphere.z() + 3.0) / kVisibilityVoxel));
  const std::size_t firstMember = points.size();
  // Only one of these four points enters the hull test; the other three can appear in the result
  // only through their shared voxel.
  for (const Eigen::Vector3d& offset : {Eigen::Vector3d(0.004, 0.0, 0.0), Eigen::Vector3d(-0.004, 0.003, 0.0),
                                        Eigen::Vector3d(0.0, -0.003, 0.002), Eigen::Vector3d(0.0, 0.0, -0.004)})
    points.push_back(centre + offset);
  // This point has distance zero and hence no direction, yet it must count as visible.
  points.push_back(Eigen::Vector3d::Zero());  // the camera's own position

  const std::vector<std::int64_t> keys = voxelKeys(floatCloud(points));
  // Confirms the setup first: if the four points fell into different voxels, the final comparison
  // would prove nothing about shared voxels.
  for (std::size_t m = firstMember + 1; m < firstMember + 4; ++m) ASSERT_EQ(keys[m], keys[firstMember]);

  SelectedIndexList all(points.size());
  for (std::size_t k = 0; k < points.size(); ++k) all[k] = static_cast<std::int32_t>(k);
  EXPECT_EQ(visibleOf(points), all);
}

TEST(VisiblePoints, HiddenRepresentativeRemovesItsWholeVoxel) {
  // A wall 5 m in front of the camera, points every 2 cm (each in a voxel of
  // its own), and a voxel of three points 3 m behind it.
  std::vector<Eigen::Vector3d> points;
  for (int i = -50; i <= 50; ++i)
    for (int j = -50; j <= 50; ++j) points.emplace_back(0.02 * i, 0.02 * j, 5.0);
  const std::size_t wall = points.size();
  // Seen from the camera, this point crosses the wall's plane at x = 0.016 x 5 / 8 = 0.01 and y =
  // 0.4 x 5 / 8 = 0.25, midway between four wall points. It is hidden by the surface they span and
  // not by a single point on its ray.
  const Eigen::Vector3d behind(0.016, 0.4, 8.0);
  points.push_back(behind);
  points.push_back(behind + Eigen::Vector3d(0.002, 0.001, 0.0));
  points.push_back(behind + Eigen::Vector3d(-0.001, 0.002, 0.001));
  const std::vector<std::int64_t> keys = voxelKeys(floatCloud(points));
  ASSERT_EQ(keys[wall], keys[wall + 1]);
  ASSERT_EQ(keys[wall], keys[wall + 2]);

  const SelectedIndexList visible = visibleOf(points);
  const auto wallEnd = static_cast<std::int32_t>(wall);
  // The wall has 101 x 101 = 10201 points, and more than 9180 must remain; without this bound an
  // empty result would pass the loop below.
  EXPECT_GT(visible.size(), wall * 9 / 10);
  for (std::int32_t k : visible) EXPECT_LT(k, wallEnd) << "behind the wall";
}

TEST(VisiblePoints, SectorsSplitOnYOrOnXInMotorMode) {
  // Split values 0, 2, 4, 6, 8: middle 4, quarter range 2.
  struct Case {
    float v, z;
    std::vector<int> sectors;
  };
  // Even sectors take z from 0 upwards and odd ones negative z. From the middle, values 4 to below
  // 6 go to 0 and 1, and 6 and above to 2 and 3. Below it, 2 to below 4 go to 4 and 5, and values
  // up to 2 go to 6 and 7. Only the value 2 belongs to two bands; 4 and 6 belong to the outer one
  // alone.
  const Case cases[] = {
      {0.0f, 1.0f, {6}},
      {2.0f, 1.0f, {4, 6}},
      {2.0f, -1.0f, {5, 7}},  // mid - q: two bands
      {3.0f, 0.0f, {4}},
      {4.0f, -1.0f, {1}},
      {5.0f, 2.0f, {0}},
      {6.0f, 1.0f, {2}},
      {8.0f, -3.0f, {3}},
  };
  for (bool motor : {false, true}) {
    RepresentativeCloud flipped;
    // The axis that must be ignored holds the same value in all points, so a split on the wrong
    // axis would lose the bands and fail.
    for (const Case& c : cases)
      flipped.push_back(motor ? pcl::PointXYZ(c.v, 100.0f, c.z) : pcl::PointXYZ(-100.0f, c.v, c.z));
    const std::array<std::vector<std::int32_t>, 8> sectors = splitIntoSectors(flipped, motor);
    for (std::size_t k = 0; k < std::size(cases); ++k) {
      std::vector<int> found;
      for (int s = 0; s < 8; ++s)
        if (std::count(sectors[s].begin(), sectors[s].end(), static_cast<std::int32_t>(k))) found.push_back(s);
      EXPECT_EQ(found, cases[k].sectors) << "motor " << motor << " v " << cases[k].v;
    }
  }
}

TEST(VisiblePoints, OutputIsAscendingUniqueAndIndependentOfTheInputOrder) {
  // A noisy shell, and in front of every fourth shell point a point on the
  // same ray that hides it.
  std::mt19937 random(11);
  std::uniform_real_distribution<double> noise(-0.05, 0.05);
  std::vector<Eigen::Vector3d> points;
  for (const Eigen::Vector3d& d : sphereDirections(1500)) points.push_back((3.0 + noise(random)) * d);
  // Only the first 1500 points, the shell, are read while the list grows. This adds 375 points at
  // 0.8 of the distance.
  for (std::size_t k = 0; k < 1500; k += 4) points.push_back(0.8 * points[k]);
  std::vector<std::size_t> order(points.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::shuffle(order.begin(), order.end(), random);

  const auto run = [&](const std::vector<std::size_t>& sequence, bool motor, bool swapXY) {
    SelectedIndexList indices;
    std::vector<ColoringPoint> camera;
    for (std::size_t k : sequence) {
      // Spread-out numbers such as 3, 10, 17 differ from the positions, so returning positions in
      // place of cloud indices would fail.
      indices.push_back(static_cast<std::int32_t>(7 * k + 3));
      const Eigen::Vector3d& p = points[k];
      camera.push_back(pointAt(swapXY ? Eigen::Vector3d(p.y(), p.x(), p.z()) : p));
    }
    return selectVisiblePoints(indices, camera, motor);
  };
  std::vector<std::size_t> inOrder(points.size());
  for (std::size_t k = 0; k < inOrder.size(); ++k) inOrder[k] = k;

  const SelectedIndexList visible = run(inOrder, false, false);
  // Of 1875 points, 375 lie behind another on the same ray, so about 1500 should remain; the
  // bounds are 1400 and 1575.
  ASSERT_GT(visible.size(), 1400u);
  ASSERT_LT(visible.size(), points.size() - 300);
  // The search looks for a neighbour pair that is equal or falling. Finding none proves the list
  // is both sorted and free of duplicates.
  EXPECT_TRUE(std::adjacent_find(visible.begin(), visible.end(), std::greater_equal<>()) == visible.end());
  EXPECT_EQ(run(order, false, false), visible);
  // Motor mode splits on x: on the mirrored scene it finds the same points.
  EXPECT_EQ(run(inOrder, true, true), visible);
}

TEST(VisiblePoints, SixtyMetreBoxKeysDistinctVoxelsApart) {
  // Two voxels whose keys differ by exactly 2^32: a 32-bit key would merge them.
  std::vector<Eigen::Vector3d> points{Eigen::Vector3d::Zero(), Eigen::Vector3d(60.0, 60.0, 60.0)};
  const std::int64_t n = 1 + static_cast<std::int64_t>(60.0f / kVisibilityVoxel);
  const std::int64_t wrap = std::int64_t{1} << 32;
  // Writes 2^32 as dz * n * n + dy * n + dx, the way a key is made up of cell numbers, so moving a
  // voxel by these steps raises its key by exactly 2^32.
  const std::int64_t dz = wrap / (n * n), dy = (wrap - dz * n * n) / n, dx = wrap - dz * n * n - dy * n;
  // The far voxel must still lie in the 60 m box; a larger voxel edge would make n too small for a
  // key difference of 2^32.
  ASSERT_LT(dz, n);
  points.push_back(voxelCentre(Eigen::Vector3d::Zero(), 2, 3, 4));
  points.push_back(voxelCentre(Eigen::Vector3d::Zero(), static_cast<int>(2 + dx), static_cast<int>(3 + dy),
                               static_cast<int>(4 + dz)));

  const std::vector<std::int64_t> keys = voxelKeys(floatCloud(points));
  // Keys start at 1 for the lowest corner. The opposite corner has cell n - 1 on each axis and so
  // key n * n * n.
  EXPECT_EQ(keys[0], 1);
  EXPECT_EQ(keys[1], n * n * n);
  EXPECT_EQ(keys[2], (4 * n + 3) * n + 2 + 1);
  EXPECT_EQ(keys[3] - keys[2], wrap);
  EXPECT_EQ(groupIntoVoxels(floatCloud(points)).slotCount(), 4u);
}

TEST(VisiblePoints, EmptyInputAndListsOfDifferentLengths) {
  EXPECT_TRUE(selectVisiblePoints({}, {}, false).empty());
  EXPECT_TRUE(hiddenPointRemoval(RepresentativeCloud(), Eigen::Vector3d::Zero(), 4.0, {}, false).empty());
  EXPECT_THROW(selectVisiblePoints({1, 2}, {ColoringPoint()}, false), std::invalid_argument);
  // Too few or flat sectors give no vertex.
  EXPECT_TRUE(visibleOf({{1, 0, 1}, {0, 1, 1}, {1, 1, 1}}).empty());
  std::vector<Eigen::Vector3d> plane;
  // The points share a plane with the camera, so no hull has any volume. The shift by 0.45 keeps
  // them off the origin, where a point would count as visible.
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j) plane.emplace_back(0.1 * i - 0.45, 0.1 * j - 0.45, 0.0);
  EXPECT_TRUE(visibleOf(plane).empty());
}

TEST(VisiblePoints, RoomWithABoxAgreesWithOpen3d) {
  // Walls of an 8 x 6 x 4 m room every 10 cm and a 1 m box every 5 cm, around
  // the camera at the origin.
  std::vector<Eigen::Vector3d> points;
  // Only the outer layer is kept: x runs to 4.0 m either side, y to 3.0 m and z from -1.5 to 2.5
  // m.
  for (int i = -40; i <= 40; ++i)
    for (int j = -30; j <= 30; ++j)
      for (int k = -15; k <= 25; ++k)
        if (std::abs(i) == 40 || std::abs(j) == 30 || k == -15 || k == 25) points.emplace_back(0.1 * i, 0.1 * j, 0.1 * k);
  for (int i = 0; i <= 20; ++i)
    for (int j = 0; j <= 20; ++j)
      for (int k = 0; k <= 20; ++k)
        if (i == 0 || i == 20 || j == 0 || j == 20 || k == 0 || k == 20)
          points.emplace_back(1.0 + 0.05 * i, -0.5 + 0.05 * j, -0.5 + 0.05 * k);
  double longest = 0.0;
  for (const Eigen::Vector3d& p : points) longest = std::max(longest, p.norm());

  ql_test::PythonOracle oracle;
  {
    // The block closes the stream before Python starts, so the whole file is on disk when it is
    // read.
    std::ofstream out(oracle.path("points.txt"));
    out.precision(9);
    for (const Eigen::Vector3d& p : points) out << p.x() << ' ' << p.y() << ' ' << p.z() << '\n';
    std::ofstream(oracle.path("radius.txt")) << std::to_string(longest * 1e4);
  }
  ASSERT_EQ(oracle.run(R"(
import numpy as np, open3d as o3d
cloud = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(np.loadtxt('points.txt')))
_, kept = cloud.hidden_point_removal([0.0, 0.0, 0.0], float(open('radius.txt').read()))
np.savetxt('visible.txt', np.array(sorted(kept)), fmt='%d')
)"),
            0)
      << oracle.log();
  std::set<std::int32_t> theirs;
  std::ifstream in(oracle.path("visible.txt"));
  for (std::int32_t k = 0; in >> k;) theirs.insert(k);

  const SelectedIndexList ours = visibleOf(points);
  std::size_t both = 0;
  for (std::int32_t k : ours) both += theirs.count(k);
  // The index is the shared points over the points in either result: 90 shared out of 100 and 95
  // gives 90 / 105 = 0.857, which would fail. Two empty results give 0 / 0, which fails too.
  const double jaccard = static_cast<double>(both) / static_cast<double>(ours.size() + theirs.size() - both);
  std::printf("room of %zu points: %zu visible here, %zu by open3d, Jaccard index %.4f\n", points.size(), ours.size(),
              theirs.size(), jaccard);
  RecordProperty("jaccard", std::to_string(jaccard));
  EXPECT_GE(jaccard, 0.9);
  // Guards against a selection that simply keeps everything.
  EXPECT_LT(ours.size(), points.size());
}
