// Marks matched to control points (by file order and by geometry), the
// weighted rigid fit, the corrected poses handed to the pose graph, and the
// correction handed to the outputs.
#include "wembo_refine/Control_Point.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "backend/CeresAutoDiffPoseGraph.h"

using input_test::LogCapture;

namespace {

using Points = std::vector<Eigen::Vector3d>;

Eigen::Matrix4d translation(const Eigen::Vector3d& t) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topRightCorner<3, 1>() = t;
  return m;
}

// Rolls about x first, then yaws about z, then shifts by t; both angles are in degrees.
Eigen::Matrix4d rigid(double yaw_deg, double roll_deg, const Eigen::Vector3d& t) {
  Eigen::Matrix4d m = translation(t);
  m.topLeftCorner<3, 3>() = (Eigen::AngleAxisd(yaw_deg * M_PI / 180.0, Eigen::Vector3d::UnitZ()) *
                             Eigen::AngleAxisd(roll_deg * M_PI / 180.0, Eigen::Vector3d::UnitX()))
                                .toRotationMatrix();
  return m;
}

// Appends a 1 so the translation counts, then drops the fourth component without dividing. That is
// right as long as the bottom row is 0 0 0 1, which holds for the matrices built here.
Eigen::Vector3d apply(const Eigen::Matrix4d& m, const Eigen::Vector3d& p) { return (m * p.homogeneous()).head<3>(); }

// Control points (relative to origin) with their distance matrix, as the
// loader leaves them.
void setControlPoints(Control_Point& cp, const Points& points, bool automatic) {
  cp.enabled = true;
  cp.automatic_sorting = automatic;
  cp.truth_values.clear();
  // The stored points are floats, and the distance table below is computed from those rounded
  // values rather than from the doubles passed in, so table and points agree with each other.
  for (const auto& p : points) cp.truth_values.push_back(p.cast<float>());
  cp.truth_distances.assign(points.size(), std::vector<double>(points.size()));
  for (std::size_t a = 0; a < points.size(); ++a)
    for (std::size_t b = 0; b < points.size(); ++b)
      cp.truth_distances[a][b] = (cp.truth_values[a] - cp.truth_values[b]).norm();
}

// A mark list of count marks, one per second from 0.5 s (K7: no motor).
void setMarkList(Control_Point& cp, std::size_t count) {
  // Mark k gets time k + 0.5, so it falls strictly between the scan times k and k + 1 that
  // measureMark uses. The pair list gets one slot per mark up front because pairs are looked up by
  // mark number.
  cp.product_type = 2;
  cp.marks.clear();
  for (std::size_t k = 0; k < count; ++k) cp.marks.push_back({"M" + std::to_string(k), k + 0.5, 0.0});
  cp.point_pairs.resize(count);
}

// Mark k is measured at positions[k]: scan k + 1 holds it on both of its poses
// (identity mounts put the pedestal point at the body origin), so attaching
// it runs the matching exactly as the mapping loop does.
void measureMark(Control_Point& cp, std::size_t k, const Eigen::Vector3d& position) {
  // The scan index doubles as the scan time. Calls must run through k = 0, 1, 2 and so on without
  // gaps, so that each one closes the interval around exactly one mark. With equal poses at both
  // ends, the interpolation factor of 0.5 has no influence on the position.
  const int index = static_cast<int>(k) + 1;
  cp.attachMarksToScan(translation(position), translation(position), index, index);
}

// Truth comes first, measurement second. Both are narrowed to float, which is why checks on fits
// built from these pairs use tolerances such as 1e-4 or 1e-5 and not double precision.
MarkPointPair pairOf(const Eigen::Vector3d& truth, const Eigen::Vector3d& measured) {
  return {float(truth.x()), float(truth.y()), float(truth.z()),
          float(measured.x()), float(measured.y()), float(measured.z())};
}

}  // namespace

