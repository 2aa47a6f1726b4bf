// Times the scene control's tree detection on a generated street in the scan
// frame (default spacing 0.075 m, about 2 M points): the points above the
// ground as the first cloud, every point as the second.
// - per step of the pipeline (voxel grid, density band, near points, union,
//   difference, first outlier removal, smoothing, second outlier removal,
//   union, added points, output), with the counts of its cloud;
// - the whole detectTrees call on the host clouds;
// - the share of band points within 1 m of a crown point of the truth.
//   tree_detection_bench [spacing_m]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <pcl/kdtree/kdtree_flann.h>

#include "TreeDetection.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "survey_synth/LabelledScene.h"
#include "vkPointCloud.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace trees = KT::SceneControl::trees;

}  // namespace

int main(int argc, char** argv) {
  ql::survey::LabelledSceneOptions options;
  options.scene = "street";
  options.spacing_m = argc > 1 ? std::atof(argv[1]) : 0.075;
  ql::survey::LabelledScene scene;
  std::string error;
  if (!ql::survey::makeLabelledScene(options, &scene, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  trees::Cloud first, second, crowns;
  vkPointCloud firstHost("above ground"), secondHost("all");
  for (const ql::survey::LabelledPoint& p : scene.points) {
    const pcl::PointXYZI q(static_cast<float>(p.position.x()), static_cast<float>(p.position.y()),
                           static_cast<float>(p.position.z()), 0.0f);
    if (p.code != ql::survey::truth_code::kGround) {
      first.push_back(q);
      firstHost.addPoint(CCVector3(q.x, q.y, q.z));
    }
    if (p.code == ql::survey::truth_code::kCrown)
      crowns.push_back(q);
    second.push_back(q);
    secondHost.addPoint(CCVector3(q.x, q.y, q.z));
  }
  std::printf("street at %.3f m: %zu points, %zu above the ground, %zu crown points\n", options.spacing_m,
              second.size(), first.size(), crowns.size());

  trees::TreeDetectionStages stages;
  trees::runTreeDetectionPipeline(first, second, trees::TreeDetectionSettings(), &stages);
  const char* names[] = {"V voxel grid", "B density band", "M near points", "C = M + B", "R difference",
                         "R1 outlier removal", "L smoothing", "L1 outlier removal", "A = L1 + C", "D added points",
                         "output = A + D"};
  const trees::Cloud::Ptr clouds[] = {stages.voxels, stages.band, stages.near, stages.taken,
                                      stages.remaining, stages.firstFiltered, stages.smoothed, stages.secondFiltered,
                                      stages.trees, stages.added, stages.output};
  double total = 0.0;
  for (std::size_t k = 0; k < stages.seconds.size(); ++k) {
    std::printf("  %-20s %9.3f s  %9zu points\n", names[k], stages.seconds[k], clouds[k]->size());
    total += stages.seconds[k];
  }
  std::printf("  pipeline total       %9.3f s\n", total);

  pcl::KdTreeFLANN<pcl::PointXYZI> crownSearch;
  crownSearch.setInputCloud(crowns.makeShared());
  std::size_t nearCrown = 0;
  std::vector<int> idx;
  std::vector<float> dist;
  for (const pcl::PointXYZI& p : stages.band->points)
    nearCrown += crownSearch.radiusSearch(p, 1.0, idx, dist, 1) > 0 ? 1 : 0;
  std::printf("band points within 1 m of a crown point: %.1f %%\n",
              stages.band->empty() ? 0.0 : 100.0 * static_cast<double>(nearCrown) / static_cast<double>(stages.band->size()));

  vkHObject held("held");
  KT::SceneControl::VKHObjectControl control(&held);
  const Clock::time_point start = Clock::now();
  const std::shared_ptr<vkPointCloud> result = control.detectTrees({&firstHost, &secondHost});
  std::printf("detectTrees: %.3f s, %u points\n", std::chrono::duration<double>(Clock::now() - start).count(),
              result ? result->size() : 0u);
  return 0;
}
