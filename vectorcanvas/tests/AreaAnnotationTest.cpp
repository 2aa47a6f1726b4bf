// The area annotation: vertices, the provisional vertex, the label text
// (against numpy and shapely), the label box and picking.
#include "vectorcanvas/AreaAnnotation.h"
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

// Stands in for the font measurement with 7 px per character and a height of 12, so the label
// positions do not depend on the installed fonts.
QRect box(const QString& text) { return QRect(0, 0, 7 * text.size(), 12); }

// Vertices at the scene points with the given window positions, finished
// as the drawing finishes an area.
std::shared_ptr<AreaAnnotation> area(const std::vector<P>& scene, const std::vector<P>& window = {},
                                     int precision = 2, bool finished = true) {
  // The style is set before any vertex is added. Units and precision fix the form of the label
  // text, so each test can compare it as a string.
  auto annotation = std::make_shared<AreaAnnotation>();
  auto style = std::make_shared<GraphicsDrawMarkingStyle>();
  style->setPrecision(precision);
  style->setUnit(0);
  style->setShowUnit(true);
  annotation->updateGraphicsMarkingStyle(style);
  for (const P& p : scene)
    annotation->acceptAppend(p);
  // Window positions are assigned by index after all the vertices are in. The window list may be
  // empty or shorter than the scene list but not longer, and the scene points must not repeat in
  // succession, as a repeated vertex is not added.
  const auto points = annotation->getKPoints();
  for (size_t i = 0; i < window.size(); ++i)
    points[int(i)]->setPoint2d(window[i]);
  if (finished) {
    annotation->setCompleteGraphics(true);
    annotation->setAcceptAppend(false);
  }
  return annotation;
}

// The square is 10 units wide in the scene and 100 px in the window, so a value taken from the
// wrong set of coordinates would stand out.
const std::vector<P> kSquare = {P(0, 0, 0), P(10, 0, 0), P(10, 10, 0), P(0, 10, 0)};
const std::vector<P> kSquareWindow = {P(100, 100, 0), P(200, 100, 0), P(200, 200, 0), P(100, 200, 0)};

TEST(AreaAnnotation, VerticesNeverFinishByThemselves) {
  AreaAnnotation annotation;
  EXPECT_EQ(QStringLiteral("Area-%1").arg(annotation.getUniqueID()), annotation.getName());
  EXPECT_TRUE(annotation.isAcceptEnableMove());
  // Indexed by the number of vertices present before the click: undo is accepted with none, one or
  // two, and no longer from three on.
  const bool undo[] = {true, true, true, false, false};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(undo[i], annotation.isAcceptGraphicsDrawUndo()) << i << " vertices";
    EXPECT_TRUE(annotation.acceptAppend(kSquare[size_t(i)]));
    // Clicking the last vertex again adds nothing.
    EXPECT_TRUE(annotation.acceptAppend(kSquare[size_t(i)]));
    EXPECT_EQ(i + 1, annotation.getKPoints().size());
    EXPECT_FALSE(annotation.isCompleteGraphics());
    EXPECT_TRUE(annotation.isAcceptAppend());
  }
  EXPECT_FALSE(annotation.isAcceptGraphicsDrawUndo());
  auto source = area(kSquare, kSquareWindow);
  // The cast also checks that the clone is itself an area annotation and not just its base type.
  auto clone = std::dynamic_pointer_cast<AreaAnnotation>(source->cloneThis(nullptr));
  ASSERT_TRUE(clone);
  EXPECT_EQ(4, clone->getKPoints().size());
  EXPECT_TRUE(clone->isCompleteGraphics());
}

TEST(AreaAnnotation, ASquareOfTenMetresReadsItsAreaAndPerimeter) {
  auto square = area(kSquare, kSquareWindow);
  const AreaMarkLayout layout = square->layout2D(box);
  EXPECT_EQ(QStringLiteral("Area:100.00 m\u00B2 Perimeter:40.00 m"), layout.text);
  // Four vertices and the first one repeated at the end.
  ASSERT_EQ(5u, layout.outline.size()) << "closed";
  EXPECT_EQ(layout.outline.front(), layout.outline.back());
  ASSERT_TRUE(layout.labelled);
  // Centred on the box centre (150, 150), rounded down to whole pixels.
  const QRect text = box(layout.text);
  // The text has 32 characters, so it is 224 px wide and starts at x = 150 - 112 = 38. Only x is
  // centred; the corner's y is the centre itself, and the box extends from 150 to 162.
  EXPECT_EQ(P(150 - text.width() / 2, 150, 0), layout.labelCorner);
  EXPECT_EQ(QRect(QPoint(150 - text.width() / 2, 150), QPoint(150 - text.width() / 2 + text.width(), 162)),
            square->getAreaLabelRect());
}

