// The SLAM run's graph, solved incrementally, against scipy's least squares
// on residuals the oracle builds itself from the recorded factors.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "GtsamTestSupport.h"
#include "SquareSurvey.h"
#include "gtsam/ISAM2.h"

namespace {

using namespace gtsam;

// Residuals of the factor types, vectorised over the factors: poses as
// R0 Exp(w), t0 + v around the initial values; Local(a, b) =
// [Log(Ra^T Rb); Ra^T (tb - ta)].
const char* kLeastSquares = R"(
from scipy.optimize import least_squares
init = np.array(data['initial'])
n = len(init)
t0 = init[:, :3]
R0 = Rotation.from_matrix(init[:, 3:].reshape(-1, 3, 3))
def group(kind):
    fs = [f for f in data['factors'] if f['type'] == kind]
    keys = np.array([f['keys'] for f in fs], dtype=np.int64)
    m = np.array([f['m'] for f in fs])
    W = np.array([f['W'] for f in fs])
    return keys, m, W
priors, betweens, gps = group('prior'), group('between'), group('gps')
def pose(m):
    return Rotation.from_matrix(m[:, 3:].reshape(-1, 3, 3)), m[:, :3]
def local(Ra, ta, Rb, tb):
    return np.hstack([(Ra.inv() * Rb).as_rotvec(), Ra.inv().apply(tb - ta)])
def whiten(W, e):
    return np.einsum('fij,fj->fi', W, e).ravel()
def state(x):
    d = x.reshape(n, 6)
    return R0 * Rotation.from_rotvec(d[:, :3]), t0 + d[:, 3:]
def residuals(x):
    R, t = state(x)
    k, m, W = priors
    Rp, tp = pose(m)
    out = [whiten(W, local(Rp, tp, R[k[:, 0]], t[k[:, 0]]))]
    k, m, W = betweens
    Rm, tm = pose(m)
    Ri, ti, Rj, tj = R[k[:, 0]], t[k[:, 0]], R[k[:, 1]], t[k[:, 1]]
    out.append(whiten(W, local(Rm, tm, Ri.inv() * Rj, Ri.inv().apply(tj - ti))))
    k, m, W = gps
    out.append(whiten(W, t[k[:, 0]] - m))
    return np.concatenate(out)
sol = least_squares(residuals, np.zeros(6 * n), method='trf', jac='3-point', x_scale='jac',
                    ftol=1e-15, xtol=1e-15, gtol=1e-15)
R, t = state(sol.x)
emit(np.hstack([t, R.as_matrix().reshape(-1, 9)]))
)";

// Reads the twelve numbers that kLeastSquares emits per pose: the translation first, then the
// rotation matrix row by row. The row-major map matters, since Eigen's default column order would
// give the transpose, that is the inverse rotation.
Pose3 poseFrom(const double* tR) {
  Eigen::Matrix3d R = Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(tR + 3);
  const Eigen::Quaterniond q(R);
  return Pose3(Rot3::Quaternion(q.w(), q.x(), q.y(), q.z()), Point3(tR[0], tR[1], tR[2]));
}

// The gap the loop factor measures: the translation of Local(m, x99^-1 x0).
double loopGap(const gtsam_test::SquareSurvey& s, const Pose3& last, const Pose3& first) {
  // The local difference holds the rotation in its first three entries and the translation in its
  // last three, so tail<3>() leaves the angular part of the misfit out.
  return gtsam::detail::local(gtsam::detail::toPoseT(s.loopMeasured), gtsam::detail::toPoseT(last.between(first)))
      .tail<3>()
      .norm();
}

TEST(PoseGraphOracle, SquareSurveyWithGnssLoopAndControlMatchesScipyLeastSquares) {
  const gtsam_test::SquareSurvey survey = gtsam_test::makeSquareSurvey();
  ISAM2Params params;
  params.relinearizeThreshold = 0.1;
  params.relinearizeSkip = 1;
  ISAM2 isam(params);
  // One solver update per step, in recorded order, so that later steps build on the estimate of
  // the earlier ones.
  for (const auto& step : survey.steps) ASSERT_TRUE(isam.update(step.factors, step.values).ok);
  ASSERT_TRUE(isam.update(survey.control.factors, survey.control.values).ok);
  // The updates so far bring new factors each time; these empty ones let the estimate settle,
  // since scipy's result is a converged one.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(isam.update().ok);
  const Values estimate = isam.calculateEstimate();

  std::ostringstream input;
  input << "{\"initial\":[";
  // The position in this list is the pose's key: the script indexes its arrays with the factor
  // keys, and the estimate is read back with the same k. The keys therefore have to run from 0
  // without gaps.
  for (std::size_t k = 0; k < survey.initial.size(); ++k) input << (k ? "," : "") << gtsam_test::poseJson(survey.initial[k]);
  // Spliced in as it stands, so factorsJson has to be a complete JSON list whose entries carry
  // type, keys, m and W.
  input << "],\"factors\":" << survey.factorsJson << '}';
  const std::vector<double> out = gtsam_test::runOracle(input.str(), kLeastSquares);
  ASSERT_EQ(out.size(), 12 * survey.initial.size());
  double worstT = 0, worstR = 0;
  for (std::size_t k = 0; k < survey.initial.size(); ++k) {
    // Pose k starts at 12 * k, so pose 2 reads entries 24 to 35.
    const Pose3 expected = poseFrom(&out[12 * k]);
    worstT = std::max(worstT, gtsam_test::translationGap(estimate.at<Pose3>(k), expected));
    worstR = std::max(worstR, gtsam_test::rotationGap(estimate.at<Pose3>(k), expected));
  }
  EXPECT_LT(worstT, 1e-6);
  EXPECT_LT(worstR, 1e-7);

  // The loop factor's gap is measured from the last pose back to pose 0.
  const std::size_t last = survey.initial.size() - 1;
  const double before = loopGap(survey, survey.initial[last], survey.initial[0]);
  const double after = loopGap(survey, estimate.at<Pose3>(last), estimate.at<Pose3>(0));
  // Makes sure that the start values really are off at the loop; with a small gap to begin with,
  // the tenfold reduction below would prove little. A gap of 2 m before, for example, has to end
  // below 0.2 m.
  EXPECT_GT(before, 1.0);
  EXPECT_LT(after, 0.1 * before) << "loop gap " << before << " m -> " << after << " m";
  // Recorded properties end up in the gtest report, so the margins can be read there even when the
  // test passes.
  RecordProperty("worst_translation_m", std::to_string(worstT));
  RecordProperty("worst_rotation_rad", std::to_string(worstR));
  RecordProperty("loop_gap_m", std::to_string(before) + " -> " + std::to_string(after));
  std::cout << "worst " << worstT << " m, " << worstR << " rad; loop gap " << before << " m -> " << after << " m\n";
}

}  // namespace
