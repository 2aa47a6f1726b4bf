// Loop closure: the loop thread's cycle finds a key frame recorded long
// enough before the newest one near its position, checks it with the
// descriptors and a registration of two local maps, and queues the accepted
// loops for the key-frame step, which adds them to the factor graph.
#include <pcl/common/eigen.h>
#include <pcl/common/transforms.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <thread>

#include "mapping/MAPOptimization.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

constexpr double kPi = M_PI;

// Into [-pi, pi] by one turn at most.
double wrapOnce(double a) {
  // One turn is enough for the difference of two angles that each lie in [-pi, pi], since it
  // cannot pass 2 pi: 3.5 becomes about -2.78. An input beyond 3 pi would still be out of range
  // afterwards.
  if (a > kPi) return a - 2.0 * kPi;
  if (a < -kPi) return a + 2.0 * kPi;
  return a;
}

}  // namespace

// RzRyRx applies roll first, then pitch, then yaw, the same convention as pcl::getTransformation.
// The poses built here and the matrices that performLoopClosure forms from the same fields
// therefore describe the same rotation.
gtsam::Pose3 MAPOptimization::keyPoseToPose3(const PointXYZIRPYT& pose) {
  return gtsam::Pose3(gtsam::Rot3::RzRyRx(static_cast<double>(pose.roll), static_cast<double>(pose.pitch),
                                          static_cast<double>(pose.yaw)),
                      gtsam::Point3(static_cast<double>(pose.x), static_cast<double>(pose.y),
                                    static_cast<double>(pose.z)));
}

// Exceptions are turned into a failed run here, because one that left a thread's function would
// end the whole process.
void MAPOptimization::loopThread() {
  try {
    if (!params->loopClosureEnableFlag) return;
    while (!isEndState(mappingState.load())) {
      // The lock is held for the pause as well as the search and is released at the end of each
      // pass, so whoever waits for loopMutex may wait for a full cycle.
      std::lock_guard<std::mutex> lock(loopMutex);
      // A save that held the lock while this cycle waited for it has
      // consumed the key frames: no cycle runs after it.
      if (isEndState(mappingState.load())) break;
      // loopfreq works as a period in seconds, not as a rate: 0.5 gives a pause of 500 ms. Zero or
      // a negative value gives no pause.
      const auto pause = static_cast<long long>(params->loopfreq * 1000.0f);
      if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
      detectLoopCandidate();
    }
  } catch (const std::exception& e) {
    failRun("loopThread", e.what());
  } catch (...) {
    failRun("loopThread", "unknown exception");
  }
}

