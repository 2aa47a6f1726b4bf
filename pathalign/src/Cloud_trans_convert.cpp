// Applies the alignment: host clouds in memory (with the global shift), LAS
// files, the trajectory LAS of a base-time text, and the transform file.
#include "pathalign/Cloud_trans_convert.h"

#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QSettings>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <system_error>
#include <utility>

#include "Pathalign_tool.h"
#include "common/AppDataPath.h"
#include "common/FileReplace.h"
#include "common/Utf8Path.h"
#include "las/laszip_api.h"
#include "vkGlobalShiftManager.h"
#include "vkHObjectCaster.h"
#include "vkPointCloud.h"

namespace {

// Rounds to 0.01, half away from zero.
double roundToCentimetre(double v) { return std::round(v * 100.0) / 100.0; }

// The product's default data folder, created when missing.
QString defaultDataFolder() {
  // mkpath also creates missing parent folders.
  const QString path = ql::common::productDataFolder();
  if (!QDir(path).exists()) QDir().mkpath(path);
  return path;
}

// LASzip keeps the text with its handle, so it must be fetched before the handle is destroyed. A
// null text becomes an empty string.
std::string laszipError(laszip_POINTER handle) {
  laszip_CHAR* text = nullptr;
  laszip_get_error(handle, &text);
  return text ? text : "";
}

// Integer coordinate of a value: truncated toward zero; false beyond the
// 32-bit range of the LAS record.
bool storedInteger(double value, double scale, laszip_I32& out) {
  // With scale 0.001, 12.3456 gives 12345.6 and is stored as 12345. With scale 0.01, 25000000
  // gives 2.5e9, which is above 2147483647 and refused; out then keeps its old value.
  const double q = std::trunc(value / scale);
  // The range is tested before the cast, because converting a double that does not fit is
  // undefined. The negated form also refuses NaN, for which both comparisons are false.
  if (!(q >= static_cast<double>(INT32_MIN) && q <= static_cast<double>(INT32_MAX))) return false;
  out = static_cast<laszip_I32>(q);
  return true;
}

}  // namespace

// Slot n is kept in m_paths[n - 1], so the transform output, slot 12, is m_paths[11]. The members
// are complete before the body runs, which param_init() relies on.
Cloud_trans_convert::Cloud_trans_convert(std::string slot1, std::string base_time, std::string rtk,
                                         std::string input_las, std::string slot5, std::string output_las,
                                         std::string slot7, std::string motor, std::string slot9, std::string slot10,
                                         std::string status, std::string transform_file, double lever_x,
                                         double lever_y, double lever_z)
    : m_paths{std::move(slot1), std::move(base_time), std::move(rtk), std::move(input_las),
              std::move(slot5), std::move(output_las), std::move(slot7), std::move(motor),
              std::move(slot9), std::move(slot10), std::move(status), std::move(transform_file)},
      m_lever{lever_x, lever_y, lever_z} {
  param_init();
}

// Slots 1, 4, 5 and 6 stay empty as paths. The empty input and output paths are what make
// param_init() keep the four host pointers.
Cloud_trans_convert::Cloud_trans_convert(vkHObject* reference_b, std::string base_time, std::string rtk,
                                         vkHObject* reference_a, vkHObject* target_b, vkHObject* target_a,
                                         std::string slot7, std::string motor, std::string slot9, std::string slot10,
                                         std::string status, std::string transform_file, double lever_x,
                                         double lever_y, double lever_z)
    : m_reference_a(reference_a),
      m_target_a(target_a),
      m_reference_b(reference_b),
      m_target_b(target_b),
      m_paths{{}, std::move(base_time), std::move(rtk), {}, {}, {}, std::move(slot7), std::move(motor), std::move(slot9), std::move(slot10), std::move(status), std::move(transform_file)},
      m_lever{lever_x, lever_y, lever_z} {
  param_init();
}

Cloud_trans_convert::~Cloud_trans_convert() = default;

