// Throughput of the classifiers as qlx_classify runs them, the driver's host
// answering the cloth-simulation run with its morphological ground filter:
//   classify_driver_bench indoor|ground|building <millions of points>
// One classifier and one size per run, so that `/usr/bin/time -v` gives the
// peak memory of that run. Indoor works on the labelled rooms (repeated side
// by side, 20 m apart, past the generator's finest 2 cm spacing), ground and
// building on the labelled street in the scene frame, sampled densely enough
// for the size. Prints the points, the seconds and the points per second of
// the classification (scene generation not counted).
#include <any>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <QMap>
#include <QString>

#include "QLX_LabelAlg/ClassificationIndoorAlg.h"
#include "QLX_LabelAlg/ClasssificationAlgOutdoorBuilding.h"
#include "QLX_LabelAlg/ClasssificationAlgOutdoorGround.h"
#include "classify_cli/HostRuns.h"
#include "survey_synth/LabelledScene.h"
#include "vkPointCloud.h"

namespace {

std::unique_ptr<vkPointCloud> sceneCloud(const ql::survey::LabelledSceneOptions& o, int copies) {
  ql::survey::LabelledScene scene;
  std::string error;
  if (!ql::survey::makeLabelledScene(o, &scene, &error)) {
    std::fprintf(stderr, "scene failed: %s\n", error.c_str());
    std::exit(1);
  }
  auto cloud = std::make_unique<vkPointCloud>("bench");
  cloud->reserve(static_cast<unsigned>(scene.points.size() * copies));
  for (int c = 0; c < copies; ++c)
    for (const auto& p : scene.points)
      cloud->addPoint(CCVector3(static_cast<float>(p.position.x() + 20.0 * c), static_cast<float>(p.position.y()),
                                static_cast<float>(p.position.z())));
  return cloud;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: classify_driver_bench indoor|ground|building <millions of points>\n");
    return 64;
  }
  const std::string which = argv[1];
  const double want = std::atof(argv[2]) * 1e6;
  // Point counts at 5 cm (rooms) and 10 cm (street); counts go with the
  // inverse square of the spacing.
  constexpr double kRoomsPoints = 160679, kStreetPoints = 1127593;
  ql::survey::LabelledSceneOptions o;
  o.threads = 4;
  int copies = 1;
  if (which == "indoor") {
    o.scene = "rooms";
    o.spacing_m = 0.05 * std::sqrt(kRoomsPoints / want);
    if (o.spacing_m < 0.02) {
      copies = static_cast<int>(std::lround(want / (kRoomsPoints * 6.25)));
      o.spacing_m = 0.02;
    }
  } else {
    o.scene = "street";
    o.frame = ql::survey::LabelledFrame::Scene;
    o.spacing_m = 0.1 * std::sqrt(kStreetPoints / want);
  }
  auto cloud = sceneCloud(o, copies);
  ql::classify_cli::HostRuns host;
  const auto start = std::chrono::steady_clock::now();
  bool ok = false;
  if (which == "indoor") {
    std::vector<vkPointCloud*> results;
    ClassificationIndoorAlg::ClassificationAlgParams p;
    p.resultClouds = &results;
    p.enabledLabels = std::vector<int>{12, 13, 14};
    p.entity = static_cast<vkHObject*>(cloud.get());
    ok = std::any_cast<bool>(ClassificationIndoorAlg().classify(p));
  } else if (which == "ground") {
    ClasssificationAlgOutdoorGround::ClassificationAlgParams p;
    p.hobject = static_cast<vkHObject*>(cloud.get());
    p.settings = QMap<QString, QString>{{"GROUND", "1"}, {"TREES", "1"}, {"RESOLUTION", "0.5"}, {"THRESHOLD", "0.5"}};
    const std::any r = ClasssificationAlgOutdoorGround().classify(p);
    ok = r.type() == typeid(vkPointCloud*) && std::any_cast<vkPointCloud*>(r);
  } else if (which == "building") {
    std::vector<int> indices;
    vkPointCloud* unused = nullptr;
    ClasssificationAlgOutdoorBuilding::ClassificationAlgParams p;
    p.voxelSize = 0.1f;
    p.resultCloud = unused;
    p.indices = &indices;
    p.cloud = cloud.get();
    ok = std::any_cast<int>(ClasssificationAlgOutdoorBuilding().classify(p)) == 1;
  } else {
    std::fprintf(stderr, "unknown classifier %s\n", which.c_str());
    return 64;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s: %u points, %.2f s, %.0f points/s%s\n", which.c_str(), cloud->size(), seconds,
              cloud->size() / seconds, ok ? "" : " (failed)");
  return ok ? 0 : 1;
}
