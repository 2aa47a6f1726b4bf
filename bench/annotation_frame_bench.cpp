// Times a frame (the 3-D and the 2-D pass) of a drawing of 1,000 complete
// length annotations over a "2D View" of 1280 x 800 pixels (each label is
// painted into a texture, uploaded and destroyed again in every frame), and
// the construction and destruction of 1,000 length annotations (each one
// reads its marking style from config.ini when made and writes it back when
// destroyed), in ms, best of the repeats. config.ini goes to a temporary
// folder. Needs a window system with GL:
//   QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 scripts/with-xvfb.sh build/bin/annotation_frame_bench [repeats]
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/LengthAnnotation.h"
#include "vectorcanvas/VectorCanvas.h"

#include "vkhost_gltestkit/GLTestView.h"

#include <QTemporaryDir>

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

std::vector<std::shared_ptr<LengthAnnotation>> makeLengths(int count, std::mt19937& random) {
  std::uniform_real_distribution<double> coordinate(-30.0, 30.0);
  std::vector<std::shared_ptr<LengthAnnotation>> lengths;
  lengths.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto length = std::make_shared<LengthAnnotation>();
    const CCVector3d a(coordinate(random), coordinate(random), 0.0);
    length->acceptAppend(a);
    length->acceptAppend(a + CCVector3d(coordinate(random) * 0.3, coordinate(random) * 0.3, 0.0));
    length->move2D(CCVector3d(0.5, 0.5, 0.0));
    lengths.push_back(length);
  }
  return lengths;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  QTemporaryDir home;
  if (!home.isValid())
    return 1;
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  qputenv("HOME", home.path().toUtf8());
  const int w = 1280, h = 800, count = 1000;
  vkhost_gltestkit::GLTestView view(w, h, QStringLiteral("2D View"));
  if (!view.isValid()) {
    std::fprintf(stderr, "no GL view: %s\n", view.error().toUtf8().constData());
    return 1;
  }
  view.setCamera(vkhost_gltestkit::GLTestView::topDownCamera(w, h, 20.0));
  std::mt19937 random(7);
  {
    VectorCanvas canvas;
    GraphicsVectorAdapter::instance()->setContextGraphicsVector(&canvas);
    for (const auto& length : makeLengths(count, random))
      canvas.appendGraphics(length);
    view.renderFrame({&canvas});
    double best = 1e300;
    for (int r = 0; r < repeats; ++r) {
      const auto start = std::chrono::steady_clock::now();
      view.renderFrame({&canvas});
      best = std::min(best, millisecondsSince(start));
    }
    std::printf("2D View frame, %d length annotations: %8.2f ms\n", count, best);
    GraphicsVectorAdapter::instance()->setContextGraphicsVector(nullptr);
  }

  double bestMake = 1e300;
  double bestDestroy = 1e300;
  for (int r = 0; r < repeats; ++r) {
    auto start = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<LengthAnnotation>> lengths;
    lengths.reserve(count);
    for (int i = 0; i < count; ++i)
      lengths.push_back(std::make_shared<LengthAnnotation>());
    bestMake = std::min(bestMake, millisecondsSince(start));
    start = std::chrono::steady_clock::now();
    lengths.clear();
    bestDestroy = std::min(bestDestroy, millisecondsSince(start));
  }
  std::printf("construct %d length annotations: %8.2f ms\n", count, bestMake);
  std::printf("destroy %d length annotations:   %8.2f ms\n", count, bestDestroy);
  return 0;
}