// Zero without a tool, so that callers can add or subtract the origin without a check.
Eigen::Vector3d Cloud_trans_convert::rtk_origin() const { return m_tool ? m_tool->rtk_origin() : Eigen::Vector3d::Zero(); }
Eigen::Vector3d Cloud_trans_convert::slam_origin() const {
  return m_tool ? m_tool->slam_origin() : Eigen::Vector3d::Zero();
}

// Builds the tool from the paths and the lever arm, takes its matrix and derives the cached
// rotation from it, in that order. The conversions and both origins depend on these results.
void Cloud_trans_convert::param_init() {
  // File conversion and in-memory conversion never mix.
  if (!m_paths[3].empty() && !m_paths[5].empty()) m_reference_a = m_target_a = m_reference_b = m_target_b = nullptr;
  // The input, output and transform paths are not passed on; the save operations use them.
  m_tool = std::make_shared<Pathalign_tool>(m_paths[0], m_paths[1], m_paths[2], m_paths[6], m_paths[7], m_paths[8],
                                            m_paths[10], m_lever[0], m_lever[1], m_lever[2]);
  qDebug() << "dTransRT = p_match_tool->return_rt_matrix() start";
  m_transform = m_tool->return_rt_matrix();
  qDebug() << "dTransRT = p_match_tool->return_rt_matrix() done";
  std::cout << "> 4x4RT: "
            << "\n"
            << m_transform << "\n"
            << std::flush;
  // This copy must follow any change to the rotation in m_transform. The save operations later
  // change only the translation column, so it stays valid for them.
  m_rotation_transposed = return_matrix_R(m_transform);
}

// The result is the transpose of the rotation block, because points are handled as rows: the row
// form of R*p is p times R transposed.
Eigen::Matrix3d Cloud_trans_convert::return_matrix_R(const Eigen::Matrix4d& m) const {
  return m.topLeftCorner<3, 3>().transpose();
}

void Cloud_trans_convert::get_transed_point(Eigen::MatrixXd& out, const Eigen::MatrixXd& in,
                                            const Eigen::Matrix3d& m) const {
  // Each row of in is one point. Eigen evaluates the product into a temporary first, so out may
  // even be the same matrix as in.
  out = in * m;
}

// Gives R*(p - o) + t, where o is the origin passed in. With a quarter turn about z, o = (10, 0,
// 0) and t = (5, 0, 0), the point (11, 0, 0) becomes (1, 0, 0), then (0, 1, 0), then (5, 1, 0).
// The RTK origin is left to the callers, which holds as long as a save operation has not yet added
// it to m_transform.
Eigen::Vector3d Cloud_trans_convert::transformed(double x, double y, double z, double ox, double oy, double oz) const {
  Eigen::MatrixXd in(1, 3), out;
  in << x - ox, y - oy, z - oz;
  get_transed_point(out, in, m_rotation_transposed);
  return Eigen::Vector3d(out(0, 0), out(0, 1), out(0, 2)) + m_transform.topRightCorner<3, 1>();
}

// Up to 15 significant digits without trailing zeros: 0.1 gives "0.1" and 1e20 gives "1e+20". The
// classic locale keeps the decimal point a dot whatever the global locale is.
std::string Cloud_trans_convert::double_to_string(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(15);
  out << value;
  return out.str();
}

// Only the fraction is scaled and rounded, half away from zero, and then added to the whole part
// again. For 2.345678 and 3 digits, 345.678 becomes 346 and the result is 2.346; for -1.25 and 1
// digit, -2.5 becomes -3 and the result is -1.3.
double Cloud_trans_convert::round_set_wide(double value, int digits) {
  const double whole = std::trunc(value);
  const double scale = std::pow(10.0, digits);
  return whole + std::round((value - whole) * scale) / scale;
}

