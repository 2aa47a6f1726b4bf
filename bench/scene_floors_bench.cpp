// Times the scene control's floor detection on a generated three-storey
// cloud (default 10 M points: per storey a floor at twice the density of its
// ceiling, and four walls, 12 m x 8 m x 3 m, with 5 mm height noise).
// - convertPointCloud: the copy in PCL form that the detection reads.
// - detectFloors at the ratio 0.7: the whole call (conversion, the one sort
//   and one counting pass of the heights, the peak selection, one pass per
//   level for its band and the partial clones of the three slices).
//   scene_floors_bench [points]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "scenecontrol/pointcloudcontrol.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkPointCloud.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

std::unique_ptr<vkPointCloud> makeStoreys(long points) {
  auto cloud = std::make_unique<vkPointCloud>("storeys");
  cloud->reserve(static_cast<unsigned>(points));
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::normal_distribution<float> noise(0.0f, 0.005f);
  for (long i = 0; i < points; ++i) {
    const float level = 3.0f * static_cast<float>(i % 3);
    const float x = 12.0f * u(rng), y = 8.0f * u(rng), a = u(rng);
    // Of every 7 points: 2 floor, 1 ceiling, 4 wall.
    const long part = (i / 3) % 7;
    CCVector3 p;
    if (part < 2)
      p = CCVector3(x, y, level + noise(rng));
    else if (part == 2)
      p = CCVector3(x, y, level + 2.8f + noise(rng));
    else if (part < 5)
      p = CCVector3(x, part == 3 ? 0.0f : 8.0f, level + 2.8f * a);
    else
      p = CCVector3(part == 5 ? 0.0f : 12.0f, y, level + 2.8f * a);
    cloud->addPoint(p);
  }
  return cloud;
}

}  // namespace

int main(int argc, char** argv) {
  const long points = argc > 1 ? std::atol(argv[1]) : 10000000L;
  auto cloud = makeStoreys(points);
  std::printf("points: %u\n", cloud->size());

  auto start = Clock::now();
  auto converted = KT::SceneControl::PointCloudControl(cloud.get()).convertPointCloud(false);
  const double convertMs = msSince(start);
  converted.reset();

  start = Clock::now();
  std::vector<vkPointCloud*> slices = KT::SceneControl::VKHObjectControl(cloud.get()).detectFloors(0.7f);
  const double floorsMs = msSince(start);
  std::printf("convertPointCloud: %.0f ms\n", convertMs);
  std::printf("detectFloors: %.0f ms, %zu slices:", floorsMs, slices.size());
  for (vkPointCloud* s : slices)
    std::printf(" %u", s ? s->size() : 0u);
  std::printf("\n");
  for (vkPointCloud* s : slices)
    delete s;
  return 0;
}
