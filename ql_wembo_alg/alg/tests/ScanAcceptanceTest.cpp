// The scan step of the mapping loop: acceptance by start time and length, the
// IMU stage hand-over, the reductions by model and settings, and the body
// scan with its time groups that the filter pass receives.
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "wembo_refine/DynObjFilter.h"
#include "frontend/Estimator.h"
#include "run/MappingProcess.h"
#include "wembo_refine/Preprocess.h"

using input_test::ScratchDir;

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZINormal>;
using CloudPtr = MappingProcess::ScanCloudPtr;

// Packs per-point scan data into spare PCL fields: the ring number goes in normal_x and the time
// offset in milliseconds in curvature. The tests below read both back from there.
pcl::PointXYZINormal point_at(float x, float y, float z, float time_ms = 0.0f, float ring = 0.0f) {
  pcl::PointXYZINormal p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = 10.0f;
  p.normal_x = ring;
  p.normal_y = p.normal_z = 0.0f;
  p.curvature = time_ms;
  return p;
}

// n points 3..6 m away from the origin on a wall, times spread evenly over duration_ms.
CloudPtr wall_scan(int n, float duration_ms) {
  // n must be at least 2, since the times divide by n - 1. The last point gets exactly
  // duration_ms, so that argument is the scan length which acceptance judges.
  CloudPtr c(new Cloud);
  for (int i = 0; i < n; ++i)
    c->push_back(point_at(5.0f, -1.5f + 3.0f * i / n, 1.0f + 0.01f * (i % 7),
                          duration_ms * static_cast<float>(i) / static_cast<float>(n - 1)));
  return c;
}

CloudPtr cloud_of(const std::vector<pcl::PointXYZINormal>& pts) {
  CloudPtr c(new Cloud);
  for (const auto& p : pts) c->push_back(p);
  return c;
}

// A run without IMU whose IMU stage passes every scan of 200 points or more.
struct ScanRun : MappingProcess {
  // The estimator is one shared object that outlives each run, so the constructor gives it a new
  // IMU stage. Other estimator fields keep what an earlier test left in them, so a test must set
  // those it relies on.
  ScanRun(int type) {
    product_type = type;
    imu_en = false;
    Estimator& est = estimator_instance();
    est.imu_process = std::make_shared<ImuProcess>();
    est.imu_process->imu_en = false;
    est.imu_process->first_call = false;
    params.intensity_thr = 0.0f;
    preprocess->point_filter_num = 1;
  }
  // Both queues must grow together: entry i of scan_time_queue is the start time of entry i of
  // lidar_scan_queue.
  void queue(double begin, const CloudPtr& scan) {
    lidar_scan_queue.push_back(scan);
    scan_time_queue.push_back(begin);
  }
  ScanStep step() { return run_scan_acceptance(sampler); }
  // reduce_accepted_scan takes this by reference and writes the adaptive values into it, which
  // lets a test read them back afterwards.
  EntropySampler::Settings sampler;
};

TEST(ScanAcceptance, OrderAndLengthOfScans) {
  struct Case {
    double start_shift;  // against the previous scan's start
    float duration_ms;
    MappingProcess::ScanStep expected;
  };
  using S = MappingProcess::ScanStep;
  // An equal start time is accepted and one 1 ms earlier is dropped. A length of 200 ms passes and
  // 300 ms does not, so the limit lies between them.
  const Case cases[] = {{0.0, 100.0f, S::filter},
                        {-0.001, 100.0f, S::next_cycle},
                        {0.1, 200.0f, S::filter},
                        {0.1, 300.0f, S::next_cycle}};
  for (const Case& c : cases) {
    ScanRun run(0);
    // The first scan sets the reference start of 100.0 that the second one is compared with.
    run.queue(100.0, wall_scan(250, 100.0f));
    ASSERT_EQ(run.step(), S::filter);
    EXPECT_EQ(run.first_lidar_time, 100.0);
    run.queue(100.0 + c.start_shift, wall_scan(250, c.duration_ms));
    EXPECT_EQ(run.step(), c.expected) << c.start_shift << " " << c.duration_ms;
    // A dropped scan still moves the start time on.
    EXPECT_EQ(run.last_scan_start, 100.0 + c.start_shift);
  }
}

