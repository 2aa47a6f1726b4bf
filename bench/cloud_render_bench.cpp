// Times one render of the cloud's intensity image (projection, painting and
// hole filling) followed by the 9 x 9 blur and the line features of the
// blurred image, for 0.1, 1 and 5 million points on a 5760 x 2880 panorama
// (ms, best of the repeats); then the four-pass hole filling of one rendered
// image next to one cv::blur pass of the same image.
//   cloud_render_bench [repeats]   (default 3)
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "ColouringBenchFrame.h"
#include "GreyStripeScene.h"
#include "IntensityImage.h"
#include "LineFeatures.h"

namespace {

using colouring_bench::Clock;
using colouring_bench::millisecondsSince;

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  cloudtint::PtsIntensityandImageMatchParam record;
  record.cameraImage = colouring_bench::panorama();
  record.cloudSide.zoomOutFactor = 4;
  record.cloudSide.deltaRgbThreshold = 15;
  record.cloudSide.lineLengthThreshold = 30;
  std::printf("%10s %10s %10s %10s %10s %12s\n", "points", "render", "blur", "features", "total", "line pixels");
  for (const std::size_t count : {std::size_t(100000), std::size_t(1000000), std::size_t(5000000)}) {
    record.cloudInCamera = colouring_bench::stripedGreyCloud(count);
    double best[4] = {1e300, 1e300, 1e300, 1e300};
    for (int r = 0; r < repeats; ++r) {
      const Clock::time_point start = Clock::now();
      record.renderIntensityImage();
      const double render = millisecondsSince(start);
      cv::blur(record.intensityImage, record.cloudSide.image, cv::Size(9, 9));
      const double blur = millisecondsSince(start) - render;
      cloudtint::extractLineFeatures(record.cloudSide, record.cloudSide.features);
      const double total = millisecondsSince(start);
      const double times[4] = {render, blur, total - render - blur, total};
      for (int i = 0; i < 4; ++i) best[i] = std::min(best[i], times[i]);
    }
    std::printf("%10zu %10.1f %10.1f %10.1f %10.1f %12zu\n", count, best[0], best[1], best[2], best[3],
                record.cloudSide.features.pixels.size());
  }
  // The last render (5 million points) as the input of both.
  double fill = 1e300, blur = 1e300;
  cv::Mat filled, blurred;
  for (int r = 0; r < repeats; ++r) {
    Clock::time_point start = Clock::now();
    cloudtint::fillBackgroundHoles(record.renderImage, filled, record.backgroundBgr, 4);
    fill = std::min(fill, millisecondsSince(start));
    start = Clock::now();
    cv::blur(record.renderImage, blurred, cv::Size(9, 9));
    blur = std::min(blur, millisecondsSince(start));
  }
  std::printf("hole filling (4 passes) %.1f ms, one cv::blur 9 x 9 %.1f ms\n", fill, blur);
  return 0;
}
