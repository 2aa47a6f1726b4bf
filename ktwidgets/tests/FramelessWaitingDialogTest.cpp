/*
 * Exercises a waiting dialog that exists as one shared instance, so tests are kept apart by
 * deleting that instance and asking for a new one. stopWaiting() hides the dialog, withdraws the
 * stop button, clears the recorded press and releases the parent, so the next start begins plain.
 * Calls from other threads take effect only when this thread processes events, which is why a
 * polling helper with a deadline is used for them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest/QTest>
#include <thread>

#include "KtWidgetsTestApp.h"
#include "ktwidgets/FramelessWaitingDialog.h"
#include "ql_test/Screenshot.h"

namespace {

using KT::Widgets::FramelessWaitingDialog;

// Counts the show events of the widget it watches.
class WaitingShowCounter : public QObject {
 public:
  int shows = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show)
      ++shows;
    return false;
  }
};

// Opens QObject::receivers for the connection count of a signal.
struct WaitingSignalPeek : QObject {
  using QObject::receivers;
};

// Drives the event loop until the condition holds, at most 10 s.
template <class Condition>
bool waitingUntil(Condition condition) {
  QDeadlineTimer deadline(10000);
  // The condition is tested before the deadline, so one that already holds succeeds without
  // processing an event.
  while (!condition()) {
    if (deadline.hasExpired())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

class FramelessWaitingDialogTest : public ::testing::Test {
 protected:
  // Each test starts from a new process dialog with the given parent.
  FramelessWaitingDialog* freshDialog(QWidget* parent = nullptr) {
    // instance() creates a dialog when there is none, so this also works for the first test. The
    // deletion is needed because a parent is taken only by the call that creates the dialog.
    delete FramelessWaitingDialog::instance();
    return FramelessWaitingDialog::instance(parent);
  }
  void TearDown() override {
    // Runs after the test body, so a dialog left open by a failed ASSERT does not stay
    // application-modal into the next test.
    if (FramelessWaitingDialog* d = FramelessWaitingDialog::instance())
      d->stopWaiting();
  }
  // The tests' application object ends among the exit handlers, after Qt's
  // thread storage, where a widget that once had a native window can no
  // longer be destroyed (a program ends its application in main). So the
  // dialog the application deletes at its end is a new one, never shown.
  static void TearDownTestSuite() {
    delete FramelessWaitingDialog::instance();
    FramelessWaitingDialog::instance();
  }
  QLabel* textLabel(FramelessWaitingDialog* d) {
    // The animation label is the one with a movie; the remaining label carries the text.
    for (QLabel* label : d->findChildren<QLabel*>())
      if (!label->movie())
        return label;
    return nullptr;
  }

  QApplication& app_ = ktwidgets_test::application();
};

}  // namespace

TEST_F(FramelessWaitingDialogTest, InstanceIsOneDialogParentedToTheFirstCaller) {
  QWidget first;
  QWidget second;
  FramelessWaitingDialog* d = freshDialog(&first);
  EXPECT_EQ(FramelessWaitingDialog::instance(&second), d);
  EXPECT_EQ(FramelessWaitingDialog::instance(), d);
  EXPECT_EQ(d->parent(), &first);
  EXPECT_EQ(d->size(), QSize(228, 184));
  // Stopping detaches the dialog before the local widgets are destroyed; otherwise its parent
  // would delete it as a child.
  d->stopWaiting();
  EXPECT_EQ(d->parent(), nullptr);
}

TEST_F(FramelessWaitingDialogTest, ParentDeletedBeforeStopLeavesAWorkingNextInstance) {
  auto* parent = new QWidget;
  QPointer<FramelessWaitingDialog> first = freshDialog(parent);
  first->startWaiting(QStringLiteral("saving"));
  QApplication::processEvents();
  // Deleting the parent destroys its child dialog in the middle of a wait. The next instance()
  // call must then create a dialog instead of returning the dead one.
  delete parent;
  EXPECT_TRUE(first.isNull());
  FramelessWaitingDialog* next = FramelessWaitingDialog::instance();
  ASSERT_NE(next, nullptr);
  next->startWaiting(QStringLiteral("saving again"));
  EXPECT_TRUE(next->isVisible());
  next->stopWaiting();
  EXPECT_FALSE(next->isVisible());
}

TEST_F(FramelessWaitingDialogTest, StopButtonAddsFortyPixelsAndAShownDialogIsNotShownTwice) {
  FramelessWaitingDialog* d = freshDialog();
  const QString text = QStringLiteral("Loading the project");
  // Once through, so that the label has its laid-out height.
  d->startWaiting(text);
  QApplication::processEvents();
  d->stopWaiting();
  QApplication::processEvents();

  d->startWaiting(text);
  const int plain = d->height();
  EXPECT_EQ(plain, textLabel(d)->height() + 150);
  EXPECT_EQ(d->width(), 228);
  EXPECT_EQ(d->windowFlags(), Qt::WindowFlags(0x803));
  EXPECT_EQ(d->windowModality(), Qt::ApplicationModal);
  d->stopWaiting();
  QApplication::processEvents();
  // The button is requested again for each run, since stopWaiting() hides it.
  d->showCancelButton();
  d->startWaiting(text);
  EXPECT_EQ(d->height(), plain + 40);
  d->stopWaiting();
  QApplication::processEvents();

  WaitingShowCounter counter;
  d->installEventFilter(&counter);
  d->startWaiting(text);
  QApplication::processEvents();
  d->showCancelButton();
  // A start on a visible dialog replaces the text and must not produce a second show event. The
  // button requested while the dialog is shown adds its 40 pixels here too.
  d->startWaiting(QStringLiteral("Loading the scans"));
  QApplication::processEvents();
  EXPECT_EQ(counter.shows, 1);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(textLabel(d)->text(), QStringLiteral("Loading the scans"));
  EXPECT_EQ(d->height(), plain + 40);
  d->setWaitdialogDisplay(QStringLiteral("almost done"));
  EXPECT_EQ(textLabel(d)->text(), QStringLiteral("almost done"));
  EXPECT_EQ(d->height(), plain + 40);
  d->removeEventFilter(&counter);
}

TEST_F(FramelessWaitingDialogTest, EachStopPressIsSignalledOnceAndStopClearsIt) {
  FramelessWaitingDialog* d = freshDialog();
  QSignalSpy clicked(d, &FramelessWaitingDialog::signalCancelButtonClicked);
  d->showCancelButton();
  d->startWaiting(QStringLiteral("Exporting"));
  QApplication::processEvents();
  QPushButton* stop = d->findChild<QPushButton*>();
  ASSERT_NE(stop, nullptr);
  EXPECT_TRUE(stop->isVisible());
  EXPECT_EQ(stop->text(), QStringLiteral("stop"));
  EXPECT_FALSE(d->isCancelButtonClicked());
  stop->click();
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_TRUE(d->isCancelButtonClicked());
  // A second press is signalled again: the first neither disables the button nor closes the
  // dialog, and the flag already being set does not suppress it.
  stop->click();
  EXPECT_EQ(clicked.count(), 2);
  d->stopWaiting();
  EXPECT_FALSE(d->isCancelButtonClicked());
  EXPECT_TRUE(stop->isHidden());
}

TEST_F(FramelessWaitingDialogTest, KeysAreIgnoredSoEscapeLeavesItOpen) {
  FramelessWaitingDialog* d = freshDialog();
  d->startWaiting(QStringLiteral("Working"));
  QApplication::processEvents();
  QTest::keyClick(d, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_TRUE(d->isVisible());
  // A key event starts out accepted, so finding it not accepted proves that the dialog ignored it
  // explicitly.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(d, &escape);
  EXPECT_FALSE(escape.isAccepted());
  EXPECT_TRUE(d->isVisible());
}

TEST_F(FramelessWaitingDialogTest, SignalsFromAnotherThreadReachTheDialogOnce) {
  FramelessWaitingDialog* d = freshDialog();
  // Emitting in a thread other than the dialog's queues the slot call with a copy of the text.
  // After join() it is still pending, and the event loop below delivers it.
  std::thread([d] { emit d->signalStartWaittingDialog(QStringLiteral("From a worker")); }).join();
  ASSERT_TRUE(waitingUntil([d] { return d->isVisible(); }));
  ASSERT_NE(textLabel(d), nullptr);
  EXPECT_EQ(textLabel(d)->text(), QStringLiteral("From a worker"));

  // Wiring again is refused, so each signal still has one receiver.
  EXPECT_FALSE(QObject::connect(d, &FramelessWaitingDialog::signalStartWaittingDialog, d,
                                &FramelessWaitingDialog::startWaiting, Qt::UniqueConnection));
  EXPECT_FALSE(QObject::connect(d, &FramelessWaitingDialog::signalStopWaittingDialog, d,
                                &FramelessWaitingDialog::stopWaiting, Qt::UniqueConnection));
  // The using-declaration makes the protected function nameable, yet the pointer's type still
  // refers to QObject, so it can be applied to the dialog itself.
  int (QObject::*receiversOf)(const char*) const = &WaitingSignalPeek::receivers;
  EXPECT_EQ((d->*receiversOf)(SIGNAL(signalStartWaittingDialog(QString))), 1);
  EXPECT_EQ((d->*receiversOf)(SIGNAL(signalStopWaittingDialog())), 1);

  std::thread([d] { emit d->signalStopWaittingDialog(); }).join();
  EXPECT_TRUE(waitingUntil([d] { return !d->isVisible(); }));
}

TEST_F(FramelessWaitingDialogTest, ScreenshotShowsAnAnimationFrameAndTheStopButton) {
  QMovie source(QCoreApplication::applicationDirPath() + QStringLiteral("/theme/qssimage/waiting.gif"));
  ASSERT_TRUE(source.isValid());
  EXPECT_GE(source.frameCount(), 8);

  FramelessWaitingDialog* d = freshDialog();
  d->showCancelButton();
  d->startWaiting(QStringLiteral("Matching the scans"));
  ASSERT_TRUE(waitingUntil([d] { return d->isVisible(); }));
  QApplication::processEvents();
  QLabel* image = nullptr;
  for (QLabel* label : d->findChildren<QLabel*>())
    if (label->movie())
      image = label;
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->size(), QSize(102, 102));
  // QMovie speed is a percentage, so 120 plays a fifth faster than normal.
  EXPECT_EQ(image->movie()->speed(), 120);
  EXPECT_EQ(image->movie()->scaledSize(), QSize(102, 102));

  // The bright dot of the animation, blue on the dark plate.
  auto brightDots = [image](const QImage& shot) {
    // The label's geometry serves directly as grab coordinates, so it must be relative to the
    // dialog.
    const QRect area = image->geometry();
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x) {
        const QColor c = shot.pixelColor(x, y);
        count += c.blue() > 200 && c.red() < 80;
      }
    return count;
  };
  // Frames are advanced by hand, with no events run between the two grabs, so the result does not
  // depend on the movie's timer.
  d->jumpToNextFrame();
  const QImage before = d->grab().toImage();
  d->jumpToNextFrame();
  const QImage after = d->grab().toImage();
  EXPECT_GT(brightDots(before), 20);
  EXPECT_GT(brightDots(after), 20);
  // Only the label's area is compared, so a change elsewhere cannot pass for animation.
  EXPECT_NE(before.copy(image->geometry()), after.copy(image->geometry()));

  QPushButton* stop = d->findChild<QPushButton*>();
  ASSERT_NE(stop, nullptr);
  EXPECT_TRUE(stop->isVisible());
  EXPECT_TRUE(d->rect().contains(stop->geometry()));
  EXPECT_EQ(stop->size(), QSize(100, 32));
  ql_test::saveScreenshot(after);
}
