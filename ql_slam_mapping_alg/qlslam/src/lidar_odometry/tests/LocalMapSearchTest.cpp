// The matching's k-nearest search against FLANN's single k-d tree (leaves of
// 15), whose answer it must give bit for bit: noisy surfaces (the grid and
// the tree answer), a lattice and doubled points (equal distances, which
// FLANN answers), a sparse cloud (no grid), tiny and non-finite inputs, and
// the remembered neighbours of queries that move a little, a lot, or onto
// another map.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "mapping/LocalMapSearch.h"

namespace localmapsearch_test {

using ql::qlslam_mapper::LocalMapSearch;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;

pcl::PointXYZ lmPoint(float x, float y, float z) { return pcl::PointXYZ(x, y, z); }

// Points on the faces of a 12 x 8 x 3 m room with 1 cm noise.
Cloud lmRoom(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  const float size[3] = {12.0f, 8.0f, 3.0f};
  Cloud cloud;
  for (std::size_t i = 0; i < count; ++i) {
    const int axis = static_cast<int>(unit(rng) * 3.0f) % 3;
    float q[3];
    for (int a = 0; a < 3; ++a) q[a] = (unit(rng) - 0.5f) * size[a];
    q[axis] = (unit(rng) < 0.5f ? -0.5f : 0.5f) * size[axis] + noise(rng);
    cloud.push_back(lmPoint(q[0], q[1], q[2]));
  }
  return cloud;
}

Cloud lmLattice(int n, float spacing) {
  Cloud cloud;
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y)
      for (int z = 0; z < 3; ++z) cloud.push_back(lmPoint(x * spacing, y * spacing, z * spacing));
  return cloud;
}

Cloud lmSparse(std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coordinate(-500.0f, 500.0f);
  Cloud cloud;
  for (std::size_t i = 0; i < count; ++i) cloud.push_back(lmPoint(coordinate(rng), coordinate(rng), coordinate(rng)));
  return cloud;
}

// FLANN's answer, nearest first.
struct Answer {
  std::vector<int> indices;
  std::vector<float> squared;
};

class Oracle {
 public:
  explicit Oracle(const Cloud& cloud) : xyz_(cloud.size() * 3) {
    for (std::size_t i = 0; i < cloud.size(); ++i) {
      xyz_[3 * i] = cloud.points[i].x;
      xyz_[3 * i + 1] = cloud.points[i].y;
      xyz_[3 * i + 2] = cloud.points[i].z;
    }
    index_ = std::make_unique<Index>(flann::Matrix<float>(xyz_.data(), cloud.size(), 3),
                                     flann::KDTreeSingleIndexParams(15));
    index_->buildIndex();
  }
  Answer nearest(const pcl::PointXYZ& p, int k) const {
    flann::KNNSimpleResultSet<float> result(static_cast<std::size_t>(k));
    const float q[3] = {p.x, p.y, p.z};
    index_->findNeighbors(result, q, flann::SearchParams(-1, 0.0f));
    const std::size_t n = std::min(result.size(), static_cast<std::size_t>(k));
    std::vector<std::size_t> found(n);
    Answer a;
    a.squared.resize(n);
    result.copy(found.data(), a.squared.data(), n, true);
    a.indices.assign(found.begin(), found.end());
    return a;
  }

 private:
  using Index = flann::KDTreeSingleIndex<flann::L2_Simple<float>>;
  std::vector<float> xyz_;
  std::unique_ptr<Index> index_;
};

// Map points themselves, points a little off them and points far outside.
std::vector<pcl::PointXYZ> lmQueries(const Cloud& map, std::size_t count, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, map.size() - 1);
  std::normal_distribution<float> near(0.0f, 0.05f);
  std::vector<pcl::PointXYZ> queries;
  for (std::size_t i = 0; i < count; ++i) {
    pcl::PointXYZ q = map.points[pick(rng)];
    if (i % 3 == 1) q = lmPoint(q.x + near(rng), q.y + near(rng), q.z + near(rng));
    if (i % 50 == 2) q = lmPoint(q.x + 40.0f, q.y - 25.0f, q.z + 10.0f);
    queries.push_back(q);
  }
  return queries;
}

