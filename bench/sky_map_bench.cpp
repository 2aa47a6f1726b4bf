// Times the sky map of one 5760 x 2880 panorama frame: the segmenter pass
// (skyProbabilityMap, with the stand-in sky network of the build) and the
// guided-filter refinement (refineSkyMap), in milliseconds.
//   sky_map_bench [repeats] [sky network]   (defaults: 5, <bench folder>/share/modelfile/roi.qlxdata)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ColouringBenchFrame.h"
#include "DetectionNetFiles.h"
#include "SkyMap.h"

namespace {

using colouring_bench::Clock;
using colouring_bench::millisecondsSince;
using colouring_bench::panorama;

}  // namespace

// Times the two steps apart in each repeat, with the coarse map of the first feeding the second.
int main(int argc, char** argv) {
  // Text that is no number gives 0 from atoi and is raised to 1, so the vectors hold at least one
  // time when front() and the median are read.
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string model =
      argc > 2 ? argv[2]
               : (std::filesystem::absolute(argv[0]).parent_path() / "share/modelfile/roi.qlxdata").string();
  try {
    cv::dnn::Net net = cloudtint::loadDetectionNet(model, false);
    const cv::Mat frame = panorama();
    std::vector<double> coarseMs, refineMs;
    for (int i = 0; i < repeats; ++i) {
      auto start = Clock::now();
      const cv::Mat coarse = cloudtint::skyProbabilityMap(net, frame);
      coarseMs.push_back(millisecondsSince(start));
      // Restarted so that storing the first figure isn't counted in the second.
      start = Clock::now();
      const cv::Mat refined = cloudtint::refineSkyMap(frame, coarse);
      refineMs.push_back(millisecondsSince(start));
      if (refined.size() != frame.size())
        return 1;
    }
    // Once sorted, front() is the best and index size / 2 the median: index 2 of 5 runs, and of 4
    // runs the upper middle one.
    std::sort(coarseMs.begin(), coarseMs.end());
    std::sort(refineMs.begin(), refineMs.end());
    std::printf("sky map of a 5760 x 2880 frame, %d runs (median / best, ms)\n", repeats);
    std::printf("  skyProbabilityMap  %8.1f %8.1f\n", coarseMs[coarseMs.size() / 2], coarseMs.front());
    std::printf("  refineSkyMap       %8.1f %8.1f\n", refineMs[refineMs.size() / 2], refineMs.front());
    // Sum of two separate medians, not the median per run: pairs (10, 1), (20, 30), (30, 2) give
    // 20 + 2 = 22, though the run totals 11, 50, 32 have median 32.
    std::printf("  both               %8.1f\n", coarseMs[coarseMs.size() / 2] + refineMs[refineMs.size() / 2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sky_map_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
