// Times the frame preparation loop (indoor test, crop, camera-frame transform
// and visibility selection; no dynamic match) on a street scene of 1, 10 and
// 50 million points at 6 threads: wall milliseconds per frame, the points the
// frames see, and the peak resident memory of the process after each size.
//   frame_preparation_bench [millions ...]   (default 1 10 50)
//
// The street is 1000 m long and 20 m wide with 15 m facades on both sides;
// six cameras (one frame per thread) stand 2 m high every 20 m along its
// middle, so each outdoor crop (+-50 m, +-20 m vertically) holds a tenth of
// the cloud.
#include <omp.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "ColouringBenchFrame.h"
#include "FramePreparation.h"

namespace {

using colouring_bench::Clock;
using colouring_bench::millisecondsSince;

constexpr double kLength = 1000.0, kHalfWidth = 10.0, kFacade = 15.0;
constexpr int kFrames = 6;

// Ground and both facades, evenly by area, intensity from the height.
std::vector<cloudtint::ColoringPoint> street(std::size_t count) {
  std::vector<cloudtint::ColoringPoint> cloud(count);
  const double ground = 2.0 * kHalfWidth, facades = 2.0 * kFacade;
#pragma omp parallel
  {
    std::mt19937_64 rng(17 + static_cast<unsigned>(omp_get_thread_num()));
    std::uniform_real_distribution<double> unit(0.0, 1.0);
#pragma omp for schedule(static)
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(count); ++k) {
      cloudtint::ColoringPoint& p = cloud[static_cast<std::size_t>(k)];
      p.x = kLength * unit(rng);
      const double across = (ground + facades) * unit(rng);
      if (across < ground) {
        p.y = across - kHalfWidth;
        p.z = 0.0;
      } else {
        const double up = across - ground;
        p.y = up < kFacade ? -kHalfWidth : kHalfWidth;
        p.z = up < kFacade ? up : up - kFacade;
      }
      p.intensity = static_cast<std::int32_t>(20 + 10 * p.z);
    }
  }
  return cloud;
}

double peakRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> millions;
  for (int a = 1; a < argc; ++a) millions.push_back(std::atof(argv[a]));
  if (millions.empty()) millions = {1, 10, 50};

  std::printf("%d frames, 6 threads; peak RSS is the process's so far\n", kFrames);
  std::printf("%10s %14s %14s %16s %14s\n", "points", "ms per frame", "loop ms", "visible/frame", "peak RSS MB");
  for (double m : millions) {
    const auto count = static_cast<std::size_t>(m * 1e6);
    omp_set_num_threads(6);
    const std::vector<cloudtint::ColoringPoint> cloud = street(count);

    cloudtint::FramePreparationInputs inputs;
    for (int i = 0; i < kFrames; ++i) inputs.poses.push_back({0.0, 390.0 + 20.0 * i, 0.0, 2.0, 1.0, 0.0, 0.0, 0.0});
    inputs.frames.assign(kFrames, 0);
    inputs.cropIndoor = Eigen::Vector3d(15.0, 15.0, 5.0);
    inputs.cropOutdoor = Eigen::Vector3d(50.0, 50.0, 20.0);
    cloudtint::FramePreparationResults results(kFrames);

    const auto start = Clock::now();
    const cloudtint::FramePreparationOutcome outcome = cloudtint::prepareFrames(cloud, inputs, results);
    const double loop = millisecondsSince(start);

    std::size_t visible = 0;
    for (const auto& v : results.visible) visible += v.size();
    std::printf("%10zu %14.1f %14.1f %16zu %14.0f%s\n", count, loop / kFrames, loop, visible / kFrames,
                peakRssMegabytes(), outcome.failed() ? "  (a frame failed)" : "");
  }
  return 0;
}
