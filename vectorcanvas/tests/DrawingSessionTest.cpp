// A drawing session from first click to reloaded file, replayed as the
// host's view and tool code drive the drawing: tool switches, pointer moves
// and clicks on objects from the factories, completion, drags, extends and
// trims through the undo commands, snapping, undo and redo, a save under the
// host cloud, damaged copies of the saved file and a load into a fresh tree.
#include "GLDrawing.h"

#include "vectorcanvas/CreateGraphicsCommand.h"
#include "vectorcanvas/DrawingEntityFiles.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/LayerElement.h"
#include "vectorcanvas/LengthAnnotation.h"
#include "vectorcanvas/ReplacementGraphicsCommand.h"
#include "vectorcanvas/TextLayer.h"
#include "vectorcanvas/UpdateGraphicsCommand.h"
#include "vectorcanvas/VectorCanvas.h"
#include "vectorcanvas/VectorElement.h"

#include "ql_test/PythonOracle.h"
#include "ql_test/Screenshot.h"
#include "vkEntityFile.h"
#include "vkPointCloud.h"
#include "vkhost_gltestkit/GLTestView.h"
#include "vkhost_testkit/LogCapture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QVariant>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using vkhost_gltestkit::GLTestView;
using P = CCVector3d;
using ObjectPtr = std::shared_ptr<GraphicsDrawObject>;

// One step of the session. `what` names the operation; `index` is a shape
// code, an annotation code (+100), a layer code (+200) or the number of the drawn object acted on
// (counted from 0 in drawing order); `points` are the clicks, the pick or
// the drag offset, in metres.
struct Step {
  const char* what;
  int index;
  std::vector<P> points;
};

constexpr int kMark = 100;
constexpr int kLayer = 200;

// The session. Shapes are drawn around the origin in the plane z = 0; the
// view shows 32 x 24 m.
const std::vector<Step>& session() {
  using E = VectorElement;
  // clang-format off
  static const std::vector<Step> steps = {
      {"orthogonal", 0, {}},
      {"snapping", 1, {}},
      {"draw", E::VectorLine, {P(-14, 0, 0), P(-2, 0, 0)}},                               // 0
      {"draw", E::VectorLine, {P(-8, -4, 0), P(-8, 4, 0)}},                               // 1
      {"draw", E::VectorPolyline, {P(-12, 6, 0), P(-4, 6, 0), P(-4, 10, 0)}},             // 2
      {"draw", E::VectorLine, {P(-6, 4, 0), P(-6, 11, 0)}},                               // 3
      {"draw", E::VectorArcLine, {P(2, 6, 0), P(5, 9, 0), P(8, 6, 0)}},                   // 4
      {"draw", E::VectorRectangle2, {P(2, -10, 0), P(8, -4, 0)}},                         // 5
      {"draw", E::VectorLine, {P(0, -7, 0), P(10, -7, 0)}},                               // 6
      {"draw", E::VectorRectangle3, {P(10, 2, 0), P(14, 2, 0), P(14, 5, 0)}},             // 7
      {"draw", E::VectorRound3, {P(-12, -10, 0), P(-10, -8, 0), P(-8, -10, 0)}},          // 8
      {"draw", E::VectorRound2, {P(10, -10, 0), P(14, -10, 0)}},                          // 9
      {"draw", E::VectorRoundR, {P(-2, -4, 0), P(-1, -4, 0)}},                            // 10
      {"draw", kMark + MarkLength, {P(-14, -2, 0), P(-3.5, -2.75, 0)}},                   // 11
      // Layers are clicked from the top left corner, as the window counts.
      {"draw", kLayer + LayerImage, {P(1, 1, 0), P(6, 1, 0), P(6, -2, 0), P(1, -2, 0)}},  // 12
      {"draw", kLayer + LayerText, {P(9, 10, 0), P(15, 10, 0), P(15, 7, 0), P(9, 7, 0)}}, // 13
      {"trim", 0, {P(-5, 0, 0)}},        // line 0 right of the cross line
      {"undo", 0, {}},
      {"redo", 0, {}},
      {"trim", 2, {P(-4, 8, 0)}},        // the polyline's upright end
      {"trim", 4, {P(7.5, 6.5, 0)}},     // the arc: refused while arcs have no trim
      {"trim", 9, {P(12, -8, 0)}},       // a circle: the same
      {"trim", 5, {P(5, -10, 0)}},       // the rectangle's bottom between the cuts
      {"extend", 3, {P(-6, 10.5, 0)}},   // towards nothing: refused
      {"extend", 1, {P(-8, 3.5, 0)}},    // the cross line up to the polyline
      {"undo", 0, {}},
      {"redo", 0, {}},
      {"drag", 10, {P(0.5, 0.25, 0)}},
      {"undo", 0, {}},
      {"redo", 0, {}},
      {"snap", 3, {P(-4.1, 6.05, 0), P(-4, 6, 0)}},  // line 3's start onto the cut polyline's end
      {"undo", 0, {}},
      {"redo", 0, {}},
      {"save", 0, {}},
  };
  // clang-format on
  return steps;
}

