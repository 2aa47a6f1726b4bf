/*
 * Checks the start-up stage that averages inertial samples before lidar scans are let through, and
 * the rotation helpers used to align gravity. Measurements with random samples and tagged clouds
 * are fed to ImuProcess call after call, and the output cloud shows whether a scan was passed on
 * or held back. State carries over between calls, so the order of calls and the samples left in
 * the measurement decide the expected counts. The rotation helpers are compared with scipy, run as
 * one Python script whose printed numbers are read back in the same order, and at degenerate
 * inputs such as opposite or zero vectors.
 */
#include "frontend/ImuProcess.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frontend/Estimator.h"
#include "ql_test/RunCommand.h"

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZINormal>;

Cloud::Ptr cloud_of(std::size_t n, float tag) {
  Cloud::Ptr c(new Cloud);
  for (std::size_t i = 0; i < n; ++i) {
    pcl::PointXYZINormal p;
    // The tag goes into x and intensity, so a test can tell from any output point which cloud it
    // came from.
    p.x = tag;
    p.y = static_cast<float>(i);
    p.z = 0.0f;
    p.intensity = tag;
    c->push_back(p);
  }
  return c;
}

ImuSample sample(std::mt19937& rng, double t) {
  std::normal_distribution<float> n(0.0f, 1.0f);
  ImuSample s;
  s.time = t;
  // Braced lists are evaluated from left to right, so the generator's values go to the components
  // in a fixed order.
  s.gyro = {n(rng), n(rng), n(rng)};
  // Shifted by -1 in z, so the samples scatter around the same (0, 0, -1) that a reset ImuProcess
  // starts its mean from.
  s.acc = {n(rng), n(rng), n(rng) - 1.0f};
  s.orientation = {n(rng), n(rng), n(rng), n(rng)};
  return s;
}

// Returns just the script's output. If Python or scipy fails, there are too few numbers, and the
// ASSERT on each read stops the test.
std::string run_python(const std::string& script) { return ql_test::runPythonCode(script).out; }

std::string py_vec(const Eigen::Vector3d& v) {
  std::ostringstream s;
  // Seventeen significant digits reproduce a double exactly, so Python computes with the same
  // input as the C++ code.
  s.precision(17);
  s << "[" << v.x() << "," << v.y() << "," << v.z() << "]";
  return s.str();
}

std::string py_quat(const Eigen::Quaterniond& q) {  // scipy order x y z w
  std::ostringstream s;
  s.precision(17);
  s << "[" << q.x() << "," << q.y() << "," << q.z() << "," << q.w() << "]";
  return s.str();
}

}  // namespace

// meas.imu keeps the samples of every earlier call (the synchronisation never
// empties it), so the averaging revisits them on every call.
TEST(ImuProcess, ScanPassesInTheCallWhoseCountExceedsOneHundred) {
  struct Case {
    std::vector<int> new_samples_per_call;
    int passing_call;  // 0-based
  };
  const std::vector<Case> cases = {
      {{100}, 0},         // count 101 after the first call
      {{99, 1}, 1},       // 100 after the first call is not enough; 200 after the second
      {{30, 30, 30}, 2},  // 31, 91, 181
  };
  std::mt19937 rng(7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.passing_call);
    // The count starts at 1 and each call adds the whole list, not just the new samples. Two calls
    // with 99 and 1 new samples therefore give 1 + 99 = 100, then 100 + 100 = 200.
    ImuProcess imu;
    SyncedMeasurement meas;
    // Three points tagged -1 stand for old content: as long as the scan is held back, they must
    // still be there.
    const Cloud::Ptr out = cloud_of(3, -1.0f);
    double t = 0.0;
    for (std::size_t call = 0; call < c.new_samples_per_call.size(); ++call) {
      for (int k = 0; k < c.new_samples_per_call[call]; ++k) meas.imu.push_back(sample(rng, t += 0.01));
      // Size and tag both depend on the call, so the checks prove that the scan passed on is the
      // one of this call and not an earlier one.
      meas.lidar = cloud_of(10 + call, static_cast<float>(call));
      imu.process(meas, out);
      const bool passed = static_cast<int>(call) == c.passing_call;
      // The list of calls ends at the passing one, so this expects the pending flag in the calls
      // before it and its removal in that call.
      EXPECT_EQ(imu.init_pending, !passed && static_cast<int>(call) < c.passing_call);
      EXPECT_EQ(out->size(), passed ? 10 + call : 3u) << "call " << call;
      EXPECT_EQ(out->points[0].intensity, passed ? static_cast<float>(call) : -1.0f);
      EXPECT_FALSE(imu.scan_passed);  // the passing call itself is still the initialisation
    }
    // The next scan goes straight through.
    meas.lidar = cloud_of(7, 42.0f);
    imu.process(meas, out);
    EXPECT_TRUE(imu.scan_passed);
    EXPECT_EQ(out->size(), 7u);
  }
}

