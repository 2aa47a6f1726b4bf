/*
 * Stores a cloud as LAS by running the caller's source twice: the first pass finds the lowest
 * corner, which fixes the header offsets, and the second turns each position into scaled integers
 * for the writer. The bytes go to a .part file beside the target, which takes the final name only
 * after a complete write. A failed write or rename removes it.
 */
#include "SurveyLas.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <system_error>

#include "common/Utf8Path.h"
#include "las/LasFormat.h"
#include "las/LasWriter.h"

namespace ql::survey::detail {
namespace fs = std::filesystem;

bool writeLasPoints(const fs::path& path, const LasPointSource& source, const char* system_identifier,
                    const char* generating_software, Eigen::Vector3d* offset, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
  source([&](const Eigen::Vector3d& p, const ql::las::LasPoint&) { lo = lo.cwiseMin(p); });
  // Without points lo is still infinite, and so would the offsets be.
  if (!std::isfinite(lo.x())) lo.setZero();
  // Rounds down to whole hundreds, below zero too: a lowest x of 1234.5 gives 1200, one of -30
  // gives -100. That 1234.5 is then stored as 34.5 / 0.001 = 34500.
  const Eigen::Vector3d off = (lo / 100.0).array().floor().matrix() * 100.0;
  if (offset) *offset = off;

  ql::las::LasHeader h;
  h.point_data_format = 3;
  h.point_data_record_length = ql::las::minimumRecordLength(3);
  h.x_scale_factor = h.y_scale_factor = h.z_scale_factor = 0.001;
  h.x_offset = off.x();
  h.y_offset = off.y();
  h.z_offset = off.z();
  std::snprintf(h.system_identifier, sizeof h.system_identifier, "%s", system_identifier);
  std::snprintf(h.generating_software, sizeof h.generating_software, "%s", generating_software);

  const std::string name = ql::common::pathToUtf8(path);
  fs::path tmp = path;
  tmp += ".part";
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot create " + ql::common::pathToUtf8(tmp));
  ql::las::LasWriter w;
  bool ok = w.open(out, h);
  source([&](const Eigen::Vector3d& position, const ql::las::LasPoint& fields) {
    // The source cannot be stopped midway, so after a failure the remaining points are passed
    // over.
    if (!ok) return;
    ql::las::LasPoint p = fields;
    p.X = ql::las::roundToInt32((position.x() - h.x_offset) / h.x_scale_factor);
    p.Y = ql::las::roundToInt32((position.y() - h.y_offset) / h.y_scale_factor);
    p.Z = ql::las::roundToInt32((position.z() - h.z_offset) / h.z_scale_factor);
    w.addToInventory(p);
    ok = w.writePoint(p);
  });
  ok = ok && w.close();
  // Closing flushes the last buffered bytes, so the check of the stream below also sees a disk
  // that fills up at the very end.
  out.close();
  std::error_code ec;
  if (!ok || !out) {
    fs::remove(tmp, ec);
    return fail("cannot write " + name + (w.error().empty() ? "" : ": " + w.error()));
  }
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail("cannot rename to " + name + ": " + ec.message());
  }
  return true;
}

}  // namespace ql::survey::detail