// Runs with loopMutex held by loopThread. It copies the poses under mapMutex and then searches the
// copy, so the mapping side is blocked for short stretches. Each use of mapMutex has its own
// scope, because performLoopClosure locks the same mutex again.
void MAPOptimization::detectLoopCandidate() {
  const ParamServer& p = *params;
  const int N = p.historyKeyframeSearchNum;
  const double R = p.historyKeyframeSearchRadius;

  pcl::PointCloud<PointXYZIRPYT> poses;
  std::vector<int> found;
  float m = 0.0f;
  {
    std::lock_guard<std::mutex> lock(mapMutex);
    m = scanMeanRange;
    if (p.setSearchRadius) {
      // The search radius grows with the mean scan range. With R = 10 it is 10 up to dis_indoor,
      // 15 below dis_l and 17.5 from there on.
      if (m <= p.dis_indoor)
        loopSearchRadius = R;
      else if (m < p.dis_l)
        loopSearchRadius = R + 5.0;
      else
        loopSearchRadius = R + 7.5;
      // Every later reader of the leaf (the local maps below) sees it.
      params->mappingSurfLeafSize = m * p.loop_submap_downsample_pa + p.loop_submap_downsample_pb;
    } else {
      loopSearchRadius = R;
    }
    if (cloudKeyPositions->empty()) return;
    // The search returns indices into the positions that are later used on the poses, so the two
    // clouds must have equal length. Together with the empty test this also makes cur at least 0.
    if (cloudKeyPoses6D->size() != cloudKeyPositions->size()) return;
    kdtreeKeyPositions->setInputCloud(cloudKeyPositions);
    std::vector<float> distances;
    // The query is the newest key position and the last argument 0 sets no limit on the number of
    // hits. The newest key frame finds itself too; the time test below is what drops it.
    kdtreeKeyPositions->radiusSearch(cloudKeyPositions->back(), loopSearchRadius, found, distances, 0);
    poses = *cloudKeyPoses6D;
  }

  const int cur = static_cast<int>(poses.size()) - 1;
  const double tcur = poses.points[static_cast<std::size_t>(cur)].time;
  const auto pose = [&](int k) -> const PointXYZIRPYT& { return poses.points[static_cast<std::size_t>(k)]; };

  int id = -1;
  double tcand = -1.0;
  // The first hit in the order of the search result whose time is far enough from the newest one
  // wins; the rest are not compared. Without such a hit id stays -1 and the check further down
  // ends the cycle.
  for (const int k : found) {
    if (k < 0 || k > cur) continue;
    if (std::fabs(pose(k).time - tcur) > p.historyKeyframeSearchTimeDiff) {
      id = k;
      tcand = pose(k).time;
      break;
    }
  }

  int cand = id;
  // A candidate within the first 3 * N key frames is used as found. The mode set here steers
  // performLoopClosure: 2 permits a starting height offset, 6 permits the changed score limits.
  if (id > 3 * N) {
    const double dyaw = wrapOnce(static_cast<double>(pose(cur).yaw) - static_cast<double>(pose(id).yaw));
    loopCandidateMode = 2;
    // More than 120 degrees between the two yaws counts as opposite travel. The ten key frames on
    // either side are needed to measure the direction of the earlier pass.
    if (std::fabs(dyaw) > 2.0 * kPi / 3.0 && id - 10 >= 0 && id + 10 <= cur) {
      // The passes run opposite: the candidate moves along the earlier pass,
      // in its direction of travel when that agrees with its heading.
      const PointXYZIRPYT& before = pose(id - 10);
      const PointXYZIRPYT& after = pose(id + 10);
      // The direction of travel less the yaw can leave [-pi, pi] although both angles lie in it. A
      // direction of 3.0 and a yaw of -3.0 differ by 6.0, which wraps to about -0.28, so s becomes
      // 1.
      const double h = wrapOnce(std::atan2(static_cast<double>(after.y) - before.y,
                                           static_cast<double>(after.x) - before.x) -
                                static_cast<double>(pose(id).yaw));
      const int s = std::fabs(h) < kPi / 2.0 ? 1 : -1;
      // With id = 200, N = 25 and s = 1 the candidate becomes 275. If cur is 250, the candidate
      // stays at 200 and the mode stays 2.
      const int shifted = id + s * 3 * N;
      // A shift off the recorded route is skipped.
      if (shifted >= 0 && shifted <= cur) {
        cand = shifted;
        tcand = pose(cand).time;
        loopCandidateMode = 6;
      }
    }
  }

  // cur is an index, so a minTrajectoryLength of 50 lets the search go on from the 51st key frame.
  if (cur == -1 || cand == -1 || cand == cur || tcur < 0.0 || tcand < 0.0 || cur < p.minTrajectoryLength) return;

  {
    std::lock_guard<std::mutex> lock(mapMutex);
    ++loopScanContextSearches;
    // A negative result keeps the candidate found by position, so the descriptors can move the
    // choice but cannot veto it.
    const int better = scanContext.scanContextFindLoop(cur, cand, N).first;
    // Only key frames the snapshot holds.
    if (better >= 0 && better <= cur) cand = better;
  }

  // Short mean ranges get an extra height test before the costly registration; a height gap above
  // 3.0 rejects the pair whatever their times.
  if (m < 5.0f) {
    const double dz = std::fabs(static_cast<double>(pose(cand).z) - pose(cur).z);
    const double dt = pose(cand).time - tcur;
    if ((dz > 1.5 && dt < 120.0) || dz > 3.0) return;
  }
  performLoopClosure(cur, cand);
}

