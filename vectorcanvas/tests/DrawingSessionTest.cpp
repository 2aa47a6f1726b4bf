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
#include "vectorcanvas/Angle3PointAnnotation.h"
#include "vectorcanvas/AngleAnnotation.h"
#include "vectorcanvas/AreaAnnotation.h"
#include "vectorcanvas/CoordinateAnnotation.h"
#include "vectorcanvas/ImageAnnotation.h"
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
const QString kNoteTitle = QStringLiteral("Gate photo");

// The session. Shapes are drawn around the origin in the plane z = 0; the
// view shows 48 x 36 m at 10 pixels a metre.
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
      {"draw", E::VectorLine, {P(5, 5, 0), P(5, 10, 0)}},                                 // 14: cuts the arc
      {"draw", E::VectorLine, {P(13, -13, 0), P(13, -7, 0)}},                             // 15: cuts circle 9
      {"draw", kMark + MarkAngle, {P(9, -1, 0), P(15, -5, 0), P(9, -5, 0), P(15, -1.5, 0)}},  // 16
      {"draw", kMark + MarkAngle3Point, {P(-3, 4, 0), P(0, 1.5, 0), P(1, 4.5, 0)}},      // 17
      {"draw", kMark + MarkArea, {P(-15, 1.5, 0), P(-11, 1, 0), P(-10.37, 4.13, 0), P(-14, 4.5, 0)}},  // 18
      {"draw", kMark + MarkCoordinate, {P(9.5, 0.75, 0), P(12, 1.25, 0)}},                // 19
      {"draw", kMark + MarkImage, {P(-14.5, -6.5, 0)}},                                   // 20
      {"pick", 1, {P(-8, -2.5, 0)}},     // the cross line
      {"pick", 0, {P(-14, 0, 0)}},       // line 0's start: its control point
      {"trim", 0, {P(-5, 0, 0)}},        // line 0 right of the cross line
      {"undo", 0, {}},
      {"redo", 0, {}},
      {"trim", 2, {P(-4, 8, 0)}},        // the polyline's upright end
      {"trim", 4, {P(7.1213203, 8.1213203, 0)}},  // the arc right of line 14
      {"trim", 9, {P(13.7320508, -9, 0)}},  // circle 9 right of line 15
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

// The label of each measuring annotation as its drawing formats it (the
// layout of its 2-D pass; a length by its own formatter), with its kind,
// its points (repr of the doubles) and its number of decimals, for the
// oracle.
struct Measure {
  std::string kind;
  QString text;
  std::vector<P> points;
  int precision;
};

std::vector<Measure> measures(const VectorCanvas& canvas) {
  std::vector<Measure> out;
  for (const ObjectPtr& object : canvas.getGraphicsDrawObjects()) {
    auto a = std::dynamic_pointer_cast<AnnotationElement>(object);
    if (!a)
      continue;
    const QList<P> k = a->getKPoints3D();
    Measure m{"", QString(), std::vector<P>(k.begin(), k.end()), a->getMarkingStyle().getPrecision()};
    if (auto length = std::dynamic_pointer_cast<LengthAnnotation>(object)) {
      m.kind = "length";
      m.text = length->transformFormatLPrecisionUnit((k[1] - k[0]).norm());
    } else if (auto angle = std::dynamic_pointer_cast<AngleAnnotation>(object)) {
      m.kind = "angle";
      m.text = angle->layout2D().text;
    } else if (auto angle3 = std::dynamic_pointer_cast<Angle3PointAnnotation>(object)) {
      m.kind = "angle3";
      m.text = angle3->layout2D().text;
    } else if (auto area = std::dynamic_pointer_cast<AreaAnnotation>(object)) {
      m.kind = "area";
      m.text = area->layout2D().text;
    } else if (auto coordinate = std::dynamic_pointer_cast<CoordinateAnnotation>(object)) {
      const CoordinateMarkLayout layout = coordinate->layout2D();
      m.kind = "coordinate";
      m.text = layout.textX + QStringLiteral("|") + layout.textY;
    } else {
      continue;
    }
    out.push_back(m);
  }
  return out;
}

