// Times the scene control's frame split and removal of moving objects on a
// generated map of timed scans (default 5 M points: 500 frames of 10 000
// points in a corridor 6 m wide and 3 m high, the sensor moving 0.2 m a
// frame at 10 Hz).
// - extractFramePoints: map points split into trajectory frames per second
//   (the time keys, the frame table, the index lists and the frame clouds).
// - callRemovertDynamics at setting 200 (2 degree pixels): the whole call
//   and, within it, the removal stand-in (its "reMovert cost time" line).
//   scene_removal_bench [frames] [points per frame]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "scenecontrol/pointcloudcontrol.h"
#include "vkPointCloud.h"

namespace {

using Clock = std::chrono::steady_clock;
using KT::SceneControl::PointCloudControl;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct BenchSurvey {
  std::unique_ptr<vkPointCloud> map, trajectory;
  std::vector<std::vector<double>> poses;
};

BenchSurvey makeSurvey(int frames, int perFrame) {
  BenchSurvey s;
  s.map = std::make_unique<vkPointCloud>("map");
  s.trajectory = std::make_unique<vkPointCloud>("trajectory");
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  std::vector<float> times, trajectoryTimes;
  times.reserve(static_cast<std::size_t>(frames) * perFrame);
  for (int k = 0; k < frames; ++k) {
    const float x0 = 0.2f * k;
    const float t = static_cast<float>(0.1 * k);
    for (int j = 0; j < perFrame; ++j) {
      const float x = x0 - 10.0f + 20.0f * u(rng), a = u(rng);
      const int face = j % 4;
      const CCVector3 p = face == 0   ? CCVector3(x, -3.0f, 3.0f * a)
                          : face == 1 ? CCVector3(x, 3.0f, 3.0f * a)
                          : face == 2 ? CCVector3(x, 6.0f * a - 3.0f, 0.0f)
                                      : CCVector3(x, 6.0f * a - 3.0f, 3.0f);
      s.map->addPoint(p);
      times.push_back(t);
    }
    s.trajectory->addPoint(CCVector3(x0, 0.0f, 1.5f));
    trajectoryTimes.push_back(t);
    s.poses.push_back({0.1 * k, x0, 0.0, 1.5, 0.0, 0.0, 0.0});
  }
  const int f = s.map->addScalarField("GpsTime");
  for (unsigned i = 0; i < s.map->size(); ++i)
    s.map->getScalarField(f)->setValue(i, times[i]);
  const int g = s.trajectory->addScalarField("GpsTime");
  for (unsigned i = 0; i < s.trajectory->size(); ++i)
    s.trajectory->getScalarField(g)->setValue(i, trajectoryTimes[i]);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 500;
  const int perFrame = argc > 2 ? std::atoi(argv[2]) : 10000;
  if (frames < 3 || perFrame < 1) {
    std::fprintf(stderr, "usage: scene_removal_bench [frames >= 3] [points per frame >= 1]\n");
    return 64;
  }
  BenchSurvey s = makeSurvey(frames, perFrame);
  const double points = static_cast<double>(s.map->size());
  std::printf("map: %.0f points in %d frames\n", points, frames);

  double best = 1e30;
  for (int rep = 0; rep < 5; ++rep) {
    PointCloudControl::FrameMap framesOut;
    std::vector<Vector3Tpl<float>> positions;
    const auto t0 = Clock::now();
    PointCloudControl::extractFramePoints(s.map.get(), s.trajectory.get(), framesOut, positions);
    best = std::min(best, secondsSince(t0));
  }
  std::printf("frame split: %.3f s, %.1f M points/s (best of 5)\n", best, points / best / 1e6);

  PointCloudControl control(s.map.get());
  vkPointCloud* kept = nullptr;
  vkPointCloud* moving = nullptr;
  const auto t0 = Clock::now();
  const int result = control.callRemovertDynamics(s.poses, &kept, &moving, 200, nullptr);
  std::printf("removal: result %d, %.2f s whole call, static %u, moving %u\n", result, secondsSince(t0),
              kept ? kept->size() : 0u, moving ? moving->size() : 0u);
  delete kept;
  delete moving;
  return result == 0 ? 0 : 1;
}
