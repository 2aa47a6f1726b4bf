// The run object's map-cell operations: ripple up-sampling of saved frames and
// the posed, thinned submaps that loop closure matches.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <Eigen/Geometry>

#include "InputTestSupport.h"
#include "MapCellTestSupport.h"
#include "map/MapCloud.h"
#include "run/MappingProcess.h"

using input_test::LogCapture;
using input_test::ScratchDir;
using mapcell_test::Cell;

namespace {

// Ripple settings whose random parts are all 0 (value mod 1).
void set_ripples(ParamServer& p) {
  // With the random parts at 0 each threshold equals its base value, so the pair distance must lie
  // between 0.05 m and 0.5 m and the intensity step may be at most 20.
  p.flag_do_ripples_up_sample = true;
  p.th_up_sample_min_range_base = 0.05;
  p.th_up_sample_min_range_rand = 1;
  p.th_up_sample_max_range_base = 0.5;
  p.th_up_sample_max_range_rand = 1;
  p.th_up_sample_intensity_diff_base = 20.0;
  p.th_up_sample_intensity_diff_rand = 1;
  p.th_up_sample_intensity_min = 5.0;
  p.th_up_sample_intensity_max = 200.0;
  p.step_up_sample = 0.03;
}

// y and z are the same for all points, so the distance between two points is simply their
// difference in x. The curvature field carries the time.
pcl::PointXYZINormal scan_point(float x, float intensity, float time_ms) {
  pcl::PointXYZINormal p;
  p.x = x;
  p.y = 1.0f;
  p.z = -0.5f;
  p.normal_x = 3.0f;  // ring number
  p.normal_y = 0.0f;
  p.normal_z = 0.0f;
  p.intensity = intensity;
  p.curvature = time_ms;
  return p;
}

// Points 0..4 along x; only the first pair (0.1 m apart) may be filled.
Cell line_scan(float first_intensity, float second_intensity) {
  // The gaps are 0.1, 1.9, 2.0 and 2.0 m. Those after the first exceed the 0.5 m maximum, so
  // inserted points can only come from the first pair. Five points are also needed because a cloud
  // of four is left alone.
  Cell c;
  c.push_back(scan_point(0.0f, first_intensity, 0.0f));
  c.push_back(scan_point(0.1f, second_intensity, 4.0f));
  c.push_back(scan_point(2.0f, 50.0f, 8.0f));
  c.push_back(scan_point(4.0f, 50.0f, 12.0f));
  c.push_back(scan_point(6.0f, 50.0f, 16.0f));
  return c;
}

}  // namespace

