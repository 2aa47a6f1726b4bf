/*
 * Holds the bodies of two cooperating threads and the state they share. mappingThread polls the
 * host, fetches scan data and runs the mapping step, or saves the map and ends; localMapThread
 * waits for mapRefreshPending and rebuilds the downsampled local map and its search structure from
 * stored key frames. The refresh flag and the rebuild are handled under mapMutex, while
 * mappingState is atomic. Saved and failed are end states: setMappingState does not leave them,
 * and a failure in one thread stops the other through that state.
 */
#include "mapping/MAPOptimization.h"

#include <pcl/common/transforms.h>

#include <QtCore/QString>

#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "gtsam/ISAM2Params.h"
#include "mapping/LocalMapSearch.h"
#include "platform_win/Memory.h"
#include "qlslam_mapper/QLOldTransmissionManager.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

MAPOptimization::MAPOptimization()
    : params(ParamServer::instance()),
      preprocess(std::make_unique<DataPreprocess>()),
      cloudKeyPositions(new pcl::PointCloud<pcl::PointXYZI>),
      cloudKeyPoses6D(new pcl::PointCloud<PointXYZIRPYT>),
      laserCloudLast(new pcl::PointCloud<pcl::PointXYZI>),
      laserCloudFarLast(new pcl::PointCloud<pcl::PointXYZI>),
      laserCloudLastDS(new pcl::PointCloud<pcl::PointXYZI>),
      laserCloudSurfFromMap(new pcl::PointCloud<pcl::PointXYZI>),
      laserCloudSurfFromMapDS(new pcl::PointCloud<pcl::PointXYZI>),
      kdtreeSurfFromMap(new pcl::KdTreeFLANN<pcl::PointXYZI>),
      scanContext(*params) {
  // The zero pose: no rotation, at the origin.
  mappedPoseFeedback.orientation.w = 1.0;
  setMappingState(kStateRunning);
  gtsam::ISAM2Params isam_params;
  isam_params.relinearizeThreshold = 0.1;
  // iSAM2 checks for relinearisation on every update, and only variables whose change exceeds the
  // threshold above are relinearised.
  isam_params.relinearizeSkip = 1;
  isamSolver = std::make_unique<gtsam::ISAM2>(isam_params);
  raiseNeighbourCounts();
  // Stage 5, progress 1, 0 seconds: written once per run.
  writeSharedStatusText(sharedStatusText, "5,1,0");
}

MAPOptimization::~MAPOptimization() {
  // Both thread bodies work on members of this object, so they must have returned before it is
  // destroyed.
  isamSolver.reset();
  releaseSharedStatusText(sharedStatusText);
}

// Changes the state unless a rule forbids it. A pending save cannot be undone by a step that
// reports processing or running, but it can still become saved or failed.
void MAPOptimization::setMappingState(int state) {
  int current = mappingState.load();
  while (true) {
    if (current == kStateSaved || current == kStateFailed) return;
    if (current == kStateSave && (state == kStateProcessing || state == kStateRunning)) return;
    // When another thread changed the state in between, the exchange reloads current, and the
    // rules above are tested again on the new value.
    if (mappingState.compare_exchange_weak(current, state)) return;
  }
}

void MAPOptimization::sendFinish() {
  // exchange returns the old value, so only the first caller sends the message, whichever thread
  // it is on.
  if (!finishSent.exchange(true)) QLOldTransmissionManager::instance()->updateLogData(QStringLiteral("finish"));
}

// Called from the catch blocks of both threads. The first end state stands: a failure after saving
// is logged but changes nothing.
void MAPOptimization::failRun(const char* thread, const char* why) {
  QLSLAM_LOG << thread << "failed:" << why;
  const int before = mappingState.load();
  if (before == kStateSaved || before == kStateFailed) return;
  // Forced: an end state reached by a failure is final.
  mappingState.store(kStateFailed);
  sendFinish();
}

