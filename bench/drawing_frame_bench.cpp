// Times one frame (the 3-D and the 2-D pass) of a drawing of 1,000 and of
// 10,000 segment shapes over a "2D View" and a "3D View" of 1280 x 800
// pixels, and the look-up of a key point's ID over 10,000 objects on one
// thread and on all threads (ms, best of the repeats). Needs a window
// system with GL:
//   QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 scripts/with-xvfb.sh build/bin/drawing_frame_bench [repeats]
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include "vkGLDrawContext.h"
#include "vkhost_gltestkit/GLTestView.h"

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

// A segment drawn in both frames, as the concrete shapes draw theirs.
class Segment : public VectorElement {
 public:
  Segment() : VectorElement(VectorLine) {}
  void draw(vkGLDrawContext& context) override { drawShape(context); }

 protected:
  void draw2D(vkGLDrawContext& context) override {
    Frame2D frame(*this, context);
    drawStrip2D(frame.gl(), getKPoints2D());
  }
  void draw3D(vkGLDrawContext& /*context*/) override {
    Frame3D frame(*this);
    drawStrip3D(frame.gl(), getKPoints3D());
  }
};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::shared_ptr<Segment>> makeShapes(int count) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-30.0, 30.0);
  std::vector<std::shared_ptr<Segment>> shapes;
  for (int i = 0; i < count; ++i) {
    auto shape = std::make_shared<Segment>();
    for (int k = 0; k < 2; ++k)
      shape->appendPoint(std::make_shared<KPoint>(CCVector3d(coordinate(random), coordinate(random), 0.0)));
    shape->setAcceptAppend(false);
    shape->setCompleteGraphics(true);
    shapes.push_back(shape);
  }
  return shapes;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int w = 1280, h = 800;
  for (const char* viewName : {"2D View", "3D View"}) {
    vkhost_gltestkit::GLTestView view(w, h, QString::fromLatin1(viewName));
    if (!view.isValid()) {
      std::fprintf(stderr, "no GL view: %s\n", view.error().toUtf8().constData());
      return 1;
    }
    view.setCamera(vkhost_gltestkit::GLTestView::topDownCamera(w, h, 20.0));
    for (int count : {1000, 10000}) {
      VectorCanvas canvas;
      GraphicsVectorAdapter::instance()->setContextGraphicsVector(&canvas);
      for (const auto& shape : makeShapes(count))
        canvas.appendGraphics(shape);
      view.renderFrame({&canvas});
      double best = 1e300;
      for (int r = 0; r < repeats; ++r) {
        const auto start = std::chrono::steady_clock::now();
        view.renderFrame({&canvas});
        best = std::min(best, millisecondsSince(start));
      }
      std::printf("%s frame, %5d shapes: %8.2f ms\n", viewName, count, best);
      GraphicsVectorAdapter::instance()->setContextGraphicsVector(nullptr);
    }
  }

  VectorCanvas canvas;
  const auto shapes = makeShapes(10000);
  for (const auto& shape : shapes)
    canvas.appendGraphics(shape);
  // The last object's key point: the whole list is searched.
  const unsigned id = shapes.back()->getPoints().back()->getUniqueID();
  for (int threads : {1, omp_get_num_procs()}) {
    omp_set_num_threads(threads);
    double best = 1e300;
    for (int r = 0; r < repeats * 20; ++r) {
      const auto start = std::chrono::steady_clock::now();
      const auto found = canvas.getUniqueIDGraphics(id);
      best = std::min(best, millisecondsSince(start));
      if (found != shapes.back())
        return 2;
    }
    std::printf("getUniqueIDGraphics over 10000 objects, %2d threads: %8.3f ms\n", threads, best);
  }
  return 0;
}
