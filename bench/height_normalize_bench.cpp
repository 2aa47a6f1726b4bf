// Throughput of the height normalisation (VKHObjectControl::
// pointCloudNormalize: the terrain offsets, the per-point passes and the
// join):
//   height_normalize_bench [millions of points, default 10] [largest thread
//                          count, default all cores]
// The labelled forest (20 trees, 3 m relief, 10 cm spacing) is laid out in
// tiles side by side until the size is reached; its ground is the first
// cloud, its trunks and crowns the second. Each thread count (1, 2, 4, ...
// and the largest) runs on fresh copies and prints the wall time and the
// points per second (scene generation and copies not counted); the time of
// the terrain offsets alone is printed first.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <omp.h>

#include "ql_forest_alg/heightNormlizedIndex.h"
#include "scenecontrol/pointcloudcontrol.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "survey_synth/LabelledScene.h"
#include "vkPointCloud.h"

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const double millions = argc > 1 ? std::atof(argv[1]) : 10.0;
  const int maxThreads = argc > 2 ? std::atoi(argv[2]) : omp_get_num_procs();
  if (!(millions > 0.0) || maxThreads < 1) {
    std::fprintf(stderr, "usage: height_normalize_bench [millions of points] [largest thread count]\n");
    return 2;
  }
  ql::survey::LabelledSceneOptions options;
  options.scene = "forest";
  options.trees = 20;
  options.relief_m = 3.0;
  options.spacing_m = 0.1;
  ql::survey::LabelledScene scene;
  std::string error;
  if (!ql::survey::makeLabelledScene(options, &scene, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  double xMin = scene.points.front().position.x(), xMax = xMin;
  for (const auto& p : scene.points) {
    xMin = std::min(xMin, p.position.x());
    xMax = std::max(xMax, p.position.x());
  }
  const double step = xMax - xMin + 10.0;
  const std::size_t count = static_cast<std::size_t>(millions * 1e6);
  vkPointCloud ground("ground"), trees("trees");
  for (int t = 0; ground.size() + trees.size() < count; ++t)
    for (const auto& p : scene.points) {
      if (ground.size() + trees.size() == count)
        break;
      const CCVector3 q(static_cast<float>(p.position.x() + step * t), static_cast<float>(p.position.y()),
                        static_cast<float>(p.position.z()));
      (p.code == ql::survey::truth_code::kGround ? ground : trees).addPoint(q);
    }
  std::printf("points %u (ground %u, trees %u), cores %d\n", ground.size() + trees.size(), ground.size(),
              trees.size(), omp_get_num_procs());

  // The terrain offsets alone (the outside library's share of each run).
  {
    const auto a = KT::SceneControl::PointCloudControl(&ground).convertPointCloud(false);
    const auto b = KT::SceneControl::PointCloudControl(&trees).convertPointCloud(false);
    std::vector<float> offsetsA, offsetsB;
    const auto start = std::chrono::steady_clock::now();
    const int status = heightNormlizedIndex(a, b, offsetsA, offsetsB, 100.0f, 0.2f);
    std::printf("terrain offsets alone: %.2f s (status %d)\n", since(start), status);
  }

  std::vector<int> threadCounts;
  for (int n = 1; n < maxThreads; n *= 2)
    threadCounts.push_back(n);
  threadCounts.push_back(maxThreads);
  for (int threads : threadCounts) {
    std::unique_ptr<vkPointCloud> a(ground.cloneThis()), b(trees.cloneThis());
    omp_set_num_threads(threads);
    KT::SceneControl::VKHObjectControl control(nullptr);
    const auto start = std::chrono::steady_clock::now();
    vkPointCloud* joined = control.pointCloudNormalize(a.get(), b.get());
    const double s = since(start);
    if (!joined) {
      std::fprintf(stderr, "normalisation failed\n");
      return 1;
    }
    std::printf("threads %2d  %.2f s  %.2f M points/s\n", threads, s, (ground.size() + trees.size()) / s / 1e6);
  }
  return 0;
}
