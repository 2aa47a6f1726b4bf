// Frame extraction by GPS time and the trajectory-distance filter: frames
// per trajectory index, strict bounds, the negative selection, numpy as the
// oracle of the whole filter, shifted maps, and time keys on maps whose
// points carry their frame's time.
#include "ql_test/PythonOracle.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using KT::SceneControl::PointCloudControl;

// A trajectory of `count` points 0.1 s apart, 0.5 m apart along x, and a map
// of `perFrame` points around each, stamped with their frame's time. Times
// are stored as the fields with the given shift store them.
struct FrameSurvey {
  // Tests fill these fields by position, as in {40, 5, timeShift}, so their order matters. count
  // must stay at 256 or below for the red byte in map() to identify the frame.
  int count = 20;
  int perFrame = 8;
  // Subtracted before a time is stored and handed to the field as its shift, so stored value plus
  // shift gives the time back, up to float rounding.
  double timeShift = 0.0;
  // A fixed seed makes repeated calls of map() return the same points.
  unsigned seed = 7;

  double time(int k) const { return 0.1 * k; }

  std::unique_ptr<vkPointCloud> trajectory() const {
    vkhost_testkit::CloudBuilder b("trajectory");
    std::vector<float> t;
    for (int k = 0; k < count; ++k) {
      b.point(0.5f * k, 0.0f, 1.5f);
      // The subtraction runs in double and only the difference is rounded to float. With a shift
      // of 1000, frame 1 stores about -999.9, where neighbouring floats lie 6e-5 apart, so the
      // time read back is not exactly 0.1.
      t.push_back(static_cast<float>(time(k) - timeShift));
    }
    return b.field("GpsTime", t, timeShift).build();
  }
  std::unique_ptr<vkPointCloud> map() const {
    vkhost_testkit::CloudBuilder b("map");
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-3.0f, 3.0f);
    std::vector<float> t, intensity;
    RGBAColorsTableType colors;
    for (int k = 0; k < count; ++k)
      for (int j = 0; j < perFrame; ++j) {
        // Offsets reach 3 m while trajectory points are 0.5 m apart, so the frames overlap in
        // space and only the time tells which frame a point belongs to.
        b.point(0.5f * k + u(rng), u(rng), 1.5f + u(rng));
        t.push_back(static_cast<float>(time(k) - timeShift));
        intensity.push_back(static_cast<float>(j));
        // Red carries the frame and green the place within it, so a test can trace an extracted
        // point back to its origin. The alpha of 200 is nonzero so that an extracted alpha of 0
        // shows it was not copied.
        colors.push_back(vkColor::Rgba(static_cast<unsigned char>(k), static_cast<unsigned char>(j), 7, 200));
      }
    return b.field("GpsTime", t, timeShift).field("Intensity", intensity).colors(colors).build();
  }
};

