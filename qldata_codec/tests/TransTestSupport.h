#pragma once
// Helpers of the transformation tests: containers built from packs, packs
// read back from containers, and an independent byte-level reader of the
// LAS 1.2 files the library writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PackTestSupport.h"
#include "TestSupport.h"
#include "common/ByteOrder.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"

namespace qltest {

// Writes the pack as a container `name` inside `dir` (through a work folder
// of its own) and returns its wide path.
inline std::wstring writeContainer(const ScratchDir& dir, const std::string& name, Qldata_pack& pack) {
  const fs::path work = dir / (name + ".work");
  fs::create_directories(work);
  const std::wstring out = dir.w(name);
  EXPECT_TRUE(pack.encode_to_qldata(out, ql::common::pathToWide(work))) << name;
  fs::remove_all(work);
  return out;
}

// The container's content as a pack (decoded in a fresh folder).
inline Qldata_pack readContainer(const ScratchDir& dir, const std::wstring& qldata) {
  static int n = 0;
  const fs::path work = dir / ("read" + std::to_string(n++));
  fs::create_directories(work);
  return Qldata_pack(qldata, ql::common::pathToWide(work));
}

inline std::vector<std::uint64_t> typesOf(const Qldata_pack& pack) {
  std::vector<std::uint64_t> types;
  for (const auto& [type, sub] : pack.sub_packs) types.push_back(type);
  return types;
}

// LAS 1.2 point format 3 as laid out in the file.
struct RawLasPoint {
  std::int32_t X, Y, Z;
  std::uint16_t intensity;
  double gps_time;
  std::uint16_t red, green, blue;
};
struct RawLas {
  std::uint8_t version_major = 0, version_minor = 0, format = 0;
  std::uint16_t record_length = 0;
  std::uint32_t offset_to_points = 0, count = 0;
  double scale[3] = {}, offset[3] = {};
  double max[3] = {}, min[3] = {};
  std::vector<RawLasPoint> points;
};

template <class T>
T le(const std::string& b, std::size_t at) {
  return ql::common::load_le<T>(b.data() + at);
}

inline RawLas readRawLas(const fs::path& p) {
  const std::string b = readFile(p);
  RawLas r;
  if (b.size() < 227 || b.compare(0, 4, "LASF") != 0) return r;
  r.version_major = le<std::uint8_t>(b, 24);
  r.version_minor = le<std::uint8_t>(b, 25);
  r.offset_to_points = le<std::uint32_t>(b, 96);
  r.format = le<std::uint8_t>(b, 104);
  r.record_length = le<std::uint16_t>(b, 105);
  r.count = le<std::uint32_t>(b, 107);
  for (int i = 0; i < 3; ++i) {
    r.scale[i] = le<double>(b, 131 + 8 * i);
    r.offset[i] = le<double>(b, 155 + 8 * i);
    r.max[i] = le<double>(b, 179 + 16 * i);
    r.min[i] = le<double>(b, 187 + 16 * i);
  }
  for (std::size_t at = r.offset_to_points; r.record_length >= 34 && at + r.record_length <= b.size();
       at += r.record_length) {
    RawLasPoint q;
    q.X = le<std::int32_t>(b, at);
    q.Y = le<std::int32_t>(b, at + 4);
    q.Z = le<std::int32_t>(b, at + 8);
    q.intensity = le<std::uint16_t>(b, at + 12);
    q.gps_time = le<double>(b, at + 20);
    q.red = le<std::uint16_t>(b, at + 28);
    q.green = le<std::uint16_t>(b, at + 30);
    q.blue = le<std::uint16_t>(b, at + 32);
    r.points.push_back(q);
  }
  return r;
}

inline Point_qldata_cell lasPoint(double t, double x, double y, double z, double intensity = 7) {
  Point_qldata_cell p;
  p.gps_time = t;
  p.x = x;
  p.y = y;
  p.z = z;
  p.red = 10;
  p.green = 20;
  p.blue = 30;
  p.nir = 0;
  p.intensity = intensity;
  return p;
}

// A trajectory LAS sub-pack with the given offsets and scale and points held
// relative to the offsets.
inline Trajectory_las_qldata_pack lasPack(double ox, double oy, double oz, double scale,
                                          const std::vector<Point_qldata_cell>& points) {
  Trajectory_las_qldata_pack p;
  p.offset_x = ox;
  p.offset_y = oy;
  p.offset_z = oz;
  p.scale_x = p.scale_y = p.scale_z = scale;
  p.dq_point_cell.assign(points.begin(), points.end());
  p.flush_min_max();
  return p;
}

}  // namespace qltest
