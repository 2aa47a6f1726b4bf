/*
 * Checks the shared style manager from the outside: through its getters, its meta-object and the
 * restyling of real dialogs. Project path, time stamp and theme live in one manager that outlasts
 * a single test, so a test that changes them puts them back. A theme shift travels from shiftStyle
 * through a signal to the registered dialogs; sent from another thread, it reaches them once the
 * GUI thread handles events. The relay methods are driven from a table, with a spy on each signal
 * the manager declares.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "KtWidgetsTestApp.h"
#include "ktwidgets/OrvikDialogBase.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "ql_test/WaitUntil.h"

namespace {

using Manager = KT::Widgets::OrvikStyleManager;

// A themed dialog that counts its restylings and notes the thread of the last.
class CountingDialog : public KT::Widgets::OrvikDialogBase {
 public:
  using OrvikDialogBase::OrvikDialogBase;
  // The thread is stored before the count goes up, so whoever sees the new count also sees a
  // thread that belongs to it.
  void initStyleSheet() override {
    styleThread = QThread::currentThread();
    ++restyles;
  }
  std::atomic<int> restyles{0};
  std::atomic<QThread*> styleThread{nullptr};
};

// Puts the theme back to black after a test that switches it.
class StyleManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { ktwidgets_test::application(); }
  void TearDown() override { Manager::instance()->shiftStyle(Manager::BlackStyle); }
};

}  // namespace

// Run in a process of their own (as CTest runs each case), these calls are
// the manager's first, and no application object exists.
TEST(StyleManagerWithoutApplication, ConcurrentFirstCallsGiveOneManager) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  // Sized before the threads start, so each thread writes its own element and the vector never
  // grows under them.
  std::vector<Manager*> seen(kThreads, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = Manager::instance().data();
    });
  // Releases the spinning threads together, so that their first calls are likely to overlap.
  go = true;
  for (auto& t : threads) t.join();
  // Checked first because eight null pointers would also pass the comparison below.
  ASSERT_NE(seen[0], nullptr);
  for (Manager* m : seen) EXPECT_EQ(m, seen[0]);
  EXPECT_EQ(Manager::instance().data(), seen[0]);
}

TEST(StyleManagerWithoutApplication, FreshManagerHasNoProjectAndRelaysWork) {
  const auto& m = Manager::instance();
  EXPECT_TRUE(m->getProjectPath().isEmpty());
  EXPECT_TRUE(m->getProjectTimeStamp().isEmpty());
  EXPECT_EQ(m->currentStyle(), Manager::BlackStyle);
  m->setProjectPath(QStringLiteral("/data/项目 1"));
  m->setProjectTimeStamp(QStringLiteral("20261219171500"));
  EXPECT_EQ(m->getProjectPath(), QStringLiteral("/data/项目 1"));
  EXPECT_EQ(m->getProjectTimeStamp(), QStringLiteral("20261219171500"));
  QSignalSpy spy(m.data(), &Manager::measureLabelSelected);
  m->areaMeasureLabelSelected(5);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), 5);
  // The values sit in the shared manager and would otherwise be seen by a later test in the same
  // process.
  m->setProjectPath(QString());
  m->setProjectTimeStamp(QString());
}

TEST_F(StyleManagerTest, ThemeFolderFollowsTheStyleAndUnknownStylesAreBlack) {
  const QString app = QCoreApplication::applicationDirPath();
  struct Case {
    int style;
    const char* suffix;
  };
  // Styles 0 to 2 have folders of their own; 7 and -1 lie on either side of that range, so the
  // fallback is tried above and below it.
  const Case cases[] = {{0, "/theme/Black/"}, {1, "/theme/White/"}, {2, "/theme/Blue/"}, {7, "/theme/Black/"}, {-1, "/theme/Black/"}};
  for (const Case& c : cases) {
    Manager::instance()->shiftStyle(static_cast<Manager::ThemeStyleType>(c.style));
    // The value is stored unchecked; only the folder falls back to black.
    EXPECT_EQ(static_cast<int>(Manager::instance()->currentStyle()), c.style);
    EXPECT_EQ(Manager::instance()->currentThemePath(), app + QLatin1String(c.suffix)) << "style " << c.style;
  }
}

TEST_F(StyleManagerTest, ShiftStyleEmitsOnceEvenWhenUnchanged) {
  Manager::instance()->shiftStyle(Manager::WhiteStyle);
  // Attached after the first shift, so the count of 1 belongs entirely to the second shift, which
  // changes nothing.
  QSignalSpy spy(Manager::instance().data(), &Manager::themeStyleShift);
  Manager::instance()->shiftStyle(Manager::WhiteStyle);
  EXPECT_EQ(spy.count(), 1);
}

TEST_F(StyleManagerTest, DialogsRestylePerRegistrationUntilSignalsAreDisconnected) {
  CountingDialog dialog;
  EXPECT_TRUE(dialog.windowFlags() & Qt::BypassWindowManagerHint);
  // Null is accepted and adds no receiver: the next shift still restyles the dialog once.
  Manager::instance()->addOrvikDialogBase(nullptr);
  Manager::instance()->shiftStyle(Manager::BlueStyle);
  EXPECT_EQ(dialog.restyles.load(), 1);  // registered by its constructor

  // Registrations add up instead of being merged: with two of them one shift restyles twice, 1 + 2
  // = 3.
  Manager::instance()->addOrvikDialogBase(&dialog);
  Manager::instance()->shiftStyle(Manager::BlueStyle);
  EXPECT_EQ(dialog.restyles.load(), 3);

  {
    CountingDialog gone;
  }
  Manager::instance()->shiftStyle(Manager::WhiteStyle);  // a destroyed dialog is no receiver
  EXPECT_EQ(dialog.restyles.load(), 5);

  Manager::instance()->disconnectAllSignals();
  Manager::instance()->shiftStyle(Manager::BlackStyle);
  EXPECT_EQ(dialog.restyles.load(), 5);
}

TEST_F(StyleManagerTest, ShiftFromAWorkerThreadRestylesOnTheGuiThread) {
  CountingDialog first;
  CountingDialog second;
  std::thread worker([] { Manager::instance()->shiftStyle(Manager::WhiteStyle); });
  // After the join the emit is over, but the dialogs belong to this thread, so their restyling
  // still waits as queued events.
  worker.join();
  // Handling events while waiting is what lets the queued restylings run; without it the counts
  // would stay at 0 until the 20 seconds are up.
  const bool done = ql_test::waitUntil([&] { return first.restyles.load() == 1 && second.restyles.load() == 1; },
                                       std::chrono::seconds(20), [] { QCoreApplication::processEvents(); });
  ASSERT_TRUE(done);
  EXPECT_EQ(first.styleThread.load(), QThread::currentThread());
  EXPECT_EQ(second.styleThread.load(), QThread::currentThread());
  EXPECT_EQ(Manager::instance()->currentStyle(), Manager::WhiteStyle);
}

TEST_F(StyleManagerTest, EachRelayEmitsItsSignalOnceWithItsArguments) {
  Manager* m = Manager::instance().data();
  struct Case {
    const char* signal;
    std::function<void()> relay;
    QVariantList args;
  };
  // The id 4000000000 is above the signed 32-bit limit of 2147483647: squeezed through an int it
  // would come out as -294967296 and fail the comparison.
  const std::vector<Case> cases = {
      {"measureLabelSelected", [m] { m->areaMeasureLabelSelected(5); }, {5}},
      {"signalDeleteBuffers", [m] { m->deleteBuffers(QStringLiteral("云 a"), 4000000000u); }, {QStringLiteral("云 a"), 4000000000u}},
      {"signalDeleteVertexArrays", [m] { m->deleteVertexArrays(QStringLiteral("b"), 7u); }, {QStringLiteral("b"), 7u}},
      {"pointcloudRemoved", [m] { m->removePointCloudObject(-3); }, {-3}},
      {"signalErrorMessage", [m] { m->showErrorMessage(QStringLiteral("磁盘已满")); }, {QStringLiteral("磁盘已满")}},
      {"signalUpdateMappingPointSize", [m] { m->updateMappingPointSize(true, 9); }, {true, 9}},
      {"updatePerspectiveStateSignal", [m] { m->updatePerspectiveState(); }, {}},
      {"SectionThicknessUpdate", [m] { m->updateSectionThickness(QStringLiteral("s1"), 0.25); }, {QStringLiteral("s1"), 0.25}},
  };
  const QMetaObject* meta = m->metaObject();
  for (const Case& c : cases) {
    // One spy per signal of the manager: the relay must emit its own signal
    // and no other.
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    // Runs parallel to spies: names[s] belongs to spies[s]. Both are rebuilt for each case, so the
    // counts start at zero.
    std::vector<std::string> names;
    // Starting at methodOffset() leaves out inherited methods, such as QObject's destroyed signal.
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
      const QMetaMethod method = meta->method(i);
      if (method.methodType() != QMetaMethod::Signal) continue;
      // The leading 2 is the mark the SIGNAL() macro puts before a signature; the string form of
      // the spy needs it, as in 2signalErrorMessage(QString).
      spies.push_back(std::make_unique<QSignalSpy>(m, ("2" + method.methodSignature()).constData()));
      names.push_back(method.name().toStdString());
    }
    c.relay();
    for (size_t s = 0; s < spies.size(); ++s) {
      if (names[s] != c.signal) {
        EXPECT_EQ(spies[s]->count(), 0) << c.signal << " relay also emitted " << names[s];
        continue;
      }
      ASSERT_EQ(spies[s]->count(), 1) << c.signal;
      const QVariantList got = spies[s]->at(0);
      ASSERT_EQ(got.size(), c.args.size()) << c.signal;
      for (int a = 0; a < got.size(); ++a) EXPECT_EQ(got.at(a), c.args.at(a)) << c.signal << " argument " << a;
    }
  }
}

TEST(StyleManagerMeta, SignalsKeepTheirOrderTypesAndParameterNames) {
  const std::vector<std::string> expected = {
      "themeStyleShift()",
      "measureLabelSelected(int uuid)",
      "updatePerspectiveStateSignal()",
      "SectionThicknessUpdate(QString name,double thick)",
      "updateCloudPointSizeSignal()",
      "signalDeleteVertexArrays(QString objname,uint id)",
      "signalDeleteBuffers(QString objname,uint id)",
      "pointcloudRemoved(int uuid)",
      "signalErrorMessage(QString mes)",
      "signalUpdateMappingPointSize(bool,int)",
  };
  const QMetaObject& meta = Manager::staticMetaObject;
  std::vector<std::string> got;
  for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
    const QMetaMethod method = meta.method(i);
    if (method.methodType() != QMetaMethod::Signal) continue;
    std::string text = method.name().toStdString() + "(";
    const auto types = method.parameterTypes();
    const auto names = method.parameterNames();
    for (int p = 0; p < types.size(); ++p) {
      if (p) text += ",";
      text += types.at(p).toStdString();
      // An unnamed parameter contributes its type alone, which is how (bool,int) arises in the
      // last expected entry.
      if (!names.at(p).isEmpty()) text += " " + names.at(p).toStdString();
    }
    got.push_back(text + ")");
  }
  EXPECT_EQ(got, expected);
  const int slot = KT::Widgets::OrvikDialogBase::staticMetaObject.indexOfSlot("onInitStyleSheet()");
  // indexOfSlot gives -1 for an unknown slot, and an index below the offset would mean an
  // inherited one, so this shows that the dialog class itself declares it.
  EXPECT_GE(slot, KT::Widgets::OrvikDialogBase::staticMetaObject.methodOffset());
}
