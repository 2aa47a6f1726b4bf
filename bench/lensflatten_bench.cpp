// Times the fisheye unfoldings (methods 0 to 4) on a 2880 x 2880 picture next
// to cv::remap with the same map precomputed (nearest pixel), the floor for
// any per-pixel lookup. The map is read back from an unfolding of a picture
// whose pixels name their own position, so both produce the same output.
//   lensflatten_bench [repeats]   (default 3; "ret.jpg" goes to a temp folder)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include <opencv2/imgproc.hpp>

#include "CoordinatePicture.h"
#include "ql_lensflatten/corrector.h"

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The unfolding with its console lines kept off the bench's table.
cv::Mat unfold(const correctParameters& p, corrector::correctMethod method) {
  std::ostringstream sink;
  std::streambuf* previous = std::cout.rdbuf(sink.rdbuf());
  corrector c;
  cv::Mat out = c.correctImage(p, method, 0);
  std::cout.rdbuf(previous);
  return out;
}

// Map of an unfolding of the coordinate picture: source column and row of
// every output pixel, -1 where nothing was copied.
void readMap(const cv::Mat& unfolded, cv::Mat& mapX, cv::Mat& mapY) {
  mapX.create(unfolded.size(), CV_32FC1);
  mapY.create(unfolded.size(), CV_32FC1);
  for (int r = 0; r < unfolded.rows; ++r)
    for (int c = 0; c < unfolded.cols; ++c) {
      cv::Point at(-1, -1);
      lens_test::decodePosition(unfolded.at<cv::Vec3b>(r, c), at);
      mapX.at<float>(r, c) = static_cast<float>(at.x);
      mapY.at<float>(r, c) = static_cast<float>(at.y);
    }
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("lensflatten_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);

  correctParameters p;
  p.image = lens_test::coordinatePicture(2880, 2880);
  p.center = {1440, 1440};
  p.radius = 1400;
  p.camerFieldAngle = 3.1415926;
  p.camMode = Equidistant;
  p.heavenEarthAngle = 0.7;

  struct Case {
    const char* name;
    corrector::correctMethod method;
    distMapMode mode;
    CorrectType type;
  };
  const Case cases[] = {
      {"0 basic, reverse", corrector::BasicLatitude, Perspective, Reverse},
      {"0 basic, forward", corrector::BasicLatitude, Perspective, Forward},
      {"1 lens, latitude grid", corrector::LensLatitude, LatitudeGrid, Reverse},
      {"1 lens, perspective", corrector::LensLatitude, Perspective, Reverse},
      {"2 view, latitude grid", corrector::ViewLatitude, LatitudeGrid, Reverse},
      {"2 view, perspective", corrector::ViewLatitude, Perspective, Reverse},
      {"3 heaven-earth, latitude grid", corrector::HeavenEarthLatitude, LatitudeGrid, Reverse},
      {"4 heaven-earth, forward", corrector::HeavenEarthForward, Perspective, Reverse},
  };
  std::printf("picture 2880 x 2880, best of %d; %d OpenCV threads\n", repeats, cv::getNumThreads());
  std::printf("%-30s %11s %10s %10s %7s\n", "method", "output", "unfold ms", "remap ms", "same");
  for (const Case& c : cases) {
    p.distMapMode = c.mode;
    p.correctType = c.type;
    double unfoldMs = 1e30, remapMs = 1e30;
    cv::Mat out;
    for (int i = 0; i < repeats; ++i) {
      const Clock::time_point start = Clock::now();
      out = unfold(p, c.method);
      unfoldMs = std::min(unfoldMs, millisecondsSince(start));
    }
    cv::Mat mapX, mapY, remapped;
    readMap(out, mapX, mapY);
    for (int i = 0; i < repeats; ++i) {
      const Clock::time_point start = Clock::now();
      cv::remap(p.image, remapped, mapX, mapY, cv::INTER_NEAREST, cv::BORDER_CONSTANT, cv::Scalar::all(0));
      remapMs = std::min(remapMs, millisecondsSince(start));
    }
    const bool same = cv::norm(out, remapped, cv::NORM_INF) == 0;
    std::printf("%-30s %5d x %-5d %10.1f %10.1f %7s\n", c.name, out.cols, out.rows, unfoldMs, remapMs, same ? "yes" : "NO");
  }
  std::error_code ec;
  std::filesystem::current_path(std::filesystem::temp_directory_path(), ec);
  std::filesystem::remove_all(work, ec);
  return 0;
}
