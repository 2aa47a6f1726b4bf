/*
 * Checks the manager that carries progress, log lines and point clouds out of the mapping code as
 * Qt signals. The death tests run in processes of their own, because they depend on which thread
 * first asks for the instance and on whether an application object exists. The other tests share
 * one manager and one application within the test process, so they disconnect what they connected
 * or reset the flags they changed. Between them they cover the signal table, queued delivery to
 * another thread, and the log line tied to the unpause signal.
 */
#include "qlslam_mapper/QLOldTransmissionManager.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaMethod>
#include <QtCore/QMetaType>
#include <QtCore/QThread>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QlslamMessageCapture.h"

namespace {

// The application object of this test process, made once.
QCoreApplication* managerTestApp() {
  // QCoreApplication keeps referring to argc and argv for as long as it lives, so these must be
  // static and not locals.
  static int argc = 1;
  static char name[] = "qlslam_mapper_tests";
  static char* argv[] = {name, nullptr};
  // Takes over an application that already exists, since Qt allows one per process. The
  // initialiser runs on the first call, and the thread making that call becomes the application
  // thread.
  static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return app;
}

// Requests the instance from a thread that has finished by the time this returns. The join also
// makes the write to manager visible to the caller.
QLOldTransmissionManager* instanceFromWorkerThread() {
  QLOldTransmissionManager* manager = nullptr;
  std::thread worker([&] { manager = QLOldTransmissionManager::instance(); });
  worker.join();
  return manager;
}

}  // namespace

