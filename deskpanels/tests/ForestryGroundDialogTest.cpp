// The ground extraction dialog: defaults, field ranges and focus hints.
#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDoubleSpinBox>

#include "TestApplication.h"
#include "deskpanels/ForestryGroundDialog.h"
#include "ql_test/Screenshot.h"

namespace forestry_ground_test {

using KT::Widgets::ForestryGroundDialog;

// Checks the dialog from outside: its getters, the spin boxes found inside its content holder, and
// the hint signal sent when a field gets the focus. The spin boxes are reached by position, not by
// name, so the order in which the form creates them is part of what the tests depend on. Each test
// builds a dialog of its own. The tests on visibility and focus show it first, because both need a
// shown window.
class ForestryGround : public testing::Test {
 protected:
  static void SetUpTestSuite() { ensureTestApplication(); }
  // The four fields in form order (grid size, thickness, density, mesh).
  static QList<QDoubleSpinBox*> fields(ForestryGroundDialog& dialog) {
    return dialog.getContentHolder()->findChildren<QDoubleSpinBox*>();
  }
};

TEST_F(ForestryGround, FreshDialogReturnsDefaults) {
  ForestryGroundDialog dialog;
  // Exact comparison works here because 0.5 and 2 have exact float values.
  EXPECT_EQ(dialog.getGroundGridSizeValue(), 0.5f);
  EXPECT_EQ(dialog.getGroundThickness(), 0.5f);
  EXPECT_EQ(dialog.getPointDensity(), 2.0f);
  EXPECT_EQ(dialog.getMeshParamer(), 2.0f);
}

TEST_F(ForestryGround, FieldsHaveTheirRangesAndTheMeshRowIsHidden) {
  ForestryGroundDialog dialog;
  // isVisible is false for every child of a hidden window, so without show() the hidden mesh row
  // could not be told from the others.
  dialog.show();
  struct Case {
    double minimum, maximum;
    int decimals;
    double step;
    bool visible;
  };
  const Case cases[] = {
      {0.1, 50, 2, 0.1, true},
      {0.1, 10, 2, 0.1, true},
      {1, 100, 1, 1, true},
      {0.1, 10, 1, 0.1, false},
  };
  const QList<QDoubleSpinBox*> boxes = fields(dialog);
  ASSERT_EQ(boxes.size(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_DOUBLE_EQ(boxes[i]->minimum(), cases[i].minimum);
    EXPECT_DOUBLE_EQ(boxes[i]->maximum(), cases[i].maximum);
    EXPECT_EQ(boxes[i]->decimals(), cases[i].decimals);
    EXPECT_DOUBLE_EQ(boxes[i]->singleStep(), cases[i].step);
    EXPECT_EQ(boxes[i]->isVisible(), cases[i].visible);
    EXPECT_EQ(boxes[i]->size(), QSize(360, 32));
  }
  EXPECT_EQ(boxes[2]->text(), QStringLiteral("2.0"));
  EXPECT_EQ(dialog.size(), QSize(440, 380));
  // Equal minimum and maximum sizes mean the user cannot resize the dialog.
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  ql_test::saveScreenshot(dialog.grab().toImage());
}

TEST_F(ForestryGround, FocusInSendsTheRowsHint) {
  ForestryGroundDialog dialog;
  dialog.show();
  // Focus-in events reach a field only while its window is the active one.
  QApplication::setActiveWindow(&dialog);
  const QList<QDoubleSpinBox*> boxes = fields(dialog);
  ASSERT_EQ(boxes.size(), 4);
  QSignalSpy spy(&dialog, &ForestryGroundDialog::signalStateInformationChanged);
  const QString gridHint =
      QStringLiteral("The flatter the ground,the larger the input value,and vice versa,the smaller the input value;");
  const QString densityHint =
      QStringLiteral("The higher the value,the more points,the more complete the ground,and the longer the time;");
  const QString thicknessHint = QStringLiteral("Extract the maximum thickness of the ground point cloud;");
  struct Step {
    int field;
    QString hint;
  };
  // Neighbouring steps name different fields, since a hint needs the focus to move. Field 2 comes
  // twice to show that its hint is sent again on a return.
  const Step steps[] = {{2, densityHint}, {0, gridHint}, {2, densityHint}, {1, thicknessHint}};
  for (const Step& step : steps) {
    spy.clear();
    boxes[step.field]->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(boxes[step.field]->hasFocus());
    ASSERT_EQ(spy.count(), 1) << step.field;
    EXPECT_EQ(spy.at(0).at(0).toString(), step.hint);
  }
  // Focus going to the same field again brings no new focus-in.
  spy.clear();
  boxes[1]->setFocus();
  QCoreApplication::processEvents();
  EXPECT_EQ(spy.count(), 0);
  // The filter passes every event on: typing still reaches the field.
  boxes[2]->setFocus();
  // With the old text selected, the typed 7 replaces "2.0" instead of being inserted into it.
  boxes[2]->selectAll();
  QTest::keyClicks(boxes[2], QStringLiteral("7"));
  EXPECT_DOUBLE_EQ(boxes[2]->value(), 7.0);
  EXPECT_EQ(dialog.getPointDensity(), 7.0f);
}

}  // namespace forestry_ground_test
