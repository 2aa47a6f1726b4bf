/*
 * Relays progress, log text and point clouds as Qt signals through one shared object, so the
 * sender needs no knowledge of the receivers. The update methods only emit; the two mode flags are
 * loaded and stored on their own, without the mutex, which guards just the creation and thread
 * move of the instance.
 */
#include "qlslam_mapper/QLOldTransmissionManager.h"

#include <QtCore/QDebug>
#include <QtCore/QMetaType>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>

#include "common/QtApplicationThread.h"

QLOldTransmissionManager* QLOldTransmissionManager::instance() {
  static QMutex mutex;
  static QLOldTransmissionManager* manager = nullptr;
  QMutexLocker lock(&mutex);
  if (!manager) {
    manager = new QLOldTransmissionManager();
    ql::common::detachFromThreadWithoutApplication(manager);
  }
  // Runs on every call, not just at creation, so a manager created earlier can still be moved by a
  // later call.
  ql::common::moveToApplicationThread(manager);
  return manager;
}

QLOldTransmissionManager::QLOldTransmissionManager() : QObject(nullptr) {
  // Queued connections copy their arguments through the meta-type system, so these pointer types
  // must be registered before a signal carrying them crosses threads.
  qRegisterMetaType<pcl::PointCloud<PointType>::Ptr>("pcl::PointCloud<PointType>::Ptr");
  qRegisterMetaType<pcl::PointCloud<pcl::PointXYZRGB>::Ptr>("pcl::PointCloud<pcl::PointXYZRGB>::Ptr");
  // With AutoConnection the slot runs directly when the signal is emitted in this object's thread,
  // and otherwise through that thread's event loop.
  connect(this, &QLOldTransmissionManager::sendAlgorithmThreadUnpause, this,
          &QLOldTransmissionManager::slotAlgorithmThreadUnpause, Qt::AutoConnection);
}

QLOldTransmissionManager::~QLOldTransmissionManager() = default;

bool QLOldTransmissionManager::getProcessState() const { return process_state.load(); }

void QLOldTransmissionManager::setProcessState(bool state) { process_state.store(state); }

bool QLOldTransmissionManager::getIsQueueMode() const { return queue_mode.load(); }

void QLOldTransmissionManager::setIsQueueMode(bool mode) { queue_mode.store(mode); }

void QLOldTransmissionManager::updateLogData(QString text) { emit sendLogData(text); }

void QLOldTransmissionManager::updatePercentData(int percent) { emit sendPercentData(percent); }

void QLOldTransmissionManager::updatePointCloudData(pcl::PointCloud<pcl::PointXYZRGB>::Ptr cloud) {
  emit sendPointCloudData(cloud);
}

void QLOldTransmissionManager::updateTrackCloudData(pcl::PointCloud<PointType>::Ptr cloud) {
  emit sendTrackCloudData(cloud);
}

void QLOldTransmissionManager::slotAlgorithmThreadUnpause() { qDebug() << "Continue execution"; }