TEST(ControlPointMatching, SixNoisyMarksInAnyOrderFindTheirControlPoints) {
  const Points control = {{0, 0, 0}, {12.3, 4.1, 0.5}, {25.7, -3.2, 1.1}, {8.4, 18.9, -0.4}, {-9.6, 11.2, 0.8}, {17.5, 27.3, 0.2}};
  const std::vector<int> order = {3, 0, 5, 1, 4, 2};  // control point of each mark
  const Eigen::Matrix4d map_to_control = rigid(35.0, 1.0, {4.0, -2.5, 0.3});
  // The marks live in the map frame, so each control point is carried back through the inverse. A
  // correct fit then has to recover map_to_control up to the noise.
  const Eigen::Matrix4d control_to_map = map_to_control.inverse();
  std::mt19937 rng(53);
  std::normal_distribution<double> noise(0.0, 1.0);

  Control_Point cp;
  setControlPoints(cp, control, true);
  setMarkList(cp, order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Eigen::Vector3d exact = apply(control_to_map, control[order[k]]);
    // Three normal draws give a direction with no preferred axis. Normalising it fixes the size of
    // the error at 2 cm, so no mark can be an outlier by chance.
    const Eigen::Vector3d direction(noise(rng), noise(rng), noise(rng));
    measureMark(cp, k, exact + 0.02 * direction.normalized());  // 2 cm off
  }

  EXPECT_EQ(cp.index_TruthValue, order);
  EXPECT_TRUE(cp.correspondence_ready);
  EXPECT_EQ(cp.status, 0);
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Eigen::Vector3d& truth = control[order[k]];
    // The pair holds the float copy of the control point. Floats between 16 and 32 are about
    // 1.9e-6 apart, so even 27.3 is rounded by less than 1e-6.
    EXPECT_NEAR(cp.point_pairs[k].truth_x, truth.x(), 1e-6);
    EXPECT_NEAR(cp.point_pairs[k].truth_y, truth.y(), 1e-6);
    EXPECT_NEAR(cp.point_pairs[k].truth_z, truth.z(), 1e-6);
    // Uses the noise-free map position of the control point, so the distance measured below is the
    // error of the fit alone, without the mark's own 2 cm.
    const Eigen::Vector3d fitted = apply(cp.trans_PEDESTALtoControlPoints, apply(control_to_map, truth));
    // The newest mark takes no part in the fit and lies farthest out: it
    // carries the rotation error of the other five over its lever arm.
    EXPECT_LT((fitted - truth).norm(), k + 1 < order.size() ? 0.03 : 0.04) << "mark " << k;
  }
}

