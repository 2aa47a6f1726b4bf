// The GNSS-to-LiDAR trajectory match: the first stretch of RTK positions and
// key poses, the refusal of a nearly straight stretch (a line fit on the
// factor-graph layer), the heading from the two tracks' main directions, ICP,
// and the time offset between the RTK and LiDAR clocks.
#include <Eigen/Geometry>
#include <pcl/filters/voxel_grid.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/registration/icp.h>

#include <QtCore/QString>

#include <cmath>
#include <limits>
#include <map>

#include "gtsam/LevenbergMarquardtOptimizer.h"
#include "gtsam/NoiseModel.h"
#include "gtsam/NoiseModelFactor1.h"
#include "gtsam/Symbol.h"
#include "mapping/MAPOptimization.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

// The part of p - c at right angles to the direction d: e = (I - d d^T)(p - c).
class LineFittingFactor : public gtsam::NoiseModelFactor1<gtsam::Vector3> {
 public:
  LineFittingFactor(gtsam::Key key, const Eigen::Vector3d& point, const Eigen::Vector3d& centroid,
                    const gtsam::SharedNoiseModel& model)
      : gtsam::NoiseModelFactor1<gtsam::Vector3>(model, key), p_(point), c_(centroid) {}
  // For v = (3, 4, 0) and d = (1, 0, 0) the error is (0, 4, 0). d is a free vector: when its
  // length is not one, part of v along d remains in the error, which pulls the length back towards
  // one. H is the derivative with respect to d.
  gtsam::Vector evaluateError(const gtsam::Vector3& d, gtsam::Matrix* H = nullptr) const override {
    const Eigen::Vector3d v = p_ - c_;
    if (H) *H = -(d.dot(v) * Eigen::Matrix3d::Identity() + d * v.transpose());
    return (Eigen::Matrix3d::Identity() - d * d.transpose()) * v;
  }

 private:
  Eigen::Vector3d p_;
  Eigen::Vector3d c_;
};

// Must stay the same rotation as motorRotation in the GNSS factor code, because the transform
// fitted with this one is applied there with that one.
Eigen::Matrix3d motorTurn(double angleDegrees) {
  return Eigen::AngleAxisd(-angleDegrees * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
}

// Brings an angle into (-pi, pi] by at most one turn, which is enough for the difference of two
// atan2 results: 3.0 - (-3.0) = 6.0 becomes about -0.283.
double wrapPi(double a) {
  if (a > M_PI) return a - 2.0 * M_PI;
  if (a <= -M_PI) return a + 2.0 * M_PI;
  return a;
}

}  // namespace

// Returns antenna time minus RTK time for pairs of points that nearly coincide, so both clouds
// must already be aligned. Empty input, or times that do not match the points in number, gives an
// empty list.
std::vector<double> gnssTimeDifferences(const pcl::PointCloud<pcl::PointXYZ>& rtk, const std::vector<double>& rtkTimes,
                                        const pcl::PointCloud<pcl::PointXYZ>& antenna,
                                        const std::vector<double>& antennaTimes, bool interpolate) {
  std::vector<double> differences;
  if (rtk.empty() || antenna.empty() || rtk.size() != rtkTimes.size() || antenna.size() != antennaTimes.size())
    return differences;
  const float kNear = 0.03f;
  // The RTK track is filled in at 5 ms steps, so that the time read from the nearest point is not
  // limited by the spacing of the fixes.
  if (interpolate) {
    pcl::PointCloud<pcl::PointXYZ>::Ptr dense(new pcl::PointCloud<pcl::PointXYZ>);
    std::vector<double> denseTimes;
    for (std::size_t i = 0; i + 1 < rtk.size(); ++i) {
      dense->push_back(rtk[i]);
      denseTimes.push_back(rtkTimes[i]);
      const double dt = rtkTimes[i + 1] - rtkTimes[i];
      // Across a gap longer than 0.2 s a straight line is not assumed; only the recorded point is
      // kept.
      if (dt > 0.2) continue;
      // For dt = 0.012 this gives 3 steps, so points are added at 0.005 and 0.010. A dt of zero or
      // less adds none, which also keeps the division by dt from being reached.
      const int steps = static_cast<int>(std::ceil(dt / 0.005));
      for (int k = 1; k < steps; ++k) {
        const double s = 0.005 * k;
        const Eigen::Vector3f p = rtk[i].getVector3fMap() +
                                  static_cast<float>(s / dt) * (rtk[i + 1].getVector3fMap() - rtk[i].getVector3fMap());
        dense->push_back(pcl::PointXYZ(p.x(), p.y(), p.z()));
        denseTimes.push_back(rtkTimes[i] + s);
      }
    }
    // The loop stops one point early because it works on pairs, so the last fix is added here.
    dense->push_back(rtk.back());
    denseTimes.push_back(rtkTimes.back());
    pcl::KdTreeFLANN<pcl::PointXYZ> tree;
    tree.setInputCloud(dense);
    std::vector<int> index(1);
    std::vector<float> squared(1);
    for (std::size_t i = 0; i < antenna.size(); ++i) {
      if (tree.nearestKSearch(antenna[i], 1, index, squared) < 1) continue;
      const double dt = antennaTimes[i] - denseTimes[static_cast<std::size_t>(index[0])];
      // The search returns squared distances, hence the root. The limit of 2 s drops pairs where
      // the track passes the same place at another time.
      if (std::sqrt(squared[0]) < kNear && std::fabs(dt) <= 2.0) differences.push_back(dt);
    }
  } else {
    pcl::KdTreeFLANN<pcl::PointXYZ> tree;
    // Here the search runs the other way, from each RTK point to the antenna track, but the
    // difference keeps the same sign as in the other branch.
    tree.setInputCloud(antenna.makeShared());
    std::vector<int> index(1);
    std::vector<float> squared(1);
    for (std::size_t i = 0; i < rtk.size(); ++i) {
      if (rtk[i].getVector3fMap().norm() < 0.5f) continue;
      if (tree.nearestKSearch(rtk[i], 1, index, squared) < 1) continue;
      const double dt = antennaTimes[static_cast<std::size_t>(index[0])] - rtkTimes[i];
      if (std::sqrt(squared[0]) < kNear && std::fabs(dt) <= 2.0) differences.push_back(dt);
    }
  }
  return differences;
}

