// Fuzz entries of the legacy run's sensor readers and its PCD frame reader:
// each writes the bytes as the section file (or frame) into a scratch folder
// that stands in for the run's temporary folder, runs the readers as the
// mapping thread does and checks that nothing non-finite or out of order
// comes out. The legacy library links the standard recording decoder, so
// these targets replay with the standard build's targets.
#include <pcl/console/print.h>

#include <QtCore/QtGlobal>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "FuzzScratch.h"
#include "config/ParamServer.h"
#include "input/DataPreprocess.h"
#include "input/qlslam_records.h"
#include "ql_fuzz/FuzzTargets.h"
#include "util/PcdFrameReader.h"

namespace ql_fuzz {

namespace {

void quietLegacyMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// Run log lines and PCL's parser warnings go nowhere: at a line per read
// they would swamp the fuzzer.
void silenceLegacyLog() {
  static const bool once =
      (qInstallMessageHandler(&quietLegacyMessage), pcl::console::setVerbosityLevel(pcl::console::L_ALWAYS), true);
  (void)once;
}

void legacyRequire(bool condition, const char* what) {
  if (!condition) throw std::logic_error(what);
}

// The parameter record pointed at the scratch folder, as the run's load
// leaves it for the readers.
ql::qlslam_mapper::ParamServer& legacyParams(const Scratch& s, bool interpolate) {
  ql::qlslam_mapper::ParamServer::releaseInstance();
  ql::qlslam_mapper::ParamServer& p = *ql::qlslam_mapper::ParamServer::instance();
  p.project_tempPath = s.utf8("") + "/";
  p.ControlFilePath = s.utf8("control_points.txt");
  p.gpsOptInterpolationFlag = interpolate;
  return p;
}

bool finiteFix(const ql::qlslam_mapper::gpsOdom_DATA& f) {
  return std::isfinite(f.timestamp) && std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.z);
}

}  // namespace

int legacy_imu_text(const std::uint8_t* data, std::size_t size) {
  silenceLegacyLog();
  Scratch s;
  if (!s.ok() || !s.write("post_data.imudata.txt", data, size)) return 0;
  legacyParams(s, false);
  {
    ql::qlslam_mapper::DataPreprocess dp;
    const bool read = dp.readImuData();
    legacyRequire(read == !dp.imuOptQueue.empty(), "imu reader result does not match its queue");
    for (const auto& m : dp.imuOptQueue) {
      bool finite = std::isfinite(m.timestamp);
      for (double q : m.orientation) finite = finite && std::isfinite(q);
      for (float v : m.angular_velocity) finite = finite && std::isfinite(v);
      for (float a : m.linear_acceleration) finite = finite && std::isfinite(a);
      legacyRequire(finite, "imu sample not finite");
    }
    if (read)
      legacyRequire(dp.imuFirstTime == dp.imuOptQueue.front().timestamp &&
                        dp.imuLastTime == dp.imuOptQueue.back().timestamp,
                    "imu first or last time not those of the queue");
    std::error_code ec;
    legacyRequire(std::filesystem::file_size(s.file("temp_2.qldata"), ec) == size + 24 && !ec,
                  "raw-imu part is not the file plus its header");
  }
  ql::qlslam_mapper::ParamServer::releaseInstance();
  return 0;
}

int legacy_rtk_text(const std::uint8_t* data, std::size_t size) {
  silenceLegacyLog();
  Scratch s;
  if (!s.ok() || !s.write("post_data.rtk.txt", data, size)) return 0;
  for (const bool interpolate : {false, true}) {
    legacyParams(s, interpolate);
    ql::qlslam_mapper::DataPreprocess dp;
    legacyRequire(dp.readGpsData(), "rtk file that exists not read");
    for (const auto& f : dp.gpsQueue) legacyRequire(finiteFix(f), "queued fix not finite");
    if (dp.gpsQueue.empty()) continue;
    // The whole file as one window holds every queued fix, with its origin.
    const auto all = dp.obtain_all_gps_data(-1e300, 1e300);
    legacyRequire(all.size() <= dp.gpsQueue.size(), "window holds more fixes than the file");
    if (!all.empty())
      legacyRequire(all.front().x == dp.gpsQueue.front().x && all.front().z == dp.gpsQueue.front().z,
                    "window and queue differ in origin");
    const double first = dp.gpsQueue.front().timestamp;
    dp.obtain_all_gps_data(first, first + 1.0);
    // Scans walk through the fixes' span in 0.1 s steps.
    for (int k = 0; k < 50 && !dp.gpsQueue.empty(); ++k) {
      dp.cloudInfo.gpsAvailable = false;
      dp.timeScanCur = first + 0.1 * k - 0.05;
      dp.extractGpsData();
      if (dp.cloudInfo.gpsAvailable) legacyRequire(finiteFix(dp.cloudInfo.gpsData), "attached fix not finite");
    }
  }
  ql::qlslam_mapper::ParamServer::releaseInstance();
  return 0;
}

