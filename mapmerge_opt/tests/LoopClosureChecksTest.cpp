// The checks of a loop candidate: the submap around a key frame (against a
// numpy transform and voxel mean), the dynamic height limit, the matched-points
// ratio of a registration and the pose-graph consistency of a loop.
#include "LoopTestSupport.h"
#include "MergeCloudTestSupport.h"

#include "loop/LoopClosure.h"
#include "loop/LoopHeightLimit.h"
#include "map/GlobalMapCached.h"
#include "ql_test/PythonOracle.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using loop_test::addPoint;
using loop_test::LevelCapture;
using loop_test::makePose;
using mapmerge::LoopClosure;
using mapmerge::LoopCloud;
using merge_test::ScratchDir;

// ---------------------------------------------------------------- submap

// A global map whose frame i holds frame_sizes[i] points (0: an empty frame)
// in a 2 m box, so that points of different frames share voxels.
struct SubmapFixture {
  // Builds the map together with an independent copy of its clouds and poses, from which
  // numpySubmap computes the expected result.
  explicit SubmapFixture(const std::vector<int>& frame_sizes) : dir("lc_submap"), map(1000, dir.folder()) {
    // A fixed seed gives the same points on each run, and unsigned arithmetic wraps by definition,
    // so the sequence does not depend on the platform.
    unsigned state = 12345u;
    auto next = [&state] {
      state = state * 1103515245u + 12345u;
      // The shift drops the low bits, which repeat quickly in a generator with a power-of-two
      // modulus. A remainder of 15000 gives 1.5, which becomes 0.5 once the caller subtracts 1.
      return static_cast<float>((state >> 8) % 20000u) / 10000.0f;  // [0, 2)
    };
    for (std::size_t i = 0; i < frame_sizes.size(); ++i) {
      // A frame of size 0 still adds its empty cloud and its pose, so index i means the same frame
      // in the map, in `clouds` and in `poses`.
      MergeCloud c;
      for (int j = 0; j < frame_sizes[i]; ++j) {
        pcl::PointXYZL p;
        // Centred on the origin, so that negative coordinates occur and the voxel rule for
        // negative values is exercised.
        p.x = next() - 1.0f;
        p.y = next() - 1.0f;
        p.z = next() - 1.0f;
        p.label = static_cast<std::uint32_t>(j);
        c.push_back(p);
      }
      clouds.push_back(c);
      map.add_cloud(c);
      const double s = static_cast<double>(i);
      // Each frame gets a different pose, so leaving out a pose or using a neighbour's would move
      // the points and the comparison would fail.
      poses.push_back(makePose(0.1 * s, -0.05 * s, 0.02 * s, 0.07 * s));
    }
  }
  // Declared before `map`, since members are initialised in this order and the map is given the
  // folder. Destruction runs in reverse, so the map goes before its folder.
  ScratchDir dir;
  GlobalMapCached map;
  std::vector<MergeCloud> clouds;
  PoseQueue poses;
};

