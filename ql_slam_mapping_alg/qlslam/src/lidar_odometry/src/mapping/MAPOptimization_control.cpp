// Control points: the surveyed point of each mark found by comparing the
// distances between marks with those between surveyed points, the rigid
// correction from the first three marks, and at map saving one tight
// position factor per matched mark.
#include <Eigen/Geometry>
#include <pcl/common/eigen.h>

#include <opencv2/core.hpp>

#include <QtCore/QString>

#include <algorithm>
#include <array>
#include <cmath>
#include <list>

#include "gtsam/GPSFactor.h"
#include "mapping/MAPOptimization.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {

namespace {

Eigen::Vector3f measuredOf(const MAPOptimization::ControlPointPair& p) {
  return {p.measuredX, p.measuredY, p.measuredZ};
}

Eigen::Vector3f truthOf(const MAPOptimization::ControlPointPair& p) { return {p.truthX, p.truthY, p.truthZ}; }

void setTruth(MAPOptimization::ControlPointPair& pair, const Position_DATA& t) {
  pair.truthX = t.x;
  pair.truthY = t.y;
  pair.truthZ = t.z;
}

Eigen::Vector3f surveyed(const Position_DATA& t) { return {t.x, t.y, t.z}; }

// Once into (-180, 180] degrees.
double wrapDegrees(double a) {
  // At most one turn is added or taken off, so the input must lie within 540 degrees of zero; the
  // difference of two angles that are already in range is at most 360 either way and meets this.
  if (a > 180.0) return a - 360.0;
  if (a < -180.0) return a + 360.0;
  return a;
}

}  // namespace

// Copies the measured positions of all marks into their pairs again on each call, then lets
// getCorrespondingPoints assign surveyed points. The rigid fit depends on that assignment, so it
// comes last and is skipped when the assignment fails.
void MAPOptimization::getControlPoints_lidar_all() {
  const std::size_t n = MarkPoses.size();
  // Pair i belongs to mark i, so with fewer pairs than marks nothing is touched.
  if (controlPointPairs.size() < n) return;
  for (std::size_t i = 0; i < n; ++i) {
    ControlPointPair& pair = controlPointPairs[i];
    pair.measuredX = MarkPoses[i].x;
    pair.measuredY = MarkPoses[i].y;
    pair.measuredZ = MarkPoses[i].z;
    QLSLAM_LOG << " MarkPoses[" << static_cast<qulonglong>(i) << "] = " << pair.measuredX << "  " << pair.measuredY
               << "  " << pair.measuredZ;
  }
  if (!getCorrespondingPoints()) return;
  QLSLAM_LOG << " MarkPoses.size() = " << static_cast<qulonglong>(n);
  // Only the third mark triggers the fit; later marks receive a surveyed point but leave
  // controlCorrection as it is.
  if (n == 3) estimateControlCorrection(controlPointPairs);
}