// The drawing's objects as text, one line each: class, then each key
// point. Sorted: undoing a replacement brings the shape back at the end of
// the list.
std::string state(const VectorCanvas& canvas) {
  std::vector<std::string> lines;
  for (const ObjectPtr& object : canvas.getGraphicsDrawObjects()) {
    std::ostringstream out;
    out.precision(12);
    out << typeid(*object).name() << ':';
    QList<P> keys;
    if (auto s = std::dynamic_pointer_cast<VectorElement>(object))
      keys = s->getKPoints3D();
    else if (auto a = std::dynamic_pointer_cast<AnnotationElement>(object))
      keys = a->getKPoints3D();
    else if (auto l = std::dynamic_pointer_cast<LayerElement>(object))
      keys = l->getKPoints3D();
    for (const P& k : keys)
      out << " (" << k.x << ' ' << k.y << ' ' << k.z << ')';
    lines.push_back(out.str());
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines)
    text += line + '\n';
  return text;
}

// The label text of every length annotation of the drawing, formatted by the
// annotation from the distance of its two points, each with its key points
// (repr of the doubles) and its number of decimals, for the oracle.
struct LengthLabel {
  QString text;
  std::string points;
  int precision;
};

std::vector<LengthLabel> lengthLabels(const VectorCanvas& canvas) {
  std::vector<LengthLabel> labels;
  for (const ObjectPtr& object : canvas.getGraphicsDrawObjects()) {
    auto length = std::dynamic_pointer_cast<LengthAnnotation>(object);
    if (!length || length->getKPoints3D().size() != 2)
      continue;
    const P a = length->getKPoints3D()[0];
    const P b = length->getKPoints3D()[1];
    std::ostringstream points;
    points.precision(17);
    points << a.x << ' ' << a.y << ' ' << a.z << ' ' << b.x << ' ' << b.y << ' ' << b.z;
    labels.push_back({length->transformFormatLPrecisionUnit((b - a).norm()), points.str(),
                      length->getMarkingStyle().getPrecision()});
  }
  return labels;
}

// The labels against sympy's exact distance at the label's precision.
void expectTrueLengths(const std::vector<LengthLabel>& labels) {
  ASSERT_FALSE(labels.empty());
  ql_test::PythonOracle oracle;
  {
    std::ofstream input(oracle.path("lengths.txt"));
    for (const LengthLabel& label : labels)
      input << label.precision << ' ' << label.points << '\n';
  }
  ASSERT_EQ(0, oracle.run("import sympy\n"
                          "for line in open('lengths.txt'):\n"
                          "    f = line.split()\n"
                          "    c = [sympy.Rational(v) for v in f[1:]]\n"
                          "    d = sympy.sqrt(sum((c[i + 3] - c[i]) ** 2 for i in range(3)))\n"
                          "    print('%.*f' % (int(f[0]), float(d.evalf(30))))\n"))
      << oracle.log();
  std::istringstream truth(oracle.log());
  for (const LengthLabel& label : labels) {
    std::string number;
    truth >> number;
    EXPECT_EQ(QString::fromStdString(number) + QStringLiteral(" m"), label.text) << label.points;
  }
}

// The drawing's block as its toFile_MeOnly writes it, or only its host
// block.
QByteArray blockOf(const VectorCanvas& canvas, bool hostOnly) {
  QTemporaryFile file;
  EXPECT_TRUE(file.open());
  EXPECT_TRUE(hostOnly ? canvas.vkHObject::toFile_MeOnly(file) : canvas.toFile_MeOnly(file));
  file.flush();
  file.seek(0);
  return file.readAll();
}

