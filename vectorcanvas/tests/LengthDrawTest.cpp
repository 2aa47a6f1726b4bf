// The length annotation in the 2-D view: end ticks, extension lines, the
// dimension line with its label gap, the turned and the upright label,
// picking on the drawn geometry and the annotation step of the drawing pass.
#include "AnnotationFeedback.h"
#include "GLDrawing.h"

#include "vectorcanvas/GraphicsDrawMarkingStyle.h"
#include "vectorcanvas/GraphicsVectorAdapter.h"
#include "vectorcanvas/LengthAnnotation.h"
#include "vectorcanvas/VectorCanvas.h"

#include "ql_test/Screenshot.h"
#include "vkhost_gltestkit/GLTestView.h"

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace length_draw {

using namespace KT::GraphicsVector;
using annotation_test::FeedbackPrimitive;
using drawing_test::DrawingNode;
using drawing_test::pixelAt;
using vkhost_gltestkit::GLTestView;
using P = CCVector3d;

// One scene unit per pixel: scene (x, y) lands on window (x + 128, y + 64).
constexpr int kW = 256;
constexpr int kH = 128;
const QColor kMarking(255, 0, 255);

P window(const P& scene) { return P(scene.x + kW / 2, scene.y + kH / 2, 0.0); }

// A length with handles that draw nothing, so that only the dimension is
// on screen. `complete` false leaves the second end on the mouse.
std::shared_ptr<LengthAnnotation> makeLength(const P& a, const P& b, bool complete = true) {
  auto length = std::make_shared<LengthAnnotation>();
  auto style = std::make_shared<GraphicsDrawMarkingStyle>(nullptr);
  style->setMarkingColor(kMarking);
  style->setFontColor(QColor(255, 215, 0));
  style->setFontSize(14);
  style->setPrecision(2);
  style->setUnit(0);
  style->setShowUnit(true);
  length->updateGraphicsMarkingStyle(style);
  length->acceptAppend(a);
  if (complete)
    length->acceptAppend(b);
  else
    length->updateMouseMovePoint(b);
  for (const auto& point : length->getKPoints())
    point->setStyle(KPoint::PointNone);
  length->getMoveKpoint()->setStyle(KPoint::PointNone);
  return length;
}

class LengthDraw : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(view.isValid()) << view.error().toStdString();
    view.setCamera(GLTestView::topDownCamera(kW, kH, 1.0));
  }
  std::vector<FeedbackPrimitive> feedback(const std::shared_ptr<LengthAnnotation>& length) {
    DrawingNode node{{length}};
    return annotation_test::feedback2D(view, {&node});
  }
  QImage render(const std::shared_ptr<LengthAnnotation>& length) {
    DrawingNode node{{length}};
    view.renderFrame({&node});
    return view.image();
  }
  QRect labelBox(LengthAnnotation& length, double metres) {
    return length.calcTitleContentBoundingRectangle(length.transformFormatLPrecisionUnit(metres));
  }

  GLTestView view{kW, kH, QStringLiteral("2D View")};
};

bool hasLine(const std::vector<FeedbackPrimitive>& lines, const P& a, const P& b) {
  for (const auto& line : lines) {
    const auto& u = line.vertices[0];
    const auto& v = line.vertices[1];
    const auto at = [](const annotation_test::FeedbackVertex& w, const P& p) {
      return std::abs(w.x - p.x) < 0.05 && std::abs(w.y - p.y) < 0.05;
    };
    if ((at(u, a) && at(v, b)) || (at(u, b) && at(v, a)))
      return true;
  }
  return false;
}

