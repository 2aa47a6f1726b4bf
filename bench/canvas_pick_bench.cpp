// Times what the drawing does on every mouse move among 1,000 and 10,000
// shapes (short lines and polylines): the hover look-up of the ID under the
// mouse, the host's pick of that ID, and one snap of the mouse position; on
// one thread and on all threads (ms per call: mean and worst over the mouse
// positions, best of the repeats). A frame leaves 16 ms for all of it. The
// view is the toolbox tests' one-to-one view (no window system needed):
//   build/bin/canvas_pick_bench [repeats [threads]]
#include "DrawingBenchCamera.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include "vkGLCameraParameters.h"
#include "vkGLDrawContext.h"
#include "vkhost_gltestkit/vkSimpleGLDisplay.h"

#include <QVariant>
#include <QtGlobal>
#include <QVector3D>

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

// A finished shape with the window positions and pick squares of a frame.
void addShape(VectorCanvas& canvas, VectorElement::Type type, const std::vector<CCVector3d>& points,
              vkGLDrawContext& pass) {
  auto shape = GraphicsVectorAdapter::instance()->createVectorElement(type);
  for (const auto& p : points)
    shape->acceptAppend(p);
  shape->setAcceptAppend(false);
  shape->setCompleteGraphics(true);
  for (const auto& k : shape->getPoints()) {
    k->setPoint2d(VectorMainipulation::pToView2d(k->getPoint3d()));
    k->draw(pass);
  }
  canvas.appendGraphics(shape);
}

struct Timing {
  double mean = 0.0;
  double worst = 0.0;
};

}  // namespace

int main(int argc, char** argv) {
  // The handles take their pick squares without GL, which they log.
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // One thread count instead of one and all.
  const int onlyThreads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 0;
  useDrawingBenchCamera();
  auto adapter = GraphicsVectorAdapter::instance();
  adapter->setAdsorptionGraphicsEnable(true);
  adapter->setProperty("Scale", 100.0);
  vkhost_gltestkit::vkSimpleGLDisplay display(QStringLiteral("2D View"));
  vkGLDrawContext pass;
  pass.drawingFlags = vkGLDrawContext::DRAW_2D | vkGLDrawContext::DRAW_FOREGROUND;
  pass.glW = 1024;
  pass.glH = 512;
  pass.display = &display;

  for (int count : {1000, 10000}) {
    VectorCanvas canvas;
    canvas.setPickupGraphicsObjectEnable(true);
    canvas.setInputSource([] { return Qt::LeftButton; }, [] { return Qt::NoModifier; });
    adapter->setContextGraphicsVector(&canvas);
    std::mt19937 random(17);
    std::uniform_real_distribution<double> u(-240.0, 240.0);
    for (int i = 0; i < count; ++i) {
      const CCVector3d a(u(random) * 2.0, u(random), 0);
      const CCVector3d b = a + CCVector3d(u(random) * 0.1, u(random) * 0.1, 0);
      if (i % 2 == 0)
        addShape(canvas, VectorElement::VectorLine, {a, b}, pass);
      else
        addShape(canvas, VectorElement::VectorPolyline, {a, b, b + CCVector3d(u(random) * 0.1, 3, 0)}, pass);
    }
    std::vector<CCVector3d> mice;
    for (int i = 0; i < 50; ++i)
      mice.emplace_back(u(random) * 2.0, u(random), 0);

    std::vector<int> threadCounts = {1, omp_get_num_procs()};
    if (onlyThreads > 0)
      threadCounts = {onlyThreads};
    for (int threads : threadCounts) {
      omp_set_num_threads(threads);
      Timing hover{1e300, 0}, pick{1e300, 0}, snap{1e300, 0}, square{1e300, 0};
      int hits = 0, snaps = 0;
      double candidates = 0.0;
      for (int r = 0; r < repeats; ++r) {
        Timing h, p, s, c;
        hits = snaps = 0;
        candidates = 0.0;
        for (const CCVector3d& m : mice) {
          const QVector3D world(float(m.x), float(m.y), 0.0f);
          const CCVector3d w = VectorMainipulation::pToView2d(m);
          adapter->setProperty("pos", QVariant::fromValue(world));
          adapter->setProperty("pos2d", QVariant::fromValue(QVector3D(float(w.x), float(w.y), 0.0f)));
          auto start = std::chrono::steady_clock::now();
          const unsigned id = canvas.getGraphicsUniqueID(world);
          double t = millisecondsSince(start);
          h.mean += t;
          h.worst = std::max(h.worst, t);
          start = std::chrono::steady_clock::now();
          if (canvas.findOwnChild(id))
            ++hits;
          t = millisecondsSince(start);
          p.mean += t;
          p.worst = std::max(p.worst, t);
          start = std::chrono::steady_clock::now();
          candidates += double(canvas.getRectGraphicsObjects().size());
          t = millisecondsSince(start);
          c.mean += t;
          c.worst = std::max(c.worst, t);
          CCVector3d snapped;
          start = std::chrono::steady_clock::now();
          if (canvas.exeAdsorbedGraphicsObjectPosition(m, snapped, nullptr) >= 0)
            ++snaps;
          t = millisecondsSince(start);
          s.mean += t;
          s.worst = std::max(s.worst, t);
        }
        for (Timing* t : {&h, &p, &s, &c})
          t->mean /= double(mice.size());
        auto keep = [](Timing& best, const Timing& now) {
          best.mean = std::min(best.mean, now.mean);
          best.worst = now.worst;
        };
        keep(hover, h);
        keep(pick, p);
        keep(snap, s);
        keep(square, c);
      }
      std::printf(
          "%5d shapes, %2d threads: hover look-up %6.3f ms (worst %6.3f), pick %6.3f ms (worst %6.3f), "
          "snap %6.3f ms (worst %6.3f, of which the candidate square alone %6.3f ms, %.1f candidates); "
          "%d picks, %d snaps of %zu moves; on average %s the 16 ms frame\n",
          count, threads, hover.mean, hover.worst, pick.mean, pick.worst, snap.mean, snap.worst, square.mean,
          candidates / double(mice.size()), hits, snaps, mice.size(),
          hover.mean + pick.mean + snap.mean < 16.0 ? "within" : "over");
    }
    adapter->setContextGraphicsVector(nullptr);
  }
  return 0;
}