int legacy_motor_text(const std::uint8_t* data, std::size_t size) {
  silenceLegacyLog();
  Scratch s;
  if (!s.ok() || !s.write("loop_markinfo.txt", data, size)) return 0;
  // The first byte picks the motor version of the status file (1 to 4).
  const std::string status = "motor_version: " + std::to_string(size ? 1 + data[0] % 4 : 1) + "\n";
  if (!s.write("slam_status_log.yaml", status)) return 0;
  legacyParams(s, false);
  {
    ql::qlslam_mapper::DataPreprocess dp;
    legacyRequire(dp.readMotorData(), "motor file that exists not read");
    legacyRequire(dp.motorQueue.size() <= size / 2 + 1, "more motor samples than the text holds");
    for (const auto& m : dp.motorQueue)
      legacyRequire(std::isfinite(m.timestamp) && std::isfinite(m.angle), "motor sample not finite");
    legacyRequire(std::isfinite(dp.motor_time), "motor time not finite");
    if (!dp.motorQueue.empty()) {
      const auto window = dp.obtain_all_motor_data(-1e300, 1e300);
      legacyRequire(window.size() == dp.motorQueue.size(), "whole-file motor window differs from the queue");
    }
  }
  ql::qlslam_mapper::ParamServer::releaseInstance();
  return 0;
}

int legacy_mark_text(const std::uint8_t* data, std::size_t size) {
  silenceLegacyLog();
  Scratch s;
  if (!s.ok() || !s.write("markinfo.txt", data, size)) return 0;
  legacyParams(s, false);
  {
    ql::qlslam_mapper::DataPreprocess dp;
    for (const auto& m : dp.getMarksInfo())
      legacyRequire(std::isfinite(m.timestamp) && std::isfinite(m.angle), "mark not finite");
  }
  ql::qlslam_mapper::ParamServer::releaseInstance();
  return 0;
}

int legacy_control_points(const std::uint8_t* data, std::size_t size) {
  silenceLegacyLog();
  Scratch s;
  if (!s.ok() || !s.write("control_points.txt", data, size)) return 0;
  legacyParams(s, false);
  {
    ql::qlslam_mapper::DataPreprocess dp;
    const auto points = dp.getMarkPoses();
    if (!points.empty())
      legacyRequire(points.front().x == 0.0f && points.front().y == 0.0f && points.front().z == 0.0f,
                    "first control point is not the origin");
    // A float may overflow from finite doubles; only NaN is a fault here.
    for (const auto& p : points)
      legacyRequire(!std::isnan(p.x) && !std::isnan(p.y) && !std::isnan(p.z), "control point is NaN");
  }
  ql::qlslam_mapper::ParamServer::releaseInstance();
  return 0;
}

int legacy_pcd_frame(const std::uint8_t* data, std::size_t size) {
  silenceLegacyLog();
  Scratch s;
  if (!s.ok() || !s.write("1.pcd", data, size)) return 0;
  pcl::PointCloud<ql::qlslam_mapper::PointXYZIRT> cloud;
  const int result = ql::qlslam_mapper::loadPcdFrame(s.utf8("1.pcd"), cloud);
  if (result == 0)
    legacyRequire(cloud.size() == static_cast<std::size_t>(cloud.width) * cloud.height,
                  "loaded frame's size does not match its width and height");
  // The same bytes behind a prefix, read at its offset.
  std::string shifted(13, '#');
  shifted.append(reinterpret_cast<const char*>(data), size);
  if (!s.write("2.pcd", shifted)) return 0;
  pcl::PCLPointCloud2 blob;
  Eigen::Vector4f origin;
  Eigen::Quaternionf orientation;
  int version = 0;
  const int shifted_result = ql::qlslam_mapper::read(s.utf8("2.pcd"), blob, origin, orientation, version, 13);
  legacyRequire((shifted_result == 0) == (result == 0), "offset changes the outcome of the read");
  return 0;
}

}  // namespace ql_fuzz