// A 120 px horizontal length dragged 30 px up: the ticks stay at the
// measured ends, the dimension line follows the handles with a gap of the
// label's width, and the label box is a closed outline of five points.
TEST_F(LengthDraw, DimensionLineFollowsTheHandlesAroundTheLabelGap) {
  auto length = makeLength(P(-60, -20, 0), P(60, -20, 0));
  ASSERT_TRUE(length->move2D(P(0, 30, 0)));
  const auto all = feedback(length);
  const auto lines = annotation_test::only(all, FeedbackPrimitive::Line);
  const QRect box = labelBox(*length, 120.0);
  const int h = box.height() / 2 + 8;
  const int hh = box.height() / 2;
  const double g = (120.0 - box.width()) * 0.5;
  const P a(68, 44, 0), b(188, 44, 0), d0(68, 74, 0), d1(188, 74, 0);

  EXPECT_TRUE(hasLine(lines, a + P(0, h, 0), a - P(0, h, 0))) << "tick at the first end";
  EXPECT_TRUE(hasLine(lines, b + P(0, h, 0), b - P(0, h, 0))) << "tick at the second end";
  EXPECT_TRUE(hasLine(lines, d0, d0 + P(g, 0, 0))) << "dimension line, first piece";
  EXPECT_TRUE(hasLine(lines, d1, d1 - P(g, 0, 0))) << "dimension line, second piece";
  // Extension lines out to h past the dimension line (their depth aside).
  int extensions = 0;
  for (const auto& line : lines)
    extensions += std::abs(line.vertices[0].x - line.vertices[1].x) < 0.05 &&
                  std::abs(std::abs(line.vertices[0].y - line.vertices[1].y) - (30 + h)) < 0.05;
  EXPECT_EQ(2, extensions);
  EXPECT_EQ(6u, lines.size());

  const auto& outline = length->getLabelOutline();
  ASSERT_EQ(5, outline.size());
  const P corners[5] = {d0 + P(g, -hh, 0), d0 + P(g + box.width(), -hh, 0), d0 + P(g + box.width(), hh, 0),
                        d0 + P(g, hh, 0), d0 + P(g, -hh, 0)};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(corners[i].x, outline[i].x, 1e-4) << i;
    EXPECT_NEAR(corners[i].y, outline[i].y, 1e-4) << i;
  }
  // Ticks, both extension lines (over 40 px) and both pieces.
  EXPECT_EQ(12, length->getHitSegments().size());
  // The label lies in the gap: p1 at the gap's lower-left corner.
  const auto polygons = annotation_test::only(all, FeedbackPrimitive::Polygon);
  annotation_test::expectQuad(polygons, {{float(std::trunc(corners[0].x)), float(corners[0].y), 0, 1},
                                         {float(std::trunc(corners[1].x)), float(corners[1].y), 1, 1},
                                         {float(std::trunc(corners[2].x)), float(corners[2].y), 1, 0},
                                         {float(std::trunc(corners[3].x)), float(corners[3].y), 0, 0}});
}

// A complete length without its two handles (only a damaged file makes
// one) keeps its dimension line on the measured points instead of putting
// both ends at the window origin.
TEST_F(LengthDraw, WithoutHandlesTheDimensionLineStaysOnTheMeasuredPoints) {
  auto length = makeLength(P(-60, -20, 0), P(60, -20, 0));
  length->clearAuxControlPoint();
  const auto lines = annotation_test::only(feedback(length), FeedbackPrimitive::Line);
  const QRect box = labelBox(*length, 120.0);
  const double g = (120.0 - box.width()) * 0.5;
  EXPECT_TRUE(hasLine(lines, P(68, 44, 0), P(68 + g, 44, 0)));
  EXPECT_TRUE(hasLine(lines, P(188, 44, 0), P(188 - g, 44, 0)));
  for (const auto& line : lines)
    for (const auto& v : line.vertices)
      EXPECT_GT(std::hypot(v.x, v.y), 20.0f) << "a line reaches the window origin";
  EXPECT_EQ(5, length->getLabelOutline().size());
}

// Clicked right to left the label turns half a turn: at whole-pixel
// positions it covers the same pixels as clicked left to right.
TEST_F(LengthDraw, TurnedLabelReadsAsTheUprightOne) {
  const QImage forward = render(makeLength(P(-60, -20, 0), P(60, -20, 0)));
  const QImage backward = render(makeLength(P(60, -20, 0), P(-60, -20, 0)));
  ql_test::saveScreenshot(backward, QStringLiteral("180"));
  auto probe = makeLength(P(-60, -20, 0), P(60, -20, 0));
  const QRect box = labelBox(*probe, 120.0);
  const int x0 = 128 - box.width() / 2 + 1;
  const int x1 = 128 + box.width() / 2 - 2;
  const int y0 = 44 - box.height() / 2 + 1;
  const int y1 = 44 + box.height() / 2 - 1;
  EXPECT_GT(drawing_test::litPixels(forward, x0, y0, x1, y1), 30);
  int differing = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      differing += pixelAt(forward, x, y) != pixelAt(backward, x, y);
  EXPECT_EQ(0, differing);
}