TEST(ImuProcess, MeansAreThePlainMeanOfEverySampleVisited) {
  std::mt19937 rng(11);
  ImuProcess imu;
  // Orientation is averaged on request; the check on mean_orientation below depends on this flag.
  imu.average_orientation = true;
  SyncedMeasurement meas;
  meas.lidar = cloud_of(1, 0.0f);
  std::vector<ImuSample> visited;  // the samples in the order the calls walk them
  const Cloud::Ptr out = cloud_of(1, 0.0f);
  double t = 0.0;
  // The list grows to 4, 7 and 12 samples. The count ends at 24, well under the limit of one
  // hundred, so each call still averages.
  for (int add : {4, 3, 5}) {
    for (int k = 0; k < add; ++k) meas.imu.push_back(sample(rng, t += 0.01));
    // Appends the whole list again, repeating older samples, because process walks it from the
    // start on each call. Early samples thus weigh more: the first four are counted three times.
    visited.insert(visited.end(), meas.imu.begin(), meas.imu.end());
    imu.process(meas, out);
  }
  // Recomputed as sums: the seeded first sample is replaced by the first visit,
  // so the mean is exactly the average of the visited sequence.
  Eigen::Vector3d acc_sum = Eigen::Vector3d::Zero(), gyro_sum = Eigen::Vector3d::Zero();
  for (const ImuSample& s : visited) {
    acc_sum += Eigen::Vector3d(s.acc[0], s.acc[1], s.acc[2]);
    gyro_sum += Eigen::Vector3d(s.gyro[0], s.gyro[1], s.gyro[2]);
  }
  const double n = static_cast<double>(visited.size());  // 4 + 7 + 12 = 23
  // One more than the 23 visits, since the count starts at 1.
  EXPECT_EQ(imu.sample_count, 24);
  EXPECT_TRUE(imu.mean_acc.isApprox(acc_sum / n, 1e-12)) << imu.mean_acc.transpose();
  EXPECT_TRUE(imu.mean_gyro.isApprox(gyro_sum / n, 1e-12)) << imu.mean_gyro.transpose();
  // Orientation: the plain mean over the current list only, not normalised.
  for (std::size_t k = 0; k < 4; ++k) {
    // Unlike the other two means, this one does not build up over calls: the sum runs over the 12
    // samples of the last list.
    double sum = 0.0;
    for (const ImuSample& s : meas.imu) sum += s.orientation[k];
    EXPECT_NEAR(imu.mean_orientation[k], sum / static_cast<double>(meas.imu.size()), 1e-12);
  }

  // A reset starts the averaging again.
  imu.reset();
  EXPECT_TRUE(imu.init_pending);
  EXPECT_EQ(imu.sample_count, 1);
  // Back to the starting value, so nothing of the earlier average remains.
  EXPECT_EQ(imu.mean_acc, Eigen::Vector3d(0, 0, -1.0));
}

TEST(ImuProcess, WithoutImuTheFirstScanIsSwallowedAndEmptyImuListsChangeNothing) {
  ImuProcess no_imu;
  no_imu.imu_en = false;
  SyncedMeasurement meas;
  meas.lidar = cloud_of(5, 1.0f);
  const Cloud::Ptr out = cloud_of(2, -1.0f);
  no_imu.process(meas, out);
  EXPECT_EQ(out->size(), 2u);
  EXPECT_FALSE(no_imu.scan_passed);
  // Even with the inertial unit off, the first call is used up by initialisation. Sending the same
  // measurement again shows that the call, not the data, makes the difference.
  no_imu.process(meas, out);
  EXPECT_EQ(out->size(), 5u);
  EXPECT_TRUE(no_imu.scan_passed);

  ImuProcess with_imu;
  const Cloud::Ptr untouched = cloud_of(2, -1.0f);
  // An empty list must not use up the first call either; otherwise the means would start without a
  // sample to seed them.
  with_imu.process(meas, untouched);  // meas.imu is empty
  EXPECT_EQ(untouched->size(), 2u);
  EXPECT_TRUE(with_imu.first_call);
  EXPECT_EQ(with_imu.sample_count, 1);

  // A measurement without a scan is refused, not dereferenced.
  SyncedMeasurement no_scan;
  no_scan.lidar.reset();
  // A sample is present, so the missing scan is the sole reason for refusal, and the unchanged
  // count shows that the sample was not averaged.
  no_scan.imu.push_back(ImuSample{});
  with_imu.process(no_scan, untouched);
  EXPECT_EQ(untouched->size(), 2u);
  EXPECT_EQ(with_imu.sample_count, 1);
}