// The labels against the truth at each label's precision: sympy for the
// length, the angles and the coordinate, shapely for the area and the
// perimeter.
void expectTrueMeasures(const std::vector<Measure>& labels) {
  ASSERT_EQ(5u, labels.size());
  ql_test::PythonOracle oracle;
  {
    std::ofstream input(oracle.path("measures.txt"));
    input.precision(17);
    for (const Measure& m : labels) {
      input << m.kind << ' ' << m.precision;
      for (const P& p : m.points)
        input << ' ' << p.x << ' ' << p.y << ' ' << p.z;
      input << '\n';
    }
  }
  ASSERT_EQ(0, oracle.run(R"(import sympy
from shapely.geometry import Polygon
def fmt(v, p):
    return '%.*f' % (p, float(v))
out = []
for line in open('measures.txt'):
    f = line.split()
    kind, p = f[0], int(f[1])
    c = [sympy.Rational(v) for v in f[2:]]
    pts = [sympy.Point(c[i], c[i + 1]) for i in range(0, len(c), 3)]
    def angle(u, v):
        return sympy.deg(sympy.acos(u.dot(v) / (u.norm() * v.norm()))).evalf(30)
    if kind == 'length':
        out.append(fmt(pts[0].distance(pts[1]).evalf(30), p) + ' m')
    elif kind == 'angle':
        vertex = sympy.Line(pts[0], pts[1]).intersection(sympy.Line(pts[2], pts[3]))[0]
        u = sympy.Matrix(pts[0] - vertex)
        v = sympy.Matrix(pts[2] - vertex)
        out.append(fmt(angle(u, v), p) + '\u00b0')
    elif kind == 'angle3':
        out.append(fmt(angle(sympy.Matrix(pts[0] - pts[1]), sympy.Matrix(pts[2] - pts[1])), p) + '\u00b0')
    elif kind == 'area':
        poly = Polygon([(float(q.x), float(q.y)) for q in pts])
        out.append('Area:%s m\u00b2 Perimeter:%s m' % (fmt(poly.area, p), fmt(poly.length, p)))
    elif kind == 'coordinate':
        out.append('X = %s m|Y = %s m' % (fmt(pts[0].x, p), fmt(pts[0].y, p)))
open('truth.txt', 'w', encoding='utf-8').write('\n'.join(out) + '\n')
)")) << oracle.log();
  QFile truth(QString::fromStdString(oracle.path("truth.txt").string()));
  ASSERT_TRUE(truth.open(QIODevice::ReadOnly));
  const QStringList want = QString::fromUtf8(truth.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(int(labels.size()), want.size());
  for (size_t i = 0; i < labels.size(); ++i)
    EXPECT_EQ(want[int(i)], labels[i].text) << labels[i].kind;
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
    const vkGLCameraParameters camera = GLTestView::topDownCamera(480, 360, 10.0);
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
    const P w = VectorMainipulation::pToView2d(p);
    adapter->setProperty("pos", QVector3D(float(p.x), float(p.y), float(p.z)));
    adapter->setProperty("pos2d", QVector3D(float(w.x), float(w.y), 0.0f));
    adapter->setProperty("mouselastpvp", adapter->property("mouseviewpoint"));
    adapter->setProperty("mouseviewpoint", QVector3D(float(w.x), float(w.y), 0.0f));
    if (drawn)
      drawn->updateMouseMovePoint(p);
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
    // An area ends where the user ends it; a note takes its title.
    if (auto area = std::dynamic_pointer_cast<AreaAnnotation>(object)) {
      area->setAcceptAppend(false);
      area->setCompleteGraphics(true);
    }
    if (auto note = std::dynamic_pointer_cast<ImageAnnotation>(object))
      note->setTitle(kNoteTitle);
    // A text box is typed into, then its input ends.
    if (auto text = std::dynamic_pointer_cast<TextLayer>(object)) {
      text->setText(QStringLiteral("Gate 3"));
      text->setInputEnable(false);
    }
    // A polyline ends where the user ends it.
    if (!object->isCompleteGraphics() && std::dynamic_pointer_cast<VectorElement>(object)) {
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
  static void deselectAll(VectorCanvas& drawing) {
    for (const ObjectPtr& object : drawing.getGraphicsDrawObjects()) {
      object->setSelected(false);
      object->setHover(false);
    }
  }
  std::shared_ptr<VectorElement> shapeAt(int index) {
    return std::dynamic_pointer_cast<VectorElement>(drawn.at(size_t(index)));
  }

  GLTestView view2D{480, 360, QStringLiteral("2D View")};
  GLTestView view3D{480, 360, QStringLiteral("3D View")};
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
    } else if (what == "pick") {
      // The host's pick: the ID under the mouse, then the drawing's own
      // look-up of it.
      frame(view2D, canvas);
      moveTo(step.points[0], nullptr);
      const unsigned id = canvas->getGraphicsUniqueID(
          QVector3D(float(step.points[0].x), float(step.points[0].y), float(step.points[0].z)));
      ASSERT_NE(0xFFFFFFFFu, id);
      EXPECT_TRUE(drawn[size_t(step.index)]->isContainUniqueID(id));
      canvas->setPickupGraphicsObjectEnable(true);
      EXPECT_EQ(canvas, canvas->findOwnChild(id));
      ASSERT_FALSE(canvas->getFindGraphicsObjects().empty());
      // What the pick found is the object itself or one of its points.
      const ObjectPtr found = canvas->getFindGraphicsObjects().front();
      EXPECT_TRUE(found == drawn[size_t(step.index)] || found->getParent() == drawn[size_t(step.index)]);
      // The pick ends: nothing stays selected for the frames compared later.
      canvas->setPickupGraphicsObjectEnable(false);
      canvas->getFindGraphicsObjects().clear();
      deselectAll(*canvas);
    } else if (what == "trim") {
      auto shape = shapeAt(step.index);
      frame(view2D, canvas);
      ASSERT_EQ(0, shape->exeGraphicsElementObjectTrim(step.points[0], 1));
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
      expectTrueMeasures(measures(*canvas));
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
  // Text input and a note's title are not stored: a loaded text box takes
  // input again until it is ended, and the note's title is set again.
  for (const ObjectPtr& object : loaded->getGraphicsDrawObjects()) {
    if (auto text = std::dynamic_pointer_cast<TextLayer>(object))
      text->setInputEnable(false);
    if (auto note = std::dynamic_pointer_cast<ImageAnnotation>(object))
      note->setTitle(kNoteTitle);
  }
  // A rectangle makes its corners when it is first drawn.
  const QImage loaded2D = frame(view2D, loaded);
  EXPECT_EQ(savedState, state(*loaded));
  expectTrueMeasures(measures(*loaded));
  ql_test::saveScreenshot(loaded2D, "loaded-2d");
  ql_test::saveScreenshot(frame(view3D, loaded), "loaded-3d");
  EXPECT_EQ(saved2D, loaded2D);
}

}  // namespace