TEST(FrameExtraction, EachFrameHoldsExactlyItsTrajectoryPointsTime) {
  // Both shifts must give the same frames: the key has to come from stored value plus shift on the
  // map side and on the trajectory side alike.
  for (double timeShift : {0.0, 1000.0}) {
    SCOPED_TRACE(timeShift);
    const FrameSurvey survey{40, 5, timeShift};
    auto map = survey.map();
    auto trajectory = survey.trajectory();
    PointCloudControl::FrameMap frames;
    std::vector<Vector3Tpl<float>> positions;
    ASSERT_EQ(PointCloudControl::extractFramePoints(map.get(), trajectory.get(), frames, positions), 1);
    ASSERT_EQ(positions.size(), 40u);
    // Frames are keyed by trajectory index, 0 to 39, not by time key.
    ASSERT_EQ(frames.size(), 40u);
    const vkScalarField* mapTime = map->getScalarField(map->getScalarFieldIndexByName("GpsTime"));
    for (int k = 0; k < 40; ++k) {
      // Presence is asserted first because the next line dereferences the entry.
      ASSERT_TRUE(frames.count(k));
      const auto& f = *frames[k];
      ASSERT_EQ(f.size(), 5u);
      for (int j = 0; j < 5; ++j) {
        // map() appends frame by frame, so point j of frame k has index 5 * k + j; k = 3, j = 2 is
        // point 17. The checks below therefore also require extraction to keep the map's order
        // within a frame.
        const unsigned i = static_cast<unsigned>(5 * k + j);
        EXPECT_EQ(f[j].gpsTime, mapTime->getValue(i)) << "the stored value, without its shift";
        EXPECT_EQ(f[j].x, map->getPoint(i)->x);
        EXPECT_EQ(f[j].r, k);
        EXPECT_EQ(f[j].g, j);
        EXPECT_EQ(f[j].a, 0);
        EXPECT_EQ(f[j].intensity, static_cast<float>(j));
      }
      EXPECT_EQ(positions[k].x, 0.5f * k);
    }

    // The mixed rules: a trajectory key of the single-precision product
    // without the field's shift, a map key of the double product with it.
    const vkScalarField* trajTime = trajectory->getScalarField(trajectory->getScalarFieldIndexByName("GpsTime"));
    // Counts the frames where the two rules give different keys, to prove that this data would
    // expose an extraction that mixed them.
    int disagree = 0;
    for (int k = 0; k < 40; ++k) {
      // The float product can round up across a whole number. For k = 7 the stored 0.69999999
      // times 100 becomes 70 in float, while the double product below stays at 69.999999 and
      // truncates to 69.
      const int trajectoryKey = static_cast<int>(trajTime->getValue(k) * 100.0f);
      const int mapKey = static_cast<int>((static_cast<double>(mapTime->getValue(5 * k)) + timeShift) * 100.0);
      disagree += trajectoryKey != mapKey;
    }
    // Without a shift only rounding separates the keys, so some frames differ. With a shift of
    // 1000 the trajectory keys lie near -100000 and the map keys between 0 and 390, so all 40
    // differ.
    EXPECT_GT(disagree, timeShift == 0.0 ? 5 : 39);
  }
}

// Times 1.001 and 1.004 both truncate to key 100, and 1.1 gives 110. Frames 0 and 1 thus each
// receive the same two map points, those at 1.0 and 1.09, instead of one frame taking them from
// the other.
TEST(FrameExtraction, TrajectoryPointsInOneHundredthShareTheirFrame) {
  auto trajectory = vkhost_testkit::CloudBuilder()
                        .points({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}})
                        .field("GpsTime", {1.001f, 1.004f, 1.1f})
                        .build();
  // Before the first key, in the first slot, in the last, and after it.
  auto map = vkhost_testkit::CloudBuilder()
                 .points({{0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {3, 3, 3}, {4, 4, 4}})
                 .field("GpsTime", {0.5f, 1.0f, 1.09f, 1.1f, 1.2f})
                 .build();
  PointCloudControl::FrameMap frames;
  std::vector<Vector3Tpl<float>> positions;
  ASSERT_EQ(PointCloudControl::extractFramePoints(map.get(), trajectory.get(), frames, positions), 1);
  ASSERT_EQ(frames.size(), 3u);
  for (int k : {0, 1}) {
    ASSERT_EQ(frames[k]->size(), 2u);
    EXPECT_EQ((*frames[k])[0].x, 1.0f);
    EXPECT_EQ((*frames[k])[1].x, 2.0f);
  }
  // The last slot has no successor to end it, so it covers its own key alone: 1.1 is in, 1.2 (key
  // 120) is dropped.
  ASSERT_EQ(frames[2]->size(), 1u);
  EXPECT_EQ((*frames[2])[0].x, 3.0f);

  // A trajectory without a GpsTime field is refused with -1, and both outputs stay empty.
  auto untimed = vkhost_testkit::CloudBuilder().point(0, 0, 0).build();
  PointCloudControl::FrameMap untouched;
  std::vector<Vector3Tpl<float>> none;
  EXPECT_EQ(PointCloudControl::extractFramePoints(map.get(), untimed.get(), untouched, none), -1);
  EXPECT_TRUE(untouched.empty() && none.empty());
  // The filter answers the same input with an empty cloud rather than null. The caller owns the
  // returned pointer, hence the wrapping.
  auto empty = std::unique_ptr<vkPointCloud>(PointCloudControl::filterbydistance(map.get(), untimed.get(), 0, 9, true));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
}

