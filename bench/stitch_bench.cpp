// Times the panorama stitching of a lens pair at 5760 x 2880: the stitching
// kit's video stitcher (maps built once, two lens remaps, seam blending, MJPG
// writer) next to a bare loop of one cv::remap per lens and cv::VideoWriter
// with maps made beforehand, in stitched frames per second.
//   stitch_bench [frames] [lens side]   (defaults: 10, 2976)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include <unistd.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "ColouringBenchFrame.h"
#include "ins_media/VideoStitcher.h"
#include "stitch_kit_testkit/LensPair.h"

namespace {

namespace fs = std::filesystem;
using colouring_bench::Clock;
using colouring_bench::millisecondsSince;

const cv::Size kPanorama(5760, 2880);

// The kit's stitch of the pair into `output`; milliseconds, or -1 on failure.
double kitStitch(const std::vector<std::string>& pair, const std::string& output) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false, failed = false;
  const auto start = Clock::now();
  {
    ins_media::VideoStitcher stitcher;
    stitcher.SetInputPath(pair);
    stitcher.SetOutputPath(output);
    stitcher.EnableStitchFusion(true);
    stitcher.SetOutputSize(kPanorama.width, kPanorama.height);
    stitcher.SetStitchProgressCallback([&](int p, int) {
      std::lock_guard<std::mutex> lock(mutex);
      done = p == 100;
      changed.notify_all();
    });
    stitcher.SetStitchStateCallback([&](int, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex);
      std::fprintf(stderr, "stitch failed: %s\n", text.c_str());
      failed = true;
      changed.notify_all();
    });
    stitcher.StartStitch();
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return done || failed; });
  }
  return failed ? -1.0 : millisecondsSince(start);
}

// Remaps each lens's half of the panorama through a plain map (a simple
// equidistant projection: the cost of the remap, not its accuracy) and
// writes the frames; milliseconds of the loop.
double bareLoop(const std::vector<std::string>& pair, const std::string& output, int side) {
  cv::Mat mapX(kPanorama, CV_32FC1), mapY(kPanorama, CV_32FC1);
  for (int row = 0; row < kPanorama.height; ++row)
    for (int col = 0; col < kPanorama.width; ++col) {
      const double az = (col + 0.5) * 2 * CV_PI / kPanorama.width, el = CV_PI / 2 - (row + 0.5) * CV_PI / kPanorama.height;
      mapX.at<float>(row, col) = static_cast<float>(side / 2.0 * (1 + std::sin(az) * std::cos(el)));
      mapY.at<float>(row, col) = static_cast<float>(side / 2.0 * (1 - std::sin(el)));
    }
  cv::Mat map1, map2;
  cv::convertMaps(mapX, mapY, map1, map2, CV_16SC2);
  const int quarter = kPanorama.width / 4;
  const auto start = Clock::now();
  cv::VideoCapture lens0(pair[0], cv::CAP_FFMPEG), lens1(pair[1], cv::CAP_FFMPEG);
  cv::VideoWriter writer(output, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, kPanorama);
  cv::Mat f0, f1, out(kPanorama, CV_8UC3);
  while (lens0.read(f0) && lens1.read(f1)) {
    cv::Mat middle = out.colRange(quarter, 3 * quarter), left = out.colRange(0, quarter),
            right = out.colRange(3 * quarter, kPanorama.width);
    cv::remap(f0, middle, map1.colRange(quarter, 3 * quarter), map2.colRange(quarter, 3 * quarter), cv::INTER_LINEAR);
    cv::remap(f1, left, map1.colRange(0, quarter), map2.colRange(0, quarter), cv::INTER_LINEAR);
    cv::remap(f1, right, map1.colRange(3 * quarter, kPanorama.width), map2.colRange(3 * quarter, kPanorama.width),
              cv::INTER_LINEAR);
    writer.write(out);
  }
  writer.release();
  return millisecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const int side = argc > 2 ? std::max(16, std::atoi(argv[2])) : 2976;
  const fs::path dir = fs::temp_directory_path() / ("stitch_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::vector<std::string> pair = stitch_kit_testkit::writeLensPair(dir.string(), "bench", side, frames);
  if (pair.size() != 2) {
    std::fprintf(stderr, "cannot write the lens pair in %s\n", dir.c_str());
    return 1;
  }
  const double kitMs = kitStitch(pair, (dir / "kit.mp4").string());
  const double bareMs = bareLoop(pair, (dir / "bare.mp4").string(), side);
  std::printf("stitching %d frames of two %d x %d lenses into 5760 x 2880 (ms, frames/s)\n", frames, side, side);
  std::printf("  stitching kit (maps included)   %9.1f %8.2f\n", kitMs, frames * 1000.0 / kitMs);
  std::printf("  bare remap + VideoWriter        %9.1f %8.2f\n", bareMs, frames * 1000.0 / bareMs);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return kitMs < 0 ? 1 : 0;
}
