// Times one trim of an arc and one of a circle among 1,000 other lines of
// the drawing, previewed and performed, on one thread and on all threads
// (ms, best of the repeats). Two of the lines cut the curves near the pick;
// the rest lie apart. The searches run in a one-to-one view (no window
// system needed):
//   build/bin/curve_trim_bench [repeats]
#include "DrawingBenchCamera.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/VectorCanvas.h"

#include "vkGLCameraParameters.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using P = CCVector3d;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::shared_ptr<VectorElement> addShape(VectorCanvas& canvas, VectorElement::Type type, const std::vector<P>& points) {
  auto shape = GraphicsVectorAdapter::instance()->createVectorElement(type);
  for (const P& p : points)
    shape->acceptAppend(p);
  canvas.appendGraphics(shape);
  return shape;
}

P polar(double r, double degrees) { return P(r * std::cos(degrees * M_PI / 180), r * std::sin(degrees * M_PI / 180), 0); }

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  useDrawingBenchCamera();
  auto adapter = GraphicsVectorAdapter::instance();
  VectorCanvas canvas;
  adapter->setContextGraphicsVector(&canvas);
  // An arc of radius 150 from 30 to 150 degrees and a circle of radius 150
  // about the origin; x = 40 and y = 100 cut both.
  auto arc = addShape(canvas, VectorElement::VectorArcLine, {polar(150, 30), polar(150, 90), polar(150, 150)});
  auto circle = addShape(canvas, VectorElement::VectorRound2, {P(-150, 0, 0), P(150, 0, 0)});
  addShape(canvas, VectorElement::VectorLine, {P(40, -200, 0), P(40, 200, 0)});
  addShape(canvas, VectorElement::VectorLine, {P(-200, 100, 0), P(200, 100, 0)});
  std::mt19937 random(167);
  std::uniform_real_distribution<double> x(-450.0, 450.0), y(-250.0, -170.0), d(-10.0, 10.0);
  for (int i = 2; i < 1000; ++i) {
    const P a(x(random), y(random), 0);
    addShape(canvas, VectorElement::VectorLine, {a, a + P(d(random), d(random), 0)});
  }
  for (int threads : {1, omp_get_num_procs()}) {
    omp_set_num_threads(threads);
    double best[2][2] = {{1e300, 1e300}, {1e300, 1e300}};
    int results[2][2] = {{0, 0}, {0, 0}};
    for (int r = 0; r < repeats; ++r) {
      for (int mode : {1, 0}) {
        auto start = std::chrono::steady_clock::now();
        results[0][mode] = arc->exeGraphicsElementObjectTrim(polar(150, 50), mode);
        best[0][mode] = std::min(best[0][mode], millisecondsSince(start));
        start = std::chrono::steady_clock::now();
        results[1][mode] = circle->exeGraphicsElementObjectTrim(polar(150, 60), mode);
        best[1][mode] = std::min(best[1][mode], millisecondsSince(start));
      }
    }
    std::printf("%2d threads: arc preview %8.2f ms, perform %8.2f ms (%d, %d); circle preview %8.2f ms, perform %8.2f ms (%d, %d)\n",
                threads, best[0][1], best[0][0], results[0][1], results[0][0], best[1][1], best[1][0], results[1][1],
                results[1][0]);
  }
  std::printf("cache after the circle trim: %d shape(s)\n", static_cast<int>(adapter->getGraphicsObjectCache().size()));
  adapter->setContextGraphicsVector(nullptr);
  return 0;
}
