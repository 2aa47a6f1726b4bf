/*
 * Reads motor angles, marks and control points from their text files. readMotorData fills
 * motorQueue and derives from it when the motor first sweeps and how fast; obtain_all_motor_data
 * reads the same text for a time window and leaves the queue alone. Motor and mark angles go
 * through mirroredMotorAngle exactly once per reading, because a second pass would undo the
 * mirroring.
 */
#include <QtCore/QString>

#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "common/Utf8Path.h"
#include "input/DataPreprocess.h"
#include "input/Sensor_text_lines.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

// Half-width of the motor window around [start, end], seconds.
constexpr double kMotorListWindow_s = 0.005;
// Turn between samples i and i + 2 above which the motor counts as sweeping.
constexpr double kSweepMinTurn_deg = 1.0;

// The whole motor text, or nullopt (after the log line) when it does not open.
std::optional<std::string> readMotorText(const std::string& path) {
  if (!utf8_file_readable(path)) {
    QLSLAM_LOG << "Can not open: " << QString::fromStdString(path);
    return std::nullopt;
  }
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::in | std::ios::binary);
  if (!in.is_open()) {
    QLSLAM_LOG << "Can not open: " << QString::fromStdString(path);
    return std::nullopt;
  }
  std::ostringstream text;
  // An empty file gives an empty string rather than nullopt, so readMotorData still returns true
  // for it.
  text << in.rdbuf();
  return text.str();
}

std::string motorFilePath(const ParamServer& p) { return p.project_tempPath + "loop_markinfo.txt"; }

}  // namespace

// False only when the file does not open. Without a sweep the result is still true, and motor_time
// and motor_wa keep their earlier values.
bool DataPreprocess::readMotorData() {
  const std::optional<std::string> text = readMotorText(motorFilePath(*paramServer));
  if (!text) return false;
  const std::vector<motor_DATA> samples = parseMotorText(*text);
  // Only samples from this index on are mirrored; those already queued have been through it.
  const std::size_t first = motorQueue.size();
  motorQueue.insert(motorQueue.end(), samples.begin(), samples.end());
  const int version = motorVersion();
  for (std::size_t i = first; i < motorQueue.size(); ++i)
    motorQueue[i].angle = mirroredMotorAngle(motorQueue[i].angle, version);

  // Written as i + 2 < size because size - 2 would wrap around with fewer than two samples.
  for (std::size_t i = 0; i + 2 < motorQueue.size(); ++i) {
    // The wrap at 360 degrees is taken out by choosing the shorter way round: from 359 to 1 the
    // difference is -358, which becomes 2.
    double turn = motorQueue[i + 2].angle - motorQueue[i].angle;
    if (turn > 180.0)
      turn -= 360.0;
    else if (turn < -180.0)
      turn += 360.0;
    turn = std::fabs(turn);
    if (turn > kSweepMinTurn_deg) {
      // The middle sample of the three stands for the moment of the turn.
      motor_time = motorQueue[i + 1].timestamp;
      // Degrees per second turned into radians per second: 2 degrees in 0.02 s is 100 deg/s, or
      // about 1.745 rad/s.
      motor_wa = turn / (motorQueue[i + 2].timestamp - motorQueue[i].timestamp) / 180.0 * M_PI;
      QLSLAM_LOG << "motor_time: " << fixedDecimals(motor_time).c_str() << " motor_wa: "
                 << fixedDecimals(motor_wa).c_str();
      break;
    }
  }
  return true;
}

std::list<motor_DATA> DataPreprocess::obtain_all_motor_data(double start, double end) const {
  std::list<motor_DATA> samples;
  const std::optional<std::string> text = readMotorText(motorFilePath(*paramServer));
  if (!text) return samples;
  for (const motor_DATA& m : parseMotorText(*text)) {
    if (m.timestamp < start - kMotorListWindow_s) continue;
    // Stopping here relies on the samples being in time order.
    if (m.timestamp > end + kMotorListWindow_s) break;
    samples.push_back(m);
  }
  const int version = motorVersion();
  for (motor_DATA& m : samples) m.angle = mirroredMotorAngle(m.angle, version);
  return samples;
}

// An empty result can mean that the file did not open or that no line parsed; only the log tells
// them apart.
std::vector<motor_DATA> DataPreprocess::getMarksInfo() {
  std::vector<motor_DATA> marks;
  const std::string folder = paramServer->project_tempPath;
  QLSLAM_LOG << "readMarksInfoData dataSource_path:" << QString::fromStdString(folder);
  const std::string path = folder + "markinfo.txt";
  if (!utf8_file_readable(path)) {
    QLSLAM_LOG << "can not open markinfo file: " << QString::fromStdString(path);
    return marks;
  }
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::in | std::ios::binary);
  if (!in.is_open() || !in.good()) {
    QLSLAM_LOG << "no such file";
    return marks;
  }
  std::string line;
  while (std::getline(in, line))
    if (const std::optional<motor_DATA> mark = parseMarkLine(line)) marks.push_back(*mark);
  QLSLAM_LOG << "markinfo data done";
  in.close();
  const int version = motorVersion();
  for (motor_DATA& m : marks) m.angle = mirroredMotorAngle(m.angle, version);
  QLSLAM_LOG << "Marksinfo.size():" << marks.size();
  return marks;
}

// Returns the points in file order, relative to the first line that parses, so the first point is
// (0, 0, 0). The result is empty when the file does not open.
std::vector<Position_DATA> DataPreprocess::get_markinfo_pose() {
  std::vector<Position_DATA> points;
  const std::string path = paramServer->ControlFilePath;
  if (!utf8_file_readable(path)) {
    QLSLAM_LOG << "can not open markinfo_pose file: " << QString::fromStdString(path);
    return points;
  }
  std::ifstream in(ql::common::pathFromUtf8(path), std::ios::in | std::ios::binary);
  bool have_origin = false;
  ControlPointLine origin;
  std::string line;
  // Testing the stream first also covers a failed open, which then gives no points.
  while (in.good() && std::getline(in, line)) {
    const std::optional<ControlPointLine> p = parseControlPointLine(line);
    if (!p) continue;
    if (!have_origin) {
      have_origin = true;
      origin = *p;
    }
    Position_DATA d;
    // The difference is formed in double, so that large coordinates keep their small digits when
    // narrowed to float.
    d.x = static_cast<float>(p->x - origin.x);
    d.y = static_cast<float>(p->y - origin.y);
    d.z = static_cast<float>(p->z - origin.z);
    points.push_back(d);
  }
  QLSLAM_LOG << "markpose data done";
  return points;
}

std::vector<Position_DATA> DataPreprocess::getMarkPoses() { return get_markinfo_pose(); }

}  // namespace ql::qlslam_mapper
