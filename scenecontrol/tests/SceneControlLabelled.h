#pragma once
// Labelled scenes as host clouds, and point rows for the numpy oracles.
#include "survey_synth/LabelledScene.h"
#include "vkPointCloud.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

namespace scenecontrol_test {

inline ql::survey::LabelledScene labelledScene(const ql::survey::LabelledSceneOptions& options) {
  ql::survey::LabelledScene scene;
  std::string error;
  EXPECT_TRUE(ql::survey::makeLabelledScene(options, &scene, &error)) << error;
  return scene;
}

// The points of the scene whose code is listed (every point for an empty
// list), in scene order; `indices` gets their scene indices.
inline std::unique_ptr<vkPointCloud> labelledHostCloud(const ql::survey::LabelledScene& scene,
                                                       const std::vector<std::uint8_t>& codes = {},
                                                       std::vector<std::size_t>* indices = nullptr) {
  auto cloud = std::make_unique<vkPointCloud>("labelled");
  for (std::size_t i = 0; i < scene.points.size(); ++i) {
    const auto& p = scene.points[i];
    bool take = codes.empty();
    for (std::uint8_t c : codes)
      take = take || p.code == c;
    if (!take)
      continue;
    cloud->addPoint(CCVector3(static_cast<float>(p.position.x()), static_cast<float>(p.position.y()),
                              static_cast<float>(p.position.z())));
    if (indices)
      indices->push_back(i);
  }
  return cloud;
}

// Rows of float64 values, row after row.
inline void writeRows(const std::string& path, const std::vector<std::vector<double>>& rows) {
  std::ofstream out(path, std::ios::binary);
  for (const auto& r : rows)
    out.write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size() * sizeof(double)));
}

inline std::string testsDir() {
  const char* dir = std::getenv("QL_SCENECONTROL_TESTS_DIR");
  return dir ? dir : "";
}

}  // namespace scenecontrol_test