TEST(ScanAcceptance, WithoutImuTheGravityStartNeverActsInTheLoop) {
  ScanRun run(0);
  Estimator& est = estimator_instance();
  // The two gravity vectors differ, so the state shows whether init_filter_states copied
  // gravity_init or left the preset alone.
  est.gravity_init = {0.0, 0.0, -9.81};
  est.state_out_init.grav = Eigen::Vector3d(1.0, 2.0, 3.0);
  run.queue(100.0, wall_scan(250, 100.0f));
  ASSERT_EQ(run.step(), MappingProcess::ScanStep::filter);
  // The IMU stage marked the scan passed before the start was asked for.
  EXPECT_TRUE(est.imu_process->scan_passed);
  EXPECT_EQ(est.state_out_init.grav, Eigen::Vector3d(1.0, 2.0, 3.0));
  // The same call before any scan passed does act: the call is kept, not dead.
  est.imu_process->scan_passed = false;
  // With scan_passed false the call takes gravity_init over into the state. With it true, as after
  // the step above, the preset stays.
  est.init_filter_states(1);
  EXPECT_EQ(est.state_out_init.grav, Eigen::Vector3d(0.0, 0.0, -9.81));
}

TEST(ScanAcceptance, ResetRequestRestartsTheImuStage) {
  ScanRun run(0);
  run.reset_flag = true;
  run.queue(100.0, wall_scan(250, 100.0f));
  // The shared pointer is taken before the step, so the check below looks at the same stage object
  // that the reset has to act on.
  const auto stage = estimator_instance().imu_process;
  // Cleared first, so that a true value afterwards can come only from the reset.
  stage->init_pending = false;
  // The cycle that serves the reset does not go on to the filter, although the same scan would be
  // accepted without the request.
  EXPECT_EQ(run.step(), MappingProcess::ScanStep::next_cycle);
  EXPECT_FALSE(run.reset_flag);
  EXPECT_TRUE(stage->init_pending);
}

TEST(ScanReduction, AdaptiveSamplingFollowsKeyFrameCount) {
  struct Case {
    std::size_t key_frames;
    bool vehicle;
    int rate;
    float lambda;
    float voxel;
  };
  // The switch is at ten key frames: 9 still gives rate 10 and lambda 0.004, while 10 halves both.
  // Below ten the voxel is 0.5, or 0.2 in vehicle mode.
  const Case cases[] = {{9, false, 10, 0.004f, 0.5f}, {9, true, 10, 0.004f, 0.2f}, {10, false, 5, 0.002f, 0.2f}, {1, false, 10, 0.004f, 0.5f}};
  for (const Case& c : cases) {
    ScanRun run(1);
    run.params.RMS_mode = true;
    run.params.vehicleMode = c.vehicle;
    run.lidar_key_poses.resize(c.key_frames, Eigen::Matrix4d::Identity());
    *run.undistorted_scan = *wall_scan(300, 100.0f);
    // An arbitrary marker: the adaptive settings must leave K as the caller set it.
    run.sampler.K = 7;
    run.reduce_accepted_scan(run.sampler);
    EXPECT_EQ(run.sampler.search_rate, c.rate) << c.key_frames;
    EXPECT_FLOAT_EQ(run.sampler.lambda, c.lambda) << c.key_frames;
    EXPECT_FLOAT_EQ(run.sampler.voxel_input, c.voxel) << c.key_frames;
    EXPECT_FLOAT_EQ(run.sampler.voxel_output, c.voxel) << c.key_frames;
    EXPECT_EQ(run.sampler.K, 7);
  }
}

