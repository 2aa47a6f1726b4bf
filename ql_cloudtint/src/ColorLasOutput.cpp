/*
 * Writes the coloured cloud to disk as one LAS file and reports success only once that file is
 * whole. saveColorLas rejects unsuitable input, fixes the header from the first point, then turns
 * each coordinate into an integer step with quantise and streams the records through a LasWriter.
 * All output goes to a ".part" file beside the target; the rename at the end is the only step that
 * touches the target name.
 */
#include "ColorLasOutput.h"

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/Utf8Path.h"
#include "las/LasHeader.h"
#include "las/LasPoint.h"
#include "las/LasWriter.h"

namespace cloudtint {
namespace {

constexpr double kScale = 0.0001;

// (value - offset) / scale rounded half away from zero; false when the result
// does not fit the signed 32-bit coordinate (NaN included).
bool quantise(double value, double offset, std::int32_t& out) {
  const double steps = (value - offset) / kScale;
  // The half step is added away from the offset and the cast then cuts the fraction. With offset
  // 10, 10.00026 gives 2.6 + 0.5 = 3.1, stored as 3, and 9.99974 gives -3.1, stored as -3.
  const double rounded = value >= offset ? steps + 0.5 : steps - 0.5;
  // The bounds lie one past the integer range because the cast truncates: 2147483647.9 still fits
  // as 2147483647. The test is written in the positive so that NaN fails it, and it must come
  // before the cast.
  if (!(rounded < 2147483648.0 && rounded > -2147483649.0))
    return false;
  out = static_cast<std::int32_t>(rounded);
  return true;
}

bool endsWith(const std::string& text, const char* suffix) {
  const std::string s(suffix);
  return text.size() >= s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

}  // namespace

bool saveColorLas(const std::vector<ColoringPoint>& points, std::wstring path, std::string* error) {
  namespace fs = std::filesystem;
  const std::string name = ql::common::wideToUtf8(path);
  auto failWith = [&](const std::string& reason) {
    if (error)
      *error = name + ": " + reason;
    return false;
  };
  if (points.empty())
    return failWith("no points to write");
  if (endsWith(name, ".laz") || endsWith(name, ".LAZ"))
    return failWith("compressed LAS (LAZ) is not written");

  ql::las::LasHeader header;
  header.version_major = 1;
  header.version_minor = 2;
  header.header_size = 227;
  header.offset_to_point_data = 227;
  header.number_of_variable_length_records = 0;
  header.point_data_format = 3;
  header.point_data_record_length = 34;
  header.x_scale_factor = header.y_scale_factor = header.z_scale_factor = kScale;
  const ColoringPoint& first = points.front();
  // Runs before the casts to int32 below, which are undefined for values out of range; NaN and
  // infinity fail here too.
  for (double v : {first.x, first.y, first.z}) {
    if (!(std::fabs(v) < 2147483648.0))
      return failWith("first point's coordinate does not give a 32-bit offset");
  }
  // Whole-number offsets near the cloud keep the steps small: a first x of 512345.678 gives the
  // offset 512345.
  header.x_offset = static_cast<double>(static_cast<std::int32_t>(first.x));
  header.y_offset = static_cast<double>(static_cast<std::int32_t>(first.y));
  header.z_offset = static_cast<double>(static_cast<std::int32_t>(first.z));

  const fs::path target = ql::common::pathFromWide(path);
  fs::path temp = target;
  temp += ".part";
  auto discard = [&](const std::string& reason) {
    std::error_code ec;
    fs::remove(temp, ec);
    return failWith(reason);
  };
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out)
      return failWith("cannot create the file");
    ql::las::LasWriter writer;
    if (!writer.open(out, header))
      return discard(writer.error());
    ql::las::LasPoint p;
    p.return_number = 1;
    p.number_of_returns = 1;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const ColoringPoint& c = points[i];
      if (!quantise(c.x, header.x_offset, p.X) || !quantise(c.y, header.y_offset, p.Y) ||
          !quantise(c.z, header.z_offset, p.Z)) {
        // Writer and stream are closed before discard, since Windows does not delete a file that
        // is still open.
        writer.close();
        out.close();
        return discard("point " + std::to_string(i) + " lies farther than 214748.3647 from the offset");
      }
      p.intensity = static_cast<std::uint16_t>(c.intensity);
      p.point_source_ID = static_cast<std::uint16_t>(c.pointSourceId);
      p.gps_time = c.gpsTime;
      p.classification = static_cast<std::uint8_t>(c.classification & 31);
      p.rgb[0] = static_cast<std::uint16_t>(c.red);
      p.rgb[1] = static_cast<std::uint16_t>(c.green);
      p.rgb[2] = static_cast<std::uint16_t>(c.blue);
      if (!writer.writePoint(p))
        break;  // the failure is reported by close
      writer.addToInventory(p);
    }
    // The writer closes while its stream is still open. The stream's state is tested after its own
    // close, so a failed final flush also counts as a write error.
    const bool closed = writer.close();
    out.close();
    if (!closed)
      return discard(writer.error());
    if (!out)
      return discard("write error");
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec)
    return discard("cannot rename the written file: " + ec.message());
  return true;
}

}  // namespace cloudtint
