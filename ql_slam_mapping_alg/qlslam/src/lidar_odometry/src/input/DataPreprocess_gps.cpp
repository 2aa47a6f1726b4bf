/*
 * Reads the RTK text file into fixes relative to its first fixed line and hands a scan the fix
 * that belongs to its time. readGpsData appends the fixes to gpsQueue; extractGpsData then
 * consumes that queue from the front, so scans must come in increasing time order.
 * obtain_all_gps_data reads the file again for a time window and leaves the queue alone.
 */
#include <QtCore/QString>

#include <cmath>
#include <fstream>
#include <optional>
#include <string>

#include "common/Utf8Path.h"
#include "input/DataPreprocess.h"
#include "input/Sensor_text_lines.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

// Status of a fixed RTK solution; every other line is skipped.
constexpr std::int32_t kRtkFixed = 4;
// Half-widths of the pairing windows, seconds.
constexpr double kGpsNearestWindow_s = 0.05;
// Limits each side separately: the earlier fix may be at most 0.1 s before the scan and the later
// one less than 0.1 s after it.
constexpr double kGpsInterpolationWindow_s = 0.1;
constexpr double kGpsListWindow_s = 0.05;

std::string rtkFilePath(const ParamServer& p) { return p.project_tempPath + "post_data" + ".rtk.txt"; }

// The origin of one reading: the first fixed line of the file.
struct RtkOrigin {
  // Stays false until relativeFix has taken its first line; each reading starts with a fresh
  // RtkOrigin.
  bool set = false;
  double x = 0.0, y = 0.0, height = 0.0;
};

// The fix relative to the origin (the line itself when none is set yet);
// false when a difference does not fit a float, so that no infinite
// position reaches the factor graph.
bool relativeFix(const RtkLine& line, RtkOrigin& origin, float cov_xy, float cov_z, gpsOdom_DATA& fix) {
  if (!origin.set) {
    origin.set = true;
    origin.x = line.x;
    origin.y = line.y;
    origin.height = line.height;
  }
  fix.timestamp = line.time;
  // Subtract in double and narrow afterwards. Near 4,000,000 a float moves in steps of 0.25, so
  // narrowing the absolute coordinates first would lose the small movements.
  fix.x = static_cast<float>(line.x - origin.x);
  fix.y = static_cast<float>(line.y - origin.y);
  fix.z = static_cast<float>(line.height - origin.height);
  fix.cov_x = cov_xy;
  fix.cov_y = cov_xy;
  fix.cov_z = cov_z;
  return std::isfinite(fix.x) && std::isfinite(fix.y) && std::isfinite(fix.z);
}

}  // namespace

// Appends without clearing gpsQueue. True means that the file was opened and read, even if it held
// no fixed line.
bool DataPreprocess::readGpsData() {
  const std::string path = rtkFilePath(*paramServer);
  if (!utf8_file_readable(path)) {
    QLSLAM_LOG << "can not open gps file: " << QString::fromStdString(path);
    return false;
  }
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::in | std::ios::binary);
  if (!in.is_open() || !in.good()) {
    QLSLAM_LOG << "no such file";
    return false;
  }
  RtkOrigin origin;
  std::string text;
  while (std::getline(in, text)) {
    const std::optional<RtkLine> line = parseRtkLine(text);
    if (!line || line->status != kRtkFixed) continue;
    gpsOdom_DATA fix;
    if (relativeFix(*line, origin, 0.0004f, 0.0025f, fix)) gpsQueue.push_back(fix);
  }
  QLSLAM_LOG << "gpsQueue data done";
  in.close();
  return true;
}

