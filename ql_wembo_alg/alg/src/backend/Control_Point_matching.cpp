// Matching of marks to control points, the correction transform fitted to the
// matched pairs, and the corrected poses that carry it into the pose graph.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <utility>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <spdlog/spdlog.h>

#include "wembo_refine/Control_Point.h"

namespace {

Eigen::Vector3f measured(const MarkPointPair& pair) {
  return Eigen::Vector3f(pair.measured_x, pair.measured_y, pair.measured_z);
}

void set_truth(MarkPointPair& pair, const Eigen::Vector3f& truth) {
  pair.truth_x = truth.x();
  pair.truth_y = truth.y();
  pair.truth_z = truth.z();
}

// Side tolerance of the triangle search by the triangle's longest side.
double triangle_tolerance(double longest) {
  // The bounds are exclusive: a longest side of exactly 40 already gets 0.8.
  if (longest < 40.0) return 0.4;
  if (longest < 80.0) return 0.8;
  if (longest < 120.0) return 1.2;
  return 1.6;
}

}  // namespace

// Runs once per newly attached mark. It copies every measured position into the pairs, lets
// findCorrespondences look for the new mark's control point, and refits once there are three marks
// and the search succeeded.
void Control_Point::updateMarkMatching() {
  // point_pairs is sized by the mark list; keep one entry per measured mark
  // even when the marks were set some other way.
  if (point_pairs.size() < marks_pose.size()) point_pairs.resize(marks_pose.size());
  for (std::size_t j = 0; j < marks_pose.size(); ++j) {
    const Eigen::Vector3f& p = marks_pose[j];
    point_pairs[j].measured_x = p.x();
    point_pairs[j].measured_y = p.y();
    point_pairs[j].measured_z = p.z();
    spdlog::info("marks_pose.x: {0:.4f}  marks_pose.y: {1:.4f}  marks_pose.z: {2:.4f}", p.x(), p.y(), p.z());
  }

  const bool ok = findCorrespondences();
  if (marks_pose.size() > 2 && ok) {
    spdlog::info("marks_pose.size(): {}", marks_pose.size());
    refitCorrection();
  }

  // Only the last mark can decide that the matching has failed, since until then a further mark
  // may still complete a triangle.
  if (marks_pose.size() == marks.size() && !correspondence_ready) status = 1;
}

// Fits over all matched pairs from scratch instead of updating the previous result. Marks with
// entry -1 have no truth position and must stay out of the fit.
void Control_Point::refitCorrection() {
  std::vector<MarkPointPair> matched;
  for (std::size_t i = 0; i < index_TruthValue.size() && i < point_pairs.size(); ++i)
    if (index_TruthValue[i] != -1) matched.push_back(point_pairs[i]);
  estimateTransform(matched, trans_PEDESTALtoControlPoints);
  std::cout << "[WEMBO][INFO] "
            << " trans_PEDESTALtoControlPoints = " << trans_PEDESTALtoControlPoints << std::endl;
}