TEST(FrameDistanceFilter, BoundsAreStrictAndANegativeEmptySelectionKeepsTheFrame) {
  auto trajectory = vkhost_testkit::CloudBuilder().point(0, 0, 0).field("GpsTime", {5.0f}).build();
  auto map = vkhost_testkit::CloudBuilder()
                 .points({{1, 0, 0}, {0, 1.5f, 0}, {0, 0, 2}, {3, 0, 0}})
                 .field("GpsTime", {5.0f, 5.0f, 5.0f, 5.0f})
                 .build();
  PointCloudControl::FrameMap frames;
  std::vector<Vector3Tpl<float>> positions;
  ASSERT_EQ(PointCloudControl::extractFramePoints(map.get(), trajectory.get(), frames, positions), 1);
  // One index list per trajectory point; there is a single one here.
  std::vector<std::vector<int>> selected(1);
  EXPECT_TRUE(PointCloudControl::filterFramepoints(positions, frames, 1.0f, 2.0f, selected));
  // The distances are 1, 1.5, 2 and 3. Those equal to a bound, 1 and 2, are left out, so index 1
  // remains.
  EXPECT_EQ(selected[0], std::vector<int>{1});

  struct Case {
    float lower, upper;
    bool negative;
    std::vector<float> norms;  // of the kept points, in order
  };
  // The negative selection is the complement within the frame, so it keeps the points lying on a
  // bound. When nothing lies between 5 and 6, the complement is the whole frame.
  const std::vector<Case> cases{{1.0f, 2.0f, false, {1.5f}},
                                {1.0f, 2.0f, true, {1.0f, 2.0f, 3.0f}},
                                {5.0f, 6.0f, false, {}},
                                {5.0f, 6.0f, true, {1.0f, 1.5f, 2.0f, 3.0f}}};
  for (const Case& c : cases) {
    std::unique_ptr<vkPointCloud> out(
        PointCloudControl::filterbydistance(map.get(), trajectory.get(), c.lower, c.upper, c.negative));
    ASSERT_TRUE(out);
    // The only trajectory point is the origin, so a point's norm is its distance. The comparison
    // is exact and also checks the order.
    std::vector<float> norms;
    for (unsigned i = 0; i < out->size(); ++i)
      norms.push_back(out->getPoint(i)->norm());
    EXPECT_EQ(norms, c.norms) << c.lower << ' ' << c.upper << ' ' << c.negative;
  }
}

using FramePointSet = std::vector<std::tuple<long, long, long>>;

// The points of a host cloud in global coordinates, rounded to 0.1 mm.
FramePointSet frameGlobalSet(const vkPointCloud& c) {
  FramePointSet s;
  for (unsigned i = 0; i < c.size(); ++i) {
    // Going through global coordinates lets clouds with different shifts be compared.
    const CCVector3d g = c.toGlobal3d(*c.getPoint(i));
    s.emplace_back(std::lround(g.x * 1e4), std::lround(g.y * 1e4), std::lround(g.z * 1e4));
  }
  // Sorting makes equality independent of point order while duplicates still count; the
  // shifted-map test also needs it for its binary search.
  std::sort(s.begin(), s.end());
  return s;
}