// Runs after each fetch for as long as there is no key frame, so the lists are replaced, not
// appended to. Entry i of controlPointPairs belongs to mark i.
void MAPOptimization::readMarksAndControlPoints() {
  MarksInfo = preprocess->getMarksInfo();
  if (!params->ControlEnableFlag) return;
  controlPointPairs.assign(MarksInfo.size(), ControlPointPair{});
  for (std::size_t i = 0; i < MarksInfo.size(); ++i) controlPointPairs[i].markTime = MarksInfo[i].timestamp;
  ControlPoints_TruthValue = preprocess->getMarkPoses();
  if (ControlPoints_TruthValue.empty()) {
    // Without true positions the feature is turned off in the shared parameters, so later calls
    // stop right after reading the marks.
    params->ControlEnableFlag = false;
    return;
  }
  const std::size_t n = ControlPoints_TruthValue.size();
  QLSLAM_LOG << " ControlPoints_TruthValue.size(): " << static_cast<qulonglong>(n);
  // A full square table, so the distance between two points can be looked up with the indices in
  // either order.
  controlPointDistances.assign(n, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      controlPointDistances[i][j] = pointsDistance(ControlPoints_TruthValue[i], ControlPoints_TruthValue[j]);
}

void MAPOptimization::mappingThread() {
  try {
    if (mappingState.load() == kStateSaved) return;
    QLOldTransmissionManager* host = QLOldTransmissionManager::instance();
    bool first_fetch_done = false;
    while (true) {
      // A failure set by the other thread, or by the previous pass, ends the loop here; a
      // completed save ends it at the bottom.
      if (mappingState.load() == kStateFailed) return;
      QLSLAM_LOG << "mappingThread";
      ql::platform::win::MEMORYSTATUSEX memory;
      if (ql::platform::win::GlobalMemoryStatusEx(&memory))
        QLSLAM_LOG << "Free physical memory: " << static_cast<double>(memory.ullAvailPhys) / 1024.0 / 1024.0 << " M ";
      // The host's process state leads to a save, or in queue mode to failure without one. It is
      // handled before the state is read below, so the same pass already acts on it and fetches no
      // further scan.
      if (host->getProcessState()) {
        if (host->getIsQueueMode()) {
          setMappingState(kStateFailed);
          sendFinish();
        } else {
          setMappingState(kStateSave);
        }
      }
      host->updatePercentData(preprocess->runPercent);
      // Read once, so both branches decide on the same value even if another thread changes the
      // state meanwhile.
      const int state = mappingState.load();
      if (state == kStateSave) {
        const bool saved = autoMapSave();
        setMappingState(saved ? kStateSaved : kStateFailed);
        sendFinish();
      } else if (state == kStateRunning) {
        if (cloudKeyPositions->empty()) {
          // The first fetch happens once; a first scan that makes no key
          // frame is followed by the next scans, fed back the zero pose.
          cloudInfo = first_fetch_done ? preprocess->getNextData(mappedPoseFeedback) : preprocess->getPreData();
          first_fetch_done = true;
          readMarksAndControlPoints();
        } else {
          cloudInfo = preprocess->getNextData(mappedPoseFeedback);
        }
        mappingProcess();
      }
      if (mappingState.load() == kStateSaved) return;
    }
  } catch (const std::exception& e) {
    failRun("mappingThread", e.what());
  } catch (...) {
    failRun("mappingThread", "unknown exception");
  }
}

void MAPOptimization::localMapThread() {
  // The mapping step waits for a map refresh only while this body runs.
  localMapRunning.store(true);
  // Clears the flag on every way out. It is declared outside the try block, so after an exception
  // the failed state is set before the flag drops.
  struct Stopped {
    std::atomic<bool>& running;
    ~Stopped() { running.store(false); }
  } stopped{localMapRunning};
  try {
    while (!isEndState(mappingState.load())) {
      // Sleeping before the lock is taken leaves the mutex free between polls for the mapping
      // step.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::lock_guard<std::mutex> lock(mapMutex);
      if (mapRefreshPending) {
        if (!cloudKeyPositions->empty()) rebuildLocalMap();
        // Cleared after the rebuild and under the same lock, so a cleared flag means the new map
        // is complete. It is cleared without key frames too, or the request would stay pending.
        mapRefreshPending = false;
      }
    }
  } catch (const std::exception& e) {
    failRun("localMapThread", e.what());
  } catch (...) {
    failRun("localMapThread", "unknown exception");
  }
}

// Picks how many key frames form the map from the mean range of the scan; the first bound that
// fits wins. With submap_nub = 10 the doubled counts are 20, 60 and 40 for the three bounds, and
// beyond them the general search number is doubled. The caller holds mapMutex.
void MAPOptimization::rebuildLocalMap() {
  const ParamServer& p = *params;
  const float m = scanMeanRange;
  int n = p.surroundingKeyframeSearchnum;
  if (m <= p.spec_2d)
    n = p.submap_nub;
  else if (m <= p.dis_s)
    n = p.submap_nub + 20;
  else if (m <= p.dis_m)
    n = 2 * p.submap_nub;
  n *= 2;

  pcl::PointCloud<pcl::PointXYZI>::Ptr positions(new pcl::PointCloud<pcl::PointXYZI>);
  const auto take = [&](std::int32_t index) {
    if (index >= 0 && static_cast<std::size_t>(index) < cloudKeyPositions->size())
      positions->push_back(cloudKeyPositions->points[static_cast<std::size_t>(index)]);
  };
  const std::size_t admitted = localMapKeyIndices.size();
  // Takes the last n entries, newest first: with 100 admitted and n = 60, positions 99 down to 40.
  // Testing n >= 0 first keeps a negative value from becoming huge in the cast.
  if (n >= 0 && admitted >= static_cast<std::size_t>(n)) {
    for (std::size_t k = 0; k < static_cast<std::size_t>(n); ++k) take(localMapKeyIndices[admitted - 1 - k]);
  } else {
    for (const std::int32_t index : localMapKeyIndices) take(index);
  }
  extractCloud(positions, n);
}

void MAPOptimization::extractCloud(pcl::PointCloud<pcl::PointXYZI>::Ptr keyPositions, int count) {
  const ParamServer& p = *params;
  laserCloudSurfFromMap->clear();
  int used = 0;
  for (const pcl::PointXYZI& position : keyPositions->points) {
    // Skipped entries count as well, and a count of zero or less leaves the map empty.
    if (used++ >= count) break;
    // The intensity of a key position carries the index of its key frame. It must be valid in both
    // the cloud list and the pose list, or the entry is passed over.
    const long k = std::lround(std::trunc(position.intensity));
    if (k < 0 || static_cast<std::size_t>(k) >= keyFrameClouds.size() ||
        static_cast<std::size_t>(k) >= cloudKeyPoses6D->size())
      continue;
    *laserCloudSurfFromMap +=
        *transformKeyFrameCloud(keyFrameClouds[static_cast<std::size_t>(k)], cloudKeyPoses6D->points[static_cast<std::size_t>(k)]);
  }

  const float m = scanMeanRange;
  float leaf = p.submap_li * p.submap_surf_d;
  if (m < p.submap_ss)
    leaf = p.submap_surf_d;
  else if (m < p.submap_lr)
    leaf = p.submap_mi * p.submap_surf_d;
  // Rounds the leaf size to whole hundredths: 0.124 becomes 0.12.
  leaf = std::round(leaf / 0.01f) * 0.01f;
  downsampleShared(laserCloudSurfFromMap, leaf, *laserCloudSurfFromMapDS);
  // The matching's search tree is built here, on this thread, for the new
  // version, so the mapping step finds it ready (and PCL's tree of the same
  // cloud, which nothing searches, is not built as well).
  ++localMapVersion;
  if (!localMapSearch) localMapSearch = std::make_shared<LocalMapSearch>();
  localMapSearch->prepare(*laserCloudSurfFromMapDS, localMapVersion);
  QLSLAM_LOG << "laserCloudSurfFromMapDS-------------" << static_cast<qulonglong>(laserCloudSurfFromMapDS->size());
}

pcl::PointCloud<pcl::PointXYZI>::Ptr MAPOptimization::transformKeyFrameCloud(
    pcl::PointCloud<pcl::PointXYZI>::Ptr cloud, const PointXYZIRPYT& pose) {
  return transformKeyFrameCloud(std::move(cloud), pose, submapRangeMax);
}

pcl::PointCloud<pcl::PointXYZI>::Ptr MAPOptimization::transformKeyFrameCloud(
    pcl::PointCloud<pcl::PointXYZI>::Ptr cloud, const PointXYZIRPYT& pose, double rangeMax) {
  pcl::PointCloud<pcl::PointXYZI>::Ptr out(new pcl::PointCloud<pcl::PointXYZI>);
  const Eigen::Affine3f t = pcl::getTransformation(pose.x, pose.y, pose.z, pose.roll, pose.pitch, pose.yaw);
  const float range_max = static_cast<float>(rangeMax);
  out->reserve(cloud->size());
  for (const pcl::PointXYZI& point : cloud->points) {
    // The range is tested on the point before it is moved, so the limit refers to the key frame's
    // own origin. The negated comparison also drops points whose range is NaN.
    if (!(pointRange(point) <= range_max)) continue;
    pcl::PointXYZI moved;
    moved.getVector3fMap() = t * point.getVector3fMap();
    moved.intensity = point.intensity;
    out->push_back(moved);
  }
  out->height = 1;
  out->width = static_cast<std::uint32_t>(out->size());
  return out;
}

}  // namespace ql::qlslam_mapper