// Keeps index_TruthValue aligned with the marks: entry i is the control point of mark i, or -1. In
// automatic mode the list stays empty until a triangle is found, which fills it for all marks so
// far; from then on each call appends one entry.
bool Control_Point::findCorrespondences() {
  const std::size_t n = index_TruthValue.size();
  if (point_pairs.size() < marks_pose.size()) point_pairs.resize(marks_pose.size());

  if (!automatic_sorting) {
    // Without sorting, mark n simply belongs to control point n. Marks beyond the end of either
    // list still get an entry, so that later indices do not shift.
    if (n >= truth_values.size() || n >= point_pairs.size()) {
      index_TruthValue.push_back(-1);
      return false;
    }
    index_TruthValue.push_back(static_cast<int>(n));
    set_truth(point_pairs[n], truth_values[n]);
    correspondence_ready = true;
    return true;
  }

  if (correspondence_ready) {
    std::vector<int> found;
    // The list has one entry for each earlier mark, so its size n is the index of the mark just
    // attached.
    if (!matchSinglePoint(static_cast<int>(n), found)) {
      index_TruthValue.push_back(-1);
      return false;
    }
    index_TruthValue.push_back(found[0]);
    set_truth(point_pairs[n], truth_values[static_cast<std::size_t>(found[0])]);
  } else {
    correspondence_ready = matchTriangle();
    if (!correspondence_ready) return false;
    spdlog::info("index_TruthValue.size() = {}", index_TruthValue.size());
    for (std::size_t i = 0; i < index_TruthValue.size(); ++i)
      if (index_TruthValue[i] != -1)
        set_truth(point_pairs[i], truth_values[static_cast<std::size_t>(index_TruthValue[i])]);
    // With exactly three entries the triangle has used up all marks, so there is nothing left to
    // retry.
    if (index_TruthValue.size() != 3) {
      // Marks measured before the triangle was found get their chance now.
      for (std::size_t j = 0; j < index_TruthValue.size(); ++j) {
        if (index_TruthValue[j] != -1) continue;
        spdlog::info("i = {}", j);
        std::vector<int> found;
        if (matchSinglePoint(static_cast<int>(j), found)) {
          // Stored at once, so this match already helps to constrain the marks tried after it.
          index_TruthValue[j] = found[0];
          set_truth(point_pairs[j], truth_values[static_cast<std::size_t>(found[0])]);
        }
      }
    }
  }

  if (index_TruthValue.empty()) return false;
  for (const int entry : index_TruthValue) spdlog::info("index_TruthValue = {}", entry);
  return true;
}

// Looks for control points whose mutual distances equal those between three marks, which needs no
// common frame. Each triangle tried contains the newest mark k. On failure index_TruthValue is
// left alone, so the next mark can try again.
bool Control_Point::matchTriangle() {
  const int N = static_cast<int>(std::min(marks_pose.size(), point_pairs.size()));
  if (N < 3) return false;
  const int k = N - 1;
  const int m = static_cast<int>(std::min(truth_values.size(), truth_distances.size()));
  auto D = [this](int a, int b) { return truth_distances[static_cast<std::size_t>(a)][static_cast<std::size_t>(b)]; };
  auto M = [this](int x) { return measured(point_pairs[static_cast<std::size_t>(x)]); };

  std::vector<Triangle> triangles;
  for (int i = 0; i < k; ++i) {
    for (int j = i + 1; j < k; ++j) {
      const float d1 = (M(i) - M(j)).norm();
      const float d2 = (M(i) - M(k)).norm();
      const float d3 = (M(j) - M(k)).norm();
      spdlog::info("d1: {0:.4f}  d2: {1:.4f}  d3: {2:.4f}", d1, d2, d3);
      const double th = triangle_tolerance(std::max({d1, d2, d3}));

      std::vector<std::pair<int, int>> sides;
      // Each control pair is listed once, with a <= b; both ways of assigning it are tried below.
      // The tolerance grows with the gap between the marks: i = 0, j = 2 and a longest side of 50
      // allow 2 * 0.8 = 1.6.
      for (int a = 0; a < m; ++a)
        for (int b = a; b < m; ++b)
          if (std::fabs(D(a, b) - d1) < (j - i) * th) sides.emplace_back(a, b);

      const std::size_t before = triangles.size();
      for (const auto& [a, b] : sides) {
        for (int l = 0; l < m; ++l) {
          // l must lie at distance d2 from the point given to mark i and at d3 from the one given
          // to mark j. The first test assigns a to i and b to j, the second swaps them.
          if (std::fabs(D(a, l) - d2) < th && std::fabs(D(b, l) - d3) < th) triangles.push_back({i, j, k, a, b, l});
          if (std::fabs(D(a, l) - d3) < th && std::fabs(D(b, l) - d2) < th) triangles.push_back({i, j, k, b, a, l});
        }
      }
      if (triangles.size() == before) spdlog::info("Error!!! Unable to find corresponding point pair!!");
    }
  }

  if (triangles.empty()) return false;
  if (triangles.size() == 1) {
    // A single candidate is taken as it is; the orientation test only helps to choose among
    // several. Elements 0 to 2 of a triangle are mark indices, 3 to 5 the control points in the
    // same order.
    const Triangle& t = triangles.front();
    index_TruthValue.assign(static_cast<std::size_t>(N), -1);
    index_TruthValue[static_cast<std::size_t>(t[0])] = t[3];
    index_TruthValue[static_cast<std::size_t>(t[1])] = t[4];
    index_TruthValue[static_cast<std::size_t>(t[2])] = t[5];
    spdlog::info("index1: {0}  index2: {1}  index3: {2}", t[3], t[4], t[5]);
    return true;
  }

  std::vector<int> assignment(static_cast<std::size_t>(N), -1);
  // Several triangles may survive as long as they agree. The result is gathered in a separate
  // list, so that a contradiction leaves index_TruthValue unchanged.
  for (const Triangle& t : filterByOrientation(triangles)) {
    for (int corner = 0; corner < 3; ++corner) {
      int& entry = assignment[static_cast<std::size_t>(t[static_cast<std::size_t>(corner)])];
      const int control = t[static_cast<std::size_t>(corner) + 3];
      if (entry == -1) {
        entry = control;
      } else if (entry != control) {
        return false;  // the kept candidates disagree
      }
    }
  }
  index_TruthValue = assignment;
  for (std::size_t i = 0; i < index_TruthValue.size(); ++i)
    spdlog::info("index_TruthValue[i]: {0}  {1}", i, index_TruthValue[i]);
  return true;
}

