// Writes and reads a trajectory-sized LAS file (point format 3) through both
// LAS front ends and prints the throughput in points per second.
//   las_bench [path [points]]   (defaults: /tmp/las_bench.las, 10000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "LasBenchFiles.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* what, std::uint64_t points, double seconds, std::uint64_t bytes) {
  std::printf("%-34s %10.3f s  %12.0f points/s  %8.1f MB/s\n", what, seconds, points / seconds,
              bytes / seconds / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/las_bench.las";
  const std::uint64_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000000ull;

  auto start = Clock::now();
  if (!bench::writeFile(path, n)) {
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
  if (!bench::readHandleApi(path, got, sumA) || got != n) {
    std::fprintf(stderr, "reading %s with the handle API failed\n", path.c_str());
    return 1;
  }
  report("read (handle API, coordinates)", n, secondsSince(start), bytes);

  start = Clock::now();
  if (!bench::readReaderApi(path, got, sumB) || got != n) {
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
