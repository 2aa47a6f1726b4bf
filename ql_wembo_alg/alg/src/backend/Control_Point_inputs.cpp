#include "wembo_refine/Control_Point.h"

#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include <QString>
#include <QVariant>

#include "backend/control_point_text.h"
#include "common/CrLf.h"
#include "common/Utf8Path.h"
#include "qxlsx/Document.h"

namespace {

using control_point_text::piece_to_double;

// Pieces of a text control-point line: separated by any run of commas, tabs
// and blanks.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> pieces;
  std::string piece;
  for (const char c : line) {
    if (c == ',' || c == '\t' || c == ' ') {
      if (!piece.empty()) pieces.push_back(std::move(piece));
      piece.clear();
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) pieces.push_back(std::move(piece));
  return pieces;
}

// Collects the points of one file: the first sets the origin, every point
// is stored relative to it. A file of more points than a survey has is no
// control-point file: its distance table alone would take the square of its
// size (a spreadsheet whose last cell sits in row 1048576 would ask for
// terabytes), so reading stops past the limit.
class RelativePoints {
 public:
  RelativePoints(std::vector<Eigen::Vector3f>& points, Eigen::Vector3d& origin) : points_(points), origin_(origin) {}
  // False once the file holds more than Control_Point::kMaxControlPoints.
  bool add(double x, double y, double z) {
    if (count_ >= Control_Point::kMaxControlPoints) return false;
    if (count_ == 0) origin_ = Eigen::Vector3d(x, y, z);
    points_.emplace_back(static_cast<float>(x - origin_.x()), static_cast<float>(y - origin_.y()),
                         static_cast<float>(z - origin_.z()));
    ++count_;
    return true;
  }
  int count() const { return count_; }

 private:
  std::vector<Eigen::Vector3f>& points_;
  Eigen::Vector3d& origin_;
  int count_ = 0;
};

bool refuse_too_many(const std::string& path) {
  std::cout << "[WEMBO][INFO] "
            << "control point file " << path << " holds more than " << Control_Point::kMaxControlPoints
            << " points, not used" << std::endl;
  return false;
}

// A spreadsheet cell as a coordinate: numbers as they are, text read like a
// piece of the text format, empty cells as 0.
double cell_to_double(const QVariant& cell) {
  if (cell.type() == QVariant::Double) return cell.toDouble();
  return piece_to_double(cell.toString().toStdString());
}

}  // namespace

bool Control_Point::loadControlPoints(std::string control_file, bool enable, bool automatic_sorting) {
  enabled = enable;
  this->automatic_sorting = automatic_sorting;
  if (!enable) return true;

  const std::string extension = ql::common::pathFromUtf8(control_file).extension().string();
  std::vector<Eigen::Vector3f> points;
  bool read = false;
  if (extension == ".txt") {
    read = readControlPointsTxt(control_file, points);
  } else if (extension == ".xlsx") {
    read = readControlPointsXlsx(control_file, points);
  } else {
    status = 2;
    return false;
  }
  if (!read) {
    status = 2;
    return false;
  }

  if (automatic_sorting) {
    for (const Eigen::Vector3f& p : points) {
      bool near_kept = false;
      for (const Eigen::Vector3f& kept : truth_values) {
        if (std::fabs(p.x() - kept.x()) < 0.01f && std::fabs(p.y() - kept.y()) < 0.01f &&
            std::fabs(p.z() - kept.z()) < 0.01f) {
          near_kept = true;
          break;
        }
      }
      if (!near_kept) truth_values.push_back(p);
    }
  } else {
    truth_values = points;
  }
  if (truth_values.size() <= 3) {
    status = 2;
    return false;
  }

  const std::size_t n = truth_values.size();
  truth_distances.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j)
      truth_distances[i][j] = truth_distances[j][i] = (truth_values[i] - truth_values[j]).norm();
  return true;
}

bool Control_Point::readControlPointsTxt(const std::string& path, std::vector<Eigen::Vector3f>& points) {
  std::cout << "[WEMBO][INFO] "
            << "Marks_pose_path: " << path << std::endl;
  std::ifstream in(ql::common::pathFromUtf8(path));
  if (!in.is_open()) {
    std::cout << "[WEMBO][INFO] "
              << "can not open markinfo_pose file: " << path << std::endl;
    status = 2;
    return false;
  }
  RelativePoints read(points, origin);
  std::string line;
  while (ql::common::getLineNoCr(in, line)) {
    const std::vector<std::string> pieces = split_fields(line);
    if (pieces.size() < 4) continue;
    if (!read.add(piece_to_double(pieces[1]), piece_to_double(pieces[2]), piece_to_double(pieces[3])))
      return refuse_too_many(path);
  }
  std::cout << "[WEMBO][INFO] "
            << "markpose data done" << std::endl;
  return read.count() > 0;
}

bool Control_Point::readControlPointsXlsx(const std::string& path, std::vector<Eigen::Vector3f>& points) {
  const QXlsx::Document sheet(QString::fromUtf8(path.c_str()));
  // The used range is read from its own first cell: a sheet whose points
  // start below or right of A1 keeps all its rows and its x, y, z columns.
  const QXlsx::CellRange range = sheet.dimension();
  if (range.columnCount() < 4) return false;
  RelativePoints read(points, origin);
  const int name_column = range.firstColumn();
  for (int row = range.firstRow(); row <= range.lastRow(); ++row)
    if (!read.add(cell_to_double(sheet.read(row, name_column + 1)), cell_to_double(sheet.read(row, name_column + 2)),
                  cell_to_double(sheet.read(row, name_column + 3))))
      return refuse_too_many(path);
  return read.count() > 0;
}
