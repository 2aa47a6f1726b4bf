// Times makeFrameMask on one 5760 x 2880 panorama frame with the stand-in
// networks of the build: the person pass and device region alone (indoor
// frames) and with the sky pass (outdoor frames), in milliseconds.
//   frame_mask_bench [repeats] [model folder]   (defaults: 5, <bench folder>/share/modelfile)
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
#include "FrameMask.h"

namespace {

using colouring_bench::Clock;
using colouring_bench::millisecondsSince;

// The bench panorama with a person-coloured figure in the middle.
cv::Mat panorama() {
  cv::Mat frame = colouring_bench::panorama();
  frame(cv::Rect(2016, 1152, 576, 1152)).setTo(cv::Scalar(180, 50, 230));
  return frame;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::filesystem::path models =
      argc > 2 ? std::filesystem::path(argv[2])
               : std::filesystem::absolute(argv[0]).parent_path() / "share/modelfile";
  try {
    std::vector<cv::dnn::Net> nets = {
        cloudtint::loadDetectionNet((models / "InitCategory.qlxdata").string(), false),
        cloudtint::loadDetectionNet((models / "roi.qlxdata").string(), false)};
    std::vector<std::string> paths;
    const cv::Mat frame = panorama();
    std::vector<double> personsMs, skyMs;
    for (int i = 0; i < repeats; ++i) {
      auto start = Clock::now();
      cloudtint::makeFrameMask(frame, i, 0, 0, paths, nets, true);
      personsMs.push_back(millisecondsSince(start));
      start = Clock::now();
      cloudtint::makeFrameMask(frame, i, 0, 0, paths, nets, false);
      skyMs.push_back(millisecondsSince(start));
    }
    std::printf("makeFrameMask of a 5760 x 2880 frame, %d runs (median / best, ms)\n", repeats);
    std::printf("  persons + device        %8.1f %8.1f\n", median(personsMs),
                *std::min_element(personsMs.begin(), personsMs.end()));
    std::printf("  persons + sky + device  %8.1f %8.1f\n", median(skyMs),
                *std::min_element(skyMs.begin(), skyMs.end()));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "frame_mask_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