// Damaged copies of a saved file, as a user would meet them: one record's
// kind changed, and the file cut inside that record. Each loads as no tree,
// with the drawing's read error and the host's line naming the file.
void expectDamagedCopiesLoadAsNothing(const QString& original, const VectorCanvas& canvas) {
  QFile in(original);
  ASSERT_TRUE(in.open(QIODevice::ReadOnly));
  const QByteArray bytes = in.readAll();
  const int blockAt = bytes.indexOf(blockOf(canvas, false));
  ASSERT_GT(blockAt, 0);
  const int recordAt = blockAt + blockOf(canvas, true).size() + 151;
  ASSERT_EQ(char(1), bytes[recordAt]);
  QByteArray otherKind = bytes;
  otherKind[recordAt] = 7;
  const struct {
    const char* name;
    QByteArray bytes;
  } copies[] = {{"other-kind.bin", otherKind}, {"cut.bin", bytes.left(recordAt + 30)}};
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.name);
    const QString path = QFileInfo(original).dir().filePath(copy.name);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(copy.bytes);
    file.close();
    vkhost_testkit::LogCapture log;
    std::unique_ptr<vkHObject> tree(vkEntityFile::Load(path));
    EXPECT_FALSE(tree);
    EXPECT_TRUE(log.contains("Read error (corrupted file or no access right?)", vkLog::LOG_ERROR));
    EXPECT_TRUE(log.contains(path, vkLog::LOG_ERROR));
    int errors = 0;
    for (const auto& entry : log.entries())
      errors += entry.level == vkLog::LOG_ERROR;
    EXPECT_EQ(2, errors);
  }
}

class DrawingSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(view2D.isValid()) << view2D.error().toStdString();
    ASSERT_TRUE(view3D.isValid()) << view3D.error().toStdString();
    const vkGLCameraParameters camera = GLTestView::topDownCamera(320, 240, 10.0);
    view2D.setCamera(camera);
    view3D.setCamera(camera);
    adapter = GraphicsVectorAdapter::instance();
    adapter->clearCommand();
    adapter->setGLCameraParameters(camera);
    registerDrawingEntityClass();
    cloud.addPoint(CCVector3(-16, -12, 0));
    cloud.addPoint(CCVector3(16, 12, 0));
    // A plan view: the drawing plane is the top of the cloud.
    cloud.setMetaData("axistype", QVector3D(0, 0, 1));
    cloud.setMetaData("upPos", QVector3D(0, 1, 0));
    canvas = adapter->createGraphicsVector(&cloud, QStringLiteral("session"));
    ASSERT_TRUE(canvas);
    canvas->updateVectorProperty(&cloud);
    adapter->setContextGraphicsVector(canvas);
  }
  void TearDown() override {
    VectorMainipulation::setEquivalentScale(1.0);
    adapter->clearCommand();
    adapter->clearGraphicsObjectCache();
    adapter->setAdsorptionGraphicsEnable(false);
    adapter->setOrthDrawingEnable(false);
    adapter->setGraphicType(GraphicNone);
    adapter->setContextGraphicsVector(nullptr);
    adapter->setGLCameraParameters(vkGLCameraParameters());
    adapter->setProperty("mouseviewpoint", QVariant());
    adapter->setProperty("mouselastpvp", QVariant());
  }

  QImage frame(GLTestView& view, VectorCanvas* drawing) {
    view.renderFrame({drawing});
    return view.image();
  }
  // The pointer over `p`: the view's properties, the last point kept.
  void moveTo(const P& p, const ObjectPtr& drawn) {
    const P w = view2D.pixelOf(p);
    adapter->setProperty("mouselastpvp", adapter->property("mouseviewpoint"));
    adapter->setProperty("mouseviewpoint", QVector3D(float(w.x), float(w.y), 0.0f));
    if (drawn) {
      drawn->setProperty("pos", QVector3D(float(p.x), float(p.y), float(p.z)));
      drawn->setProperty("pos2d", QVector3D(float(w.x), float(w.y), 0.0f));
      drawn->updateMouseMovePoint(p);
    }
  }
  void draw(const Step& step) {
    ObjectPtr object;
    if (step.index >= kLayer) {
      adapter->setGraphicType(GraphicLayer);
      adapter->setLayerGraphicType(static_cast<LayerType>(step.index - kLayer));
      object = adapter->createLayerElement(static_cast<LayerType>(step.index - kLayer));
    } else if (step.index >= kMark) {
      adapter->setGraphicType(GraphicMark);
      adapter->setMarkGraphicType(static_cast<MarkType>(step.index - kMark));
      object = adapter->createAnnotationElement(static_cast<MarkType>(step.index - kMark));
    } else {
      adapter->setGraphicType(GraphicDrawVector);
      adapter->setDrawElementType(static_cast<VectorElement::Type>(step.index));
      object = adapter->createVectorElement(static_cast<VectorElement::Type>(step.index));
    }
    ASSERT_TRUE(object) << step.index;
    for (const P& click : step.points) {
      moveTo(click, object);
      if (auto s = std::dynamic_pointer_cast<VectorElement>(object))
        s->acceptAppend(click);
      else if (auto l = std::dynamic_pointer_cast<LayerElement>(object))
        l->acceptAppend(click);
      else
        std::static_pointer_cast<AnnotationElement>(object)->acceptAppend(click);
      frame(view2D, canvas);
    }
    // A text box is typed into, then its input ends.
    if (auto text = std::dynamic_pointer_cast<TextLayer>(object)) {
      text->setText(QStringLiteral("Gate 3"));
      text->setInputEnable(false);
    }
    // A polyline ends where the user ends it.
    if (!object->isCompleteGraphics()) {
      std::static_pointer_cast<VectorElement>(object)->setAcceptAppend(false);
      object->setCompleteGraphics(true);
    }
    adapter->appendCommand(new CreateGraphicsCommand(object));
    adapter->setGraphicType(GraphicNone);
    drawn.push_back(object);
  }
  // A separate copy of the shape's state, as a drag keeps it.
  ObjectPtr copyOf(const std::shared_ptr<VectorElement>& shape) {
    auto copy = adapter->createVectorElement(static_cast<VectorElement::Type>(shape->getType()));
    return shape->cloneThis(copy);
  }
  std::shared_ptr<VectorElement> shapeAt(int index) {
    return std::dynamic_pointer_cast<VectorElement>(drawn.at(size_t(index)));
  }

  GLTestView view2D{320, 240, QStringLiteral("2D View")};
  GLTestView view3D{320, 240, QStringLiteral("3D View")};
  std::shared_ptr<GraphicsVectorAdapter> adapter;
  vkPointCloud cloud{"scan"};
  VectorCanvas* canvas = nullptr;
  std::vector<ObjectPtr> drawn;
};

