// Times the drawing toolbox's exact curve crossings on a one-to-one view:
// - circleCircleIntersection and segmentCircleIntersection on random
//   integer rounds and segments, as crossings found per second on 1 thread
//   and on N threads at once (each thread runs the whole case list);
// - one createAcrSourceRemoveArc (1000 samples of one arc against 500 of
//   another).
//   curve_intersection_bench [cases] [threads]   (defaults 20000 and the cores)
#include "DrawingBenchCamera.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorMainipulation.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using V = Vector3Tpl<double>;
using Points = std::vector<V>;
using Clock = std::chrono::steady_clock;

struct Case {
  Points round;
  Points other;
  V a, b;
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Crossings found by both members over the whole list.
long runCases(const std::vector<Case>& cases) {
  long found = 0;
  Points out;
  for (const Case& c : cases) {
    out.clear();
    VectorMainipulation::circleCircleIntersection(c.round, 8, c.other, 8, out);
    found += static_cast<long>(out.size());
    VectorMainipulation::segmentCircleIntersection(c.a, c.b, c.round, 8, out);
    found += static_cast<long>(out.size());
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  // glOrtho(-512, 512, -256, 256, -1, 1) over 1024 x 512 pixels and a
  // drawing on z = 0.
  useDrawingBenchCamera();
  VectorCanvas canvas;
  auto adapter = GraphicsVectorAdapter::instance();
  adapter->setContextGraphicsVector(&canvas);

  std::mt19937 rng(5);
  std::uniform_int_distribution<int> coordinate(-200, 200);
  std::uniform_int_distribution<int> radius(5, 100);
  std::vector<Case> cases(count);
  for (Case& c : cases) {
    const int x = coordinate(rng), y = coordinate(rng), u = coordinate(rng), w = coordinate(rng);
    c.round = {V(x, y, 0), V(x + radius(rng), y, 0)};
    c.other = {V(u, w, 0), V(u + radius(rng), w, 0)};
    c.a = V(coordinate(rng), coordinate(rng), 0);
    c.b = V(coordinate(rng), coordinate(rng), 0);
  }

  auto start = Clock::now();
  const long serialFound = runCases(cases);
  const double serial = secondsSince(start);
  std::printf("1 thread: %d case pairs, %ld crossings in %.3f s: %.0f member calls/s, %.0f crossings/s\n", count,
              serialFound, serial, 2.0 * count / serial, serialFound / serial);

  std::vector<long> found(threads, 0);
  std::vector<std::thread> pool;
  start = Clock::now();
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] { found[t] = runCases(cases); });
  for (std::thread& t : pool)
    t.join();
  const double parallel = secondsSince(start);
  long total = 0;
  for (long f : found)
    total += f;
  std::printf("%d threads: %ld crossings in %.3f s: %.0f member calls/s, %.0f crossings/s\n", threads, total,
              parallel, 2.0 * count * threads / parallel, total / parallel);

  const Points arcA = {V(100, 0, 0), V(0, 100, 0), V(-100, 0, 0)};
  const Points arcB = {V(100 * std::cos(1.0), 100 * std::sin(1.0), 0), V(0, 100, 0),
                       V(100 * std::cos(2.1), 100 * std::sin(2.1), 0)};
  VectorMainipulation toolbox;
  start = Clock::now();
  const Points kept = toolbox.createAcrSourceRemoveArc(arcA, arcB);
  std::printf("createAcrSourceRemoveArc 1000 x 500: %.1f ms, %zu samples kept\n", secondsSince(start) * 1e3,
              kept.size());
  adapter->setContextGraphicsVector(nullptr);
  return 0;
}
