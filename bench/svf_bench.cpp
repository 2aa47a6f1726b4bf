// Seconds per light direction and peak memory of the ambient-occlusion
// computation on a point cloud, on the GL of the machine (llvmpipe under
// scripts/with-xvfb.sh):
//   scripts/with-xvfb.sh env QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 build/bin/svf_bench [points] [rays] [resolution]
// Defaults: 1 000 000 points on a unit sphere, 256 directions, 1024 x 1024.
#include "SVF.h"
#include "SVFRays.h"
#include "vkPointCloud.h"

#include <QGuiApplication>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

// A line of /proc/self/status in kB (VmRSS, VmHWM).
long statusKb(const std::string& key) {
  // Linux only: without this file the loop reads nothing and -1 is returned.
  std::ifstream in("/proc/self/status");
  std::string line;
  // The colon is part of the match, so a key cannot hit a longer name that starts with it. atol
  // then skips the padding and stops before the unit.
  while (std::getline(in, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0)
      return std::atol(line.c_str() + key.size() + 1);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const unsigned points = argc > 1 ? static_cast<unsigned>(std::atol(argv[1])) : 1000000u;
  const unsigned rayCount = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 256u;
  const unsigned resolution = argc > 3 ? static_cast<unsigned>(std::atol(argv[3])) : 1024u;

  vkPointCloud cloud("sphere");
  cloud.reserve(points);
  // A fixed seed gives the same cloud on every run, so timings stay comparable.
  std::mt19937 engine(3);
  std::normal_distribution<double> normal;
  while (cloud.size() < points) {
    // Three independent normal values scaled to length 1 spread evenly over the sphere. A vector
    // too short to divide by is dropped and drawn again, so the cloud still ends with exactly
    // `points` points.
    const double x = normal(engine), y = normal(engine), z = normal(engine);
    const double n = std::sqrt(x * x + y * y + z * z);
    if (n > 1e-9)
      cloud.addPoint(CCVector3(static_cast<float>(x / n), static_cast<float>(y / n), static_cast<float>(z / n)));
  }
  const int field = cloud.addScalarField("Illuminance (SVF)");
  cloud.setCurrentScalarField(field);
  std::vector<CCVector3> rays;
  if (!generateRays(rayCount, rays, true)) {
    std::fprintf(stderr, "svf_bench: no rays\n");
    return 1;
  }
  // Read once the cloud and rays exist, so their memory belongs to the baseline. VmHWM below is
  // the peak of the whole process, set-up included.
  const long before = statusKb("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  const bool ok = SVF::Launch(rays, &cloud, nullptr, false, resolution, resolution);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = statusKb("VmHWM");
  if (!ok) {
    std::fprintf(stderr, "svf_bench: the computation failed\n");
    return 1;
  }
  double mean = 0.0;
  for (float v : cloud.getScalarField(field)->values())
    mean += v;
  mean /= points;
  // The time per ray divides by the rays generated, not by the number asked for.
  std::printf("%u points, %zu rays, %u x %u: %.3f s, %.4f s per ray, mean illuminance %.4f\n", points, rays.size(),
              resolution, resolution, seconds, seconds / rays.size(), mean);
  // The estimate takes 4 bytes per pixel and 4 per point: the defaults give (4194304 + 4000000) /
  // 1024, about 8002 kB.
  std::printf("memory: %ld kB before the computation, peak %ld kB (+%ld kB); images + counters would be %.0f kB\n",
              before, peak, peak - before, (4.0 * resolution * resolution + 4.0 * points) / 1024.0);
  return 0;
}