TEST(ScanReduction, RangeGateOfTheFirstScans) {
  struct Case {
    std::vector<float> ranges;  // mean range: 4 m, then 25 m
    std::vector<float> kept;
  };
  // Points lie on the x axis, so x is the range. The first row sums to 28 over 7 points, mean 4,
  // and loses 1 and 2. The second sums to 125 over 5, mean 25, and loses 2, 25.1 and 63. Survivors
  // keep their input order.
  const Case cases[] = {{{1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 9.9f, 3.1f}, {3.0f, 4.0f, 5.0f, 9.9f, 3.1f}},
                        {{2.0f, 10.0f, 24.9f, 25.1f, 63.0f}, {10.0f, 24.9f}}};
  for (const Case& c : cases) {
    Cloud in, out;
    for (float r : c.ranges) in.push_back(point_at(r, 0.0f, 0.0f));
    gate_by_mean_range(in, out);
    std::vector<float> kept;
    for (const auto& p : out.points) kept.push_back(p.x);
    EXPECT_EQ(kept, c.kept);
  }
}

TEST(ScanReduction, RingSpacingTest) {
  struct Case {
    float last_x;  // ring's last kept point (on the x axis)
    float x;
    float ring;
    double threshold;
    bool passes;
  };
  // The threshold is a squared distance: a step of 0.2 m gives 0.04 and passes, 0.19 m gives
  // 0.0361 and fails. Rings 0 to 127 are valid; 128, -1 and NaN are refused even at 5 m.
  const Case cases[] = {{1.0f, 1.2f, 3.0f, 0.04, true}, {1.0f, 1.19f, 3.0f, 0.04, false}, {0.0f, 0.2f, 127.0f, 0.04, true}, {0.0f, 5.0f, 128.0f, 0.04, false}, {0.0f, 5.0f, -1.0f, 0.04, false}, {0.0f, 5.0f, NAN, 0.04, false}};
  for (const Case& c : cases) {
    Preprocess pre;
    // Invalid rings map to slot 0 here so that the test itself does not index outside the array or
    // cast NaN to int.
    const int ring = std::isfinite(c.ring) && c.ring >= 0.0f && c.ring < 128.0f ? static_cast<int>(c.ring) : 0;
    pre.ring_last_points[static_cast<std::size_t>(ring)].x = c.last_x;
    const auto before = pre.ring_last_points;
    EXPECT_EQ(pre.ring_spacing_test(point_at(c.x, 0.0f, 0.0f, 0.0f, c.ring), c.threshold), c.passes) << c.x << " ring " << c.ring;
    // An accepted point becomes its ring's new reference, so the test changes state. A refused
    // point must leave every slot as it was.
    if (c.passes) {
      EXPECT_EQ(pre.ring_last_points[static_cast<std::size_t>(ring)].x, c.x);
      EXPECT_EQ(pre.ring_last_points[static_cast<std::size_t>(ring)].ring, ring);
    } else {
      for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(pre.ring_last_points[i].x, before[i].x);
    }
  }
}

TEST(ScanReduction, RingSpacingFilterByKeyFrames) {
  // Many key frames and fewer points than the minimum: the scan itself.
  ScanRun run(1);
  run.params.initial_min_points = 10;
  CloudPtr in = cloud_of({point_at(5, 0, 1), point_at(5, 0.001f, 1)});
  CloudPtr out(new Cloud);
  run.ring_spacing_filter(in, out, 12);
  // This compares pointers: out now shares the input cloud instead of holding a copy, so a later
  // write through one is seen through the other.
  EXPECT_EQ(out, in);

  // Too few kept on the first pass: a second pass at half the spacing.
  run.params.initial_min_points = 0;
  // Squared metres, as in ring_spacing_test. Halving 0.08 gives 0.04, a spacing of 0.2 m, which
  // neighbours 0.21 m apart just clear.
  run.params.th_filter_dis_per_ring = 0.08;  // 0.28 m
  run.params.th_min_points_after_points_pick = 3;
  CloudPtr line = cloud_of({point_at(5, 0, 1), point_at(5, 0.21f, 1), point_at(5, 0.42f, 1), point_at(5, 0.63f, 1)});
  // out still points to the earlier input cloud, so it needs a cloud of its own before it is
  // filled again.
  out.reset(new Cloud);
  run.ring_spacing_filter(line, out, 12);
  // First pass keeps 0 and 0.42 (too few); the second, from the ring's last
  // point 0.42, keeps all four at 0.2 m spacing.
  EXPECT_EQ(out->size(), 4u);
}

