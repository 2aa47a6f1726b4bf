/*
 * Runs one script on Qt's progress dialog and on ours, so that Qt's dialog supplies the expected
 * states and no table of them is kept. The remaining tests check ours alone: percent text, layout,
 * replaced parts and the decision when to show. Timing tests put a variable in place of the
 * dialog's clock, which makes them independent of machine speed. The fixture obtains the
 * application before a test body runs, because widgets cannot be constructed without one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QtTest/QTest>
#include <algorithm>
#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "ktwidgets/FramelessProcessDialog.h"
#include "ql_test/Screenshot.h"

namespace {

using KT::Widgets::FramelessProcessDialog;

// What both progress dialogs must agree on after a step of the script.
struct ProcessSnapshot {
  std::string step;
  bool visible;
  int value;
  int minimum;
  int maximum;
  bool canceled;
  // Running total since the script began, not the count for this step.
  int canceledSignals;
};

bool operator==(const ProcessSnapshot& a, const ProcessSnapshot& b) {
  return a.step == b.step && a.visible == b.visible && a.value == b.value && a.minimum == b.minimum &&
         a.maximum == b.maximum && a.canceled == b.canceled && a.canceledSignals == b.canceledSignals;
}

std::ostream& operator<<(std::ostream& out, const ProcessSnapshot& s) {
  return out << s.step << ": visible " << s.visible << ", value " << s.value << " in " << s.minimum << ".."
             << s.maximum << ", canceled " << s.canceled << ", signals " << s.canceledSignals;
}

// One script for QProgressDialog and ours; the force timer's slot is
// invoked directly instead of waiting for the timer.
template <class Dialog>
std::vector<ProcessSnapshot> runProcessScript(Dialog& d) {
  std::vector<ProcessSnapshot> out;
  QSignalSpy canceled(&d, &Dialog::canceled);
  auto snap = [&](const char* step) {
    // Deferred show and hide work is delivered first, so both dialogs are read in a settled state.
    QApplication::processEvents();
    out.push_back({step, d.isVisible(), d.value(), d.minimum(), d.maximum(), d.wasCanceled(), int(canceled.count())});
  };
  // Called by name because forceShow is a protected slot in QProgressDialog. A failed ASSERT
  // leaves only this lambda, and the script runs on.
  auto forceShow = [&] { ASSERT_TRUE(QMetaObject::invokeMethod(&d, "forceShow", Qt::DirectConnection)); };
  d.setValue(0);
  snap("value at the minimum");
  forceShow();
  snap("forceShow");
  d.setValue(40);
  snap("value 40 while shown");
  // 100 is the default maximum. Reaching it resets the dialog, and with auto close still on the
  // reset also hides it.
  d.setValue(100);
  snap("maximum with auto reset");
  d.setAutoClose(false);
  d.setValue(0);
  forceShow();
  d.setValue(100);
  snap("maximum with auto close off");
  d.setAutoClose(true);
  d.setValue(30);
  d.cancel();
  snap("cancel");
  // This must have no effect while the canceled flag is set; reset() below clears the flag.
  forceShow();
  snap("forceShow after cancel");
  d.setValue(60);
  snap("value after cancel");
  d.reset();
  snap("reset");
  d.setCancelButtonText(QString());
  snap("cancel button removed");
  d.setValue(0);
  forceShow();
  snap("shown again");
  // close() raises canceled, while the earlier cancel() call sets the flag without emitting, so
  // the final signal count is 1.
  d.close();
  snap("close");
  return out;
}

// A clock the test sets: the dialog reads it instead of its timer.
struct ProcessTimingStep {
  qint64 atMs;
  int value;
  bool shown;
};

struct ProcessTimingCase {
  const char* name;
  int minimum;
  int maximum;
  std::vector<ProcessTimingStep> steps;
};

class ProcessShowCounter : public QObject {
 public:
  int shows = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show)
      ++shows;
    return false;
  }
};

// Recognises the label by its text alone: the first one ending in a percent sign wins. Yields a
// null string when none matches.
QString processPercentText(const FramelessProcessDialog& d) {
  for (QLabel* label : d.findChildren<QLabel*>())
    if (label->text().endsWith(QLatin1Char('%')))
      return label->text();
  return QString();
}

// Global because a Qt message handler is a plain function pointer and cannot carry captured state.
std::vector<QString> g_processWarnings;
void collectProcessWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg)
    g_processWarnings.push_back(text);
}

class FramelessProcessDialogTest : public ::testing::Test {
 protected:
  QApplication& app_ = ktwidgets_test::application();
};

}  // namespace

TEST_F(FramelessProcessDialogTest, SameScriptGivesTheSameStatesAsQtsProgressDialog) {
  QProgressDialog theirs;
  FramelessProcessDialog ours;
  const std::vector<ProcessSnapshot> expected = runProcessScript(theirs);
  const std::vector<ProcessSnapshot> got = runProcessScript(ours);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], expected[i]);
  // The script itself shows what it covers.
  EXPECT_FALSE(expected[0].visible);
  // Indexes follow the order of the snap() calls: 3 is the maximum with auto close on, 4 the same
  // with it off, 6 forceShow after cancel, 8 the reset.
  EXPECT_TRUE(expected[1].visible);
  EXPECT_FALSE(expected[3].visible);
  EXPECT_TRUE(expected[4].visible);
  EXPECT_TRUE(expected[6].canceled);
  EXPECT_FALSE(expected[6].visible);
  EXPECT_FALSE(expected[8].canceled);
  EXPECT_EQ(expected.back().canceledSignals, 1);
  EXPECT_EQ(ours.findChild<QPushButton*>(), nullptr);
}

TEST_F(FramelessProcessDialogTest, EscapeLeavesOursOpenAndUncanceled) {
  FramelessProcessDialog ours;
  QProgressDialog theirs;
  for (QDialog* d : {static_cast<QDialog*>(&ours), static_cast<QDialog*>(&theirs)}) {
    d->show();
    QApplication::processEvents();
    QTest::keyClick(d, Qt::Key_Escape);
  }
  EXPECT_TRUE(ours.isVisible());
  EXPECT_FALSE(ours.wasCanceled());
  // Qt's dialog leaves Escape to QDialog, which rejects and hides it.
  EXPECT_FALSE(theirs.isVisible());
}

TEST_F(FramelessProcessDialogTest, CancelButtonFollowsTheConstructorAndItsText) {
  FramelessProcessDialog withDefault;
  QPushButton* button = withDefault.findChild<QPushButton*>();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
  QSignalSpy canceled(&withDefault, &FramelessProcessDialog::canceled);
  button->click();
  EXPECT_EQ(canceled.count(), 1);
  EXPECT_TRUE(withDefault.wasCanceled());
  // The default text follows a language change; a text of the caller's stays.
  button->setText(QStringLiteral("stale"));
  // The stale text was put on the button directly, past setCancelButtonText(), so the dialog still
  // regards its default text as in use and restores it.
  QEvent languageChange(QEvent::LanguageChange);
  QCoreApplication::sendEvent(&withDefault, &languageChange);
  EXPECT_EQ(button->text(), QStringLiteral("Cancel"));
  withDefault.setCancelButtonText(QStringLiteral("Abort"));
  QCoreApplication::sendEvent(&withDefault, &languageChange);
  EXPECT_EQ(button->text(), QStringLiteral("Abort"));

  // A null text in the constructor means no button at all, and a later non-null text creates one.
  FramelessProcessDialog without(QStringLiteral("copying"), QString(), 0, 10);
  EXPECT_EQ(without.findChild<QPushButton*>(), nullptr);
  EXPECT_EQ(without.labelText(), QStringLiteral("copying"));
  EXPECT_EQ(without.maximum(), 10);
  EXPECT_EQ(without.windowFlags(), Qt::Window | Qt::FramelessWindowHint);
  without.setCancelButtonText(QStringLiteral("Stop"));
  ASSERT_NE(without.findChild<QPushButton*>(), nullptr);
  EXPECT_EQ(without.findChild<QPushButton*>()->text(), QStringLiteral("Stop"));
}

TEST_F(FramelessProcessDialogTest, ShowsWhenTheRunOrItsEstimateReachesTheMinimumDuration) {
  std::vector<ProcessTimingStep> steadyRun;
  // 3 s in all: the estimate 30·(100 − v) never reaches 4000 ms.
  for (int v = 1; v <= 100; ++v)
    steadyRun.push_back({30 * v, v, false});
  // Below the minimum duration the estimate is elapsed·(span − done)/done: 60 ms at 1 of 100 gives
  // 60·99 = 5940, above 4000. At 50 ms nothing is estimated yet, although the formula would give
  // 4950. After the restart at 5000, value 2 at 5090 means 90·98/2 = 4410, so the dialog shows.
  // Half of 2e9 after 60 ms leaves an estimate of only 60.
  const std::vector<ProcessTimingCase> cases = {
      {"values every 30 ms for 3 s", 0, 100, steadyRun},
      {"1 of 100 after 60 ms: estimate 5940", 0, 100, {{60, 1, true}}},
      {"too early to estimate", 0, 100, {{50, 1, false}}},
      {"elapsed reaches the minimum duration", 0, 100, {{4000, 99, true}}},
      {"value 0 restarts the timing", 0, 100, {{5000, 0, false}, {5030, 1, false}, {5090, 2, true}}},
      {"full int range: the 32-bit product would wrap", 0, INT_MAX, {{60, 1, true}}},
      {"half of 2e9 after 60 ms: guarded branch", 0, 2000000000, {{60, 1000000000, false}}},
      {"range wider than INT_MAX", -2000000000, 2000000000, {{60, -1999999999, true}}},
  };
  for (const ProcessTimingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the dialog, so the variable that the clock reads by reference outlives it.
    qint64 now = 0;
    FramelessProcessDialog d;
    ProcessShowCounter counter;
    d.installEventFilter(&counter);
    d.setRange(c.minimum, c.maximum);
    d.setClockForTiming([&now] { return now; });
    bool everShown = false;
    for (const ProcessTimingStep& step : c.steps) {
      now = step.atMs;
      d.setValue(step.value);
      EXPECT_EQ(d.isVisible(), step.shown) << "value " << step.value << " at " << step.atMs;
      everShown = everShown || step.shown;
    }
    // Catches a dialog that was shown and hidden again within one setValue(), which the visibility
    // checks cannot see.
    EXPECT_EQ(counter.shows > 0, everShown);
  }
}

TEST_F(FramelessProcessDialogTest, ValueAtTheMinimumSkipsTheAutoReset) {
  FramelessProcessDialog d;
  // With an empty range, 0 is minimum and maximum at once; the minimum takes precedence and the
  // value stays 0.
  d.setRange(0, 0);
  d.setValue(0);
  // A reset would have put the bar below its minimum.
  EXPECT_EQ(d.value(), 0);
  d.setRange(5, 10);
  // Here the value is the maximum only, so the auto reset runs and leaves the bar at minimum − 1 =
  // 4.
  d.setValue(10);
  EXPECT_EQ(d.value(), 4);
}

TEST_F(FramelessProcessDialogTest, PercentLabelIsTruncatedAndClamped) {
  struct Case {
    int minimum, maximum, value;
    const char* text;
  };
  // 57 of 200 is 28.5 and 2 of 3 is 66.7, both cut down. An empty range gives 0% instead of a
  // division by zero, and the full int range has a span of 4294967295, too large for a signed
  // 32-bit integer.
  const Case cases[] = {
      {0, 200, 57, "28%"},
      {5, 5, 5, "0%"},
      {0, 100, -20, "0%"},
      {0, 100, 250, "100%"},
      {0, 3, 2, "66%"},
      {INT_MIN, INT_MAX, 0, "50%"},
  };
  for (const Case& c : cases) {
    FramelessProcessDialog d;
    // Otherwise a value at or past the maximum could trigger a reset before the label is read.
    d.setAutoReset(false);
    d.setRange(c.minimum, c.maximum);
    d.setValue(c.value);
    EXPECT_EQ(processPercentText(d), QString::fromLatin1(c.text)) << c.minimum << ".." << c.maximum << " at " << c.value;
  }
}

TEST_F(FramelessProcessDialogTest, LayoutAndSizeHintFollowTheStyleMetrics) {
  FramelessProcessDialog d;
  d.setLabelText(QStringLiteral("Writing the point cloud"));
  d.setWindowTitle(QStringLiteral("Export"));
  d.setAutoReset(false);
  d.setValue(42);
  d.show();
  d.resize(400, 220);
  QApplication::processEvents();
  ASSERT_EQ(d.size(), QSize(400, 220));

  QLabel* title = d.findChild<QLabel*>(QStringLiteral("processdialogtitlelabel"));
  QPushButton* cancel = d.findChild<QPushButton*>();
  QProgressBar* bar = d.findChild<QProgressBar*>();
  QLabel* label = nullptr;
  QLabel* percent = nullptr;
  for (QLabel* l : d.findChildren<QLabel*>()) {
    if (l->text() == d.labelText())
      label = l;
    if (l->text() == QStringLiteral("42%"))
      percent = l;
  }
  ASSERT_TRUE(title && cancel && bar && label && percent);
  EXPECT_EQ(title->text(), QStringLiteral("Export"));
  EXPECT_EQ(bar->height(), 24);
  EXPECT_FALSE(bar->isTextVisible());

  // The squeeze loop, from the same metrics.
  const int W = 400, H = 220;
  int sp = d.style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, &d);
  int mb = 24;
  QSize cb = cancel->sizeHint();
  QSize bh = bar->sizeHint();
  int lh = 0;
  // Each pass shrinks spacing, margin, button and bar until the label gets a quarter of the
  // height, here 55. With a spacing of 6 and hints 24 high, the first pass leaves 220 − 12 − 78 −
  // 30 − 24 − 24 = 52, the second 220 − 6 − 78 − 22 − 12 − 20 = 82, which ends the loop. The
  // spacing is halved before the heights use it, so the order of these statements matters.
  for (int i = 0; i < 5; ++i) {
    lh = std::max(0, H - 2 * sp - 78 - (cb.height() + sp) - mb - bh.height());
    if (lh >= H / 4)
      break;
    sp /= 2;
    mb /= 2;
    cb.setHeight(std::max(4, cb.height() - sp - 2));
    bh.setHeight(std::max(4, bh.height() - sp - 1));
  }
  const bool centred = d.style()->styleHint(QStyle::SH_ProgressDialog_CenterCancelButton, nullptr, &d);
  const int cx = centred ? W / 2 - cb.width() / 2 : W - 24 - cb.width();
  EXPECT_EQ(cancel->geometry(), QRect(cx, H - mb - cb.height(), cb.width(), cb.height()));
  EXPECT_EQ(cancel->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(label->geometry(), QRect(24, 48, W - 48, lh));
  // The bar's fixed height of 24 bounds the geometry it is given.
  EXPECT_EQ(bar->geometry(), QRect(24, lh + sp + 48, W - 94, std::min(bh.height(), bar->maximumHeight())));
  // At width 400 the bar spans 24 to 330 and this label 338 to 376, which leaves a right margin of
  // 24.
  EXPECT_EQ(percent->geometry(), QRect(W - 62, lh + sp + 48, 38, bh.height()));
  EXPECT_EQ(title->geometry(), QRect(15, 13, W - 20, 30));

  // Read again because the loop above may have halved sp, while the hint uses the full spacing.
  const int sp0 = d.style()->pixelMetric(QStyle::PM_LayoutVerticalSpacing, nullptr, &d);
  const QSize hint = d.sizeHint();
  EXPECT_EQ(hint.height(), sp0 + bar->sizeHint().height() + label->sizeHint().height() + 96 +
                               cancel->sizeHint().height() + sp0 + 30);
  EXPECT_EQ(hint.width(), std::max(200, label->sizeHint().width() + 30));

  // The 1-pixel grey outline: antialiased on the rectangle's edge, it
  // leaves a grey column at x = 0.
  const QImage image = d.grab().toImage();
  const QColor edge = image.pixelColor(0, H / 2);
  EXPECT_EQ(edge.red(), edge.green());
  EXPECT_EQ(edge.green(), edge.blue());
  EXPECT_NE(edge, image.pixelColor(8, H / 2));
  ql_test::saveScreenshot(image);

  d.setCancelButtonText(QString());
  EXPECT_EQ(d.sizeHint().height(), sp0 + bar->sizeHint().height() + label->sizeHint().height() + 96);
}

TEST_F(FramelessProcessDialogTest, ReplacingAPartWarnsAboutNullOrSameWidgets) {
  FramelessProcessDialog d;
  auto* label = new QLabel(QStringLiteral("mine"));
  auto* button = new QPushButton(QStringLiteral("Abort"));
  auto* bar = new QProgressBar;
  // Becomes null once the bar is destroyed. No events run before the check, so setBar() must
  // delete the old bar at once.
  QPointer<QProgressBar> oldBar = d.findChild<QProgressBar*>();
  d.setLabel(label);
  d.setCancelButton(button);
  d.setBar(bar);
  EXPECT_EQ(d.labelText(), QStringLiteral("mine"));
  EXPECT_EQ(label->parent(), &d);
  EXPECT_EQ(button->parent(), &d);
  EXPECT_TRUE(oldBar.isNull());
  QSignalSpy canceled(&d, &FramelessProcessDialog::canceled);
  button->click();
  EXPECT_EQ(canceled.count(), 1);

  struct Case {
    std::function<void()> act;
    const char* warning;
  };
  const Case cases[] = {
      {[&] { d.setBar(nullptr); }, "FramelessProcessDialog::setBar: Cannot set a null progress bar"},
      {[&] { d.setBar(bar); }, "FramelessProcessDialog::setBar: Attempt to set the same progress bar again"},
      {[&] { d.setLabel(label); }, "FramelessProcessDialog::setLabel: Attempt to set the same label again"},
      {[&] { d.setCancelButton(button); },
       "FramelessProcessDialog::setCancelButton: Attempt to set the same button again"},
  };
  for (const Case& c : cases) {
    g_processWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectProcessWarnings);
    c.act();
    qInstallMessageHandler(previous);
    // Whole-vector equality demands exactly one warning; the checks after it show that a refused
    // call leaves the parts as they were.
    EXPECT_EQ(g_processWarnings, std::vector<QString>{QString::fromLatin1(c.warning)});
    EXPECT_EQ(d.findChild<QProgressBar*>(), bar);
    EXPECT_EQ(d.findChildren<QPushButton*>().size(), 1);
    EXPECT_EQ(d.labelText(), QStringLiteral("mine"));
  }
}

TEST_F(FramelessProcessDialogTest, OpenConnectsTheReceiverUntilTheNextReset) {
  FramelessProcessDialog d;
  QProgressBar receiver;  // any object with a slot: reset() marks the call
  receiver.setRange(0, 10);
  receiver.setValue(5);
  d.open(&receiver, SLOT(reset()));
  // QProgressBar::reset() puts the value one below the minimum, so −1 proves that the slot ran.
  emit d.canceled();
  EXPECT_EQ(receiver.value(), -1);
  QApplication::processEvents();  // the queued disconnect of reset()
  // Moves the value off −1, so that a second call of the slot would show.
  receiver.setValue(5);
  emit d.canceled();
  EXPECT_EQ(receiver.value(), 5);
}
