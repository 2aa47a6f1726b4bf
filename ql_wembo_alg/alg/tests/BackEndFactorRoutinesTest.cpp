// The factor routines of the back end: GNSS factors with their early exits,
// the loop-pair flush, gravity factors and control-point priors.
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>

#include <gtest/gtest.h>

#include "BackEndTestSupport.h"
#include "InputTestSupport.h"
#include "PoseTestSupport.h"
#include "util/quat_to_euler_rpy.h"

using backend_test::BackEndRun;
using backend_test::pose_at;
using input_test::LogCapture;

namespace {

// Scan and fix times in the GNSS test are offsets from this base, so a scan at kBase + 0.5 is
// logged as 0.5.
constexpr double kBase = 100.0;

// A run whose newest key frame (vertex 2) waits for its GNSS factor; fixes
// every 0.05 s for 10 s, standing at x = 3 or walking at 1 m/s.
struct GnssRun : BackEndRun {
  explicit GnssRun(bool walking) {
    // lidar_base_time outlives the run, so the destructor sets it back to 0 and a later test
    // doesn't inherit this base.
    lidar_base_time.store(kBase);
    run.params.AdjacentLaserPoseDis = 1.0f;
    run.params.AdjacentGpsPoseDis = 0.01f;
    run.params.gpsNoiseVec = Eigen::Vector3d(0.01, 0.01, 0.04);
    run.gnss_process.gpsOptInterpolationFlag = true;
    // 201 fixes cover kBase to kBase + 10 s, which leaves a scan at 20 s with no fix near it.
    for (int i = 0; i <= 200; ++i) {
      GpsData f;
      f.time = kBase + 0.05 * i;
      f.x = static_cast<float>(walking ? 3.0 + 0.05 * i : 3.0);
      f.valid = 1;
      run.gnss_process.gps_buffer.push_back(f);
    }
    // The graph gets three vertices but the pose list only two entries, the state in the middle of
    // a step: vertex 2 exists while its pose isn't stored yet.
    for (double x : {0.0, 5.0, 10.0}) graph->addVertex(Eigen::Affine3d(pose_at(x)));
    run.poses = {pose_at(0.0), pose_at(5.0)};
    // Identity transform and zero offset are what the log lines checked below print back.
    graph->addGpsTrans(Eigen::Affine3d::Identity());
    const double offset = 0.0;
    graph->addGpsOffset(&offset);
  }
  ~GnssRun() { lidar_base_time.store(0.0); }
};

}  // namespace

