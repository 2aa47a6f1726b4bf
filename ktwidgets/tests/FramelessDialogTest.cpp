/*
 * Tests a dialog that draws its own frame and title bar: its buttons, content layout, moving,
 * border resizing and painting. The fixture shows a probe dialog and sends mouse events through
 * its native window, so that input reaches the dialog and its helper as it would from the
 * platform. The tests then read positions, sizes and pixels, which rest on a 10-pixel transparent
 * rim around the body and a 48-pixel title bar below its top edge. A last, separate test checks
 * the separator lines made by FrameLine.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest/QTest>
#include <memory>

#include "KtWidgetsTestApp.h"
#include "ModalRun.h"
#include "ktwidgets/FrameLine.h"
#include "ktwidgets/FramelessDialog.h"
#include "ktwidgets/FramelessHelper.h"
#include "ktwidgets/TitleBar.h"
#include "ql_test/Screenshot.h"

namespace {

using KT::Widgets::FramelessDialog;
using KT::Widgets::FramelessHelper;
using KT::Widgets::TitleBar;

// Opens the content holder to the tests and counts the helper's move calls.
class FdProbeDialog : public FramelessDialog {
 public:
  using FramelessDialog::getContentHolder;
  int moveCalls = 0;
  // Replaces the base version without calling it, so a move is counted and nothing else happens
  // here.
  void updateMoveEvent() override { ++moveCalls; }
};

// Shown dialogs of the probe class, driven by mouse input through their window.
class FdDialogTest : public ::testing::Test {
 protected:
  void SetUp() override { ktwidgets_test::application(); }
  void TearDown() override {
    // The dialog has to be gone before the shared title height changes back.
    dialog_.reset();
    // The title height is process-wide: back to the helper's default.
    FramelessHelper().setTitleHeight(30);
  }

  // Replaces the dialog of an earlier call, so references from that call are no longer valid. A
  // bare expectation is used because fatal assertions need a function that returns void.
  FdProbeDialog& shown(const QSize& size = QSize(300, 200)) {
    dialog_ = std::make_unique<FdProbeDialog>();
    dialog_->resize(size);
    dialog_->move(100, 100);
    dialog_->show();
    QApplication::processEvents();
    EXPECT_NE(dialog_->windowHandle(), nullptr);
    return *dialog_;
  }
  // Positions relative to the dialog's top-left corner when the press came;
  // sent through its window, as the platform would, so that a move of the
  // dialog does not shift the later positions.
  QPoint local(const QPoint& fromCorner) const { return fromCorner + pressCorner_ - dialog_->windowHandle()->position(); }
  void press(const QPoint& fromCorner) {
    // Remembered once for the whole gesture; moveTo and release count from this corner.
    pressCorner_ = dialog_->windowHandle()->position();
    QTest::mousePress(dialog_->windowHandle(), Qt::LeftButton, Qt::KeyboardModifiers(), local(fromCorner));
  }
  // Suppose the press came with the corner at (100, 100) and the dialog has since moved to (140,
  // 125). The target (210, 92) is then sent as (210 + 100 - 140, 92 + 100 - 125) = (170, 67), the
  // same point on the screen.
  void moveTo(const QPoint& fromCorner) { QTest::mouseMove(dialog_->windowHandle(), local(fromCorner)); }
  void release(const QPoint& fromCorner) {
    QTest::mouseRelease(dialog_->windowHandle(), Qt::LeftButton, Qt::KeyboardModifiers(), local(fromCorner));
  }
  FramelessHelper* helper() const { return dialog_->findChild<FramelessHelper*>(); }
  void screenshot(const QString& suffix = QString()) { ql_test::saveScreenshot(dialog_->grab().toImage(), suffix); }

  std::unique_ptr<FdProbeDialog> dialog_;
  QPoint pressCorner_;
};

// Gives positions in the dialog's own coordinates, so widgets with different parents can be
// compared.
QPoint fdPosIn(const QWidget* widget, const QWidget* ancestor) { return widget->mapTo(ancestor, QPoint(0, 0)); }

}  // namespace

TEST_F(FdDialogTest, NewDialogShowsTheCloseButtonAndCancelLeftOfOkAtTheBottomRight) {
  const QSize available = QGuiApplication::primaryScreen()->availableGeometry().size();
  // A dialog not yet shown is limited to the screen's available area; showing it fixes the size,
  // as the end of this test checks.
  EXPECT_EQ(FdProbeDialog().maximumSize(), available);

  FdProbeDialog& d = shown(QSize(400, 260));
  TitleBar* bar = d.getTitleBar();
  for (int type = TitleBar::LogoButton; type <= TitleBar::CloseButton; ++type)
    EXPECT_EQ(bar->isTitleButtonVisible(type), type == TitleBar::CloseButton) << "title button " << type;
  EXPECT_TRUE(d.getCloseButtonVisible());

  QPushButton* ok = d.GetOKButton();
  QPushButton* cancel = d.GetCancelButton();
  EXPECT_TRUE(ok->isVisible());
  EXPECT_TRUE(cancel->isVisible());
  // isHidden asks whether the button itself is hidden, whatever the state of its parents.
  EXPECT_TRUE(d.GetApplyButton()->isHidden());
  EXPECT_TRUE(ok->isDefault());
  const QRect okRect(fdPosIn(ok, &d), ok->size());
  const QRect cancelRect(fdPosIn(cancel, &d), cancel->size());
  EXPECT_LT(cancelRect.right(), okRect.left());
  EXPECT_EQ(cancelRect.top(), okRect.top());
  // Right margin 24 inside the 10-pixel rim; below the middle of the dialog.
  EXPECT_EQ(okRect.right(), d.width() - 10 - 24 - 1);
  EXPECT_GT(okRect.top(), d.height() / 2);
  EXPECT_EQ(d.GetOKButton()->text(), QStringLiteral("OK"));
  EXPECT_EQ(d.GetCancelButton()->text(), QStringLiteral("Cancel"));
  EXPECT_EQ(d.GetApplyButton()->text(), QStringLiteral("Apply"));

  // A shown dialog has a fixed size.
  EXPECT_EQ(d.size(), QSize(400, 260));
  EXPECT_EQ(d.minimumSize(), d.size());
  EXPECT_EQ(d.maximumSize(), d.size());
  screenshot();
}

TEST_F(FdDialogTest, ExecEndsWithTheResultOfTheButton) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. Their spelled-out
    // return type gives tool buttons and push buttons the same signature.
    QAbstractButton* (*button)(FramelessDialog&);
    int result;
  };
  const Case cases[] = {
      {"close", [](FramelessDialog& d) -> QAbstractButton* { return d.getTitleBar()->titleButton(TitleBar::CloseButton); },
       QDialog::Rejected},
      {"cancel", [](FramelessDialog& d) -> QAbstractButton* { return d.GetCancelButton(); }, QDialog::Rejected},
      {"ok", [](FramelessDialog& d) -> QAbstractButton* { return d.GetOKButton(); }, QDialog::Accepted},
  };
  for (const Case& c : cases) {
    FramelessDialog d;
    d.resize(320, 200);
    const int result = ktwidgets_test::execWith(d, [&] {
      ql_test::saveScreenshot(d.grab().toImage(), QString::fromLatin1(c.name));
      // The click comes while the dialog is running, and the result it leads to is compared after
      // execWith returns.
      c.button(d)->click();
    });
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_FALSE(d.isVisible()) << c.name;
  }
}

TEST_F(FdDialogTest, TitleAndContentHolder) {
  FdProbeDialog d;
  d.setWindowTitle(QStringLiteral("Höhenlinien"));
  EXPECT_EQ(d.windowTitle(), QStringLiteral("Höhenlinien"));
  EXPECT_EQ(d.getTitleBar()->title(), QStringLiteral("Höhenlinien"));
  // The qualified call reads QWidget's own title, which stays empty because the dialog hands the
  // text to its title bar.
  EXPECT_TRUE(d.QWidget::windowTitle().isEmpty());

  EXPECT_EQ(d.layout(), nullptr);
  // The dialog's layout() stands for the user's content, while QWidget's version gives the outer
  // layout with the title bar and buttons.
  EXPECT_EQ(d.QWidget::layout(), d.getMainLayout());
  const int items = d.getMainLayout()->count();
  // The first call creates the holder and inserts it at index 2 of the main layout; the second
  // call must return the same widget and add nothing.
  QWidget* holder = d.getContentHolder();
  EXPECT_EQ(d.getContentHolder(), holder);
  EXPECT_EQ(d.getMainLayout()->count(), items + 1);
  EXPECT_EQ(d.getMainLayout()->indexOf(holder), 2);
  EXPECT_EQ(d.layout(), nullptr);  // the holder has no layout yet

  auto* late = new QLabel(QStringLiteral("late"), &d);
  // With a holder already in place the label is not taken into the layout. It still belongs to the
  // dialog as its parent.
  d.SetContentHolder(late);
  EXPECT_EQ(d.getMainLayout()->count(), items + 1);
  EXPECT_EQ(d.getMainLayout()->indexOf(late), -1);

  auto* holderLayout = new QVBoxLayout(holder);
  // Once the holder has a layout, the dialog's layout() reports that one.
  EXPECT_EQ(d.layout(), holderLayout);
}

TEST_F(FdDialogTest, LaterContentStandsAboveEarlierContent) {
  FdProbeDialog d;
  auto* first = new QLabel(QStringLiteral("first, by SetContentHolder"), &d);
  d.SetContentHolder(first);
  auto* second = new QLabel(QStringLiteral("second, by setLayout"), &d);
  auto* userLayout = new QVBoxLayout;
  userLayout->addWidget(second);
  d.setLayout(userLayout);
  // Each piece of content goes in at index 2 and pushes the earlier ones down: the first label
  // moves from 2 to 3 to 4, the user's layout from 2 to 3.
  QWidget* third = d.getContentHolder();
  // An empty holder might get no height; 20 pixels keep its top clearly above the next item.
  third->setMinimumHeight(20);

  QVBoxLayout* main = d.getMainLayout();
  EXPECT_EQ(main->indexOf(third), 2);
  EXPECT_EQ(main->itemAt(3)->layout(), userLayout);
  EXPECT_EQ(main->indexOf(first), 4);
  // The holder has no layout of its own, so the one given to setLayout is still reported.
  EXPECT_EQ(d.layout(), userLayout);

  d.resize(360, 320);
  d.show();
  QApplication::processEvents();
  EXPECT_LT(fdPosIn(third, &d).y(), fdPosIn(second, &d).y());
  EXPECT_LT(fdPosIn(second, &d).y(), fdPosIn(first, &d).y());
  ql_test::saveScreenshot(d.grab().toImage());
}

TEST_F(FdDialogTest, HidingTheMaximiseButtonSwitchesBorderResizingOff) {
  struct Case {
    const char* name;
    bool hideMaxButton;
    bool resizes;
  };
  const Case cases[] = {{"resizable", false, true}, {"max button hidden after", true, false}};
  for (const Case& c : cases) {
    FdProbeDialog& d = shown();
    d.setDialogResizable(true);
    if (c.hideMaxButton)
      d.setMaxButtonVisible(false);
    EXPECT_EQ(helper()->widgetResizable(), c.resizes) << c.name;
    // Lift the fixed size of the shown dialog, so that only the helper decides.
    d.setMinimumSize(0, 0);
    d.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Two pixels inside the right edge at half height, y 100, well below the title zone.
    const QPoint border(d.width() - 2, d.height() / 2);
    press(border);
    moveTo(border + QPoint(30, 0));
    release(border + QPoint(30, 0));
    if (c.resizes)
      EXPECT_GT(d.width(), 320) << c.name;
    else
      EXPECT_EQ(d.size(), QSize(300, 200)) << c.name;
    EXPECT_EQ(d.height(), 200) << c.name;
    screenshot(QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
  }
}

TEST_F(FdDialogTest, MaximiseButtonSwapsWithRestore) {
  FdProbeDialog& d = shown();
  TitleBar* bar = d.getTitleBar();
  // Asking for the maximise button on a normal dialog must not bring up restore as well.
  d.setMaxButtonVisible(true);
  EXPECT_TRUE(bar->isTitleButtonVisible(TitleBar::MaximiseButton));
  EXPECT_FALSE(bar->isTitleButtonVisible(TitleBar::RestoreButton));
  screenshot(QStringLiteral("normal"));

  bar->titleButton(TitleBar::MaximiseButton)->click();
  QApplication::processEvents();
  EXPECT_TRUE(d.isMaximized());
  EXPECT_FALSE(bar->isTitleButtonVisible(TitleBar::MaximiseButton));
  EXPECT_TRUE(bar->isTitleButtonVisible(TitleBar::RestoreButton));
  screenshot(QStringLiteral("maximised"));

  bar->titleButton(TitleBar::RestoreButton)->click();
  QApplication::processEvents();
  EXPECT_FALSE(d.isMaximized());
  EXPECT_TRUE(bar->isTitleButtonVisible(TitleBar::MaximiseButton));
  EXPECT_FALSE(bar->isTitleButtonVisible(TitleBar::RestoreButton));

  // Shown again on a maximised dialog, the restore button is the one left.
  d.setMaxButtonVisible(false);
  // The dialog is maximised while both buttons are hidden, so the next call has to look at the
  // window state to choose one.
  d.showMaximized();
  d.setMaxButtonVisible(true);
  EXPECT_FALSE(bar->isTitleButtonVisible(TitleBar::MaximiseButton));
  EXPECT_TRUE(bar->isTitleButtonVisible(TitleBar::RestoreButton));
}

TEST_F(FdDialogTest, PaintsTheBodyInsideATransparentRim) {
  FdProbeDialog& d = shown(QSize(300, 200));
  // Converted so that colours are read with plain alpha, not premultiplied by it.
  const QImage image = d.grab().toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(image.size(), QSize(300, 200));
  EXPECT_EQ(image.pixelColor(150, 100), QColor(QStringLiteral("#454545")));
  const QColor fill(QStringLiteral("#454545"));
  const QColor outline(112, 112, 112);
  // The outline is centred on the edge of the body, so half of it falls on pixel 10 and mixes with
  // the fill. The red value must lie strictly between 69 (hex 45) and 112.
  for (const QPoint& edge : {QPoint(150, 10), QPoint(10, 100)}) {
    const QColor c = image.pixelColor(edge);
    EXPECT_EQ(c.alpha(), 255) << edge.x() << "," << edge.y();
    EXPECT_GT(c.red(), fill.red()) << edge.x() << "," << edge.y();
    EXPECT_LT(c.red(), outline.red()) << edge.x() << "," << edge.y();
  }
  // Outside the rectangle only the outer half of the outline is drawn.
  for (const QPoint& outside : {QPoint(150, 9), QPoint(9, 100), QPoint(290, 100), QPoint(150, 190)}) {
    const int alpha = image.pixelColor(outside).alpha();
    EXPECT_GT(alpha, 0) << outside.x() << "," << outside.y();
    EXPECT_LT(alpha, 255) << outside.x() << "," << outside.y();
  }
  // One pixel further out, at 8 or 291, nothing may be drawn.
  for (const QPoint& rim : {QPoint(5, 5), QPoint(295, 195), QPoint(150, 8), QPoint(291, 100)})
    EXPECT_EQ(image.pixelColor(rim).alpha(), 0) << rim.x() << "," << rim.y();
  ql_test::saveScreenshot(image);
}

TEST_F(FdDialogTest, TitleZoneIsTheRimAndTheTitleBar) {
  struct Case {
    int pressY;
    bool moves;
  };
  // The rim of 10 plus the bar of 48 makes 58, so row 57 is the last that moves the dialog and row
  // 58 the first that does not.
  const Case cases[] = {{57, true}, {58, false}};
  for (const Case& c : cases) {
    FdProbeDialog& d = shown();
    EXPECT_EQ(helper()->titleHeight(), 48u);
    const QPoint start = d.pos();
    const QPoint from(150, c.pressY);
    press(from);
    moveTo(from + QPoint(40, 25));
    // Both moves are measured from the press, so the dialog ends (60, 35) from its start, not at
    // the sum of the two steps.
    moveTo(from + QPoint(60, 35));
    release(from + QPoint(60, 35));
    EXPECT_EQ(d.pos(), c.moves ? start + QPoint(60, 35) : start) << "y " << c.pressY;
    // One call for each of the two moves; the press and the release add none.
    EXPECT_EQ(d.moveCalls, c.moves ? 2 : 0) << "y " << c.pressY;
    screenshot(QStringLiteral("y%1").arg(c.pressY));
  }
}

TEST(FdFrameLineTest, LinesCarryThePropertyAndNoLayout) {
  // This test does not use the fixture, so it has to set up the application itself.
  ktwidgets_test::application();
  struct Case {
    bool horizontal;
    unsigned int width;
    const char* property;
  };
  // The second name ends in a non-ASCII letter written as UTF-8 bytes, which checks that the name
  // survives the way through QString into the property.
  const Case cases[] = {{true, 1, "isBackgroundSeparator"}, {true, 3, "linie\xc3\xa4"}, {false, 2, "isVerticalLine"}};
  for (const Case& c : cases) {
    QWidget parent;
    const QString name = QString::fromUtf8(c.property);
    QFrame* line = c.horizontal ? KT::Widgets::FrameLine::createHorizontalLine(name, &parent, c.width, 4, 6)
                                : KT::Widgets::FrameLine::createVerticalLine(name, &parent, c.width, 4, 6);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->parentWidget(), &parent);
    EXPECT_EQ(line->property(c.property).toBool(), true) << c.property;
    EXPECT_EQ(line->frameShadow(), QFrame::Plain);
    EXPECT_EQ(line->lineWidth(), int(c.width));
    // The two kinds differ here: the horizontal line has no frame shape, while the vertical one is
    // a framed VLine.
    EXPECT_EQ(line->frameShape(), c.horizontal ? QFrame::NoFrame : QFrame::VLine);
    const int w = int(c.width);
    if (c.horizontal) {
      // Equal minimum and maximum pin the thickness, and the expanding policy lets the line grow
      // along its length.
      EXPECT_EQ(line->minimumHeight(), w);
      EXPECT_EQ(line->maximumHeight(), w);
      EXPECT_EQ(line->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
      EXPECT_EQ(line->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    } else {
      EXPECT_EQ(line->minimumWidth(), w);
      EXPECT_EQ(line->maximumWidth(), w);
      EXPECT_EQ(line->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
      EXPECT_EQ(line->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);
    }
    // No box layout is left around the line, on it or beside it.
    EXPECT_EQ(line->layout(), nullptr);
    // A layout left behind would turn up among the parent's children.
    EXPECT_TRUE(parent.findChildren<QLayout*>().isEmpty());
  }
}
