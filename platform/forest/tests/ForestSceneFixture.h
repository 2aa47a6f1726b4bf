#pragma once
// The labelled forest of the tests' fixture (qlx_survey labelled --scene
// forest, written below the build folder) read back with its truth, and small
// synthetic trees for the single-tree steps.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "las/LasReader.h"
#include "ql_forest_alg/ForestTypes.h"

namespace forest_test {

using Cloud = ql_forest_alg::CloudXYZI;

struct TruthTree {
  int id = 0;
  Eigen::Vector3d base_out;  // base at the ground, output frame
};

struct ForestScene {
  Cloud points;  // every point of the LAS file, in file order
  std::vector<std::uint8_t> code;
  std::vector<std::uint16_t> instance;
  std::vector<TruthTree> trees;
  std::filesystem::path truth_path;
};

inline std::filesystem::path sceneDir() {
  const char* dir = std::getenv("QL_FOREST_SCENE_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

inline std::filesystem::path testsDir() {
  const char* dir = std::getenv("QL_FOREST_TESTS_DIR");
  return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

// Loads the fixture's forest; false with a gtest failure when it is missing
// (the tests run through ctest, which writes it first).
inline bool loadForest(ForestScene* scene) {
  const std::filesystem::path dir = sceneDir();
  const std::filesystem::path las = dir / "forest.las";
  scene->truth_path = dir / "forest.truth.yaml";
  if (dir.empty() || !std::filesystem::exists(las) || !std::filesystem::exists(scene->truth_path)) {
    ADD_FAILURE() << "no labelled forest in '" << dir.string()
                  << "': run through ctest (fixture forest_scene) or set QL_FOREST_SCENE_DIR";
    return false;
  }
  std::ifstream in(las, std::ios::binary);
  ql::las::LasReader reader;
  if (!reader.open(in)) {
    ADD_FAILURE() << las << ": " << reader.error();
    return false;
  }
  const ql::las::LasHeader& h = reader.header();
  ql::las::LasPoint p;
  while (reader.readPoint(p)) {
    pcl::PointXYZI q;
    q.x = static_cast<float>(p.X * h.x_scale_factor + h.x_offset);
    q.y = static_cast<float>(p.Y * h.y_scale_factor + h.y_offset);
    q.z = static_cast<float>(p.Z * h.z_scale_factor + h.z_offset);
    q.intensity = p.intensity;
    scene->points.push_back(q);
    scene->code.push_back(p.classification);
    scene->instance.push_back(p.point_source_ID);
  }
  if (!reader.error().empty()) {
    ADD_FAILURE() << las << ": " << reader.error();
    return false;
  }
  const YAML::Node truth = YAML::LoadFile(scene->truth_path.string());
  Eigen::Matrix4d m;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m(r, c) = truth["scene_to_output"][r][c].as<double>();
  for (const YAML::Node& t : truth["trees"]) {
    TruthTree tt;
    tt.id = t["id"].as<int>();
    const Eigen::Vector4d base(t["base"][0].as<double>(), t["base"][1].as<double>(), t["ground_z_m"].as<double>(), 1.0);
    tt.base_out = (m * base).head<3>();
    scene->trees.push_back(tt);
  }
  return !scene->points.empty() && !scene->trees.empty();
}

// The points of a scene whose code is one of codes, in scene order, with
// their scene positions.
inline Cloud pointsWithCodes(const ForestScene& s, std::initializer_list<int> codes, std::vector<std::size_t>* where = nullptr) {
  Cloud out;
  for (std::size_t i = 0; i < s.points.size(); ++i)
    for (int c : codes)
      if (s.code[i] == c) {
        out.push_back(s.points[i]);
        if (where) where->push_back(i);
      }
  out.width = static_cast<std::uint32_t>(out.size());
  out.height = 1;
  return out;
}

// A synthetic tree standing at (x, y) on z = 0: a trunk of radius 0.2 m up to
// 8 m sampled every 0.1 m, and a ball crown of radius 2.5 m about 6 m
// filled at 0.2 m. Intensity: 1 for trunk, 2 for crown.
inline Cloud syntheticTree(float x, float y) {
  Cloud out;
  for (int k = 0; k < 80; ++k)
    for (int a = 0; a < 13; ++a) {
      const double t = 2.0 * M_PI * a / 13.0;
      out.push_back(pcl::PointXYZI(static_cast<float>(x + 0.2 * std::cos(t)), static_cast<float>(y + 0.2 * std::sin(t)),
                                   0.05f + 0.1f * k, 1.0f));
    }
  for (float dx = -2.5f; dx <= 2.5f; dx += 0.2f)
    for (float dy = -2.5f; dy <= 2.5f; dy += 0.2f)
      for (float dz = -2.5f; dz <= 2.5f; dz += 0.2f)
        if (dx * dx + dy * dy + dz * dz <= 6.25f) out.push_back(pcl::PointXYZI(x + dx, y + dy, 6.0f + dz, 2.0f));
  out.width = static_cast<std::uint32_t>(out.size());
  out.height = 1;
  return out;
}

inline Cloud joined(const Cloud& a, const Cloud& b) {
  Cloud out = a;
  out += b;
  return out;
}

}  // namespace forest_test
