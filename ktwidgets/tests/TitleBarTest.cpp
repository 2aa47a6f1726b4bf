/*
 * Tests a title bar made of a title label, five standard buttons addressed by type number and a
 * row for extra buttons. The fixture gives each of its tests a new bar and writes four signals
 * into one list, so their order can be checked as well as their number. Tests drive the bar by
 * direct calls or by clicks sent to its buttons, then read back visibility, layout values and
 * signals. The theme test does without the fixture and builds one bar after each theme switch.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QtTest/QTest>
#include <string>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "ktwidgets/TitleBar.h"
#include "ql_test/Screenshot.h"

namespace {

using KT::Widgets::OrvikStyleManager;
using KT::Widgets::TitleBar;

// A titled bar whose signals are recorded in the order they arrive.
class TitleBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar_.setTitle(QStringLiteral("点云 title"));
    bar_.resize(480, 48);
    QObject::connect(&bar_, &TitleBar::maximumed, [this] { emitted_.push_back("maximumed"); });
    QObject::connect(&bar_, &TitleBar::normaled, [this] { emitted_.push_back("normaled"); });
    QObject::connect(&bar_, &TitleBar::minimuned, [this] { emitted_.push_back("minimuned"); });
    QObject::connect(&bar_, &TitleBar::closed, [this] { emitted_.push_back("closed"); });
  }
  // Lets the show and the layout it triggers be handled before sizes and visibility are read.
  void showBar() {
    bar_.show();
    QApplication::processEvents();
  }
  void screenshot(const QString& suffix = QString()) { ql_test::saveScreenshot(bar_.grab().toImage(), suffix); }

  // Members are built in order of declaration and a QWidget needs a QApplication first, so this
  // line must stay above bar_.
  QApplication& app_ = ktwidgets_test::application();  // before the bar
  TitleBar bar_;
  std::vector<std::string> emitted_;
};

}  // namespace

TEST_F(TitleBarTest, ShownBarShowsAllFiveButtonsWithTheirProperties) {
  showBar();
  // The position in this array is the button's type number, from 0 for the logo to 4 for close.
  const char* properties[] = {"isTitleBarLogoButton", "isTitleBarMinButton", "isTitleBarMaxButton",
                              "isTitleBarRestoreButton", "isTitleBarCloseButton"};
  for (int type = 0; type < 5; ++type) {
    // Maximise and restore are both visible until the bar is first told its state.
    EXPECT_TRUE(bar_.isTitleButtonVisible(type)) << type;
    ASSERT_NE(bar_.titleButton(type), nullptr);
    EXPECT_EQ(bar_.getButtonByType(type), bar_.titleButton(type));
    EXPECT_TRUE(bar_.titleButton(type)->property(properties[type]).toBool()) << type;
    EXPECT_EQ(bar_.titleButton(type)->focusPolicy(), Qt::NoFocus);
  }
  EXPECT_EQ(bar_.height(), 48);
  EXPECT_TRUE(bar_.property("isTitleBar").toBool());
  EXPECT_TRUE(bar_.property("isForeground").toBool());
  EXPECT_EQ(bar_.titleLabel()->objectName(), QStringLiteral("vkqfctitleLabel"));
  EXPECT_TRUE(bar_.titleLabel()->property("isTitleBarTitle").toBool());
  EXPECT_EQ(bar_.titleButton(TitleBar::LogoButton)->width(), 42);
  EXPECT_EQ(bar_.titleButton(TitleBar::CloseButton)->size(), QSize(20, 20));
  EXPECT_TRUE(bar_.titleButton(TitleBar::LogoButton)->styleSheet().isEmpty());
  EXPECT_TRUE(bar_.titleButton(TitleBar::CloseButton)->styleSheet().startsWith(QStringLiteral("QToolButton{background-color:transparent;")));
  EXPECT_FALSE(bar_.topLeftWidget()->isVisible());
  EXPECT_TRUE(bar_.isTitleVisible());
  QHBoxLayout* main = bar_.titleBarMainLayout();
  // Of the bar's 48 pixels of height, the margins of 11 above and below leave 26, enough for the
  // 20 by 20 close button.
  EXPECT_EQ(main->contentsMargins(), QMargins(0, 11, 24, 11));
  EXPECT_EQ(main->spacing(), 0);
  EXPECT_EQ(main->stretch(0), 65);
  EXPECT_EQ(main->stretch(1), 64);
  EXPECT_EQ(main->indexOf(bar_.titleButton(TitleBar::CloseButton)), main->count() - 1);
  EXPECT_EQ(main->itemAt(main->count() - 1)->alignment(), Qt::AlignBottom);
  screenshot();
}

TEST_F(TitleBarTest, MaximiseAndRestoreFollowTheStateButAHiddenButtonStaysHidden) {
  // setMaximized changes the state silently, while switchMaxMin flips it and emits the signal of
  // the new state.
  enum Op { SetMaxTrue,
            SetMaxFalse,
            Switch };
  struct Case {
    const char* name;
    bool hideMaximise;
    std::vector<Op> ops;
    bool maximiseVisible;
    bool restoreVisible;
    std::vector<std::string> emitted;
  };
  // SetMaxTrue then Switch goes from maximised to normal and emits just "normaled". With the
  // maximise button hidden by the caller, two switches still emit both signals but end with
  // neither button visible. In the last row the two silent calls end in normal, so the switch
  // maximises and restore is visible.
  const std::vector<Case> cases = {
      {"new", false, {}, true, true, {}},
      {"maximised", false, {SetMaxTrue}, false, true, {}},
      {"normal", false, {SetMaxFalse}, true, false, {}},
      {"switch from normal", false, {Switch}, false, true, {"maximumed"}},
      {"switch twice", false, {Switch, Switch}, true, false, {"maximumed", "normaled"}},
      {"switch from maximised", false, {SetMaxTrue, Switch}, true, false, {"normaled"}},
      {"hidden, normal", true, {SetMaxFalse}, false, false, {}},
      {"hidden, switch twice", true, {Switch, Switch}, false, false, {"maximumed", "normaled"}},
      {"hidden, maximised then switch", true, {SetMaxTrue, SetMaxFalse, Switch}, false, true, {"maximumed"}},
  };
  // The fixture's bar serves the closing screenshot; the checks use the new bar built for each
  // case.
  showBar();
  for (const Case& c : cases) {
    TitleBar bar;
    std::vector<std::string> emitted;
    QObject::connect(&bar, &TitleBar::maximumed, [&] { emitted.push_back("maximumed"); });
    QObject::connect(&bar, &TitleBar::normaled, [&] { emitted.push_back("normaled"); });
    bar.show();
    if (c.hideMaximise) bar.setTitleButtonVisible(TitleBar::MaximiseButton, false);
    for (Op op : c.ops) {
      if (op == SetMaxTrue) bar.setMaximized(true);
      if (op == SetMaxFalse) bar.setMaximized(false);
      if (op == Switch) bar.switchMaxMin();
    }
    EXPECT_EQ(bar.isTitleButtonVisible(TitleBar::MaximiseButton), c.maximiseVisible) << c.name;
    EXPECT_EQ(bar.isTitleButtonVisible(TitleBar::RestoreButton), c.restoreVisible) << c.name;
    EXPECT_EQ(emitted, c.emitted) << c.name;
  }
  screenshot();
}

TEST_F(TitleBarTest, TwoClicksOnTheVisibleButtonMaximiseThenRestore) {
  showBar();
  // A new bar shows both buttons. This call leaves just maximise visible and emits nothing, so the
  // list compared below holds the clicks alone.
  bar_.setMaximized(false);
  QTest::mouseClick(bar_.titleButton(TitleBar::MaximiseButton), Qt::LeftButton);
  ASSERT_TRUE(bar_.isTitleButtonVisible(TitleBar::RestoreButton));
  ASSERT_FALSE(bar_.isTitleButtonVisible(TitleBar::MaximiseButton));
  screenshot(QStringLiteral("maximised"));
  QTest::mouseClick(bar_.titleButton(TitleBar::RestoreButton), Qt::LeftButton);
  QTest::mouseClick(bar_.titleButton(TitleBar::MinimiseButton), Qt::LeftButton);
  QTest::mouseClick(bar_.titleButton(TitleBar::CloseButton), Qt::LeftButton);
  EXPECT_EQ(emitted_, (std::vector<std::string>{"maximumed", "normaled", "minimuned", "closed"}));
  EXPECT_TRUE(bar_.isTitleButtonVisible(TitleBar::MaximiseButton));
  EXPECT_FALSE(bar_.isTitleButtonVisible(TitleBar::RestoreButton));
  screenshot();
}

TEST_F(TitleBarTest, SetTitleAlignsLeftAgainAfterCentring) {
  showBar();
  bar_.setTitleAlignment(Qt::AlignCenter);
  EXPECT_EQ(bar_.titleLabel()->alignment(), Qt::AlignCenter);
  // setTitle puts the alignment back to left, so a caller who wants a centred title must set the
  // alignment after the text.
  bar_.setTitle(QStringLiteral("second"));
  EXPECT_EQ(bar_.title(), QStringLiteral("second"));
  EXPECT_EQ(bar_.titleLabel()->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
  bar_.setTitleVisible(false);
  EXPECT_FALSE(bar_.isTitleVisible());
  bar_.setTitleVisible(true);
  screenshot();
}

TEST_F(TitleBarTest, OutOfRangeButtonTypesAreIgnoredOrGiveNull) {
  showBar();
  // These lie one step outside the valid range of 0 to 4, at either end.
  for (int type : {5, -1}) {
    EXPECT_EQ(bar_.titleButton(type), nullptr) << type;
    EXPECT_EQ(bar_.getButtonByType(type), nullptr) << type;
    EXPECT_FALSE(bar_.isTitleButtonVisible(type)) << type;
    EXPECT_TRUE(bar_.titleButtonIcon(type).isNull()) << type;
    EXPECT_TRUE(bar_.titleButtonToolTip(type).isNull()) << type;
    // The setters return nothing to check; the loop over the real types below shows that no button
    // was hidden by mistake.
    bar_.setTitleButtonVisible(type, false);
    bar_.setTitleButtonIcon(type, QIcon());
    bar_.setTitleButtonToolTip(type, QStringLiteral("x"));
  }
  for (int type = 0; type < 5; ++type) EXPECT_TRUE(bar_.isTitleButtonVisible(type)) << type;
  bar_.setTitleButtonToolTip(TitleBar::CloseButton, QStringLiteral("关闭"));
  EXPECT_EQ(bar_.titleButtonToolTip(TitleBar::CloseButton), QStringLiteral("关闭"));
  screenshot();
}

TEST_F(TitleBarTest, ExtraButtonsGoIntoTheExtensionRowInOrder) {
  QAction first(QStringLiteral("first"));
  first.setToolTip(QStringLiteral("first tip"));
  QAction second(QStringLiteral("second"));
  // The first size is the button's, the second its icon's. Appending one and then inserting the
  // other at 0 puts the later button in front.
  QToolButton* a = bar_.appendExtendTitleButton(&first, QSize(24, 22), QSize(14, 14));
  QToolButton* b = bar_.insertExtendTitleButton(0, &second, QSize(30, 30), QSize(18, 18));
  showBar();
  ASSERT_EQ(bar_.topLayout()->count(), 2);
  EXPECT_EQ(bar_.topLayout()->itemAt(0)->widget(), b);
  EXPECT_EQ(bar_.topLayout()->itemAt(1)->widget(), a);
  EXPECT_EQ(a->size(), QSize(24, 22));
  EXPECT_EQ(a->iconSize(), QSize(14, 14));
  EXPECT_EQ(a->defaultAction(), &first);
  EXPECT_EQ(a->toolTip(), QStringLiteral("first tip"));
  EXPECT_EQ(a->parentWidget(), &bar_);
  screenshot();
}

TEST(TitleBarThemes, BlackAndWhiteBarsShowDifferentIcons) {
  ktwidgets_test::application();
  QImage closeIcons[2];
  const OrvikStyleManager::ThemeStyleType themes[] = {OrvikStyleManager::BlackStyle, OrvikStyleManager::WhiteStyle};
  const char* names[] = {"Black", "White"};
  for (int i = 0; i < 2; ++i) {
    // The switch comes before the bar is built, so the bar is created under the theme being
    // tested.
    OrvikStyleManager::instance()->shiftStyle(themes[i]);
    const QString picture = OrvikStyleManager::instance()->currentThemePath() + QStringLiteral("qssimage/smallwindowcloseicon.png");
    // A missing picture stops the test here with its path in the message, rather than as a
    // puzzling icon comparison later.
    ASSERT_TRUE(QFile::exists(picture)) << picture.toStdString();
    TitleBar bar;
    bar.setTitle(QStringLiteral("Theme %1").arg(QLatin1String(names[i])));
    bar.resize(480, 48);
    bar.show();
    QApplication::processEvents();
    EXPECT_FALSE(bar.titleButtonIcon(TitleBar::CloseButton).isNull());
    ql_test::saveScreenshot(bar.grab().toImage(), QLatin1String(names[i]));
    // Grabs the button alone: the two titles differ, so whole bars would differ even with equal
    // icons.
    closeIcons[i] = bar.titleButton(TitleBar::CloseButton)->grab().toImage();
  }
  // The theme is shared with later tests, so black is put back before the comparisons, where a
  // failure could end the test.
  OrvikStyleManager::instance()->shiftStyle(OrvikStyleManager::BlackStyle);
  // With equal sizes, the inequality below must come from the pixels.
  ASSERT_EQ(closeIcons[0].size(), closeIcons[1].size());
  EXPECT_NE(closeIcons[0], closeIcons[1]);
}