TEST(ControlPointMatching, GeometryCases) {
  // Scalene triangle plus a far point; an isosceles triangle (apex 2) plus a
  // far point; a triangle in z = 0 with two points mirrored across it.
  const Points scalene = {{0, 0, 0}, {10, 0, 0}, {3, 5, 0}, {30, 25, 0}};
  // Sides 0-2 and 1-2 are both sqrt(89), about 9.43, so swapping control points 0 and 1 keeps all
  // three distances. Distances alone therefore leave two candidates for this triangle.
  const Points isosceles = {{0, 0, 0}, {10, 0, 0}, {5, 8, 0}, {40, 30, 2}};
  // Points 3 and 4 are equally far from each of the first three, for example sqrt(65), about 8.06,
  // from point 0. No distance to the triangle can tell them apart.
  const Points twins = {{0, 0, 0}, {15, 0, 0}, {3, 6, 0}, {6, 2, 5}, {6, 2, -5}};
  // Point 3 is 30 m from point 2 but about 24.19 m from point 0. Points 0, 1 and 2 lie 0, 15 and
  // about 6.71 m from point 0, each more than 3 m short of 24.19.
  const Points far_fourth = {{0, 0, 0}, {15, 0, 0}, {3, 6, 0}, {3, -24, 0}};
  const Eigen::Matrix4d turn = rigid(90.0, 0.0, {5, 5, 0});
  // Flips x, which keeps every distance but reverses the turning sense. The mirrored isosceles
  // marks (0, 0), (-10, 0), (-5, 8) moved by 10 in x become (10, 0), (0, 0), (5, 8). These are
  // control points 1, 0, 2, the index list expected for that case.
  const Eigen::Matrix4d mirror = Eigen::Vector4d(-1, 1, 1, 1).asDiagonal();
  // Mark k is control point which[k] moved by m, so with an unambiguous match the expected index
  // list equals which.
  auto marksAt = [](const Points& control, const Eigen::Matrix4d& m, std::vector<int> which) {
    Points out;
    for (int c : which) out.push_back(apply(m, control[c]));
    return out;
  };
  struct Case {
    const char* what;
    Points control;
    Points marks;
    std::vector<int> index;
    // Pairs of log text and the number of times it must appear while all marks of the case are fed
    // in.
    std::vector<std::pair<std::string, int>> log_counts;
    int status;
  };
  const Case cases[] = {
      {"one candidate is taken although mirrored",
       scalene,
       marksAt(scalene, mirror, {0, 1, 2}),
       {0, 1, 2},
       {{"index1: 0  index2: 1  index3: 2", 1}},
       0},
      {"isosceles: the orientation test picks the turned copy",
       isosceles,
       marksAt(isosceles, turn, {0, 1, 2}),
       {0, 1, 2},
       {{"index_TruthValue[i]: 1  1", 1}},
       0},
      {"isosceles: the orientation test picks the mirrored copy",
       isosceles,
       marksAt(isosceles, mirror, {0, 1, 2}),
       {1, 0, 2},
       {{"index_TruthValue[i]: 0  1", 1}},
       0},
      {"two control points fit the fourth mark: -1",
       twins,
       marksAt(twins, Eigen::Matrix4d::Identity(), {0, 1, 2, 3}),
       {0, 1, 2, -1},
       {{"Error!!! Too many similarities!!", 1}},
       0},
      {"fourth mark 30 m away: tolerances 3, 2, 1",
       far_fourth,
       marksAt(far_fourth, Eigen::Matrix4d::Identity(), {0, 1, 2, 3}),
       {0, 1, 2, 3},
       // Control points 0 to 2 fail against mark 0; 3 passes all three.
       {{"th: 3.0000", 4}, {"th: 2.0000", 1}, {"th: 1.0000", 1}},
       0},
      {"nothing ever matches: status 1",
       twins,
       {{0, 0, 0}, {50, 0, 0}, {0, 50, 0}, {50, 50, 0}},
       {},
       {{"Error!!! Unable to find corresponding point pair!!", 1 + 3}},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Control_Point cp;
    setControlPoints(cp, c.control, true);
    setMarkList(cp, c.marks.size());
    LogCapture log;
    for (std::size_t k = 0; k < c.marks.size(); ++k) {
      measureMark(cp, k, c.marks[k]);
      // Two marks give a single distance, too little for a triangle, so the automatic matching has
      // to stay idle until the third mark arrives.
      if (k == 1) {
        EXPECT_EQ(log.count("d1: "), 0) << "no triangle search before the third mark";
        EXPECT_FALSE(cp.correspondence_ready);
      }
    }
    EXPECT_EQ(cp.index_TruthValue, c.index);
    // A mark left at -1 does not take readiness away: the twins case ends with {0, 1, 2, -1} and
    // still counts as ready. Only the case with an empty index list is not ready.
    EXPECT_EQ(cp.correspondence_ready, !c.index.empty());
    EXPECT_EQ(cp.status, c.status);
    for (const auto& [line, count] : c.log_counts) EXPECT_EQ(log.count(line), count) << line;
  }
}

// Attaching the marks settles on the single candidate by itself. The later direct calls to
// filterByOrientation work on the positions stored by those attachments, so the marks must be
// measured first.
TEST(ControlPointMatching, OneCandidateSkipsTheOrientationTestItWouldFail) {
  Control_Point cp;
  setControlPoints(cp, {{0, 0, 0}, {10, 0, 0}, {3, 5, 0}, {30, 25, 0}}, true);
  setMarkList(cp, 3);
  const Points mirrored = {{0, 0, 0}, {-10, 0, 0}, {-3, 5, 0}};
  for (std::size_t k = 0; k < 3; ++k) measureMark(cp, k, mirrored[k]);
  // Seen from above, the marks turn clockwise (cross product -50) and control points 0, 1, 2
  // counter-clockwise (+50), so the pairing is dropped.
  EXPECT_TRUE(cp.filterByOrientation({{0, 1, 2, 0, 1, 2}}).empty());
  // Exchanging 0 and 1 in one half of the second candidate flips the sign on that side, so both
  // turn the same way and it stays. Its side lengths do not fit, 5.83 against 8.60 m for one of
  // them, which shows that the filter does not look at lengths.
  EXPECT_EQ(cp.filterByOrientation({{0, 1, 2, 0, 1, 2}, {0, 1, 2, 1, 0, 2}}).size(), 1u);
  EXPECT_TRUE(cp.filterByOrientation({{0, 0, 1, 0, 1, 2}}).empty()) << "a degenerate triangle is dropped";
}

// The positions are pushed by hand and lie 1 m apart, while the first two control points are about
// 3.74 m apart. In file order mark k simply takes control point k, so geometry plays no part.
TEST(ControlPointMatching, FileOrderGivesMinusOneBeyondTheLastControlPoint) {
  Control_Point cp;
  setControlPoints(cp, {{0, 0, 0}, {1, 2, 3}, {4, 5, 6}}, false);
  setMarkList(cp, 4);
  std::vector<bool> results;
  for (int k = 0; k < 4; ++k) {
    cp.marks_pose.push_back(Eigen::Vector3f(k, 0, 0));
    results.push_back(cp.findCorrespondences());
    if (k == 0) EXPECT_TRUE(cp.correspondence_ready) << "set with the first mark";
  }
  // The fourth mark has no control point left: the call returns false, the index becomes -1 and
  // the truth part of its pair stays zero.
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, false}));
  EXPECT_EQ(cp.index_TruthValue, (std::vector<int>{0, 1, 2, -1}));
  EXPECT_EQ(cp.point_pairs[2].truth_z, 6.0f);
  EXPECT_EQ(cp.point_pairs[3].truth_x, 0.0f);
}