// Builds a thinned local map in the map frame from the key frames around key. loopKeyFrameClouds
// and loopSubmapRangeMax must have been set by performLoopClosure. Indices off the route and null
// clouds are skipped: key = 10 with span = 25 uses key frames 0 to 35. With nothing usable, out
// stays empty.
void MAPOptimization::buildLoopSubmap(const pcl::PointCloud<PointXYZIRPYT>& snapshot,
                                      pcl::PointCloud<pcl::PointXYZI>::Ptr out, int key, int span) {
  out->clear();
  const int n = static_cast<int>(snapshot.size());
  for (int i = -span; i <= span; ++i) {
    const int k = key + i;
    if (k < 0 || k >= n || k >= static_cast<int>(loopKeyFrameClouds.size())) continue;
    const pcl::PointCloud<pcl::PointXYZI>::Ptr& cloud = loopKeyFrameClouds[static_cast<std::size_t>(k)];
    if (!cloud) continue;
    // The near points go into a new cloud because the key-frame clouds are shared with
    // keyFrameClouds and must stay unchanged. The 40 limit is measured before the transform, from
    // the key frame's own origin.
    pcl::PointCloud<pcl::PointXYZI>::Ptr near(new pcl::PointCloud<pcl::PointXYZI>);
    near->header = cloud->header;
    near->is_dense = cloud->is_dense;
    near->reserve(cloud->size());
    for (const pcl::PointXYZI& q : cloud->points)
      if (std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z) < 40.0f) near->push_back(q);
    pcl::PointCloud<pcl::PointXYZI>::Ptr moved =
        transformKeyFrameCloud(near, snapshot.points[static_cast<std::size_t>(k)], loopSubmapRangeMax);
    moved->header = cloud->header;
    moved->is_dense = cloud->is_dense;
    *out += *moved;
  }
  if (out->empty()) return;
  // The leaf may have been set from the mean range in detectLoopCandidate. The result goes through
  // a separate cloud because out is the filter's input.
  const float leaf = params->mappingSurfLeafSize;
  loopDownSizeFilter.setLeafSize(leaf, leaf, leaf);
  loopDownSizeFilter.setInputCloud(out);
  pcl::PointCloud<pcl::PointXYZI> thinned;
  loopDownSizeFilter.filter(thinned);
  *out = thinned;
}

float MAPOptimization::alignLoop(const LoopIcpParams& settings, pcl::PointCloud<pcl::PointXYZI>::Ptr source,
                                 pcl::PointCloud<pcl::PointXYZI>::Ptr target, Eigen::Matrix4f& T, bool& converged) {
  LoopIcp icp;
  icp.setParams(settings);
  icp.setInputSource(source);
  icp.setInputTarget(target);
  const float score = icp.align(T);
  converged = icp.get_icpConvergenceFlag();
  return score;
}

