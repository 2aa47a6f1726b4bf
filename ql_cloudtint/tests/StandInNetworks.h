#pragma once
// What the tests know of the stand-in colouring networks that the build writes
// into bin/share/modelfile: the colours they key (RGB, as in
// scripts/make-colouring-networks.py) and a scene palette that is neither.
#include <QCoreApplication>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace cloudtint_test {

inline const cv::Vec3b kSkyRgb(135, 190, 235);
inline const cv::Vec3b kPersonRgb(230, 50, 180);
inline const std::vector<cv::Vec3b> kScenePaletteRgb = {
    {128, 128, 128}, {60, 140, 60}, {150, 100, 60}, {240, 240, 240}, {20, 20, 20}, {200, 60, 40}, {90, 110, 160}};

inline cv::Scalar bgr(const cv::Vec3b& rgb) { return cv::Scalar(rgb[2], rgb[1], rgb[0]); }

// The programs' folder of the build (QL_CLOUDTINT_BIN_DIR from CTest).
inline std::string modelFile(const std::string& name) {
  const char* bin = std::getenv("QL_CLOUDTINT_BIN_DIR");
  return std::string(bin ? bin : ".") + "/share/modelfile/" + name;
}

// The application object the share folder is found through; made once.
inline void ensureApplication() {
  if (QCoreApplication::instance())
    return;
  static int argc = 1;
  static char name[] = "ql_cloudtint_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

}  // namespace cloudtint_test