TEST(LocalMapSearch, GivesFlannsNeighboursBitForBit) {
  Cloud doubled = lmRoom(3000, 5);
  doubled += Cloud(doubled);
  Cloud withNan = lmRoom(500, 6);
  withNan.points[17].y = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::string name;
    Cloud map;
    bool ties;  // equal distances: some queries answered by FLANN
  } cases[] = {
      {"noisy room", lmRoom(20000, 1), false},
      {"lattice", lmLattice(30, 0.1f), true},
      {"doubled points", doubled, true},
      {"sparse", lmSparse(2000, 2), false},
      {"tiny", lmRoom(3, 3), false},
      {"one non-finite point", withNan, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalMapSearch search;
    search.prepare(c.map, 1);
    const Oracle oracle(c.map);
    std::vector<int> indices;
    std::vector<float> squared;
    std::size_t compared = 0;
    for (const int k : {1, 5, 8, 12, 24, 40}) {
      for (const pcl::PointXYZ& q : lmQueries(c.map, 600, 7)) {
        const Answer expected = oracle.nearest(q, k);
        const int n = search.nearest(q, k, indices, squared);
        ASSERT_EQ(n, static_cast<int>(expected.indices.size())) << "k " << k;
        ASSERT_EQ(indices, expected.indices) << "k " << k << " query " << q.x << " " << q.y << " " << q.z;
        ASSERT_EQ(squared, expected.squared) << "k " << k;
        ++compared;
      }
    }
    EXPECT_EQ(compared, 3600u);
    if (c.ties) EXPECT_GT(search.fallbackCount(), 0u);
  }
}

TEST(LocalMapSearch, NonFiniteQueriesAndAnEmptyMapFindNothing) {
  LocalMapSearch search;
  std::vector<int> indices{1, 2};
  std::vector<float> squared{1.0f};
  search.prepare(Cloud(), 1);
  EXPECT_FALSE(search.ready());
  EXPECT_EQ(search.nearest(lmPoint(0, 0, 0), 5, indices, squared), 0);
  EXPECT_TRUE(indices.empty() && squared.empty());
  const Cloud map = lmRoom(1000, 4);
  search.prepare(map, 2);
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  for (const pcl::PointXYZ& q : {lmPoint(nan, 0, 0), lmPoint(0, inf, 0), lmPoint(0, 0, -inf)}) {
    LocalMapSearch::Memo memo;
    EXPECT_EQ(search.nearest(q, 5, indices, squared), 0);
    EXPECT_EQ(search.nearest(q, 5, indices, squared, memo), 0);
    EXPECT_TRUE(indices.empty());
  }
  EXPECT_EQ(search.nearest(lmPoint(0, 0, 0), 0, indices, squared), 0);
}

TEST(LocalMapSearch, RememberedNeighboursGiveFlannsAnswerAsTheQueryMoves) {
  // Each query walks away from its start in steps of the given size (the
  // matching's points between iterations); every answer is FLANN's. A new
  // map (another version) must not be answered from the old memos.
  const Cloud first = lmRoom(20000, 8), second = lmRoom(20000, 9);
  const Oracle firstOracle(first), secondOracle(second);
  LocalMapSearch search;
  std::vector<int> indices;
  std::vector<float> squared;
  for (const float step : {1e-5f, 0.002f, 0.03f, 0.4f}) {
    SCOPED_TRACE(step);
    search.prepare(first, 1);
    std::vector<pcl::PointXYZ> queries = lmQueries(first, 400, 11);
    std::vector<LocalMapSearch::Memo> memos(queries.size());
    std::size_t remembered = 0;  // answers from a memo: it keeps its older query
    for (int iteration = 0; iteration < 6; ++iteration) {
      for (std::size_t i = 0; i < queries.size(); ++i) {
        pcl::PointXYZ& q = queries[i];
        q = lmPoint(q.x + step, q.y - 0.5f * step, q.z + 0.25f * step);
        const Answer expected = firstOracle.nearest(q, 5);
        ASSERT_EQ(search.nearest(q, 5, indices, squared, memos[i]), 5);
        ASSERT_EQ(indices, expected.indices) << "iteration " << iteration;
        ASSERT_EQ(squared, expected.squared) << "iteration " << iteration;
        if (memos[i].k == 5 && (memos[i].q[0] != q.x || memos[i].q[1] != q.y || memos[i].q[2] != q.z)) ++remembered;
      }
    }
    // Small steps are answered from the memos most of the time, large ones
    // never.
    if (step < 0.01f) EXPECT_GT(remembered, 1000u);
    if (step > 0.1f) EXPECT_EQ(remembered, 0u);
    search.prepare(second, 2);
    for (std::size_t i = 0; i < queries.size(); ++i) {
      const Answer expected = secondOracle.nearest(queries[i], 5);
      ASSERT_EQ(search.nearest(queries[i], 5, indices, squared, memos[i]), 5);
      ASSERT_EQ(indices, expected.indices);
      ASSERT_EQ(squared, expected.squared);
    }
  }
}

}  // namespace localmapsearch_test
