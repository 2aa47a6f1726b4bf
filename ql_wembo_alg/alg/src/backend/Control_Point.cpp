#include "wembo_refine/Control_Point.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

#include <spdlog/spdlog.h>

#include "common/CrLf.h"
#include "common/Utf8Path.h"

namespace {

// Leading decimal number of a piece, independent of the C locale; a piece
// that does not start with a number reads as 0.
double piece_to_double(const std::string& piece) {
  const char* begin = piece.data();
  const char* end = begin + piece.size();
  if (begin != end && *begin == '+') ++begin;
  double value = 0.0;
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() ? value : 0.0;
}

// Splits at every single blank; consecutive blanks give empty pieces.
std::vector<std::string> split_at_blanks(const std::string& line) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  for (;;) {
    const auto blank = line.find(' ', start);
    if (blank == std::string::npos) {
      pieces.push_back(line.substr(start));
      return pieces;
    }
    pieces.push_back(line.substr(start, blank - start));
    start = blank + 1;
  }
}

std::string join_with_blanks(const std::vector<std::string>& pieces, std::size_t count) {
  std::string name;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) name += ' ';
    name += pieces[i];
  }
  return name;
}

}  // namespace

int Control_Point::takeStatus() {
  if (status == 0 || !enabled) return 0;
  enabled = false;
  return status;
}

bool Control_Point::computeMarkConstraints(std::vector<MarkPoseConstraint>& out) {
  out.clear();
  return false;
}

void Control_Point::setMotorData(std::deque<MarkInfo> samples) {
  motor_data = std::move(samples);
  spdlog::info("motor_data.size(): {} ", motor_data.size());
}

bool Control_Point::readMarksInfoData(const std::string& dataSource_path) {
  spdlog::info("readMarksInfoData dataSource_path: {}", dataSource_path);
  std::ifstream in(ql::common::pathFromUtf8(dataSource_path));
  if (!in.is_open()) {
    status = 3;
    spdlog::info("can not open markinfo file");
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    spdlog::info("no such file");
    return false;
  }

  std::string line;
  while (ql::common::getLineNoCr(text, line)) {
    if (line.empty()) continue;
    const std::vector<std::string> pieces = split_at_blanks(line);
    MarkInfo mark;
    if (product_type == 1) {
      if (pieces.size() < 2) continue;  // no time and value
      mark.value = piece_to_double(pieces[pieces.size() - 1]);
      mark.time = piece_to_double(pieces[pieces.size() - 2]);
      mark.name = join_with_blanks(pieces, pieces.size() - 2);
    } else if (product_type == 2) {
      if (pieces.size() == 1) {
        mark.name = "P" + std::to_string(marks.size());
      } else {
        mark.name = join_with_blanks(pieces, pieces.size() - 1);
      }
      mark.time = piece_to_double(pieces.back());
    }
    marks.push_back(std::move(mark));
  }

  point_pairs.resize(marks.size());
  spdlog::info("markinfo.size(): {}", marks.size());
  spdlog::info("markinfo data done");
  if (marks.size() <= 3) status = 3;
  return true;
}

void Control_Point::setMountTransforms(std::vector<double> extrinsic_T, std::vector<double> extrinsic_R,
                                       std::vector<double> extrinsic_T_PEDESTAL) {
  if (extrinsic_T.size() >= 3 && extrinsic_R.size() >= 9) {
    Eigen::Matrix3d rotation;
    rotation << extrinsic_R[0], extrinsic_R[1], extrinsic_R[2], extrinsic_R[3], extrinsic_R[4], extrinsic_R[5],
        extrinsic_R[6], extrinsic_R[7], extrinsic_R[8];
    T_imu_lidar.topLeftCorner<3, 3>() = T_imu_lidar.topLeftCorner<3, 3>() * rotation;
    T_imu_lidar.topRightCorner<3, 1>() = Eigen::Vector3d(extrinsic_T[0], extrinsic_T[1], extrinsic_T[2]);
  } else {
    spdlog::info("mount transform not set: extrinsic_T holds {} values, extrinsic_R {}", extrinsic_T.size(),
                 extrinsic_R.size());
  }
  if (extrinsic_T_PEDESTAL.size() >= 3) {
    T_pedestal.topRightCorner<3, 1>() =
        Eigen::Vector3d(extrinsic_T_PEDESTAL[0], extrinsic_T_PEDESTAL[1], extrinsic_T_PEDESTAL[2]);
  } else {
    spdlog::info("pedestal transform not set: extrinsic_T_PEDESTAL holds {} values", extrinsic_T_PEDESTAL.size());
  }
}

void Control_Point::attachMarksToScan(const Eigen::Matrix4d& /*last_pose*/, const Eigen::Matrix4d& /*previous_pose*/,
                                      double /*time*/, int /*index*/) {}

void Control_Point::computeMarksPose(std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> /*poses*/) {}
