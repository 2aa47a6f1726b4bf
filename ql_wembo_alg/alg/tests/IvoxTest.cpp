/*
 * Checks a voxel hash map of points: how coordinates become cell keys, which neighbouring cells a
 * search visits, which cells are evicted, and how normals are assigned on insertion. Points enter
 * through add_points together with a viewpoint, which orients their normals. get_closest_points
 * and closest_point then walk the cells around the query's key and keep points strictly within
 * range. Insertion order matters because it sets cell recency and decides which points find
 * neighbours for a normal. Several tests look directly at the cell list to compare it with the
 * search results.
 */
#include "wembo_refine/Ivox.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <set>

#include <gtest/gtest.h>
#include <tbb/global_control.h>

namespace {

IvoxOptions options(float resolution, int nearby_type, uint64_t capacity = 1000000, bool anti = false) {
  IvoxOptions o;
  o.resolution = resolution;
  o.nearby_type = nearby_type;
  o.capacity = capacity;
  o.anti_adhesion_restraint = anti;
  return o;
}

IvoxPoint pt(float x, float y, float z) {
  IvoxPoint p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = 1.0f;
  p.normal_x = p.normal_y = p.normal_z = 0.0f;
  p.curvature = 0.0f;
  return p;
}

// Grid of points on the plane z = 0 over [-half, half]².
IvoxPointVector plane_points(float half, float step, float offset = 0.0f) {
  IvoxPointVector v;
  for (float x = -half + offset; x <= half; x += step)
    for (float y = -half + offset; y <= half; y += step) v.push_back(pt(x, y, 0.0f));
  return v;
}

// The plane of plane_points(1, 0.1) seen from (0, 0, 3), with the plane's
// normal on every point (the first points of a map get an arbitrary one).
Ivox plane_map(bool anti_adhesion) {
  Ivox map(options(0.5f, 2, 1000000, anti_adhesion));
  map.add_points(plane_points(1.0f, 0.1f), pt(0, 0, 3));
  // Writes the normals straight into the stored points, so the side test has a known +z direction
  // to work with.
  for (auto& cell : map.cell_list)
    for (auto& p : cell.second.points) {
      p.normal_x = p.normal_y = 0.0f;
      p.normal_z = 1.0f;
    }
  return map;
}

}  // namespace

TEST(IvoxMap, KeyRoundsHalfAwayFromZero) {
  Ivox map(options(0.5f, 1));
  EXPECT_FLOAT_EQ(map.options.inv_resolution, 2.0f);
  // A key is the coordinate times the inverse resolution, rounded: 0.25 * 2 = 0.5 gives 1, -0.5
  // gives -1 and 0.48 gives 0. Rounding down would turn the first into 0.
  EXPECT_EQ(map.key_of(pt(0.25f, -0.25f, 0.24f)), Ivox::Key(1, -1, 0));
  EXPECT_EQ(map.key_of(pt(-0.26f, 0.74f, -0.76f)), Ivox::Key(-1, 1, -2));
}

TEST(IvoxMap, NearbyTypesSearchTheirCellTables) {
  struct Case {
    int type;
    std::size_t cells;
  };
  // The counts grow from the own cell (1) by its 6 face, 12 edge and 8 corner neighbours: 7, 19
  // and 27.
  for (const Case c : {Case{0, 1}, Case{1, 7}, Case{2, 19}, Case{3, 27}}) {
    Ivox map(options(1.0f, c.type));
    ASSERT_EQ(map.nearby_cells.size(), c.cells) << "type " << c.type;
    std::set<std::tuple<int, int, int>> distinct;
    int max_l1 = 0;
    for (const auto& k : map.nearby_cells) {
      distinct.emplace(k.x(), k.y(), k.z());
      max_l1 = std::max(max_l1, k.cwiseAbs().sum());
    }
    EXPECT_EQ(distinct.size(), c.cells);
    // The cell of the query itself must come first in the table.
    EXPECT_EQ(map.nearby_cells.front(), Ivox::Key(0, 0, 0));
    EXPECT_EQ(max_l1, c.type);  // type n reaches cells n axis steps away
  }
}

