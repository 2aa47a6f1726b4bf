/*
 * Tests two filters on clouds of PointXYZIK: qlCloud_filter, which moves points onto the surface
 * around them, and qlCloud_filter_byinte, which drops sparse points and changes intensities. The
 * clouds use the time field as a tag, by which single points are found again in the output. Both
 * filters also change the caller's counts per keyframe_index, in opposite directions: the first
 * adds one for a point it outputs, the second takes one off for a point it drops. The counts
 * therefore have to be sized, and for the second filter filled, before the call.
 */
#include "wembo_refine/qlCloud_filter.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <tuple>

#include <gtest/gtest.h>

#include "InputTestSupport.h"

namespace {

using Cloud = pcl::PointCloud<PointXYZIK>;

PointXYZIK make_point(float x, float y, float z, float intensity = 10.0f, float time = 0.0f, std::int32_t frame = 0) {
  PointXYZIK p;
  p.x = x;
  p.y = y;
  p.z = z;
  // The fourth component is set by hand to 1, the value PCL uses for homogeneous coordinates.
  p.data[3] = 1.0f;
  p.intensity = intensity;
  p.time = time;
  p.keyframe_index = frame;
  return p;
}

// A square grid in the plane z = 0 with optional Gaussian noise on z; time
// holds the point's number, keyframe_index number % frames.
Cloud::Ptr plane(int side, float spacing, float z_noise, int frames, std::uint32_t seed = 1) {
  std::mt19937 rng(seed);
  // The distribution requires a deviation above zero, so 1 stands in when no noise is wanted; it
  // is then never drawn from.
  std::normal_distribution<float> noise(0.0f, z_noise > 0 ? z_noise : 1.0f);
  auto cloud = std::make_shared<Cloud>();
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      // Taken before the point is added, so numbers start at 0 and run along j first. With side 80
      // and 7 frames, i = 1, j = 0 is number 80 in frame 80 % 7 = 3.
      const int n = static_cast<int>(cloud->size());
      cloud->push_back(make_point(i * spacing, j * spacing, z_noise > 0 ? noise(rng) : 0.0f, 30.0f,
                                  static_cast<float>(n), n % frames));
    }
  return cloud;
}

// Exact comparison works because tags are copied, never computed. Added points mostly carry
// negative tags, which the grid cannot produce. The pointer is valid only as long as the cloud is
// unchanged.
const PointXYZIK* find_by_time(const Cloud& c, float time) {
  for (const auto& p : c)
    if (p.time == time) return &p;
  return nullptr;
}

// Root mean square distance from the plane z = 0, not from the mean height. The cloud must not be
// empty, as the sum is divided by its size.
double z_spread(const Cloud& c) {
  double s = 0;
  for (const auto& p : c) s += double(p.z) * p.z;
  return std::sqrt(s / c.size());
}

// Sets the filters' thread count for one scope.
struct Threads {
  // The thread count is global, so the destructor resets it even when a failed assertion leaves
  // the scope early. It goes back to 0, not to the former value, so these scopes should not be
  // nested.
  explicit Threads(int n) { set_map_filter_thread_count(n); }
  ~Threads() { set_map_filter_thread_count(0); }
};

using Row = std::tuple<float, float, float, float, float, std::int32_t>;
// The vector keeps the output order and the tuples compare exactly, so two equal results agree in
// order and in each value.
std::vector<Row> rows_in_order(const Cloud& c) {
  std::vector<Row> rows;
  for (const auto& p : c) rows.emplace_back(p.x, p.y, p.z, p.intensity, p.time, p.keyframe_index);
  return rows;
}

}  // namespace

TEST(QlCloudFilter, NoisyPlaneLosesMostOfItsSpread) {
  auto cloud = plane(80, 0.05f, 0.01f, 7);
  // Starting at 3 instead of 0 shows that the filter adds to the counts: the sum less 21 has to be
  // the 6400 points put out.
  std::vector<std::int32_t> counts(7, 3);
  Cloud out;
  input_test::LogCapture log;
  qlCloud_filter(cloud, out, qlCloud_filter_settings{}, counts);
  ASSERT_EQ(out.size(), cloud->size());
  EXPECT_EQ(out.width, out.size());
  EXPECT_EQ(out.height, 1u);
  const double before = z_spread(*cloud), after = z_spread(out);
  EXPECT_GT(before / after, 3.0) << before << " -> " << after;
  EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0) - 7 * 3, static_cast<int>(out.size()));
  EXPECT_EQ(log.count("qlCloud_filter inputSize: 6400,  outIndex: 6400"), 1);
}