// The submap of frames first .. last by numpy: each point moved by its pose in
// double, rounded to float, then one mean point per voxel (index per axis:
// q = float(c / leaf), lowered by 1 when negative, truncated), in the order of
// first appearance, sums in float as the thinning does.
std::vector<Eigen::Vector3f> numpySubmap(const SubmapFixture& f, std::size_t first, std::size_t last, double leaf) {
  ql_test::PythonOracle oracle;
  {
    // The enclosing block closes both files, and so flushes them, before the script reads them.
    std::ofstream pts(oracle.path("points.txt"));
    std::ofstream ps(oracle.path("poses.txt"));
    for (std::size_t i = first; i <= last; ++i) {
      // Nine significant digits bring a float back exactly. The leading frame number lets the
      // script pick the pose, after subtracting `first`, because the pose file starts at that
      // frame.
      for (const auto& p : f.clouds[i].points) pts << fmt::format("{} {:.9g} {:.9g} {:.9g}\n", i, p.x, p.y, p.z);
      // Written row by row, sixteen numbers to a line with 17 digits, which restores each double
      // exactly and fits the script's reshape to 4 x 4.
      const Pose4d& m = f.poses[i];
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) ps << fmt::format("{:.17g} ", m(r, c));
      ps << "\n";
    }
  }
  // With leaf 0.5, a coordinate 0.7 gives 1.4 and index 1, and -0.2 gives -0.4, then -1.4, and
  // index -1. An exact -0.5 gives -1, then -2, and index -2, where a plain floor would give -1.
  // The dictionary keeps insertion order, which fixes the order of the output. Doubled braces are
  // fmt's escape for a literal pair.
  const std::string script = fmt::format(R"(
import numpy as np
f32 = np.float32
leaf = {leaf:.17g}
first = {first}
pts = np.loadtxt('points.txt', ndmin=2)
poses = np.loadtxt('poses.txt', ndmin=2).reshape(-1, 4, 4)
voxels = {{}}
for row in pts:
    m = poses[int(row[0]) - first]
    p = np.array([f32(row[1]), f32(row[2]), f32(row[3]), 1.0], dtype=np.float64)
    q = (m @ p)[:3].astype(f32)
    key = []
    for c in q:
        v = f32(np.float64(c) / leaf)
        if v < 0:
            v = f32(v - f32(1))
        key.append(int(v))
    s = voxels.setdefault(tuple(key), [f32(0), f32(0), f32(0), 0])
    for a in range(3):
        s[a] = f32(s[a] + q[a])
    s[3] += 1
with open('out.txt', 'w') as out:
    for s in voxels.values():
        n = f32(s[3])
        out.write('%.9g %.9g %.9g\n' % (s[0] / n, s[1] / n, s[2] / n))
)",
                                         fmt::arg("leaf", leaf), fmt::arg("first", first));
  // Not fatal: a script that fails before writing leaves the result empty, and the caller's check
  // for an empty expectation stops the test.
  EXPECT_EQ(oracle.run(script), 0) << oracle.log();
  std::vector<Eigen::Vector3f> result;
  std::ifstream in(oracle.path("out.txt"));
  float x, y, z;
  while (in >> x >> y >> z) result.emplace_back(x, y, z);
  return result;
}

// 25 non-empty frames are just enough; the next test shows that 24 give nothing.
TEST(LoopClosureSubmap, TwentyFiveNonEmptyFramesGiveTheReducedMapFrameCloud) {
  // Frames 1 .. 27 hold 25 non-empty clouds; 3 and 20 are empty.
  std::vector<int> sizes(30, 6);
  sizes[3] = 0;
  sizes[20] = 0;
  SubmapFixture f(sizes);
  LoopClosure lc(&f.map, mapmerge::make_handheld_lc_config());
  const double leaf = 0.5;
  const LoopCloud::Ptr submap = lc.build_submap(f.poses, 1, 27, leaf);
  const std::vector<Eigen::Vector3f> expected = numpySubmap(f, 1, 27, leaf);

  ASSERT_FALSE(expected.empty());
  // Without thinning there would be 25 * 6 = 150 points, so a smaller count proves that some voxel
  // averaged several of them.
  ASSERT_LT(expected.size(), 25u * 6u) << "the fixture must put several points into one voxel";
  // Fatal, because the loop below reads the submap at each expected index.
  ASSERT_EQ(submap->size(), expected.size());
  EXPECT_EQ(submap->width, expected.size());
  EXPECT_EQ(submap->height, 1u);
  for (std::size_t j = 0; j < expected.size(); ++j) {
    const auto& p = submap->points[j];
    // Compares by position, so the order of the voxels is checked as well as their means. The
    // small tolerance leaves room for rounding differences between the two computations.
    EXPECT_LT((Eigen::Vector3f(p.x, p.y, p.z) - expected[j]).norm(), 1e-5f) << "voxel " << j;
    // The source points carry a label, but nothing of it may end up in the intensity.
    EXPECT_EQ(p.intensity, 0.0f);
  }
}

// The count that matters is that of frames with points, not the length of the range: 1 .. 26 has
// 26 frames and 24 with points, 0 .. 23 has 24 frames and 22 with points.
TEST(LoopClosureSubmap, TooFewFramesOrAnEmptyRangeGiveAnEmptyCloud) {
  std::vector<int> sizes(30, 6);
  sizes[3] = 0;
  sizes[20] = 0;
  SubmapFixture f(sizes);
  LoopClosure lc(&f.map, mapmerge::make_handheld_lc_config());
  const struct {
    std::uint64_t first, last;
  } cases[] = {
      {1, 26},  // 24 non-empty frames among 26
      {0, 23},  // 23
      {10, 9},  // first > last
  };
  for (const auto& c : cases) {
    const LoopCloud::Ptr submap = lc.build_submap(f.poses, c.first, c.last, 0.1);
    EXPECT_TRUE(submap->empty()) << c.first << ".." << c.last;
    EXPECT_EQ(submap->width, 0u);
    EXPECT_EQ(submap->height, 0u);
  }
  // Only poses 0 .. 9 are passed while the range runs to 27. The range holds 26 non-empty frames,
  // so the minimum count does not turn it away and the lacking poses must raise the exception.
  EXPECT_THROW(lc.build_submap(PoseQueue(f.poses.begin(), f.poses.begin() + 10), 0, 27, 0.1), std::out_of_range);
}

