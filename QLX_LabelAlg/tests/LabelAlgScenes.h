/*
 * Makes a synthetic labelled scene, turns it into a host cloud for a classifier and scores the
 * labels left in that cloud. Points are matched by position in the list alone: scene point i is
 * cloud point i and entry i of both code lists, so nothing between hostCloud and score may drop or
 * reorder points.
 */
#pragma once
// Labelled scenes as host clouds, and their scores against the truth with
// the labelled-scene metrics.
#include "survey_synth/LabelMetrics.h"
#include "survey_synth/LabelledScene.h"
#include "vkPointCloud.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace labelalg_test {

inline ql::survey::LabelledScene makeScene(const ql::survey::LabelledSceneOptions& options) {
  ql::survey::LabelledScene scene;
  std::string error;
  // EXPECT does not end the test, so after a failure the caller still receives the scene as it
  // stands.
  EXPECT_TRUE(ql::survey::makeLabelledScene(options, &scene, &error)) << error;
  return scene;
}

inline std::unique_ptr<vkPointCloud> hostCloud(const ql::survey::LabelledScene& scene) {
  auto cloud = std::make_unique<vkPointCloud>("labelled");
  cloud->reserve(static_cast<unsigned>(scene.points.size()));
  for (const auto& p : scene.points)
    cloud->addPoint(CCVector3(static_cast<float>(p.position.x()), static_cast<float>(p.position.y()),
                              static_cast<float>(p.position.z())));
  return cloud;
}

inline std::vector<std::uint8_t> truthCodes(const ql::survey::LabelledScene& scene) {
  std::vector<std::uint8_t> codes;
  codes.reserve(scene.points.size());
  for (const auto& p : scene.points)
    codes.push_back(p.code);
  return codes;
}

// The "Classification" field as codes (empty without the field).
inline std::vector<std::uint8_t> resultCodes(const vkPointCloud& cloud) {
  std::vector<std::uint8_t> codes;
  const vkScalarField* field = cloud.getScalarField(cloud.getScalarFieldIndexByName("Classification"));
  if (!field)
    return codes;
  // Rounds to the nearest code, so a value just under 13 still reads as 13.
  for (float v : field->values())
    codes.push_back(static_cast<std::uint8_t>(std::lround(v)));
  return codes;
}

// Result point i is truth point i.
inline ql::survey::PointPairs pairsByOrder(std::size_t n) {
  ql::survey::PointPairs pairs;
  pairs.by_order = true;
  pairs.truth_of_result.resize(n);
  for (std::size_t i = 0; i < n; ++i)
    pairs.truth_of_result[i] = static_cast<long>(i);
  return pairs;
}

inline ql::survey::ClassScore score(const std::string& name, std::vector<std::uint8_t> resultCodesOfClass,
                                    std::vector<std::uint8_t> truthCodesOfClass,
                                    const std::vector<std::uint8_t>& result, const std::vector<std::uint8_t>& truth) {
  // Each side takes a list of codes, so several codes can count as one class. The pairs are sized
  // from the truth, so callers check first that both lists are equally long.
  const ql::survey::LabelClass c{name, std::move(resultCodesOfClass), std::move(truthCodesOfClass)};
  return ql::survey::scoreClass(c, result, truth, pairsByOrder(truth.size()));
}

}  // namespace labelalg_test