// A point needs more than five neighbours among its nearest (itself included).
TEST(QlCloudFilter, FiveNeighboursDropAPointSixKeepIt) {
  for (const int n : {5, 6}) {
    auto cloud = std::make_shared<Cloud>();
    // The zigzag of 0.03 keeps the points off a single line, which would define no plane.
    for (int i = 0; i < n; ++i) cloud->push_back(make_point(0.1f * i, 0.03f * (i % 2), 0.0f, 10, float(i), 0));
    std::vector<std::int32_t> counts(1, 0);
    Cloud out;
    qlCloud_filter(cloud, out, qlCloud_filter_settings{}, counts);
    EXPECT_EQ(out.size(), n == 5 ? 0u : 6u) << n;
    EXPECT_EQ(counts[0], static_cast<int>(out.size()));
  }
}

// The band bounds belong to the band; a point past it is neither output nor counted.
TEST(QlCloudFilter, BandAlongXKeepsItsBounds) {
  auto cloud = std::make_shared<Cloud>();
  // 10, 12.5 and 15 are exact in float, so the two bounds are hit exactly; the outer values lie
  // just past them.
  const float xs[] = {9.999f, 10.0f, 12.5f, 15.0f, 15.001f};
  for (int i = 0; i < 5; ++i) cloud->push_back(make_point(xs[i], 0.0f, 0.0f, 10, float(i), i));
  // Forty fillers from x = 10 to 14.875, all inside the band. The five probes alone would not have
  // the more than five neighbours a point needs.
  for (int i = 0; i < 40; ++i) cloud->push_back(make_point(10.0f + 0.125f * i, 1.0f, 0.0f, 10, 100.0f + i, 5));
  qlCloud_filter_settings band;
  band.band_on = true;
  band.band_lower = 10.0f;
  band.band_upper = 15.0f;
  for (const bool along_x : {true, false}) {
    auto input = std::make_shared<Cloud>(*cloud);
    // Swapping the axes on a copy puts the same band on y, so the expected counts hold for both
    // directions.
    if (!along_x)
      for (auto& p : *input) std::swap(p.x, p.y);
    band.band_along_x = along_x;
    std::vector<std::int32_t> counts(6, 0);
    Cloud out;
    qlCloud_filter(input, out, band, counts);
    EXPECT_EQ(find_by_time(out, 0), nullptr);
    EXPECT_NE(find_by_time(out, 1), nullptr);
    EXPECT_NE(find_by_time(out, 2), nullptr);
    EXPECT_NE(find_by_time(out, 3), nullptr);
    EXPECT_EQ(find_by_time(out, 4), nullptr);
    EXPECT_EQ(counts, (std::vector<std::int32_t>{0, 1, 1, 1, 0, 40})) << along_x;
    EXPECT_EQ(out.size(), 43u);
  }
}

// A point within 0.005 of its sample's centroid stays where it is; farther
// off a flat surface it is projected onto the surface.
TEST(QlCloudFilter, PointNearTheSampleCentroidIsUnchanged) {
  struct Case {
    float z;
    bool unchanged;
  };
  for (const Case c : {Case{0.003f, true}, Case{-0.004f, true}, Case{0.006f, false}, Case{0.02f, false}}) {
    // The grid runs from 0 to 0.02, so the added point stands over its middle and its distance
    // from the centroid is close to |z|. That puts 0.003 and -0.004 inside the limit, 0.006 and
    // 0.02 outside.
    auto cloud = plane(41, 0.0005f, 0.0f, 1);
    cloud->push_back(make_point(0.01f, 0.01f, c.z, 30.0f, -1.0f, 0));
    std::vector<std::int32_t> counts(1, 0);
    Cloud out;
    qlCloud_filter(cloud, out, qlCloud_filter_settings{}, counts);
    const PointXYZIK* p = find_by_time(out, -1.0f);
    ASSERT_NE(p, nullptr);
    // x and y stay in both cases, as the projection onto a flat grid moves the point along z only.
    EXPECT_FLOAT_EQ(p->x, 0.01f);
    EXPECT_FLOAT_EQ(p->y, 0.01f);
    if (c.unchanged)
      EXPECT_EQ(p->z, c.z);
    else
      EXPECT_NEAR(p->z, 0.0f, 1e-6f) << c.z;
    EXPECT_EQ(p->intensity, 30.0f);
  }
}