TEST(FrameDistanceFilter, SelectionEqualsNumpy) {
  FrameSurvey survey{30, 40};
  auto map = survey.map();
  auto trajectory = survey.trajectory();
  ql_test::PythonOracle oracle;
  {
    // The inner block closes both files, and so flushes them, before the script reads them.
    std::ofstream m(oracle.path("map.txt")), t(oracle.path("traj.txt"));
    // Nine significant digits bring a float back unchanged, so numpy forms its keys and distances
    // from the same values.
    m.precision(9);
    t.precision(9);
    for (unsigned i = 0; i < map->size(); ++i) {
      const CCVector3& p = *map->getPoint(i);
      // Field 0 is GpsTime because map() adds it before Intensity; the script reads it as column
      // 3.
      m << p.x << ' ' << p.y << ' ' << p.z << ' ' << map->getScalarField(0)->getValue(i) << '\n';
    }
    for (unsigned i = 0; i < trajectory->size(); ++i) {
      const CCVector3& p = *trajectory->getPoint(i);
      t << p.x << ' ' << p.y << ' ' << p.z << ' ' << trajectory->getScalarField(0)->getValue(i) << '\n';
    }
  }
  // Keys: trunc((double(stored float) + shift) * 100); a point belongs to the
  // last trajectory key at or before its own within [first, last]; distances
  // from float differences.
  ASSERT_EQ(oracle.run(R"(import numpy as np
m = np.loadtxt('map.txt').astype(np.float32)
t = np.loadtxt('traj.txt').astype(np.float32)
key = lambda v: np.trunc(v.astype(np.float64) * 100).astype(np.int64)
mk, tk = key(m[:, 3]), key(t[:, 3])
uk = np.unique(tk)
pos = np.searchsorted(uk, mk, side='right') - 1
fk = np.where((mk >= tk[0]) & (mk <= tk[-1]) & (pos >= 0), uk[np.clip(pos, 0, None)], 0)
for lo, hi, neg in [(1.0, 2.5, 0), (1.0, 2.5, 1), (0.5, 4.0, 0)]:
    out = []
    for i in range(len(t)):
        sel = m[fk == tk[i]]
        d = (sel[:, :3] - t[i, :3]).astype(np.float64)
        dist = np.sqrt((d * d).sum(axis=1)).astype(np.float32)
        keep = (np.float32(lo) < dist) & (np.float32(hi) > dist)
        out.append(sel[keep != bool(neg), :3])
    np.savetxt('out_%g_%g_%d.txt' % (lo, hi, neg), np.concatenate(out).astype(np.float64), fmt='%.9g')
)"),
            0)
      << oracle.log();
  struct Case {
    float lower, upper;
    bool negative;
    const char* file;
  };
  // The names must match what the script's %g pattern writes: 1.0 is printed as 1, giving
  // out_1_2.5_0.txt.
  for (const Case& c : {Case{1.0f, 2.5f, false, "out_1_2.5_0.txt"}, Case{1.0f, 2.5f, true, "out_1_2.5_1.txt"},
                        Case{0.5f, 4.0f, false, "out_0.5_4_0.txt"}}) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<vkPointCloud> out(
        PointCloudControl::filterbydistance(map.get(), trajectory.get(), c.lower, c.upper, c.negative));
    ASSERT_TRUE(out);
    vkhost_testkit::CloudBuilder expected;
    std::ifstream in(oracle.path(c.file));
    float x, y, z;
    while (in >> x >> y >> z)
      expected.point(x, y, z);
    const FramePointSet want = frameGlobalSet(*expected.build());
    // Guards against a vacuous pass, since two empty sets would also be equal.
    EXPECT_GT(want.size(), 50u);
    EXPECT_EQ(frameGlobalSet(*out), want);
  }
}

