/*
 * Checks the single manager object that carries log text, progress, clouds, poses and unpause
 * requests between worker threads and the application thread. The death test looks at a manager
 * made before any application object exists; the other tests share the manager of this process.
 * Worker threads call its update methods or emit its signals, queued connections take the values
 * across, and the tests wait until they have arrived. Since the manager outlives each test, state
 * left by one is visible to the next.
 */
#include "run/qltransmissionmanager.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <QMetaObject>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>

#include "RunTestSupport.h"

using run_test::ensureQtApp;
using run_test::waitFor;

namespace {

using PoseMap = std::map<int, Eigen::Matrix4d>;

// Calls instance() from eight threads released together; exit code 0 when all
// got the same manager.
int instanceRaceExitCode() {
  // Holds the threads back until all eight are started. Without it the first could have made the
  // manager before the last one runs, and nothing would race.
  std::atomic<bool> go{false};
  // Sized in advance so that each thread writes only its own slot and needs no lock; the joins
  // make the writes visible to the loop that reads them.
  std::vector<QLTransmissionManager*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      seen[i] = QLTransmissionManager::instance();
    });
  go = true;
  for (auto& t : threads) t.join();
  for (auto* m : seen)
    if (m == nullptr || m != seen[0]) return 1;
  return 0;
}

}  // namespace

