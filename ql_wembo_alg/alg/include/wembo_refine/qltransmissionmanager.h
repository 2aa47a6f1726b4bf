// The process-wide Qt object through which the SLAM library and its host talk
// while a job runs: the job's threads hand it log texts, the progress
// percentage, live clouds and pose corrections, and it re-emits them as
// signals the host connects to. The host sets the cancel and queue-mode flags
// and asks a paused job to continue. Signals are emitted from worker threads
// while the object lives in the application thread, so receivers there get
// them through queued connections.
#pragma once

#include <atomic>
#include <map>

#include <Eigen/Core>
#include <QObject>
#include <QString>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT QLTransmissionManager : public QObject {
  Q_OBJECT

 public:
  // The one manager of the process, created on the first call from any thread
  // (also before a QCoreApplication exists) and never deleted. Once an
  // application object exists the manager is moved to its thread.
  static QLTransmissionManager* instance();

  ~QLTransmissionManager() override;

  void updateLogData(QString text);
  void updatePercentData(int percent);
  void updatePointCloudData(pcl::PointCloud<pcl::PointXYZRGB>::Ptr cloud);
  void updateTrackCloudData(pcl::PointCloud<pcl::PointXYZI>::Ptr cloud);
  // Key-frame index to its corrected 4x4 pose. A queued receiver needs the
  // host to register the map type itself.
  void updatePointCloudPosition(const std::map<int, Eigen::Matrix4d>& matrixdata);

  // Host: cancel request of the running job.
  void setProcessState(bool state);
  bool getProcessState() const;
  // Host: batch queue mode (no live preview).
  void setIsQueueMode(bool queue_mode);
  bool getIsQueueMode() const;

  // Host: continue after the job paused on a control-point error. Each request
  // is seen once by getIsUnpause.
  void slotAlgorithmThreadUnpause();
  // True when a continue request is pending; clears it in the same step.
  bool getIsUnpause();

 signals:
  void sendPointCloudData(pcl::PointCloud<pcl::PointXYZRGB>::Ptr);
  void sendTrackCloudData(pcl::PointCloud<pcl::PointXYZI>::Ptr);
  void sendLogData(QString);
  void sendPercentData(int);
  void signalUpdatePointCloudPosition(const std::map<int, Eigen::Matrix4d>& matrixdata);
  void sendAlgorithmThreadUnpause();

 private:
  QLTransmissionManager();

  std::atomic<bool> process_state{false};
  std::atomic<bool> queue_mode{false};
  std::atomic<bool> unpause_requested{false};
};