// index_TruthValue grows in step with the marks: three entries at once for the first triangle,
// then one per later mark, with -1 for a mark that found no single match. Fewer than three marks
// return true with nothing assigned, since two marks give only one distance to compare.
bool MAPOptimization::getCorrespondingPoints() {
  const std::size_t n = MarkPoses.size();
  const std::vector<Position_DATA>& t = ControlPoints_TruthValue;
  const std::vector<std::vector<double>>& d = controlPointDistances;
  // Bounds the indices by both the surveyed points and the rows of their distance table, so a
  // shorter table cannot be read past its end.
  const std::size_t count = std::min(t.size(), d.size());
  if (n < 3) return true;
  if (n == 3) {
    constexpr double kTolerance = 0.8;
    const double a = (measuredOf(controlPointPairs[0]) - measuredOf(controlPointPairs[1])).norm();
    const double b = (measuredOf(controlPointPairs[0]) - measuredOf(controlPointPairs[2])).norm();
    const double c = (measuredOf(controlPointPairs[1]) - measuredOf(controlPointPairs[2])).norm();
    std::vector<std::array<std::size_t, 3>> triples;
    // The side between marks 0 and 1 is looked up first, each pair of surveyed points once because
    // l starts at j. The third point then settles which end is which. With a = 10, b = 8, c = 6
    // and surveyed distances d[0][1] = 10.3, d[0][2] = 6.2, d[1][2] = 7.9, the first test fails at
    // 6.2 against 8, the second fits, and the triple {1, 0, 2} gives mark 0 the surveyed point 1.
    for (std::size_t j = 0; j < count; ++j)
      for (std::size_t l = j; l < count; ++l) {
        if (!(std::fabs(d[j][l] - a) < kTolerance)) continue;
        for (std::size_t k = 0; k < count; ++k) {
          if (std::fabs(d[j][k] - b) < kTolerance && std::fabs(d[l][k] - c) < kTolerance)
            triples.push_back({j, l, k});
          else if (std::fabs(d[j][k] - c) < kTolerance && std::fabs(d[l][k] - b) < kTolerance)
            triples.push_back({l, j, k});
        }
      }
    if (triples.size() == 1) {
      for (int i = 0; i < 3; ++i) {
        setTruth(controlPointPairs[static_cast<std::size_t>(i)], t[triples[0][static_cast<std::size_t>(i)]]);
        index_TruthValue.push_back(static_cast<std::int32_t>(triples[0][static_cast<std::size_t>(i)]));
      }
      return true;
    }
    QLSLAM_LOG << (triples.empty() ? "Error!!! Unable to find corresponding point pair!!"
                                   : "Error!!! Too many similarities!!");
    // Without a unique triangle later marks have no reference, so the control-point flag is
    // cleared and index_TruthValue gains no entry.
    params->ControlEnableFlag = false;
    return false;
  }

  // One new mark: its distances to the earlier marks against the survey.
  const std::size_t s = index_TruthValue.size();
  // s is the number of marks already handled and so the index of the new one; there must be a mark
  // and a pair at that place.
  if (s >= n || s >= controlPointPairs.size()) return false;
  std::vector<double> d1(s);
  for (std::size_t k = 0; k < s; ++k) {
    d1[k] = (measuredOf(controlPointPairs[k]) - measuredOf(controlPointPairs[s])).norm();
    QLSLAM_LOG << " d1: " << d1[k];
  }
  // The tolerance widens with the number of earlier marks: 1.5 m for the fourth mark (s = 3), 2 m
  // for the fifth.
  const double tolerance = 0.5 * static_cast<double>(s);
  std::vector<std::size_t> candidates;
  for (std::size_t j = 0; j < count; ++j) {
    bool fits = true;
    for (std::size_t k = 0; k < s && fits; ++k) {
      const std::int32_t pk = index_TruthValue[k];
      // An earlier mark without a surveyed point cannot be compared and does not count against the
      // candidate.
      if (pk < 0 || static_cast<std::size_t>(pk) >= count) continue;
      const double e = (surveyed(t[static_cast<std::size_t>(pk)]) - surveyed(t[j])).norm() - d1[k];
      QLSLAM_LOG << " d_error: " << e << "  " << tolerance;
      fits = std::fabs(e) <= tolerance;
    }
    if (fits) candidates.push_back(j);
  }
  if (candidates.size() == 1) {
    index_TruthValue.push_back(static_cast<std::int32_t>(candidates[0]));
    setTruth(controlPointPairs[s], t[candidates[0]]);
    for (std::size_t i = 0; i < index_TruthValue.size(); ++i)
      QLSLAM_LOG << "index_TruthValue[" << static_cast<qulonglong>(i) << "] = " << index_TruthValue[i];
    return true;
  }
  QLSLAM_LOG << (candidates.empty() ? "Error!!! Unable to find corresponding point pair!!"
                                    : "Error!!! Too many similarities!!");
  // The placeholder keeps index_TruthValue aligned with the marks; without it the next call would
  // take this mark for the new one again.
  index_TruthValue.push_back(-1);
  return false;
}

