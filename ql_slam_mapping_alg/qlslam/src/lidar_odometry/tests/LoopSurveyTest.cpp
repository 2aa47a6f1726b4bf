// Loop closure on a generated walk of three laps through the rooms (90 s),
// without GNSS and control points so that only the loops correct the drift:
// the loop thread queues loops during the run, every accepted pair lies
// close in the truth, the key-frame step takes each queued loop with its
// six solver updates, and the key poses with loops are no worse than
// without.
#include <gtest/gtest.h>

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
#include "ql_fileworker/Qlslam_data_tool.h"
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
    std::size_t keysAtQueue;
  };
  std::vector<Accepted> accepted;
  void performLoopClosure(int cur, int cand) override {
    const std::size_t before = closedLoops.size();
    MAPOptimization::performLoopClosure(cur, cand);
    if (closedLoops.size() == before) return;
    std::lock_guard<std::mutex> lock(mapMutex);
    accepted.push_back({cur, cand, baseTime + cloudKeyPoses6D->points[static_cast<std::size_t>(cur)].time,
                        baseTime + cloudKeyPoses6D->points[static_cast<std::size_t>(cand)].time,
                        cloudKeyPoses6D->size()});
  }
};

struct RunOutcome {
  std::size_t keys = 0;
  std::size_t solverUpdates = 0;
  std::size_t drainedLoops = 0;  // loops still pending when the run ended are not counted
  std::vector<LoopRecorder::Accepted> accepted;
  ql::survey::AteResult ate;
};

RunOutcome runSurvey(const ql::survey::SurveyResult& generated, bool loops) {
  RunOutcome out;
  const std::string legacy = generated.legacy_dir;
  const std::string temp = legacy + "temp/";
  {
    ql::fileworker::Qlslam_data_tool tool;
    EXPECT_TRUE(tool.decode("survey", temp, temp));
    tool.indexReset();
    tool.setPcdPath(temp);
    EXPECT_EQ(tool.pcap2pcd(temp + "post_data.lidar.pcap", legacy, temp + "correction.csv", "16"), 1);
  }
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
  std::printf("loops off: %zu key frames, ATE rmse %.4f m, max %.4f m\n", off.keys, off.ate.aligned.rmse,
              off.ate.aligned.max);
  std::printf("loops on: %zu key frames, ATE rmse %.4f m, max %.4f m, %zu loops accepted\n", on.keys,
              on.ate.aligned.rmse, on.ate.aligned.max, on.accepted.size());

  EXPECT_TRUE(off.accepted.empty());
  EXPECT_EQ(off.solverUpdates, off.keys);
  ASSERT_FALSE(on.accepted.empty());
  for (const LoopRecorder::Accepted& a : on.accepted) {
    ql::survey::Pose pc, pk;
    ASSERT_TRUE(ql::survey::interpolatePose(*truth, a.curTime, &pc));
    ASSERT_TRUE(ql::survey::interpolatePose(*truth, a.candTime, &pk));
    const double apart = (pc.position - pk.position).norm();
    std::printf("loop %d -> %d (t %.1f s -> %.1f s, queued at %zu key frames): %.3f m apart in the truth\n", a.cur,
                a.cand, a.curTime, a.candTime, a.keysAtQueue, apart);
    EXPECT_LT(apart, 1.0);
    // Queued during the run, while key frames were still being added.
    EXPECT_LT(a.keysAtQueue, on.keys);
  }
  // Each drained loop brings five solver updates beyond the key frame's own
  // (several loops drained together share them, so at most that many).
  EXPECT_GT(on.solverUpdates, on.keys);
  EXPECT_LE(on.solverUpdates, on.keys + 5 * on.drainedLoops);
  EXPECT_EQ((on.solverUpdates - on.keys) % 5, 0u);
  EXPECT_LE(on.ate.aligned.rmse, off.ate.aligned.rmse + 1e-9);
}

}  // namespace loopsurvey_test
