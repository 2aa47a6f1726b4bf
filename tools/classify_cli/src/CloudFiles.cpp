/*
 * Loads LAS or PLY clouds into memory and writes a classified cloud back as LAS. readCloud picks a
 * reader by file extension and returns either a cloud or an error text, along with the offset and
 * colour depth, and for LAS the scale, that writeClassifiedLas takes as its layout. LAS
 * coordinates are held as floats relative to the file's offsets, with the negated offsets as the
 * cloud's global shift, which the writer undoes. Scalar fields are matched by name, so reader and
 * writer must agree on "Intensity", "Classification" and "GpsTime". Output goes to a temporary
 * file that is renamed once complete.
 */
#include "classify_cli/CloudFiles.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cmath>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>

#include <pcl/PCLPointCloud2.h>
#include <pcl/io/ply_io.h>

#include "common/Utf8Path.h"
#include "las/LasFormat.h"
#include "las/LasReader.h"
#include "las/LasWriter.h"
#include "pcl2vk.h"
#include "vkPointCloud.h"

namespace ql::classify_cli {
namespace fs = std::filesystem;

namespace {

// Lower-cased so that "SCAN.LAS" and "scan.las" take the same branch in readCloud. The unsigned
// char parameter matters because tolower is undefined for negative char values.
std::string lowerExtension(const fs::path& path) {
  std::string e = path.extension().string();
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return e;
}

bool formatHasColour(std::uint8_t format) { return format == 2 || format == 3 || format == 5 || format >= 7; }
bool formatHasTime(std::uint8_t format) { return format == 1 || format >= 3; }

// Reads the points once into the cloud and side vectors, and only then builds the scalar fields,
// because the GPS time shift and the colour depth depend on all values. r.cloud is set at the very
// end, so an early return carries an error and no cloud.
CloudRead readLas(const fs::path& path, bool withClassification) {
  CloudRead r;
  const std::string name = ql::common::pathToUtf8(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec;
    r.error = name + ": " + (fs::exists(path, ec) ? "cannot be opened" : "no such file");
    return r;
  }
  ql::las::LasReader reader;
  if (!reader.open(in)) {
    r.error = name + ": " + reader.error();
    return r;
  }
  const ql::las::LasHeader& h = reader.header();
  const std::uint64_t count = reader.pointCount();
  // The cloud is reserved and indexed with unsigned, so a larger count would be cut off by the
  // cast below.
  if (count > std::numeric_limits<unsigned>::max()) {
    r.error = name + ": too many points for one cloud";
    return r;
  }
  r.layout.scale[0] = h.x_scale_factor;
  r.layout.scale[1] = h.y_scale_factor;
  r.layout.scale[2] = h.z_scale_factor;
  r.layout.offset[0] = h.x_offset;
  r.layout.offset[1] = h.y_offset;
  r.layout.offset[2] = h.z_offset;
  const bool colour = formatHasColour(h.point_data_format);
  const bool time = formatHasTime(h.point_data_format);

  auto cloud = std::make_unique<vkPointCloud>(QString::fromStdString(path.stem().u8string()));
  cloud->setGlobalShift(-h.x_offset, -h.y_offset, -h.z_offset);
  std::vector<float> intensity, classes;
  std::vector<double> times;
  std::vector<std::uint16_t> rgb;
  try {
    // The reader has checked the count against the file's size.
    cloud->reserve(static_cast<unsigned>(count));
    intensity.reserve(count);
    if (withClassification) classes.reserve(count);
    if (time) times.reserve(count);
    if (colour) rgb.reserve(3 * count);
    ql::las::LasPoint p;
    while (reader.readPoint(p)) {
      // Stored relative to the offsets: X * scale is exact in double and keeps
      // millimetres in float far from the origin.
      cloud->addPoint(CCVector3(static_cast<float>(p.X * h.x_scale_factor), static_cast<float>(p.Y * h.y_scale_factor),
                                static_cast<float>(p.Z * h.z_scale_factor)));
      intensity.push_back(p.intensity);
      // Formats 6 and up keep the class in a full byte, the older ones in five bits, hence the two
      // members.
      if (withClassification)
        classes.push_back(h.point_data_format >= 6 ? p.extended_classification : p.classification);
      if (time) times.push_back(p.gps_time);
      if (colour) rgb.insert(rgb.end(), {p.rgb[0], p.rgb[1], p.rgb[2]});
    }
    // The loop ends both after the last point and on a read failure; only the error text tells
    // them apart.
    if (!reader.error().empty()) {
      r.error = name + ": " + reader.error();
      return r;
    }
    // Expects one value per point, in the order the points were added. The shift is only recorded
    // here, so the caller must already have subtracted it. A null field is treated as lack of
    // memory and ends in the catch below.
    auto addField = [&](const char* fieldName, const std::vector<float>& values, double shift) {
      const int index = cloud->addScalarField(fieldName);
      vkScalarField* f = cloud->getScalarField(index);
      if (!f) throw std::bad_alloc();
      for (std::size_t i = 0; i < values.size(); ++i) f->setValue(i, values[i]);
      f->setGlobalShift(shift);
      f->computeMinAndMax();
    };
    addField("Intensity", intensity, 0.0);
    if (withClassification) addField("Classification", classes, 0.0);
    if (time) {
      // A float is too coarse for large GPS times, so the whole seconds of the smallest are taken
      // off: 400000.25 and 400003.5 become 0.25 and 3.5 with a shift of 400000. A NaN never
      // replaces the minimum, as its comparison is false; without a finite minimum the shift is 0.
      double smallest = std::numeric_limits<double>::infinity();
      for (double t : times) smallest = std::min(smallest, t);
      const double shift = std::isfinite(smallest) ? std::floor(smallest) : 0.0;
      std::vector<float> stored(times.size());
      for (std::size_t i = 0; i < times.size(); ++i) stored[i] = static_cast<float>(times[i] - shift);
      addField("GpsTime", stored, shift);
    }
    if (colour) {
      // The depth is judged from the largest channel of the entire cloud, since 8-bit colours may
      // sit in the 16-bit fields: with a maximum of 200 values are kept as they are, while 51400
      // makes the cloud wide and is itself shifted down to 200.
      const bool wide = !rgb.empty() && *std::max_element(rgb.begin(), rgb.end()) > 255;
      r.layout.colour16 = wide;
      for (unsigned i = 0; i < cloud->size(); ++i) {
        auto c = [&](int k) { return static_cast<unsigned char>(wide ? rgb[3 * i + k] >> 8 : rgb[3 * i + k]); };
        cloud->setPointColor(i, vkColor::Rgb(c(0), c(1), c(2)));
      }
    }
  } catch (const std::bad_alloc&) {
    r.error = name + ": not enough memory";
    return r;
  }
  r.cloud = std::move(cloud);
  return r;
}

CloudRead readPly(const fs::path& path) {
  CloudRead r;
  const std::string name = ql::common::pathToUtf8(path);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    r.error = name + ": no such file";
    return r;
  }
  pcl::PCLPointCloud2 blob;
  pcl::PLYReader reader;
  // The PLY reader can report failure by a negative result or by throwing; both end as an error
  // text.
  try {
    if (reader.read(path.string(), blob) < 0) {
      r.error = name + ": not a readable PLY file";
      return r;
    }
  } catch (const std::exception& e) {
    r.error = name + ": " + e.what();
    return r;
  }
  std::unique_ptr<vkPointCloud> cloud(pcl2vk::Convert(blob));
  if (!cloud) {
    r.error = name + ": the PLY file has no x, y and z";
    return r;
  }
  r.layout.colour16 = false;
  // Same sign rule as in readLas: a global shift of -500000 gives a layout offset of 500000.
  for (int k = 0; k < 3; ++k) r.layout.offset[k] = -cloud->getGlobalShift()[k];
  r.cloud = std::move(cloud);
  return r;
}

}  // namespace