// Side lengths cannot tell a triangle from its mirror image, but the direction of its normal can.
// The normals are compared without aligning the frames, so this presumes that both frames have
// roughly the same up direction; a turn about the vertical does not alter the normal of a level
// triangle.
std::vector<Control_Point::Triangle> Control_Point::filterByOrientation(std::vector<Triangle> candidates) const {
  std::vector<Triangle> kept;
  for (const Triangle& t : candidates) {
    auto M = [this](int x) { return measured(point_pairs[static_cast<std::size_t>(x)]); };
    auto T = [this](int x) { return truth_values[static_cast<std::size_t>(x)]; };
    const Eigen::Vector3f n_m = (M(t[1]) - M(t[0])).cross(M(t[2]) - M(t[0]));
    const Eigen::Vector3f n_t = (T(t[4]) - T(t[3])).cross(T(t[5]) - T(t[3]));
    const float norms = n_t.norm() * n_m.norm();
    // The quotient is the cosine between the normals, so 0.5 keeps angles below 60 degrees.
    // Corners on one line have a zero normal and are dropped before the division.
    if (norms > 0.0f && n_m.dot(n_t) / norms > 0.5f) kept.push_back(t);
  }
  return kept;
}

// Finds the control point whose distances to the control points already assigned match the mark's
// distances to their marks. It succeeds only when exactly one fits; found then holds that one
// index.
bool Control_Point::matchSinglePoint(int mark, std::vector<int>& found) const {
  found.clear();
  const std::size_t L = index_TruthValue.size();
  const std::size_t measured_count = std::min(marks_pose.size(), point_pairs.size());
  // The distances below read one pair per entry of index_TruthValue, so there must be no more
  // entries than measured marks.
  if (mark < 0 || static_cast<std::size_t>(mark) >= measured_count || L > measured_count) {
    spdlog::info("mark {} cannot be matched: {} marks measured, {} entries", mark, measured_count, L);
    return false;
  }
  const Eigen::Vector3f M_a = measured(point_pairs[static_cast<std::size_t>(mark)]);

  std::vector<double> d(L);
  double dmax = 0.0;
  for (std::size_t j = 0; j < L; ++j) {
    d[j] = static_cast<double>((M_a - measured(point_pairs[j])).norm());
    std::cout << "[WEMBO][INFO] "
              << " d1: " << d[j] << std::endl;
    dmax = std::max(dmax, d[j]);
  }
  const double e = dmax < 20.0 ? 0.5 : (dmax < 40.0 ? 1.0 : 1.5);

  for (std::size_t c = 0; c < truth_values.size(); ++c) {
    bool fits = true;
    for (std::size_t j = 0; j < L && fits; ++j) {
      const int entry = index_TruthValue[j];
      if (entry == -1) continue;
      const double err =
          static_cast<double>((truth_values[c] - truth_values[static_cast<std::size_t>(entry)]).norm()) - d[j];
      // Earlier marks get more slack, up to 5. With four entries and a largest distance of 30, e
      // is 1.0, so the tolerance falls from 4.0 for entry 0 to 1.0 for entry 3.
      const double th = std::min(static_cast<double>(L - j) * e, 5.0);
      spdlog::info("index: {0}  d_error: {1:.4f}  th: {2:.4f}", j, err, th);
      if (std::fabs(err) > th) fits = false;
    }
    if (fits) found.push_back(static_cast<int>(c));
  }

  if (found.size() == 1) return true;
  if (found.size() > 1) {
    spdlog::info("Error!!! Too many similarities!!");
  } else {
    spdlog::info("Error!!! Unable to find corresponding point pair!!");
  }
  return false;
}

