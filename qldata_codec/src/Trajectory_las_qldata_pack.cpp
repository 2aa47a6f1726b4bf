/*
 * Holds trajectory points relative to an offset, together with the scales and bounds of a LAS
 * file. Reading and writing LAS is left to the shared trajectory LAS functions, which take these
 * values as a Tra_las_frame, while the data-stream block is handled here field by field. The
 * bounds are stored values that do not follow the points by themselves: flush_min_max has to run
 * after points or offsets change.
 */
#include "qldata_codec/Trajectory_las_qldata_pack.h"

#include <QDataStream>
#include <QFile>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "common/Utf8Path.h"
#include "las/LasFormat.h"
#include "las/laszip_api.h"
#include "Trans_wrapper_internal.h"

namespace {

// Bytes of one point in the data-stream block: nine doubles.
constexpr qint64 kStreamPointBytes = 9 * 8;

// Copies the bounds as they stand and does not recompute them.
ql::qldata_codec::Tra_las_frame frameOf(const Trajectory_las_qldata_pack& p) {
  ql::qldata_codec::Tra_las_frame f;
  f.offset_x = p.offset_x;
  f.offset_y = p.offset_y;
  f.offset_z = p.offset_z;
  f.scale_x = p.scale_x;
  f.scale_y = p.scale_y;
  f.scale_z = p.scale_z;
  f.min_x = p.min_x;
  f.min_y = p.min_y;
  f.min_z = p.min_z;
  f.max_x = p.max_x;
  f.max_y = p.max_y;
  f.max_z = p.max_z;
  return f;
}

}  // namespace

Trajectory_las_qldata_pack::Trajectory_las_qldata_pack()
    : offset_x(0),
      offset_y(0),
      offset_z(0),
      scale_x(0.0001),
      scale_y(0.0001),
      scale_z(0.0001) {
  type = QLDATA_TRAJECTORY_LAS;
  default_file_name = L"tra.las";
  // Run with no points yet, this sets the inverted bounds that mark an empty range.
  flush_min_max();
}

Trajectory_las_qldata_pack::Trajectory_las_qldata_pack(const Trajectory_las_qldata_pack& other) = default;

Trajectory_las_qldata_pack& Trajectory_las_qldata_pack::operator=(const Trajectory_las_qldata_pack& other) = default;

Trajectory_las_qldata_pack::~Trajectory_las_qldata_pack() = default;

// Starts with every minimum above every maximum, so the first ordinary point replaces both. With
// no points the bounds stay inverted, which a reader of them must expect.
void Trajectory_las_qldata_pack::flush_min_max() {
  const double big = std::numeric_limits<double>::max();
  min_x = min_y = min_z = big;
  max_x = max_y = max_z = -big;
  // Comparisons with NaN are false, so a NaN coordinate never becomes a bound.
  for (const Point_qldata_cell& p : dq_point_cell) {
    // Bounds are absolute: an offset of 500 and a stored x of 2.5 count as 502.5.
    const double x = offset_x + p.x, y = offset_y + p.y, z = offset_z + p.z;
    if (x < min_x) min_x = x;
    if (x > max_x) max_x = x;
    if (y < min_y) min_y = y;
    if (y > max_y) max_y = y;
    if (z < min_z) min_z = z;
    if (z > max_z) max_z = z;
  }
}

void Trajectory_las_qldata_pack::load_data(const std::wstring& path) {
  // The container's LAS reader appends to the rows and takes the file's
  // offsets and scales; the bounds are refreshed only when every point came.
  ql::qldata_codec::Tra_las_content content;
  static_cast<ql::qldata_codec::Tra_las_frame&>(content) = frameOf(*this);
  // Swapping hands the rows over without copying them; the second swap brings them back with the
  // new points behind them.
  content.dq_point_cell.swap(dq_point_cell);
  const bool whole = ql::qldata_codec::get_tra_las_content(content, path);
  dq_point_cell.swap(content.dq_point_cell);
  offset_x = content.offset_x;
  offset_y = content.offset_y;
  offset_z = content.offset_z;
  scale_x = content.scale_x;
  scale_y = content.scale_y;
  scale_z = content.scale_z;
  // After a partial read the points that came are kept, but the bounds remain those from before
  // the load.
  if (whole) flush_min_max();
}

void Trajectory_las_qldata_pack::write_to_file(const std::wstring& path) const {
  ql::qldata_codec::write_tra_las_points(dq_point_cell, frameOf(*this), path);
}

void Trajectory_las_qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint64>(type);
  out << offset_x << offset_y << offset_z << scale_x << scale_y << scale_z;
  out << min_x << min_y << min_z << max_x << max_y << max_z;
  // The count stands before the points because the reader needs it to know where they end. Field
  // order here must match fromFile_MeOnly.
  out << static_cast<qint32>(dq_point_cell.size());
  for (const Point_qldata_cell& p : dq_point_cell) {
    out << p.gps_time << p.intensity << p.x << p.y << p.z << p.red << p.green << p.blue << p.nir;
  }
}

void Trajectory_las_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < 53) return;
  QDataStream in(&file);
  qint64 t = 0;
  in >> t;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  in >> offset_x >> offset_y >> offset_z >> scale_x >> scale_y >> scale_z;
  in >> min_x >> min_y >> min_z >> max_x >> max_y >> max_z;
  qint32 count = 0;
  in >> count;
  // The count comes from the file: never read more points than it holds.
  const qint64 held = std::max<qint64>(0, file.size() - file.pos()) / kStreamPointBytes;
  // A negative count becomes 0 and a large one is cut to what the remaining bytes can hold: a
  // count of 1000 with 720 bytes left gives 720 / 72 = 10 points.
  const qint64 n = std::min<qint64>(std::max<qint32>(count, 0), held);
  for (qint64 i = 0; i < n; ++i) {
    Point_qldata_cell p;
    in >> p.gps_time >> p.intensity >> p.x >> p.y >> p.z >> p.red >> p.green >> p.blue >> p.nir;
    // Points are added to those already held, and the bounds stay as read from the block.
    dq_point_cell.push_back(p);
  }
}