// Finds the rotation and translation that carry measured positions onto surveyed ones, by the
// singular value decomposition of their covariance. The centroids are weighted heavily towards the
// first mark, so the fit stays close to it; the covariance sum itself is unweighted.
void MAPOptimization::estimateControlCorrection(std::vector<ControlPointPair> pairs) {
  const int n = std::max(3, static_cast<int>(MarkPoses.size()) - 1);
  if (static_cast<int>(pairs.size()) < n) return;
  // The sum of the weights used below. For n = 3 they are 109, 6 and 3, and 100 + 3 * 3 * 4 / 2 =
  // 118.
  const int total = 100 + 3 * n * (n + 1) / 2;
  cv::Mat cm = cv::Mat::zeros(3, 1, CV_64F), ct = cv::Mat::zeros(3, 1, CV_64F);
  std::vector<cv::Mat> m(static_cast<std::size_t>(n)), t(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const ControlPointPair& p = pairs[static_cast<std::size_t>(i)];
    m[static_cast<std::size_t>(i)] = (cv::Mat_<double>(3, 1) << p.measuredX, p.measuredY, p.measuredZ);
    t[static_cast<std::size_t>(i)] = (cv::Mat_<double>(3, 1) << p.truthX, p.truthY, p.truthZ);
    const double w = 3.0 * (n - i) + (i == 0 ? 100.0 : 0.0);
    cm += w * m[static_cast<std::size_t>(i)];
    ct += w * t[static_cast<std::size_t>(i)];
  }
  cm /= static_cast<double>(total);
  ct /= static_cast<double>(total);
  cv::Mat h = cv::Mat::zeros(3, 3, CV_64F);
  for (int i = 0; i < n; ++i)
    h += (m[static_cast<std::size_t>(i)] - cm) * (t[static_cast<std::size_t>(i)] - ct).t();
  cv::Mat w, u, vt;
  cv::SVD::compute(h, w, u, vt);
  const double det = cv::determinant(u * vt);
  // A negative determinant means the plain product would be a reflection; flipping the direction
  // of the smallest singular value makes it a proper rotation. Three marks and their centroid lie
  // in one plane, which leaves the sign of that direction open.
  const cv::Mat diag = (cv::Mat_<double>(3, 3) << 1, 0, 0, 0, 1, 0, 0, 0, det < 0.0 ? -1.0 : 1.0);
  const cv::Mat r = vt.t() * diag * u.t();
  const cv::Mat tr = ct - r * cm;
  Eigen::Affine3f out = Eigen::Affine3f::Identity();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out.linear()(i, j) = static_cast<float>(r.at<double>(i, j));
    out.translation()(i) = static_cast<float>(tr.at<double>(i, 0));
  }
  controlCorrection = out;
}