TEST(ImuProcess, RunImuStageNeedsTwoHundredPointsAndAveragesOrientationForRotatingModels) {
  auto e = std::make_unique<Estimator>();
  struct Case {
    int32_t product_type;
    bool use_quat;
    std::size_t points;
    bool result;
    bool averages;
  };
  // The limit is inclusive: 199 points fail and 200 succeed. Orientation is averaged for product
  // types 1 and 3 if the quaternion is in use, and not for 0 and 2. The 199-point case shows that
  // the flag is set even when the stage reports false.
  for (const Case& c : {Case{1, true, 199, false, true}, Case{3, true, 200, true, true},
                        Case{0, true, 200, true, false}, Case{1, false, 500, true, false},
                        Case{2, true, 0, false, false}}) {
    SCOPED_TRACE(c.product_type);
    e->product_type = c.product_type;
    e->use_imu_quaternion = c.use_quat;
    // A new object per case keeps the flag of one case from leaking into the next.
    e->imu_process = std::make_shared<ImuProcess>();
    // With these two settings process hands the scan straight on, so the result depends on the
    // number of points alone.
    e->imu_process->imu_en = false;
    e->imu_process->first_call = false;
    SyncedMeasurement meas;
    meas.lidar = cloud_of(c.points, 1.0f);
    const Cloud::Ptr out(new Cloud);
    EXPECT_EQ(e->run_imu_stage(meas, out), c.result);
    EXPECT_EQ(e->imu_process->average_orientation, c.averages);
  }
}

TEST(GravityAlignment, ParallelIsIdentityAndOppositeIsAProperHalfTurn) {
  ImuProcess imu;
  const std::vector<Eigen::Vector3d> gravities = {
      {0, 0, -9.81}, {0, 0, 9.81}, {9.81, 0, 0}, {0, -1, 0}, {0.3, -2.0, 7.5}};
  for (const Eigen::Vector3d& g : gravities) {
    SCOPED_TRACE(g.transpose());
    imu.gravity = g;
    Eigen::Matrix3d r;
    // Directions count, lengths do not: a vector 2.5 times as long needs no rotation, and the
    // result must be the exact identity.
    imu.gravity_alignment_rotation(2.5 * g, r);
    EXPECT_EQ(r, Eigen::Matrix3d::Identity());

    // For opposite vectors the cross product vanishes and gives no axis, so any perpendicular one
    // will do. The checks therefore test properties instead of a fixed matrix. Determinant +1
    // matters, because a reflection would also map -g onto g.
    imu.gravity_alignment_rotation(-0.1 * g, r);
    EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
    EXPECT_TRUE((r * r.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-12));
    EXPECT_TRUE((r * (-g)).isApprox(g, 1e-12)) << r;
    EXPECT_NEAR(Eigen::AngleAxisd(r).angle(), M_PI, 1e-9);
  }
  // No direction: identity rather than NaN.
  imu.gravity = Eigen::Vector3d(0, 0, -9.81);
  Eigen::Matrix3d r;
  imu.gravity_alignment_rotation(Eigen::Vector3d::Zero(), r);
  EXPECT_EQ(r, Eigen::Matrix3d::Identity());
}

