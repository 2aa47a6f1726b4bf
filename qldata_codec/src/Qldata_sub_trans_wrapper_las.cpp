// Operations on trajectory LAS files and sub-packs: reading into a plain
// record, writing it back, merging two files with a time shift and the rigid
// transformations with the choice of the output's offsets.
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "Trans_wrapper_internal.h"
#include "common/Utf8Path.h"
#include "las/LasFormat.h"
#include "las/laszip_api.h"

namespace fs = std::filesystem;

namespace ql::qldata_codec {

namespace {

std::string narrow(const std::wstring& path) { return ql::common::wideToUtf8(path); }

laszip_U16 toU16(double value) {
  if (!(value > 0)) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<laszip_U16>(value);
}

void printError(laszip_POINTER handle) {
  laszip_CHAR* reason = nullptr;
  if (handle != nullptr && laszip_get_error(handle, &reason) == 0 && reason != nullptr && *reason != '\0')
    std::fprintf(stderr, "%s\n", reason);
}

bool anyNumber(const Eigen::Vector3d& v) { return !std::isnan(v.x()) || !std::isnan(v.y()) || !std::isnan(v.z()); }

fs::path stagingPath(const fs::path& target) {
  fs::path temp = target;
  temp += ".writing";
  return temp;
}

// Moves a completely written file over its target; false (and no file) when
// the rename fails.
bool commitStaged(const fs::path& temp, const fs::path& target) {
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (!ec) return true;
  std::printf("create rtkfile error.\n");
  fs::remove(temp, ec);
  return false;
}

}  // namespace

std::int32_t lasGridInteger(double relative, double offset, double scale) {
  const double units = relative / scale;
  // A coordinate read from a LAS file comes back as X * scale + offset minus
  // the offset, which misses the grid by rounding noise of the absolute
  // coordinate (up to about 5e-6 of a unit at 4,000 km and 0.1 mm). Such a
  // quotient is taken as the integer it stands for; without this every read
  // and write would move about half of the coordinates one unit toward zero.
  // A value further off the grid is truncated (1.9999 units give 1). The
  // noise is at least 1e-6 units; its own estimate (a second division) is
  // needed only for a quotient further off its nearest integer than that.
  const auto offGrid = [&](double distance) {
    return distance > 1e-6 && !(distance <= 4 * std::numeric_limits<double>::epsilon() *
                                                (std::fabs(offset) + std::fabs(relative)) / std::fabs(scale));
  };
  if (std::fabs(units) < 2147483648.0) {
    // Within the 32-bit range (so not NaN) the integer part and the fraction
    // are exact in 64-bit arithmetic: truncation and rounding (halves away
    // from zero) without a call per coordinate, as every point is written.
    const auto whole = static_cast<std::int64_t>(units);
    const double fraction = units - static_cast<double>(whole);
    std::int64_t nearest = whole;
    if (fraction >= 0.5) {
      ++nearest;
    } else if (fraction <= -0.5) {
      --nearest;
    }
    if (offGrid(std::fabs(units - static_cast<double>(nearest)))) return static_cast<std::int32_t>(whole);
    // One past the range when a value within noise of it rounds outward.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(nearest, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  }
  if (!std::isfinite(units)) return ql::las::truncateToInt32(units);
  const double nearest = std::round(units);
  return ql::las::truncateToInt32(offGrid(std::fabs(units - nearest)) ? units : nearest);
}

void flush_tra_las_content_bounds(Tra_las_content& c) {
  const double big = std::numeric_limits<double>::max();
  c.min_x = c.min_y = c.min_z = big;
  c.max_x = c.max_y = c.max_z = -big;
  // A NaN coordinate compares false and never becomes a bound.
  for (const Point_qldata_cell& p : c.dq_point_cell) {
    if (p.x < c.min_x) c.min_x = p.x;
    if (p.x > c.max_x) c.max_x = p.x;
    if (p.y < c.min_y) c.min_y = p.y;
    if (p.y > c.max_y) c.max_y = p.y;
    if (p.z < c.min_z) c.min_z = p.z;
    if (p.z > c.max_z) c.max_z = p.z;
  }
}

bool get_tra_las_content(Tra_las_content& content, const std::wstring& path) {
  const fs::path file = ql::common::pathFromWide(path);
  if (!fs::exists(file)) return false;
  const std::string name = narrow(path);
  laszip_POINTER reader = nullptr;
  if (laszip_create(&reader)) {
    std::fprintf(stderr, "DLL ERROR: creating laszip reader\n");
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::printf("open las error\n");
    laszip_destroy(reader);
    return false;
  }
  laszip_BOOL compressed = 0;
  if (laszip_open_reader_stream(reader, in, &compressed)) {
    std::fprintf(stderr, "DLL ERROR: opening laszip reader for '%s'\n", name.c_str());
    printError(reader);
    laszip_destroy(reader);
    return false;
  }
  laszip_header* header = nullptr;
  if (laszip_get_header_pointer(reader, &header)) {
    std::fprintf(stderr, "DLL ERROR: getting header pointer from laszip reader\n");
    laszip_destroy(reader);
    return false;
  }
  const laszip_I64 n = static_cast<laszip_I64>(header->pointCount());
  std::fprintf(stderr, "file '%s' contains %" PRId64 " points\n", name.c_str(), n);
  laszip_point* point = nullptr;
  if (laszip_get_point_pointer(reader, &point)) {
    std::fprintf(stderr, "DLL ERROR: getting point pointer from laszip reader\n");
    laszip_destroy(reader);
    return false;
  }
  content.offset_x = header->x_offset;
  content.offset_y = header->y_offset;
  content.offset_z = header->z_offset;
  content.scale_x = header->x_scale_factor;
  content.scale_y = header->y_scale_factor;
  content.scale_z = header->z_scale_factor;
  for (laszip_I64 k = 1; k <= n; ++k) {
    if (laszip_read_point(reader)) {
      std::fprintf(stderr, "DLL ERROR: reading point %" PRId64 "\n", k);
      laszip_destroy(reader);
      return false;
    }
    laszip_F64 xyz[3];
    if (laszip_get_coordinates(reader, xyz)) {
      std::fprintf(stderr, "DLL ERROR: reading point coordinates %" PRId64 "\n", k);
      laszip_destroy(reader);
      return false;
    }
    Point_qldata_cell cell;
    cell.gps_time = point->gps_time;
    cell.x = xyz[0] - header->x_offset;
    cell.y = xyz[1] - header->y_offset;
    cell.z = xyz[2] - header->z_offset;
    cell.red = point->rgb[0];
    cell.green = point->rgb[1];
    cell.blue = point->rgb[2];
    cell.nir = point->rgb[3];
    cell.intensity = point->intensity;
    content.dq_point_cell.push_back(cell);
  }
  flush_tra_las_content_bounds(content);
  if (laszip_close_reader(reader)) {
    std::fprintf(stderr, "DLL ERROR: closing laszip reader\n");
    laszip_destroy(reader);
    return true;
  }
  if (laszip_destroy(reader)) std::fprintf(stderr, "DLL ERROR: destroying laszip reader\n");
  return true;
}

bool write_tra_las_points(const std::deque<Point_qldata_cell>& points, const Tra_las_frame& frame,
                          const std::wstring& path) {
  const std::string name = narrow(path);
  laszip_POINTER writer = nullptr;
  if (laszip_create(&writer)) std::fprintf(stderr, "DLL ERROR: creating laszip writer\n");
  laszip_header* header = nullptr;
  if (laszip_get_header_pointer(writer, &header)) std::fprintf(stderr, "DLL ERROR: getting header for laszip writer\n");
  laszip_point* point = nullptr;
  if (laszip_get_point_pointer(writer, &point) || header == nullptr) {
    std::fprintf(stderr, "DLL ERROR: getting point pointer from laszip writer\n");
    if (writer != nullptr) laszip_destroy(writer);
    return false;
  }
  header->version_major = 1;
  header->version_minor = 2;
  header->point_data_format = 3;
  header->point_data_record_length = 34;
  header->number_of_point_records = static_cast<laszip_U32>(points.size());
  header->x_offset = frame.offset_x;
  header->y_offset = frame.offset_y;
  header->z_offset = frame.offset_z;
  header->x_scale_factor = frame.scale_x;
  header->y_scale_factor = frame.scale_y;
  header->z_scale_factor = frame.scale_z;
  header->min_x = frame.min_x;
  header->min_y = frame.min_y;
  header->min_z = frame.min_z;
  header->max_x = frame.max_x;
  header->max_y = frame.max_y;
  header->max_z = frame.max_z;

  // Written under a temporary name and renamed when complete, so that a
  // failed write never leaves a file a caller would take for the result.
  const fs::path target = ql::common::pathFromWide(path);
  const fs::path temp = stagingPath(target);
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::printf("create rtkfile error.\n");
    laszip_destroy(writer);
    return false;
  }
  auto abandon = [&] {
    laszip_destroy(writer);
    out.close();
    std::error_code ec;
    fs::remove(temp, ec);
  };
  if (laszip_open_writer_stream(writer, out, 0, 0)) {
    std::fprintf(stderr, "DLL ERROR: opening laszip writer for '%s'\n", name.c_str());
    printError(writer);
    abandon();
    return false;
  }
  laszip_I64 k = 0;
  for (const Point_qldata_cell& cell : points) {
    ++k;
    point->X = lasGridInteger(cell.x, frame.offset_x, frame.scale_x);
    point->Y = lasGridInteger(cell.y, frame.offset_y, frame.scale_y);
    point->Z = lasGridInteger(cell.z, frame.offset_z, frame.scale_z);
    point->gps_time = cell.gps_time;
    point->intensity = toU16(cell.intensity);
    point->rgb[0] = toU16(cell.red);
    point->rgb[1] = toU16(cell.green);
    point->rgb[2] = toU16(cell.blue);
    point->rgb[3] = toU16(cell.nir);
    if (laszip_write_point(writer)) {
      std::fprintf(stderr, "DLL ERROR: writing point %" PRId64 "\n", k);
      printError(writer);
      abandon();
      return false;
    }
    laszip_update_inventory(writer);
  }
  out.flush();
  if (laszip_close_writer(writer)) {
    std::fprintf(stderr, "DLL ERROR: closing laszip writer\n");
    printError(writer);
    abandon();
    return false;
  }
  if (laszip_destroy(writer)) std::fprintf(stderr, "DLL ERROR: destroying laszip writer\n");
  out.close();
  if (out.fail()) {
    std::fprintf(stderr, "DLL ERROR: closing laszip writer\n");
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
  }
  return commitStaged(temp, target);
}

void write_tra_las_file(const Tra_las_content& content, const std::wstring& path) {
  write_tra_las_points(content.dq_point_cell, content, path);
}

void merge_tra_las_files(const std::wstring& out, const std::wstring& a, const std::wstring& b, double time_shift) {
  Tra_las_content ca, cb;
  get_tra_las_content(ca, a);
  get_tra_las_content(cb, b);
  if (ca.dq_point_cell.empty() || cb.dq_point_cell.empty()) return;
  // B's stored coordinates are taken as they are: both files are expected to
  // share their offsets.
  for (Point_qldata_cell p : cb.dq_point_cell) {
    p.gps_time += time_shift;
    ca.dq_point_cell.push_back(p);
  }
  flush_tra_las_content_bounds(ca);
  write_tra_las_file(ca, out);
}

void trans_tra_las_points(const std::wstring& destination, const std::wstring& source, const Eigen::Affine3d& T,
                          const Eigen::Vector3d& offset_request) {
  laszip_POINTER reader = nullptr;
  if (laszip_create(&reader)) {
    std::fprintf(stderr, "DLL ERROR: creating laszip reader\n");
    return;
  }
  std::ifstream in(ql::common::pathFromWide(source), std::ios::binary);
  if (!in) {
    std::printf("open las error\n");
    laszip_destroy(reader);
    return;
  }
  laszip_BOOL compressed = 0;
  if (laszip_open_reader_stream(reader, in, &compressed)) {
    std::fprintf(stderr, "DLL ERROR: opening laszip reader for '%s'\n", narrow(source).c_str());
    printError(reader);
    laszip_destroy(reader);
    return;
  }
  laszip_header* rh = nullptr;
  if (laszip_get_header_pointer(reader, &rh)) {
    std::fprintf(stderr, "DLL ERROR: getting header pointer from laszip reader\n");
    laszip_destroy(reader);
    return;
  }
  const laszip_I64 n = static_cast<laszip_I64>(rh->pointCount());
  std::fprintf(stderr, "file '%s' contains %" PRId64 " points\n", narrow(source).c_str(), n);
  laszip_point* rp = nullptr;
  if (laszip_get_point_pointer(reader, &rp)) {
    std::fprintf(stderr, "DLL ERROR: getting point pointer from laszip reader\n");
    laszip_destroy(reader);
    return;
  }

  laszip_POINTER writer = nullptr;
  if (laszip_create(&writer)) std::fprintf(stderr, "DLL ERROR: creating laszip writer\n");
  laszip_header* wh = nullptr;
  if (laszip_get_header_pointer(writer, &wh)) std::fprintf(stderr, "DLL ERROR: getting header for laszip writer\n");
  laszip_point* wp = nullptr;
  if (laszip_get_point_pointer(writer, &wp) || wh == nullptr) {
    std::fprintf(stderr, "DLL ERROR: getting point pointer from laszip writer\n");
    if (writer != nullptr) laszip_destroy(writer);
    laszip_destroy(reader);
    return;
  }
  wh->version_major = 1;
  wh->version_minor = 2;
  wh->point_data_format = 3;
  wh->point_data_record_length = 34;
  wh->number_of_point_records = static_cast<laszip_U32>(n);
  const bool requested = anyNumber(offset_request);
  wh->x_offset = requested ? offset_request.x() : rh->x_offset;
  wh->y_offset = requested ? offset_request.y() : rh->y_offset;
  wh->z_offset = requested ? offset_request.z() : rh->z_offset;
  wh->x_scale_factor = rh->x_scale_factor;
  wh->y_scale_factor = rh->y_scale_factor;
  wh->z_scale_factor = rh->z_scale_factor;

  // The copy is written under a temporary name and appears only when every
  // point was copied: a file cut short by a read error would otherwise be
  // taken for a whole trajectory by the caller.
  const fs::path target = ql::common::pathFromWide(destination);
  const fs::path temp = stagingPath(target);
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::printf("create rtkfile error.\n");
    laszip_destroy(writer);
    laszip_destroy(reader);
    return;
  }
  auto abandon = [&] {
    laszip_destroy(writer);
    laszip_destroy(reader);
    out.close();
    std::error_code ec;
    fs::remove(temp, ec);
  };
  if (laszip_open_writer_stream(writer, out, 0, 0)) {
    std::fprintf(stderr, "DLL ERROR: opening laszip writer for '%s'\n", narrow(destination).c_str());
    printError(writer);
    abandon();
    return;
  }