// Verifies one pair and queues it if accepted. The caller must hold loopMutex, which protects
// closedLoops and loopKeyFrameClouds. mapMutex is taken just for the copy at the start and the
// queueing at the end, so the registration does not hold up mapping.
void MAPOptimization::performLoopClosure(int cur, int cand) {
  const ParamServer& p = *params;
  int candSpan = p.historyKeyframeSearchNum;
  const int curSpan = p.currentKeyframeSearchNum;
  float fit = p.historyKeyframeFitnessScore;
  float th = 0.01f;

  pcl::PointCloud<PointXYZIRPYT> snapshot;
  float m = 0.0f;
  {
    std::lock_guard<std::mutex> lock(mapMutex);
    snapshot = *cloudKeyPoses6D;
    m = scanMeanRange;
    // This copies pointers, not points; the shared ownership keeps the clouds alive after the lock
    // is released.
    loopKeyFrameClouds = keyFrameClouds;
    loopSubmapRangeMax = submapRangeMax;
  }
  // The clouds are released when the verification ends, whatever its path.
  struct Release {
    std::vector<pcl::PointCloud<pcl::PointXYZI>::Ptr>& clouds;
    ~Release() { clouds.clear(); }
  } release{loopKeyFrameClouds};

  // A key frame that already has an accepted loop is not tried again. A rejected pair leaves no
  // entry, so a later cycle can try the same key frame once more.
  if (closedLoops.count(cur)) return;
  const int n = static_cast<int>(snapshot.size());
  if (cur < 0 || cand < 0 || cur >= n || cand >= n) return;

  // Longer ranges get a wider candidate map: with a base of 25 the span is 25 up to dis_s, 45 up
  // to dis_m and 85 beyond.
  if (p.dis_s < m && m <= p.dis_m)
    candSpan = p.historyKeyframeSearchNum + 20;
  else if (m > p.dis_m)
    candSpan = p.historyKeyframeSearchNum + 60;
  if (m > p.dis_indoor && loopCandidateMode == 6) {
    // th limits the final score and fit is the residual handed to the registration. With a
    // configured score of 0.02, th goes from 0.01 to 0.025 and fit from 0.02 to 0.023.
    th = static_cast<float>(static_cast<double>(p.historyKeyframeFitnessScore) + 0.005);
    fit = static_cast<float>(static_cast<double>(p.historyKeyframeFitnessScore) + 0.003);
  }

  pcl::PointCloud<pcl::PointXYZI>::Ptr current(new pcl::PointCloud<pcl::PointXYZI>);
  buildLoopSubmap(snapshot, current, cur, curSpan);
  // The sizes are taken after thinning, so they measure covered space more than raw point count.
  // The larger candidate map is not built if the current one is too small.
  if (current->size() < 300) return;
  pcl::PointCloud<pcl::PointXYZI>::Ptr candidate(new pcl::PointCloud<pcl::PointXYZI>);
  buildLoopSubmap(snapshot, candidate, cand, candSpan);
  if (candidate->size() < 1000) return;

  const PointXYZIRPYT& pc = snapshot.points[static_cast<std::size_t>(cur)];
  const PointXYZIRPYT& pk = snapshot.points[static_cast<std::size_t>(cand)];
  const Eigen::Matrix4f tCur = pcl::getTransformation(pc.x, pc.y, pc.z, pc.roll, pc.pitch, pc.yaw).matrix();
  const Eigen::Matrix4f tCand = pcl::getTransformation(pk.x, pk.y, pk.z, pk.roll, pk.pitch, pk.yaw).matrix();
  const float dz = std::fabs(tCur(2, 3) - tCand(2, 3));

  float off = 0.0f;
  // Both maps are already in the map frame, so the guess is normally the identity. In mode 2 a
  // height gap that reaches the search radius is put in as a start: with a radius of 15, a gap of
  // 4 is ignored and one of 18 is used.
  if (loopCandidateMode == 2) {
    off = tCand(2, 3) - tCur(2, 3);
    if (std::fabs(off) < loopSearchRadius) off = 0.0f;
  }
  Eigen::Matrix4f guess = Eigen::Matrix4f::Identity();
  guess(2, 3) = off;
  // A height gap above 0.3 doubles the neighbour and plane distances allowed in matching.
  const float f = dz > 0.3f ? 2.0f : 1.0f;

  pcl::PointCloud<pcl::PointXYZI>::Ptr source(new pcl::PointCloud<pcl::PointXYZI>);
  pcl::transformPointCloud(*current, *source, guess, true);
  current.reset();

  LoopIcpParams settings;
  settings.maxIterations = p.setMaximumIterations;
  settings.convergenceResidual = fit;
  settings.maxNeighbourDistance = f * p.setMaxCorrespondenceDistance;
  settings.maxNormalAngle = p.setAngelThreshold;
  settings.neighbourCount = p.searchNumForComputeCent;
  settings.maxPlaneDistance = f * p.disToAngelThreshold;
  settings.transformationEpsilon = static_cast<float>(p.setTransformationEpsilon);
  settings.matchRatioThreshold = p.icpMatchPointsRatioTh;
  settings.maxResidual = p.MinInitialresidualTh;
  settings.maxCentroidAngle = 60.0f;
  settings.smallSceneSpread = 0.25f;
  settings.minMatchesPerRejection = m < 6.0f ? 3.5f : 2.0f;
  settings.smallScene = m < 6.0f;

  Eigen::Matrix4f T = Eigen::Matrix4f::Identity();
  bool converged = false;
  const float score = alignLoop(settings, source, candidate, T, converged);
  QLSLAM_LOG << "fitnessScore-----------------------------------------:" << score;
  QLSLAM_LOG << "icpConvergenceTH-------------------------------------:" << th;
  QLSLAM_LOG << "icp.get_icpConvergenceFlag()-------------------------:" << converged;
  // Written as a negated comparison so that a NaN score is rejected as well.
  if (!(th > score) || !converged) return;

  // The guess was applied to the source points, so T holds just the remaining correction and both
  // must be multiplied in. A guess of 18 and a T of 0.2 in height take a pose at z = 1 to 19.2.
  const Eigen::Matrix4f w = T * guess * tCur;
  const float roll = std::atan2(w(2, 1), w(2, 2));
  // Rounding can leave the matrix entry slightly beyond 1, where asin would give NaN.
  const float pitch = std::asin(std::clamp(-w(2, 0), -1.0f, 1.0f));
  const float yaw = std::atan2(w(1, 0), w(0, 0));
  const gtsam::Pose3 from(gtsam::Rot3::RzRyRx(roll, pitch, yaw), gtsam::Point3(w(0, 3), w(1, 3), w(2, 3)));
  const gtsam::Pose3 to = keyPoseToPose3(pk);
  const double sigma = static_cast<double>(std::sqrt(score));
  gtsam::Vector noise(6);
  noise << sigma, sigma, sigma, sigma, sigma, sigma;
  {
    std::lock_guard<std::mutex> lock(mapMutex);
    // The three queues are parallel and grow under one lock, so a reader that holds it sees
    // matching entries. The stored pose is the candidate seen from the corrected current pose, in
    // the same order as the pair.
    pendingLoopPairs.emplace_back(cur, cand);
    pendingLoopPoses.push_back(from.between(to));
    pendingLoopNoises.push_back(gtsam::noiseModel::Diagonal::Variances(noise));
  }
  closedLoops[cur] = cand;
}

}  // namespace ql::qlslam_mapper
