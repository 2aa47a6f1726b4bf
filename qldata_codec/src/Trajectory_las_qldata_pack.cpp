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

namespace {

// Bytes of one point in the data-stream block: nine doubles.
constexpr qint64 kStreamPointBytes = 9 * 8;

std::string narrow(const std::wstring& path) { return ql::common::wideToUtf8(path); }

// Colour and intensity values are truncated toward zero into 16 bits; values
// outside 0..65535 (and NaN) cannot be stored and are clamped.
laszip_U16 toU16(double value) {
  if (!(value > 0)) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<laszip_U16>(value);
}

void printError(laszip_POINTER handle) {
  laszip_CHAR* reason = nullptr;
  if (laszip_get_error(handle, &reason) == 0 && reason != nullptr && *reason != '\0') {
    std::fprintf(stderr, "%s\n", reason);
  }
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
  flush_min_max();
}

Trajectory_las_qldata_pack::Trajectory_las_qldata_pack(const Trajectory_las_qldata_pack& other) = default;

Trajectory_las_qldata_pack& Trajectory_las_qldata_pack::operator=(const Trajectory_las_qldata_pack& other) {
  if (this == &other) return *this;
  Base_qldata_sub_pack::operator=(other);
  dq_point_cell = other.dq_point_cell;
  offset_x = other.offset_x;
  offset_y = other.offset_y;
  offset_z = other.offset_z;
  scale_x = other.scale_x;
  scale_y = other.scale_y;
  scale_z = other.scale_z;
  min_x = other.min_x;
  min_y = other.min_y;
  min_z = other.min_z;
  max_x = other.max_x;
  max_y = other.max_y;
  max_z = other.max_z;
  return *this;
}

Trajectory_las_qldata_pack::~Trajectory_las_qldata_pack() = default;

void Trajectory_las_qldata_pack::flush_min_max() {
  const double big = std::numeric_limits<double>::max();
  min_x = min_y = min_z = big;
  max_x = max_y = max_z = -big;
  // Comparisons with NaN are false, so a NaN coordinate never becomes a bound.
  for (const Point_qldata_cell& p : dq_point_cell) {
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
  const std::filesystem::path file = ql::common::pathFromWide(path);
  if (!std::filesystem::exists(file)) return;
  const std::string name = narrow(path);

  laszip_POINTER reader = nullptr;
  if (laszip_create(&reader)) {
    std::fprintf(stderr, "DLL ERROR: creating laszip reader\n");
    return;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::printf("open las error\n");
    laszip_destroy(reader);
    return;
  }
  laszip_BOOL compressed = 0;
  if (laszip_open_reader_stream(reader, in, &compressed)) {
    std::fprintf(stderr, "DLL ERROR: opening laszip reader for '%s'\n", name.c_str());
    printError(reader);
    laszip_destroy(reader);
    return;
  }
  laszip_header* header = nullptr;
  if (laszip_get_header_pointer(reader, &header)) {
    std::fprintf(stderr, "DLL ERROR: getting header pointer from laszip reader\n");
    laszip_destroy(reader);
    return;
  }
  const laszip_I64 n = static_cast<laszip_I64>(header->number_of_point_records != 0
                                                   ? header->number_of_point_records
                                                   : header->extended_number_of_point_records);
  std::fprintf(stderr, "file '%s' contains %" PRId64 " points\n", name.c_str(), n);
  laszip_point* point = nullptr;
  if (laszip_get_point_pointer(reader, &point)) {
    std::fprintf(stderr, "DLL ERROR: getting point pointer from laszip reader\n");
    laszip_destroy(reader);
    return;
  }
  offset_x = header->x_offset;
  offset_y = header->y_offset;
  offset_z = header->z_offset;
  scale_x = header->x_scale_factor;
  scale_y = header->y_scale_factor;
  scale_z = header->z_scale_factor;

  for (laszip_I64 k = 1; k <= n; ++k) {
    if (laszip_read_point(reader)) {
      std::fprintf(stderr, "DLL ERROR: reading point %" PRId64 "\n", k);
      laszip_destroy(reader);
      return;
    }
    laszip_F64 xyz[3];
    if (laszip_get_coordinates(reader, xyz)) {
      std::fprintf(stderr, "DLL ERROR: reading point coordinates %" PRId64 "\n", k);
      laszip_destroy(reader);
      return;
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
    dq_point_cell.push_back(cell);
  }
  flush_min_max();

  if (laszip_close_reader(reader)) {
    std::fprintf(stderr, "DLL ERROR: closing laszip reader\n");
    laszip_destroy(reader);
    return;
  }
  if (laszip_destroy(reader)) std::fprintf(stderr, "DLL ERROR: destroying laszip reader\n");
}

void Trajectory_las_qldata_pack::write_to_file(const std::wstring& path) const {
  const std::string name = narrow(path);
  laszip_POINTER writer = nullptr;
  if (laszip_create(&writer)) std::fprintf(stderr, "DLL ERROR: creating laszip writer\n");
  laszip_header* header = nullptr;
  if (laszip_get_header_pointer(writer, &header)) std::fprintf(stderr, "DLL ERROR: getting header for laszip writer\n");
  laszip_point* point = nullptr;
  if (laszip_get_point_pointer(writer, &point) || header == nullptr) {
    std::fprintf(stderr, "DLL ERROR: getting point pointer from laszip writer\n");
    if (writer != nullptr) laszip_destroy(writer);
    return;
  }

  header->version_major = 1;
  header->version_minor = 2;
  header->point_data_format = 3;
  header->point_data_record_length = 34;
  header->number_of_point_records = static_cast<laszip_U32>(dq_point_cell.size());
  header->x_offset = offset_x;
  header->y_offset = offset_y;
  header->z_offset = offset_z;
  header->x_scale_factor = scale_x;
  header->y_scale_factor = scale_y;
  header->z_scale_factor = scale_z;
  header->max_x = max_x;
  header->max_y = max_y;
  header->max_z = max_z;
  header->min_x = min_x;
  header->min_y = min_y;
  header->min_z = min_z;

  // The points go to a temporary file that replaces the destination only
  // once it is complete, so a failed write never leaves a file that a caller
  // would take for the part.
  const std::filesystem::path target = ql::common::pathFromWide(path);
  std::filesystem::path temp = target;
  temp += ".writing";
  std::ofstream out(temp, std::ios::binary | std::ios::trunc);
  if (!out) {
    std::printf("create rtkfile error.\n");
    laszip_destroy(writer);
    return;
  }
  auto abandon = [&] {
    laszip_destroy(writer);
    out.close();
    std::error_code ec;
    std::filesystem::remove(temp, ec);
  };
  if (laszip_open_writer_stream(writer, out, 0, 0)) {
    std::fprintf(stderr, "DLL ERROR: opening laszip writer for '%s'\n", name.c_str());
    printError(writer);
  }

  laszip_I64 k = 0;
  for (const Point_qldata_cell& cell : dq_point_cell) {
    ++k;
    // The stored values are already relative to the offsets.
    point->X = ql::las::truncateToInt32(cell.x / scale_x);
    point->Y = ql::las::truncateToInt32(cell.y / scale_y);
    point->Z = ql::las::truncateToInt32(cell.z / scale_z);
    point->intensity = toU16(cell.intensity);
    point->rgb[0] = toU16(cell.red);
    point->rgb[1] = toU16(cell.green);
    point->rgb[2] = toU16(cell.blue);
    point->rgb[3] = toU16(cell.nir);  // format 3 does not store it
    point->gps_time = cell.gps_time;
    if (laszip_write_point(writer)) {
      std::fprintf(stderr, "DLL ERROR: writing point %" PRId64 "\n", k);
      printError(writer);
      abandon();
      return;
    }
    laszip_update_inventory(writer);
  }

  out.flush();
  if (laszip_close_writer(writer)) {
    std::fprintf(stderr, "DLL ERROR: closing laszip writer\n");
    printError(writer);
    abandon();
    return;
  }
  if (laszip_destroy(writer)) std::fprintf(stderr, "DLL ERROR: destroying laszip writer\n");
  out.close();
  std::error_code ec;
  if (out.fail()) {
    std::fprintf(stderr, "DLL ERROR: closing laszip writer\n");
    std::filesystem::remove(temp, ec);
    return;
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::printf("create rtkfile error.\n");
    std::filesystem::remove(temp, ec);
  }
}

void Trajectory_las_qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint64>(type);
  out << offset_x << offset_y << offset_z << scale_x << scale_y << scale_z;
  out << min_x << min_y << min_z << max_x << max_y << max_z;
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
  const qint64 n = std::min<qint64>(std::max<qint32>(count, 0), held);
  for (qint64 i = 0; i < n; ++i) {
    Point_qldata_cell p;
    in >> p.gps_time >> p.intensity >> p.x >> p.y >> p.z >> p.red >> p.green >> p.blue >> p.nir;
    dq_point_cell.push_back(p);
  }
}