// The child's exit code names the failed check: 1 the race, 2 an application that already existed,
// 3 an unpause request at the start, 4 a second manager, 5 the wrong thread. It leaves through
// _Exit, which runs no static destructors or exit handlers that could change the code.
TEST(QLTransmissionManagerDeathTest, FirstInstanceFromEightThreadsWithoutApplicationIsOneObject) {
  // This style starts the test binary anew for the child. A plain fork would inherit a manager
  // made by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process, so the manager does not exist yet and no application object either.
  EXPECT_EXIT(
      {
        if (QCoreApplication::instance()) std::_Exit(2);
        if (instanceRaceExitCode() != 0) std::_Exit(1);
        QLTransmissionManager* manager = QLTransmissionManager::instance();
        if (manager->getIsUnpause()) std::_Exit(3);
        // Made on a worker thread before the application existed, it still
        // ends up in the application thread.
        QCoreApplication* app = ensureQtApp();
        if (QLTransmissionManager::instance() != manager) std::_Exit(4);
        if (manager->thread() != app->thread()) std::_Exit(5);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(QLTransmissionManager, InstanceFromEightThreadsReturnsOneObject) {
  ensureQtApp();
  // Fetched before the race, so the eight threads have to find this very object and not merely
  // agree among themselves.
  QLTransmissionManager* manager = QLTransmissionManager::instance();
  EXPECT_EQ(instanceRaceExitCode(), 0);
  EXPECT_EQ(QLTransmissionManager::instance(), manager);
  EXPECT_EQ(manager->thread(), QCoreApplication::instance()->thread());
}

TEST(QLTransmissionManager, EachUnpauseRequestIsSeenOnce) {
  ensureQtApp();
  QLTransmissionManager* manager = QLTransmissionManager::instance();
  manager->getIsUnpause();  // drop a request left by an earlier test

  // Requests are a flag, not a count: two calls before a read give one true, and the read clears
  // it.
  manager->slotAlgorithmThreadUnpause();
  manager->slotAlgorithmThreadUnpause();
  EXPECT_TRUE(manager->getIsUnpause());
  EXPECT_FALSE(manager->getIsUnpause());

  // The signal reaches the slot through the manager's own connection, directly
  // on the application thread and queued from a worker thread.
  emit manager->sendAlgorithmThreadUnpause();
  // No waiting is needed: emitted on the manager's own thread, the signal runs the slot before
  // emit returns.
  EXPECT_TRUE(manager->getIsUnpause());
  std::thread worker([manager] { emit manager->sendAlgorithmThreadUnpause(); });
  // The join only makes sure that the call is queued. The slot runs later, when this thread
  // handles its events.
  worker.join();
  bool seen = false;
  // Reading clears the request, so the predicate keeps a true answer in seen; evaluated once more,
  // it would otherwise turn false again.
  EXPECT_TRUE(waitFor([&] { return seen = seen || manager->getIsUnpause(); }));
  EXPECT_FALSE(manager->getIsUnpause());
}

TEST(QLTransmissionManager, SignalsFromWorkerThreadsArriveInTheReceivingThread) {
  QCoreApplication* app = ensureQtApp();
  // A queued connection copies its arguments through the meta-type system, and a call with an
  // unregistered type is dropped. The name has to match the one in the signal's signature.
  qRegisterMetaType<PoseMap>("std::map<int,Eigen::Matrix4d>");  // the host's part for signal 4
  QLTransmissionManager* manager = QLTransmissionManager::instance();

  QSignalSpy percent_spy(manager, &QLTransmissionManager::sendPercentData);
  QSignalSpy log_spy(manager, &QLTransmissionManager::sendLogData);
  QSignalSpy rgb_spy(manager, &QLTransmissionManager::sendPointCloudData);
  QSignalSpy track_spy(manager, &QLTransmissionManager::sendTrackCloudData);
  ASSERT_TRUE(percent_spy.isValid());
  ASSERT_TRUE(rgb_spy.isValid());
  ASSERT_TRUE(track_spy.isValid());

  // The host's receiver lives in the application thread.
  QObject receiver;
  std::set<QThread*> receiving_threads;
  int percent = -1;
  QString log;
  pcl::PointCloud<pcl::PointXYZRGB>::Ptr rgb_received;
  pcl::PointCloud<pcl::PointXYZI>::Ptr track_received;
  PoseMap poses_received;
  int arrivals = 0;
  // Called after the value is stored, so five arrivals mean that all five values are in place. The
  // handlers run in the receiver's thread, hence no lock.
  auto note = [&] {
    receiving_threads.insert(QThread::currentThread());
    ++arrivals;
  };
  // Passing receiver as context makes the lambda run in the receiver's thread; without it, it
  // would run directly in the emitting worker. The connections also end with receiver, so no
  // lambda keeps references to these locals.
  QObject::connect(manager, &QLTransmissionManager::sendPercentData, &receiver, [&](int v) { percent = v; note(); });
  QObject::connect(manager, &QLTransmissionManager::sendLogData, &receiver, [&](QString t) { log = t; note(); });
  QObject::connect(manager, &QLTransmissionManager::sendPointCloudData, &receiver,
                   [&](pcl::PointCloud<pcl::PointXYZRGB>::Ptr c) { rgb_received = c; note(); });
  QObject::connect(manager, &QLTransmissionManager::sendTrackCloudData, &receiver,
                   [&](pcl::PointCloud<pcl::PointXYZI>::Ptr c) { track_received = c; note(); });
  QObject::connect(manager, &QLTransmissionManager::signalUpdatePointCloudPosition, &receiver,
                   [&](const PoseMap& m) { poses_received = m; note(); });

  auto rgb = std::make_shared<pcl::PointCloud<pcl::PointXYZRGB>>();
  rgb->resize(3);
  auto track = std::make_shared<pcl::PointCloud<pcl::PointXYZI>>();
  track->resize(2);
  PoseMap poses;
  poses[4] = Eigen::Matrix4d::Identity();
  poses[4](0, 3) = 1.5;

  // Kept only to be compared: the QThread object that Qt makes for a std::thread does not outlive
  // that thread.
  QThread* worker_thread = nullptr;
  std::thread worker([&] {
    worker_thread = QThread::currentThread();
    QLTransmissionManager* m = QLTransmissionManager::instance();
    m->updateLogData(QStringLiteral("Mapping"));
    m->updatePercentData(42);
    m->updatePointCloudData(rgb);
    m->updateTrackCloudData(track);
    m->updatePointCloudPosition(poses);
  });
  worker.join();
  ASSERT_TRUE(waitFor([&] { return arrivals == 5; }));

  EXPECT_EQ(receiving_threads, std::set<QThread*>{app->thread()});
  EXPECT_NE(worker_thread, app->thread());
  EXPECT_EQ(percent, 42);
  EXPECT_EQ(log, QStringLiteral("Mapping"));
  EXPECT_EQ(rgb_received, rgb);  // the same cloud, shared
  EXPECT_EQ(track_received, track);
  ASSERT_EQ(poses_received.count(4), 1u);
  EXPECT_EQ(poses_received[4](0, 3), 1.5);

  // The spies record in the emitting thread, so their lists are read only after the join. A count
  // of one shows that each update call emits its signal once.
  ASSERT_EQ(percent_spy.count(), 1);
  EXPECT_EQ(percent_spy.at(0).at(0).toInt(), 42);
  ASSERT_EQ(log_spy.count(), 1);
  EXPECT_EQ(log_spy.at(0).at(0).toString(), QStringLiteral("Mapping"));
  EXPECT_EQ(rgb_spy.count(), 1);
  EXPECT_EQ(track_spy.count(), 1);
}

TEST(QLTransmissionManager, MetaObjectNamesTheClassAndItsSixSignals) {
  QLTransmissionManager* manager = QLTransmissionManager::instance();
  // qt_metacast yields the object for its own class and its bases, and null for any other name, so
  // the QThread line shows that the manager is no thread itself.
  EXPECT_EQ(manager->qt_metacast("QLTransmissionManager"), manager);
  EXPECT_EQ(manager->qt_metacast("QObject"), static_cast<void*>(static_cast<QObject*>(manager)));
  EXPECT_EQ(manager->qt_metacast("QThread"), nullptr);
  EXPECT_STREQ(manager->metaObject()->className(), "QLTransmissionManager");

  const QMetaObject& mo = QLTransmissionManager::staticMetaObject;
  struct Case {
    const char* signature;
    int index;
  };
  const Case cases[] = {
      {"sendPointCloudData(pcl::PointCloud<pcl::PointXYZRGB>::Ptr)", 0},
      {"sendTrackCloudData(pcl::PointCloud<pcl::PointXYZI>::Ptr)", 1},
      {"sendLogData(QString)", 2},
      {"sendPercentData(int)", 3},
      {"signalUpdatePointCloudPosition(std::map<int,Eigen::Matrix4d>)", 4},
      {"sendAlgorithmThreadUnpause()", 5},
  };
  // The offset skips the inherited methods. Six are left, all of them signals, so the slot for
  // unpausing is not known to the meta-object and cannot be connected by name.
  EXPECT_EQ(mo.methodCount() - mo.methodOffset(), 6);
  for (const auto& c : cases) {
    // Lookup compares text with the normalized form kept in the meta-object, so spacing or const
    // references written differently would otherwise miss.
    const QByteArray normalized = QMetaObject::normalizedSignature(c.signature);
    EXPECT_EQ(mo.indexOfSignal(normalized.constData()) - mo.methodOffset(), c.index) << c.signature;
  }
  // The pointer types are registered under the names the signals carry, so
  // queued connections can copy them.
  EXPECT_NE(QMetaType::type("pcl::PointCloud<pcl::PointXYZRGB>::Ptr"), QMetaType::UnknownType);
  EXPECT_NE(QMetaType::type("pcl::PointCloud<pcl::PointXYZI>::Ptr"), QMetaType::UnknownType);
  EXPECT_NE(QMetaType::type("Eigen::Matrix4d"), QMetaType::UnknownType);
}