TEST(ControlPointFit, WeightsExactnessAndReflection) {
  const Eigen::Matrix4d motion = rigid(-20.0, 3.0, {1.5, -7.0, 0.4});
  const Points truth = {{0, 0, 0}, {9, 1, 0.5}, {2, 8, -0.3}, {-6, 4, 1}, {5, -7, 0.2}};
  auto pairsFrom = [&](const Points& measured, std::size_t n) {
    std::vector<MarkPointPair> pairs;
    for (std::size_t k = 0; k < n; ++k) pairs.push_back(pairOf(truth[k], measured[k]));
    return pairs;
  };
  Points exact;
  // Measurements are the truth carried back through the inverse motion, so the fit, which maps
  // measured onto truth, should come out as motion itself.
  for (const auto& q : truth) exact.push_back(apply(motion.inverse(), q));
  Points noisy = exact;
  const Points offsets = {{0.3, -0.1, 0.2}, {-0.4, 0.2, 0.1}, {0.1, 0.5, -0.3}, {0.2, 0.2, 0.2}, {-0.5, 0.1, 0.3}};
  for (std::size_t k = 0; k < noisy.size(); ++k) noisy[k] += offsets[k];

  Control_Point cp;
  Eigen::Matrix4d fit = Eigen::Matrix4d::Identity();
  cp.estimateTransform(pairsFrom(exact, 3), fit);
  for (std::size_t k = 0; k < 3; ++k) EXPECT_LT((apply(fit, exact[k]) - truth[k]).norm(), 1e-4);

  // The fit carries the weighted centroid of the measured points onto the
  // truth one: weights 109, 6, 3 for three pairs, 112, 9, 6, 3 for five.
  struct Case {
    std::size_t n;
    std::vector<double> weights;
  };
  // Both lists follow 3 * (used - k) with 100 added to the first: three used pairs give 9 + 100,
  // 6, 3 and four give 12 + 100, 9, 6, 3. The case with five pairs must stay last, because its fit
  // is compared again after the loop.
  for (const Case& c : {Case{3, {109, 6, 3}}, Case{5, {112, 9, 6, 3}}}) {
    SCOPED_TRACE(c.n);
    cp.estimateTransform(pairsFrom(noisy, c.n), fit);
    Eigen::Vector3d c_m = Eigen::Vector3d::Zero(), c_q = Eigen::Vector3d::Zero(), u_m = c_m, u_q = c_m;
    double W = 0.0;
    for (std::size_t k = 0; k < c.weights.size(); ++k) {
      c_m += c.weights[k] * noisy[k];
      c_q += c.weights[k] * truth[k];
      u_m += noisy[k];
      u_q += truth[k];
      W += c.weights[k];
    }
    // Whatever the rotation, the best translation in a weighted least-squares fit maps weighted
    // centroid onto weighted centroid. This checks the weights, summing to 118 or 130, without
    // computing a rotation here.
    EXPECT_LT((apply(fit, c_m / W) - c_q / W).norm(), 1e-5);
    // The plain centroids must miss each other by over 1 mm, otherwise a fit with equal weights
    // would pass the check above too.
    EXPECT_GT((apply(fit, u_m / c.weights.size()) - u_q / c.weights.size()).norm(), 1e-3) << "weights matter";
    EXPECT_NEAR((fit.topLeftCorner<3, 3>().determinant()), 1.0, 1e-9);
  }
  // Five pairs: the last one takes no part.
  std::vector<MarkPointPair> moved = pairsFrom(noisy, 5);
  // A shift of 100 m in the fifth pair would change the fit grossly if that pair had any weight at
  // all.
  moved[4].measured_x += 100.0f;
  Eigen::Matrix4d moved_fit = Eigen::Matrix4d::Identity();
  cp.estimateTransform(moved, moved_fit);
  EXPECT_TRUE(moved_fit.isApprox(fit, 1e-12));

  // Mirror-image measurements still give a rotation.
  Points mirrored;
  // Negating x turns the point set into its mirror image, which an orthogonal matrix of
  // determinant -1 would fit exactly. The result has to be a proper rotation even though it fits
  // worse.
  for (const auto& q : truth) mirrored.push_back(Eigen::Vector3d(-q.x(), q.y(), q.z()));
  cp.estimateTransform(pairsFrom(mirrored, 5), fit);
  const Eigen::Matrix3d R = fit.topLeftCorner<3, 3>();
  EXPECT_NEAR(R.determinant(), 1.0, 1e-9);
  EXPECT_TRUE((R * R.transpose()).isIdentity(1e-9));
}