TEST(ScanReduction, EveryFifthPoint) {
  CloudPtr in(new Cloud);
  // The time equals the index, so the kept times name the kept points. Index 5 is the one point at
  // 12 m.
  for (int i = 0; i < 11; ++i) in->push_back(point_at(i == 5 ? 12.0f : 3.0f, 0.0f, 0.0f, static_cast<float>(i)));
  for (std::size_t n : {1u, 2u}) {
    CloudPtr out(new Cloud);
    select_every_fifth(in, out, n);
    std::vector<float> times;
    for (const auto& p : out->points) times.push_back(p.curvature);
    // With n = 1 the 12 m point is dropped, with n = 2 it stays. Index 10 is kept both times, so
    // the step of five counts input positions and not survivors.
    EXPECT_EQ(times, n < 2 ? std::vector<float>({0, 10}) : std::vector<float>({0, 5, 10}));
  }
}

TEST(ScanReduction, DefaultM2PathWritesTheCountTwice) {
  ScratchDir dir;
  ScanRun run(1);
  run.params.set_filter_mode = 1;
  run.lidar_frame_info_stream.open(dir.file("lidar_frame_info.txt"));
  run.queue(100.0, wall_scan(250, 100.0f));
  ASSERT_EQ(run.step(), MappingProcess::ScanStep::filter);
  // Closing flushes the buffered line; without it the read below could find the file empty.
  run.lidar_frame_info_stream.close();
  std::ifstream in(dir.file("lidar_frame_info.txt"));
  std::stringstream text;
  text << in.rdbuf();
  // Every fifth of 250 points leaves 50.
  EXPECT_NE(text.str().find(" 50 "), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("250 ------ 250 ------ "), std::string::npos) << text.str();
  EXPECT_EQ(run.scan_point_count, 50);
}

TEST(ScanReduction, BodyScanTimeGroupsAndDynamicRemoval) {
  struct Case {
    int type;
    bool space_down_sample;
    std::vector<float> times;
    std::vector<int> groups;
  };
  // The first row is sorted by time: two points at 0, three at 1, one at 2. In the second row the
  // scan order stays 0, 1, 0, and the fall from 1 to 0 opens no new group, hence sizes 1 and 2.
  const Case cases[] = {{0, false, {1, 0, 0, 1, 1, 2}, {2, 3, 1}},
                        // M2 thinned by rule keeps its scan order.
                        {1, false, {0, 1, 0}, {1, 2}}};
  for (const Case& c : cases) {
    ScanRun run(c.type);
    run.params.space_down_sample = c.space_down_sample;
    CloudPtr reduced(new Cloud);
    for (std::size_t i = 0; i < c.times.size(); ++i)
      reduced->push_back(point_at(5.0f, static_cast<float>(i), 1.0f, c.times[i]));
    *run.undistorted_scan = *reduced;
    run.prepare_filter_input(reduced);
    EXPECT_EQ(estimator_instance().time_groups, c.groups);
    EXPECT_EQ(run.scan_point_count, static_cast<int>(c.times.size()));
    EXPECT_EQ(run.world_scan->size(), c.times.size());
  }

  ScanRun run(0);
  run.params.dyn_enble = run.params.remove_dyn_in_odom = true;
  // The dynamic point is at y = 0, so the points at 0.4 and -0.3 fall within 0.5 m and go, while
  // 0.6 stays.
  run.dyn_obj_filter->rm_range = 0.5f;
  run.dyn_points.push_back(point_at(5.0f, 0.0f, 1.0f));
  CloudPtr reduced = cloud_of({point_at(5.0f, 0.4f, 1.0f, 0), point_at(5.0f, 0.6f, 1.0f, 1), point_at(5.0f, -0.3f, 1.0f, 2)});
  *run.undistorted_scan = *reduced;
  run.prepare_filter_input(reduced);
  ASSERT_EQ(estimator_instance().scan_body->size(), 1u);
  EXPECT_FLOAT_EQ(estimator_instance().scan_body->points[0].y, 0.6f);
  // The dynamic points are used up by one scan and must not be applied to the next.
  EXPECT_TRUE(run.dyn_points.empty());
  // PCL stores width apart from the point vector, so emptying only the vector would leave a stale
  // width.
  EXPECT_EQ(run.dyn_points.width, 0u);
}

}  // namespace