TEST(IvoxMap, OwnCellTypeMissesAPointJustAcrossTheBorder) {
  // Border between cells 0 and 1 at x = 0.5.
  const IvoxPoint query = pt(0.495f, 0.0f, 0.0f);
  // The points are 0.01 apart but have keys 0 and 1. Type 0 never visits cell 1, while type 1
  // does.
  for (int type : {0, 1}) {
    Ivox map(options(1.0f, type));
    map.add_points({pt(0.505f, 0.0f, 0.0f)}, pt(0, 0, 5));
    IvoxPointVector result;
    EXPECT_EQ(map.get_closest_points(query, pt(0, 0, 5), result, 5, 1.0), type == 1) << "type " << type;
    EXPECT_EQ(result.size(), type == 1 ? 1u : 0u);
  }
}

TEST(IvoxMap, UnknownNearbyTypePrintsOnceAndEverySearchFails) {
  testing::internal::CaptureStdout();
  Ivox map(options(1.0f, 5));
  map.add_points({pt(0, 0, 0), pt(0.1f, 0, 0)}, pt(0, 0, 5));
  // The result starts with a stale point to show that a failed search also clears the output.
  IvoxPointVector result{pt(9, 9, 9)};
  EXPECT_FALSE(map.get_closest_points(pt(0, 0, 0), pt(0, 0, 5), result, 5, 10.0));
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown nearby_type!");
}

TEST(IvoxMap, SearchFailsWithoutCellsOrWithinRange) {
  Ivox map(options(1.0f, 1));
  IvoxPointVector result;
  EXPECT_FALSE(map.get_closest_points(pt(0, 0, 0), pt(0, 0, 5), result, 5, 1.0));
  map.add_points({pt(0.5f, 0, 0)}, pt(0, 0, 5));
  // Exactly at max_range is outside (strict test).
  EXPECT_FALSE(map.get_closest_points(pt(0, 0, 0), pt(0, 0, 5), result, 5, 0.5));
  EXPECT_TRUE(result.empty());
  EXPECT_TRUE(map.get_closest_points(pt(0, 0, 0), pt(0, 0, 5), result, 5, 0.5001));
}

TEST(IvoxMap, CapacityKeepsTheMostRecentlyTouchedCells) {
  Ivox map(options(1.0f, 1, 3));
  // Reaching the capacity already evicts, so a capacity of 3 leaves two cells. After x = 20 the
  // map holds 20 and 10, and after x = 30 it holds 30 and 20.
  for (int i = 0; i < 4; ++i) map.add_points({pt(float(i * 10), 0, 0)}, pt(0, 0, 5));
  EXPECT_EQ(map.keys_by_recency(), (std::vector<Ivox::Key>{{30, 0, 0}, {20, 0, 0}}));
  EXPECT_EQ(map.find_cell({10, 0, 0}), nullptr);
  EXPECT_EQ(map.find_cell({0, 0, 0}), nullptr);

  // A re-touched cell moves to the front and survives the next eviction.
  Ivox lru(options(1.0f, 1, 3));
  lru.add_points({pt(0, 0, 0)}, pt(0, 0, 5));
  lru.add_points({pt(10, 0, 0)}, pt(0, 0, 5));
  lru.add_points({pt(0.1f, 0, 0)}, pt(0, 0, 5));  // touches cell 0
  lru.add_points({pt(20, 0, 0)}, pt(0, 0, 5));    // third cell: evicts cell 10
  EXPECT_EQ(lru.keys_by_recency(), (std::vector<Ivox::Key>{{20, 0, 0}, {0, 0, 0}}));
  ASSERT_NE(lru.find_cell({0, 0, 0}), nullptr);
  EXPECT_EQ(lru.find_cell({0, 0, 0})->points.size(), 2u);
  // A search is not a touch.
  IvoxPointVector result;
  lru.get_closest_points(pt(0, 0, 0), pt(0, 0, 5), result, 5, 1.0);
  EXPECT_EQ(lru.keys_by_recency().front(), Ivox::Key(20, 0, 0));
}