TEST(AreaAnnotation, ABowTieMeasuresAsShapelysValidParts) {
  // The edges cross at (2, 2) and form two triangles of area 4 each. They turn in opposite
  // directions, so a plain signed sum would cancel to 0 instead of giving 8.
  const std::vector<P> bowTie = {P(0, 0, 0), P(4, 4, 0), P(4, 0, 0), P(0, 4, 0)};
  ql_test::PythonOracle oracle;
  ASSERT_EQ(0, oracle.run("from shapely.geometry import Polygon\n"
                          "from shapely.validation import make_valid\n"
                          "print('%.6f' % make_valid(Polygon([(0, 0), (4, 4), (4, 0), (0, 4)])).area)\n"))
      << oracle.log();
  const QString want = QString::fromStdString(oracle.log()).trimmed();
  EXPECT_EQ(QStringLiteral("8.000000"), want);
  // Precision 6 matches the six decimals the script prints, so the two numbers can be compared as
  // text.
  EXPECT_TRUE(area(bowTie, {}, 6)->layout2D(box).text.startsWith(QStringLiteral("Area:%1 m").arg(want)));
}

// Star-shaped (so simple) polygons in tilted planes, against the shoelace
// formula after turning the plane onto x-y and the summed edge lengths.
TEST(AreaAnnotation, RandomTiltedPolygonsAgreeWithNumpy) {
  // The fixed seed repeats the same polygons on each run with the same standard library.
  std::mt19937 random(144);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> radius(2.0, 12.0);
  std::uniform_int_distribution<int> count(3, 9);
  ql_test::PythonOracle oracle;
  std::ofstream input(oracle.path("polygons.txt"));
  // 17 significant digits carry a double through text unchanged, so both sides measure the same
  // points.
  input.precision(17);
  std::vector<QString> texts;
  for (int k = 0; k < 30; ++k) {
    // A tilted plane: two orthonormal directions and an origin.
    P e1(1.0, 0.3 * unit(random), 0.6 * unit(random));
    // e1 always has an x part of 1 before scaling, so its length is never zero. e2 then loses its
    // component along e1 and is scaled in turn, which makes the two perpendicular unit vectors of
    // the plane.
    e1 = e1 / e1.norm();
    P e2 = P(unit(random), 1.0, unit(random));
    e2 = e2 - e1 * (e2.x * e1.x + e2.y * e1.y + e2.z * e1.z);
    e2 = e2 / e2.norm();
    const P origin(100 * unit(random), 100 * unit(random), 10 * unit(random));
    const int n = count(random);
    // Each angle stays in the middle 80 percent of its own sector, so the angles increase and the
    // vertices come in order around the origin. With n = 4 a sector is 90 degrees and the first
    // angle lies between 9 and 81.
    std::vector<double> angles;
    for (int i = 0; i < n; ++i)
      angles.push_back((i + 0.1 + 0.8 * (unit(random) + 1) / 2) * 2 * M_PI / n);
    std::vector<P> scene;
    for (double a : angles) {
      const double r = radius(random);
      scene.push_back(origin + e1 * (r * std::cos(a)) + e2 * (r * std::sin(a)));
    }
    // No window positions are given: the area and perimeter come from the scene points alone.
    texts.push_back(area(scene, {}, 6)->layout2D(box).text);
    for (const P& p : scene)
      input << p.x << ' ' << p.y << ' ' << p.z << ' ';
    input << '\n';
  }
  // Closing writes out what is still buffered; the script would otherwise read a cut file.
  input.close();
  ASSERT_EQ(0, oracle.run(R"(import numpy as np
for line in open('polygons.txt'):
    p = np.array([float(t) for t in line.split()]).reshape(-1, 3)
    n = np.cross(p[1] - p[0], p[2] - p[0])
    n /= np.linalg.norm(n)
    a = np.cross(n, [1.0, 0, 0] if abs(n[0]) < 0.9 else [0, 1.0, 0])
    a /= np.linalg.norm(a)
    b = np.cross(n, a)
    x, y = p @ a, p @ b
    area = 0.5 * abs(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1)))
    perimeter = np.linalg.norm(p - np.roll(p, -1, axis=0), axis=1).sum()
    print('Area:%.6f m\u00b2 Perimeter:%.6f m' % (area, perimeter))
)")) << oracle.log();
  std::istringstream read(oracle.log());
  std::string line;
  // One line is expected for each polygon, in the order written; a missing line ends the test.
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(std::getline(read, line));
    EXPECT_EQ(line, texts[i].toStdString()) << "polygon " << i;
  }
}

