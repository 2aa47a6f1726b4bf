// Throughput of the outdoor classifiers:
//   outdoor_label_bench [tree-step sizes in millions of off-ground points,
//                        default "1 5"] [-- tree-ground sizes in millions of
//                        points, default "10"]
// The labelled forest (20 trees, 3 m relief, 10 cm spacing) is laid out in
// tiles side by side until the size is reached. The tree step (voxel seeds,
// growth and the away search, as the ground classifier runs them) works on
// the tiles' trunk and crown points; the tree-ground classifier on whole
// tiles, with the host's cloth simulation answering the true ground split.
// Prints the wall time and the points per second of each run (scene
// generation and copies not counted).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "OutdoorTreeSteps.h"
#include "QLX_LabelAlg/ClasssificationAlgOutdoorTreeGround.h"
#include "survey_synth/LabelledScene.h"
#include "vkPointCloud.h"
#include "vkhost_testkit/ProjectModelSlots.h"

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Tiles {
  std::vector<Eigen::Vector3f> points;
  std::vector<bool> ground;
};

// Forest tiles until `count` points (of the trees only when `treesOnly`).
Tiles forestTiles(const ql::survey::LabelledScene& scene, std::size_t count, bool treesOnly) {
  Eigen::Vector3d lo = scene.points.front().position, hi = lo;
  for (const auto& p : scene.points) {
    lo = lo.cwiseMin(p.position);
    hi = hi.cwiseMax(p.position);
  }
  const double step = hi.x() - lo.x() + 10.0;
  Tiles tiles;
  tiles.points.reserve(count);
  for (int t = 0; tiles.points.size() < count; ++t)
    for (const auto& p : scene.points) {
      const bool ground = p.code == ql::survey::truth_code::kGround;
      if (treesOnly && ground)
        continue;
      if (tiles.points.size() == count)
        break;
      tiles.points.emplace_back(static_cast<float>(p.position.x() + step * t), static_cast<float>(p.position.y()),
                                static_cast<float>(p.position.z()));
      tiles.ground.push_back(ground);
    }
  return tiles;
}

void benchTreeStep(const ql::survey::LabelledScene& scene, double millions) {
  const auto count = static_cast<std::size_t>(millions * 1e6);
  const Tiles tiles = forestTiles(scene, count, true);
  labelalg::TreeCloud::Ptr input(new labelalg::TreeCloud);
  input->reserve(count);
  labelalg::TreeSources sources(count);
  for (std::size_t i = 0; i < count; ++i) {
    pcl::PointXYZI p;
    p.x = tiles.points[i].x();
    p.y = tiles.points[i].y();
    p.z = tiles.points[i].z();
    p.intensity = static_cast<float>(i);
    input->push_back(p);
    sources[i] = i;
  }
  const auto start = std::chrono::steady_clock::now();
  labelalg::TreeCloud::Ptr trees(new labelalg::TreeCloud);
  labelalg::TreeSources treeSources, otherSources;
  std::fflush(stdout);
  labelalg::extractTreeCloud(*trees, input, 1.0f, 1.0f, 1.0f, 3.0f, 1.01f, 1, &sources, &treeSources);
  labelalg::TreeCloud others;
  labelalg::extractPointsAwayFrom(others, input, trees, 0.01f, &sources, &otherSources);
  const double s = since(start);
  std::printf(
      "tree step: %zu off-ground points, %zu tree points, %zu others: %.2f s, %.3g "
      "points/s\n",
      count, trees->size(), others.size(), s, static_cast<double>(count) / s);
}

void benchTreeGround(const ql::survey::LabelledScene& scene, double millions) {
  const auto count = static_cast<std::size_t>(millions * 1e6);
  const Tiles tiles = forestTiles(scene, count, false);
  vkPointCloud cloud("bench");
  cloud.reserve(static_cast<unsigned>(count));
  vkhost_testkit::ProjectModelSlots::CsfScript split;
  for (std::size_t i = 0; i < count; ++i) {
    cloud.addPoint(CCVector3(tiles.points[i].x(), tiles.points[i].y(), tiles.points[i].z()));
    (tiles.ground[i] ? split.ground : split.offGround).push_back(static_cast<int>(i));
  }
  vkhost_testkit::ProjectModelSlots hostSlots;
  hostSlots.scriptCsf(split);
  ClasssificationAlgOutdoorTreeGround::ClassificationAlgParams p;
  p.clothResolution = 0.5;
  p.classThreshold = 0.5;
  p.normalizeParam1 = 100.0;
  p.normalizeParam2 = 0.2;
  p.cloud = &cloud;
  p.status = 0;
  const auto start = std::chrono::steady_clock::now();
  const std::any result = ClasssificationAlgOutdoorTreeGround().classify(p);
  const double s = since(start);
  std::unique_ptr<vkPointCloud> merged(std::any_cast<vkPointCloud*>(result));
  if (!merged) {
    std::fprintf(stderr, "tree-ground failed at %zu points\n", count);
    std::exit(1);
  }
  std::printf("tree-ground: %zu points (%zu ground): %.2f s, %.3g points/s\n", count, split.ground.size(), s,
              static_cast<double>(count) / s);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> treeSizes, treeGroundSizes;
  bool second = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0)
      second = true;
    else
      (second ? treeGroundSizes : treeSizes).push_back(std::atof(argv[i]));
  }
  if (treeSizes.empty() && !second)
    treeSizes = {1.0, 5.0};
  if (treeGroundSizes.empty())
    treeGroundSizes = {10.0};

  ql::survey::LabelledSceneOptions options;
  options.scene = "forest";
  options.spacing_m = 0.1;
  options.trees = 20;
  options.relief_m = 3.0;
  options.threads = 4;
  ql::survey::LabelledScene scene;
  std::string error;
  if (!ql::survey::makeLabelledScene(options, &scene, &error)) {
    std::fprintf(stderr, "scene failed: %s\n", error.c_str());
    return 1;
  }
  for (double m : treeSizes)
    benchTreeStep(scene, m);
  for (double m : treeGroundSizes)
    benchTreeGround(scene, m);
  return 0;
}
