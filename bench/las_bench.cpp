// Writes and reads a trajectory-sized LAS file (point format 3) through both
// LAS front ends and prints the throughput in points per second.
//   las_bench [path [points]]   (defaults: /tmp/las_bench.las, 10000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "las/laszip_api.h"
#include "las/liblas/ReaderFactory.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* what, std::uint64_t points, double seconds, std::uint64_t bytes) {
  std::printf("%-34s %10.3f s  %12.0f points/s  %8.1f MB/s\n", what, seconds, points / seconds,
              bytes / seconds / 1e6);
}

bool writeFile(const std::string& path, std::uint64_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  laszip_POINTER w = nullptr;
  laszip_header* h = nullptr;
  laszip_point* p = nullptr;
  if (laszip_create(&w) || laszip_get_header_pointer(w, &h) || laszip_get_point_pointer(w, &p)) return false;
  h->point_data_format = 3;
  h->point_data_record_length = 34;
  h->number_of_point_records = static_cast<laszip_U32>(n);
  h->x_scale_factor = h->y_scale_factor = h->z_scale_factor = 0.0001;
  h->x_offset = 500000;
  h->y_offset = 4000000;
  bool ok = laszip_open_writer_stream(w, out, 0, 0) == 0;
  for (std::uint64_t k = 0; ok && k < n; ++k) {
    p->X = static_cast<laszip_I32>(k % 1000000);
    p->Y = static_cast<laszip_I32>(k / 7);
    p->Z = static_cast<laszip_I32>(k % 30000);
    p->gps_time = 1.0e5 + k * 0.005;
    p->intensity = static_cast<laszip_U16>(k);
    p->rgb[0] = p->rgb[1] = p->rgb[2] = static_cast<laszip_U16>(k >> 3);
    ok = laszip_write_point(w) == 0 && laszip_update_inventory(w) == 0;
  }
  ok = laszip_close_writer(w) == 0 && ok;
  laszip_destroy(w);
  out.close();
  return ok && !out.fail();
}

bool readHandleApi(const std::string& path, std::uint64_t& n, double& checksum) {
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

bool readReaderApi(const std::string& path, std::uint64_t& n, double& checksum) {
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

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/las_bench.las";
  const std::uint64_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000000ull;

  auto start = Clock::now();
  if (!writeFile(path, n)) {
    std::fprintf(stderr, "writing %s failed\n", path.c_str());
    return 1;
  }
  const double writeSeconds = secondsSince(start);
  const std::uint64_t bytes = std::filesystem::file_size(path);
  std::printf("%s: %llu points, %llu bytes\n", path.c_str(), static_cast<unsigned long long>(n),
              static_cast<unsigned long long>(bytes));
  report("write (handle API, inventory)", n, writeSeconds, bytes);

  std::uint64_t got = 0;
  double sumA = 0, sumB = 0;
  start = Clock::now();
  if (!readHandleApi(path, got, sumA) || got != n) {
    std::fprintf(stderr, "reading %s with the handle API failed\n", path.c_str());
    return 1;
  }
  report("read (handle API, coordinates)", n, secondsSince(start), bytes);

  start = Clock::now();
  if (!readReaderApi(path, got, sumB) || got != n) {
    std::fprintf(stderr, "reading %s with the reader API failed\n", path.c_str());
    return 1;
  }
  report("read (reader API, GetX/Y/Z)", n, secondsSince(start), bytes);
  if (sumA != sumB) {
    std::fprintf(stderr, "the two readers disagree\n");
    return 1;
  }
  return 0;
}
