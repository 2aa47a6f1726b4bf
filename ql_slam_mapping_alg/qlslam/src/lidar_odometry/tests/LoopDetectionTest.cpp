// Loop detection and verification on hand-made key frames: one table of the
// gates of the detection cycle (the verification recorded instead of run),
// one of the verification (the registration scripted), the queued relative
// pose, and the thread that returns at once when loops are off.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/WaitUntil.h"

namespace loopdetect_test {

using ql::qlslam_mapper::LoopIcpParams;
using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::PointXYZIRPYT;
using Cloud = pcl::PointCloud<pcl::PointXYZI>;

// The detection's verification recorded (or run), the registration
// scripted.
class LoopMapping : public MAPOptimization {
 public:
  // When false, a detection test sees only which pair was chosen. When true, the call also goes on
  // to the real verification, whose registration is still the scripted alignLoop below.
  bool verify = false;
  std::vector<std::pair<int, int>> verified;
  void performLoopClosure(int cur, int cand) override {
    // Recorded before the base method runs, so the list counts calls, including those the
    // verification itself turns down.
    verified.emplace_back(cur, cand);
    if (verify) MAPOptimization::performLoopClosure(cur, cand);
  }
  // Below the 0.01 limit that the verification tests meet in mode 2, so an untouched script gives
  // an accepted loop.
  float score = 0.005f;
  bool convergedFlag = true;
  std::vector<LoopIcpParams> registered;
  // Points in the two maps as they reach the registration, after the downsampling. The tests
  // compare them with the sizes of the clouds put in.
  std::vector<std::size_t> sourceSizes, targetSizes;
  Eigen::Matrix4f motion = Eigen::Matrix4f::Identity();
  float alignLoop(const LoopIcpParams& settings, Cloud::Ptr source, Cloud::Ptr target, Eigen::Matrix4f& T,
                  bool& converged) override {
    registered.push_back(settings);
    sourceSizes.push_back(source->size());
    targetSizes.push_back(target->size());
    // T is overwritten, not composed: whatever the caller put into it has no effect on the
    // scripted result.
    T = motion;
    converged = convergedFlag;
    return score;
  }
};

// Replaces the shared ParamServer instance and fills it with one base setting. Tests change single
// fields afterwards, and detection itself can write to it (the leaf size in SceneRadiusAndLeaf),
// so each test or table row starts from here and nothing carries over.
void ldSetParams() {
  ParamServer::releaseInstance();
  ParamServer& p = *ParamServer::instance();
  p.N_SCAN = 16;
  p.Horizon_SCAN = 1800;
  p.loopClosureEnableFlag = true;
  p.loopfreq = 0.0f;
  p.setSearchRadius = false;
  p.historyKeyframeSearchRadius = 3.0f;
  // Keys are 3 s apart, so this equals ten key steps. A gap of exactly 30 s still counts as too
  // recent, as the eleven-key case shows.
  p.historyKeyframeSearchTimeDiff = 30.0f;
  // The N of the case names: 3 N = 15 is both the limit for the candidate index and the length of
  // the shift. It also sets how many neighbours on each side join the candidate map.
  p.historyKeyframeSearchNum = 5;
  p.currentKeyframeSearchNum = 0;
  p.historyKeyframeFitnessScore = 0.3f;
  p.minTrajectoryLength = 10;
  p.dis_indoor = 10.0f;
  p.dis_s = 20.0f;
  p.dis_m = 40.0f;
  p.dis_l = 30.0f;
  p.loop_submap_downsample_pa = 0.01f;
  p.loop_submap_downsample_pb = 0.05f;
  // Half the 0.2 m spacing of ldGrid, so downsampling keeps every grid point and the map sizes in
  // the tests stay exact.
  p.mappingSurfLeafSize = 0.1f;
  p.setMaximumIterations = 100;
  p.setMaxCorrespondenceDistance = 30.0f;
  p.setAngelThreshold = 0.1f;
  p.searchNumForComputeCent = 10;
  p.disToAngelThreshold = 0.1f;
  p.setTransformationEpsilon = 1e-6;
  p.icpMatchPointsRatioTh = 3.0f;
  p.MinInitialresidualTh = 0.5f;
  p.PC_NUM_RING = 20;
  p.PC_NUM_SECTOR = 60;
  p.PC_MAX_RADIUS = 30.0f;
  p.NUM_EXCLUDE_RECENT = 0;
  p.NUM_CANDIDATES_FROM_TREE = 3;
  p.SEARCH_RATIO = 0.1f;
  p.SC_DIST_THRES = 0.2f;
}

// A key frame at (x, y, z) with its yaw and time (3 s per key index), its
// cloud and its (empty) descriptor.
void ldAddKey(MAPOptimization& m, float x, float y, float z, float yaw, Cloud::Ptr cloud = Cloud::Ptr(new Cloud)) {
  // Taken before the push, so it is the index of the new key. Positions, poses, clouds and
  // descriptors must all grow by one per call, since they are looked up by the same index.
  const std::size_t k = m.cloudKeyPositions->size();
  pcl::PointXYZI position;
  position.x = x;
  position.y = y;
  position.z = z;
  position.intensity = static_cast<float>(k);
  m.cloudKeyPositions->push_back(position);
  PointXYZIRPYT pose{};
  pose.x = x;
  pose.y = y;
  pose.z = z;
  pose.yaw = yaw;
  pose.intensity = static_cast<float>(k);
  // Key 40 gets 120 s and key 15 gets 45 s: 75 s apart, well past the 30 s gate.
  pose.time = 3.0 * static_cast<double>(k);
  m.cloudKeyPoses6D->push_back(pose);
  m.keyFrameClouds.push_back(cloud);
  m.scanContext.scanContextMakeAndStore(Cloud());
}

// Keys 0 ... count - 1 one metre apart along x, heading +x, then the newest
// key frame at (nearX, 0.5, dz) with the given yaw.
void ldRoute(MAPOptimization& m, int count, float nearX, float yaw, float dz = 0.0f) {
  for (int k = 0; k < count; ++k) ldAddKey(m, static_cast<float>(k), 0.0f, 0.0f, 0.0f);
  // The newest key has index count. Its 0.5 m offset in y makes the key at x = nearX the closest
  // one, so nearX names the expected candidate directly.
  ldAddKey(m, nearX, 0.5f, dz, yaw);
}

// Each row builds its own route, runs one detection cycle and compares the recorded pair, the
// number of descriptor searches and the mode. The last two tell at which stage a cycle without a
// pair stopped.
TEST(LoopDetection, GatesOfTheCycle) {
  static constexpr float pi = static_cast<float>(M_PI);
  struct Case {
    const char* name;
    std::function<void(LoopMapping&, ParamServer&)> setup;
    std::vector<std::pair<int, int>> verified;
    // 0 means a gate ended the cycle before the descriptor search. The height case expects 1 with
    // no pair, so that gate acts after the search.
    int scanContextSearches;
    int mode;  // loopCandidateMode after the cycle (6 before it)
  };
  // The shift in numbers: candidate 16 on an opposite pass moves by 3 N = 15 to key 31. With the
  // newest key at 28, key 31 does not exist, so 16 is kept and the mode becomes 2. Candidate 15 is
  // not above 3 N and stays as it is.
  const std::vector<Case> cases = {
      {"no key frame", [](LoopMapping&, ParamServer&) {}, {}, 0, 6},
      {"every neighbour too recent",
       [](LoopMapping& m, ParamServer&) {
         // Eleven key frames at one spot, 30 s from the first to the newest.
         for (int k = 0; k <= 10; ++k) ldAddKey(m, 0.0f, 0.0f, 0.0f, 0.0f);
       },
       {},
       0,
       6},
      {"candidate exactly 3 N: not shifted", [](LoopMapping& m, ParamServer&) { ldRoute(m, 40, 15.0f, pi); }, {{40, 15}}, 1, 6},
      {"candidate beyond 3 N, opposite pass: shifted along the route",
       [](LoopMapping& m, ParamServer&) { ldRoute(m, 40, 16.0f, pi); },
       {{40, 31}},
       1,
       6},
      {"candidate beyond 3 N, same direction", [](LoopMapping& m, ParamServer&) { ldRoute(m, 40, 16.0f, 0.0f); }, {{40, 16}}, 1, 2},
      {"shift beyond the newest key frame skipped", [](LoopMapping& m, ParamServer&) { ldRoute(m, 28, 16.0f, pi); }, {{28, 16}}, 1, 2},
      {"newest key below the trajectory length",
       [](LoopMapping& m, ParamServer& p) {
         // The newest key has index 40, one short of this length.
         p.minTrajectoryLength = 41;
         ldRoute(m, 40, 15.0f, pi);
       },
       {},
       0,
       6},
      {"mean range 4.9, 1.6 m higher: dropped",
       [](LoopMapping& m, ParamServer&) {
         m.scanMeanRange = 4.9f;
         // The key is sqrt(0.5² + 1.6²) = 1.68 m from key 15, inside the 3 m radius, so it is the
         // height that drops the pair and not the distance.
         ldRoute(m, 40, 15.0f, pi, 1.6f);
       },
       {},
       1,
       6},
      {"mean range 5.0, 1.6 m higher: verified",
       [](LoopMapping& m, ParamServer&) {
         m.scanMeanRange = 5.0f;
         // Same height as the row before; only the mean range differs, which places the limit of
         // the height gate between 4.9 and 5.0.
         ldRoute(m, 40, 15.0f, pi, 1.6f);
       },
       {{40, 15}},
       1,
       6},
      {"mean range 4.9, 1.4 m higher: verified",
       [](LoopMapping& m, ParamServer&) {
         m.scanMeanRange = 4.9f;
         // Back under the range limit with only the height lowered, so the allowed height lies
         // between 1.4 and 1.6 m.
         ldRoute(m, 40, 15.0f, pi, 1.4f);
       },
       {{40, 15}},
       1,
       6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ldSetParams();
    ParamServer& p = *ParamServer::instance();
    {
      // The inner block destroys the map object before the parameter instance is released below
      // it.
      qlslam_test::QlslamMessageCapture log;
      LoopMapping m;
      m.scanMeanRange = 12.0f;
      // Set to 6 beforehand so that a cycle which leaves the mode alone can be told from one that
      // writes 2.
      m.loopCandidateMode = 6;
      c.setup(m, p);
      m.detectLoopCandidate();
      EXPECT_EQ(m.verified, c.verified);
      EXPECT_EQ(m.loopScanContextSearches, c.scanContextSearches);
      EXPECT_EQ(m.loopCandidateMode, c.mode);
      // With setSearchRadius off, the configured radius and leaf size hold in every row, even the
      // one without key frames.
      EXPECT_DOUBLE_EQ(m.loopSearchRadius, 3.0);
      EXPECT_EQ(p.mappingSurfLeafSize, 0.1f);
      // Without keys the cycle must end before the search tree is given its input.
      if (m.cloudKeyPositions->empty()) EXPECT_FALSE(m.kdtreeKeyPositions->getInputCloud());
    }
    ParamServer::releaseInstance();
  }
}

// No key frames are added: radius and leaf size are set even in a cycle that finds nothing to
// search.
TEST(LoopDetection, SceneRadiusAndLeaf) {
  struct Case {
    float meanRange;
    double radius;
  };
  // 29.9 and 30.0 enclose the step from 8.0 to 10.5 and show that 30.0 already belongs to the
  // larger radius.
  for (const Case& c : {Case{10.0f, 3.0}, Case{12.0f, 8.0}, Case{29.9f, 8.0}, Case{30.0f, 10.5}}) {
    SCOPED_TRACE(c.meanRange);
    ldSetParams();
    ParamServer& p = *ParamServer::instance();
    p.setSearchRadius = true;
    {
      LoopMapping m;
      m.scanMeanRange = c.meanRange;
      m.detectLoopCandidate();
      EXPECT_DOUBLE_EQ(m.loopSearchRadius, c.radius);
      // The leaf grows with the mean range: 12.0 gives 0.12 + 0.05 = 0.17. It is written back into
      // the shared parameters, hence the fresh instance for each row.
      EXPECT_FLOAT_EQ(p.mappingSurfLeafSize, c.meanRange * 0.01f + 0.05f);
    }
    ParamServer::releaseInstance();
  }
}

// A key-frame cloud of `count` points 0.2 m apart on the plane z = layer
// (one voxel each at the leaf of 0.1 m).
Cloud::Ptr ldGrid(int count, float layer) {
  Cloud::Ptr c(new Cloud);
  for (int i = 0; i < count; ++i) {
    pcl::PointXYZI q;
    // Rows of 50 points. The 0.05 offset puts each point in the middle of its 0.1 m voxel (0.05,
    // 0.25, 0.45 ...), so rounding cannot push two points into one voxel.
    q.x = 0.2f * static_cast<float>(i % 50) + 0.05f;
    q.y = 0.2f * static_cast<float>(i / 50) + 0.05f;
    q.z = layer + 0.05f;
    q.intensity = 1.0f;
    c->push_back(q);
  }
  return c;
}

TEST(LoopDetection, Verification) {
  struct Case {
    const char* name;
    int currentPoints, candidatePoints;
    float score;
    bool converged;
    // registered: both maps were large enough to reach alignLoop. queued: the result was also
    // accepted.
    bool registered, queued;
  };
  // The rows bracket each limit: 300 points for the current map, 1000 for the candidate map, and a
  // score that must lie strictly below 0.01. A good score does not help when the registration has
  // not converged.
  const std::vector<Case> cases = {
      {"current map of 299 points", 299, 1000, 0.005f, true, false, false},
      {"current map of 300 points", 300, 1000, 0.005f, true, true, true},
      {"candidate map of 999 points", 300, 999, 0.005f, true, false, false},
      {"score exactly the threshold", 300, 1000, 0.01f, true, true, false},
      {"score just under the threshold", 300, 1000, 0.0099f, true, true, true},
      {"not converged", 300, 1000, 0.005f, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ldSetParams();
    {
      qlslam_test::QlslamMessageCapture log;
      LoopMapping m;
      m.verify = true;
      m.scanMeanRange = 8.0f;
      // Candidate 2 among empty neighbours (the span N = 5 takes 0 ... 7),
      // the newest key frame 9 alone (span 0).
      for (int k = 0; k < 9; ++k)
        ldAddKey(m, 0.0f, 0.0f, 0.0f, 0.0f, k == 2 ? ldGrid(c.candidatePoints, 0.0f) : Cloud::Ptr(new Cloud));
      // Key 9 lies outside the candidate span 0 ... 7, so its points cannot add to the target size
      // checked below.
      ldAddKey(m, 0.0f, 0.0f, 0.0f, 0.0f, ldGrid(c.currentPoints, 3.0f));
      m.score = c.score;
      m.convergedFlag = c.converged;
      // Called directly, past the detection gates: keys 2 and 9 are only 21 s apart and would be
      // too recent for a cycle.
      m.performLoopClosure(9, 2);
      EXPECT_EQ(m.registered.size(), c.registered ? 1u : 0u);
      EXPECT_EQ(m.pendingLoopPairs.size(), c.queued ? 1u : 0u);
      // The three queues are filled together, one entry each per accepted loop, and closedLoops
      // marks the current key as done.
      EXPECT_EQ(m.pendingLoopPoses.size(), m.pendingLoopPairs.size());
      EXPECT_EQ(m.pendingLoopNoises.size(), m.pendingLoopPairs.size());
      EXPECT_EQ(m.closedLoops.count(9), c.queued ? 1u : 0u);
      if (c.registered) {
        EXPECT_EQ(m.sourceSizes[0], static_cast<std::size_t>(c.currentPoints));
        EXPECT_EQ(m.targetSizes[0], static_cast<std::size_t>(c.candidatePoints));
      }
      const std::string text = log.text();
      // The result lines belong to the registration: they must be in the log when it ran and be
      // missing when a map was too small.
      for (const char* line : {"fitnessScore-----------------------------------------:",
                               "icpConvergenceTH-------------------------------------:",
                               "icp.get_icpConvergenceFlag()-------------------------:"})
        EXPECT_EQ(text.find(line) != std::string::npos, c.registered) << line;
      if (c.registered) EXPECT_NE(text.find(c.converged ? ": true" : ": false"), std::string::npos) << text;
    }
    ParamServer::releaseInstance();
  }
}

TEST(LoopDetection, AcceptedKeyFrameIsNeverVerifiedAgain) {
  ldSetParams();
  {
    qlslam_test::QlslamMessageCapture log;
    LoopMapping m;
    m.verify = true;
    m.scanMeanRange = 12.0f;
    for (int k = 0; k < 40; ++k) ldAddKey(m, static_cast<float>(k), 0.0f, 0.0f, 0.0f, ldGrid(1000, 0.0f));
    // Heading the same way as the route and nearest to key 15, so the pair is (40, 15) without a
    // shift.
    ldAddKey(m, 15.0f, 0.5f, 0.0f, 0.0f, ldGrid(400, 0.0f));
    m.detectLoopCandidate();
    ASSERT_EQ(m.registered.size(), 1u);
    ASSERT_EQ(m.pendingLoopPairs.size(), 1u);
    EXPECT_EQ(m.pendingLoopPairs[0], std::make_pair(40, 15));
    // Another cycle, and a direct verification against another candidate.
    m.detectLoopCandidate();
    // Candidate 14 has not been tried before. That it is refused too shows that the block hangs on
    // the current key, not on the pair.
    m.performLoopClosure(40, 14);
    EXPECT_EQ(m.registered.size(), 1u);
    EXPECT_EQ(m.pendingLoopPairs.size(), 1u);
    EXPECT_EQ(m.closedLoops.at(40), 15);
  }
  ParamServer::releaseInstance();
}

TEST(LoopDetection, SettingsAndQueuedPose) {
  struct Case {
    const char* name;
    float meanRange;
    int mode;
    float dz;  // height of the newest key frame over the candidate
    float neighbourDistance, planeDistance, perRejection, convergence;
    bool smallScene;
    float th;  // the acceptance threshold: a score just below it is queued
  };
  // The middle row doubles the configured neighbour distance and plane distance, 30 to 60 and 0.1
  // to 0.2; the others pass them on unchanged. In mode 6 the score limit is 0.305 instead of 0.01.
  const std::vector<Case> cases = {
      {"room, mode 2, level", 5.5f, 2, 0.0f, 30.0f, 0.1f, 3.5f, 0.3f, true, 0.01f},
      {"hall, mode 2, 0.5 m higher", 12.0f, 2, 0.5f, 60.0f, 0.2f, 2.0f, 0.3f, false, 0.01f},
      {"hall, mode 6", 12.0f, 6, 0.0f, 30.0f, 0.1f, 2.0f, 0.303f, false, 0.305f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ldSetParams();
    {
      qlslam_test::QlslamMessageCapture log;
      LoopMapping m;
      m.verify = true;
      m.scanMeanRange = c.meanRange;
      m.loopCandidateMode = c.mode;
      // Normally set by the detection cycle, which this test does not run; the same goes for the
      // mode above.
      m.loopSearchRadius = 3.0;
      for (int k = 0; k < 7; ++k) ldAddKey(m, 0.0f, 0.0f, 0.0f, 0.0f, k == 2 ? ldGrid(1000, 0.0f) : Cloud::Ptr(new Cloud));
      // Offset and yaw both differ from key 2, so a relative pose taken in the wrong direction or
      // without the rotation would not match.
      ldAddKey(m, 2.0f, 1.0f, c.dz, 0.4f, ldGrid(300, 3.0f));
      m.score = c.th - 1e-4f;
      // The registration moves the source by 0.1 m along x.
      m.motion(0, 3) = 0.1f;
      m.performLoopClosure(7, 2);
      ASSERT_EQ(m.registered.size(), 1u);
      const LoopIcpParams& s = m.registered[0];
      EXPECT_EQ(s.maxIterations, 100);
      EXPECT_FLOAT_EQ(s.convergenceResidual, c.convergence);
      EXPECT_FLOAT_EQ(s.maxNeighbourDistance, c.neighbourDistance);
      EXPECT_FLOAT_EQ(s.maxNormalAngle, 0.1f);
      EXPECT_EQ(s.neighbourCount, 10);
      EXPECT_FLOAT_EQ(s.maxPlaneDistance, c.planeDistance);
      EXPECT_FLOAT_EQ(s.transformationEpsilon, 1e-6f);
      EXPECT_FLOAT_EQ(s.matchRatioThreshold, 3.0f);
      EXPECT_FLOAT_EQ(s.maxResidual, 0.5f);
      // This angle and the spread below have no counterpart among the fields ldSetParams fills.
      EXPECT_FLOAT_EQ(s.maxCentroidAngle, 60.0f);
      EXPECT_FLOAT_EQ(s.smallSceneSpread, 0.25f);
      EXPECT_FLOAT_EQ(s.minMatchesPerRejection, c.perRejection);
      EXPECT_EQ(s.smallScene, c.smallScene);
      ASSERT_EQ(m.pendingLoopPoses.size(), 1u);
      // The corrected pose of key frame 7 (moved 0.1 m along x) relative to
      // the pose of key frame 2.
      PointXYZIRPYT moved = m.cloudKeyPoses6D->points[7];
      moved.x += 0.1f;
      // a.between(b) is the inverse of a times b, so this is key 2 seen from the corrected key 7.
      // For a level row, (-2.1, -1) turned by -0.4 rad gives about (-2.32, -0.10).
      const gtsam::Pose3 want =
          MAPOptimization::keyPoseToPose3(moved).between(MAPOptimization::keyPoseToPose3(m.cloudKeyPoses6D->points[2]));
      const gtsam::Pose3& got = m.pendingLoopPoses[0];
      EXPECT_LT((got.translation() - want.translation()).norm(), 1e-5);
      EXPECT_LT((got.rotation().matrix() - want.rotation().matrix()).norm(), 1e-5);
    }
    ParamServer::releaseInstance();
  }
}

// The verification of a running cycle, held until the save has been called.
class HeldCycle : public LoopMapping {
 public:
  // Two flags form the handshake between the loop thread and the test thread; they are atomic
  // because each is written by one and read by the other.
  std::atomic<bool> inCycle{false};
  std::atomic<bool> saveCalled{false};
  void performLoopClosure(int cur, int cand) override {
    // Raised before the wait: the test thread calls the save only after seeing it, so the cycle is
    // certainly under way by then.
    inCycle.store(true);
    EXPECT_TRUE(ql_test::waitUntil([&] { return saveCalled.load(); }));
    LoopMapping::performLoopClosure(cur, cand);
    // Written after the verification is complete; its place in the log marks the end of the cycle.
    qDebug() << "loop cycle end";
  }
};

// The loop thread is held inside its verification while this thread sets the save state, lets it
// go and calls autoMapSave. The order of two log messages then shows that the save began only
// after the cycle was over.
TEST(LoopDetection, SaveWaitsForTheRunningCycle) {
  ldSetParams();
  test_support::TempDir dir("loop_save");
  ParamServer& p = *ParamServer::instance();
  p.loopfreq = 0.01f;
  p.project_savePath = dir.str() + "/result/";
  p.project_tempPath = dir.str() + "/temp/";
  p.project_name = "loop";
  std::filesystem::create_directories(p.project_savePath);
  std::filesystem::create_directories(p.project_tempPath);
  p.map_filter_th = 1.0f;
  p.filterDensityTh = 0.0001f;
  p.chunkFliterPoseSizeTh = 1000;
  p.map_filter_ratio_th = 0.5f;
  p.cell_size = 20.0f;
  p.reconstruction_scope_min = 0.5f;
  p.reconstruction_scope_max = 30.0f;
  p.lbRotation = Eigen::Matrix3d::Identity();
  {
    qlslam_test::QlslamMessageCapture log;
    testing::internal::CaptureStdout();
    bool saved = false;
    // Declared outside the inner block so that the log can be searched after the map object is
    // gone.
    std::vector<qlslam_test::CapturedMessage> messages;
    {
      HeldCycle m;
      m.verify = true;
      m.scanMeanRange = 12.0f;
      m.baseTime = 1700000000u;
      for (int k = 0; k < 40; ++k) ldAddKey(m, static_cast<float>(k), 0.0f, 0.0f, 0.0f, ldGrid(1000, 0.0f));
      ldAddKey(m, 15.0f, 0.5f, 0.0f, 0.0f, ldGrid(400, 0.0f));
      // Started through the base class pointer; the virtual call still reaches
      // HeldCycle::performLoopClosure.
      std::thread loop(&MAPOptimization::loopThread, &m);
      ASSERT_TRUE(ql_test::waitUntil([&] { return m.inCycle.load(); }));
      // As the mapping thread does: the state first, then the save.
      m.setMappingState(MAPOptimization::kStateSave);
      // Must follow the state change. Released earlier, the loop thread could finish and begin
      // another cycle before it saw the save state, and the count of one verification would fail.
      m.saveCalled.store(true);
      saved = m.autoMapSave();
      // The thread works on m, so it has to end before m leaves its scope and before its results
      // are read.
      loop.join();
      EXPECT_EQ(m.registered.size(), 1u);
      // The cycle's loop was queued before the save; no cycle ran after it.
      EXPECT_EQ(m.verified.size(), 1u);
    }
    testing::internal::GetCapturedStdout();
    messages = log.messages();
    EXPECT_TRUE(saved);
    // The size of the list stands for "not found"; the second half of each condition below keeps
    // the first match only.
    std::size_t cycleEnd = messages.size(), saveStart = messages.size();
    for (std::size_t i = 0; i < messages.size(); ++i) {
      if (messages[i].text.find("loop cycle end") != std::string::npos && cycleEnd == messages.size()) cycleEnd = i;
      if (messages[i].text.find("start_savemap start!") != std::string::npos && saveStart == messages.size())
        saveStart = i;
    }
    // Both messages must exist before their order means anything: a missing save message would
    // otherwise count as a late one.
    ASSERT_LT(cycleEnd, messages.size());
    ASSERT_LT(saveStart, messages.size());
    EXPECT_LT(cycleEnd, saveStart);
  }
  ParamServer::releaseInstance();
}

TEST(LoopDetection, ThreadReturnsAtOnceWhenLoopsAreOff) {
  ldSetParams();
  ParamServer::instance()->loopClosureEnableFlag = false;
  {
    LoopMapping m;
    m.scanMeanRange = 12.0f;
    // The same layout gives a verified pair in the detection tests, so the empty results below
    // come from the switch alone.
    ldRoute(m, 40, 15.0f, 0.0f);
    // Running state, no pause: with loops on this would cycle until the run
    // ends; off, it returns on this thread.
    m.loopThread();
    EXPECT_TRUE(m.verified.empty());
    EXPECT_TRUE(m.pendingLoopPairs.empty());
    EXPECT_EQ(m.loopScanContextSearches, 0);
  }
  ParamServer::releaseInstance();
}

}  // namespace loopdetect_test
