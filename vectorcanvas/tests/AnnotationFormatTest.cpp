// The annotation base's own marking style and its label numbers.
#include "vectorcanvas/GraphicsDrawMarkingStyle.h"
#include "vectorcanvas/LengthAnnotation.h"

#include <gtest/gtest.h>

#include <QString>

#include <memory>

namespace {

using KT::GraphicsVector::GraphicsDrawMarkingStyle;
using KT::GraphicsVector::LengthAnnotation;

// Sets the three values that shape a label's text; the other four keep the defaults of a new
// style.
std::shared_ptr<GraphicsDrawMarkingStyle> styleOf(int unit, int precision, bool showUnit) {
  auto style = std::make_shared<GraphicsDrawMarkingStyle>(nullptr);
  style->setUnit(unit);
  style->setPrecision(precision);
  style->setShowUnit(showUnit);
  return style;
}

// Units 5 to 7 were taken from Python's f"{v * factor:.{p}f}" with the
// listed factors.
TEST(AnnotationFormat, LengthAndAreaTextsTable) {
  // The superscript two, built from its code point so that the source stays plain ASCII.
  const QString sq(QChar(0x00B2));
  struct Row {
    int unit;
    int precision;
    bool showUnit;
    double value;
    QString length;
    QString area;
  };
  // For the metric units the area factor is the square of the length factor: 12.3456 in unit 2 is
  // 12.3456 x 100 = 1234.56 as a length and 12.3456 x 10000 = 123456.00 as an area. Units 9 and -1
  // lie outside the known range and are formatted as metres. The mile factor is the rounded
  // 0.000621, which the 1.0e7 row makes visible (6210.00000), so 1609.344 gives 0.9994 and not
  // 1.0000.
  const Row rows[] = {
      {4, 2, true, 1500.0, "1.50 km", "0.00 km" + sq},
      {4, 2, true, 2.0e6, "2000.00 km", "2.00 km" + sq},
      {2, 2, true, 12.3456, "1234.56 cm", "123456.00 cm" + sq},
      {2, 2, false, 12.3456, "1234.56", "123456.00"},
      {0, 3, true, 12.3456, "12.346 m", "12.346 m" + sq},
      {1, 1, true, 0.5, "5.0 dm", "50.0 dm" + sq},
      {3, 0, true, 0.25, "250 mm", "250000 mm" + sq},
      {9, 2, true, 12.3456, "12.35 m", "12.35 m" + sq},
      {-1, 2, false, 12.3456, "12.35", "12.35"},
      {5, 4, true, 1609.344, "0.9994 mile", "0.0006 mile" + sq},
      {5, 5, true, 1.0e7, "6210.00000 mile", "3.85641 mile" + sq},
      {6, 2, true, 12.3456, "40.50 ft", "132.89 ft" + sq},
      {6, 4, true, 1609.344, "5279.9986 ft", "17322.8340 ft" + sq},
      {7, 2, true, 12.3456, "486.05 in", "19135.72 in" + sq},
      {7, 3, true, 0.3048, "12.000 in", "472.441 in" + sq},
  };
  // One annotation serves all the rows, so each update must fully replace the unit, precision and
  // suffix left by the row before.
  LengthAnnotation annotation;
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "unit " << row.unit << " value " << row.value);
    // Fatal on failure, since the texts below would otherwise be formatted with the previous row's
    // style.
    ASSERT_TRUE(annotation.updateGraphicsMarkingStyle(styleOf(row.unit, row.precision, row.showUnit)));
    EXPECT_EQ(row.length.toStdString(), annotation.transformFormatLPrecisionUnit(row.value).toStdString());
    EXPECT_EQ(row.area.toStdString(), annotation.transformFormatAearPrecisionUnit(row.value).toStdString());
  }
}

TEST(AnnotationFormat, MarkingStyleTakesAllSevenValuesAndRefusesAnEmptyOne) {
  LengthAnnotation annotation;
  ASSERT_TRUE(annotation.updateGraphicsMarkingStyle(styleOf(3, 1, true)));
  EXPECT_FALSE(annotation.updateGraphicsMarkingStyle(nullptr));
  EXPECT_EQ(3, annotation.getMarkingStyle().getUnit()) << "a refused update changes nothing";

  // Unit, precision and unit display all differ from the style applied first (3, 1, true), so a
  // value that was not taken over shows up below.
  auto style = styleOf(6, 4, false);
  style->setShowContent(false);
  style->setMarkingColor(QColor(1, 2, 3));
  style->setFontColor(QColor(4, 5, 6));
  style->setFontSize(31);
  ASSERT_TRUE(annotation.updateGraphicsMarkingStyle(style));
  const GraphicsDrawMarkingStyle& own = annotation.getMarkingStyle();
  EXPECT_FALSE(own.isShowContent());
  EXPECT_FALSE(own.isShowUnit());
  EXPECT_EQ(QColor(1, 2, 3), own.getMarkingColor());
  EXPECT_EQ(QColor(4, 5, 6), own.getFontColor());
  EXPECT_EQ(31, own.getFontSize());
  EXPECT_EQ(4, own.getPrecision());
  EXPECT_EQ(6, own.getUnit());
  // The annotation keeps its own copy: later changes of the source stay out.
  style->setUnit(0);
  EXPECT_EQ(6, annotation.getMarkingStyle().getUnit());
}

TEST(AnnotationFormat, NothingSnapsOntoAnAnnotation) {
  auto annotation = std::make_shared<LengthAnnotation>();
  // Arbitrary non-zero coordinates, so that a write to the output position would be noticed.
  CCVector3d adsorbed(7, 8, 9);
  // The result -1 means no snap point was found, and the output must then stay untouched. The
  // annotation is passed as the last argument too, which is why it is held by a shared pointer.
  EXPECT_EQ(-1, annotation->getAdsorbedGraphicsObjectPosition(CCVector3d(0, 0, 0), adsorbed, annotation));
  EXPECT_EQ(7, adsorbed.x);
  // This flag is separate from the search above: it stays true although the annotation offers no
  // point to snap onto.
  EXPECT_TRUE(annotation->isAcceptAdsorption());
}

}  // namespace