// Takes the most frequent difference in 10 ms bins, so that a few false pairs do not shift the
// result as they would a mean. For 0.118, 0.123 and 0.131 the bins are 12, 12 and 13, and the
// result is 0.12. An empty list gives 0.
float gnssTimeOffsetFromDifferences(const std::vector<double>& differences) {
  std::map<int, int> bins;
  for (const double d : differences) ++bins[static_cast<int>(std::roundf(static_cast<float>(d * 100.0)))];
  int bestBin = 0, bestCount = 0;
  // Ascending bins, a strictly higher count wins: among equals the lowest.
  for (const auto& [bin, count] : bins)
    if (count > bestCount) {
      bestCount = count;
      bestBin = bin;
    }
  return static_cast<float>(bestBin) / 100.0f;
}

// Squared distances are enough for the comparison. If no point differs from the first, the last
// point is returned; an empty cloud gives the origin.
pcl::PointXYZ farthestPointFromFirst(const pcl::PointCloud<pcl::PointXYZ>& cloud) {
  if (cloud.empty()) return pcl::PointXYZ(0.0f, 0.0f, 0.0f);
  pcl::PointXYZ best = cloud.back();
  float bestSq = 0.0f;
  const Eigen::Vector3f first = cloud.front().getVector3fMap();
  for (const pcl::PointXYZ& p : cloud.points) {
    const float d = (p.getVector3fMap() - first).squaredNorm();
    if (d > bestSq) {
      bestSq = d;
      best = p;
    }
  }
  return best;
}

// The result maps source onto target. The search starts from identity and ignores pairs more than
// 1.0 apart, so the caller has to bring the clouds roughly together first. fitness is a mean
// squared distance, so lower is better.
void gnssIcpAlign(Eigen::Matrix4d& result, const pcl::PointCloud<pcl::PointXYZ>& source,
                  const pcl::PointCloud<pcl::PointXYZ>& target, double& fitness) {
  pcl::IterativeClosestPoint<pcl::PointXYZ, pcl::PointXYZ> icp;
  icp.setMaxCorrespondenceDistance(1.0);
  icp.setMaximumIterations(5000);
  icp.setTransformationEpsilon(1e-8);
  icp.setEuclideanFitnessEpsilon(0.01);
  icp.setInputSource(source.makeShared());
  icp.setInputTarget(target.makeShared());
  pcl::PointCloud<pcl::PointXYZ> aligned;
  icp.align(aligned, Eigen::Matrix4f::Identity());
  fitness = icp.getFitnessScore(1.0);
  result = icp.getFinalTransformation().cast<double>();
}