TEST(BackEndFactorRoutines, GnssFactorAndItsEarlyExits) {
  struct Case {
    const char* name;
    bool walking;
    std::function<void(GnssRun&)> change;
    std::vector<double> scan_times;  // after the base time
    int factors;
    std::string last_line;
  };
  const auto none = [](GnssRun&) {};
  // Each row changes one condition of a run that would otherwise get its factor. In the first, the
  // stored poses lie 5 m apart, short of the 6 m set there. At 0.54 s the walker has moved 0.04 m,
  // more than the 0.01 m limit, so it is the short time that stops the second factor. In the
  // standing row 5 s pass but the distance stays 0, below 0.5 m.
  const Case cases[] = {
      {"still near the start", true, [](GnssRun& g) { g.run.params.AdjacentLaserPoseDis = 6.0f; }, {0.5}, 0, "add_gps_factor break1. curr_scan_time - lidar_base_time: 0.5"},
      {"no fix at the time", true, none, {20.0}, 0, "gps_available: false motor_available: true"},
      {"unknown product", true, [](GnssRun& g) { g.run.product_type = 5; }, {0.5}, 0, "product_type error: 5"},
      {"a fix 0.04 s after the last", true, none, {0.5, 0.54}, 1, "add_gps_factor break4. curr_scan_time - lidar_base_time: 0.54"},
      {"closer than AdjacentGpsPoseDis long after", false, [](GnssRun& g) { g.run.params.AdjacentGpsPoseDis = 0.5f; }, {0.5, 5.5}, 1, "add_gps_factor break4. curr_scan_time - lidar_base_time: 5.5"},
      {"two fixes apart", true, none, {0.5, 1.5}, 2, "gps_lidar_time_offset_cur: 0"},
  };
  for (const Case& c : cases) {
    GnssRun g(c.walking);
    c.change(g);
    LogCapture log;
    // All scans of a row go through the same run, so the second call sees the state the first one
    // left behind.
    for (double t : c.scan_times) g.run.add_gps_factor(kBase + t);
    EXPECT_EQ(g.graph->count("gnss"), c.factors) << c.name;
    EXPECT_EQ(g.run.gnss_fusion_num, c.factors) << c.name;
    EXPECT_EQ(g.run.gnss_factor_added_flag, c.factors > 0) << c.name;
    // Must be an ASSERT: back() on an empty list of lines would be undefined.
    ASSERT_FALSE(log.lines().empty()) << c.name;
    // Times print with the digits the subtraction from the base time leaves.
    EXPECT_EQ(log.lines().back().rfind(c.last_line, 0), 0u) << c.name << ": " << log.lines().back();
    // Rows without a factor have no recorded call, so calls.front() below would be invalid for
    // them.
    if (c.factors == 0) continue;
    // The first factor sets the start time of the fusion; later ones only count.
    EXPECT_DOUBLE_EQ(g.run.gnss_init_fusion_time, c.scan_times.front()) << c.name;
    EXPECT_EQ(g.graph->calls.front().i, 2) << "the vertex of the key frame being processed";
    // No vertex is added between the scans of a row, so the count is 2 after one factor and after
    // two.
    EXPECT_EQ(g.run.last_gnss_frame_count, 2) << c.name;
    EXPECT_EQ(log.count("add gps factor. curr_scan_time - lidar_base_time: 0.5 thisGPS.timestamp - "
                        "lidar_base_time: 0.5"),
              1)
        << c.name;
    EXPECT_EQ(log.count("enu_slam_trans_cur. p: 0, 0, 0, q: 0, 0, 0, 1"), c.factors) << c.name;
  }
}

TEST(BackEndFactorRoutines, LoopPairsFlushInOrderAsOneLoop) {
  BackEndRun b;
  for (int i = 0; i < 4; ++i) b.graph->addVertex(Eigen::Affine3d(pose_at(i)));
  const std::vector<std::pair<int, int>> pairs = {{0, 2}, {1, 3}, {0, 3}};
  // The three pending lists run in parallel: entry k of each describes the same loop. The relative
  // x is the index difference, so the pairs give 2, 2 and 3 m.
  for (const auto& p : pairs) {
    b.run.pending_loop_pairs.push_back(p);
    b.run.pending_loop_poses.push_back(pose_at(p.second - p.first));
    b.run.pending_loop_scores.push_back(0.5);
  }
  b.run.flush_loop_pairs();
  EXPECT_EQ(b.run.loop_pairs, pairs);
  // Three pairs flushed together raise the counter by one, not by three.
  EXPECT_EQ(b.run.loop_count, 1);
  EXPECT_TRUE(b.run.pose_graph_dirty_flag);
  EXPECT_TRUE(b.run.pending_loop_pairs.empty());
  EXPECT_TRUE(b.run.pending_loop_poses.empty());
  EXPECT_TRUE(b.run.pending_loop_scores.empty());
  ASSERT_EQ(b.graph->count("edge"), 3);
  for (std::size_t k = 0; k < 3; ++k) {
    // Adding vertices isn't logged, so calls[0] to calls[2] are exactly the three edges, in the
    // order they were queued.
    EXPECT_EQ(std::make_pair(b.graph->calls[k].i, b.graph->calls[k].j), pairs[k]);
    EXPECT_DOUBLE_EQ(b.graph->calls[k].position.x(), pairs[k].second - pairs[k].first);
  }
  // Nothing pending: no loop counted.
  b.run.pose_graph_dirty_flag = false;
  b.run.flush_loop_pairs();
  EXPECT_EQ(b.run.loop_count, 1);
  EXPECT_FALSE(b.run.pose_graph_dirty_flag);
}

