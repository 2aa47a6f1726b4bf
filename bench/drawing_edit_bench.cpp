// Times the extend and the trim of one line among 1,000 and among 10,000
// other lines of the drawing, on one thread and on all threads (ms, best
// of the repeats). The searches run in the one-to-one view of the toolbox
// tests (no window system needed):
//   build/bin/drawing_edit_bench [repeats]
#include "DrawingBenchCamera.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/Line.h"
#include "vectorcanvas/VectorCanvas.h"

#include "vkGLCameraParameters.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace KT::GraphicsVector;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::shared_ptr<VectorElement> addLine(VectorCanvas& canvas, const CCVector3d& a, const CCVector3d& b) {
  auto line = GraphicsVectorAdapter::instance()->createVectorElement(VectorElement::VectorLine);
  line->acceptAppend(a);
  line->acceptAppend(b);
  for (const auto& k : line->getPoints())
    k->setPoint2d(VectorMainipulation::pToView2d(k->getPoint3d()));
  canvas.appendGraphics(line);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  useDrawingBenchCamera();
  auto adapter = GraphicsVectorAdapter::instance();
  for (int count : {1000, 10000}) {
    VectorCanvas canvas;
    adapter->setContextGraphicsVector(&canvas);
    std::mt19937 random(11);
    std::uniform_real_distribution<double> u(-200.0, 200.0);
    // The edited line along y = 0 and short random lines; a few cross it.
    auto line = addLine(canvas, CCVector3d(-150, 0, 0), CCVector3d(150, 0, 0));
    for (int i = 0; i < count; ++i) {
      const CCVector3d a(u(random), u(random) * 0.6, 0);
      addLine(canvas, a, a + CCVector3d(u(random) * 0.05, u(random) * 0.05, 0));
    }
    for (int threads : {1, omp_get_num_procs()}) {
      omp_set_num_threads(threads);
      double extend = 1e300, trim = 1e300;
      for (int r = 0; r < repeats; ++r) {
        auto start = std::chrono::steady_clock::now();
        line->exeGraphicsElementObjectExtend(CCVector3d(140, 0, 0), 1);
        extend = std::min(extend, millisecondsSince(start));
        start = std::chrono::steady_clock::now();
        line->exeGraphicsElementObjectTrim(CCVector3d(3, 0, 0), 1);
        trim = std::min(trim, millisecondsSince(start));
      }
      std::printf("%5d lines, %2d threads: extend %8.2f ms, trim %8.2f ms\n", count, threads, extend, trim);
    }
    adapter->setContextGraphicsVector(nullptr);
  }
  return 0;
}