// Finds the rotation and translation, without scale, that carry measured positions onto truth
// positions: weighted centroids first, then the rotation from a singular value decomposition, last
// the translation that joins the centroids. With too few pairs result keeps its old value.
void Control_Point::estimateTransform(std::vector<MarkPointPair> pairs, Eigen::Matrix4d& result) {
  const int n = static_cast<int>(pairs.size());
  if (n < 3) {
    // The weighting below reads three pairs at least; with fewer no rotation
    // is determined either.
    spdlog::info("estimateTransform: {} matched pairs, 3 needed; the transform stays as it is", n);
    return;
  }
  // B is the number of pairs used and cannot exceed n, as fewer than three were turned away above;
  // this keeps M(k) and Q(k) in range. Five pairs give B = 4.
  const int B = std::max(n - 1, 3);
  std::vector<double> w(static_cast<std::size_t>(B));
  // The first pair dominates the centroids, the others fall off linearly: for B = 3 the weights
  // are 109, 6 and 3.
  w[0] = 100.0 + 3.0 * B;
  for (int k = 1; k < B; ++k) w[static_cast<std::size_t>(k)] = 3.0 * (B - k);
  // Closed form of the sum of the weights, so it must change along with them: for B = 3 it is 1.5
  // * 3 * 4 + 100 = 118. B * (B + 1) is even, so the cast to an integer loses nothing.
  const double W = static_cast<double>(static_cast<long long>(1.5 * B * (B + 1) + 100.0));

  auto M = [&pairs](int k) -> Eigen::Vector3d { return measured(pairs[static_cast<std::size_t>(k)]).cast<double>(); };
  auto Q = [&pairs](int k) {
    const MarkPointPair& p = pairs[static_cast<std::size_t>(k)];
    return Eigen::Vector3d(p.truth_x, p.truth_y, p.truth_z);
  };
  Eigen::Vector3d c_m = Eigen::Vector3d::Zero();
  Eigen::Vector3d c_q = Eigen::Vector3d::Zero();
  for (int k = 0; k < B; ++k) {
    c_m += w[static_cast<std::size_t>(k)] * M(k);
    c_q += w[static_cast<std::size_t>(k)] * Q(k);
  }
  c_m /= W;
  c_q /= W;

  Eigen::Matrix3Xd P(3, B);
  Eigen::Matrix3Xd Qm(3, B);
  for (int k = 0; k < B; ++k) {
    P.col(k) = M(k) - c_m;
    Qm.col(k) = Q(k) - c_q;
  }
  // The weights shift only the centroids; in this product all pairs count alike.
  const Eigen::Matrix3d H = P * Qm.transpose();
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(H, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix3d U = svd.matrixU();
  const Eigen::Matrix3d V = svd.matrixV();
  // The determinant is 1 or -1. Putting it on the last axis turns a best fit that would be a
  // reflection into a proper rotation.
  const double det = (U * V.transpose()).determinant();
  const Eigen::Matrix3d R = V * Eigen::Vector3d(1.0, 1.0, det).asDiagonal() * U.transpose();

  result.setIdentity();
  result.topLeftCorner<3, 3>() = R;
  result.topRightCorner<3, 1>() = c_q - R * c_m;
}

// Multiplies on the left, because the correction moves the pose within the world, unlike the
// mounts, which act in the pose's own frame. The result is relative to origin, as the truth
// positions are.
void Control_Point::applyCorrection(Eigen::Matrix4d& pose) const { pose = trans_PEDESTALtoControlPoints * pose; }

// Exact inverse of applyMotorAndPedestal for the same angle, so both must keep the same sign and
// axis. The transpose of a rotation is its inverse.
void Control_Point::removeMotorAndPedestal(Eigen::Matrix4d& pose, double angle) const {
  pose = pose * T_pedestal.inverse();
  const double pitch = -angle * 3.141592653589793 / 180.0;
  const Eigen::Matrix3d motor = Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()).toRotationMatrix();
  pose.topLeftCorner<3, 3>() = pose.topLeftCorner<3, 3>() * motor.transpose();
}