// Returns true on every path; whether a fix was found shows only in cloudInfo.gpsAvailable, which
// resetScanState clears beforehand.
bool DataPreprocess::extractGpsData() {
  const double scan_time = timeScanCur;
  const auto fixTime = [this](const gpsOdom_DATA& fix) { return fix.timestamp + gps_time_offset; };
  if (!paramServer->gpsOptInterpolationFlag) {
    while (!gpsQueue.empty() && fixTime(gpsQueue.front()) < scan_time - kGpsNearestWindow_s) gpsQueue.pop_front();
    // The front is now the earliest fix not older than the window. It stays queued after use, so
    // the next scan can still take it.
    if (gpsQueue.empty() || fixTime(gpsQueue.front()) >= scan_time + kGpsNearestWindow_s) return true;
    cloudInfo.gpsData = gpsQueue.front();
    cloudInfo.gpsAvailable = true;
    QLSLAM_LOG << "gpsQueue.front().timestamp:" << fixedDecimals(gpsQueue.front().timestamp).c_str();
    QLSLAM_LOG << "timeScanCur:" << fixedDecimals(scan_time).c_str();
    return true;
  }
  // Looks for the neighbouring pair with t0 < scan_time <= t1. The last fix is never popped here,
  // because it may be the earlier half of a later pair.
  while (gpsQueue.size() >= 2) {
    const gpsOdom_DATA& f0 = gpsQueue[0];
    const gpsOdom_DATA& f1 = gpsQueue[1];
    const double t0 = fixTime(f0);
    const double t1 = fixTime(f1);
    if (t0 < scan_time - kGpsInterpolationWindow_s) {
      // Popping ends the life of f0, so the loop restarts at once and binds both references anew.
      gpsQueue.pop_front();
      continue;
    }
    // No fix lies before the scan. The queue is left as it is, since this pair may serve a later
    // scan.
    if (t0 >= scan_time) return true;
    if (t1 < scan_time) {
      gpsQueue.pop_front();
      continue;
    }
    if (t1 >= scan_time + kGpsInterpolationWindow_s) return true;
    // The tests above make t1 - t0 positive and the ratio greater than 0 and at most 1. With t0 =
    // 10.00, t1 = 10.10 and a scan at 10.04 the ratio is 0.4, so x values 2.0 and 3.0 give 2.4.
    const float ratio = static_cast<float>((scan_time - t0) / (t1 - t0));
    gpsOdom_DATA& out = cloudInfo.gpsData;
    out.timestamp = scan_time;
    out.x = static_cast<float>(f0.x + (static_cast<double>(f1.x) - f0.x) * ratio);
    out.y = static_cast<float>(f0.y + (static_cast<double>(f1.y) - f0.y) * ratio);
    out.z = static_cast<float>(f0.z + (static_cast<double>(f1.z) - f0.z) * ratio);
    out.cov_x = 0.0004f;
    out.cov_y = 0.0004f;
    out.cov_z = 0.0025f;
    cloudInfo.gpsAvailable = true;
    QLSLAM_LOG << "gps_time_offset:" << fixedDecimals(gps_time_offset).c_str();
    QLSLAM_LOG << "gpsCurrent_time:" << fixedDecimals(t0).c_str();
    QLSLAM_LOG << "gpsNext_time:" << fixedDecimals(t1).c_str();
    QLSLAM_LOG << "gpsScanCur_data.timestamp:" << fixedDecimals(scan_time).c_str();
    return true;
  }
  return true;
}

std::list<gpsOdom_DATA> DataPreprocess::obtain_all_gps_data(double start, double end) const {
  std::list<gpsOdom_DATA> fixes;
  const std::string path = rtkFilePath(*paramServer);
  if (!utf8_file_readable(path)) {
    QLSLAM_LOG << "can not open this file: " << QString::fromStdString(path);
    return fixes;
  }
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::in | std::ios::binary);
  if (!in.is_open() || !in.good()) return fixes;
  RtkOrigin origin;
  std::string text;
  while (std::getline(in, text)) {
    const std::optional<RtkLine> line = parseRtkLine(text);
    if (!line || line->status != kRtkFixed) continue;
    // The origin is taken before the time test, so that every window shares
    // the origin of the per-scan fixes.
    gpsOdom_DATA fix;
    const bool fits = relativeFix(*line, origin, 0.04f, 0.04f, fix);
    if (line->time < start - kGpsListWindow_s) continue;
    // Ending here relies on the lines being in time order. For start 100 and end 110, times from
    // 99.95 to 110.05 are kept.
    if (line->time > end + kGpsListWindow_s) break;
    if (fits) fixes.push_back(fix);
  }
  return fixes;
}

}  // namespace ql::qlslam_mapper