// True means the stretch cannot be used for the match yet, which is also the answer for an empty
// track.
bool MAPOptimization::gnssTrackIsLine(const std::list<gpsOdom_DATA>& track) {
  pcl::PointCloud<pcl::PointXYZ>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  for (const gpsOdom_DATA& g : track) cloud->push_back(pcl::PointXYZ(g.x, g.y, g.z));
  pcl::PointCloud<pcl::PointXYZ> thinned;
  pcl::VoxelGrid<pcl::PointXYZ> grid;
  // Thinning to 1 cm cells merges the many fixes recorded while standing still, which would
  // otherwise outweigh the moving part in the centroid and the mean error.
  grid.setLeafSize(0.01f, 0.01f, 0.01f);
  grid.setInputCloud(cloud);
  grid.filter(thinned);
  if (thinned.empty()) return true;
  // The best line in the least-squares sense passes through the centroid, so only its direction is
  // left to solve for.
  Eigen::Vector3d c = Eigen::Vector3d::Zero();
  for (const pcl::PointXYZ& p : thinned.points) c += p.getVector3fMap().cast<double>();
  c /= static_cast<double>(thinned.size());
  const gtsam::Key key = gtsam::Symbol('x', 0);
  const gtsam::SharedNoiseModel noise = gtsam::noiseModel::Diagonal::Sigmas(gtsam::Vector3(0.1, 0.1, 0.1));
  gtsam::NonlinearFactorGraph graph;
  for (const pcl::PointXYZ& p : thinned.points)
    graph.add(LineFittingFactor(key, p.getVector3fMap().cast<double>(), c, noise));
  // Only a starting guess: the filter orders points by cell, not by time. A single remaining point
  // leaves d at zero, which is not normalised.
  Eigen::Vector3d d = (thinned.back().getVector3fMap() - thinned.front().getVector3fMap()).cast<double>();
  if (d.norm() > 0.0) d.normalize();
  gtsam::Values initial;
  initial.insert(key, gtsam::Vector3(d));
  gtsam::LevenbergMarquardtOptimizer optimizer(graph, initial);
  optimizer.optimize();
  const double e = optimizer.error();
  // The graph error is half the sum of squared distances divided by 0.1 squared. The limit of 2.5
  // therefore means a root mean square distance from the line of 2.5 * 0.1 * sqrt(2), about 0.35.
  return std::sqrt(e / static_cast<double>(thinned.size())) < 2.5;
}

