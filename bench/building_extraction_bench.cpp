// Throughput of the outdoor building classifier:
//   building_extraction_bench [sizes in millions of points, default "1 10"]
//     [--voxel m, default 0.1]
// The labelled street in the scene frame (ground at z = 0), sampled densely
// enough for the asked size. Prints the wall time, the points per second and
// the building points listed of each run (scene generation not counted).
#include <omp.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QLX_LabelAlg/ClasssificationAlgOutdoorBuilding.h"
#include "survey_synth/LabelledScene.h"
#include "vkPointCloud.h"

int main(int argc, char** argv) {
  std::vector<double> sizes;
  float voxel = 0.1f;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--voxel") == 0 && i + 1 < argc)
      voxel = static_cast<float>(std::atof(argv[++i]));
    else
      sizes.push_back(std::atof(argv[i]));
  }
  if (sizes.empty())
    sizes = {1.0, 10.0};
  // Points of the street at the default 5 cm spacing; the surfaces go with
  // the inverse square of the spacing.
  constexpr double kStreetPoints = 4980408;
  for (const double millions : sizes) {
    ql::survey::LabelledSceneOptions o;
    o.scene = "street";
    o.frame = ql::survey::LabelledFrame::Scene;
    o.threads = 4;
    o.spacing_m = std::max(0.02, 0.05 * std::sqrt(kStreetPoints / (millions * 1e6)));
    ql::survey::LabelledScene scene;
    std::string error;
    if (!ql::survey::makeLabelledScene(o, &scene, &error)) {
      std::fprintf(stderr, "scene failed: %s\n", error.c_str());
      return 1;
    }
    auto cloud = std::make_unique<vkPointCloud>("bench");
    cloud->reserve(static_cast<unsigned>(scene.points.size()));
    for (const auto& p : scene.points)
      cloud->addPoint(CCVector3(static_cast<float>(p.position.x()), static_cast<float>(p.position.y()),
                                static_cast<float>(p.position.z())));
    scene.points.clear();
    scene.points.shrink_to_fit();

    std::vector<int> indices;
    ClasssificationAlgOutdoorBuilding::ClassificationAlgParams p;
    p.voxelSize = voxel;
    p.resultCloud = static_cast<vkPointCloud*>(nullptr);
    p.indices = &indices;
    p.cloud = cloud.get();
    const auto start = std::chrono::steady_clock::now();
    const int status = std::any_cast<int>(ClasssificationAlgOutdoorBuilding().classify(p));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("street at %.4f m, voxel %.2f m, %d threads: %u points, %.2f s, %.0f points/s, %zu listed%s\n",
                o.spacing_m, voxel, omp_get_max_threads(), cloud->size(), s, cloud->size() / s, indices.size(),
                status == 1 ? "" : " (FAILED)");
  }
  return 0;
}