TEST(ControlPointFit, FewerThanThreePairsLeaveTheTransformUnchanged) {
  Control_Point cp;
  const Eigen::Matrix4d before = rigid(10.0, 0.0, {1, 2, 3});
  for (std::size_t n : {0u, 1u, 2u}) {
    std::vector<MarkPointPair> pairs(n, pairOf({1, 1, 1}, {2, 2, 2}));
    Eigen::Matrix4d result = before;
    LogCapture log;
    cp.estimateTransform(pairs, result);
    // Exact equality, because the output matrix must not be written at all when pairs are missing.
    EXPECT_EQ(result, before) << n;
    EXPECT_EQ(log.count("estimateTransform: " + std::to_string(n) + " matched pairs, 3 needed"), 1);
  }
  // The same reached through the matching: file order ended after two marks
  // leaves the identity (more than two marks are needed for a refit), and an
  // automatic start whose candidates all fail orientation refits from nothing.
  setControlPoints(cp, {{0, 0, 0}, {10, 0, 0}, {5, 8, 0}, {40, 30, 2}}, true);
  setMarkList(cp, 3);
  // Both isosceles candidates flipped: the marks stand upright to the plane.
  const Points upright = {{0, 0, 0}, {0, 10, 0}, {0, 5, 8}};
  // A value other than the identity, so that a transform left alone can be told from one that was
  // reset.
  cp.trans_PEDESTALtoControlPoints = before;
  for (std::size_t k = 0; k < 3; ++k) measureMark(cp, k, upright[k]);
  EXPECT_EQ(cp.index_TruthValue, (std::vector<int>{-1, -1, -1}));
  EXPECT_EQ(cp.trans_PEDESTALtoControlPoints, before);
}