// The file has five lines: four matrix rows, each number followed by a space, and then the SLAM
// origin. The matrix is written as passed, so the caller must already have added the RTK origin to
// its translation.
void Cloud_trans_convert::write_trans_matrix_to_file(const std::string& path, const Eigen::Matrix4d& m) {
  std::ostringstream text;
  text.imbue(std::locale::classic());
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) text << double_to_string(m(r, c)) << " ";
    text << "\n";
  }
  // The SLAM origin with round-trip digits: the container library places the
  // recording's other parts with it.
  const Eigen::Vector3d s = slam_origin();
  // 17 significant digits let a reader get back exactly the same double, where the matrix entries
  // above carry 15.
  text.precision(std::numeric_limits<double>::max_digits10);
  text << s.x() << " " << s.y() << " " << s.z() << "\n";
  std::string error;
  // The whole text is ready before the file is touched. A failure is reported on standard error
  // only, and the method returns normally.
  if (!ql::common::replaceFileContents(ql::common::pathFromUtf8(path), text.str(), ".tmp", &error))
    std::fprintf(stderr, "> write_trans_matrix_to_file failed: %s\n%s\n", path.c_str(), error.c_str());
}

void Cloud_trans_convert::save_cloud_and_trajectory_convert() {
  const Eigen::Vector3d s = slam_origin();
  // The points are converted first, because transformed() uses the translation that is changed
  // below.
  las_converte(m_paths[5], m_paths[3], s.x(), s.y(), s.z());
  qDebug() << "new_cloud_save done";
  // The LAS file carries the RTK origin in its header offsets, but the transform file has no such
  // field, so the origin goes into the translation: t.x = 1 with origin x = 500000 is written as
  // 500001. transform() returns this full translation from here on.
  m_transform.topRightCorner<3, 1>() += rtk_origin();
  write_trans_matrix_to_file(m_paths[11], m_transform);
  qDebug() << "write_trans_matrix_to_file done";
}

void Cloud_trans_convert::save_cloud_and_trajectory_convert_in_ram() {
  const Eigen::Vector3d s = slam_origin();
  // Each pair is handled on its own: a null target or reference skips that pair and leaves the
  // other one to run.
  if (m_target_a && m_reference_a) las_converte(m_target_a, m_reference_a, s.x(), s.y(), s.z());
  if (m_target_b && m_reference_b) las_converte(m_target_b, m_reference_b, s.x(), s.y(), s.z());
  // As in the file form, this comes after both clouds, whose points must be computed with the bare
  // translation.
  m_transform.topRightCorner<3, 1>() += rtk_origin();
  write_trans_matrix_to_file(m_paths[11], m_transform);
}