TEST(QlCloudFilter, NonFiniteAndUncountablePointsAreHandled) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto cloud = plane(20, 0.02f, 0.0f, 2);
  // The grid uses frames 0 and 1 only. Frame 2 belongs to the three non-finite points alone, so
  // its count has to stay at 100 whichever filter runs.
  cloud->push_back(make_point(nan, 0.1f, 0.0f, 30, -1.0f, 2));
  cloud->push_back(make_point(0.1f, inf, 0.0f, 30, -2.0f, 2));
  cloud->push_back(make_point(0.1f, 0.1f, -inf, 30, -3.0f, 2));
  cloud->push_back(make_point(0.11f, 0.1f, 0.0f, 30, -4.0f, 99));  // frame outside the counts
  cloud->push_back(make_point(0.13f, 0.1f, 0.0f, 30, -5.0f, -1));
  cloud->push_back(make_point(50.0f, 50.0f, 50.0f, 30, -6.0f, 99));  // sparse for the intensity filter
  for (const bool by_intensity : {false, true}) {
    std::vector<std::int32_t> counts(3, 100);
    Cloud out;
    input_test::LogCapture log;
    if (by_intensity)
      qlCloud_filter_byinte(cloud, out, 30, 10, counts);
    else
      qlCloud_filter(cloud, out, qlCloud_filter_settings{}, counts);
    for (const auto& p : out) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_EQ(counts[2], 100) << by_intensity;
    EXPECT_NE(find_by_time(out, -4.0f), nullptr);
    EXPECT_NE(find_by_time(out, -5.0f), nullptr);
    // 400 grid points and the two uncountable ones beside them give 402. The smoothing filter also
    // keeps the far point at 50, as it sets no limit on distance here, which makes 403.
    EXPECT_EQ(out.size(), by_intensity ? 402u : 403u);
    // Smoothing adds the 400 grid points to the initial 200. The intensity filter drops only
    // points that have no valid count, so 200 remains.
    EXPECT_EQ(counts[0] + counts[1], by_intensity ? 200 : 600);
    // The warning comes once per call, not once per point.
    EXPECT_EQ(log.count("outside the 3 frame counts"), 1) << log.text();
  }
}

TEST(QlCloudFilterByinte, IntensityTakesTheMedianOnlyForOutliers) {
  struct Case {
    float intensity, expected;
  };
  // Median 20; brightened by 25 above 40, 20 above 25, 15 above 10.
  const Case cases[] = {{80, 35}, {41, 35}, {40, 60}, {30, 50}, {26, 46}, {12, 27}, {5, 5}};
  // The median replaces an outlier before the brightening: 80 and 41 become 20, and 20 + 15 = 35.
  // 40 is kept and, being above 25 but not above 40, becomes 60; 5 gets nothing.
  for (const Case c : cases) {
    // 40 neighbours within a few centimetres, two in three of intensity 20,
    // the others 15 or 25.
    auto cloud = std::make_shared<Cloud>();
    // Of the forty, 26 have intensity 20, seven 15 and seven 25, so the median over them stays 20
    // whatever the added point holds.
    for (int i = 0; i < 40; ++i)
      cloud->push_back(make_point(0.01f * (i % 7) - 0.03f, 0.01f * (i / 7) - 0.03f, 0.0f,
                                  i % 3 ? 20.0f : (i % 2 ? 15.0f : 25.0f), float(i), 0));
    cloud->push_back(make_point(0.0f, 0.0f, 0.001f, c.intensity, -1.0f, 0));
    // Exactly as many as the points put in: an unchanged count at the end means that none was
    // dropped.
    std::vector<std::int32_t> counts(1, 41);
    Cloud out;
    qlCloud_filter_byinte(cloud, out, 30, 10, counts);
    const PointXYZIK* p = find_by_time(out, -1.0f);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->intensity, c.expected) << c.intensity;
    // Unlike qlCloud_filter, this filter leaves positions alone.
    EXPECT_EQ(p->x, 0.0f);
    EXPECT_EQ(p->z, 0.001f);
    EXPECT_EQ(counts[0], 41);
    EXPECT_EQ(out.size(), 41u);
  }
}