// A record names the pose before the mark and asks for that body pose to be shifted until the mark
// meets its control point. Its rotation stays as it was.
TEST(ControlPointConstraints, CorrectedPoseMovesOnlyTheTranslation) {
  Control_Point cp;
  cp.enabled = true;
  cp.T_imu_lidar = rigid(30.0, -10.0, {0.1, 0.02, -0.05});
  cp.T_pedestal = translation({0.0, 0.0, -1.2});
  cp.trans_PEDESTALtoControlPoints = rigid(40.0, 2.0, {3.0, -4.0, 0.5});
  const Eigen::Matrix4d body_prev = rigid(15.0, 5.0, {10.0, 2.0, 1.0});
  const Eigen::Matrix4d body_cur = rigid(17.0, 4.0, {10.4, 2.3, 1.0});
  AttachedMark mark;
  mark.prev_index = 7;
  mark.cur_index = 8;
  mark.factor = 0.3;
  mark.motor_angle_prev = 25.0;
  mark.motor_angle_cur = 40.0;
  mark.pose_prev = body_prev;
  // The extrinsic goes on before the motor angle and the pedestal offset, and both calls change
  // the pose in place. The record is later expected in terms of the untouched body pose, not of
  // this chained one.
  cp.applyLidarExtrinsic(mark.pose_prev);
  cp.applyMotorAndPedestal(mark.pose_prev, mark.motor_angle_prev);
  mark.pose_cur = body_cur;
  cp.applyLidarExtrinsic(mark.pose_cur);
  cp.applyMotorAndPedestal(mark.pose_cur, mark.motor_angle_cur);
  const Eigen::Vector3d m = mark.pose_prev.topRightCorner<3, 1>() +
                            (mark.pose_cur.topRightCorner<3, 1>() - mark.pose_prev.topRightCorner<3, 1>()) * 0.3;
  const Eigen::Matrix3d R = cp.trans_PEDESTALtoControlPoints.topLeftCorner<3, 3>();

  // Zero() is an expression type; eval() turns it into a Vector3d so that both list elements have
  // the same type and the loop can deduce it.
  for (const Eigen::Vector3d& delta : {Eigen::Vector3d::Zero().eval(), Eigen::Vector3d(0.1, -0.2, 0.05)}) {
    SCOPED_TRACE(delta.transpose());
    cp.constraints.clear();
    // Two copies of one mark: the first has index -1 and must give no record, the second is
    // matched and gives the only one.
    cp.attached_marks = {mark, mark};
    cp.index_TruthValue = {-1, 3};
    cp.point_pairs.assign(2, pairOf(apply(cp.trans_PEDESTALtoControlPoints, m) + delta, m));
    std::vector<MarkPoseConstraint> out;
    EXPECT_TRUE(cp.computeMarkConstraints(out));
    EXPECT_FALSE(cp.constraints_ready);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].pose_index, 7);
    Eigen::Matrix4d expected = body_prev;
    // With fit T and rotation R, moving the mark by R^T delta gives T(m + R^T delta) = T m +
    // delta, which is the control point. For a delta of zero the pose must come back unchanged.
    expected.topRightCorner<3, 1>() += R.transpose() * delta;  // r = -delta, moved by -R^T r
    EXPECT_TRUE(out[0].pose.isApprox(expected, 1e-5)) << out[0].pose << "\n\n"
                                                      << expected;
  }
  // Nothing matched: still true, with no record.
  Control_Point none;
  // Starts with three entries to show that the call empties the list rather than appending to it.
  std::vector<MarkPoseConstraint> out(3);
  EXPECT_TRUE(none.computeMarkConstraints(out));
  EXPECT_TRUE(out.empty());
}