// Works in two passes over the same points. The first applies the rigid transform and leaves
// coordinates relative to the RTK origin; the second adds that origin, less a global shift where
// one is needed.
void Cloud_trans_convert::las_converte(vkHObject* target, vkHObject* reference, double ox, double oy, double oz) {
  vkPointCloud* cloud = vkHObjectCaster::ToPointCloud(target);
  // A target that is not a point cloud is left as it is.
  if (!cloud) return;
  for (unsigned i = 0; i < cloud->size(); ++i) {
    const CCVector3* p = cloud->getPoint(i);
    const Eigen::Vector3d v = transformed(p->x, p->y, p->z, ox, oy, oz);
    // The points are stored as floats, which suits the small relative values here. Large global
    // coordinates would lose their fine digits, hence the shift below.
    cloud->setPointVec(i, CCVector3(static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.z())));
  }
  vkPointCloud* reference_cloud = vkHObjectCaster::ToPointCloud(reference);
  // The reference only decides whether the origin is applied; its points are not read. Without a
  // filled reference cloud the target keeps its relative coordinates.
  if (reference_cloud && reference_cloud->size() > 0 && cloud->size() > 0) {
    const Eigen::Vector3d origin = rtk_origin();
    const CCVector3* first = cloud->getPoint(0);
    // The first point stands for the whole cloud: its approximate global position decides whether
    // a shift is needed and becomes the shift if no stored one fits.
    double X = roundToCentimetre(first->x) + roundToCentimetre(origin.x());
    double Y = roundToCentimetre(first->y) + roundToCentimetre(origin.y());
    double Z = 0.0;
    for (const vkGlobalShiftManager::ShiftInfo& e : vkGlobalShiftManager::GetLast()) {
      const CCVector3d& s = e.shift;
      // A shift is the negated position, so the sum is small when the stored one suits this cloud.
      // For a shift of (-500000, -4000000, 0) and a position of (500012.35, 4000100) the sum is
      // (12.35, 100, 0), about 101 long, so X and Y become 500000 and 4000000. The first match
      // wins, and clouds that lie close together share one shift.
      if (std::sqrt((s.x + X) * (s.x + X) + (s.y + Y) * (s.y + Y) + (s.z + Z) * (s.z + Z)) < 10000.0) {
        X = -s.x;
        Y = -s.y;
        Z = -s.z;
        break;
      }
    }
    // Far from the origin the cloud keeps its points near zero through a
    // global shift; near it, the points take the RTK origin and no shift
    // (stored = global), as the container does through the transform file.
    const bool shift = std::fabs(X) >= 10000.0 || std::fabs(Y) >= 10000.0;
    // With origin x = 500012.12 and X = 500000, the points get 12.12 added. Subtracting the shift
    // of -500000 set below gives the global value again.
    const double add_x = shift ? origin.x() - X : origin.x();
    const double add_y = shift ? origin.y() - Y : origin.y();
    const double add_z = shift ? origin.z() - Z : origin.z();
    if (shift) cloud->setGlobalShift(-X, -Y, -Z);
    for (unsigned i = 0; i < cloud->size(); ++i) {
      // The sum is formed in double and narrowed only at the end, so the large origin does not
      // pass through a float.
      const CCVector3* p = cloud->getPoint(i);
      cloud->setPointVec(i, CCVector3(static_cast<float>(p->x + add_x), static_cast<float>(p->y + add_y),
                                      static_cast<float>(p->z + add_z)));
    }
    if (shift) {
      cloud->setMetaData(QStringLiteral("LAS.offset.x"), std::fabs(X));
      cloud->setMetaData(QStringLiteral("LAS.offset.y"), std::fabs(Y));
      cloud->setMetaData(QStringLiteral("LAS.offset.z"), std::fabs(Z));
      if (cloud->isShifted()) {
        QSettings settings(defaultDataFolder() + QStringLiteral("/config/config.ini"), QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("EntityPointShift"));
        settings.setValue(QStringLiteral("x"), cloud->getGlobalShift().x);
        settings.setValue(QStringLiteral("y"), cloud->getGlobalShift().y);
        settings.setValue(QStringLiteral("z"), cloud->getGlobalShift().z);
        settings.setValue(QStringLiteral("scale"), cloud->getGlobalScale());
        settings.endGroup();
        // Writes the values to disk at once instead of leaving it to a later moment.
        settings.sync();
        // Goes to the same manager whose list is searched above for a reusable shift.
        vkGlobalShiftManager::StoreShift(cloud->getGlobalShift(), cloud->getGlobalScale(), true);
      }
    }
  }
  // The points were changed in place, so the cloud has to drop its cached bounding box and
  // announce the change. This is done with or without a reference.
  cloud->setFirstChanged(true);
  cloud->invalidateBoundingBox();
  cloud->cloudPositionChange();
}