TEST(QLOldTransmissionManagerDeathTest, FirstInstanceOnAWorkerThreadLivesInTheApplicationThread) {
  // The threadsafe style starts the test binary again for the child, so a manager created by an
  // earlier test is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fresh process: the manager does not exist yet.
  EXPECT_EXIT(
      {
        QCoreApplication* app = managerTestApp();
        QLOldTransmissionManager* manager = instanceFromWorkerThread();
        if (!manager) std::_Exit(1);
        if (manager->thread() != app->thread()) std::_Exit(2);
        if (QLOldTransmissionManager::instance() != manager) std::_Exit(3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(QLOldTransmissionManagerDeathTest, WorksWithoutAnApplication) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 1 means an application already existed, 2 that the instance was missing or not
  // unique, 3 that a signal or flag gave another value. The lambdas are connected without a
  // receiver object, so they run inside the update calls and no event loop is needed before the
  // comparison.
  EXPECT_EXIT(
      {
        if (QCoreApplication::instance()) std::_Exit(1);
        QLOldTransmissionManager* manager = instanceFromWorkerThread();
        if (!manager || QLOldTransmissionManager::instance() != manager) std::_Exit(2);
        QString got;
        int percent = -1;
        QObject::connect(manager, &QLOldTransmissionManager::sendLogData, [&](QString text) { got = text; });
        QObject::connect(manager, &QLOldTransmissionManager::sendPercentData, [&](int p) { percent = p; });
        manager->updateLogData("finish");
        manager->updatePercentData(42);
        manager->setProcessState(true);
        if (got != "finish" || percent != 42 || !manager->getProcessState() || manager->getIsQueueMode()) std::_Exit(3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(QLOldTransmissionManager, MetaObjectListsTheFiveSignalsInOrder) {
  managerTestApp();
  QLOldTransmissionManager* manager = QLOldTransmissionManager::instance();
  const QMetaObject* meta = manager->metaObject();
  struct Expected {
    const char* name;
    std::vector<std::string> types;
  };
  // The names are compared as text, so a type counts as spelled in the signal's declaration: an
  // alias such as PointType stays an alias here.
  const Expected expected[] = {
      {"sendPointCloudData", {"pcl::PointCloud<pcl::PointXYZRGB>::Ptr"}},
      {"sendTrackCloudData", {"pcl::PointCloud<PointType>::Ptr"}},
      {"sendLogData", {"QString"}},
      {"sendPercentData", {"int"}},
      {"sendAlgorithmThreadUnpause", {}},
  };
  // methodOffset skips what QObject contributes, leaving the methods the class declares itself.
  // The assertion guards the loop, which indexes by the expected count, and it also fails if a
  // slot or an invokable method is added.
  ASSERT_EQ(meta->methodCount() - meta->methodOffset(), static_cast<int>(std::size(expected)));
  for (int i = 0; i < static_cast<int>(std::size(expected)); ++i) {
    const QMetaMethod m = meta->method(meta->methodOffset() + i);
    SCOPED_TRACE(i);
    EXPECT_EQ(m.methodType(), QMetaMethod::Signal);
    EXPECT_EQ(m.name().toStdString(), expected[i].name);
    std::vector<std::string> types;
    for (const QByteArray& t : m.parameterTypes()) types.push_back(t.toStdString());
    EXPECT_EQ(types, expected[i].types);
    // Every argument type is known to the meta-type system, for queued delivery.
    for (const std::string& t : types) EXPECT_NE(QMetaType::type(t.c_str()), QMetaType::UnknownType) << t;
  }
}

TEST(QLOldTransmissionManager, QueuedTrackCloudArrivesAsTheSamePointer) {
  managerTestApp();
  QLOldTransmissionManager* manager = QLOldTransmissionManager::instance();
  QThread receiver_thread;
  QObject receiver;
  // A queued slot runs in the thread its receiver belongs to, so moving the receiver decides where
  // the lambda is executed.
  receiver.moveToThread(&receiver_thread);
  std::mutex m;
  std::condition_variable cv;
  pcl::PointCloud<pcl::PointXYZI>::Ptr received;
  QThread* delivered_on = nullptr;
  // Queued delivery copies the argument into an event, which needs its type registered under the
  // name in the signal. The copied shared pointer still refers to the same cloud.
  const QMetaObject::Connection connection = QObject::connect(
      manager, &QLOldTransmissionManager::sendTrackCloudData, &receiver,
      [&](pcl::PointCloud<pcl::PointXYZI>::Ptr cloud) {
        std::lock_guard<std::mutex> lock(m);
        received = cloud;
        delivered_on = QThread::currentThread();
        cv.notify_all();
      },
      Qt::QueuedConnection);
  receiver_thread.start();
  pcl::PointCloud<pcl::PointXYZI>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZI>);
  cloud->push_back(pcl::PointXYZI(3.0f));
  manager->updateTrackCloudData(cloud);
  {
    std::unique_lock<std::mutex> lock(m);
    // The predicate covers a delivery that arrives before the wait begins. The 30 s limit turns a
    // lost signal into a failure instead of a hang, and EXPECT lets the clean-up below still run.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return received != nullptr; }));
  }
  // The manager outlives this test, so the connection to its locals has to go before they do.
  QObject::disconnect(connection);
  receiver_thread.quit();
  // The thread must have ended before its QThread is destroyed, as Qt aborts on a running one.
  // From here on the locals can be read without the lock.
  receiver_thread.wait();
  EXPECT_EQ(received, cloud);
  EXPECT_EQ(delivered_on, &receiver_thread);
}

TEST(QLOldTransmissionManager, UnpauseSignalLogsContinueExecutionAndKeepsTheFlags) {
  managerTestApp();
  QLOldTransmissionManager* manager = QLOldTransmissionManager::instance();
  for (const bool state : {false, true}) {
    manager->setProcessState(state);
    // The two flags get opposite values, so mixing them up or resetting one would be noticed in
    // either round.
    manager->setIsQueueMode(!state);
    // A new capture empties the shared store, so each round counts its own message.
    qlslam_test::QlslamMessageCapture capture;
    emit manager->sendAlgorithmThreadUnpause();
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "Continue execution");
    EXPECT_EQ(messages[0].type, QtDebugMsg);
    EXPECT_EQ(manager->getProcessState(), state);
    EXPECT_EQ(manager->getIsQueueMode(), !state);
  }
  // The manager is shared with the other tests in this process, so both flags go back to false.
  manager->setProcessState(false);
  manager->setIsQueueMode(false);
}
