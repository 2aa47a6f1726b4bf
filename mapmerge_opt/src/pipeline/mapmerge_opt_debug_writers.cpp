// Debug writers for callers that inspect intermediate data: a labelled cloud
// as a LAS file (the point's time in data[3] as its GPS time), pose lists as
// text files.
#include "mapmerge_opt/mapmerge_opt.h"

#include "pipeline/LaszipHandle.h"

#include "common/Utf8Path.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// LAS stores each coordinate as a 32-bit integer times this scale, so 12.34567 is kept as 123457
// and read back as 12.3457. With the zero offset used below, the range ends near 214748 either
// side of zero.
constexpr double kLasScale = 0.0001;
// Lies far outside ordinary coordinates, so the first point sets both ends of each axis: x = 5
// makes min_x and max_x 5.
constexpr float kBoundsStart = 1e8f;

std::string laszip_error(laszip_POINTER handle) {
  laszip_CHAR* text = nullptr;
  laszip_get_error(handle, &text);
  return text ? std::string(text) : std::string();
}

// A pose line "x y z qw qx qy qz" in the stream's current number format.
void write_pose(std::ostream& out, const Eigen::Isometry3d& pose) {
  const Eigen::Vector3d t = pose.translation();
  const Eigen::Quaterniond q(pose.rotation());
  // The scalar part goes first, unlike Eigen's own storage order; the identity rotation gives 1 0
  // 0 0.
  out << t.x() << ' ' << t.y() << ' ' << t.z() << ' ' << q.w() << ' ' << q.x() << ' ' << q.y() << ' ' << q.z();
}

}  // namespace

bool mapmerge_opt::write_clouds(const std::wstring& path, const pcl::PointCloud<pcl::PointXYZL>& cloud) {
  spdlog::info("map_clouds.size(): {}", cloud.size());
  spdlog::info("number_of_point_records: {}", cloud.size());
  // Written under a temporary name that takes the file's name only when
  // complete, so a failed write never leaves a half file in its place.
  const fs::path target = ql::common::pathFromWide(path);
  fs::path part = target;
  part += ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  if (!out) {
    spdlog::error("failed to open");
    return false;
  }
  // The order matters: the writer still refers to the stream, so it is destroyed before the stream
  // closes, and the file is closed before removal because Windows normally refuses to delete an
  // open one.
  const auto fail = [&](mapmerge::LaszipHandle& writer) {
    writer.destroy();
    out.close();
    std::error_code ec;
    fs::remove(part, ec);
    return false;
  };

  // Declared after out, so on return the handle goes before the stream it writes to.
  mapmerge::LaszipHandle writer;
  laszip_header* header = nullptr;
  if (laszip_create(&writer.handle) != 0 || laszip_get_header_pointer(writer.handle, &header) != 0) {
    std::cerr << "DLL ERROR: getting header pointer from laszip writer\n";
    return fail(writer);
  }
  header->version_major = 1;
  header->version_minor = 2;
  // Point format 3 carries GPS time and colour: 20 bytes of base fields, 8 of time and 6 of RGB
  // make the record length of 34.
  header->point_data_format = 3;
  header->point_data_record_length = 34;
  header->number_of_point_records = static_cast<std::uint32_t>(cloud.size());
  header->x_scale_factor = header->y_scale_factor = header->z_scale_factor = kLasScale;
  header->x_offset = header->y_offset = header->z_offset = 0.0;
  if (laszip_open_writer_stream(writer.handle, out, 0, 0) != 0) {
    spdlog::error("error1: {}", laszip_error(writer.handle));
    return fail(writer);
  }
  laszip_point* point = nullptr;
  if (laszip_get_point_pointer(writer.handle, &point) != 0) {
    spdlog::error("error2: {}", laszip_error(writer.handle));
    return fail(writer);
  }

  float min_x = kBoundsStart, min_y = kBoundsStart, min_z = kBoundsStart;
  float max_x = -kBoundsStart, max_y = -kBoundsStart, max_z = -kBoundsStart;
  for (const pcl::PointXYZL& p : cloud.points) {
    const laszip_F64 coordinates[3] = {p.x, p.y, p.z};
    if (laszip_set_coordinates(writer.handle, coordinates) != 0) {
      spdlog::error("error3: {}", laszip_error(writer.handle));
      return fail(writer);
    }
    // point is the writer's own record, reused for each point, so coordinates and time must both
    // be set before the write below.
    point->gps_time = p.data[3];
    if (laszip_write_point(writer.handle) != 0) {
      spdlog::error("error4: {}", laszip_error(writer.handle));
      return fail(writer);
    }
    min_x = std::min(min_x, p.x);
    min_y = std::min(min_y, p.y);
    min_z = std::min(min_z, p.z);
    max_x = std::max(max_x, p.x);
    max_y = std::max(max_y, p.y);
    max_z = std::max(max_z, p.z);
  }
  header->min_x = min_x;
  header->min_y = min_y;
  header->min_z = min_z;
  header->max_x = max_x;
  header->max_y = max_y;
  header->max_z = max_z;
  if (laszip_close_writer(writer.handle) != 0) {
    spdlog::error("error5: {}", laszip_error(writer.handle));
    return fail(writer);
  }
  // destroy() clears the handle before it tries, so the second destroy inside fail() does nothing.
  if (!writer.destroy()) return fail(writer);
  out.close();
  std::error_code ec;
  // A close that cannot flush marks the stream as failed, which skips the rename. The comma makes
  // ec the tested value, as this rename returns nothing.
  if (!out || (fs::rename(part, target, ec), ec)) {
    spdlog::error("failed to write {}", ql::common::pathToUtf8(target));
    fs::remove(part, ec);
    return false;
  }
  return true;
}

// The stream keeps its default six significant digits, so 1234.5678 is written as 1234.57.
void mapmerge_opt::write_poses(const std::wstring& path, const std::deque<Eigen::Isometry3d>& poses) {
  std::ofstream out(ql::common::pathFromWide(path), std::ios::trunc);
  if (!out) return;
  for (const Eigen::Isometry3d& pose : poses) {
    write_pose(out, pose);
    out << '\n';
  }
}

void mapmerge_opt::write_poses_for_each_data(const std::wstring& path, const double& base_time,
                                             const std::vector<double>& times,
                                             const std::vector<Eigen::Isometry3d>& poses) {
  std::ofstream out(ql::common::pathFromWide(path), std::ios::trunc);
  if (!out) return;
  // The fixed four decimals stay in force for the later lines, including what write_pose prints:
  // 12.5 becomes 12.5000.
  out << std::fixed << std::setprecision(4) << base_time << '\n';
  // A pose without its time has no line to go on.
  if (times.size() < poses.size())
    spdlog::warn("write_poses_for_each_data: {} times for {} poses; the poses without a time are left out",
                 times.size(), poses.size());
  // Surplus times are dropped without a warning: 5 times and 3 poses give 3 lines.
  const std::size_t n = std::min(times.size(), poses.size());
  for (std::size_t k = 0; k < n; ++k) {
    out << times[k] << ' ';
    write_pose(out, poses[k]);
    out << '\n';
  }
}
