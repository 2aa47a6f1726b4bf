// The coordinate annotation: the texts without the global shift, the side
// of the label, its box, the texts hidden near the point, and picking.
#include "OneToOneView.h"

#include "vectorcanvas/CoordinateAnnotation.h"
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace KT::GraphicsVector;
using P = CCVector3d;

// 7 px per character; the X line 12 px high, the Y line 10 px.
QRect box(const QString& text) { return QRect(0, 0, 7 * text.size(), text.startsWith('X') ? 12 : 10); }

class CoordinateAnnotationTest : public toolbox_test::OneToOneView {
 protected:
  std::shared_ptr<CoordinateAnnotation> make(const P& scene, const P& point, const P& anchor, int unit = 0,
                                             int precision = 2) {
    auto annotation = std::make_shared<CoordinateAnnotation>();
    auto style = std::make_shared<GraphicsDrawMarkingStyle>();
    style->setUnit(unit);
    style->setPrecision(precision);
    style->setShowUnit(true);
    annotation->updateGraphicsMarkingStyle(style);
    annotation->acceptAppend(scene);
    annotation->acceptAppend(scene + P(1, 1, 0));
    annotation->getKPoints()[0]->setPoint2d(point);
    annotation->getKPoints()[1]->setPoint2d(anchor);
    return annotation;
  }
};

TEST_F(CoordinateAnnotationTest, ClicksAndTheDraggedAnchor) {
  CoordinateAnnotation annotation;
  EXPECT_EQ(QStringLiteral("Coordinate-%1").arg(annotation.getUniqueID()), annotation.getName());
  EXPECT_TRUE(annotation.isAcceptEnableMove());
  EXPECT_FALSE(annotation.getMarkingAdsorbedControlPoint());
  EXPECT_TRUE(annotation.acceptAppend(P(1, 2, 3)));
  EXPECT_TRUE(annotation.acceptAppend(P(1, 2, 3)));
  EXPECT_EQ(1, annotation.getKPoints().size()) << "a repeated click is ignored";
  EXPECT_FALSE(annotation.getMarkingAdsorbedControlPoint());
  EXPECT_FALSE(annotation.acceptAppend(P(4, 2, 3)));
  EXPECT_TRUE(annotation.isCompleteGraphics());
  EXPECT_EQ(annotation.getKPoints()[1], annotation.getMarkingAdsorbedControlPoint());
  auto clone = make(P(0, 0, 0), P(10, 10, 0), P(50, 50, 0))->cloneThis(nullptr);
  EXPECT_TRUE(std::dynamic_pointer_cast<CoordinateAnnotation>(clone));
}

TEST_F(CoordinateAnnotationTest, TextsInTheUnitWithTheShiftTakenOff) {
  struct Row {
    P shift;
    P scene;
    int unit;
    int precision;
    const char* x;
    const char* y;
  };
  const Row rows[] = {
      {P(0, 0, 0), P(10, -5, 7), 6, 3, "X = 32.808 ft", "Y = -16.404 ft"},
      {P(1000, 2000, 30), P(1010, 1995, 7), 6, 3, "X = 32.808 ft", "Y = -16.404 ft"},
      {P(500000, 4000000, 0), P(500012.5, 4000001.25, 0), 0, 2, "X = 12.50 m", "Y = 1.25 m"},
      {P(0, 0, 0), P(1.5, 2, 0), 2, 0, "X = 150 cm", "Y = 200 cm"},
  };
  for (const Row& row : rows) {
    canvas.setOffset(row.shift);
    auto annotation = make(row.scene, P(100, 100, 0), P(150, 130, 0), row.unit, row.precision);
    const CoordinateMarkLayout layout = annotation->layout2D(box);
    EXPECT_EQ(row.x, layout.textX.toStdString());
    EXPECT_EQ(row.y, layout.textY.toStdString());
  }
}

TEST_F(CoordinateAnnotationTest, TheLabelLiesOnTheAnchorsSide) {
  // Right of the point: texts from the anchor on.
  auto right = make(P(1, 2, 0), P(100, 100, 0.5), P(150, 130, 0.5));
  CoordinateMarkLayout layout = right->layout2D(box);
  const int w = std::max(box(layout.textX).width(), box(layout.textY).width());
  ASSERT_TRUE(layout.drawn);
  EXPECT_TRUE(layout.rightSide);
  EXPECT_EQ(P(150, 130, 0), layout.textXAt);
  EXPECT_EQ(P(150, 120, 0), layout.textYAt);
  EXPECT_EQ(P(150 + w, 130, 0), layout.underlineEnd);
  // From B.y - hy up to B.y + hx.
  EXPECT_EQ(QRect(150, 120, w, 22), right->getLabelRect());
  EXPECT_TRUE(layout.textShown);

  // Left of the point: the texts end at the anchor, the box has a negative
  // width and is still picked.
  auto left = make(P(1, 2, 0), P(100, 100, 0.5), P(50.75, 130.25, 0.5));
  layout = left->layout2D(box);
  EXPECT_FALSE(layout.rightSide);
  EXPECT_EQ(P(50.75 - w, 130.25, 0), layout.textXAt);
  EXPECT_EQ(P(50.75 - w, 120.25, 0), layout.underlineEnd - P(0, 10, 0));
  EXPECT_EQ(QRect(50, 120, -w, 22), left->getLabelRect());
  EXPECT_TRUE(left->acceptSelected(P(50 - w / 2, 135, 0), P(52 - w / 2, 133, 0)));
  EXPECT_FALSE(left->acceptSelected(P(60, 135, 0), P(62, 133, 0)));
  EXPECT_FALSE(left->acceptSelected(P(50 - w / 2, 165, 0), P(52 - w / 2, 163, 0)));
  // A pick that holds the whole box, and one of a fraction of a pixel.
  EXPECT_TRUE(left->acceptSelected(P(0, 200, 0), P(60, 110, 0)));
  EXPECT_TRUE(left->acceptSelected(P(30.2, 125.8, 0), P(30.6, 125.4, 0)));
  // The point itself is picked through the control points.
  EXPECT_TRUE(left->acceptSelected(P(98, 102, 0), P(102, 98, 0)));
}

TEST_F(CoordinateAnnotationTest, NoTextOnceCompleteWithTheAnchorNearThePoint) {
  auto near = make(P(1, 2, 0), P(100, 100, 0.5), P(106, 107, 0.5));
  CoordinateMarkLayout layout = near->layout2D(box);
  EXPECT_TRUE(layout.drawn) << "leader and underline";
  EXPECT_FALSE(layout.textShown);
  auto far = make(P(1, 2, 0), P(100, 100, 0.5), P(106, 108, 0.5));
  EXPECT_TRUE(far->layout2D(box).textShown);

  // While the anchor follows the mouse the texts show wherever it is.
  auto drawing = std::make_shared<CoordinateAnnotation>();
  drawing->acceptAppend(P(1, 2, 0));
  drawing->getKPoints()[0]->setPoint2d(P(100, 100, 0.5));
  drawing->getMoveKpoint()->setPoint2d(P(101, 101, 0.5));
  layout = drawing->layout2D(box);
  EXPECT_EQ(P(101, 101, 0.5), layout.anchor);
  EXPECT_TRUE(layout.textShown);
  EXPECT_FALSE(drawing->acceptSelected(P(0, 200, 0), P(200, 0, 0))) << "one point: not picked";
}

}  // namespace