  for (laszip_I64 k = 1; k <= n; ++k) {
    if (laszip_read_point(reader)) {
      std::fprintf(stderr, "DLL ERROR: reading point %" PRId64 "\n", k);
      abandon();
      return;
    }
    laszip_F64 xyz[3];
    if (laszip_get_coordinates(reader, xyz)) {
      std::fprintf(stderr, "DLL ERROR: reading point coordinates %" PRId64 "\n", k);
      abandon();
      return;
    }
    const Eigen::Vector3d v = T * Eigen::Vector3d(xyz[0], xyz[1], xyz[2]);
    wp->X = lasGridInteger(v.x() - wh->x_offset, wh->x_offset, wh->x_scale_factor);
    wp->Y = lasGridInteger(v.y() - wh->y_offset, wh->y_offset, wh->y_scale_factor);
    wp->Z = lasGridInteger(v.z() - wh->z_offset, wh->z_offset, wh->z_scale_factor);
    wp->intensity = rp->intensity;
    wp->gps_time = rp->gps_time;
    for (int c = 0; c < 4; ++c) wp->rgb[c] = rp->rgb[c];
    if (laszip_write_point(writer)) {
      std::fprintf(stderr, "DLL ERROR: writing point %" PRId64 "\n", k);
      abandon();
      return;
    }
    laszip_update_inventory(writer);
  }
  if (laszip_close_reader(reader)) {
    std::fprintf(stderr, "DLL ERROR: closing laszip reader\n");
    abandon();
    return;
  }
  if (laszip_destroy(reader)) {
    std::fprintf(stderr, "DLL ERROR: destroying laszip reader\n");
    reader = nullptr;
    laszip_destroy(writer);
    out.close();
    std::error_code ec;
    fs::remove(temp, ec);
    return;
  }
  // The header's bounds come from the writer's inventory of the stored
  // points at close (the running bounds of the real values, quantised).
  out.flush();
  if (laszip_close_writer(writer)) {
    std::fprintf(stderr, "DLL ERROR: closing laszip writer\n");
    printError(writer);
    laszip_destroy(writer);
    out.close();
    std::error_code ec;
    fs::remove(temp, ec);
    return;
  }
  if (laszip_destroy(writer)) std::fprintf(stderr, "DLL ERROR: destroying laszip writer\n");
  out.close();
  if (out.fail()) {
    std::error_code ec;
    fs::remove(temp, ec);
    return;
  }
  commitStaged(temp, target);
}