CloudRead readCloud(const fs::path& path, bool withClassification) {
  const std::string e = lowerExtension(path);
  // Refused by extension alone, before the file is touched, so a missing .laz gets this message
  // too.
  if (e == ".laz") {
    CloudRead r;
    r.error = ql::common::pathToUtf8(path) + ": " + ql::las::LasReader::kCompressedError;
    return r;
  }
  if (e == ".las") return readLas(path, withClassification);
  if (e == ".ply") {
    CloudRead r = readPly(path);
    // A PLY's own classes are not the job's to keep.
    if (r.cloud && !withClassification) {
      const int index = r.cloud->getScalarFieldIndexByName("Classification");
      if (index >= 0) r.cloud->deleteScalarField(index);
    }
    return r;
  }
  CloudRead r;
  r.error = ql::common::pathToUtf8(path) + ": not a .las or .ply file";
  return r;
}

// Truncates and clamps to 0..31, the range of the five-bit class field in the formats written
// below: 3.9 gives 3 and 40 gives 31. Both bounds are tested before the cast, which is undefined
// for a float outside the target's range.
std::uint8_t lasClassOf(float value) {
  if (!(value > 0.0f)) return 0;  // NaN and everything up to 0
  if (value >= 31.0f) return 31;
  return static_cast<std::uint8_t>(value);
}

// Stays in the target's folder so that the later rename does not cross file systems: "out/b.las"
// in process 42 gives "out/.b.las.part-42". Two writes of one path within the same process would
// share the name.
fs::path temporaryNameOf(const fs::path& path) {
  fs::path tmp = path.parent_path() / ("." + path.filename().u8string() + ".part-" + std::to_string(::getpid()));
  return tmp;
}