// Streams the input point by point into an uncompressed LAS 1.2 file. Failures are printed and end
// the method without an exception, so the caller goes on to write the transform file either way.
void Cloud_trans_convert::las_converte(const std::string& output, const std::string& input, double ox, double oy,
                                       double oz) {
  namespace fs = std::filesystem;
  laszip_POINTER reader = nullptr;
  if (laszip_create(&reader)) {
    std::fputs("DLL ERROR: creating laszip reader\n", stderr);
    return;
  }
  // The stream must stay open as long as the reader uses it; the reader is therefore destroyed
  // explicitly on each way out.
  std::ifstream in(ql::common::pathFromUtf8(input), std::ios::binary);
  if (!in) {
    std::printf("open las error\n");
    laszip_destroy(reader);
    return;
  }
  laszip_BOOL compressed = 0;
  if (laszip_open_reader_stream(reader, in, &compressed)) {
    std::fprintf(stderr, "DLL ERROR: opening laszip reader for '%s'\n%s\n", input.c_str(), laszipError(reader).c_str());
    laszip_destroy(reader);
    return;
  }
  laszip_header* in_header = nullptr;
  if (laszip_get_header_pointer(reader, &in_header)) {
    std::fputs("DLL ERROR: getting header pointer from laszip reader\n", stderr);
    laszip_destroy(reader);
    return;
  }
  // LAS 1.4 files may set the older 32-bit count to zero and keep the real number in the extended
  // field.
  const laszip_I64 count = in_header->number_of_point_records != 0
                               ? static_cast<laszip_I64>(in_header->number_of_point_records)
                               : static_cast<laszip_I64>(in_header->extended_number_of_point_records);
  std::fprintf(stderr, "file '%s' contains %" PRId64 " points\n", input.c_str(), static_cast<std::int64_t>(count));
  laszip_point* in_point = nullptr;
  if (laszip_get_point_pointer(reader, &in_point)) {
    std::fputs("DLL ERROR: getting point pointer from laszip reader\n", stderr);
    laszip_destroy(reader);
    return;
  }

  laszip_POINTER writer = nullptr;
  if (laszip_create(&writer)) {
    // From here on two handles are involved, and an early return has to release the ones already
    // created.
    std::fputs("DLL ERROR: creating laszip writer\n", stderr);
    laszip_destroy(reader);
    return;
  }
  laszip_header* out_header = nullptr;
  if (laszip_get_header_pointer(writer, &out_header)) std::fputs("DLL ERROR: getting header for laszip writer\n", stderr);
  laszip_point* out_point = nullptr;
  if (laszip_get_point_pointer(writer, &out_point)) {
    std::fputs("DLL ERROR: getting point pointer from laszip writer\n", stderr);
    laszip_destroy(reader);
    laszip_destroy(writer);
    return;
  }
  const Eigen::Vector3d origin = rtk_origin();
  if (out_header) {
    out_header->version_major = 1;
    out_header->version_minor = 2;
    // Point format 3 holds GPS time and colour next to the coordinates, and its record is 34 bytes
    // long.
    out_header->point_data_format = 3;
    out_header->point_data_record_length = 34;
    out_header->number_of_point_records = static_cast<laszip_U32>(count);
    // The scales must be the ones the points are divided by in the loop, or a reader would compute
    // other coordinates.
    out_header->x_scale_factor = in_header->x_scale_factor;
    out_header->y_scale_factor = in_header->y_scale_factor;
    out_header->z_scale_factor = in_header->z_scale_factor;
    // A LAS reader computes integer * scale + offset. With the RTK origin as offset the integers
    // hold only the relative part: 12345 at scale 0.001 and offset 500000 reads as 500012.345.
    out_header->x_offset = origin.x();
    out_header->y_offset = origin.y();
    out_header->z_offset = origin.z();
  }
  // The points go to "<output>.part", which takes the output's name only
  // once complete: a failed conversion leaves no partial file under it.
  const fs::path target = ql::common::pathFromUtf8(output);
  // The suffix is added to the full name, so the part file lies in the output's folder and the
  // final rename stays within one file system.
  fs::path part = target;
  part += ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  bool ok = true;
  if (!out) {
    std::printf("create rtkfile error.\n");
    laszip_destroy(reader);
    laszip_destroy(writer);
    return;
  }
  if (laszip_open_writer_stream(writer, out, 0, 0))
    std::fprintf(stderr, "DLL ERROR: opening laszip writer for '%s'\n", output.c_str());

  const double sx = in_header->x_scale_factor, sy = in_header->y_scale_factor, sz = in_header->z_scale_factor;
  // The limits start reversed, so the first point replaces both of them.
  double min_x = DBL_MAX, min_y = DBL_MAX, min_z = DBL_MAX;
  double max_x = -DBL_MAX, max_y = -DBL_MAX, max_z = -DBL_MAX;
  // Counting starts at 1, so the messages give the point's position in the file.
  for (laszip_I64 n = 1; n <= count && ok; ++n) {
    if (laszip_read_point(reader)) {
      std::fprintf(stderr, "DLL ERROR: reading point %" PRId64 "\n", static_cast<std::int64_t>(n));
      ok = false;
      break;
    }
    laszip_F64 xyz[3];
    if (laszip_get_coordinates(reader, xyz)) {
      std::fprintf(stderr, "DLL ERROR: reading point coordinates %" PRId64 "\n", static_cast<std::int64_t>(n));
      ok = false;
      break;
    }
    std::printf("> %d, x: %f, y: %f, z: %f\r\n", static_cast<int>(n), xyz[0] - ox, xyz[1] - oy, xyz[2] - oz);
    const Eigen::Vector3d v = transformed(xyz[0], xyz[1], xyz[2], ox, oy, oz);
    // Starts from zeros: what is not copied below, such as classification and return number, is
    // zero in the output.
    laszip_point record{};
    // One coordinate that does not fit ends the whole conversion; the point is not simply left
    // out.
    if (!storedInteger(v.x(), sx, record.X) || !storedInteger(v.y(), sy, record.Y) ||
        !storedInteger(v.z(), sz, record.Z)) {
      std::fprintf(stderr, "DLL ERROR: writing point %" PRId64 "\ncoordinate out of range\n", static_cast<std::int64_t>(n));
      ok = false;
      break;
    }
    record.intensity = in_point->intensity;
    record.gps_time = in_point->gps_time;
    for (int c = 0; c < 4; ++c) record.rgb[c] = in_point->rgb[c];
    *out_point = record;
    // The header's limits are real coordinates, so the RTK origin is added here although the
    // record leaves it out.
    const double gx = v.x() + origin.x(), gy = v.y() + origin.y(), gz = v.z() + origin.z();
    min_x = std::min(min_x, gx), min_y = std::min(min_y, gy), min_z = std::min(min_z, gz);
    max_x = std::max(max_x, gx), max_y = std::max(max_y, gy), max_z = std::max(max_z, gz);
    if (laszip_write_point(writer)) {
      std::fprintf(stderr, "DLL ERROR: writing point %" PRId64 "\n", static_cast<std::int64_t>(n));
      ok = false;
      break;
    }
    laszip_update_inventory(writer);
  }
  // All points have been read by now, so a failure here is printed but does not spoil the output.
  if (laszip_close_reader(reader)) std::fputs("DLL ERROR: closing laszip reader\n", stderr);
  if (laszip_destroy(reader)) std::fputs("DLL ERROR: destroying laszip reader\n", stderr);
  // The limits must be in the header before the writer is closed.
  if (ok && out_header) {
    out_header->max_x = max_x, out_header->min_x = min_x;
    out_header->max_y = max_y, out_header->min_y = min_y;
    out_header->max_z = max_z, out_header->min_z = min_z;
  }
  // After a failure the writer is not closed properly, only destroyed, since the part file is
  // deleted anyway.
  if (ok && laszip_close_writer(writer)) {
    std::fputs("DLL ERROR: closing laszip writer\n", stderr);
    ok = false;
  }
  // The destroy call stands first in the condition so that it runs in either case; only the
  // message depends on ok.
  if (laszip_destroy(writer) && ok) {
    std::fputs("DLL ERROR: destroying laszip writer\n", stderr);
    ok = false;
  }
  out.flush();
  // Closing first brings out late write errors, such as a full disk, which the stream test below
  // then sees.
  out.close();
  std::error_code ec;
  if (ok && out) {
    // Replaces an existing output. The error code form reports a failure without throwing.
    fs::rename(part, target, ec);
    if (!ec) return;
  }
  // Reached after a failed conversion or rename: the part file goes, and an earlier output keeps
  // its content.
  fs::remove(part, ec);
}