// ---------------------------------------------------------- height limit

// Points in cell (i, j) of the 0.6 m grid around the origin.
void addCell(LoopCloud& cloud, int i, int j, std::initializer_list<float> zs) {
  // Points sit at cell centres, away from borders where rounding could change the cell: i = 0
  // gives -2.7 and i = 9 gives 2.7, so ten cells span -3 to 3.
  for (float z : zs) addPoint(cloud, static_cast<float>(-3.0 + 0.6 * i + 0.3), static_cast<float>(-3.0 + 0.6 * j + 0.3), z);
}

// The limit is the ceiling median plus the depth of the floor median, less 1. A list with fewer
// than ten cells counts as 20 instead: nine ceiling cells give 20 + 1.6 - 1 = 20.6, and none of
// either gives 20 + 20 - 1 = 39.
TEST(DynamicHeightLimit, FloorAndCeilingMediansAndTheirCellRules) {
  // Ten positions along j = 0, each with a floor cell (lowest -1.6, top -0.6)
  // and a ceiling cell (bottom 0.6, highest 2.4).
  auto base = [](int ceilings) {
    LoopCloud c;
    for (int i = 0; i < 10; ++i) addCell(c, i, 0, {-1.6f, -0.6f});
    for (int i = 0; i < ceilings; ++i) addCell(c, i, 0, {0.6f, 2.4f});
    return c;
  };
  // Widened from float because the cloud stores floats; the double literals 2.4 and 1.6 would
  // differ from the stored heights by about 1e-7.
  const double both = static_cast<double>(2.4f) + static_cast<double>(1.6f) - 1.0;

  LoopCloud cropped = base(10);
  // Kept, each would rule out a position (a lower cell reaching -0.1).
  for (float edge : {-3.0f, 3.0f}) {
    addPoint(cropped, edge, -2.7f, -0.1f);
    addPoint(cropped, -2.7f, edge, -0.1f);
  }
  LoopCloud z_zero = base(10);
  // Both lists fall from ten to nine, so both medians are replaced and 39 is expected.
  addPoint(z_zero, -2.7f, -2.7f, 0.0f);  // lower grid: position (0, 0) drops out of both lists
  LoopCloud high_floor = base(10);
  // With this extra cell the floor list can lose position (0, 0) and still have ten entries. Only
  // the ceiling list, down to nine, falls back to 20, which isolates the effect on the ceiling.
  addCell(high_floor, 5, 9, {-1.6f, -0.6f});  // an eleventh floor cell
  addCell(high_floor, 0, 0, {-0.4f});         // position (0, 0): its ceiling cell goes too
  LoopCloud nan_point = base(10);
  addPoint(nan_point, -2.7f, -2.7f, std::nanf(""));

  const struct {
    const char* what;
    LoopCloud cloud;
    double expected;
  } cases[] = {
      {"ten floor and ten ceiling cells", base(10), both},
      {"nine ceiling cells", base(9), 20.0 + static_cast<double>(1.6f) - 1.0},
      {"empty", LoopCloud(), 39.0},
      {"points at +-3.0 are cropped", cropped, both},
      {"z = 0 belongs to the lower grid", z_zero, 39.0},
      {"a lower cell topping at -0.4 removes its ceiling cell", high_floor, 20.0 + static_cast<double>(1.6f) - 1.0},
      {"a non-finite height is left out", nan_point, both},
  };
  for (const auto& c : cases) {
    const std::size_t size = c.cloud.size();
    EXPECT_DOUBLE_EQ(mapmerge::compute_dynamic_max_dist_diff_in_z_axis(c.cloud), c.expected) << c.what;
    EXPECT_EQ(c.cloud.size(), size);
  }
  EXPECT_NEAR(both, 3.0, 1e-6);
}

