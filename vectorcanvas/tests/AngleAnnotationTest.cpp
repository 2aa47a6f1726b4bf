// The two angle annotations: clicks and restart, the angle read on screen
// (against numpy in QLineF's convention), the arc, the label corners, the
// extensions and picking.
#include "vectorcanvas/Angle3PointAnnotation.h"
#include "vectorcanvas/AngleAnnotation.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"

#include "ql_test/PythonOracle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

namespace {

using namespace KT::GraphicsVector;
using P = CCVector3d;

// A fixed label box: 7 px per character, 12 px high.
QRect box(const QString& text) { return QRect(0, 0, 7 * text.size(), 12); }

void usePrecision(AnnotationElement& annotation, int precision) {
  auto style = std::make_shared<GraphicsDrawMarkingStyle>();
  style->setPrecision(precision);
  annotation.updateGraphicsMarkingStyle(style);
}

// Clicks at distinct scene points, then the given window positions.
template <typename T>
std::shared_ptr<T> clicked(const std::vector<P>& window, int precision = 2) {
  auto annotation = std::make_shared<T>();
  usePrecision(*annotation, precision);
  for (size_t i = 0; i < window.size(); ++i)
    annotation->acceptAppend(P(double(i), 0, 0));
  const auto points = annotation->getKPoints();
  for (size_t i = 0; i < window.size(); ++i)
    points[int(i)]->setPoint2d(window[i]);
  return annotation;
}

bool near2D(const P& a, const P& b, double tolerance = 1e-6) {
  return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance;
}

TEST(AngleAnnotation, ClicksNamesCloneAndRestart) {
  AngleAnnotation lines;
  EXPECT_EQ(QStringLiteral("Angle-%1").arg(lines.getUniqueID()), lines.getName());
  EXPECT_TRUE(lines.isAcceptEnableMove());
  // Two lines may share an end: a repeated position is a point of its own.
  EXPECT_TRUE(lines.acceptAppend(P(0, 0, 0)));
  EXPECT_TRUE(lines.acceptAppend(P(1, 0, 0)));
  EXPECT_TRUE(lines.acceptAppend(P(1, 0, 0)));
  EXPECT_FALSE(lines.acceptAppend(P(1, 1, 0)));
  EXPECT_EQ(4, lines.getKPoints().size());
  EXPECT_TRUE(lines.isCompleteGraphics());
  EXPECT_FALSE(lines.isAcceptAppend());

  Angle3PointAnnotation vertex;
  EXPECT_EQ(QStringLiteral("Angle-%1").arg(vertex.getUniqueID()), vertex.getName());
  EXPECT_FALSE(vertex.isAcceptEnableMove());
  EXPECT_TRUE(vertex.acceptAppend(P(0, 0, 0)));
  EXPECT_TRUE(vertex.acceptAppend(P(0, 0, 0)));
  EXPECT_EQ(1, vertex.getKPoints().size()) << "a click on the last position is ignored";
  EXPECT_TRUE(vertex.acceptAppend(P(1, 0, 0)));
  EXPECT_FALSE(vertex.acceptAppend(P(1, 1, 0)));
  EXPECT_TRUE(vertex.isCompleteGraphics());

  // Clearing the context objects starts both over.
  for (AnnotationElement* annotation : {static_cast<AnnotationElement*>(&lines), static_cast<AnnotationElement*>(&vertex)}) {
    auto other = std::make_shared<AngleAnnotation>();
    annotation->appendContexGraphicsObject(other);
    annotation->clearContexGraphicsObject();
    EXPECT_TRUE(annotation->getContexGraphicsObject().isEmpty());
    EXPECT_TRUE(annotation->getKPoints().isEmpty());
    EXPECT_FALSE(annotation->isCompleteGraphics());
    EXPECT_TRUE(annotation->isAcceptAppend());
  }

  auto source = clicked<AngleAnnotation>({P(0, 0, 0), P(10, 0, 0), P(0, 5, 0), P(0, 10, 0)});
  auto lineClone = std::dynamic_pointer_cast<AngleAnnotation>(source->cloneThis(nullptr));
  ASSERT_TRUE(lineClone);
  EXPECT_EQ(4, lineClone->getKPoints().size());
  EXPECT_TRUE(lineClone->isCompleteGraphics());
  auto vertexSource = clicked<Angle3PointAnnotation>({P(0, 0, 0), P(10, 0, 0), P(0, 5, 0)});
  EXPECT_TRUE(std::dynamic_pointer_cast<Angle3PointAnnotation>(vertexSource->cloneThis(nullptr)));
}

// Lines crossing at a right angle at (100, 100), each clicked either way.
TEST(AngleAnnotation, ARightAngleReadsNinetyInEveryClickOrder) {
  const P h1(60, 100, 0.5), h2(20, 100, 0.5), v1(100, 150, 0.5), v2(100, 190, 0.5);
  const std::vector<std::vector<P>> orders = {
      {h1, h2, v1, v2}, {h2, h1, v1, v2}, {h1, h2, v2, v1}, {h2, h1, v2, v1}};
  for (const auto& order : orders) {
    auto angle = clicked<AngleAnnotation>(order);
    const AngleMarkLayout layout = angle->layout2D(box);
    ASSERT_TRUE(layout.drawn);
    EXPECT_EQ(QStringLiteral("90.00\u00B0"), layout.text);
    EXPECT_TRUE(near2D(P(100, 100, 0), layout.vertex));
    // Rays of 120 px towards the clicked ends away from the crossing.
    EXPECT_TRUE(near2D(P(-20, 100, 0), layout.rayEnd1));
    EXPECT_TRUE(near2D(P(100, 220, 0), layout.rayEnd2));
    // The box is sized for the number alone.
    EXPECT_EQ(box(QStringLiteral("90.00")), layout.numberBox);
    // 51 arc points at radius 40, from ray 1 clockwise on screen, ending at
    // 49/50 of the angle.
    ASSERT_EQ(51u, layout.arc.size());
    EXPECT_TRUE(near2D(P(60, 100, 0), layout.arc.front()));
    const double last = (180.0 - 90.0 * 49 / 50) * M_PI / 180.0;
    EXPECT_TRUE(near2D(P(100 + 40 * std::cos(last), 100 + 40 * std::sin(last), 0), layout.arc.back()));
  }
}

TEST(AngleAnnotation, AReflexAngleShowsItsRestAndStartsOnRayTwo) {
  // From ray 1 (towards +x) to ray 2 (towards +y) QLineF turns 270 degrees.
  auto angle = clicked<AngleAnnotation>({P(150, 100, 0), P(200, 100, 0), P(100, 160, 0), P(100, 200, 0)});
  const AngleMarkLayout layout = angle->layout2D(box);
  ASSERT_TRUE(layout.drawn);
  EXPECT_EQ(QStringLiteral("90.00\u00B0"), layout.text);
  EXPECT_TRUE(near2D(P(100, 140, 0), layout.arc.front())) << "the arc starts on ray 2";
  EXPECT_TRUE(near2D(P(100, 140, 0), layout.arc[1]));
  // Clockwise from +y towards +x.
  EXPECT_GT(layout.arc[25].x, 100.0);
  EXPECT_GT(layout.arc[25].y, 100.0);
}

TEST(AngleAnnotation, LabelCornersSitOnTheChordAndReadAlongIt) {
  struct Row {
    std::vector<P> window;
    bool leftToRight;
  };
  // Ray 1 towards -x, ray 2 towards +y: M1 = (40, 100), M2 = (100, 160).
  // Swapping the lines turns the chord round.
  const Row rows[] = {
      {{P(60, 100, 0), P(20, 100, 0), P(100, 150, 0), P(100, 190, 0)}, true},
      {{P(100, 150, 0), P(100, 190, 0), P(60, 100, 0), P(20, 100, 0)}, false},
  };
  for (const Row& row : rows) {
    auto angle = clicked<AngleAnnotation>(row.window);
    const AngleMarkLayout layout = angle->layout2D(box);
    const double w = box(QStringLiteral("90.00")).width();
    const double h = 12;
    const P mc(70, 130, 0);
    const P t = row.leftToRight ? P(M_SQRT1_2, M_SQRT1_2, 0) : P(-M_SQRT1_2, -M_SQRT1_2, 0);
    const P n(-t.y, t.x, 0);
    const P ka = mc + n * (h / 2) - t * (w / 2), kb = mc + n * (h / 2) + t * (w / 2);
    const P kc = mc - n * (h / 2) + t * (w / 2), kd = mc - n * (h / 2) - t * (w / 2);
    const std::array<P, 4> want = row.leftToRight ? std::array<P, 4>{kd, kc, kb, ka} : std::array<P, 4>{kb, ka, kd, kc};
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(near2D(want[i], layout.corners[i])) << "corner " << i;
    // The text runs from the first corner to the second, left to right.
    EXPECT_LT(layout.corners[0].x, layout.corners[1].x);
  }
}

TEST(AngleAnnotation, NearlyParallelLinesDrawNothingAndCannotBePicked) {
  // Direction cross product 0.05 * 1 ... below 0.1.
  auto angle = clicked<AngleAnnotation>({P(0, 0, 0), P(1, 0, 0), P(0, 10, 0), P(1, 10.05, 0)});
  EXPECT_FALSE(angle->layout2D(box).drawn);
  EXPECT_TRUE(angle->getHitSegments().isEmpty());
  EXPECT_FALSE(angle->acceptSelected(P(-500, 500, 0), P(500, -500, 0)));

  // Lines that were drawn once and then became parallel are not picked by
  // their old pieces either.
  auto moved = clicked<AngleAnnotation>({P(60, 100, 0), P(20, 100, 0), P(100, 150, 0), P(100, 190, 0)});
  moved->layout2D(box);
  EXPECT_TRUE(moved->acceptSelected(P(0, 110, 0), P(10, 90, 0)));
  moved->getKPoints()[3]->setPoint2d(P(140, 150, 0));
  EXPECT_FALSE(moved->layout2D(box).drawn);
  EXPECT_FALSE(moved->acceptSelected(P(0, 110, 0), P(10, 90, 0)));
  // An incomplete angle draws nothing.
  auto three = std::make_shared<AngleAnnotation>();
  for (int i = 0; i < 3; ++i)
    three->acceptAppend(P(i, i * i, 0));
  EXPECT_FALSE(three->layout2D(box).drawn);
}

// The stippled extension from a ray end back to its line: only when the
// end lies off the clicked segment and the line's object is alive and
// attached.
TEST(AngleAnnotation, ExtensionsNeedAnAttachedLiveLineAndARayEndOffIt) {
  // Line 1 clicked 60 and 90 px left of the crossing at (100, 100): the
  // ray end 120 px out lies beyond it. Line 2 is long enough to hold its
  // ray end.
  const std::vector<P> window = {P(40, 100, 0), P(10, 100, 0), P(100, 150, 0), P(100, 300, 0)};
  struct Row {
    int contexts;
    bool firstAttached;
    bool firstAlive;
    int extensions;
  };
  const Row rows[] = {{2, true, true, 1}, {2, false, true, 0}, {2, true, false, 0}, {1, true, true, 0}, {0, true, true, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.contexts << " contexts, attached " << row.firstAttached << " alive "
                                    << row.firstAlive);
    auto angle = clicked<AngleAnnotation>(window);
    std::vector<std::shared_ptr<GraphicsDrawObject>> keep;
    for (int i = 0; i < row.contexts; ++i) {
      auto object = std::make_shared<AngleAnnotation>();
      object->setAttached(i == 0 ? row.firstAttached : true);
      angle->appendContexGraphicsObject(object);
      if (i != 0 || row.firstAlive)
        keep.push_back(object);
    }
    const AngleMarkLayout layout = angle->layout2D(box);
    ASSERT_EQ(row.extensions, layout.extensions.size());
    if (row.extensions) {
      EXPECT_TRUE(near2D(P(-20, 100, 0), layout.extensions[0].first));
      // Back to the line's nearer end, which lies on the ray's side.
      EXPECT_TRUE(near2D(P(40, 100, 0), layout.extensions[0].second));
      // The extension is picked.
      EXPECT_TRUE(angle->acceptSelected(P(-10, 105, 0), P(0, 95, 0)));
    }
  }
  // A line across the crossing: its nearer end lies against the ray, so the
  // extension runs back to the farther one.
  auto across = clicked<AngleAnnotation>({P(10, 100, 0), P(130, 100, 0), P(100, 150, 0), P(100, 300, 0)});
  auto first = std::make_shared<AngleAnnotation>();
  auto second = std::make_shared<AngleAnnotation>();
  first->setAttached(true);
  across->appendContexGraphicsObject(first);
  across->appendContexGraphicsObject(second);
  const AngleMarkLayout layout = across->layout2D(box);
  ASSERT_EQ(1, layout.extensions.size());
  EXPECT_TRUE(near2D(P(-20, 100, 0), layout.extensions[0].first));
  EXPECT_TRUE(near2D(P(10, 100, 0), layout.extensions[0].second));
}

TEST(AngleAnnotation, PickingByDrawnPiecesAndPoints) {
  auto angle = clicked<AngleAnnotation>({P(60, 100, 0), P(20, 100, 0), P(100, 150, 0), P(100, 190, 0)});
  EXPECT_FALSE(angle->acceptSelected(P(0, 110, 0), P(10, 90, 0))) << "never drawn: nothing to pick";
  angle->layout2D(box);
  struct Row {
    P c1, c2;
    bool picked;
  };
  const Row rows[] = {
      {P(0, 110, 0), P(10, 90, 0), true},       // across ray 1
      {P(95, 210, 0), P(105, 200, 0), true},    // across ray 2
      {P(65, 135, 0), P(75, 125, 0), true},     // across the label's chord
      {P(150, 150, 0), P(160, 140, 0), false},  // open space
      {P(20, 190, 0), P(30, 180, 0), false},    // no points are picked in an empty corner
  };
  for (const Row& row : rows)
    EXPECT_EQ(row.picked, angle->acceptSelected(row.c1, row.c2)) << row.c1.x << "," << row.c1.y;

  // The three-point angle falls back to its control points; the two-line
  // angle has no such fallback.
  auto vertex = clicked<Angle3PointAnnotation>({P(200, 100, 0), P(100, 100, 0), P(100, 200, 0)});
  vertex->layout2D(box);
  EXPECT_TRUE(vertex->acceptSelected(P(150, 105, 0), P(160, 95, 0)));
  vertex->getKPoints()[0]->setPoint2d(P(300, 300, 0));
  vertex->layout2D(box);
  EXPECT_TRUE(vertex->acceptSelected(P(295, 305, 0), P(305, 295, 0))) << "arm end";
}

TEST(Angle3PointAnnotation, ShortArmsAreDrawnSixtyPixelsLong) {
  // Arm 1 of 10 px, arm 2 of 80 px, at right angles.
  auto vertex = clicked<Angle3PointAnnotation>({P(110, 100, 0.5), P(100, 100, 0.5), P(100, 180, 0.5)});
  const AngleMarkLayout layout = vertex->layout2D(box);
  ASSERT_TRUE(layout.marked);
  EXPECT_TRUE(near2D(P(160, 100, 0), layout.rayEnd1));
  EXPECT_TRUE(near2D(P(100, 180, 0), layout.rayEnd2));
  ASSERT_EQ(3u, layout.polyline.size());
  EXPECT_TRUE(near2D(P(160, 100, 0), layout.polyline[0]));
  EXPECT_EQ(QStringLiteral("90.00\u00B0"), layout.text);
  // Arc radius 25.
  EXPECT_NEAR(25.0, std::hypot(layout.arc.front().x - 100, layout.arc.front().y - 100), 1e-9);
}

TEST(Angle3PointAnnotation, TwoClicksShowTheLiveAngleAgainstTheMouse) {
  auto vertex = clicked<Angle3PointAnnotation>({P(200, 100, 0), P(100, 100, 0)});
  ASSERT_TRUE(vertex->isAcceptAppend());
  // One click and the mouse: the rubber band only.
  auto first = clicked<Angle3PointAnnotation>({P(200, 100, 0)});
  first->getMoveKpoint()->setPoint2d(P(100, 100, 0));
  AngleMarkLayout layout = first->layout2D(box);
  EXPECT_TRUE(layout.drawn);
  EXPECT_FALSE(layout.marked);
  EXPECT_EQ(2u, layout.polyline.size());

  for (const auto& row : {std::make_pair(P(100, 200, 0), QStringLiteral("90.0\u00B0")),
                          std::make_pair(P(0, 200, 0), QStringLiteral("135.0\u00B0"))}) {
    usePrecision(*vertex, 1);
    vertex->getMoveKpoint()->setPoint2d(row.first);
    layout = vertex->layout2D(box);
    ASSERT_TRUE(layout.marked);
    EXPECT_EQ(row.second, layout.text);
    ASSERT_EQ(3u, layout.polyline.size());
    EXPECT_TRUE(near2D(row.first, layout.polyline[2]));
  }
}

// 50 random configurations, half two-line and half three-point angles,
// against numpy's arctan2 in QLineF's convention (angles counted with y
// pointing down).
TEST(AngleAnnotation, RandomConfigurationsAgreeWithNumpy) {
  std::mt19937 random(165);
  std::uniform_real_distribution<double> coordinate(20.0, 480.0);
  ql_test::PythonOracle oracle;
  std::ofstream input(oracle.path("angles.txt"));
  input.precision(17);
  std::vector<QString> texts;
  std::vector<int> kinds;
  while (texts.size() < 50) {
    const int kind = texts.size() % 2;
    std::vector<P> window;
    for (int i = 0; i < 4 - kind; ++i)
      window.push_back(P(coordinate(random), coordinate(random), 0.5));
    QString text;
    if (kind == 0) {
      // Clear of the parallel limit and of arms shorter than the snapping.
      const P d1 = window[1] - window[0], d2 = window[3] - window[2];
      if (std::fabs(d1.x * d2.y - d1.y * d2.x) < 0.2 * d1.norm() * d2.norm() || d1.norm() < 5 || d2.norm() < 5)
        continue;
      auto angle = clicked<AngleAnnotation>(window, 3);
      const AngleMarkLayout layout = angle->layout2D(box);
      ASSERT_TRUE(layout.drawn);
      text = layout.text;
    } else {
      if ((window[0] - window[1]).norm() < 5 || (window[2] - window[1]).norm() < 5)
        continue;
      auto vertex = clicked<Angle3PointAnnotation>(window, 3);
      const AngleMarkLayout layout = vertex->layout2D(box);
      ASSERT_TRUE(layout.marked);
      text = layout.text;
    }
    input << kind;
    for (const P& p : window)
      input << ' ' << p.x << ' ' << p.y;
    input << '\n';
    texts.push_back(text);
  }
  input.close();
  ASSERT_EQ(0, oracle.run(R"(import numpy as np
def qangle(a, b):
    return np.degrees(np.arctan2(-(b[1] - a[1]), b[0] - a[0])) % 360.0
def angle_to(l1, l2):
    return (qangle(*l2) - qangle(*l1)) % 360.0
def unit(v):
    return v / np.linalg.norm(v)
for line in open('angles.txt'):
    v = [float(t) for t in line.split()]
    kind, p = int(v[0]), np.array(v[1:]).reshape(-1, 2)
    if kind == 0:
        d1, d2 = p[1] - p[0], p[3] - p[2]
        t = np.linalg.solve(np.array([d1, -d2]).T, p[2] - p[0])
        x = p[0] + t[0] * d1
        e1 = p[1] if np.all(np.abs(p[0] - x) < 0.1) else p[0]
        e2 = p[3] if np.all(np.abs(p[2] - x) < 0.1) else p[2]
        a = angle_to((x, x + 120 * unit(e1 - x)), (x, x + 120 * unit(e2 - x)))
    else:
        a = angle_to((p[0], p[1]), (p[2], p[1]))
    if a > 180:
        a = 360 - a
    print(repr(float(a)))
)")) << oracle.log();
  std::istringstream read(oracle.log());
  for (size_t i = 0; i < texts.size(); ++i) {
    double want = 0;
    ASSERT_TRUE(read >> want);
    ASSERT_TRUE(texts[i].endsWith(QChar(0x00B0)));
    const double shown = texts[i].chopped(1).toDouble();
    EXPECT_NEAR(want, shown, 0.0005 + 1e-9) << "configuration " << i << ": " << texts[i].toStdString();
    EXPECT_EQ(QString::number(want, 'f', 3) + QChar(0x00B0), texts[i]) << "configuration " << i;
  }
}

}  // namespace
