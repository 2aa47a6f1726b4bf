/*
 * Drives an icon button, a button with a painted ring and a two-position switch, and compares what
 * they show with theme pictures or pixel colours. The icon tests set pictures by name, send enter
 * and leave events straight to the button and compare its icon with the files of the current
 * theme. That theme is held by the OrvikStyleManager singleton and outlasts a test, so those tests
 * use a guard that sets black on entry and exit. The painted widgets are grabbed after each change
 * and read at points that follow from their geometry.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QImage>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "ktwidgets/ButtonLeftHaveGreenDots.h"
#include "ktwidgets/NexorimToolButton.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "ktwidgets/RoundCheckBox.h"
#include "ql_test/Screenshot.h"

namespace themebuttons_test {

using KT::Widgets::OrvikStyleManager;

// Three theme pictures that differ from each other and between themes.
const char* const kNormal = "systembuttonmaximize";
const char* const kHover = "smallwindowmaxicon";
const char* const kDisabled = "smallwindowcloseicon";

// The theme path is read on each call, so the same name gives another picture after a switch. A
// missing file yields a null image, and two null images compare equal, so a test should rule that
// out first.
QImage themePicture(const char* name) {
  return QImage(OrvikStyleManager::instance()->currentThemePath() + QStringLiteral("qssimage/") + QLatin1String(name) +
                QStringLiteral(".png"))
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Images of different size or format are unequal, hence the fixed 16 by 16 request and the
// conversion on both sides.
QImage iconPicture(const QIcon& icon, QIcon::Mode mode) {
  return icon.pixmap(QSize(16, 16), mode).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// sendEvent delivers before it returns, so the icon can be checked at once, without running the
// event loop.
void sendPointer(QWidget* widget, QEvent::Type type) {
  QEvent event(type);
  QApplication::sendEvent(widget, &event);
}

// Puts the black theme back whatever the test switched to.
struct BlackThemeAfterwards {
  // Setting black here gives a known start; the destructor also runs when a failed ASSERT leaves
  // the test early.
  BlackThemeAfterwards() { OrvikStyleManager::instance()->shiftStyle(OrvikStyleManager::BlackStyle); }
  ~BlackThemeAfterwards() { OrvikStyleManager::instance()->shiftStyle(OrvikStyleManager::BlackStyle); }
};

QRgb pixelAt(QWidget& widget, int x, int y) { return widget.grab().toImage().pixel(x, y); }

// Within the antialiasing blend of the colour: every channel at most 80 off.
bool nearColour(QRgb pixel, const QColor& colour) {
  // Against pure green, (60, 200, 60) is off by 60, 55 and 60 and passes, while white is off by
  // 255 in red and fails. Alpha is not compared.
  return qAbs(qRed(pixel) - colour.red()) <= 80 && qAbs(qGreen(pixel) - colour.green()) <= 80 &&
         qAbs(qBlue(pixel) - colour.blue()) <= 80;
}

}  // namespace themebuttons_test

TEST(NexorimToolButtonTest, IconModesShowTheThemePicturesAsThePointerEntersAndLeaves) {
  using themebuttons_test::iconPicture;
  using themebuttons_test::themePicture;
  ktwidgets_test::application();
  themebuttons_test::BlackThemeAfterwards theme;
  ASSERT_FALSE(themePicture(themebuttons_test::kNormal).isNull());
  // With equal pictures the checks below would pass even if hovering changed nothing.
  ASSERT_NE(themePicture(themebuttons_test::kNormal), themePicture(themebuttons_test::kHover));

  NexorimToolButton button;
  EXPECT_TRUE(button.icon().isNull());
  button.setIconSize(QSize(16, 16));
  button.setIconPixmap(themebuttons_test::kNormal, themebuttons_test::kHover, themebuttons_test::kDisabled);
  button.show();
  QApplication::processEvents();
  struct Case {
    const char* name;
    QEvent::Type event;  // QEvent::None: right after setIconPixmap
    const char* normal;
  };
  // The rows run in order on one button, so the leave event reaches a button already entered.
  // Hovering swaps the picture of the Normal mode, while Active and Disabled keep theirs
  // throughout.
  const std::vector<Case> cases = {
      {"set", QEvent::None, themebuttons_test::kNormal},
      {"entered", QEvent::Enter, themebuttons_test::kHover},
      {"left", QEvent::Leave, themebuttons_test::kNormal},
  };
  for (const Case& c : cases) {
    if (c.event != QEvent::None) themebuttons_test::sendPointer(&button, c.event);
    EXPECT_EQ(iconPicture(button.icon(), QIcon::Normal), themePicture(c.normal)) << c.name;
    EXPECT_EQ(iconPicture(button.icon(), QIcon::Active), themePicture(themebuttons_test::kHover)) << c.name;
    EXPECT_EQ(iconPicture(button.icon(), QIcon::Disabled), themePicture(themebuttons_test::kDisabled)) << c.name;
  }
  ql_test::saveScreenshot(button.grab().toImage());
  button.setEnabled(false);
  ql_test::saveScreenshot(button.grab().toImage(), QStringLiteral("disabled"));
}

TEST(NexorimToolButtonTest, ThemeSwitchWhileHoveredShowsOnLeave) {
  using KT::Widgets::OrvikStyleManager;
  using themebuttons_test::iconPicture;
  using themebuttons_test::themePicture;
  ktwidgets_test::application();
  themebuttons_test::BlackThemeAfterwards theme;
  NexorimToolButton button;
  button.setIconPixmap(themebuttons_test::kNormal, themebuttons_test::kHover, themebuttons_test::kDisabled);
  themebuttons_test::sendPointer(&button, QEvent::Enter);
  // Loaded before the switch, because themePicture would read the white theme's file afterwards.
  const QImage blackHover = themePicture(themebuttons_test::kHover);

  OrvikStyleManager::instance()->shiftStyle(OrvikStyleManager::WhiteStyle);
  ASSERT_NE(themePicture(themebuttons_test::kHover), blackHover);
  // The switch alone leaves the icon as it was; the leave event then brings in all three pictures
  // of the new theme.
  EXPECT_EQ(iconPicture(button.icon(), QIcon::Normal), blackHover);
  themebuttons_test::sendPointer(&button, QEvent::Leave);
  EXPECT_EQ(iconPicture(button.icon(), QIcon::Normal), themePicture(themebuttons_test::kNormal));
  EXPECT_EQ(iconPicture(button.icon(), QIcon::Active), themePicture(themebuttons_test::kHover));
  EXPECT_EQ(iconPicture(button.icon(), QIcon::Disabled), themePicture(themebuttons_test::kDisabled));
  ql_test::saveScreenshot(button.grab().toImage());
}

TEST(ButtonLeftHaveGreenDotsTest, RingOfTheGivenColourIsDrawnOverTheButton) {
  ktwidgets_test::application();
  ButtonLeftHaveGreenDots button;
  button.setText(QStringLiteral("    dots"));
  // A height of 30 puts the vertical centre at row 14, which the sample points below rely on.
  button.resize(80, 30);
  button.show();
  QApplication::processEvents();
  struct Case {
    const char* name;
    QColor colour;
  };
  // An invalid colour means that the button is left untouched, so that case must come first,
  // before setShowDotColor replaces the initial green.
  for (const Case& c : {Case{"initial green", QColor()}, Case{"red", QColor(Qt::red)}, Case{"blue", QColor(Qt::blue)}}) {
    if (c.colour.isValid()) button.setShowDotColor(c.colour);
    const QColor expected = c.colour.isValid() ? c.colour : QColor(Qt::green);
    const QImage shot = button.grab().toImage();
    // On the ring (radius 5 around (13, 14), the button's vertical centre)
    // and at its empty centre.
    EXPECT_TRUE(themebuttons_test::nearColour(shot.pixel(18, 14), expected)) << c.name;
    EXPECT_TRUE(themebuttons_test::nearColour(shot.pixel(7, 14), expected)) << c.name;
    EXPECT_TRUE(themebuttons_test::nearColour(shot.pixel(13, 9), expected)) << c.name;
    EXPECT_FALSE(themebuttons_test::nearColour(shot.pixel(13, 14), expected)) << c.name;
    ql_test::saveScreenshot(shot, QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
  }
}

TEST(RoundCheckBoxTest, KnobSitsLeftWhenCheckedAndRightWhenNotOnTheAmberTrack) {
  using themebuttons_test::pixelAt;
  ktwidgets_test::application();
  KT::Widgets::RoundCheckBox box;
  EXPECT_EQ(box.size(), QSize(60, 30));
  EXPECT_FALSE(box.isChecked());
  EXPECT_TRUE(box.hasMouseTracking());
  EXPECT_TRUE(box.testAttribute(Qt::WA_TranslucentBackground));
  box.show();
  QApplication::processEvents();
  const QRgb black = qRgba(0, 0, 0, 255);
  const QRgb amber = qRgba(255, 200, 4, 255);
  struct Case {
    bool checked;
    QPoint knob;
    QPoint track;
  };
  // The 60 by 30 box has two halves centred at x 15 and x 45, and knob and track swap between
  // them. These points lie inside flat colour, so they are compared exactly.
  for (const Case& c : {Case{true, {15, 15}, {45, 15}}, Case{false, {45, 15}, {15, 15}}}) {
    box.setChecked(c.checked);
    EXPECT_EQ(pixelAt(box, c.knob.x(), c.knob.y()), black) << c.checked;
    EXPECT_EQ(pixelAt(box, c.track.x(), c.track.y()), amber) << c.checked;
    // Knob edge: 12 pixels from its centre lies on the track side only.
    EXPECT_EQ(pixelAt(box, c.knob.x(), 1), amber) << c.checked;
    ql_test::saveScreenshot(box.grab().toImage(), c.checked ? QStringLiteral("checked") : QStringLiteral("unchecked"));
  }
}

TEST(RoundCheckBoxTest, SetCheckedAlwaysEmitsAndOnlyAReleaseInsideToggles) {
  ktwidgets_test::application();
  KT::Widgets::RoundCheckBox box;
  QSignalSpy spy(&box, &KT::Widgets::RoundCheckBox::toggled);
  // The box is already unchecked, yet the call emits, so a listener must expect a signal without a
  // change of state.
  box.setChecked(false);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_FALSE(spy.at(0).at(0).toBool());
  box.show();
  QApplication::processEvents();

  struct Case {
    const char* name;
    QPoint release;
    bool toggles;
  };
  // The box covers columns 0 to 59 and rows 0 to 29: (59, 29) is the last point inside, and x = 60
  // is the first column outside.
  const std::vector<Case> cases = {
      {"centre", {30, 15}, true},
      {"top-left corner", {0, 0}, true},
      {"bottom-right corner", {59, 29}, true},
      {"just right", {60, 15}, false},
      {"just above", {30, -1}, false},
      {"far away", {300, 200}, false},
  };
  for (const Case& c : cases) {
    // State carries over between cases, so each result is compared with the state just before the
    // click.
    const bool before = box.isChecked();
    spy.clear();
    QTest::mousePress(&box, Qt::LeftButton, Qt::NoModifier, QPoint(30, 15));
    QTest::mouseRelease(&box, Qt::LeftButton, Qt::NoModifier, c.release);
    EXPECT_EQ(box.isChecked(), c.toggles ? !before : before) << c.name;
    // Stops here on a wrong count, because spy.at(0) needs a recorded signal.
    ASSERT_EQ(spy.count(), c.toggles ? 1 : 0) << c.name;
    if (c.toggles) EXPECT_EQ(spy.at(0).at(0).toBool(), !before) << c.name;
  }
  ql_test::saveScreenshot(box.grab().toImage());
}
