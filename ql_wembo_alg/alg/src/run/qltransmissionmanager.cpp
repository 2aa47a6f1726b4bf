/*
 * Relays the job's texts, percentages and clouds to the host as Qt signals and carries the host's
 * requests back as atomic flags. The update methods emit on the calling thread, so any hop to
 * another thread is left to the signal's connection. The setters store a flag that the job polls
 * through the getters. Cancel and unpause also notify run_signal, so a waiting thread looks at its
 * condition again.
 */
#include "run/qltransmissionmanager.h"

#include "wembo_refine/mapping_run_state.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

#include "common/QtApplicationThread.h"

QLTransmissionManager* QLTransmissionManager::instance() {
  static QMutex mutex;
  static QLTransmissionManager* manager = nullptr;
  // Covers creation and the move alike, so two threads making the first call together cannot build
  // two objects.
  QMutexLocker lock(&mutex);
  if (!manager) {
    manager = new QLTransmissionManager();
    // Created before the application object, possibly on a short-lived worker
    // thread: leave it without thread affinity so that a later call can put it
    // into the application thread.
    ql::common::detachFromThreadWithoutApplication(manager);
  }
  ql::common::moveToApplicationThread(manager);
  return manager;
}

QLTransmissionManager::QLTransmissionManager() : QObject(nullptr) {
  // A queued connection copies its arguments into an event, which needs these types known to the
  // meta-type system by name.
  qRegisterMetaType<pcl::PointCloud<pcl::PointXYZI>::Ptr>("pcl::PointCloud<pcl::PointXYZI>::Ptr");
  qRegisterMetaType<pcl::PointCloud<pcl::PointXYZRGB>::Ptr>("pcl::PointCloud<pcl::PointXYZRGB>::Ptr");
  qRegisterMetaType<Eigen::Matrix4d>("Eigen::Matrix4d");
  // Emitted from the object's own thread, the slot runs at once; from another thread it is queued
  // and runs when that thread's event loop gets to it.
  connect(this, &QLTransmissionManager::sendAlgorithmThreadUnpause, this,
          &QLTransmissionManager::slotAlgorithmThreadUnpause, Qt::AutoConnection);
}

QLTransmissionManager::~QLTransmissionManager() = default;

void QLTransmissionManager::updateLogData(QString text) { emit sendLogData(text); }

void QLTransmissionManager::updatePercentData(int percent) { emit sendPercentData(percent); }

void QLTransmissionManager::updatePointCloudData(pcl::PointCloud<pcl::PointXYZRGB>::Ptr cloud) {
  emit sendPointCloudData(cloud);
}

void QLTransmissionManager::updateTrackCloudData(pcl::PointCloud<pcl::PointXYZI>::Ptr cloud) {
  emit sendTrackCloudData(cloud);
}

void QLTransmissionManager::updatePointCloudPosition(const std::map<int, Eigen::Matrix4d>& matrixdata) {
  emit signalUpdatePointCloudPosition(matrixdata);
}

void QLTransmissionManager::setProcessState(bool state) {
  // Stored before the notify, so a woken thread reads the new value.
  process_state.store(state);
  run_signal.notify();  // a cancel ends the job's waits at once
}

bool QLTransmissionManager::getProcessState() const { return process_state.load(); }

void QLTransmissionManager::setIsQueueMode(bool mode) { queue_mode.store(mode); }

bool QLTransmissionManager::getIsQueueMode() const { return queue_mode.load(); }

void QLTransmissionManager::slotAlgorithmThreadUnpause() {
  qDebug() << "Continue execution";
  unpause_requested.store(true);
  run_signal.notify();
}

// Reads and clears in one step, so a request is handed to one caller only, and none is lost
// between a read and a reset. Two requests before a poll count as one.
bool QLTransmissionManager::getIsUnpause() { return unpause_requested.exchange(false); }