// Turns each matched mark into a target for the pose of the scan before it: measure the remaining
// error in the control-point frame, shift the pose by it, then go back through correction, motor,
// pedestal and lidar mount to the frame of the pose list.
void Control_Point::buildMarkConstraints() {
  const Eigen::Matrix4d to_map = trans_PEDESTALtoControlPoints.inverse();
  const Eigen::Matrix4d body_from_lidar = T_imu_lidar.inverse();
  const std::size_t count = std::min({index_TruthValue.size(), attached_marks.size(), point_pairs.size()});
  for (std::size_t i = 0; i < count; ++i) {
    if (index_TruthValue[i] == -1) continue;
    const AttachedMark& a = attached_marks[i];
    const MarkPointPair& pair = point_pairs[i];
    const Eigen::Vector3d q(pair.truth_x, pair.truth_y, pair.truth_z);

    Eigen::Matrix4d P = a.pose_prev;
    applyCorrection(P);
    Eigen::Matrix4d C = a.pose_cur;
    applyCorrection(C);
    const Eigen::Vector3d p_t = P.topRightCorner<3, 1>();
    // The error is taken at the interpolated mark, not at the pose itself. If the mark lies at x =
    // 10.3 and its truth at 10.0, r is 0.3, and a previous pose at 9.9 is moved to 9.6.
    const Eigen::Vector3d r = p_t + (C.topRightCorner<3, 1>() - p_t) * a.factor - q;
    spdlog::info("d_before = {}", r.norm());

    Eigen::Matrix4d X = P;
    X.topRightCorner<3, 1>() = p_t - r;
    // The steps are undone from the outside in: the correction sits on the left and goes first,
    // the lidar mount was applied first and is removed last.
    X = to_map * X;
    removeMotorAndPedestal(X, a.motor_angle_prev);
    X = X * body_from_lidar;

    MarkPoseConstraint record;
    record.pose_index = a.prev_index;
    record.pose = X;
    constraints.push_back(record);
  }
  constraints_ready = true;
}

// Works on the poses and the transform as they stand, so computeMarksPose has to run before it
// when the trajectory has changed. True means that the constraints were built, not that any mark
// was matched.
bool Control_Point::computeMarkConstraints(std::vector<MarkPoseConstraint>& out) {
  buildMarkConstraints();
  out.assign(constraints.begin(), constraints.end());
  if (!constraints_ready) return false;
  constraints_ready = false;
  return true;
}

// Belongs after computeMarkConstraints, which compares with truth positions relative to origin and
// needs the transform without that shift. Returns false and leaves the outputs alone while no
// correspondence exists or after takeStatus has reported a failure.
bool Control_Point::getCorrection(Eigen::Matrix4d& transform, std::vector<int>& indices) {
  if (!enabled || !correspondence_ready) return false;
  // Control points are stored relative to the first one in the file; adding it to the translation
  // makes the transform yield the file's own coordinates. The member itself is changed, until the
  // next successful fit rebuilds it without the shift.
  trans_PEDESTALtoControlPoints.topRightCorner<3, 1>() += origin;
  transform = trans_PEDESTALtoControlPoints;
  indices = index_TruthValue;
  return true;
}