TEST(IvoxMap, KnnMatchesBruteForceOverTheSearchedCells) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<float> u(-10.0f, 10.0f);
  IvoxPointVector pts;
  for (int i = 0; i < 100000; ++i) pts.push_back(pt(u(rng), u(rng), u(rng)));
  Ivox map(options(0.5f, 3));
  map.add_points(pts, pt(0, 0, 0));

  const int k = 5;
  const double range = 0.6;
  int found_some = 0;
  for (int q = 0; q < 500; ++q) {
    const IvoxPoint query = pt(u(rng), u(rng), u(rng));
    std::vector<float> brute;
    // The reference walks the same 27 cells, not all points. A query at its cell's border has only
    // 0.5 of searched space beyond it, so with a range of 0.6 a full scan could find points that
    // the map never visits.
    for (const auto& off : map.nearby_cells) {
      const IvoxNode* cell = map.find_cell(map.key_of(query) + off);
      if (!cell) continue;
      for (const auto& p : cell->points) {
        const float dx = p.x - query.x, dy = p.y - query.y, dz = p.z - query.z;
        const float d = dx * dx + dy * dy + dz * dz;
        if (range * range > d) brute.push_back(d);
      }
    }
    std::sort(brute.begin(), brute.end());
    if (brute.size() > std::size_t(k)) brute.resize(k);

    IvoxPointVector result;
    const bool ok = map.get_closest_points(query, pt(0, 0, 0), result, k, range);
    // One neighbour is enough for success, even if fewer than k are found.
    ASSERT_EQ(ok, !brute.empty());
    std::vector<float> got;
    for (const auto& p : result) {
      const float dx = p.x - query.x, dy = p.y - query.y, dz = p.z - query.z;
      got.push_back(dx * dx + dy * dy + dz * dz);
    }
    if (!got.empty()) {
      // Must be checked before sorting: only the first place is fixed by the search, and the order
      // of the rest is left open. Exact equality works because both sides compute the float
      // distance with the same expression.
      EXPECT_EQ(got.front(), brute.front()) << "nearest must come first";
      ++found_some;
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, brute);
  }
  // Guards against a test that passes because nearly all searches come back empty.
  EXPECT_GT(found_some, 400);
}

TEST(IvoxMap, AddPointsGivesNormalsTowardsTheViewpointIndependentOfThreads) {
  // The second batch is large (900 points) or small (36 points, as a scan
  // usually adds); either way its points get the plane's normal from their
  // neighbours, and the map holds the same bits with the default parallelism
  // and on one thread.
  const auto build = [](const IvoxPoint& viewpoint, float second_half) {
    Ivox map(options(0.5f, 2));
    map.add_points(plane_points(3.0f, 0.2f), viewpoint);
    map.add_points(plane_points(second_half, 0.2f, 0.1f), viewpoint);
    IvoxPointVector all;
    for (const auto& cell : map.cell_list) all.insert(all.end(), cell.second.points.begin(), cell.second.points.end());
    return all;
  };
  const struct {
    float second_half;
    int second_batch;
  } cases[] = {{3.0f, 900}, {0.6f, 36}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.second_half);
    // Default parallelism.
    const IvoxPointVector above = build(pt(0.5f, -0.3f, 4.0f), c.second_half);
    IvoxPointVector one_thread;
    {
      // The limit holds only while this object lives, so the build has to happen inside the
      // braces.
      tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
      one_thread = build(pt(0.5f, -0.3f, 4.0f), c.second_half);
    }
    ASSERT_EQ(above.size(), one_thread.size());
    // The points are gathered in cell list order, so equal bytes also mean equal order of cells
    // and points. The size check before it keeps memcmp within both buffers.
    EXPECT_EQ(std::memcmp(above.data(), one_thread.data(), above.size() * sizeof(IvoxPoint)), 0);

    int second_batch = 0;
    for (const IvoxPoint& p : above) {
      EXPECT_EQ(p.curvature, Ivox::kMapCurvature);
      EXPECT_EQ(p.intensity, 1.0f);
      EXPECT_NEAR(Eigen::Vector3f(p.normal_x, p.normal_y, p.normal_z).norm(), 1.0f, 1e-5f);
      // The second batch has plane neighbours in the map: its normals are the plane's.
      if (std::fabs(std::fmod(std::fabs(p.x) + 3.0f, 0.2f) - 0.1f) < 0.02f) {
        ++second_batch;
        EXPECT_GT(p.normal_z, 0.999f) << p.x << " " << p.y;
      }
    }
    EXPECT_EQ(second_batch, c.second_batch);

    for (const auto& p : build(pt(0.0f, 0.0f, -2.0f), c.second_half)) {
      const Eigen::Vector3f n(p.normal_x, p.normal_y, p.normal_z);
      // Vector from the point to a viewpoint below the plane. A positive dot product means that
      // the normal was turned to face it.
      const Eigen::Vector3f v(-p.x, -p.y, -2.0f - p.z);
      EXPECT_GT(n.dot(v), 0.0f);
    }
  }
}

