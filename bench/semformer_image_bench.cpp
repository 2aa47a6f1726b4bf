// One 1920 × 1080 camera image through the segmentation wrapper and its
// runtime stand-in (nearest class colour per pixel), from the model folder
// beside the programs.
#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <memory>
#include <opencv2/core.hpp>

#include "QLX_LabelAlg/ClasssificationAlgSemformer.h"

// Loads the model once, then keeps the fastest of five passes over the same image, so one-time
// costs of the first pass, such as cold caches, don't set the figure.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ClasssificationAlgSemformer alg;
  // The wrapper is built before the clock starts, so the load figure covers only loadSegmentor and
  // the null check.
  const auto t0 = std::chrono::steady_clock::now();
  std::unique_ptr<mmdeploy::cxx::Segmentor> segmentor(alg.loadSegmentor());
  if (!segmentor) {
    std::fprintf(stderr, "no segmentation model beside the program\n");
    return 1;
  }
  const double load = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  cv::Mat image(1080, 1920, CV_8UC3);
  // The upper bound of randu is exclusive, so channel values run from 0 to 254.
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
  const int rounds = 5;
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto t = std::chrono::steady_clock::now();
    const auto result = alg.imageProcess(image, segmentor.get());
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
    if (s < best) best = s;
    // Checked after the time is taken, so it adds nothing to the figure.
    if (result->width != 1920) return 1;
  }
  std::printf("model load %.3f s; one 1920 x 1080 image: %.3f s (best of %d)\n", load, best, rounds);
  return 0;
}
