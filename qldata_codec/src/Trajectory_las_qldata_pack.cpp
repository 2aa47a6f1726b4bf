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
  // The container's LAS reader appends to the rows and takes the file's
  // offsets and scales; the bounds are refreshed only when every point came.
  ql::qldata_codec::Tra_las_content content;
  content.offset_x = offset_x;
  content.offset_y = offset_y;
  content.offset_z = offset_z;
  content.scale_x = scale_x;
  content.scale_y = scale_y;
  content.scale_z = scale_z;
  content.dq_point_cell.swap(dq_point_cell);
  const bool whole = ql::qldata_codec::get_tra_las_content(content, path);
  dq_point_cell.swap(content.dq_point_cell);
  offset_x = content.offset_x;
  offset_y = content.offset_y;
  offset_z = content.offset_z;
  scale_x = content.scale_x;
  scale_y = content.scale_y;
  scale_z = content.scale_z;
  if (whole) flush_min_max();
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
    point->X = ql::qldata_codec::lasGridInteger(cell.x, offset_x, scale_x);
    point->Y = ql::qldata_codec::lasGridInteger(cell.y, offset_y, scale_y);
    point->Z = ql::qldata_codec::lasGridInteger(cell.z, offset_z, scale_z);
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