// Text visibility and the label that does not fit.
TEST_F(LengthDraw, ShortAndCoincidingEnds) {
  struct Row {
    const char* name;
    P a;
    P b;
    bool complete;
    bool text;
    bool outline;
  };
  const Row rows[] = {
      {"20 px, complete: upright text, no dimension line", P(-10, 0, 0), P(10, 0, 0), true, true, false},
      {"6 px, complete: no text", P(0, 0, 0), P(6, 0, 0), true, false, false},
      {"being drawn, both ends on one pixel", P(0, 0, 0), P(0, 0, 0), false, true, false},
      {"120 px", P(-60, 0, 0), P(60, 0, 0), true, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto length = makeLength(row.a, row.b, row.complete);
    const auto all = feedback(length);
    const auto polygons = annotation_test::only(all, FeedbackPrimitive::Polygon);
    EXPECT_EQ(row.text, !polygons.empty());
    EXPECT_EQ(row.outline ? 5 : 0, length->getLabelOutline().size());
    if (row.text && !row.outline) {
      // Upright at the first end.
      const QRect box = labelBox(*length, (row.b - row.a).norm());
      const P at = window(row.a);
      annotation_test::expectQuad(polygons, {{float(at.x + box.width()), float(at.y), 1, 1},
                                             {float(at.x + box.width()), float(at.y + box.height()), 1, 0},
                                             {float(at.x), float(at.y + box.height()), 0, 0},
                                             {float(at.x), float(at.y), 0, 1}});
      EXPECT_EQ(4, length->getHitSegments().size()) << "only the ticks";
    }
  }
}

// Picks with a 2 x 2 px rectangle (top-left and bottom-right corners) on a
// 120 px length whose dimension line was dragged up.
TEST_F(LengthDraw, PickingTable) {
  struct Row {
    const char* name;
    double offset;
    P at;
    bool picked;
  };
  auto probe = makeLength(P(-60, -20, 0), P(60, -20, 0));
  const QRect box = labelBox(*probe, 120.0);
  const int h = box.height() / 2 + 8;
  const int hh = box.height() / 2;
  const Row rows[] = {
      {"label centre", 30, P(128, 74, 0), true},
      {"just outside the label's top edge", 30, P(128, 74 + hh + 1, 0), true},
      {"dimension line", 30, P(90, 74, 0), true},
      {"extension line of 30 + h px", 30, P(68, 74 + h / 2, 0), true},
      {"extension line of 20 + h px (40 or less)", 20, P(68, 64 + h / 2, 0), false},
      {"the measured segment is not drawn", 30, P(100, 44, 0), false},
      {"far off", 30, P(20, 110, 0), false},
  };
  ASSERT_LE(20 + h, 40) << "the font makes the short extension line longer than the test expects";
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto length = makeLength(P(-60, -20, 0), P(60, -20, 0));
    length->move2D(P(0, row.offset, 0));
    feedback(length);
    EXPECT_EQ(row.picked, length->acceptSelected(row.at + P(-1, 1, 0), row.at + P(1, -1, 0)));
  }
  auto one = std::make_shared<LengthAnnotation>();
  one->acceptAppend(P(0, 0, 0));
  EXPECT_FALSE(one->acceptSelected(P(-500, 500, 0), P(500, -500, 0))) << "fewer than two points";
}

// Drawn pieces under 6 px do not pick: a length 8 px longer than its label
// leaves 4 px pieces either side of the gap.
TEST_F(LengthDraw, PiecesUnderSixPixelsDoNotPick) {
  auto probe = makeLength(P(0, 0, 0), P(1, 0, 0));
  int span = 0;
  for (int l = 40; l <= 200 && span == 0; ++l)
    if (l - labelBox(*probe, l).width() == 8)
      span = l;
  ASSERT_GT(span, 0);
  for (const double pieceExtra : {0.0, 8.0}) {
    SCOPED_TRACE(testing::Message() << "span " << span + pieceExtra);
    const double l = span + pieceExtra;
    auto length = makeLength(P(-l / 2, -30, 0), P(l / 2, -30, 0));
    length->move2D(P(0, 40, 0));
    feedback(length);
    // Right of the first extension line, left of the label box.
    const P at = window(P(-l / 2 + 2, 10, 0));
    // Without the extra the piece is 4 px long; with it, about 8 px.
    const auto& hits = length->getHitSegments();
    ASSERT_EQ(12, hits.size());
    const double piece = (hits[9] - hits[8]).norm();
    EXPECT_EQ(pieceExtra > 0.0, piece >= 6.0) << "piece " << piece;
    EXPECT_EQ(piece >= 6.0, length->acceptSelected(at + P(-1, 1, 0), at + P(1, -1, 0))) << "piece " << piece;
  }
}

// The offset handles come back from the file with the measured points.
TEST_F(LengthDraw, RoundTripKeepsTheDimensionLineOffset) {
  auto length = makeLength(P(-50, -30, 0), P(40, -10, 0));
  length->move2D(P(-6, 25, 0));
  const QImage before = render(length);
  QByteArray bytes;
  {
    QDataStream out(&bytes, QIODevice::WriteOnly);
    ASSERT_TRUE(length->toBinaryFile(out));
  }
  auto read = makeLength(P(0, 0, 0), P(1, 0, 0));
  read->resetGraphicsDrawObject();
  QDataStream in(bytes);
  qint8 kind = 0;
  qint32 mark = 0;
  in >> kind >> mark;
  ASSERT_TRUE(read->fromBinaryFile(in));
  const QImage after = render(read);
  EXPECT_EQ(before, after);
  EXPECT_GT(drawing_test::litPixels(after, 0, 0, kW - 1, kH - 1), 100);
}