TEST(IvoxMap, AntiAdhesionDropsMapPointsFacingAwayFromTheQuery) {
  for (bool anti : {false, true}) {
    Ivox map = plane_map(anti);
    IvoxPointVector result;
    // From above the surface every point is kept.
    EXPECT_TRUE(map.get_closest_points(pt(0.02f, 0.01f, 0.05f), pt(0, 0, 3), result, 5, 0.5));
    EXPECT_EQ(result.size(), 5u);
    // From behind it, even the nearest point is dropped.
    EXPECT_EQ(map.get_closest_points(pt(0.02f, 0.01f, -0.05f), pt(0, 0, 3), result, 5, 0.5), !anti);
    EXPECT_EQ(result.size(), anti ? 0u : 5u);
  }
}

TEST(IvoxMap, ClosestPointSkipsTheSideTestAndResetEmptiesTheMap) {
  Ivox map = plane_map(true);
  // From behind the surface the side test drops everything; closest_point
  // walks the same cells without it and finds the nearest points first.
  const IvoxPoint behind = pt(0.02f, 0.01f, -0.05f);
  IvoxPointVector with_side, without;
  EXPECT_FALSE(map.get_closest_points(behind, pt(0, 0, 3), with_side, 5, 0.5));
  ASSERT_TRUE(map.closest_point(behind, without, 5, 0.5));
  ASSERT_EQ(without.size(), 5u);
  for (const IvoxPoint& p : without) {
    // Compares each distance with the first one only, since the later points need not be sorted.
    const float d0 = std::hypot(without[0].x - behind.x, without[0].y - behind.y, without[0].z - behind.z);
    EXPECT_LE(d0, std::hypot(p.x - behind.x, p.y - behind.y, p.z - behind.z));
  }
  EXPECT_NEAR(without[0].x, 0.0f, 1e-5f);
  EXPECT_NEAR(without[0].y, 0.0f, 1e-5f);
  // The plane is 0.4 below this query. Its cells are visited, but each point lies beyond the range
  // of 0.3.
  EXPECT_FALSE(map.closest_point(pt(0.05f, 0.05f, 0.4f), without, 1, 0.3)) << "nothing within range";
  EXPECT_TRUE(without.empty());

  map.reset();
  EXPECT_EQ(map.cell_count(), 0u);
  EXPECT_TRUE(map.cell_list.empty());
  EXPECT_FALSE(map.closest_point(pt(0, 0, 0), without, 1, 10.0));
  // After a reset the map must accept points and answer searches again without being rebuilt.
  map.add_points({pt(0.1f, 0.1f, 0.1f)}, pt(0, 0, 3));
  EXPECT_TRUE(map.closest_point(pt(0, 0, 0), without, 1, 1.0));
}