TEST(FrameDistanceFilter, ShiftedMapSelectsAsItsUnshiftedCopyAndKeepsGlobalCoordinates) {
  const FrameSurvey survey{25, 30};
  auto local = survey.map();
  auto localTrajectory = survey.trajectory();
  // The same survey geo-referenced: the map stored near the origin with a
  // large shift, the trajectory under a shift and scale of its own.
  const CCVector3d mapShift(-500000.0, -4000000.0, -100.0);
  const CCVector3d trajShift(-499990.0, -4000020.0, -90.0);
  const double trajScale = 0.5;
  auto map = std::unique_ptr<vkPointCloud>(local->cloneThis());
  // The stored coordinates stay as they are and only their global meaning moves: a stored x of 2.5
  // now stands for 500002.5.
  map->setGlobalShift(mapShift);
  auto trajectory = std::unique_ptr<vkPointCloud>(localTrajectory->cloneThis());
  trajectory->setGlobalShift(trajShift);
  trajectory->setGlobalScale(trajScale);
  for (unsigned i = 0; i < trajectory->size(); ++i) {
    const CCVector3& p = *trajectory->getPoint(i);
    // Computed in double, since floats near 4000000 are 0.25 m apart and would spoil the
    // distances.
    const CCVector3d global(p.x - mapShift.x, p.y - mapShift.y, p.z - mapShift.z);
    // A local x of 2 is global 500002 and is stored as (500002 - 499990) * 0.5 = 6. Stored map and
    // trajectory values are no longer comparable, so the filter must convert one into the other's
    // system to select the same points.
    trajectory->setPointVec(i, CCVector3(static_cast<float>((global.x + trajShift.x) * trajScale),
                                         static_cast<float>((global.y + trajShift.y) * trajScale),
                                         static_cast<float>((global.z + trajShift.z) * trajScale)));
  }
  for (bool negative : {false, true}) {
    SCOPED_TRACE(negative);
    std::unique_ptr<vkPointCloud> plain(
        PointCloudControl::filterbydistance(local.get(), localTrajectory.get(), 1.0f, 2.5f, negative));
    std::unique_ptr<vkPointCloud> geo(
        PointCloudControl::filterbydistance(map.get(), trajectory.get(), 1.0f, 2.5f, negative));
    ASSERT_TRUE(plain && geo);
    ASSERT_GT(plain->size(), 50u);
    EXPECT_EQ(geo->getGlobalShift().x, mapShift.x);
    EXPECT_EQ(geo->getGlobalShift().y, mapShift.y);
    EXPECT_EQ(geo->getGlobalShift().z, mapShift.z);
    // Same points selected, in global coordinates within 1 mm of the input.
    const FramePointSet globalIn = frameGlobalSet(*map);
    const FramePointSet globalOut = frameGlobalSet(*geo);
    // Equal sizes also make the paired indexing of plain and geo further down valid.
    ASSERT_EQ(globalOut.size(), plain->size());
    for (const auto& p : globalOut) {
      // Finds the first input not ordered before p, which is p itself when its rounded coordinates
      // are unchanged.
      const auto near = std::lower_bound(globalIn.begin(), globalIn.end(), p);
      ASSERT_TRUE(near != globalIn.end());
      EXPECT_LE(std::abs(std::get<0>(*near) - std::get<0>(p)) + std::abs(std::get<1>(*near) - std::get<1>(p)) +
                    std::abs(std::get<2>(*near) - std::get<2>(p)),
                10);
    }
    FramePointSet storedPlain, storedGeo;
    for (unsigned i = 0; i < plain->size(); ++i) {
      const CCVector3& a = *plain->getPoint(i);
      const CCVector3& b = *geo->getPoint(i);
      storedPlain.emplace_back(std::lround(a.x * 1e4), std::lround(a.y * 1e4), std::lround(a.z * 1e4));
      storedGeo.emplace_back(std::lround(b.x * 1e4), std::lround(b.y * 1e4), std::lround(b.z * 1e4));
    }
    // These lists are left unsorted on purpose of the check: the shifted run must return the same
    // stored points in the same order.
    EXPECT_EQ(storedGeo, storedPlain);
  }

  // extractFramePoints, as its outside callers know it: frames of a shifted
  // map in global coordinates.
  PointCloudControl::FrameMap frames;
  std::vector<Vector3Tpl<float>> positions;
  ASSERT_EQ(PointCloudControl::extractFramePoints(map.get(), trajectory.get(), frames, positions), 1);
  // Point 0 has time 0 and so opens frame 0. The expected value is rounded to float just like the
  // frame's x, which at 500000 resolves only about 0.03 m.
  EXPECT_EQ((*frames[0])[0].x, static_cast<float>(map->getPoint(0)->x - mapShift.x));
}

}  // namespace
