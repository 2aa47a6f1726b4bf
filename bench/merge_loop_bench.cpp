// Times the merge's loop-closure engine on a generated scene: two data sets
// of the rooms route, the second placed 0.3 m and 1 degree off, K key frames
// in all (10 frames each), fed one key frame per process() call with the
// merge pipeline's key clouds (50 frames, 0.1 m). Reports the milliseconds
// per processed key frame and the loops found, per size.
//   merge_loop_bench [keys...]   (default: 500 2000)
#include "LoopSceneSupport.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void run(int keys) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("merge_loop_bench_" + std::to_string(keys));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  {
    // Each data set: keys / 2 key frames of 10 frames at 10 Hz. A coarser
    // azimuth step keeps the frame files small at 2000 key frames.
    const int frames_per_set = keys / 2 * loop_scene::kFramesPerKey;
    const loop_scene::Frames frames(frames_per_set / loop_scene::kFrameRate_hz, 4);
    loop_scene::DataSet a;
    a.last = frames_per_set - 1;
    loop_scene::DataSet b = a;
    b.base_time = a.base_time + 1e5;
    const Eigen::Isometry3d d =
        loop_scene::displacement(Eigen::Vector3d(0.3, 0.0, 0.0), 1.0, Eigen::Vector3d(9.0, 2.5, 0.0));
    b.map_from_scene = [d](int) { return d; };
    loop_scene::Map m(folder, frames, {a, b});
    mapmerge::LoopClosure lc(&m.map, mapmerge::make_handheld_lc_config());

    double process_s = 0.0;
    int processed = 0, loops = 0;
    for (std::uint64_t g = 0; g < m.keyNum(); ++g) {
      const mapmerge::LoopCloud::Ptr cloud = m.keyCloud(g);
      if (!cloud) continue;
      const auto start = Clock::now();
      lc.add_key_frame(g, cloud);
      lc.process();
      loops += static_cast<int>(lc.get_loops().size());
      process_s += std::chrono::duration<double>(Clock::now() - start).count();
      ++processed;
    }
    std::printf("keys %5d processed %5d loops %4d  process %.2f s  (%.2f ms per processed key frame)\n",
                static_cast<int>(m.keyNum()), processed, loops, process_s, 1000.0 * process_s / processed);
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {500, 2000};
  for (const int keys : sizes) {
    if (keys < 2) {
      std::fprintf(stderr, "merge_loop_bench: a size needs at least 2 key frames\n");
      return 2;
    }
    run(keys);
  }
  return 0;
}