// Random pairs against scipy: the smallest rotation taking v onto g is the
// rotation about v x g by the angle between them; also rotvec_to_matrix and
// so3_log_quaternion against Rotation.from_rotvec / as_rotvec.
TEST(GravityAlignment, RandomVectorsMatchScipy) {
  std::mt19937 rng(2024);
  std::normal_distribution<double> n(0.0, 1.0);
  std::vector<std::pair<Eigen::Vector3d, Eigen::Vector3d>> pairs;
  for (int i = 0; i < 20; ++i)
    pairs.emplace_back(Eigen::Vector3d(n(rng), n(rng), n(rng)), Eigen::Vector3d(n(rng), n(rng), n(rng)) * 9.81);
  // Lengths of about 0.37, 2.29, 3.0 and 1e-4 cover ordinary angles, one close to a half turn and
  // one near the small-angle cut-off.
  std::vector<Eigen::Vector3d> rotvecs = {{0.1, -0.2, 0.3}, {2.0, 1.0, -0.5}, {0, 0, 3.0}, {1e-4, 0, 0}};
  std::vector<Eigen::Quaterniond> quats;
  for (int i = 0; i < 10; ++i) {
    Eigen::Quaterniond q = Eigen::Quaterniond(n(rng), n(rng), n(rng), n(rng)).normalized();
    // q and -q are the same rotation. Choosing w >= 0 keeps twice the half angle within pi, where
    // both sides pick the same vector.
    if (q.w() < 0) q.coeffs() *= -1.0;  // scipy's rotation vectors are at most a half turn
    quats.push_back(q);
  }

  std::ostringstream py;
  // One script serves all comparisons and prints 20 matrices, 4 matrices and 10 vectors. The loops
  // that read them back must keep this order, or every later value is compared with the wrong
  // case.
  py << "import numpy as np\nfrom scipy.spatial.transform import Rotation as R\n";
  py << "def out(m):\n    print(' '.join('%.17g' % x for x in np.ravel(m)))\n";
  for (const auto& [v, g] : pairs) {
    py << "v=np.array(" << py_vec(v) << "); g=np.array(" << py_vec(g) << ")\n"
       << "a=np.cross(v,g); a/=np.linalg.norm(a)\n"
       << "ang=np.arctan2(np.linalg.norm(np.cross(v,g)), v.dot(g))\n"
       << "out(R.from_rotvec(a*ang).as_matrix())\n";
  }
  for (const auto& rv : rotvecs) py << "out(R.from_rotvec(" << py_vec(rv) << ").as_matrix())\n";
  for (const auto& q : quats) py << "out(R.from_quat(" << py_quat(q) << ").as_rotvec())\n";
  std::istringstream in(run_python(py.str()));

  ImuProcess imu;
  for (const auto& [v, g] : pairs) {
    Eigen::Matrix3d expected;
    // np.ravel prints row by row, so k / 3 is the row and k % 3 the column.
    for (int k = 0; k < 9; ++k) ASSERT_TRUE(in >> expected(k / 3, k % 3)) << "python oracle failed";
    imu.gravity = g;
    Eigen::Matrix3d r;
    imu.gravity_alignment_rotation(v, r);
    EXPECT_TRUE(r.isApprox(expected, 1e-12)) << r << "\n"
                                             << expected;
    // Checks the purpose directly, without scipy: the measured direction must land on gravity.
    EXPECT_TRUE((r * v.normalized()).isApprox(g.normalized(), 1e-12));
  }
  for (const auto& rv : rotvecs) {
    Eigen::Matrix3d expected;
    for (int k = 0; k < 9; ++k) ASSERT_TRUE(in >> expected(k / 3, k % 3));
    EXPECT_TRUE(rotvec_to_matrix(rv.x(), rv.y(), rv.z()).isApprox(expected, 1e-12)) << rv.transpose();
  }
  for (const auto& q : quats) {
    Eigen::Vector3d expected;
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(in >> expected[k]);
    Eigen::Vector3d got;
    // The factor 2 turns the quaternion's half angle back into the full rotation angle.
    so3_log_quaternion(got, q.w(), q.vec(), 2.0, false);
    EXPECT_TRUE(got.isApprox(expected, 1e-12)) << got.transpose() << " vs " << expected.transpose();
  }
}

TEST(GravityAlignment, RotvecAndLogEdgeCases) {
  EXPECT_EQ(rotvec_to_matrix(0, 0, 1e-6), Eigen::Matrix3d::Identity());
  // Still the exact identity at 1e-5, while the scipy comparison above demands a real rotation at
  // 1e-4, so the cut-off lies between them.
  EXPECT_EQ(rotvec_to_matrix(0, 0, 1e-5), Eigen::Matrix3d::Identity());

  Eigen::Vector3d out;
  // Half turn with a vanishing vector part: only the dominant axis is kept.
  so3_log_quaternion(out, -1.0, Eigen::Vector3d(1e-12, -3e-12, 3e-12), 2.0, false);
  // y and z tie at a size of 3e-12, and y, the first of them, is kept. Its value is close to 2 *
  // pi, as atan2(3e-12, -1) is almost pi.
  EXPECT_EQ(out.x(), 0.0);
  EXPECT_NEAR(out.y(), 2.0 * std::atan2(3e-12, -1.0), 1e-15);
  EXPECT_EQ(out.z(), 0.0);
  // Identity quaternion: zero vector.
  so3_log_quaternion(out, 1.0, Eigen::Vector3d::Zero(), 2.0, false);
  EXPECT_EQ(out, Eigen::Vector3d::Zero());
  // Periodic: q and -q give the same vector.
  const Eigen::Quaterniond q = Eigen::Quaterniond(-0.4, 0.5, -0.6, 0.2).normalized();
  Eigen::Vector3d a, b;
  so3_log_quaternion(a, q.w(), q.vec(), 2.0, true);
  so3_log_quaternion(b, -q.w(), -q.vec(), 2.0, true);
  EXPECT_TRUE(a.isApprox(b, 1e-14));
  EXPECT_LT(a.norm(), M_PI);
}
