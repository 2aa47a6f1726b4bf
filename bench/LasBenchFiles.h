/*
 * Writes a LAS file of synthetic points and reads it back in two ways, through the laszip handle
 * calls and through the liblas reader. Both readers report the point count and add x, y, z and
 * time of each point to checksum, so their results can be compared. They set n themselves but only
 * add to checksum, so the caller must initialise it. Failure is reported by returning false.
 */
#pragma once
// The trajectory-sized LAS file the benchmarks write (point format 3) and its
// reading through both LAS front ends.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "las/laszip_api.h"
#include "las/liblas/ReaderFactory.h"

namespace bench {

inline bool writeFile(const std::string& path, std::uint64_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  laszip_POINTER w = nullptr;
  laszip_header* h = nullptr;
  laszip_point* p = nullptr;
  if (laszip_create(&w) || laszip_get_header_pointer(w, &h) || laszip_get_point_pointer(w, &p)) return false;
  h->point_data_format = 3;
  // Format 3 takes 20 bytes for the basic fields, 8 for GPS time and 6 for RGB.
  h->point_data_record_length = 34;
  h->number_of_point_records = static_cast<laszip_U32>(n);
  h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.0001;
  h->x_offset = 500000;
  h->y_offset = 4000000;
  bool ok = laszip_open_writer_stream(w, out, 0, 0) == 0;
  for (std::uint64_t k = 0; ok && k < n; ++k) {
    // The raw integers become coordinates by scale and offset: k = 1234567 gives X = 234567, which
    // reads as 500000 + 23.4567 = 500023.4567.
    p->X = static_cast<laszip_I32>(k % 1000000);
    p->Y = static_cast<laszip_I32>(k / 7);
    p->Z = static_cast<laszip_I32>(k % 30000);
    p->gps_time = 1.0e5 + k * 0.005;
    p->intensity = static_cast<laszip_U16>(k);
    p->rgb[0] = p->rgb[1] = p->rgb[2] = static_cast<laszip_U16>(k >> 3);
    ok = laszip_write_point(w) == 0 && laszip_update_inventory(w) == 0;
  }
  // The close comes first in the expression so that it also runs after a failed write.
  ok = laszip_close_writer(w) == 0 && ok;
  laszip_destroy(w);
  // Closing flushes the stream, so a write error that shows up only then is still caught by
  // fail().
  out.close();
  return ok && !out.fail();
}

inline bool readHandleApi(const std::string& path, std::uint64_t& n, double& checksum) {
  std::ifstream in(path, std::ios::binary);
  laszip_POINTER r = nullptr;
  laszip_header* h = nullptr;
  laszip_point* p = nullptr;
  if (laszip_create(&r) || laszip_open_reader_stream(r, in, nullptr) || laszip_get_header_pointer(r, &h) ||
      laszip_get_point_pointer(r, &p)) {
    return false;
  }
  n = h->pointCount();
  double xyz[3];
  for (std::uint64_t k = 0; k < n; ++k) {
    if (laszip_read_point(r) || laszip_get_coordinates(r, xyz)) return false;
    checksum += xyz[0] + xyz[1] + xyz[2] + p->gps_time;
  }
  return laszip_close_reader(r) == 0 && laszip_destroy(r) == 0;
}

inline bool readReaderApi(const std::string& path, std::uint64_t& n, double& checksum) {
  std::ifstream in(path, std::ios::binary);
  try {
    liblas::ReaderFactory factory;
    liblas::Reader reader = factory.CreateWithStream(in);
    n = 0;
    while (reader.ReadNextPoint()) {
      const liblas::Point& p = reader.GetPoint();
      checksum += p.GetX() + p.GetY() + p.GetZ() + p.GetTime();
      ++n;
    }
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return false;
  }
}

}  // namespace bench
