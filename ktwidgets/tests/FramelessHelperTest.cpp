/*
 * Feeds synthetic mouse input to a frameless window and checks how FramelessHelper turns it into
 * moves, resizes, cursors and rubber bands. The helper is attached with activateOn and works as an
 * event filter, so the widget needs no code of its own for this. Tests speak in global positions,
 * which the fixture converts to window coordinates just before each event. Most expectations are
 * offsets from the starting rectangle kStart, so a test that drags repeatedly sets that geometry
 * again first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QMap>
#include <QRubberBand>
#include <QWidget>
#include <QWindow>
#include <QtTest/QTest>
#include <memory>

#include "KtWidgetsTestApp.h"
#include "ktwidgets/FramelessHelper.h"
#include "ql_test/Screenshot.h"

namespace {

using KT::Widgets::FramelessHelper;

// A frameless top-level widget that counts the events it receives.
class HelperProbeWidget : public QWidget {
 public:
  // Without a parent it is a top-level widget and gets its own QWindow once shown. The frameless
  // hint makes frameGeometry equal to geometry, which the expected rectangles rely on.
  HelperProbeWidget() : QWidget(nullptr, Qt::FramelessWindowHint) {}
  QMap<QEvent::Type, int> received;

 protected:
  // Runs after the event filters, so an event that a filter swallows is missing from received.
  bool event(QEvent* e) override {
    ++received[e->type()];
    return QWidget::event(e);
  }
};

// Counts the events a widget is sent, before they reach it.
class HelperEventCounter : public QObject {
 public:
  QMap<QEvent::Type, int> seen;
  bool eventFilter(QObject*, QEvent* e) override {
    ++seen[e->type()];
    // False lets the event go on to the next filter and then to the widget; true would swallow it.
    return false;
  }
};

// Counts across the whole application and includes hidden bands, so tests compare with an earlier
// count and not with a fixed number. A band that had a parent would not be a top-level widget and
// would be missed.
int rubberBandCount() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QRubberBand*>(w)) ++n;
  return n;
}

// A 300 x 200 widget at (100, 100) with a minimum size of 120 x 90, watched
// by a helper with the default values. Input goes through the widget's window,
// as the platform would deliver it; positions are global.
class FramelessHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come first: a QWidget cannot be created before the QApplication.
    ktwidgets_test::application();
    widget_ = std::make_unique<HelperProbeWidget>();
    widget_->setMinimumSize(120, 90);
    widget_->setGeometry(kStart);
    helper_ = std::make_unique<FramelessHelper>();
    helper_->activateOn(widget_.get());
    widget_->show();
    QApplication::processEvents();
    // The input helpers dereference the window handle, which exists only once the widget has been
    // shown.
    ASSERT_NE(widget_->windowHandle(), nullptr);
    // Stops here if the platform placed or sized the window differently, since the later
    // expectations are computed from kStart.
    ASSERT_EQ(widget_->frameGeometry(), kStart);
  }
  void TearDown() override {
    // The two values are process-wide: back to their defaults for the next test.
    FramelessHelper defaults;
    // Set through a local helper because a test may already have reset helper_, as the last one
    // does.
    defaults.setTitleHeight(30);
    defaults.setBorderWidth(5);
    // The helper goes first, while the widget it still watches is alive to be restored.
    helper_.reset();
    widget_.reset();
  }

  // Uses the window's position at the time of each event. For a drag from (250, 139) to (290, 164)
  // the press is local (150, 39) and the move (190, 64). If that move shifts the window by (40,
  // 25), the release at the same global point is local (150, 39) again.
  QPoint local(const QPoint& global) const { return global - widget_->windowHandle()->position(); }
  void press(const QPoint& global, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mousePress(widget_->windowHandle(), button, Qt::KeyboardModifiers(), local(global));
  }
  void moveTo(const QPoint& global) { QTest::mouseMove(widget_->windowHandle(), local(global)); }
  void release(const QPoint& global, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseRelease(widget_->windowHandle(), button, Qt::KeyboardModifiers(), local(global));
  }
  // One move event carries the whole distance, with no points in between.
  void drag(const QPoint& from, const QPoint& to, Qt::MouseButton button = Qt::LeftButton) {
    press(from, button);
    moveTo(to);
    release(to, button);
  }
  // The suffix tells apart several pictures taken within one test.
  void screenshot(const QString& suffix = QString()) { ql_test::saveScreenshot(widget_->grab().toImage(), suffix); }

  static constexpr QRect kStart{100, 100, 300, 200};
  std::unique_ptr<HelperProbeWidget> widget_;
  std::unique_ptr<FramelessHelper> helper_;
};

// Before C++17 a static constexpr member needs this definition once it is bound to a reference, as
// EXPECT_EQ does.
constexpr QRect FramelessHelperTest::kStart;

}  // namespace

TEST_F(FramelessHelperTest, TitleZoneEndsTenPixelsBelowTheTitleHeight) {
  struct Case {
    unsigned int titleHeight;
    int pressY;  // widget coordinates
    bool moves;
  };
  // The last row that moves the window is title height + 9: 39 for a height of 30, 57 for 48.
  const Case cases[] = {{30, 39, true}, {30, 40, false}, {48, 57, true}, {48, 58, false}, {0, 39, true}, {0, 40, false}};
  for (const Case& c : cases) {
    // Goes back to 30 first. Otherwise the rows with 0 would keep the 48 of the row before them.
    helper_->setTitleHeight(30);
    helper_->setTitleHeight(c.titleHeight);  // 0 leaves 30
    widget_->setGeometry(kStart);
    // 150 columns in, well away from the left and right borders, so only the row decides the
    // outcome.
    const QPoint from = kStart.topLeft() + QPoint(150, c.pressY);
    drag(from, from + QPoint(40, 25));
    const QPoint expected = c.moves ? kStart.topLeft() + QPoint(40, 25) : kStart.topLeft();
    EXPECT_EQ(widget_->frameGeometry(), QRect(expected, kStart.size())) << "title " << c.titleHeight << " y " << c.pressY;
  }
  EXPECT_EQ(helper_->titleHeight(), 30u);
  screenshot();
}

TEST_F(FramelessHelperTest, BorderZonesAreInclusiveOnBothSides) {
  struct Case {
    QPoint global;
    Qt::CursorShape shape;  // Qt::ArrowCursor: no resize cursor
  };
  const int x = kStart.x(), y = kStart.y(), w = kStart.width(), h = kStart.height();
  // With the default border of 5 the right zone covers columns 395 to 400, one past the last
  // column 399; 394 and 401 are outside. On the left, 105 is the last column inside. A point in
  // both a horizontal and a vertical zone gets a diagonal cursor.
  const Case cases[] = {
      {{x + w, y + 100}, Qt::SizeHorCursor},  // one pixel right of the last column
      {{x + w + 1, y + 100}, Qt::ArrowCursor},
      {{x + w - 5, y + 100}, Qt::SizeHorCursor},
      {{x + w - 6, y + 100}, Qt::ArrowCursor},
      {{x + 5, y + 100}, Qt::SizeHorCursor},
      {{x + 6, y + 100}, Qt::ArrowCursor},
      {{x + 150, y + h}, Qt::SizeVerCursor},
      {{x + 150, y + 1}, Qt::SizeVerCursor},
      {{x + 1, y + 1}, Qt::SizeFDiagCursor},
      {{x + w, y + h}, Qt::SizeFDiagCursor},
      {{x + w, y + 2}, Qt::SizeBDiagCursor},
      {{x + 2, y + h - 5}, Qt::SizeBDiagCursor},
      {{x + 150, y + 100}, Qt::ArrowCursor},
  };
  for (const Case& c : cases) {
    moveTo(kStart.center());  // back to no zone between cases
    moveTo(c.global);
    // WA_SetCursor tells whether the widget has a cursor of its own. Without one, the table's
    // ArrowCursor stands for "none".
    const Qt::CursorShape got = widget_->testAttribute(Qt::WA_SetCursor) ? widget_->cursor().shape() : Qt::ArrowCursor;
    EXPECT_EQ(got, c.shape) << "at " << c.global.x() << "," << c.global.y();
  }
  // A wider border, and 0 which is ignored.
  helper_->setBorderWidth(12);
  helper_->setBorderWidth(0);
  EXPECT_EQ(helper_->borderWidth(), 12u);
  // Column 388 lies outside the default zone, which starts at 395, but is the first one inside a
  // border of 12. The new width must therefore reach a widget that is already watched.
  moveTo({x + w - 12, y + 100});
  EXPECT_EQ(widget_->cursor().shape(), Qt::SizeHorCursor);
  screenshot();
}

TEST_F(FramelessHelperTest, ResizeBelowTheMinimumKeepsTheOppositeEdge) {
  struct Case {
    const char* name;
    QPoint from;
    QPoint to;
    QRect expected;
  };
  const int x = kStart.x(), y = kStart.y();
  // The dragged edge lands on the mouse position itself, without keeping the offset of the press:
  // grabbing column x + 2 and moving to x + 100 puts the left edge at x + 100. A QRect built from
  // two points includes both, so a right edge at x + 350 means a width of 351.
  const Case cases[] = {
      {"right wider", {x + 299, y + 100}, {x + 350, y + 100}, QRect(QPoint(x, y), QPoint(x + 350, y + 199))},
      {"right narrower", {x + 299, y + 100}, {x + 200, y + 100}, QRect(QPoint(x, y), QPoint(x + 200, y + 199))},
      // Below the minimum width of 120 the right edge stays where it was.
      {"right below minimum", {x + 299, y + 100}, {x + 80, y + 100}, kStart},
      {"left narrower", {x + 2, y + 100}, {x + 100, y + 100}, QRect(QPoint(x + 100, y), QPoint(x + 299, y + 199))},
      // Past the minimum the left edge stays, so the widget neither moves
      // nor shrinks.
      {"left below minimum", {x + 2, y + 100}, {x + 250, y + 100}, kStart},
      {"bottom below minimum", {x + 150, y + 198}, {x + 150, y + 40}, kStart},
      {"top below minimum", {x + 150, y + 2}, {x + 150, y + 170}, kStart},
      {"bottom-right corner", {x + 299, y + 199}, {x + 320, y + 230}, QRect(QPoint(x, y), QPoint(x + 320, y + 230))},
  };
  for (const Case& c : cases) {
    widget_->setGeometry(kStart);
    drag(c.from, c.to);
    EXPECT_EQ(widget_->frameGeometry(), c.expected) << c.name;
  }
  screenshot();
}

TEST_F(FramelessHelperTest, RightButtonPressesNeitherMoveNorResize) {
  // Row 20 is in the title zone and column 299 in the right border, so the left button would act
  // at both points. Only the choice of button can explain the unchanged geometry.
  const QPoint title = kStart.topLeft() + QPoint(150, 20);
  const QPoint border = kStart.topLeft() + QPoint(299, 100);
  drag(title, title + QPoint(30, 30), Qt::RightButton);
  drag(border, border + QPoint(40, 0), Qt::RightButton);
  EXPECT_EQ(widget_->frameGeometry(), kStart);
  screenshot();
}

TEST_F(FramelessHelperTest, MaximisedShowsNoResizeCursorButBordersStillResize) {
  widget_->showMaximized();
  QApplication::processEvents();
  ASSERT_TRUE(widget_->isMaximized());
  // The maximised size depends on the screen, so the positions below are derived from it and not
  // from kStart.
  const QRect frame = widget_->frameGeometry();
  const QPoint right(frame.x() + frame.width() - 2, frame.y() + frame.height() / 2);
  moveTo(right);
  EXPECT_FALSE(widget_->testAttribute(Qt::WA_SetCursor));
  drag(right, right - QPoint(100, 0));
  EXPECT_EQ(widget_->frameGeometry().right(), right.x() - 100);
  // An unchanged left edge shows that the window was resized and not moved.
  EXPECT_EQ(widget_->frameGeometry().left(), frame.left());
  screenshot();
}

TEST_F(FramelessHelperTest, RubberBandsExistWhileEitherFlagIsOn) {
  // Never shown: a watched widget gets its band whether or not it is visible.
  HelperProbeWidget second;
  second.setGeometry(500, 100, 200, 150);
  helper_->activateOn(&second);
  const int before = rubberBandCount();
  helper_->setRubberBandOnResize(true);
  // One band for each watched widget, the fixture's and this one.
  EXPECT_EQ(rubberBandCount(), before + 2);
  helper_->setRubberBandOnMove(true);
  // Both flags share the same band, so the second flag adds none. The bands go only when the last
  // flag is switched off.
  EXPECT_EQ(rubberBandCount(), before + 2);
  helper_->setRubberBandOnResize(false);
  EXPECT_EQ(rubberBandCount(), before + 2);
  helper_->setRubberBandOnMove(false);
  EXPECT_EQ(rubberBandCount(), before);
  // A widget activated while a flag is on gets its band at once.
  helper_->setRubberBandOnMove(true);
  HelperProbeWidget third;
  helper_->activateOn(&third);
  EXPECT_EQ(rubberBandCount(), before + 3);
  helper_->removeFrom(&third);
  EXPECT_EQ(rubberBandCount(), before + 2);
  screenshot();
}

TEST_F(FramelessHelperTest, RubberBandOnMoveMovesTheWidgetOnReleaseAndKeepsItsSize) {
  helper_->setRubberBandOnMove(true);
  const QPoint from = kStart.topLeft() + QPoint(150, 20);
  press(from);
  moveTo(from + QPoint(60, 45));
  EXPECT_EQ(widget_->frameGeometry(), kStart);  // the band moves, not the widget
  screenshot(QStringLiteral("dragging"));
  release(from + QPoint(60, 45));
  // The press at (250, 120) is released at (310, 165), so the top-left corner goes from (100, 100)
  // to (160, 145).
  EXPECT_EQ(widget_->frameGeometry(), QRect(kStart.topLeft() + QPoint(60, 45), kStart.size()));
  // A second drag keeps the size as well.
  const QPoint again = widget_->frameGeometry().topLeft() + QPoint(100, 10);
  // Row 10 is below the 5-pixel top border and inside the title zone, so this drag is a move too.
  drag(again, again - QPoint(20, 5));
  EXPECT_EQ(widget_->frameGeometry().size(), kStart.size());
  screenshot();
}

TEST_F(FramelessHelperTest, RubberBandOnResizeResizesTheWidgetOnRelease) {
  helper_->setRubberBandOnResize(true);
  const QPoint from = kStart.topLeft() + QPoint(299, 100);
  press(from);
  moveTo(from + QPoint(50, 0));
  EXPECT_EQ(widget_->frameGeometry(), kStart);
  release(from + QPoint(50, 0));
  // The release is at column 449. That becomes the last column, so the width is 449 - 100 + 1 =
  // 350.
  EXPECT_EQ(widget_->frameGeometry(), QRect(kStart.topLeft(), QSize(350, 200)));
  screenshot();
}

TEST_F(FramelessHelperTest, ActivationKeepsTheFirstFlagsAndRemovalRestoresThem) {
  HelperProbeWidget other;
  const Qt::WindowFlags first = other.windowFlags();
  helper_->activateOn(&other);
  EXPECT_TRUE(other.hasMouseTracking());
  EXPECT_TRUE(other.testAttribute(Qt::WA_Hover));
  // Changes the flags between two activations. If the second one saved them again, removeFrom
  // would bring back the stay-on-top flag and not the first value.
  other.setWindowFlags(first | Qt::WindowStaysOnTopHint);
  helper_->activateOn(&other);  // already watched: the saved flags stay
  helper_->removeFrom(&other);
  EXPECT_EQ(other.windowFlags(), first);
  EXPECT_FALSE(other.hasMouseTracking());
  EXPECT_FALSE(other.testAttribute(Qt::WA_Hover));
  helper_->removeFrom(&other);  // no longer watched: ignored
  // An unwatched widget is not moved.
  other.setGeometry(kStart);
  other.show();
  QApplication::processEvents();
  const QPoint from = kStart.topLeft() + QPoint(150, 20);
  // The fixture's press and moveTo work on widget_, so the input for this widget is sent directly,
  // in window coordinates: (150, 20) for the press and (180, 50) for the move.
  QTest::mousePress(other.windowHandle(), Qt::LeftButton, Qt::KeyboardModifiers(), from - kStart.topLeft());
  QTest::mouseMove(other.windowHandle(), from - kStart.topLeft() + QPoint(30, 30));
  QTest::mouseRelease(other.windowHandle(), Qt::LeftButton, Qt::KeyboardModifiers(), from - kStart.topLeft() + QPoint(30, 30));
  EXPECT_EQ(other.frameGeometry(), kStart);
  ql_test::saveScreenshot(other.grab().toImage());
}

TEST_F(FramelessHelperTest, WatchedWidgetStillReceivesEveryEvent) {
  // Installed after the helper, this filter sees each event before the helper
  // does; the widget must then receive every one of them.
  HelperEventCounter counter;
  widget_->installEventFilter(&counter);
  // SetUp has already delivered events that the counter did not see; both counts have to start
  // from the same moment.
  widget_->received.clear();
  const QPoint from = kStart.topLeft() + QPoint(150, 20);
  press(from);
  moveTo(from + QPoint(10, 0));
  moveTo(from + QPoint(20, 0));
  release(from + QPoint(20, 0));
  moveTo(kStart.topLeft() + QPoint(298, 100));  // a border: the cursor changes
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(widget_.get(), &leave);
  widget_->removeEventFilter(&counter);
  // HoverMove is sent only to widgets with WA_Hover, which activateOn switches on.
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease, QEvent::HoverMove, QEvent::Leave}) {
    // Without this an event that never occurred would pass the next check as 0 == 0.
    EXPECT_GE(counter.seen.value(type), 1) << type;
    EXPECT_EQ(widget_->received.value(type), counter.seen.value(type)) << type;
  }
  // The two moves end at 20 and not at 30, so each is measured from the press and not added to the
  // one before.
  EXPECT_EQ(widget_->frameGeometry().topLeft(), kStart.topLeft() + QPoint(20, 0));
  EXPECT_FALSE(widget_->testAttribute(Qt::WA_SetCursor));  // unset on leave
  screenshot();
}

TEST_F(FramelessHelperTest, DestroyedWidgetLeavesNoRecord) {
  auto gone = std::make_unique<HelperProbeWidget>();
  helper_->activateOn(gone.get());
  helper_->setRubberBandOnMove(true);
  const int bands = rubberBandCount();
  // Destroyed while still watched and without removeFrom, so the helper has to drop the record and
  // the band by itself.
  gone.reset();
  EXPECT_EQ(rubberBandCount(), bands - 1);
  helper_->setRubberBandOnMove(false);  // walks the records: must not touch the dead widget
  helper_.reset();                      // restores the widgets it still watches
  // The helper's destructor undoes what activateOn set on the widget that is still alive, just as
  // removeFrom would.
  EXPECT_FALSE(widget_->hasMouseTracking());
  screenshot();
}