void MAPOptimization::CorrectPosesbyControlPoints() {
  ControlPoints_imu.clear();
  controlPointKeys.clear();
  // The lists can differ in length, for instance when the triangle was refused and
  // index_TruthValue stayed empty.
  const std::size_t marks = std::min({index_TruthValue.size(), MarkPoses.size(), controlPointPairs.size()});
  for (std::size_t j = 0; j < marks; ++j) {
    if (index_TruthValue[j] == -1) continue;
    // The intensity of a mark pose carries a key-frame index; the mark is placed between key
    // frames k - 1 and k.
    const long k = static_cast<long>(MarkPoses[j].intensity);
    // A mark before the second key frame has no key frame before it.
    if (k < 1 || static_cast<std::size_t>(k) >= cloudKeyPoses6D->size()) continue;
    const PointXYZIRPYT& a = cloudKeyPoses6D->points[static_cast<std::size_t>(k - 1)];
    const PointXYZIRPYT& b = cloudKeyPoses6D->points[static_cast<std::size_t>(k)];
    const double ta = baseTime + a.time;
    const double tb = baseTime + b.time;
    // The margin of 0.1 s at both ends is there to bring in motor samples on either side of each
    // key-frame time.
    const std::list<motor_DATA> motor = preprocess->obtain_all_motor_data(ta - 0.1, tb + 0.1);
    std::vector<motor_DATA> straddling;
    const motor_DATA* previous = nullptr;
    for (const motor_DATA& current : motor) {
      if (previous != nullptr) {
        // Wrapping the step first handles the jump at half a turn: from 179 to -179 the step is 2,
        // the sum 181, and the result -179, the angle of the later sample.
        const double angle = wrapDegrees(previous->angle + wrapDegrees(current.angle - previous->angle));
        // Testing ta before tb keeps the records in that order even when both times fall between
        // the same two samples; entries 0 and 1 are used below for key frames A and B. A sample
        // exactly at the time does not straddle it.
        for (const double at : {ta, tb})
          if (current.timestamp > at && previous->timestamp < at) {
            motor_DATA record;
            record.timestamp = at;
            record.angle = angle;
            straddling.push_back(record);
          }
      }
      previous = &current;
    }
    QLSLAM_LOG << " MarksInfo_temp = " << static_cast<qulonglong>(straddling.size());
    if (straddling.size() < 2) continue;
    PointXYZIRPYT a1 = a, b1 = b;
    lidarPoseToImuPose(a1);
    addMarkOffset(a1, straddling[0]);
    applyControlCorrection(a1);
    lidarPoseToImuPose(b1);
    addMarkOffset(b1, straddling[1]);
    applyControlCorrection(b1);
    // The fraction of the way from A to B at which the mark was passed: key frames at 10 s and 12
    // s and a mark at 10.5 s give 0.25.
    const double r = (controlPointPairs[j].markTime - baseTime - a.time) / (b.time - a.time);
    const Eigen::Vector3f step = b1.getVector3fMap() - a1.getVector3fMap();
    // Where the mark point must be at key frame A for the mark to land on its surveyed point. With
    // a step of 2 m along x, r = 0.25 and a surveyed x of 100, this is 99.5.
    const Eigen::Vector3f p = truthOf(controlPointPairs[j]) - static_cast<float>(r) * step;
    // The target is in the surveyed frame, so the inverse correction takes it back to the map
    // frame. The mark offset and the IMU mounting are then undone in the reverse of the order in
    // which they were applied to a1, with the same motor record.
    const Eigen::Affine3f moved =
        controlCorrection.inverse() * pcl::getTransformation(p.x(), p.y(), p.z(), a1.roll, a1.pitch, a1.yaw);
    PointXYZIRPYT c = a1;
    pcl::getTranslationAndEulerAngles(moved, c.x, c.y, c.z, c.roll, c.pitch, c.yaw);
    removeMarkOffset(c, straddling[0]);
    imuPoseToLidarPose(c);
    ControlPoints_imu.push_back(c);
    // The factor binds key frame A, the one the corrected pose comes from.
    controlPointKeys.push_back(static_cast<gtsam::Key>(k - 1));
  }
  // A variance of 1e-8 square metres is a standard deviation of 0.1 mm, so these factors outweigh
  // looser ones nearby.
  gtsam::Vector3 variances(1e-8, 1e-8, 1e-8);
  for (std::size_t i = 0; i < ControlPoints_imu.size(); ++i) {
    const PointXYZIRPYT& c = ControlPoints_imu[i];
    // Only the position is constrained; the orientation in c does not enter the factor.
    newFactors.add(gtsam::GPSFactor(controlPointKeys[i], gtsam::Point3(c.x, c.y, c.z),
                                    gtsam::noiseModel::Diagonal::Variances(variances, true)));
  }
  isamSolver->update(newFactors, initialValues);
  // Further updates without new factors let the incremental solver relinearise and spread the
  // shift along the trajectory.
  for (int i = 0; i < 5; ++i) isamSolver->update();
  solverUpdateCount += 6;
  // The solver has taken these in; left in place, they would be added a second time by the next
  // update.
  newFactors.resize(0);
  initialValues.clear();
  // The stored key poses are not changed here, so the flag records that the solver's result still
  // has to be carried over to them.
  poseCorrectionPending = true;
  controlPointsCorrected = true;
}

}  // namespace ql::qlslam_mapper
