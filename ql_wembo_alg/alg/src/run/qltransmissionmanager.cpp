#include "run/qltransmissionmanager.h"

#include "wembo_refine/mapping_run_state.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaType>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {

// Puts the manager into the application thread. Qt lets a thread only push an
// object it owns, or pull an object without thread affinity into itself, so a
// manager owned by another thread stays where it is until that thread or the
// application thread calls again.
void moveToApplicationThread(QLTransmissionManager* manager) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QThread* target = app->thread();
  QThread* owner = manager->thread();
  if (owner == target) return;
  QThread* current = QThread::currentThread();
  if (!owner) manager->moveToThread(current);  // pull the unowned manager first
  if (manager->thread() == current) manager->moveToThread(target);
}

}  // namespace

QLTransmissionManager* QLTransmissionManager::instance() {
  static QMutex mutex;
  static QLTransmissionManager* manager = nullptr;
  QMutexLocker lock(&mutex);
  if (!manager) {
    manager = new QLTransmissionManager();
    // Created before the application object, possibly on a short-lived worker
    // thread: leave it without thread affinity so that a later call can put it
    // into the application thread.
    if (!QCoreApplication::instance()) manager->moveToThread(nullptr);
  }
  moveToApplicationThread(manager);
  return manager;
}

QLTransmissionManager::QLTransmissionManager() : QObject(nullptr) {
  qRegisterMetaType<pcl::PointCloud<pcl::PointXYZI>::Ptr>("pcl::PointCloud<pcl::PointXYZI>::Ptr");
  qRegisterMetaType<pcl::PointCloud<pcl::PointXYZRGB>::Ptr>("pcl::PointCloud<pcl::PointXYZRGB>::Ptr");
  qRegisterMetaType<Eigen::Matrix4d>("Eigen::Matrix4d");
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

bool QLTransmissionManager::getIsUnpause() { return unpause_requested.exchange(false); }
