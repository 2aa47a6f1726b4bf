// Decode speed of the LiDAR capture reader: a generated 60 s XT32 capture
// (10 Hz, 0.18 deg steps, single return) is decoded on one thread, and the
// speed is reported as a multiple of real time. Usage: xt32_decode_bench [folder]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "platform_lidar_sdk/PandarGeneralSDK.h"
#include "platform_lidar_sdk_testkit/XtCaptureWriter.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
  // The process id keeps runs that share a folder from writing to the same capture.
  const std::string pcap = (folder / ("xt32_bench_" + std::to_string(::getpid()) + ".pcap")).string();
  const double capture_s = 60.0;

  ql::lidar::testkit::XtScene scene;
  scene.model = ql::lidar::XtModelId::XT32;
  // 60 s at 10 Hz make 600 frames, and 2000 firings of 0.18 degrees fill one turn of 360 degrees.
  scene.frames = static_cast<int>(capture_s * 10);
  scene.firings_per_frame = 2000;
  scene.extra_traffic = true;
  std::string error;
  std::printf("writing %s ...\n", pcap.c_str());
  if (!ql::lidar::testkit::writeXtCapture(pcap, scene, nullptr, &error)) {
    std::fprintf(stderr, "cannot write capture: %s\n", error.c_str());
    return 1;
  }
  const double mb = static_cast<double>(fs::file_size(pcap)) / 1e6;

  double best_s = 1e30;
  std::size_t frames = 0, points = 0;
  for (int run = 0; run < 3; ++run) {
    // Reset for each run, so the report shows the counts of the last run and not the sum of three.
    frames = points = 0;
    // The callback writes to the counters by reference. A new reader is built for each run, before
    // the clock starts, so its construction is not timed.
    PandarGeneralSDK sdk(
        pcap,
        [&](boost::shared_ptr<PandarGeneralSDK::Cloud> c, double) {
          ++frames;
          points += c->size();
        },
        0, 0.0f, 1, "PandarXT-32", "", "", false);
    // The clock stops as soon as Start() returns, so the reported speed rests on the whole capture
    // being decoded by then.
    const auto t0 = std::chrono::steady_clock::now();
    sdk.Start();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    best_s = std::min(best_s, s);
    std::printf("run %d: %.3f s\n", run + 1, s);
  }
  // Removed only after the loop, since each run reads the same file.
  fs::remove(pcap);
  std::printf("capture: %.0f s of XT32, %.1f MB, %zu frames, %zu points\n", capture_s, mb, frames, points);
  // A best run of 0.5 s would print 120 x real time.
  std::printf("decode: %.3f s (best of 3), %.1f Mpoints/s, %.1f x real time\n", best_s, points / best_s / 1e6,
              capture_s / best_s);
  return 0;
}
