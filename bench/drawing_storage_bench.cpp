// Times the save and the load of a drawing through the host's entity files:
// 1,000 objects of each kind that stores a record, made by the adapter's
// factories under a host cloud (each annotation reads config.ini when it is
// made and writes it back when it goes, so point XDG_DATA_HOME at a scratch
// folder). Prints the file size, the best save and load times of the
// repeats (ms) and the peak resident size (MB):
//   XDG_DATA_HOME=/tmp/bench-home build/bin/drawing_storage_bench [repeats]
#include "vectorcanvas/AnnotationElement.h"
#include "vectorcanvas/DrawingEntityFiles.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/KPoint.h"
#include "vectorcanvas/LayerElement.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include "vkEntityFile.h"
#include "vkPointCloud.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

namespace {

using namespace KT::GraphicsVector;

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double peakRssMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

// Key points of a shape or an annotation, with 2-D positions as a view
// would give them.
template <class Element>
void addPoints(Element& element, int count, std::mt19937& random) {
  std::uniform_real_distribution<double> u(-500.0, 500.0);
  for (int i = 0; i < count; ++i) {
    auto point = std::make_shared<KPoint>(CCVector3d(u(random), u(random), u(random)));
    point->setPoint2d(CCVector3d(u(random), u(random), 0.5));
    element.appendPoint(point);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  constexpr int kEach = 1000;
  registerDrawingEntityClass();
  auto adapter = GraphicsVectorAdapter::instance();
  vkPointCloud cloud("scan");
  VectorCanvas* canvas = adapter->createGraphicsVector(&cloud, QStringLiteral("drawing"));
  adapter->setContextGraphicsVector(canvas);
  std::mt19937 random(5);
  // Shapes with their key point counts; the polyline holds ten.
  const std::pair<VectorElement::Type, int> shapes[] = {
      {VectorElement::VectorLine, 2}, {VectorElement::VectorPolyline, 10}, {VectorElement::VectorArcLine, 3}, {VectorElement::VectorRectangle2, 2}, {VectorElement::VectorRectangle3, 3}, {VectorElement::VectorRound3, 3}, {VectorElement::VectorRound2, 2}, {VectorElement::VectorRoundR, 2}};
  const std::pair<MarkType, int> notes[] = {{MarkCoordinate, 1}, {MarkAngle, 4}, {MarkLength, 2}, {MarkArea, 5}, {MarkAngle3Point, 3}, {MarkImage, 1}};
  int kinds = 0;
  for (const auto& [type, points] : shapes) {
    for (int i = 0; i < kEach; ++i) {
      auto shape = adapter->createVectorElement(type);
      addPoints(*shape, points, random);
      canvas->appendGraphics(shape);
    }
    ++kinds;
  }
  for (const auto& [type, points] : notes) {
    for (int i = 0; i < kEach; ++i) {
      auto note = adapter->createAnnotationElement(type);
      addPoints(*note, points, random);
      for (int k = 0; k < 2; ++k)
        note->appendAuxControlPoint(CCVector3d(k, i, 0));
      canvas->appendGraphics(note);
    }
    ++kinds;
  }
  for (const LayerType type : {LayerImage, LayerText}) {
    for (int i = 0; i < kEach; ++i) {
      auto layer = adapter->createLayerElement(type);
      addPoints(*layer, 4, random);
      canvas->appendGraphics(layer);
    }
    ++kinds;
  }
  adapter->setContextGraphicsVector(nullptr);

  QTemporaryDir dir;
  const QString path = dir.filePath("drawing.bin");
  double save = 1e300;
  double load = 1e300;
  double release = 1e300;
  size_t loaded = 0;
  for (int r = 0; r < repeats; ++r) {
    auto start = std::chrono::steady_clock::now();
    if (!vkEntityFile::Save(path, &cloud)) {
      std::fprintf(stderr, "save failed\n");
      return 1;
    }
    save = std::min(save, millisecondsSince(start));
    start = std::chrono::steady_clock::now();
    std::unique_ptr<vkHObject> tree(vkEntityFile::Load(path));
    auto* back = tree ? dynamic_cast<VectorCanvas*>(tree->getChild(0)) : nullptr;
    if (!back) {
      std::fprintf(stderr, "load failed\n");
      return 1;
    }
    loaded = back->getGraphicsDrawObjects().size();
    load = std::min(load, millisecondsSince(start));
    start = std::chrono::steady_clock::now();
    tree.reset();
    release = std::min(release, millisecondsSince(start));
  }
  std::printf("kinds %d, objects %zu (loaded %zu), file %.2f MB\n", kinds, canvas->getGraphicsDrawObjects().size(),
              loaded, QFileInfo(path).size() / 1048576.0);
  std::printf("save %.1f ms, load %.1f ms, freeing the loaded tree %.1f ms, best of %d; peak RSS %.1f MB\n", save,
              load, release, repeats, peakRssMegabytes());
  return 0;
}