// The result is the element at index n / 2 of the sorted values: 1 2 3 4 gives index 2, the value
// 3, not the mean 2.5. The ten values sort to 1 2 3 4 5 5 6 7 8 9, where index 5 holds 5.
TEST(DynamicHeightLimit, MedianIsTheUpperMiddleElement) {
  const struct {
    std::vector<float> values;
    float expected;
  } cases[] = {{{3, 1, 2}, 2}, {{4, 1, 3, 2}, 3}, {{5, 5, 1, 9, 7, 2, 8, 3, 6, 4}, 5}};
  for (auto c : cases) EXPECT_EQ(mapmerge::compute_median(c.values), c.expected);
}

// ---------------------------------------------------- matched-points ratio

// A 20 x 20 grid at 1 m spacing in z = 0.
LoopCloud gridCloud() {
  // The point at (i, j) has index 20 * i + j, 400 points in all.
  LoopCloud c;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) addPoint(c, static_cast<float>(i), static_cast<float>(j), 0.0f);
  return c;
}

// `matched` points on grid points, then `unmatched` points 50 m above.
LoopCloud partlyOn(int matched, int unmatched) {
  const LoopCloud grid = gridCloud();
  LoopCloud c;
  // Takes the first grid points by unchecked index, so `matched` must not exceed 400.
  for (int k = 0; k < matched; ++k) c.push_back(grid.points[static_cast<std::size_t>(k)]);
  // Laid out in rows of 20; at 50 m above the grid none of them can count as matched.
  for (int k = 0; k < unmatched; ++k) addPoint(c, static_cast<float>(k % 20), static_cast<float>(k / 20), 50.0f);
  return c;
}

LoopCloud onePoint(float x, float y) {
  LoopCloud c;
  addPoint(c, x, y, 0.0f);
  return c;
}

// Two conditions must hold. The aligned ratio must be strictly above 0.5, so 50 of 100 fails. The
// matched count must also not drop by 1 % or more from the original: 199 after 200 passes, while
// 99 after 100 is refused in spite of a ratio of 0.99.
TEST(MatchedPointsRatio, AcceptsOnlyAnOverlapThatKeepsTheMatchedPoints) {
  const LoopCloud grid = gridCloud();
  const struct {
    const char* what;
    LoopCloud key, aligned, submap;
    bool expected;
    const char* log;
  } cases[] = {
      {"origin 0, 60 of 100", partlyOn(0, 10), partlyOn(60, 40), grid, true,
       "info origin_nr: 0, align_nr: 60, align.size(): 100\n"},
      {"origin 200, 199 of 300 (0.5 % drop)", partlyOn(200, 0), partlyOn(199, 101), grid, true,
       "info origin_nr: 200, align_nr: 199, align.size(): 300\n"},
      {"origin 100, 99 (exactly 1 % drop)", partlyOn(100, 0), partlyOn(99, 1), grid, false,
       "info origin_nr: 100, align_nr: 99, align.size(): 100\ninfo align_nr origin_nr: 99 100\n"
       "info matched points ratio: 0.99 0.5\n"},
      {"origin 0, 50 of 100", partlyOn(0, 0), partlyOn(50, 50), grid, false,
       "info origin_nr: 0, align_nr: 50, align.size(): 100\ninfo matched points ratio: 0.5 0.5\n"},
      {"origin 50, 50 of 100", partlyOn(50, 0), partlyOn(50, 50), grid, false,
       "info origin_nr: 50, align_nr: 50, align.size(): 100\ninfo align_nr origin_nr: 50 50\n"
       "info matched points ratio: 0.5 0.5\n"},
      {"nothing aligned", partlyOn(10, 0), partlyOn(0, 10), grid, false,
       "info origin_nr: 10, align_nr: 0, align.size(): 10\n"},
      {"empty submap", partlyOn(10, 0), partlyOn(10, 0), LoopCloud(), false,
       "info origin_nr: 0, align_nr: 0, align.size(): 10\n"},
      // float(0.06)^2 + float(0.08)^2 is float(0.01) in single precision.
      {"neighbour at exactly 0.01", LoopCloud(), onePoint(0.06f, 0.08f), grid, true,
       "info origin_nr: 0, align_nr: 1, align.size(): 1\n"},
      {"neighbour just beyond 0.01", LoopCloud(), onePoint(0.0601f, 0.08f), grid, false,
       "info origin_nr: 0, align_nr: 0, align.size(): 1\n"},
  };
  // The map stays empty, since this check works on the three clouds it is given.
  ScratchDir dir("lc_ratio");
  GlobalMapCached map(10, dir.folder());
  const LoopClosure lc(&map, mapmerge::make_handheld_lc_config());
  for (const auto& c : cases) {
    LevelCapture log;
    // The last argument is compared with a squared distance: 0.01 means a neighbour within 0.1 m,
    // as the pair of offsets 0.06 and 0.08 shows.
    EXPECT_EQ(lc.check_matched_points_ratio(c.key, c.aligned, c.submap, 0.5, 0.01), c.expected) << c.what;
    EXPECT_EQ(log.text(), c.log) << c.what;
  }
}