// The 0.1 m gap holds three whole steps of 0.03 m, hence three new points. An intensity step of
// exactly 20 still passes and 21 does not. The -1 rows cover both ends of the pair, each of which
// has to block the filling. A random part of 0 must not be used as a divisor in the modulo, and
// neither may a step of 0, which inserts nothing.
TEST(RippleUpSample, FillsOnlyPairsThatPassEveryThreshold) {
  MappingProcess run;
  set_ripples(run.params);
  const struct {
    const char* name;
    float first_intensity, second_intensity;
    void (*tweak)(ParamServer&);
    std::size_t inserted;
  } cases[] = {
      {"all thresholds pass", 10.0f, 30.0f, nullptr, 3},
      {"first point intensity -1", -1.0f, 30.0f, nullptr, 0},
      {"second point intensity -1", 10.0f, -1.0f, nullptr, 0},
      {"intensity step too large", 10.0f, 31.0f, nullptr, 0},
      {"first intensity below the minimum", 4.0f, 10.0f, nullptr, 0},
      {"pair closer than the minimum", 10.0f, 30.0f, [](ParamServer& p) { p.th_up_sample_min_range_base = 0.2; }, 0},
      {"pair farther than the maximum", 10.0f, 30.0f, [](ParamServer& p) { p.th_up_sample_max_range_base = 0.09; }, 0},
      {"random parts below 1 count as none", 10.0f, 30.0f,
       [](ParamServer& p) { p.th_up_sample_min_range_rand = p.th_up_sample_max_range_rand = p.th_up_sample_intensity_diff_rand = 0; }, 3},
      {"no step", 10.0f, 30.0f, [](ParamServer& p) { p.step_up_sample = 0.0; }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the tweak of the case before, as all cases share one run.
    set_ripples(run.params);
    if (c.tweak)
      c.tweak(run.params);
    Cell cloud = line_scan(c.first_intensity, c.second_intensity);
    // Up-sampling changes the cloud in place, so the original is kept for comparison.
    const Cell before = cloud;
    run.ripple_up_sample(cloud);
    ASSERT_EQ(cloud.size(), before.size() + c.inserted);
    // width and height have to follow the inserted points, because PCL code reads the cloud size
    // from them as well.
    EXPECT_EQ(cloud.width, cloud.size());
    EXPECT_EQ(cloud.height, 1u);
    EXPECT_EQ(cloud[0].x, before[0].x);
    EXPECT_EQ(cloud.back().x, before.back().x);
    if (c.inserted == 3) {
      // Three points at quarters of the 0.1 m gap, intensity and time interpolated, normal of the first.
      for (int k = 1; k <= 3; ++k) {
        // Indices 1 to 3 lie between the original first two points. For k = 1 this means x =
        // 0.025, intensity 15 and time 1; for k = 3 it means 0.075, 25 and 3. The original second
        // point moves to index 4.
        const auto& r = cloud[k];
        EXPECT_NEAR(r.x, 0.025 * k, 1e-6);
        EXPECT_FLOAT_EQ(r.y, 1.0f);
        EXPECT_NEAR(r.intensity, 10.0 + 5.0 * k, 1e-5);
        EXPECT_NEAR(r.curvature, 1.0 * k, 1e-5);
        EXPECT_EQ(r.normal_x, 3.0f);
      }
      EXPECT_EQ(cloud[4].x, before[1].x);
    }
  }
}

TEST(RippleUpSample, SmallCloudsAndDisabledSettingsAreLeftAlone) {
  MappingProcess run;
  set_ripples(run.params);
  LogCapture log;
  Cell four = line_scan(10.0f, 30.0f);
  four.points.pop_back();
  // Removing a point through `points` does not update the width, so it is set by hand.
  four.width = 4;
  run.ripple_up_sample(four);
  EXPECT_EQ(four.size(), 4u);

  pcl::PointCloud<PointXYZIK> keys;
  keys.resize(4);
  // Four key points are also below the minimum, so not even the count messages are written.
  run.ripple_up_sample_xyzi(keys);
  EXPECT_EQ(log.text(), "");

  run.params.flag_do_ripples_up_sample = false;
  Cell five = line_scan(10.0f, 30.0f);
  run.ripple_up_sample(five);
  EXPECT_EQ(five.size(), 5u);
  EXPECT_EQ(log.text(), "");

  run.params.flag_do_ripples_up_sample = true;
  // The same cloud with the flag on does write its message, which shows that the silence above
  // came from the flag and not from a capture that records nothing.
  run.ripple_up_sample(five);
  EXPECT_EQ(log.count("Before, cloud_in_body.size() = 5"), 1);
}

TEST(RippleUpSample, KeyFrameCountsAreOnlyReported) {
  MappingProcess run;
  set_ripples(run.params);
  pcl::PointCloud<PointXYZIK> keys;
  // The voxels are 0, 200, 400 and 600 steps of 5 mm along x, up to rounding, so six points become
  // four in the filter. Only the log shows that 4: the cloud keeps its six points and their
  // values.
  const float xs[] = {0.0011f, 0.0012f, 0.0013f, 1.0f, 2.0f, 3.0f};  // three share one 5 mm voxel
  for (float x : xs) {
    PointXYZIK p;
    p.x = x;
    p.y = p.z = 0.0f;
    p.intensity = 1.0f;
    p.time = 0.0f;
    p.keyframe_index = 0;
    keys.push_back(p);
  }
  LogCapture log;
  run.ripple_up_sample_xyzi(keys);
  EXPECT_EQ(keys.size(), 6u);
  EXPECT_EQ(keys[0].x, 0.0011f);
  EXPECT_EQ(log.count("> Before cloud.size() = 6"), 1);
  EXPECT_EQ(log.count("> After cloud.size() = 6"), 1);
  EXPECT_EQ(log.count("> After p_filter->size() = 4"), 1);
}

class BuildSubmap : public ::testing::Test {
 protected:
  // map_clouds is global and outlives a test, so it is emptied before its capacity and folder are
  // set. The voxel size of 1 m lets the tests work out by hand which points are merged.
  void SetUp() override {
    map_clouds.clear();
    map_clouds.set_capacity(1);  // every frame but the newest comes from its page file
    map_clouds.set_root_path(dir_.path().u8string() + "/");
    run_.params.loop_descriptor_config.ds_size = 1.0;
  }
  // Runs before the fixture's members are destroyed, so the cache is emptied while dir_ still
  // exists, and no frame carries over into the next test.
  void TearDown() override { map_clouds.clear(); }

  static Cell frame(std::uint64_t stamp, bool dense, std::vector<std::array<float, 4>> pts) {
    Cell c;
    for (const auto& v : pts) {
      pcl::PointXYZINormal p;
      p.x = v[0];
      p.y = v[1];
      p.z = v[2];
      p.intensity = v[3];
      c.push_back(p);
    }
    c.header.stamp = stamp;
    c.is_dense = dense;
    return c;
  }

  // The order of points after voxel thinning is not part of what is tested. Sorting by x, then y,
  // z and intensity makes the comparison independent of it.
  static std::vector<std::array<float, 4>> sorted(const pcl::PointCloud<pcl::PointXYZI>& c) {
    std::vector<std::array<float, 4>> out;
    for (const auto& p : c)
      out.push_back({p.x, p.y, p.z, p.intensity});
    std::sort(out.begin(), out.end());
    return out;
  }

  ScratchDir dir_;
  MappingProcess run_;
};

TEST_F(BuildSubmap, PosesThinsAndJoinsTheFrames) {
  // Frame 0 at the origin; frame 1 turned 90 degrees about z and moved by (10, 0, 0).
  map_clouds.add(frame(500, true, {{0.5f, 0.5f, 0.5f, 10}}));
  // The highest stamp, 900, and the only non-dense cloud sit in the middle frame, so taking either
  // value from the first or last frame would show.
  map_clouds.add(frame(900, false, {{0.2f, 0.3f, 0.5f, 10}, {0.6f, 0.1f, 0.5f, 30}, {3.5f, 0.5f, 0.5f, 7}}));
  map_clouds.add(frame(700, true, {{100.5f, 0.5f, 0.5f, 1}}));
  MappingProcess::PoseList poses(3, Eigen::Matrix4d::Identity());
  // The turn maps (x, y) to (-y, x) and the shift then adds 10 to x. The first two points become
  // (9.7, 0.2) and (9.9, 0.6), with mean (9.8, 0.4) and mean intensity 20. The third becomes (9.5,
  // 3.5) and, having the smaller x, comes first after sorting.
  Eigen::Affine3d turned = Eigen::Translation3d(10, 0, 0) * Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ());
  poses[1] = turned.matrix();

  // A single frame: its scan, posed and thinned (the first two points share a voxel).
  auto single = run_.build_submap(poses, 1, 1);
  auto got = sorted(*single);
  ASSERT_EQ(got.size(), 2u);
  const std::array<float, 4> mean_near{10.0f - 0.2f, 0.4f, 0.5f, 20}, far{10.0f - 0.5f, 3.5f, 0.5f, 7};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(got[0][k], far[k], 1e-5);
    EXPECT_NEAR(got[1][k], mean_near[k], 1e-5);
  }
  EXPECT_EQ(single->header.stamp, 900u);
  EXPECT_FALSE(single->is_dense);

  // One point from frame 0, two from frame 1 and one from frame 2 lie in four separate voxels.
  // With a capacity of 1, the older frames have to be read back for this.
  auto all = run_.build_submap(poses, 0, 2);
  EXPECT_EQ(all->size(), 4u);
  EXPECT_EQ(all->width, 4u);
  EXPECT_EQ(all->height, 1u);
  EXPECT_EQ(all->header.stamp, 900u);  // the latest stamp, not the last frame's

  // A range of only dense frames stays dense, unlike the one with frame 1 above.
  auto first_only = run_.build_submap(poses, 0, 0);
  EXPECT_TRUE(first_only->is_dense);
  EXPECT_EQ(first_only->header.stamp, 500u);
}

TEST_F(BuildSubmap, EmptyRangesAndMissingFramesGiveNoPoints) {
  map_clouds.add(frame(1, true, {{0.5f, 0.5f, 0.5f, 10}}));
  MappingProcess::PoseList poses(1, Eigen::Matrix4d::Identity());
  // A start after the end gives an empty cloud and not a null pointer, so callers can use the
  // result without a check.
  auto reversed = run_.build_submap(poses, 1, 0);
  ASSERT_NE(reversed, nullptr);
  EXPECT_TRUE(reversed->empty());
  EXPECT_EQ(reversed->height, 1u);
  // Indices 1 to 5 have neither a pose nor a stored frame. They have to be skipped without reading
  // past the single pose.
  auto beyond = run_.build_submap(poses, 1, 5);  // no pose, no cell
  EXPECT_TRUE(beyond->empty());
}
