// The host's progress dialog as the plug-ins drive it through the progress
// callback (offscreen).
#include "vkProgressDialog.h"

#include "ql_test/Screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace {

// Builds the single QApplication on first use and shares it between the tests, since widgets need
// one. argc and argv are static because QApplication keeps referring to them while it lives.
QApplication& application() {
  static int argc = 1;
  static char name[] = "vkhost_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

bool someLabelReads(const QWidget& dialog, const QString& text) {
  // Hidden labels do not count, so a text that was set but is not on show fails the check.
  for (const QLabel* label : dialog.findChildren<QLabel*>())
    if (label->isVisible() && label->text() == text)
      return true;
  return false;
}

TEST(ProgressDialog, UpdateMovesTheBarAndTheTextsShow) {
  application();
  vkProgressDialog dialog(true);
  VKCoreLib::GenericProgressCallback& callback = dialog;
  ASSERT_TRUE(callback.textCanBeEdited());
  // Local 8-bit text (UTF-8 here).
  callback.setMethodTitle("Shadow processing...");
  callback.setInfo("Light: 256 Vertex: 1000 \xc3\xa9");
  callback.update(0.0f);
  callback.start();
  EXPECT_TRUE(dialog.isVisible());

  QProgressBar* bar = dialog.findChild<QProgressBar*>();
  ASSERT_TRUE(bar);
  struct Case {
    float percent;
    int value;
  };
  // Fractions are cut, not rounded: 99.9 gives 99.
  for (const Case& c : {Case{12.7f, 12}, Case{50.0f, 50}, Case{99.9f, 99}}) {
    callback.update(c.percent);
    EXPECT_EQ(bar->value(), c.value) << c.percent;
    EXPECT_EQ(dialog.value(), c.value);
  }
  // setMethodTitle only sets the window title, so this holds only if the frameless dialog repeats
  // that title in a label of its own.
  EXPECT_TRUE(someLabelReads(dialog, QStringLiteral("Shadow processing...")));
  EXPECT_TRUE(someLabelReads(dialog, QString::fromUtf8("Light: 256 Vertex: 1000 \xc3\xa9")));
  ql_test::saveScreenshot(dialog.grab().toImage());
  EXPECT_FALSE(callback.isCancelRequested());
  callback.stop();
  EXPECT_FALSE(dialog.isVisible());
}

TEST(ProgressDialog, CancelButtonIsTheCancelRequest) {
  application();
  vkProgressDialog dialog(true);
  dialog.start();
  dialog.update(30.0f);
  QPushButton* cancel = dialog.findChild<QPushButton*>();
  ASSERT_TRUE(cancel);
  EXPECT_FALSE(dialog.isCancelRequested());
  // The click is delivered synchronously, so the cancel state can be read at once.
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_TRUE(dialog.isCancelRequested());
}

TEST(ProgressDialog, WithoutCancelButtonHasNone) {
  application();
  vkProgressDialog dialog(false);
  // findChild also finds hidden children, so the button must be gone, not merely invisible.
  EXPECT_EQ(dialog.findChild<QPushButton*>(), nullptr);
}

}  // namespace