// Ten points 0.02 apart on a line, far from a dense patch: each one's 11th
// nearest is in the patch, more than sqrt(0.05) away.
TEST(QlCloudFilterByinte, SparsePointsAreDroppedAndUncounted) {
  auto cloud = plane(10, 0.02f, 0.0f, 1);
  // The line's points alternate between frames 1 and 2, five each, so counts of 5 fall to exactly
  // 0 once all are dropped.
  for (int i = 0; i < 10; ++i) cloud->push_back(make_point(5.0f + 0.02f * i, 5.0f, 0.0f, 30, -1.0f - i, 1 + i % 2));
  std::vector<std::int32_t> counts = {100, 5, 5};
  Cloud out;
  qlCloud_filter_byinte(cloud, out, 30, 10, counts);
  EXPECT_EQ(out.size(), 100u);
  for (const auto& p : out) EXPECT_GE(p.time, 0.0f);
  EXPECT_EQ(counts, (std::vector<std::int32_t>{100, 0, 0}));

  // One more point on the line brings every 11th neighbour within reach.
  cloud->push_back(make_point(5.2f, 5.0f, 0.0f, 30, -11.0f, 1));
  counts = {100, 5, 5};
  qlCloud_filter_byinte(cloud, out, 30, 10, counts);
  // With eleven points the farthest is 0.2 from the other end, less than sqrt(0.05), about 0.224.
  // The output cloud is used again, so 111 also shows that old points are replaced, not added to.
  EXPECT_EQ(out.size(), 111u);
  EXPECT_EQ(counts, (std::vector<std::int32_t>{100, 5, 5}));
}

TEST(QlCloudFilterByinte, EmptyInputClearsTheOutput) {
  Cloud out;
  out.push_back(make_point(1, 2, 3));
  std::vector<std::int32_t> counts(2, 4);
  input_test::LogCapture log;
  qlCloud_filter_byinte(std::make_shared<Cloud>(), out, 30, 10, counts);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(out.width, 0u);
  EXPECT_EQ(out.height, 1u);
  EXPECT_EQ(counts, (std::vector<std::int32_t>{4, 4}));
  EXPECT_EQ(log.count("qlCloud_filter_byinte inputSize: 0,  outIndex: 0"), 1);

  // qlCloud_filter leaves its output alone and logs nothing.
  out.push_back(make_point(1, 2, 3));
  qlCloud_filter(std::make_shared<Cloud>(), out, qlCloud_filter_settings{}, counts);
  // The caller's old point is still there, so whoever reuses an output cloud has to clear it
  // before smoothing an input that may be empty.
  EXPECT_EQ(out.size(), 1u);
  EXPECT_EQ(log.count("qlCloud_filter inputSize"), 0);
}

// The output, in order, and the counts are the same on one thread and on eight.
TEST(QlCloudFilter, OneAndEightThreadsAgree) {
  // 14400 grid points with tags up to 14399; the scattered ones start at 20000, so no tag occurs
  // twice.
  auto cloud = plane(120, 0.04f, 0.02f, 13, 5);
  std::mt19937 rng(9);
  std::uniform_real_distribution<float> u(-1.0f, 6.0f), inten(0.0f, 90.0f);
  for (int i = 0; i < 3000; ++i)
    cloud->push_back(make_point(u(rng), u(rng), u(rng), inten(rng), 20000.0f + i, i % 13));
  // The grid comes with intensity 30 throughout; new random values give the intensity filter
  // outliers to replace there as well.
  for (auto& p : *cloud) p.intensity = inten(rng);
  for (const bool by_intensity : {false, true}) {
    std::vector<Row> rows[2];
    std::vector<std::int32_t> counts[2];
    for (const int threads : {1, 8}) {
      // The object needs its name: an unnamed one would be destroyed at once and reset the thread
      // count before the filter runs.
      Threads guard(threads);
      const int k = threads == 1 ? 0 : 1;
      counts[k].assign(13, 1000);
      Cloud out;
      if (by_intensity)
        qlCloud_filter_byinte(cloud, out, 30, 10, counts[k]);
      else
        qlCloud_filter(cloud, out, qlCloud_filter_settings{}, counts[k]);
      rows[k] = rows_in_order(out);
    }
    // Guards against a comparison of two outputs that are equal only because they are nearly
    // empty.
    EXPECT_GT(rows[0].size(), 10000u);
    EXPECT_EQ(rows[0], rows[1]) << by_intensity;
    EXPECT_EQ(counts[0], counts[1]) << by_intensity;
  }
}
