/*
 * Builds the two inputs of a colouring run in memory. loadColoringPoints streams a LAS file
 * through a LasReader and converts each raw record to a ColoringPoint, while buildTrajectoryList
 * flattens the trajectory rows into plain number lists. setAllPointColors gives a loaded cloud one
 * uniform colour.
 */
#include "ColoringInputLists.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "common/Utf8Path.h"
#include "las/LasReader.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"

namespace cloudtint {

bool loadColoringPoints(std::wstring path, std::vector<ColoringPoint>& points, std::string* error) {
  points.clear();
  const std::string name = ql::common::wideToUtf8(path);
  auto failWith = [&](const std::string& reason) {
    // Points read before the failure are dropped and their memory is given back, so a caller never
    // sees a partial cloud.
    points.clear();
    points.shrink_to_fit();
    if (error)
      *error = name + ": " + reason;
    return false;
  };
  std::ifstream in(ql::common::pathFromWide(path), std::ios::binary);
  if (!in)
    return failWith("cannot open the file");
  ql::las::LasReader reader;
  if (!reader.open(in))
    return failWith(reader.error());
  const ql::las::LasHeader& header = reader.header();
  // Formats 6-10 keep the whole class byte apart; the record takes its low 5
  // bits like the 5-bit class of the older formats.
  const bool extendedClass = header.point_data_format >= 6;
  // The count in the header is trusted for the reservation only as far as the
  // file's size can hold it.
  std::error_code ec;
  const std::uintmax_t fileSize = std::filesystem::file_size(ql::common::pathFromWide(path), ec);
  // A failed size query or a zero record length gives 0, meaning no reservation; the list then
  // simply grows as points are added.
  const std::uint64_t fits =
      ec || header.point_data_record_length == 0 ? 0 : fileSize / header.point_data_record_length;
  points.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(reader.pointCount(), fits)));
  ql::las::LasPoint p;
  while (reader.readPoint(p)) {
    ColoringPoint c;
    // Raw integers become coordinates: X = 12345 with scale 0.0001 and offset 100 gives 101.2345.
    c.x = p.X * header.x_scale_factor + header.x_offset;
    c.y = p.Y * header.y_scale_factor + header.y_offset;
    c.z = p.Z * header.z_scale_factor + header.z_offset;
    c.intensity = p.intensity;
    c.pointSourceId = p.point_source_ID;
    c.gpsTime = p.gps_time;
    // Class 66 becomes 2, for example, because only the low five bits stay.
    c.classification = (extendedClass ? p.extended_classification : p.classification) & 31;
    c.red = p.rgb[0];
    c.green = p.rgb[1];
    c.blue = p.rgb[2];
    points.push_back(c);
  }
  // readPoint returns false both at the end of the points and on a failure; the error text tells
  // the two apart.
  if (!reader.error().empty())
    return failWith(reader.error());
  reader.close();
  return true;
}

void setAllPointColors(std::vector<ColoringPoint>& points, std::int32_t red, std::int32_t green, std::int32_t blue) {
  // OpenMP gets a signed counter, and each iteration writes only its own record, so the loop needs
  // no locking.
  const std::int64_t count = static_cast<std::int64_t>(points.size());
#pragma omp parallel for schedule(static)
  for (std::int64_t i = 0; i < count; ++i) {
    ColoringPoint& p = points[static_cast<std::size_t>(i)];
    p.red = red;
    p.green = green;
    p.blue = blue;
  }
}

TrajectoryList buildTrajectoryList(const Trajectory_info_qldata_pack& trajectory) {
  TrajectoryList list;
  list.reserve(trajectory.dq_trajectory_info_data.size() + 1);
  // The first entry holds a single value, so code that walks the poses must start at index 1.
  // Three rows give four entries.
  list.push_back({static_cast<double>(trajectory.base_time)});
  for (const Trajectory_info_file_cell& row : trajectory.dq_trajectory_info_data) {
    list.push_back({row.timestamp, row.x, row.y, row.z, row.quat.w(), row.quat.x(), row.quat.y(), row.quat.z()});
  }
  return list;
}

}  // namespace cloudtint