// ---------------------------------------------------- pose-graph check

// n key poses 1 m apart along x.
PoseQueue straightLine(int n) {
  PoseQueue poses;
  for (int i = 0; i < n; ++i) poses.push_back(makePose(i, 0, 0, 0));
  return poses;
}

Pose4d relativeOf(const PoseQueue& poses, int from, int to) {
  // The pose of key frame `to` seen from key frame `from`. On the straight line, 0 to 10 gives a
  // translation of (10, 0, 0).
  return (Eigen::Affine3d(poses[static_cast<std::size_t>(from)]).inverse() *
          Eigen::Affine3d(poses[static_cast<std::size_t>(to)]))
      .matrix();
}

// The translation change of the first failing edge, from "error <|w|> <|u|>".
double failedEdgeTranslation(const std::string& log) {
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string level;
    double w = -1, u = -1;
    // Only a line made of the level and exactly two numbers counts. Text fails to parse as a
    // number, and anything after the second number leaves the stream short of its end, so other
    // error messages are passed over.
    if (words >> level >> w >> u && level == "error" && words.eof()) return u;
  }
  return -1.0;
}

// The graph spreads a loop's error over the odometry edges and the loop edge. One metre over 10
// steps is shared by 11 edges, about 0.091 m each, and is refused; over 40 steps it is 1 / 41,
// about 0.024 m each, and is accepted.
TEST(LoopVerification, ConsistentLoopsPassAndBentOdometryFails) {
  PoseQueue curve;
  // Position and heading both change along the curve, so the relative pose has a rotation too.
  // Taken from the poses themselves, it agrees with the odometry and leaves nothing to correct.
  for (int i = 0; i < 30; ++i) curve.push_back(makePose(0.5 * i, 0.01 * i * i, 0.02 * i, 0.03 * i));
  const PoseQueue line10 = straightLine(11);
  const PoseQueue line40 = straightLine(41);
  // Adds one metre in the frame of the last key pose, which on the unrotated lines is along x: the
  // 10 m loop claims 11 m.
  auto offByOneMetre = [](const PoseQueue& poses) {
    return (Eigen::Affine3d(relativeOf(poses, 0, static_cast<int>(poses.size()) - 1)) * Eigen::Translation3d(1, 0, 0))
        .matrix();
  };
  const struct {
    const char* what;
    PoseQueue poses;
    int index0, index1;
    Pose4d relative;
    bool expected;
    double edge_change;  // |u| of the failing edge, or -1
  } cases[] = {
      {"the odometry's own relative pose", curve, 2, 25, relativeOf(curve, 2, 25), true, -1},
      {"1 m wrong over 10 steps", line10, 0, 10, offByOneMetre(line10), false, 1.0 / 11.0},
      {"1 m wrong over 40 steps", line40, 0, 40, offByOneMetre(line40), true, -1},
      {"a single key pose", straightLine(1), 0, 0, Pose4d::Identity(), true, -1},
  };
  ScratchDir dir("lc_verify");
  GlobalMapCached map(10, dir.folder());
  const LoopClosure lc(&map, mapmerge::make_vehicle_lc_config());
  for (const auto& c : cases) {
    LevelCapture log;
    EXPECT_EQ(lc.verify_loop_by_pose_graph(c.poses, c.index0, c.index1, c.relative, false), c.expected) << c.what;
    // For an accepted loop the helper must return -1, meaning that no failing edge was logged.
    if (c.edge_change > 0)
      EXPECT_NEAR(failedEdgeTranslation(log.text()), c.edge_change, 1e-3) << c.what << "\n"
                                                                          << log.text();
    else
      EXPECT_LT(failedEdgeTranslation(log.text()), 0.0) << c.what << "\n"
                                                        << log.text();
  }
}

