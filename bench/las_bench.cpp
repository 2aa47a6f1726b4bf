// Writes and reads a trajectory-sized LAS file (point format 3) through both
// LAS front ends, then writes and reads a coloured cloud of the same size
// through the colouring's LAS output and cloud reader, next to a plain `cat`
// of the file, and prints the throughput in points per second.
//   las_bench [path [points]]   (defaults: /tmp/las_bench.las, 10000000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ColorLasOutput.h"
#include "ColoringInputLists.h"
#include "LasBenchFiles.h"
#include "common/Utf8Path.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Both rates come from the same elapsed time, and a megabyte here is 1e6 bytes: 10000000 points
// and 340000000 bytes in 2 s print as 5000000 points/s and 170.0 MB/s.
void report(const char* what, std::uint64_t points, double seconds, std::uint64_t bytes) {
  std::printf("%-34s %10.3f s  %12.0f points/s  %8.1f MB/s\n", what, seconds, points / seconds,
              bytes / seconds / 1e6);
}

}  // namespace

// Runs the steps in a fixed order, since each reads what an earlier one wrote, and stops with exit
// code 1 at the first failure so that no later figure rests on a bad file. The plain file at path
// stays on disk afterwards; only the coloured one is removed.
int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "/tmp/las_bench.las";
  const std::uint64_t n = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 10000000ull;

  auto start = Clock::now();
  if (!bench::writeFile(path, n)) {
    std::fprintf(stderr, "writing %s failed\n", path.c_str());
    return 1;
  }
  const double writeSeconds = secondsSince(start);
  // Taken after the write time is fixed, and reused as the byte count for the write and both
  // reads.
  const std::uint64_t bytes = std::filesystem::file_size(path);
  std::printf("%s: %llu points, %llu bytes\n", path.c_str(), static_cast<unsigned long long>(n),
              static_cast<unsigned long long>(bytes));
  report("write (handle API, inventory)", n, writeSeconds, bytes);

  std::uint64_t got = 0;
  double sumA = 0, sumB = 0;
  start = Clock::now();
  // The rate is worked out from n, so a read that ends early has to count as a failure or it would
  // look faster than it was.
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
  // Compared exactly, without a tolerance: both readers must deliver coordinates that add up to
  // the same double.
  if (sumA != sumB) {
    std::fprintf(stderr, "the two readers disagree\n");
    return 1;
  }

  // The colouring's own round trip on a cloud of the same size.
  const std::string colorPath = path + ".color.las";
  {
    // The block frees this cloud before the file is read back, so the source and the loaded points
    // are not held in memory together.
    std::vector<cloudtint::ColoringPoint> cloud(n);
    for (std::uint64_t k = 0; k < n; ++k) {
      cloudtint::ColoringPoint& p = cloud[k];
      p.x = 500000.0 + static_cast<double>(k % 1000000) * 0.0001;
      // The division is on integers, so seven points in a row share a y, while x starts again
      // every million points. Point 1000008 gets x 500000.0008, y 4000014.2858 and z 1.008.
      p.y = 4000000.0 + static_cast<double>(k / 7) * 0.0001;
      p.z = static_cast<double>(k % 3000) * 0.001;
      p.gpsTime = static_cast<double>(k) * 1e-5;
      p.red = p.green = p.blue = static_cast<std::int32_t>(k % 256);
    }
    std::string error;
    start = Clock::now();
    if (!cloudtint::saveColorLas(cloud, ql::common::utf8ToWide(colorPath), &error)) {
      std::fprintf(stderr, "saveColorLas failed: %s\n", error.c_str());
      return 1;
    }
    report("saveColorLas", n, secondsSince(start), std::filesystem::file_size(colorPath));
  }
  const std::uint64_t colorBytes = std::filesystem::file_size(colorPath);
  start = Clock::now();
  // The quotes keep a path with spaces in one piece for the shell. This is the baseline for
  // loadColoringPoints: the same bytes read with no decoding.
  const std::string cat = "cat '" + colorPath + "' > /dev/null";
  if (std::system(cat.c_str()) != 0) {
    std::fprintf(stderr, "cat %s failed\n", colorPath.c_str());
    return 1;
  }
  report("cat of the coloured file", n, secondsSince(start), colorBytes);
  std::vector<cloudtint::ColoringPoint> loaded;
  std::string error;
  start = Clock::now();
  if (!cloudtint::loadColoringPoints(ql::common::utf8ToWide(colorPath), loaded, &error) || loaded.size() != n) {
    std::fprintf(stderr, "loadColoringPoints failed: %s\n", error.c_str());
    return 1;
  }
  report("loadColoringPoints", n, secondsSince(start), colorBytes);
  std::filesystem::remove(colorPath);
  return 0;
}
