// Loop closure on a generated walk of three laps through the rooms (90 s),
// without GNSS and control points so that only the loops correct the drift:
// the loop thread queues loops during the run, every accepted loop places
// its two key frames as far apart as the truth does (most of them lie within
// 1 m; the search radius admits 2 m, and the descriptor search may pick a key
// frame as far along the earlier pass as its window reaches, some 15 m), the
// key-frame step takes each queued loop with its six solver updates, and the
// key poses with loops are no worse than without.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "LegacySurvey.h"
#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"
#include "ql_test/RecordingTestSupport.h"
#include "qlslam_mapper/QLOldTransmissionManager.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/SurveyGenerator.h"
#include "survey_synth/Truth.h"

namespace loopsurvey_test {

using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::PointXYZIRPYT;

// Records each accepted loop with the key times of its pair, and the key
// frames that drained loops.
class LoopRecorder : public MAPOptimization {
 public:
  struct Accepted {
    int cur, cand;
    double curTime, candTime;  // seconds, absolute
    bool runGoingOn;           // queued before the run's end state
    // Distance of the two key frames' body origins that the loop's relative
    // pose implies.
    double impliedDistance;
  };
  std::vector<Accepted> accepted;
  int verifications = 0;
  std::vector<std::pair<float, bool>> registrations;  // score, converged
  float alignLoop(const ql::qlslam_mapper::LoopIcpParams& settings, pcl::PointCloud<pcl::PointXYZI>::Ptr source,
                  pcl::PointCloud<pcl::PointXYZI>::Ptr target, Eigen::Matrix4f& T, bool& converged) override {
    const float score = MAPOptimization::alignLoop(settings, source, target, T, converged);
    registrations.emplace_back(score, converged);
    return score;
  }
  void performLoopClosure(int cur, int cand) override {
    ++verifications;
    const std::size_t before = closedLoops.size();
    MAPOptimization::performLoopClosure(cur, cand);
    if (closedLoops.size() == before) return;
    std::lock_guard<std::mutex> lock(mapMutex);
    const PointXYZIRPYT& to = cloudKeyPoses6D->points[static_cast<std::size_t>(cand)];
    // from = to * relative^-1, both taken into the body frame.
    const gtsam::Pose3& relative = pendingLoopPoses.back();
    Eigen::Affine3d toT = Eigen::Affine3d::Identity();
    toT.linear() = keyPoseToPose3(to).rotation().matrix();
    toT.translation() = keyPoseToPose3(to).translation();
    Eigen::Affine3d relT = Eigen::Affine3d::Identity();
    relT.linear() = relative.rotation().matrix();
    relT.translation() = relative.translation();
    const Eigen::Affine3d fromT = toT * relT.inverse();
    PointXYZIRPYT from{};
    from.getVector3fMap() = fromT.translation().cast<float>();
    const Eigen::Matrix3d r = fromT.linear();
    from.roll = static_cast<float>(std::atan2(r(2, 1), r(2, 2)));
    from.pitch = static_cast<float>(std::asin(std::clamp(-r(2, 0), -1.0, 1.0)));
    from.yaw = static_cast<float>(std::atan2(r(1, 0), r(0, 0)));
    PointXYZIRPYT toBody = to;
    lidarPoseToImuPose(from);
    lidarPoseToImuPose(toBody);
    accepted.push_back({cur, cand, baseTime + cloudKeyPoses6D->points[static_cast<std::size_t>(cur)].time,
                        baseTime + to.time, !isEndState(mappingState.load()),
                        (from.getVector3fMap() - toBody.getVector3fMap()).norm()});
  }
};

struct RunOutcome {
  std::size_t keys = 0;
  std::size_t solverUpdates = 0;
  std::size_t drainedLoops = 0;  // loops still pending when the run ended are not counted
  std::vector<LoopRecorder::Accepted> accepted;
  int verifications = 0;
  std::vector<std::pair<float, bool>> registrations;
  ql::survey::AteResult ate;
};

RunOutcome runSurvey(const ql::survey::SurveyResult& generated, bool loops) {
  RunOutcome out;
  const std::string legacy = generated.legacy_dir;
  EXPECT_TRUE(qlslam_test::decodeLegacySurvey(legacy));
  ParamServer::releaseInstance();
  ParamServer* params = ParamServer::instance();
  EXPECT_NO_THROW(params->loadParams(legacy));
  params->setPcdConversionDone(true);
  params->gpsEnableFlag = false;
  params->ControlEnableFlag = false;
  params->loopClosureEnableFlag = loops;
  QLOldTransmissionManager* host = QLOldTransmissionManager::instance();
  host->setProcessState(false);
  host->setIsQueueMode(false);

  std::mutex mutex;
  pcl::PointCloud<pcl::PointXYZI>::Ptr lastTrack;
  const QMetaObject::Connection track = QObject::connect(
      host, &QLOldTransmissionManager::sendTrackCloudData, [&](pcl::PointCloud<pcl::PointXYZI>::Ptr c) {
        std::lock_guard<std::mutex> lock(mutex);
        lastTrack = c;
      });
  std::vector<ql::survey::Pose> result;
  {
    qlslam_test::QlslamMessageCapture log;
    testing::internal::CaptureStdout();
    LoopRecorder m;
    std::thread local(&MAPOptimization::localMapThread, &m);
    std::thread loop(&MAPOptimization::loopThread, &m);
    std::thread mapping(&MAPOptimization::mappingThread, &m);
    local.join();
    loop.join();
    mapping.join();
    testing::internal::GetCapturedStdout();
    out.keys = m.cloudKeyPositions->size();
    out.solverUpdates = m.solverUpdateCount;
    out.accepted = m.accepted;
    out.verifications = m.verifications;
    out.registrations = m.registrations;
    out.drainedLoops = m.accepted.size() - m.pendingLoopPairs.size();
    if (lastTrack) {
      for (const pcl::PointXYZI& k : lastTrack->points) {
        ql::survey::Pose pose;
        pose.t_s = static_cast<double>(m.baseTime) + k.data[3];
        pose.position = Eigen::Vector3d(k.x, k.y, k.z);
        result.push_back(pose);
      }
    }
  }
  QObject::disconnect(track);
  ParamServer::releaseInstance();
  const auto truth = ql::survey::readTrajectoryText(std::filesystem::u8path(generated.truth_lidar_trajectory_path));
  EXPECT_TRUE(truth);
  if (truth) out.ate = ql::survey::absoluteTrajectoryError(*truth, result);
  return out;
}

TEST(LoopSurvey, ThreeLapsCloseLoopsAndDoNotWorsenTheTrajectory) {
  test_support::TempDir dir("loop_survey");
  ql::survey::SurveyResult generated;
  std::string why;
  ASSERT_TRUE(qlslam_test::generateLegacySurvey(dir.str(), 90.0, 2, &generated, &why)) << why;
  const auto truth = ql::survey::readTrajectoryText(std::filesystem::u8path(generated.truth_lidar_trajectory_path));
  ASSERT_TRUE(truth);

  const RunOutcome off = runSurvey(generated, false);
  const RunOutcome on = runSurvey(generated, true);
  std::printf("loops off: %zu key frames, ATE rmse %.5f m, max %.4f m\n", off.keys, off.ate.aligned.rmse,
              off.ate.aligned.max);
  std::printf("loops on: %zu key frames, ATE rmse %.5f m, max %.4f m, %zu loops accepted\n", on.keys,
              on.ate.aligned.rmse, on.ate.aligned.max, on.accepted.size());

  std::printf("loops on: %d verifications, %zu registrations\n", on.verifications, on.registrations.size());
  for (const auto& [score, converged] : on.registrations)
    std::printf("  score %.5f %s\n", score, converged ? "converged" : "not converged");
  EXPECT_TRUE(off.accepted.empty());
  EXPECT_EQ(off.solverUpdates, off.keys);
  ASSERT_FALSE(on.accepted.empty());
  std::size_t near = 0, duringRun = 0;
  for (const LoopRecorder::Accepted& a : on.accepted) {
    ql::survey::Pose pc, pk;
    ASSERT_TRUE(ql::survey::interpolatePose(*truth, a.curTime, &pc));
    ASSERT_TRUE(ql::survey::interpolatePose(*truth, a.candTime, &pk));
    const double apart = (pc.position - pk.position).norm();
    std::printf("loop %d -> %d (t %.1f s -> %.1f s): %.3f m apart in the truth, %.3f m by the loop\n", a.cur, a.cand,
                a.curTime, a.candTime, apart, a.impliedDistance);
    if (apart < 1.0) ++near;
    // The loop places the two key frames as far apart as the truth does.
    EXPECT_NEAR(a.impliedDistance, apart, 0.25);
    if (a.runGoingOn) ++duringRun;
  }
  std::printf("loops within 1 m in the truth: %zu of %zu\n", near, on.accepted.size());
  // Each drained loop brings five solver updates beyond the key frame's own
  // (several loops drained together share them, so at most that many).
  EXPECT_GT(on.solverUpdates, on.keys);
  EXPECT_LE(on.solverUpdates, on.keys + 5 * on.drainedLoops);
  EXPECT_EQ((on.solverUpdates - on.keys) % 5, 0u);
  // Loops queued while key frames were still coming (a cycle that began
  // before the save may still queue one).
  EXPECT_GE(duringRun + 1, on.accepted.size());
  // The threads' timing varies a run by a fraction of a millimetre.
  EXPECT_LE(on.ate.aligned.rmse, off.ate.aligned.rmse + 0.002);
}

}  // namespace loopsurvey_test