// The distance is measured from key frame 0 to the predicted place of key frame 10, not from its
// odometry pose: a prediction at 11.5 logs 0 - 11.5 = -11.5, though it lies only 1.5 m from the
// odometry. The hand-held preset allows 11 m in x and y and 2 m in z.
TEST(LoopVerification, DistanceCheckRefusesFarPredictionsBeforeTheGraph) {
  const PoseQueue line = straightLine(11);
  const struct {
    const char* what;
    bool distance_check, disable_z;
    Eigen::Vector3d predicted;  // where the loop puts key frame 10
    const char* refusal;        // debug line, or "" when the graph test runs
  } cases[] = {
      {"11.5 m in x", true, true, {11.5, 0, 0}, "debug too big distance in x-axis: -11.5"},
      {"11.5 m in x, check off", false, true, {11.5, 0, 0}, ""},
      {"11.5 m in y", true, true, {10, 11.5, 0}, "debug too big distance in y-axis: -11.5"},
      {"2.5 m in z with the z limit", true, false, {10, 0, 2.5}, "debug too big distance in z-axis: -2.5"},
      {"2.5 m in z without the z limit", true, true, {10, 0, 2.5}, ""},
  };
  ScratchDir dir("lc_distance");
  GlobalMapCached map(10, dir.folder());
  for (const auto& c : cases) {
    mapmerge::LcConfig config = mapmerge::make_handheld_lc_config();
    config.disable_z_axis_limit = c.disable_z;
    const LoopClosure lc(&map, config);
    LevelCapture log;
    const Pose4d relative = makePose(c.predicted.x(), c.predicted.y(), c.predicted.z(), 0);
    // The loop is refused in each case, by the distance or by the graph, so only the log tells
    // which check decided.
    EXPECT_FALSE(lc.verify_loop_by_pose_graph(line, 0, 10, relative, c.distance_check)) << c.what;
    if (*c.refusal != '\0') {
      // The whole log must be this one line, which shows that no graph failure was reported after
      // it.
      EXPECT_EQ(log.text(), std::string(c.refusal) + "\n") << c.what;
    } else {
      // The smallest error that reaches the graph is 1.5 m, about 0.136 m on each of 11 edges,
      // well above this bound.
      EXPECT_GT(failedEdgeTranslation(log.text()), 0.05) << c.what << "\n"
                                                         << log.text();
    }
  }
}

// Bad input must end in a refusal with an error logged, not in an exception or an accepted loop.
TEST(LoopVerification, NonFinitePosesOrIndicesOutsideTheKeyPosesRefuseTheLoop) {
  PoseQueue broken = straightLine(11);
  broken[5](0, 0) = std::nan("");
  broken[5](1, 1) = std::nan("");
  // Finite poses whose odometry overflows: the solve fails and leaves
  // non-finite edge changes behind.
  PoseQueue overflowing = straightLine(11);
  // Each value fits a double, but the step between the two poses is -2e308, beyond the largest
  // double of about 1.8e308, and becomes infinite.
  overflowing[4] = makePose(1e308, 0, 0, 0);
  overflowing[5] = makePose(-1e308, 0, 0, 0);
  const PoseQueue line = straightLine(11);
  // The line has key poses 0 .. 10, so index 11 is the first one past the end and -1 the first one
  // before the start.
  const struct {
    const char* what;
    PoseQueue poses;
    int index0, index1;
  } cases[] = {
      {"a key pose without a rotation", broken, 0, 10},
      {"odometry beyond double range", overflowing, 0, 10},
      {"index1 beyond the key poses", line, 0, 11},
      {"negative index0", line, -1, 10},
  };
  ScratchDir dir("lc_broken");
  GlobalMapCached map(10, dir.folder());
  const LoopClosure lc(&map, mapmerge::make_vehicle_lc_config());
  for (const auto& c : cases) {
    LevelCapture log;
    // Taken from the intact line in each case, so the loop itself is valid and only the poses or
    // the indices can cause the refusal.
    const Pose4d relative = relativeOf(line, 0, 10);
    EXPECT_FALSE(lc.verify_loop_by_pose_graph(c.poses, c.index0, c.index1, relative, false)) << c.what;
    EXPECT_TRUE(log.hasLevel("error")) << c.what;
  }
}

}  // namespace