// A point being dragged (the adsorbed one with the dynamic property "drag")
// is drawn again after the handles.
TEST_F(LengthDraw, DraggedPointIsDrawnOnceMore) {
  class Dragged : public LengthAnnotation {
   public:
    void setAdsorbed(int index) { m_adsorbedIndex = index; }
  };
  auto length = std::make_shared<Dragged>();
  length->acceptAppend(P(-30, 0, 0));
  length->acceptAppend(P(30, 0, 0));
  length->setSelected(true);
  DrawingNode node{{length}};
  const int plain = view.feedbackVertexCount({&node});
  length->setAdsorbed(1);
  EXPECT_EQ(plain, view.feedbackVertexCount({&node})) << "no drag property yet";
  length->getKPoints()[0]->setProperty("drag", true);
  EXPECT_GT(view.feedbackVertexCount({&node}), plain);
  // Counted from 1; a rectangle pick resets the index.
  EXPECT_EQ(length->getKPoints()[0], length->getMarkingAdsorbedControlPoint());
  length->setAdsorbed(2);
  EXPECT_EQ(length->getKPoints()[1], length->getMarkingAdsorbedControlPoint());
  length->setAdsorbed(3);
  EXPECT_FALSE(length->getMarkingAdsorbedControlPoint());
  length->setAdsorbed(1);
  length->acceptSelected(CCVector3d(0, 10, 0), CCVector3d(2, 8, 0));
  EXPECT_FALSE(length->getMarkingAdsorbedControlPoint());
}

// Lengths at 0, 45 and 180 degrees, a short one and one being drawn; the
// label's text colour shows around the middle of the dimension line.
TEST_F(LengthDraw, Screenshots) {
  struct Row {
    const char* name;
    P a;
    P b;
    bool complete;
    P offset;
  };
  const Row rows[] = {
      {"0", P(-80, -20, 0), P(80, -20, 0), true, P(0, 20, 0)},
      {"45", P(-40, -45, 0), P(40, 35, 0), true, P(-10, 10, 0)},
      {"180", P(80, 20, 0), P(-80, 20, 0), true, P(0, -20, 0)},
      {"short", P(-8, 0, 0), P(8, 0, 0), true, P(0, 0, 0)},
      {"drawing", P(-70, -30, 0), P(50, 30, 0), false, P(0, 0, 0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto length = makeLength(row.a, row.b, row.complete);
    length->move2D(row.offset);
    const QImage image = render(length);
    ql_test::saveScreenshot(image, QString::fromLatin1(row.name));
    const P mid = window((row.a + row.b) * 0.5 + row.offset);
    EXPECT_TRUE(drawing_test::anyNear(image, int(mid.x), int(mid.y), 8, drawing_test::isGold)) << "label text";
  }
}

// The drawing's pass: finished lengths hide with the contents, one being
// drawn stays; the adapter's precision reaches the label.
TEST_F(LengthDraw, DrawPassHidesFinishedLengthsWithTheContents) {
  VectorCanvas canvas;
  auto adapter = GraphicsVectorAdapter::instance();
  adapter->setContextGraphicsVector(&canvas);
  const std::shared_ptr<GraphicsDrawMarkingStyle> style = adapter->getContextGraphicsDrawMarkingStyle().lock();
  ASSERT_TRUE(style);
  const GraphicsDrawMarkingStyle saved(*style);
  style->setFontColor(QColor(255, 215, 0));
  style->setFontSize(14);
  style->setUnit(0);
  style->setShowUnit(true);

  auto finished = makeLength(P(-60, 30, 0), P(60, 30, 0));
  auto drawing = makeLength(P(-60, -30, 0), P(60, -30, 0), false);
  canvas.appendGraphics(finished);
  canvas.appendGraphics(drawing);
  const auto upper = [&](const QImage& image) { return drawing_test::litPixels(image, 0, 70, kW - 1, kH - 1); };
  const auto lower = [&](const QImage& image) { return drawing_test::litPixels(image, 0, 0, kW - 1, 58); };

  style->setShowContent(false);
  style->setPrecision(1);
  view.renderFrame({&canvas});
  const QImage hidden = view.image();
  EXPECT_EQ(0, upper(hidden));
  EXPECT_GT(lower(hidden), 50);

  style->setShowContent(true);
  view.renderFrame({&canvas});
  const QImage shortLabel = view.image();
  EXPECT_GT(upper(shortLabel), 50);
  style->setPrecision(4);
  view.renderFrame({&canvas});
  const QImage longLabel = view.image();
  ql_test::saveScreenshot(longLabel);
  EXPECT_NE(shortLabel, longLabel) << "a new precision changes the label";
  EXPECT_GT(upper(longLabel), upper(shortLabel));

  *style = saved;
  adapter->setContextGraphicsVector(nullptr);
}

}  // namespace length_draw
