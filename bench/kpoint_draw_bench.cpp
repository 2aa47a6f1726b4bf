// Times frames of 10,000 control points (the five glyph styles, some of them
// hovered or selected) drawn through the host's GL test view over a
// "2D View" of 1280 x 800 pixels, and the hit test of one window position
// against all of them (ms, best of the repeats). Needs a window system with
// GL:
//   QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 scripts/with-xvfb.sh build/bin/kpoint_draw_bench [repeats]
#include "vectorcanvas/GraphicsDrawObject.h"
#include "vectorcanvas/KPoint.h"

#include "vkGLDrawContext.h"
#include "vkHObject.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace {

using KT::GraphicsVector::KPoint;

class PointsNode : public vkHObject {
 public:
  PointsNode() : vkHObject("points") {}
  void draw(vkGLDrawContext& context) override {
    for (const auto& p : points)
      p->draw(context);
  }
  std::vector<std::shared_ptr<KPoint>> points;
};

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int w = 1280, h = 800, count = 10000;
  vkhost_gltestkit::GLTestView view(w, h, QStringLiteral("2D View"));
  if (!view.isValid()) {
    std::fprintf(stderr, "no GL view: %s\n", view.error().toUtf8().constData());
    return 1;
  }
  PointsNode node;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> x(0, w), y(0, h);
  for (int i = 0; i < count; ++i) {
    auto p = std::make_shared<KPoint>();
    p->setPoint2d(Vector3Tpl<double>(x(random), y(random), 0));
    p->setStyle(static_cast<KPoint::PointStyle>(i % 5));
    p->setHover(i % 7 == 0);
    p->setSelected(i % 11 == 0);
    node.points.push_back(p);
  }
  view.renderFrame({&node});  // warm-up: shaders of the software renderer
  double frame = 1e300, hits = 1e300;
  int hitCount = 0;
  for (int r = 0; r < repeats; ++r) {
    auto start = std::chrono::steady_clock::now();
    view.renderFrame({&node});
    frame = std::min(frame, millisecondsSince(start));
    start = std::chrono::steady_clock::now();
    hitCount = 0;
    for (const auto& p : node.points)
      hitCount += p->isContains(Vector3Tpl<double>(w / 2.0, h / 2.0, 0)) ? 1 : 0;
    hits = std::min(hits, millisecondsSince(start));
  }
  std::printf("%d control points, %d x %d: frame %.1f ms, hit test of one position %.2f ms (%d hits)\n", count, w, h,
              frame, hits, hitCount);
  return 0;
}