TEST(AreaAnnotation, SmallPolygonsAndAMouseOnTheLastVertexShowNoLabel) {
  // A triangle whose screen box has a diagonal of 20 px or less: outline only.
  const std::vector<P> triangle = {P(0, 0, 0), P(1, 0, 0), P(0, 1, 0)};
  // The box here is 14 by 14 px with a diagonal of about 19.8, just under the limit. The larger
  // triangle below has 15 by 15 and about 21.2, just over it.
  auto small = area(triangle, {P(100, 100, 0), P(114, 100, 0), P(100, 114, 0)});
  AreaMarkLayout layout = small->layout2D(box);
  EXPECT_EQ(4u, layout.outline.size());
  EXPECT_TRUE(layout.measured);
  EXPECT_FALSE(layout.labelled);
  // The label box stays the measured text box, relative to its origin.
  EXPECT_EQ(box(layout.text), small->getAreaLabelRect());
  auto large = area(triangle, {P(100, 100, 0), P(115, 100, 0), P(100, 115, 0)});
  EXPECT_TRUE(large->layout2D(box).labelled);

  // Two vertices and the mouse: a provisional third vertex.
  struct Row {
    P mouse;
    bool measured;
  };
  // The first two mouse positions differ by one pixel: an outline 2 px high is not measured, one 3
  // px high is.
  const Row rows[] = {{P(200, 102, 0), false}, {P(200, 103, 0), true}, {P(150, 180, 0), true}};
  for (const Row& row : rows) {
    auto drawing = area({P(0, 0, 0), P(10, 0, 0)}, {P(100, 100, 0), P(200, 100, 0)}, 2, false);
    drawing->getMoveKpoint()->setPoint2d(row.mouse);
    // The mouse point needs both positions: the window one decides whether to measure, the scene
    // one supplies the value. Base 10 and height 8 give the area 10 * 8 / 2 = 40, whatever the
    // mouse's window position.
    drawing->getMoveKpoint()->setPoint3d(P(5, 8, 0));
    layout = drawing->layout2D(box);
    EXPECT_EQ(4u, layout.outline.size()) << "the closed outline is drawn";
    EXPECT_EQ(row.measured, layout.measured) << row.mouse.y;
    if (row.measured)
      EXPECT_TRUE(layout.text.startsWith(QStringLiteral("Area:40.00 m\u00B2 Perimeter:"))) << layout.text.toStdString();
  }
  // A finished area takes no provisional vertex.
  auto finished = area({P(0, 0, 0), P(10, 0, 0)}, {P(100, 100, 0), P(200, 100, 0)});
  // Two vertices stay an open line of two points, with no closing point and nothing to measure.
  EXPECT_EQ(2u, finished->layout2D(box).outline.size());
  EXPECT_FALSE(finished->layout2D(box).measured);
}

TEST(AreaAnnotation, PickedByItsEdgesAndItsLabel) {
  auto square = area(kSquare, kSquareWindow);
  // The two arguments are opposite corners of the pick box, with y larger in the first. This one
  // reaches 5 px around (200, 150), the middle of the right edge.
  EXPECT_TRUE(square->acceptSelected(P(195, 155, 0), P(205, 145, 0))) << "an edge";
  EXPECT_FALSE(square->acceptSelected(P(145, 175, 0), P(155, 165, 0))) << "inside, no label drawn yet";
  // layout2D also records the label box that acceptSelected tests against, so the label can be
  // picked only after a layout has been made.
  const AreaMarkLayout layout = square->layout2D(box);
  ASSERT_TRUE(layout.labelled);
  // The pick box has its centre at (152, 156), inside the label's rows 150 to 162. The next one is
  // centred on (150, 170), above the label, and touches no edge.
  EXPECT_TRUE(square->acceptSelected(P(150, 158, 0), P(154, 154, 0))) << "centre in the label box";
  EXPECT_FALSE(square->acceptSelected(P(145, 175, 0), P(155, 165, 0))) << "inside, away from the label";
  EXPECT_FALSE(square->acceptSelected(P(300, 310, 0), P(310, 300, 0)));
  // The pick box lies right on the first vertex and across the line, so only the number of
  // vertices can be the reason for the refusal.
  auto two = area({P(0, 0, 0), P(10, 0, 0)}, {P(100, 100, 0), P(200, 100, 0)});
  EXPECT_FALSE(two->acceptSelected(P(95, 105, 0), P(105, 95, 0))) << "fewer than three vertices";
}

}  // namespace