// Expects samples in time order, since the first and last give the time range. result and the
// clock offset are written only on success, so a failed attempt leaves the caller's transform as
// it was.
bool MAPOptimization::gps_2_lidar_traj_match(const std::vector<cloud_traj_info>& samples, Eigen::Matrix4d& result) {
  if (samples.empty()) return false;
  const std::list<gpsOdom_DATA> g = preprocess->obtain_all_gps_data(samples.front().time, samples.back().time);
  if (g.empty()) return false;
  pcl::PointCloud<pcl::PointXYZ> rtk, antenna;
  std::vector<double> rtkTimes, antennaTimes;
  for (const gpsOdom_DATA& r : g) {
    rtk.push_back(pcl::PointXYZ(r.x, r.y, r.z));
    rtkTimes.push_back(r.timestamp - baseTime);
  }
  for (const cloud_traj_info& s : samples) {
    // Without a motor angle the direction of the antenna arm is unknown, so the sample cannot give
    // an antenna position.
    if (!s.motorValid) continue;
    const Eigen::Matrix3d q = s.orientation.toRotationMatrix() * motorTurn(s.motorAngle);
    const Eigen::Vector3d a = Eigen::Vector3d(s.x, s.y, s.z) + q * params->gpsAntennaXyz;
    antenna.push_back(pcl::PointXYZ(static_cast<float>(a.x()), static_cast<float>(a.y()), static_cast<float>(a.z())));
    antennaTimes.push_back(s.time - baseTime);
  }
  if (antenna.empty()) return false;
  // The unit vector from the first point to the farthest one, which follows the main run of the
  // track even when its end comes back towards the start. It stays zero if the points coincide.
  const auto direction = [](const pcl::PointCloud<pcl::PointXYZ>& c) {
    Eigen::Vector3f v = farthestPointFromFirst(c).getVector3fMap() - c.front().getVector3fMap();
    if (v.norm() > 0.0f) v.normalize();
    return v;
  };
  const Eigen::Vector3f vAnt = direction(antenna);
  const Eigen::Vector3f vGnss = direction(rtk);
  // Only the heading is estimated, so both frames are taken to share the vertical. An antenna
  // track heading 100 degrees and an RTK track heading 30 degrees give a turn of 70.
  const double psi = wrapPi(std::atan2(vAnt.y(), vAnt.x()) - std::atan2(vGnss.y(), vGnss.x()));
  // The first RTK point of a stretch lies at the origin only when the
  // stretch starts the file: the translation takes the turned first point.
  Eigen::Matrix4d t0 = Eigen::Matrix4d::Identity();
  t0.block<3, 3>(0, 0) = Eigen::AngleAxisd(psi, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  t0.block<3, 1>(0, 3) = antenna.front().getVector3fMap().cast<double>() -
                         t0.block<3, 3>(0, 0) * rtk.front().getVector3fMap().cast<double>();
  pcl::transformPointCloud(rtk, rtk, t0.cast<float>().eval());
  Eigen::Matrix4d icp = Eigen::Matrix4d::Identity();
  double fitness = 0.0;
  gnssIcpAlign(icp, rtk, antenna, fitness);
  QLSLAM_LOG << "fitness score: " << fitness;
  // A poor fit is refused before anything is stored; the caller then waits for a later stretch.
  if (fitness > params->icpRegistrationThreshold) {
    QLSLAM_LOG << " ERROR_FITNESS ";
    return false;
  }
  // The time comparison accepts only pairs within 3 cm, so the RTK points need the refined
  // alignment as well as the rough one.
  pcl::transformPointCloud(rtk, rtk, icp.cast<float>().eval());

  const std::vector<double> differences =
      gnssTimeDifferences(rtk, rtkTimes, antenna, antennaTimes, params->gpsTimeOffsetInterpolationFlag);
  preprocess->set_gps_time_offset(gnssTimeOffsetFromDifferences(differences));
  // t0 was applied to the points first and icp second, so icp stands on the left.
  result = icp * t0;
  return true;
}

// Can be called again until it succeeds; after that gnssInitialised makes it return at once. A
// return for lack of data leaves gpsInitTime alone, so the next call tries the same start with
// more key poses.
void MAPOptimization::obtain_gps_2_lidar_transform() {
  ParamServer& p = *params;
  if (!p.gpsEnableFlag || gnssInitialised) return;
  if (cloudKeyPoses6D->empty()) return;
  const double tl = cloudKeyPoses6D->back().time;
  if (p.gpsInitTime > tl) return;
  // gpsInitTime and key times are both relative to baseTime. With gpsInitTime 60, a maximum
  // duration of 50 and a first key at 0, the stretch starts at 10.
  const double ts = std::max(static_cast<double>(p.gpsInitTime - p.maxGpsInitDuration), cloudKeyPoses6D->front().time);
  const std::list<gpsOdom_DATA> g = preprocess->obtain_all_gps_data(baseTime + ts, baseTime + tl);
  if (g.empty()) return;
  // A straight track leaves the rotation about its own line undetermined, so the attempt is put
  // off by 10 s, which also moves the start of the window.
  if (gnssTrackIsLine(g)) {
    p.gpsInitTime += 10.0f;
    return;
  }
  std::vector<cloud_traj_info> samples;
  auto gi = g.begin();
  std::size_t k = 0;
  // Both sequences are walked once in ascending time: whichever is behind by more than 0.05 s
  // advances, and a match uses up one fix and one key pose. Unsorted input would lose matches.
  while (gi != g.end() && k < cloudKeyPoses6D->size()) {
    const PointXYZIRPYT& pose = cloudKeyPoses6D->points[k];
    const double tk = baseTime + pose.time;
    if (gi->timestamp < tk - 0.05) {
      ++gi;
    } else if (gi->timestamp > tk + 0.05) {
      ++k;
    } else {
      PointXYZIRPYT body = pose;
      // Works on a copy, so the stored key pose stays in the LiDAR frame.
      lidarPoseToImuPose(body);
      cloud_traj_info s;
      s.time = tk;
      s.x = body.x;
      s.y = body.y;
      s.z = body.z;
      s.orientation = Eigen::AngleAxisd(body.yaw, Eigen::Vector3d::UnitZ()) *
                      Eigen::AngleAxisd(body.pitch, Eigen::Vector3d::UnitY()) *
                      Eigen::AngleAxisd(body.roll, Eigen::Vector3d::UnitX());
      samples.push_back(s);
      ++gi;
      ++k;
    }
  }
  if (samples.empty()) return;
  const std::list<motor_DATA> motor = preprocess->obtain_all_motor_data(samples.front().time, samples.back().time);
  auto mi = motor.begin();
  std::size_t si = 0;
  while (mi != motor.end() && si < samples.size()) {
    if (mi->timestamp < samples[si].time - 0.005) {
      ++mi;
    } else if (mi->timestamp > samples[si].time + 0.005) {
      ++si;
    } else {
      // Only the motor record advances after a match, so when several fall within 5 ms of a sample
      // the last of them sets the angle.
      samples[si].motorAngle = mi->angle;
      samples[si].motorValid = true;
      ++mi;
    }
  }
  // gnssToLidar can be passed directly because it is written only when the match succeeds.
  if (gps_2_lidar_traj_match(samples, gnssToLidar)) {
    QLSLAM_LOG << "rtk init succeeded. cloudKeyPoses6D->points.back().time:" << tl;
    gnssInitialised = true;
  } else {
    p.gpsInitTime += 10.0f;
  }
}

}  // namespace ql::qlslam_mapper