TEST_F(DrawingSession, DrawEditUndoSaveAndReload) {
  QTemporaryDir dir;
  const QString path = dir.filePath("session.bin");
  std::vector<std::string> before;  // the drawing before each command
  std::vector<std::string> redone;  // the drawing after each undone command
  QImage saved2D;
  std::string savedState;
  for (const Step& step : session()) {
    const std::string what = step.what;
    SCOPED_TRACE(what + " " + std::to_string(step.index));
    if (what == "orthogonal") {
      adapter->setOrthDrawingEnable(step.index != 0);
    } else if (what == "snapping") {
      adapter->setAdsorptionGraphicsEnable(step.index != 0);
    } else if (what == "draw") {
      before.push_back(state(*canvas));
      draw(step);
    } else if (what == "trim") {
      auto shape = shapeAt(step.index);
      frame(view2D, canvas);
      if (shape->exeGraphicsElementObjectTrim(step.points[0], 1) != 0) {
        // Trims of arcs and circles are not in the drawing yet.
        EXPECT_TRUE(shape->getType() == VectorElement::VectorArcLine || shape->getType() >= VectorElement::VectorRound3);
        continue;
      }
      ql_test::saveScreenshot(frame(view2D, canvas), QStringLiteral("trim-preview-%1").arg(step.index));
      adapter->clearGraphicsObjectCache();
      ASSERT_EQ(0, shape->exeGraphicsElementObjectTrim(step.points[0], 0));
      QList<std::shared_ptr<VectorElement>> pieces;
      for (const ObjectPtr& piece : adapter->getGraphicsObjectCache())
        pieces.append(std::dynamic_pointer_cast<VectorElement>(piece));
      ASSERT_FALSE(pieces.isEmpty());
      before.push_back(state(*canvas));
      adapter->appendCommand(new ReplacementGraphicsCommand(shape, pieces));
      adapter->clearGraphicsObjectCache();
      // The trimmed shape is replaced by its pieces at the end of the list.
      EXPECT_EQ(canvas->getGraphicsDrawObjects().end(),
                std::find(canvas->getGraphicsDrawObjects().begin(), canvas->getGraphicsDrawObjects().end(), shape));
    } else if (what == "extend" || what == "drag" || what == "snap") {
      auto shape = shapeAt(step.index);
      ObjectPtr old = copyOf(shape);
      const std::string unchanged = state(*canvas);
      frame(view2D, canvas);
      bool changed = false;
      if (what == "extend") {
        if (shape->exeGraphicsElementObjectExtend(step.points[0], 1) == 0) {
          ql_test::saveScreenshot(frame(view2D, canvas), QStringLiteral("extend-preview-%1").arg(step.index));
          changed = shape->exeGraphicsElementObjectExtend(step.points[0], 0) == 0;
        }
      } else if (what == "drag") {
        changed = shape->move3D(step.points[0]);
      } else {
        // The first key point dragged to the pick, snapped onto the other
        // shapes as the view's snapping does.
        // The view's scale: 0.03 m of snapping distance per pixel-metre.
        VectorMainipulation::setEquivalentScale(10.0);
        P snapped = step.points[0];
        double nearest = 1e300;
        for (const ObjectPtr& object : canvas->getGraphicsDrawObjects()) {
          auto other = std::dynamic_pointer_cast<VectorElement>(object);
          P found;
          if (other && other != shape && other->getAdsorbedGraphicsObjectPosition(step.points[0], found, shape) >= 0 &&
              (found - step.points[0]).norm() < nearest) {
            nearest = (found - step.points[0]).norm();
            snapped = found;
          }
        }
        EXPECT_NEAR(0.0, (snapped - step.points[1]).norm(), 1e-6);
        shape->getPoints()[0]->setPoint3d(snapped);
        changed = true;
      }
      if (!changed) {
        EXPECT_EQ(3, step.index) << "only the free line may refuse";
        continue;
      }
      before.push_back(unchanged);
      ObjectPtr now = copyOf(shape);
      auto command = new UpdateGraphicsCommand(now, old);
      command->setContextGraphicsDrawObject(shape);
      adapter->appendCommand(command);
    } else if (what == "undo") {
      redone.push_back(state(*canvas));
      adapter->exeUndo();
      frame(view2D, canvas);
      EXPECT_EQ(before.back(), state(*canvas));
    } else if (what == "redo") {
      adapter->exeRedo();
      frame(view2D, canvas);
      EXPECT_EQ(redone.back(), state(*canvas));
    } else if (what == "save") {
      saved2D = frame(view2D, canvas);
      ql_test::saveScreenshot(saved2D, "end-2d");
      ql_test::saveScreenshot(frame(view3D, canvas), "end-3d");
      savedState = state(*canvas);
      expectTrueLengths(lengthLabels(*canvas));
      ASSERT_TRUE(vkEntityFile::Save(path, &cloud));
      expectDamagedCopiesLoadAsNothing(path, *canvas);
    }
  }
  EXPECT_FALSE(savedState.empty());

  // The saved original still loads.
  std::unique_ptr<vkHObject> tree(vkEntityFile::Load(path));
  ASSERT_TRUE(tree);
  ASSERT_EQ(1u, tree->getChildrenNumber());
  auto* loaded = dynamic_cast<VectorCanvas*>(tree->getChild(0));
  ASSERT_TRUE(loaded);
  adapter->setContextGraphicsVector(loaded);
  // Text input is not stored: a loaded text box takes it again until ended.
  for (const ObjectPtr& object : loaded->getGraphicsDrawObjects())
    if (auto text = std::dynamic_pointer_cast<TextLayer>(object))
      text->setInputEnable(false);
  // A rectangle makes its corners when it is first drawn.
  const QImage loaded2D = frame(view2D, loaded);
  EXPECT_EQ(savedState, state(*loaded));
  expectTrueLengths(lengthLabels(*loaded));
  ql_test::saveScreenshot(loaded2D, "loaded-2d");
  ql_test::saveScreenshot(frame(view3D, loaded), "loaded-3d");
  EXPECT_EQ(saved2D, loaded2D);
}

}  // namespace
