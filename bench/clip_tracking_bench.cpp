// Optical-flow tracking speed of the time-offset estimate on a 1920 x 960
// swing clip (the panorama size of the camera's videos).
//   clip_tracking_bench [folder [seconds [runs]]]
// (defaults: $TMPDIR or /tmp, 9, 3)
// Writes the clip and its IMU text once, then runs the whole estimate `runs`
// times and prints the tracked frames per second of each run (decoding and
// tracking; the IMU part takes well under a millisecond) and the estimate.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "SwingClip.h"
#include "clipoffset/Video_optical_flow.h"

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const std::filesystem::path folder = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
  const double seconds = argc > 2 ? std::atof(argv[2]) : 9.0;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 3;
  const double fps = 30.0;
  const std::string video = (folder / "clip_tracking_bench.avi").string();
  const std::string imu = (folder / "clip_tracking_bench_imu.txt").string();
  const std::string pairs = (folder / "clip_tracking_bench_pairs.txt").string();
  // 240 px per radian: at most 15 px of motion between frames, well inside
  // what the tracker's pyramid follows.
  if (!swing_clip::writeClip(video, 1920, 960, fps, seconds, 240.0) || !swing_clip::writeImu(imu, seconds, 2.0)) {
    std::fprintf(stderr, "cannot write the clip into %s\n", folder.string().c_str());
    return 1;
  }
  for (int run = 0; run < runs; ++run) {
    Video_optical_flow flow(video, imu, pairs, 200, 0.01, 8.0, 20, 1, 5, 15, static_cast<float>(seconds), 0.0f);
    if (!flow.openVideoCapture()) return 1;
    // The estimate's progress lines go to /dev/null; the figures to stderr.
    std::fflush(stdout);
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = flow.run();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "run %d: %d frames in %.2f s, %.1f frames/s, estimate %s %.3f s\n", run,
                 static_cast<int>(seconds * fps), elapsed, seconds * fps / elapsed, ok ? "ok" : "FAILED",
                 flow.getDiffTimeData());
  }
  std::filesystem::remove(video);
  std::filesystem::remove(imu);
  std::filesystem::remove(pairs);
  return 0;
}
