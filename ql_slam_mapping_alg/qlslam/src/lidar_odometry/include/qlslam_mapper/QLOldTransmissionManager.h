#pragma once
// The process-wide Qt object through which the legacy run talks to its host
// while it works: the map optimisation hands it log texts, the progress
// percentage, the live map cloud and the track cloud, and it re-emits them as
// signals the host connects to before it starts the run. The host sets the
// stop and queue-mode flags. Signals are emitted from the run's threads while
// the object lives in the application thread, so receivers elsewhere get them
// by queued connections (the cloud pointer types are registered for that).
#include <QtCore/QObject>
#include <QtCore/QString>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <atomic>

#include "qlslam_mapper_export.h"

class QLSLAM_MAPPER_EXPORT QLOldTransmissionManager : public QObject {
  Q_OBJECT

 public:
  // The point type of the track cloud; the signal's argument type is
  // registered under the name written with it.
  using PointType = pcl::PointXYZI;

  // The one manager of the process, created on the first call from any thread
  // (also before a QCoreApplication exists) and never deleted by the library.
  // Once an application object exists the manager is moved to its thread.
  static QLOldTransmissionManager* instance();

  // Host: stop request of the running job; read by the mapping thread on
  // every pass. The library never resets it.
  bool getProcessState() const;
  void setProcessState(bool state);
  // Host: queue mode (no live clouds; a stop ends the run without saving).
  bool getIsQueueMode() const;
  void setIsQueueMode(bool mode);

  void updateLogData(QString text);
  void updatePercentData(int percent);
  void updatePointCloudData(pcl::PointCloud<pcl::PointXYZRGB>::Ptr cloud);
  void updateTrackCloudData(pcl::PointCloud<PointType>::Ptr cloud);

  // Connected to sendAlgorithmThreadUnpause; only writes the debug message
  // "Continue execution" (the legacy run never pauses).
  void slotAlgorithmThreadUnpause();

 signals:
  void sendPointCloudData(pcl::PointCloud<pcl::PointXYZRGB>::Ptr cloud);
  void sendTrackCloudData(pcl::PointCloud<PointType>::Ptr cloud);
  void sendLogData(QString text);
  void sendPercentData(int percent);
  void sendAlgorithmThreadUnpause();

 private:
  QLOldTransmissionManager();
  ~QLOldTransmissionManager() override;

  std::atomic<bool> process_state{false};
  std::atomic<bool> queue_mode{false};
};