TEST(BackEndFactorRoutines, GravityFactorLevelsAStillPoseAsScipyAlignsIt) {
  // The device stands level with yaw 0.5; its pose is tilted by 3 degrees.
  const Eigen::Matrix3d level = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  // Tilting about the diagonal between x and y spreads the 3 degrees over roll and pitch, about
  // 2.1 each, so an error in either angle shows.
  const Eigen::Matrix3d pose_rotation =
      level * Eigen::AngleAxisd(3.0 * M_PI / 180.0, Eigen::Vector3d(1.0, 1.0, 0.0).normalized()).toRotationMatrix();
  std::deque<ImuSample> samples;
  // Over the first 200 samples the alternating noise cancels, a hundred of each sign, so their
  // mean is (0, 0, 1).
  for (int i = 0; i < 201; ++i) {
    // Specific force of a level device in units of g, with a little noise; a
    // 201st sample far off must not count.
    const float noise = (i % 2 ? 0.01f : -0.01f);
    samples.push_back(ImuSample{0.005 * i, {}, {noise, -noise, i == 200 ? 5.0f : 1.0f}, {}});
  }

  BackEndRun b;
  Eigen::Matrix4d tilted = Eigen::Matrix4d::Identity();
  tilted.block<3, 3>(0, 0) = pose_rotation;
  tilted(0, 3) = 1.0;
  b.graph->addVertex(Eigen::Affine3d::Identity());
  b.graph->addVertex(Eigen::Affine3d(tilted));
  b.run.poses = {Eigen::Matrix4d::Identity(), tilted};

  // 199 samples are one too few: no prior is added and the graph isn't marked dirty.
  b.run.add_gravity_factor(1, std::deque<ImuSample>(samples.begin(), samples.begin() + 199));
  EXPECT_EQ(b.graph->count("rotation"), 0);
  EXPECT_FALSE(b.run.pose_graph_dirty_flag);

  b.run.add_gravity_factor(1, samples);
  ASSERT_EQ(b.graph->count("rotation"), 1);
  EXPECT_TRUE(b.run.pose_graph_dirty_flag);
  // The test adds no edge between the vertices, so the rotation prior is what turns vertex 1
  // level.
  b.graph->optimize();
  double roll = 0.0, pitch = 0.0, yaw = 0.0;
  quat_to_euler_rpy(Eigen::Quaterniond(b.graph->getVertex(1).linear()), roll, pitch, yaw);

  pose_test::PythonOracle oracle;
  // 17 significant digits carry a double through text unchanged. The stream is a temporary, so the
  // file is closed before Python opens it.
  std::ofstream(oracle.path("in.txt")) << std::setprecision(17) << pose_rotation(0, 0) << ' ' << pose_rotation(0, 1)
                                       << ' ' << pose_rotation(0, 2) << ' ' << pose_rotation(1, 0) << ' '
                                       << pose_rotation(1, 1) << ' ' << pose_rotation(1, 2) << ' '
                                       << pose_rotation(2, 0) << ' ' << pose_rotation(2, 1) << ' '
                                       << pose_rotation(2, 2);
  // The script rotates the mean specific force into the world, negates it to get gravity and
  // aligns that with (0, 0, -9.81). A single vector pair leaves the turn about z undetermined, so
  // only roll and pitch are written out.
  ASSERT_EQ(oracle.run("import numpy as np\n"
                       "from scipy.spatial.transform import Rotation\n"
                       "R = np.loadtxt('in.txt').reshape(3, 3)\n"
                       "a = np.array([0.0, 0.0, 1.0]) * 9.81\n"  // the mean of the first 200 samples
                       "g = -R @ a\n"
                       "C, _ = Rotation.align_vectors([[0.0, 0.0, -9.81]], [g])\n"
                       "yaw, pitch, roll = (C * Rotation.from_matrix(R)).as_euler('ZYX', degrees=True)\n"
                       "open('out.txt', 'w').write('%.12f %.12f' % (roll, pitch))\n"),
            0)
      << oracle.log();
  double want_roll = 0.0, want_pitch = 0.0;
  std::ifstream(oracle.path("out.txt")) >> want_roll >> want_pitch;
  EXPECT_NEAR(roll * 180.0 / M_PI, want_roll, 0.01);
  EXPECT_NEAR(pitch * 180.0 / M_PI, want_pitch, 0.01);
  // Checks the reference itself: the device stood level, so scipy has to arrive at zero for both
  // angles.
  EXPECT_NEAR(want_roll, 0.0, 1e-6);
  EXPECT_NEAR(want_pitch, 0.0, 1e-6);
}