void trans_tra_las_content(Trajectory_las_qldata_pack& destination, const Trajectory_las_qldata_pack& source,
                           const Eigen::Affine3d& T, const Eigen::Vector3d& offset_request) {
  const std::size_t n = std::min(destination.dq_point_cell.size(), source.dq_point_cell.size());
  const Eigen::Vector3d src_offset(source.offset_x, source.offset_y, source.offset_z);
  if (anyNumber(offset_request)) {
    destination.offset_x = offset_request.x();
    destination.offset_y = offset_request.y();
    destination.offset_z = offset_request.z();
    for (std::size_t i = 0; i < n; ++i) {
      const Point_qldata_cell& s = source.dq_point_cell[i];
      const Eigen::Vector3d v = T * (Eigen::Vector3d(s.x, s.y, s.z) + src_offset);
      Point_qldata_cell& d = destination.dq_point_cell[i];
      d.x = v.x() - destination.offset_x;
      d.y = v.y() - destination.offset_y;
      d.z = v.z() - destination.offset_z;
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      const Point_qldata_cell& s = source.dq_point_cell[i];
      const Eigen::Vector3d v = T * (Eigen::Vector3d(s.x, s.y, s.z) + src_offset);
      Point_qldata_cell& d = destination.dq_point_cell[i];
      d.x = v.x();
      d.y = v.y();
      d.z = v.z();
    }
    if (!destination.dq_point_cell.empty()) {
      // The first point's x and y become the offset; z stays absolute.
      const double ox = destination.dq_point_cell.front().x, oy = destination.dq_point_cell.front().y;
      destination.offset_x = ox;
      destination.offset_y = oy;
      destination.offset_z = 0;
      for (Point_qldata_cell& d : destination.dq_point_cell) {
        d.x -= ox;
        d.y -= oy;
      }
    } else {
      destination.offset_x = source.offset_x;
      destination.offset_y = source.offset_y;
      destination.offset_z = source.offset_z;
    }
  }
  destination.flush_min_max();
}

}  // namespace ql::qldata_codec