// Turns the poses of a base-time text into a LAS point each. The text starts with one number that
// is passed over, followed by groups of seven: time, position and three angles. The angles are
// read only to reach the next group.
void Cloud_trans_convert::save_trajectory_from_basetime_file(const std::string& output, const std::string& base_time) {
  laszip_POINTER writer = nullptr;
  if (laszip_create(&writer)) {
    std::fputs("DLL ERROR: creating laszip writer\n", stderr);
    return;
  }
  laszip_header* header = nullptr;
  if (laszip_get_header_pointer(writer, &header)) std::fputs("DLL ERROR: getting header for laszip writer\n", stderr);
  laszip_point* point = nullptr;
  if (laszip_get_point_pointer(writer, &point)) {
    std::fputs("DLL ERROR: getting point pointer from laszip writer\n", stderr);
    laszip_destroy(writer);
    return;
  }
  const Eigen::Vector3d origin = rtk_origin();
  const Eigen::Vector3d slam = slam_origin();
  if (header) {
    header->point_data_format = 3;
    header->point_data_record_length = 34;
    // The same step is used for the integers in the loop, and the two must agree. It allows about
    // 214748 units to either side of the RTK origin.
    header->x_scale_factor = header->y_scale_factor = header->z_scale_factor = 0.0001;
    header->x_offset = origin.x();
    header->y_offset = origin.y();
    header->z_offset = origin.z();
  }
  // A path such as out.laz is written compressed, out.las uncompressed. The comparison is
  // case-sensitive.
  const bool compress = output.find(".laz") != std::string::npos;
  std::fprintf(stderr, "writing file '%s' %scompressed\n", output.c_str(), compress ? "" : "un");
  if (laszip_open_writer(writer, output.c_str(), compress ? 1 : 0)) {
    std::fprintf(stderr, "DLL ERROR: opening laszip writer for '%s'\n", output.c_str());
    laszip_destroy(writer);
    return;
  }
  std::ifstream in(ql::common::pathFromUtf8(base_time), std::ios::binary);
  double skipped = 0;
  in >> skipped;
  double min_x = DBL_MAX, min_y = DBL_MAX, min_z = DBL_MAX;
  double max_x = -DBL_MAX, max_y = -DBL_MAX, max_z = -DBL_MAX;
  std::uint32_t index = 0;
  // Ends at the end of the text or at the first group that is incomplete or not numeric. A text
  // that does not open gives no points.
  for (double t, x, y, z, roll, pitch, yaw; in >> t >> x >> y >> z >> roll >> pitch >> yaw; ++index) {
    const Eigen::Vector3d v = transformed(x, y, z, slam.x(), slam.y(), slam.z());
    laszip_point record{};
    // A position out of range ends the trajectory here, but the poses before it are kept, unlike
    // in the cloud conversion, which drops its file.
    if (!storedInteger(v.x(), 0.0001, record.X) || !storedInteger(v.y(), 0.0001, record.Y) ||
        !storedInteger(v.z(), 0.0001, record.Z))
      break;
    // The intensity carries the pose number in 16 bits, so pose 65536 starts again at 0.
    record.intensity = static_cast<laszip_U16>(index);
    record.rgb[0] = 220;
    record.gps_time = t;
    *point = record;
    const double gx = v.x() + origin.x(), gy = v.y() + origin.y(), gz = v.z() + origin.z();
    min_x = std::min(min_x, gx), min_y = std::min(min_y, gy), min_z = std::min(min_z, gz);
    max_x = std::max(max_x, gx), max_y = std::max(max_y, gy), max_z = std::max(max_z, gz);
    if (laszip_write_point(writer)) {
      laszipError(writer);
      laszip_destroy(writer);
      return;
    }
    laszip_update_inventory(writer);
  }
  // Without a point the limits would still hold their reversed starting values, so they are not
  // copied.
  if (header && index > 0) {
    header->max_x = max_x, header->min_x = min_x;
    header->max_y = max_y, header->min_y = min_y;
    header->max_z = max_z, header->min_z = min_z;
  }
  if (laszip_close_writer(writer)) std::fputs("DLL ERROR: closing laszip writer\n", stderr);
  if (laszip_destroy(writer)) std::fputs("DLL ERROR: destroying laszip writer\n", stderr);
}