TEST(ControlPointConstraints, PriorsOnADriftedTrajectoryBringTheMarksOntoTheirControlPoints) {
  // The true path curves through 80 poses; the odometry overestimates each
  // step by 2 % and climbs 3 mm per step, so the map drifts non-rigidly.
  const int count = 80;
  Control_Point::PoseList truth_poses, drifted;
  Eigen::Matrix4d drift_pose = Eigen::Matrix4d::Identity();
  for (int i = 0; i < count; ++i) {
    const double yaw = 0.6 * std::sin(i / 15.0);
    truth_poses.push_back(rigid(yaw * 180.0 / M_PI, 0.0, {0.5 * i, 4.0 * std::sin(i / 12.0), 0.0}));
    if (i > 0) {
      // Each error is put into the relative step and then chained, so it builds up along the path.
      // With yaw as the only rotation the climb adds up directly: 79 steps of 3 mm leave the last
      // pose 0.237 m too high.
      Eigen::Matrix4d step = truth_poses[i - 1].inverse() * truth_poses[i];
      step.topRightCorner<3, 1>() *= 1.02;
      step(2, 3) += 0.003;
      drift_pose = drift_pose * step;
    }
    drifted.push_back(drift_pose);
  }
  const std::vector<int> mark_scans = {9, 22, 35, 48, 60, 72};  // mark between scan s and s + 1
  const Eigen::Matrix4d map_to_control = rigid(25.0, 0.0, {100.0, -40.0, 2.0});

  Control_Point cp;
  cp.T_imu_lidar = rigid(0.0, 180.0, {0.0, 0.0, 0.1});
  cp.T_pedestal = translation({0.0, 0.0, 0.4});
  Points control;
  for (int s : mark_scans) {
    // The control points come from the true poses through the same mount chain that the marks use,
    // so the trajectory drift is what keeps the marks from fitting.
    Eigen::Matrix4d a = truth_poses[s], b = truth_poses[s + 1];
    for (Eigen::Matrix4d* p : {&a, &b}) {
      cp.applyLidarExtrinsic(*p);
      cp.applyMotorAndPedestal(*p, 0.0);
    }
    const Eigen::Vector3d t = a.topRightCorner<3, 1>() + 0.5 * (b - a).topRightCorner<3, 1>();
    control.push_back(apply(map_to_control, t));
  }
  // File order pairs mark k with control point k, which keeps the drift from upsetting the
  // matching.
  setControlPoints(cp, control, false);
  setMarkList(cp, mark_scans.size());
  // Replaces the one-per-second times. Scan 9 is at 0.9 s and scan 10 at 1.0 s, so the first mark
  // at 0.95 s lies half way, in line with the 0.5 used for the control points.
  for (std::size_t k = 0; k < mark_scans.size(); ++k) cp.marks[k].time = 0.1 * mark_scans[k] + 0.05;
  for (int i = 1; i < count; ++i) cp.attachMarksToScan(drifted[i], drifted[i - 1], 0.1 * i, i);
  ASSERT_EQ(cp.index_TruthValue.size(), mark_scans.size());

  // Largest distance between a mark and its control point under the current transform. It reads cp
  // at each call, so the same lambda serves before and after the optimisation.
  auto worst = [&] {
    double w = 0.0;
    for (std::size_t k = 0; k < control.size(); ++k)
      w = std::max(w, (apply(cp.trans_PEDESTALtoControlPoints, cp.marks_pose[k].cast<double>()) - control[k]).norm());
    return w;
  };
  const double before = worst();
  EXPECT_GT(before, 0.05) << "the drift must be visible to the rigid fit";

  std::vector<MarkPoseConstraint> records;
  ASSERT_TRUE(cp.computeMarkConstraints(records));
  ASSERT_EQ(records.size(), mark_scans.size());
  CeresAutoDiffPoseGraph graph;
  // Vertices are added in scan order so that the vertex number equals the pose_index of the
  // records and the indices stored with the marks.
  for (const auto& pose : drifted) graph.addVertex(Eigen::Affine3d(pose));
  for (const auto& r : records)
    graph.addPositionPrior(r.pose_index, r.pose.topRightCorner<3, 1>(), Eigen::Vector3d::Constant(1e-6));
  graph.optimize();
  Control_Point::PoseList optimised;
  for (const auto& v : graph.getAllVertices()) optimised.push_back(v.matrix());

  // Recomputes the mark positions from the optimised poses; without it worst() would still measure
  // the drifted ones.
  cp.computeMarksPose(optimised);
  EXPECT_LT(worst(), 0.01) << "before: " << before;
}

TEST(ControlPointCorrection, OnlyWithACorrespondenceAndAbsolute) {
  struct Case {
    const char* what;
    bool enabled;
    bool ready;
    bool result;
  };
  const Case cases[] = {{"disabled", false, true, false}, {"no correspondence", true, false, false}, {"ready", true, true, true}};
  const Eigen::Matrix4d fit = rigid(12.0, 0.0, {1.0, 2.0, 3.0});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Control_Point cp;
    cp.enabled = c.enabled;
    cp.correspondence_ready = c.ready;
    cp.origin = Eigen::Vector3d(500000.0, 4000000.0, 50.0);
    cp.trans_PEDESTALtoControlPoints = fit;
    cp.index_TruthValue = {2, -1, 0};
    // Recognisable fill values here and in the index list, so that a refused call can be shown to
    // leave both outputs alone.
    Eigen::Matrix4d transform = Eigen::Matrix4d::Constant(7.0);
    std::vector<int> indices = {9};
    EXPECT_EQ(cp.getCorrection(transform, indices), c.result);
    if (!c.result) {
      EXPECT_EQ(transform, Eigen::Matrix4d::Constant(7.0));
      EXPECT_EQ(indices, std::vector<int>{9});
      EXPECT_EQ(cp.trans_PEDESTALtoControlPoints, fit);
      continue;
    }
    const Eigen::Vector3d p(4.0, -1.0, 0.5);
    // The fit works relative to origin, so the absolute transform is the fit plus origin. The
    // tolerance is relative: at coordinates near 4,000,000 it allows about 4e-6 m.
    EXPECT_TRUE(apply(transform, p).isApprox(apply(fit, p) + cp.origin, 1e-12));
    // A successful call also rewrites the member, so from then on it holds the absolute transform
    // and no longer the fit.
    EXPECT_EQ(cp.trans_PEDESTALtoControlPoints, transform);
    EXPECT_EQ(indices, (std::vector<int>{2, -1, 0}));
  }
}
