// Map-saving filter benchmark: runs qlCloud_filter (k = 70) and
// qlCloud_filter_byinte (k = 30, m = 10) over a synthetic corridor map with
// each requested thread count and prints points per second (k-d tree build
// included) and the speed-up over the first thread count.
// Usage: map_filter_bench [points] [thread counts, comma-separated] [repeats]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "wembo_refine/qlCloud_filter.h"

namespace {

// Floor, ceiling and two walls of a 10 m wide, 4 m high corridor with 1 cm of
// noise, plus 1 % scattered points; frames advance every 0.5 m along x.
pcl::PointCloud<PointXYZIK>::Ptr corridor(std::size_t n, int& frames) {
  const float length = static_cast<float>(n) / 100000.0f;  // about 100 k points per metre
  frames = static_cast<int>(length / 0.5f) + 1;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> ux(0.0f, length), uy(0.0f, 10.0f), uz(0.0f, 4.0f), ui(0.0f, 100.0f),
      uface(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.01f);
  auto cloud = std::make_shared<pcl::PointCloud<PointXYZIK>>();
  cloud->resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    PointXYZIK& p = (*cloud)[i];
    p.x = ux(rng);
    const float face = uface(rng);
    if (face < 0.35f) {
      p.y = uy(rng);
      p.z = noise(rng);
    } else if (face < 0.7f) {
      p.y = uy(rng);
      p.z = 4.0f + noise(rng);
    } else if (face < 0.99f) {
      p.y = (face < 0.845f ? 0.0f : 10.0f) + noise(rng);
      p.z = uz(rng);
    } else {
      p.y = uy(rng);
      p.z = uz(rng);
    }
    p.data[3] = 1.0f;
    p.intensity = ui(rng);
    p.time = static_cast<float>(i);
    p.keyframe_index = static_cast<std::int32_t>(p.x / 0.5f);
  }
  return cloud;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
  std::vector<int> thread_counts;
  {
    std::stringstream in(argc > 2 ? argv[2] : "1,8");
    std::string item;
    while (std::getline(in, item, ',')) thread_counts.push_back(std::atoi(item.c_str()));
  }
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  spdlog::set_level(spdlog::level::warn);

  int frames = 0;
  const auto cloud = corridor(n, frames);
  std::printf("points %zu, frames %d, repeats %d (best kept)\n", n, frames, repeats);
  using clock = std::chrono::steady_clock;
  for (const bool by_intensity : {false, true}) {
    double first = 0.0;
    for (const int threads : thread_counts) {
      set_map_filter_thread_count(threads);
      double best = 1e30;
      std::size_t kept = 0;
      long long counted = 0;
      for (int r = 0; r < repeats; ++r) {
        std::vector<std::int32_t> counts(static_cast<std::size_t>(frames), 0);
        pcl::PointCloud<PointXYZIK> out;
        const auto t0 = clock::now();
        if (by_intensity)
          qlCloud_filter_byinte(cloud, out, 30, 10, counts);
        else
          qlCloud_filter(cloud, out, qlCloud_filter_settings{}, counts);
        best = std::min(best, std::chrono::duration<double>(clock::now() - t0).count());
        kept = out.size();
        counted = 0;
        for (const auto c : counts) counted += c;
      }
      if (first == 0.0) first = best;
      std::printf("%-22s threads %2d: %7.2f s, %10.0f points/s, speed-up %5.2f, kept %zu, count sum %lld\n",
                  by_intensity ? "qlCloud_filter_byinte" : "qlCloud_filter", threads, best, n / best, first / best,
                  kept, counted);
      std::fflush(stdout);
    }
  }
  set_map_filter_thread_count(0);
  return 0;
}