// classCounts is filled only on success and counts the classes as stored, after lasClassOf.
// Without a "Classification" field every point gets class 0.
bool writeClassifiedLas(const vkPointCloud& cloud, const LasLayout& layout, const fs::path& path,
                        std::map<int, std::uint64_t>* classCounts, std::string* error) {
  const std::string name = ql::common::pathToUtf8(path);
  auto fail = [&](const std::string& why) {
    if (error) *error = name + ": " + why;
    return false;
  };
  const vkScalarField* classes = cloud.getScalarField(cloud.getScalarFieldIndexByName("Classification"));
  const vkScalarField* intensity = cloud.getScalarField(cloud.getScalarFieldIndexByName("Intensity"));
  const vkScalarField* times = cloud.getScalarField(cloud.getScalarFieldIndexByName("GpsTime"));
  const vkScalarField* sourceIds =
      layout.sourceIdField.empty() ? nullptr : cloud.getScalarField(cloud.getScalarFieldIndexByName(layout.sourceIdField));
  const bool colour = cloud.hasColors();

  ql::las::LasHeader h;
  // Formats 1 and 3 both carry GPS time; 3 adds RGB.
  h.point_data_format = colour ? 3 : 1;
  h.point_data_record_length = ql::las::minimumRecordLength(h.point_data_format);
  h.x_scale_factor = layout.scale[0];
  h.y_scale_factor = layout.scale[1];
  h.z_scale_factor = layout.scale[2];
  h.x_offset = layout.offset[0];
  h.y_offset = layout.offset[1];
  h.z_offset = layout.offset[2];
  std::snprintf(h.generating_software, sizeof h.generating_software, "%s", layout.software.c_str());

  const fs::path tmp = temporaryNameOf(path);
  std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
  if (!out) return fail("cannot be created (" + std::string(std::strerror(errno)) + ")");
  std::map<int, std::uint64_t> counts;
  ql::las::LasWriter w;
  bool ok = w.open(out, h);
  const CCVector3d& shift = cloud.getGlobalShift();
  const double scale = cloud.getGlobalScale();
  // NaN and negative values give 0, large ones 65535, and the rest is rounded: 99.6 gives 100.
  auto clampU16 = [](double v) -> std::uint16_t {
    if (!(v > 0.0)) return 0;
    return v >= 65535.0 ? 65535 : static_cast<std::uint16_t>(std::lround(v));
  };
  for (unsigned i = 0; ok && i < cloud.size(); ++i) {
    const CCVector3* s = cloud.getPoint(i);
    ql::las::LasPoint p;
    // Back to global coordinates, then to the file's integers. With a global scale of 1, a stored
    // x of 12.34 and a shift of -500000 give 500012.34; with offset 500000 and scale factor 0.01
    // that is written as 1234.
    const double gx = s->x / scale - shift.x, gy = s->y / scale - shift.y, gz = s->z / scale - shift.z;
    p.X = ql::las::roundToInt32((gx - h.x_offset) / h.x_scale_factor);
    p.Y = ql::las::roundToInt32((gy - h.y_offset) / h.y_scale_factor);
    p.Z = ql::las::roundToInt32((gz - h.z_offset) / h.z_scale_factor);
    if (intensity) p.intensity = clampU16(intensity->trueValue(i));
    p.classification = classes ? lasClassOf(classes->getValue(i)) : 0;
    if (times) p.gps_time = times->trueValue(i);
    // Truncated first so that clampU16 has no fraction to round: 7.9 is stored as 7, not 8.
    if (sourceIds) p.point_source_ID = clampU16(std::trunc(sourceIds->trueValue(i)));
    if (colour) {
      const vkColor::Rgba c = cloud.getPointColor(i);
      // 257 spreads 8 bits over the full 16: 255 becomes 65535, and 200 becomes 51400, which
      // readLas shifts back to 200.
      const unsigned f = layout.colour16 ? 257u : 1u;
      p.rgb[0] = static_cast<std::uint16_t>(c.r * f);
      p.rgb[1] = static_cast<std::uint16_t>(c.g * f);
      p.rgb[2] = static_cast<std::uint16_t>(c.b * f);
    }
    p.return_number = p.number_of_returns = 1;
    ++counts[p.classification];
    w.addToInventory(p);
    ok = w.writePoint(p);
  }
  // close() stands first so that it also runs after a failed point; the other way round && would
  // skip it.
  ok = w.close() && ok;
  out.close();
  std::error_code ec;
  // The stream is tested after out.close() because buffered bytes may fail only when they are
  // flushed.
  if (!ok || !out) {
    const std::string why = w.error().empty() ? std::string("write failed") : w.error();
    fs::remove(tmp, ec);
    return fail(why);
  }
  // Comes after the close, so that only a completely written file appears under path.
  fs::rename(tmp, path, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail("cannot be renamed into place (" + ec.message() + ")");
  }
  if (classCounts) *classCounts = std::move(counts);
  return true;
}

}  // namespace ql::classify_cli
