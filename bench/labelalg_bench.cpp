// Throughput of the classifiers that work on their own:
//   labelalg_bench [sizes in millions of points, default "1 10"]
// The indoor classifier on the labelled rooms and the canopy refinement on
// the one-tree forest (host labels: the true trunk 3, the rest 2), each
// scene sampled densely enough for the asked size; past the generator's
// finest spacing (2 cm) the rooms are repeated side by side, 20 m apart. Prints the wall time and
// the points per second of each run (scene generation not counted).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "CanopyRefinement.h"
#include "QLX_LabelAlg/ClassificationIndoorAlg.h"
#include "survey_synth/LabelledScene.h"
#include "vkPointCloud.h"

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

constexpr double kFinestSpacing_m = 0.02;

std::unique_ptr<vkPointCloud> sceneCloud(const ql::survey::LabelledSceneOptions& o, std::vector<std::uint8_t>* codes,
                                         int copies = 1) {
  ql::survey::LabelledScene scene;
  std::string error;
  if (!ql::survey::makeLabelledScene(o, &scene, &error)) {
    std::fprintf(stderr, "scene failed: %s\n", error.c_str());
    std::exit(1);
  }
  auto cloud = std::make_unique<vkPointCloud>("bench");
  cloud->reserve(static_cast<unsigned>(scene.points.size() * copies));
  codes->clear();
  for (int c = 0; c < copies; ++c)
    for (const auto& p : scene.points) {
      cloud->addPoint(CCVector3(static_cast<float>(p.position.x() + 20.0 * c), static_cast<float>(p.position.y()),
                                static_cast<float>(p.position.z())));
      codes->push_back(p.code);
    }
  return cloud;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> sizes;
  for (int i = 1; i < argc; ++i)
    sizes.push_back(std::atof(argv[i]));
  if (sizes.empty())
    sizes = {1.0, 10.0};
  // Point counts at the default 5 cm spacing; the count goes with the
  // inverse square of the spacing (surfaces).
  constexpr double kRoomsPoints = 160679, kForestPoints = 1494708;
  std::vector<std::uint8_t> codes;
  for (const double millions : sizes) {
    const double want = millions * 1e6;
    {
      ql::survey::LabelledSceneOptions o;
      o.scene = "rooms";
      o.threads = 4;
      o.spacing_m = 0.05 * std::sqrt(kRoomsPoints / want);
      int copies = 1;
      if (o.spacing_m < kFinestSpacing_m) {
        copies = static_cast<int>(std::lround(want / (kRoomsPoints * std::pow(0.05 / kFinestSpacing_m, 2))));
        o.spacing_m = kFinestSpacing_m;
      }
      auto cloud = sceneCloud(o, &codes, copies);
      std::vector<vkPointCloud*> results;
      ClassificationIndoorAlg::ClassificationAlgParams p;
      p.resultClouds = &results;
      p.enabledLabels = std::vector<int>{12, 13, 14};
      p.entity = static_cast<vkHObject*>(cloud.get());
      std::streambuf* console = std::cout.rdbuf();
      std::ostringstream quiet;
      std::cout.rdbuf(quiet.rdbuf());
      const auto start = std::chrono::steady_clock::now();
      const bool ok = std::any_cast<bool>(ClassificationIndoorAlg().classify(p));
      const double s = since(start);
      std::cout.rdbuf(console);
      std::printf("indoor, rooms x%d at %.4f m: %u points, %.2f s, %.0f points/s%s\n", copies, o.spacing_m,
                  cloud->size(), s, cloud->size() / s, ok ? "" : " (FAILED)");
    }
    {
      ql::survey::LabelledSceneOptions o;
      o.scene = "forest";
      o.trees = 1;
      o.relief_m = 0.0;
      o.threads = 4;
      o.spacing_m = std::max(kFinestSpacing_m, 0.05 * std::sqrt(kForestPoints / want));
      auto cloud = sceneCloud(o, &codes);
      vkScalarField* field = cloud->getScalarField(cloud->addScalarField("Classification"));
      for (std::size_t i = 0; i < codes.size(); ++i)
        field->setValue(i, codes[i] == 4 ? 3.0f : 2.0f);
      const auto start = std::chrono::steady_clock::now();
      const bool ok = labelalg::refineCanopy(cloud.get());
      const double s = since(start);
      std::printf("canopy refinement, forest at %.4f m: %u points, %.2f s, %.0f points/s%s\n", o.spacing_m,
                  cloud->size(), s, cloud->size() / s, ok ? "" : " (FAILED)");
    }
  }
  return 0;
}
