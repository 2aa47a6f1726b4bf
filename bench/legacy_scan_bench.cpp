// Times the legacy run's scan delivery on the frames of a generated legacy
// survey (30 s through the rooms, XT16), split and converted by the recording
// decoder as the run's conversion does, with the conversion already done:
// scans per second of the whole delivery (first fetch with the sensor files,
// then one later fetch per scan with the true pose handed back, IMU
// preintegration included), and milliseconds per projectScan (range image,
// undistortion and the near/far split of one frame). The LiDAR turns at
// 10 Hz, so the delivery keeps up when it makes at least 10 scans a second.
// Run it on one core (taskset -c N).
//   legacy_scan_bench [seconds]   (default: 30)
//   legacy_scan_bench mapping     (the per-scan mapping step, LegacyMappingBench.h)
//   legacy_scan_bench loop        (the loop registration, LegacyLoopBench.h)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <QtCore/QtGlobal>

#include "LegacyLoopBench.h"
#include "LegacyMappingBench.h"
#include "config/ParamServer.h"
#include "input/DataPreprocess.h"
#include "ql_fileworker/Qlslam_data_tool.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/SurveyGenerator.h"
#include "survey_synth/Truth.h"
#include "util/PcdFrameReader.h"

namespace {

using Clock = std::chrono::steady_clock;
using ql::qlslam_mapper::DataPreprocess;
using ql::qlslam_mapper::ParamServer;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

ql::qlslam_mapper::ScanPose truthPose(const std::vector<ql::survey::Pose>& truth, double t) {
  ql::qlslam_mapper::ScanPose pose;
  pose.timestamp = t;
  pose.orientation.w = 1.0;
  ql::survey::Pose body;
  if (!ql::survey::interpolatePose(truth, t, &body)) return pose;
  pose.x = static_cast<float>(body.position.x());
  pose.y = static_cast<float>(body.position.y());
  pose.z = static_cast<float>(body.position.z());
  pose.orientation.x = body.orientation.x();
  pose.orientation.y = body.orientation.y();
  pose.orientation.z = body.orientation.z();
  pose.orientation.w = body.orientation.w();
  pose.movedFromOrigin = body.position.norm() > 1.0;
  return pose;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "mapping") return runLegacyMappingBench();
  if (argc > 1 && std::string(argv[1]) == "loop") return runLegacyLoopBench();
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "legacy_scan_bench";
  std::filesystem::remove_all(dir);
  ql::survey::SurveyOptions o;
  o.output_dir = dir.string();
  o.legacy = true;
  o.duration_s = seconds;
  o.truth_spacing_m = 0.0;
  o.threads = 1;
  ql::survey::SurveyResult generated;
  std::string why;
  if (!ql::survey::generateSurvey(o, &generated, &why)) {
    std::fprintf(stderr, "survey: %s\n", why.c_str());
    return 1;
  }
  const std::string legacy = generated.legacy_dir;
  const std::string temp = legacy + "temp/";
  qInstallMessageHandler(quietMessages);
  {
    ql::fileworker::Qlslam_data_tool tool;
    if (!tool.decode("survey", temp, temp)) return 1;
    tool.indexReset();
    tool.setPcdPath(temp);
    if (tool.pcap2pcd(temp + "post_data.lidar.pcap", legacy, temp + "correction.csv", "16") != 1) return 1;
  }
  const auto truth = ql::survey::readTrajectoryText(std::filesystem::u8path(generated.truth_trajectory_path));
  if (!truth) return 1;
  ParamServer& p = *ParamServer::instance();
  p.loadParams(legacy);
  p.setPcdConversionDone(true);

  std::size_t scans = 0;
  double delivery_ms = 0.0;
  {
    DataPreprocess dp;
    const Clock::time_point start = Clock::now();
    ql::qlslam_mapper::Cloud_Info record = dp.getPreData();
    while (record.scanValid) {
      ++scans;
      if (record.fewScansLeft) break;
      record = dp.getNextData(truthPose(*truth, record.scanTime));
    }
    delivery_ms = msSince(start);
  }

  // projectScan alone on every fifth frame, with the IMU orientations of the
  // frame collected first (not timed).
  std::vector<double> project_ms;
  {
    DataPreprocess dp;
    dp.readImuData();
    for (int n = 2;; n += 5) {
      const std::string path = temp + std::to_string(n) + ".pcd";
      if (!std::filesystem::exists(path)) break;
      auto cloud = std::make_shared<pcl::PointCloud<ql::qlslam_mapper::PointXYZIRT>>();
      if (ql::qlslam_mapper::loadPcdFrame(path, *cloud) != 0 || cloud->empty()) continue;
      dp.resetScanState();
      dp.laserCloudIn = cloud;
      dp.timeScanCur = cloud->points.front().timestamp;
      dp.timeScanNext = dp.timeScanCur + 0.1;
      dp.imuQueue = dp.imuOptQueue;
      dp.collectImuOrientation();
      const Clock::time_point start = Clock::now();
      dp.projectScan();
      project_ms.push_back(msSince(start));
    }
  }
  std::sort(project_ms.begin(), project_ms.end());
  double mean = 0.0;
  for (const double v : project_ms) mean += v;
  mean /= std::max<std::size_t>(1, project_ms.size());
  std::printf("legacy scan delivery, %.0f s survey: %zu scans in %.1f ms, %.1f scans/s (the LiDAR gives 10)\n", seconds,
              scans, delivery_ms, scans / (delivery_ms / 1000.0));
  if (!project_ms.empty())
    std::printf("projectScan over %zu frames: mean %.3f ms, median %.3f ms, max %.3f ms per frame\n", project_ms.size(),
                mean, project_ms[project_ms.size() / 2], project_ms.back());
  ParamServer::releaseInstance();
  std::filesystem::remove_all(dir);
  return 0;
}