TEST(BackEndFactorRoutines, GravityAlongTheReferenceNeverGivesANanPrior) {
  struct Case {
    const char* name;
    float acc_z;  // specific force along the body z axis, units of g
  };
  // With an identity pose, acc_z = 1 gives gravity along the reference and -1 gives it exactly
  // opposite. In both cases the cross product of the two vectors is zero, so a rotation axis
  // normalized from it would be 0/0.
  for (const Case& c : {Case{"parallel", 1.0f}, Case{"antiparallel", -1.0f}}) {
    BackEndRun b;
    b.graph->addVertex(Eigen::Affine3d::Identity());
    b.graph->addVertex(Eigen::Affine3d::Identity());
    b.run.poses = {Eigen::Matrix4d::Identity(), Eigen::Matrix4d::Identity()};
    // 200 equal samples are just enough for a factor; the test above shows 199 being refused.
    b.run.add_gravity_factor(1, std::deque<ImuSample>(200, ImuSample{0.0, {}, {0.0f, 0.0f, c.acc_z}, {}}));
    ASSERT_EQ(b.graph->count("rotation"), 1) << c.name;
    const Eigen::Quaterniond q = b.graph->calls.back().rotation;
    ASSERT_TRUE(std::isfinite(q.w()) && q.vec().allFinite()) << c.name;
    // The prior turns the measured gravity onto (0, 0, -9.81).
    const Eigen::Vector3d measured(0.0, 0.0, -9.81 * c.acc_z);
    // For the opposite case any half turn about a horizontal axis is correct, so the test checks
    // where the vector lands instead of comparing quaternions.
    EXPECT_TRUE((q * measured).isApprox(Eigen::Vector3d(0.0, 0.0, -9.81), 1e-9)) << c.name;
  }
}

TEST(BackEndFactorRoutines, ControlPointCorrectionsBecomePositionPriors) {
  BackEndRun b;
  for (int i = 0; i < 3; ++i) b.graph->addVertex(Eigen::Affine3d(pose_at(i)));
  b.run.poses = {pose_at(0), pose_at(1), pose_at(2)};
  std::vector<MarkPoseConstraint> corrections(2);
  corrections[0].pose_index = 1;
  // The corrected position is half a metre ahead of pose 1 and 0.25 m to its side, so a prior
  // built from the old pose would be noticed.
  corrections[0].pose = pose_at(1.5, 0.25);
  corrections[1].pose_index = 2;
  corrections[1].pose = pose_at(2.5, -0.25);
  testing::internal::CaptureStdout();
  print_transform_list(b.run, corrections);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(corrections.empty());
  // clear() alone would normally keep room for two entries; capacity 0 means the memory was given
  // back as well.
  EXPECT_EQ(corrections.capacity(), 0u);
  EXPECT_TRUE(b.run.pose_graph_dirty_flag);
  ASSERT_EQ(b.graph->count("position"), 2);
  EXPECT_EQ(b.graph->calls[0].i, 1);
  EXPECT_TRUE(b.graph->calls[0].position.isApprox(Eigen::Vector3d(1.5, 0.25, 0.0)));
  EXPECT_EQ(b.graph->calls[1].i, 2);
  // Eigen's column print: one value per line, right-aligned.
  EXPECT_NE(out.find("[WEMBO][INFO]  trans =  1.5\n0.25\n   0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[WEMBO][INFO]  poses = 1\n0\n0\n"), std::string::npos) << out;
}
