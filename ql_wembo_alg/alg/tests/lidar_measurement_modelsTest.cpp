/*
 * Checks the plane fit and four lidar residual models on scans of a single point, so each expected
 * count, Jacobian entry and residual can be worked out by hand. The fit is compared with a numpy
 * solution and needs a Python that has numpy. The other tests build an Estimator with
 * one_point_setup, adjust its fields, call a model through run_model, then read the verdict from
 * the measurement and the details from rejection_counts, effect_count and plane_list. Fields
 * changed after the setup come too late for the prepare_scan_lists call made inside it, so some
 * tests call that again.
 */
#include "frontend/lidar_measurement_models.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "frontend/Estimator.h"
#include "ql_test/RunCommand.h"

namespace {

IvoxPoint ip(float x, float y, float z) {
  IvoxPoint p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = 1.0f;
  p.normal_x = p.normal_y = p.normal_z = 0.0f;
  p.curvature = Ivox::kMapCurvature;
  return p;
}

// Returns just the output text, so a script that fails shows up in the caller, when the expected
// numbers cannot be parsed.
std::string run_python(const std::string& script) { return ql_test::runPythonCode(script).out; }

// Estimator with a one-point scan at body position `body` (identity pose and
// calibration) and a map holding exactly `map_points`.
std::unique_ptr<Estimator> one_point_setup(const Eigen::Vector3f& body, const IvoxPointVector& map_points) {
  auto e = std::make_unique<Estimator>();
  IvoxOptions o;
  o.resolution = 1.0f;
  o.nearby_type = 3;
  e->ivox = std::make_shared<Ivox>(o);
  e->ivox->add_points(map_points, ip(0, 0, 0));
  ScanPoint sp;
  sp.x = body.x();
  sp.y = body.y();
  sp.z = body.z();
  sp.intensity = 3.0f;
  e->scan_body->push_back(sp);
  // One group of one point. point_index is the index before the group's first point, so -1 makes
  // the group start at scan point 0.
  e->time_groups = {1};
  e->group_index = 0;
  e->point_index = -1;
  e->plane_thr = 0.1f;
  e->match_s = 81.0;
  e->match_s_th = 0.0;
  e->lidar_meas_cov = 0.001;
  e->prepare_scan_lists();
  e->kf_output.x_ = OutputState();
  return e;
}

// Square patch of n points on the plane z = height around (cx, cy).
IvoxPointVector patch(float cx, float cy, float height, int n, float half = 0.3f) {
  // The first four offsets are the corners of the square and the fifth lies inside it, which lets
  // tests bend a patch by moving v[4] alone. There are eight offsets, so n must not exceed 8.
  const float xs[] = {-1, 1, 1, -1, 0, -0.5f, 0.5f, 0.2f};
  const float ys[] = {-1, -1, 1, 1, 0.4f, 0.2f, -0.6f, 0.9f};
  IvoxPointVector v;
  for (int k = 0; k < n; ++k) v.push_back(ip(cx + half * xs[k], cy + half * ys[k], height));
  return v;
}

void set_band0(Alg_opt_part& o, double num, double dis, double thr) {
  // dur0_sq must stay the square of dur0: 1000 * 1000 = 1e6.
  o.dur0 = 1000;
  o.dur0_sq = 1e6;
  o.dur0_dynamic_num_match_points = num;
  o.dur0_dynamic_serch_dis = dis;
  o.dur0_dynamic_max_match_point_dis = 5;
  o.dur0_dynamic_plane_thr = thr;
}

// Runs one model on the one-point group and reports whether it accepted.
enum class Which { kStandard,
                   kWeighted,
                   kIndoor,
                   kInput };
// Sets valid before the call, since the result is read back from it and a measurement reused after
// a rejection would otherwise start out false. The input model works on kf_input's state, the
// other three on kf_output's.
bool run_model(Estimator& e, Which which, FilterMeasurement& m) {
  m.valid = true;
  switch (which) {
    case Which::kStandard: e.lidar_standard_residuals(e.kf_output.x_, m); break;
    case Which::kWeighted: e.lidar_weighted_residuals(e.kf_output.x_, m); break;
    case Which::kIndoor: e.lidar_indoor_residuals(e.kf_output.x_, m); break;
    case Which::kInput: e.input_lidar_residuals(e.kf_input.x_, m); break;
  }
  return m.valid;
}

}  // namespace

TEST(LidarMeasurementModels, EstimatePlaneMatchesNumpyLstsqAndRejectsByThreshold) {
  const IvoxPointVector pts = {ip(1.0f, 0.2f, 2.1f), ip(0.3f, 1.1f, 2.0f), ip(-0.4f, 0.5f, 1.9f),
                               ip(0.8f, -0.6f, 2.3f), ip(0.1f, 0.1f, 2.05f)};
  Eigen::Vector4f plane;
  estimate_plane(plane, pts, 1.0f);
  std::ostringstream py;
  // Nine significant digits carry a float through text without loss, so numpy fits exactly the
  // same points.
  py.precision(9);
  py << "import numpy as np\nA=np.array([";
  for (const auto& p : pts) py << "[" << p.x << "," << p.y << "," << p.z << "],";
  // Solves A n = -1 by least squares, then divides by L = |n|, which gives the unit normal and the
  // offset 1/L of the plane n·p + d = 0. The second line printed is the largest distance of a
  // point from that plane.
  py << "])\nn=np.linalg.lstsq(A,-np.ones(5),rcond=None)[0]\nL=np.linalg.norm(n)\n"
        "print(*(list(n/L)+[1/L]))\nprint(np.max(np.abs(A@(n/L)+1/L)))\n";
  std::istringstream out(run_python(py.str()));
  double ref[4], max_dist = 0;
  for (double& v : ref) ASSERT_TRUE(out >> v) << "numpy oracle failed";
  ASSERT_TRUE(out >> max_dist);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(plane[k], ref[k], 2e-5) << k;
  // The threshold decides on the largest point distance.
  EXPECT_TRUE(estimate_plane(plane, pts, static_cast<float>(max_dist) * 1.01f));
  // One percent either side of the largest distance brackets the decision, while leaving room for
  // float rounding.
  EXPECT_FALSE(estimate_plane(plane, pts, static_cast<float>(max_dist) * 0.99f));
  // Fewer than five points cannot be fitted.
  EXPECT_FALSE(estimate_plane(plane, IvoxPointVector(pts.begin(), pts.begin() + 4), 1.0f));
}

TEST(LidarMeasurementModels, StandardModelCasesAndCounters) {
  struct Case {
    const char* name;
    IvoxPointVector map;
    Eigen::Vector3f body;
    double match_s;
    bool accepted;
    // Expected rejection_counts. Slot 0 counts points with too few neighbours. Here slot 2 means
    // too far from the plane and slot 3 a failed fit; in the weighted and indoor models slot 2 is
    // the unusable patch and slot 3 the distance.
    std::array<int32_t, 4> counters;
  };
  // Plane patches lie at z = -1: the algebraic fit cannot represent a plane
  // through the origin.
  IvoxPointVector bumpy = patch(2.0f, 0.0f, -1.0f, 5);
  bumpy[4].z = -0.5f;  // far off the plane of the other four
  const Case cases[] = {
      {"four neighbours", patch(2.0f, 0.0f, -1.0f, 4), {2.0f, 0.0f, -1.0f}, 81.0, false, {1, 0, 0, 0}},
      {"five coplanar, on the plane", patch(2.0f, 0.0f, -1.0f, 5), {2.0f, 0.0f, -1.0f}, 1e12, true, {0, 0, 0, 0}},
      {"plane fit fails", bumpy, {2.0f, 0.0f, -1.0f}, 81.0, false, {0, 0, 0, 1}},
      // pd = 0.3 at range 2.12: 2.12 > 81 * 0.09 fails, 2.12 > 20 * 0.09 holds.
      {"too far from plane", patch(2.0f, 0.0f, -1.0f, 5), {2.0f, 0.0f, -0.7f}, 81.0, false, {0, 0, 1, 0}},
      {"same, lenient factor", patch(2.0f, 0.0f, -1.0f, 5), {2.0f, 0.0f, -0.7f}, 20.0, true, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto e = one_point_setup(c.body, c.map);
    // With 1e12 the point must lie practically on the plane: at range 2.236, 2.236 > 1e12 * pd²
    // holds only for pd below about 1.5e-6.
    e->match_s = c.match_s;
    e->effect_count = 0;
    FilterMeasurement m;
    EXPECT_EQ(run_model(*e, Which::kStandard, m), c.accepted) << c.name;
    EXPECT_EQ(e->rejection_counts, c.counters) << c.name;
    EXPECT_EQ(bool(e->point_matched[0]), c.accepted) << c.name;
    EXPECT_EQ(e->effect_count, c.accepted ? 1 : 0) << c.name;
    if (c.accepted) {
      ASSERT_EQ(m.jacobian.rows(), 1);
      EXPECT_EQ(m.noise, 0.001);
      // Identity rotation: position columns are the plane normal, the rotation
      // columns [p]x n, no extrinsic columns.
      const Eigen::Vector3d n(e->plane_list->points[0].x, e->plane_list->points[0].y, e->plane_list->points[0].z);
      EXPECT_NEAR(std::fabs(n.z()), 1.0, 1e-5) << c.name;
      EXPECT_EQ(m.jacobian.row(0).segment(0, 3).transpose(), n);
      EXPECT_TRUE(m.jacobian.row(0).segment(3, 3).transpose().isApprox(c.body.cast<double>().cross(n)));
      EXPECT_TRUE(m.jacobian.row(0).segment(6, 6).isZero(0.0));
      // The standard model keeps the plane offset d in intensity. In the lenient case n = (0, 0,
      // 1) and d = 1, so the residual is -(-0.7 + 1) = -0.3.
      EXPECT_NEAR(m.residual[0], -(n.dot(c.body.cast<double>()) + e->plane_list->points[0].intensity), 1e-6);
    }
  }
}

TEST(LidarMeasurementModels, WeightedModelCases) {
  struct Case {
    const char* name;
    IvoxPointVector map;
    Eigen::Vector3f body;
    bool accepted;
    std::array<int32_t, 4> counters;
  };
  IvoxPointVector planar = patch(2.0f, 0.0f, -1.0f, 8, 0.6f);
  planar[4].z = -0.95f;  // beyond the band threshold of 0.01, still a planar patch
  // Blobs: the corners of a 0.2 m cube, no dominant plane.
  IvoxPointVector blob12, blob8;
  for (int k = 0; k < 8; ++k) {
    // The three low bits of k pick the corner: k = 5 gives (+0.1, -0.1, +0.1).
    const float dx = (k & 1) ? 0.1f : -0.1f, dy = (k & 2) ? 0.1f : -0.1f, dz = (k & 4) ? 0.1f : -0.1f;
    blob12.push_back(ip(12.0f + dx, dy, 0.2f + dz));
    blob8.push_back(ip(8.0f + dx, dy, 0.2f + dz));
  }
  // The two blobs have the same shape and the same offset from their scan point, so range alone
  // decides between accepting the one at 12 m and rejecting the one at 8 m.
  const Case cases[] = {
      {"planar patch despite plane fit", planar, {2.0f, 0.0f, -0.9f}, true, {0, 0, 0, 0}},
      {"blob at 12 m", blob12, {12.0f, 0.0f, 0.0f}, true, {0, 0, 0, 0}},
      {"blob at 8 m", blob8, {8.0f, 0.0f, 0.0f}, false, {0, 0, 1, 0}},
      {"1.2 m off the plane", patch(2.0f, 0.0f, -1.0f, 8, 0.8f), {2.0f, 0.0f, 0.2f}, false, {0, 0, 0, 1}},
      {"four neighbours", patch(2.0f, 0.0f, -1.0f, 4), {2.0f, 0.0f, -0.9f}, false, {1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto e = one_point_setup(c.body, c.map);
    set_band0(e->opt_part, 8, 2.236, 0.01);
    FilterMeasurement m;
    EXPECT_EQ(run_model(*e, Which::kWeighted, m), c.accepted) << c.name;
    EXPECT_EQ(e->rejection_counts, c.counters) << c.name;
    if (!c.accepted) continue;
    // Unlike in the standard model, intensity here holds the weighted distance itself, so the
    // residual is just its negative.
    const ScanPoint& pl = e->plane_list->points[0];
    const Eigen::Vector3d n(pl.x, pl.y, pl.z);
    EXPECT_EQ(m.residual[0], -static_cast<double>(pl.intensity)) << c.name;
    EXPECT_EQ(m.jacobian.row(0).segment(0, 3).transpose(), n) << c.name;
    // Shows that the strict fit with the band's own threshold refuses these neighbours, so the
    // acceptance above did not depend on it.
    if (std::string(c.name) == "planar patch despite plane fit") {
      Eigen::Vector4f plane;
      EXPECT_FALSE(estimate_plane(plane, e->nearest_points[0], 0.01f));
    }
    if (std::string(c.name) == "blob at 12 m") {
      // Matched to the centroid (12, 0, 0.2) with weight 0.95 (1 - q²/ρ).
      const double delta = 0.2;
      // q = 1 - 0.04 = 0.96 and w = 0.95 * (1 - 0.9216 / 12) = 0.877, so the stored distance is
      // about 0.175. The normal points from the centroid to the scan point, hence the negative z.
      const double q = 1.0 - delta * delta;
      const double w = 0.95 * (1.0 - q * q / 12.0);
      EXPECT_NEAR(pl.intensity, delta * w, 1e-5);
      EXPECT_NEAR(n.norm(), w, 1e-5);
      EXPECT_NEAR(n.z(), -w, 1e-5);
    }
  }
}

TEST(LidarMeasurementModels, BandAskingFewerThanFiveNeighboursRejectsThePoint) {
  auto e = one_point_setup({2.0f, 0.0f, -0.9f}, patch(2.0f, 0.0f, -1.0f, 8, 0.6f));
  // The map holds eight points, but the band asks for three. The search stops at three, too few
  // for a plane, and the point is counted in slot 0.
  set_band0(e->opt_part, 3, 2.236, 0.1);
  for (Which w : {Which::kWeighted, Which::kIndoor}) {
    // Both models run on the same estimator, so the counts of the first must not carry over into
    // the second.
    e->rejection_counts = {0, 0, 0, 0};
    FilterMeasurement m;
    EXPECT_FALSE(run_model(*e, w, m));
    EXPECT_EQ(e->rejection_counts, (std::array<int32_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(e->nearest_points[0].size(), 3u);
  }
}

TEST(LidarMeasurementModels, IndoorModelHalvesTheFactorAtShortRangeAndWeightsRows) {
  // World point (1, 0, 0), plane z = -0.1: pd = ±0.1, w = 0.91, (pd w)² = 0.008281.
  struct Case {
    double match_s;
    bool accepted;
  };
  // At range 1 the halved factors give 75 * 0.008281 = 0.62, below the range, and 125 * 0.008281 =
  // 1.04, above it. Unhalved, 150 would give 1.24 and be rejected too, so the first case proves
  // the halving.
  for (const Case c : {Case{150.0, true}, Case{250.0, false}}) {
    auto e = one_point_setup({1.0f, 0.0f, 0.0f}, patch(1.0f, 0.0f, -0.1f, 8, 0.6f));
    set_band0(e->opt_part, 5, 2.236, 0.05);
    e->match_s = c.match_s;
    e->RMS_mode = true;
    FilterMeasurement m;
    EXPECT_EQ(run_model(*e, Which::kIndoor, m), c.accepted) << c.match_s;
    EXPECT_EQ(e->rejection_counts, (std::array<int32_t, 4>{0, 0, 0, c.accepted ? 0 : 1}));
    if (!c.accepted) continue;
    const ScanPoint& pl = e->plane_list->points[0];
    EXPECT_NEAR(std::fabs(pl.z), 0.91, 1e-5);  // unit normal times w
    EXPECT_NEAR(std::fabs(pl.intensity), 0.091, 1e-5);
    EXPECT_EQ(m.residual[0], -static_cast<double>(pl.intensity));
  }
  // A failed plane fit counts as an unusable patch.
  IvoxPointVector bumpy = patch(1.0f, 0.0f, -0.1f, 5, 0.6f);
  // Lifts the inner point 0.5 m off the plane of the four corners, ten times the band's threshold.
  bumpy[4].z = 0.4f;
  auto e = one_point_setup({1.0f, 0.0f, 0.0f}, bumpy);
  set_band0(e->opt_part, 5, 2.236, 0.05);
  FilterMeasurement m;
  EXPECT_FALSE(run_model(*e, Which::kIndoor, m));
  EXPECT_EQ(e->rejection_counts, (std::array<int32_t, 4>{0, 0, 1, 0}));
}

TEST(LidarMeasurementModels, ExtrinsicColumnsFollowTheEstimatedExtrinsic) {
  auto e = one_point_setup({2.0f, 0.3f, -0.95f}, patch(2.0f, 0.3f, -1.0f, 5));
  e->extrinsic_est_en = true;
  // The setup prepared the lists before extrinsic estimation was switched on, so they are prepared
  // again with the flag set.
  e->prepare_scan_lists();
  FilterMeasurement m;
  ASSERT_TRUE(run_model(*e, Which::kStandard, m));
  const Eigen::Vector3d n(e->plane_list->points[0].x, e->plane_list->points[0].y, e->plane_list->points[0].z);
  // The float literals give the same rounded values as the scan point. A double 0.3 would differ
  // by about 1e-8, more than isApprox tolerates for doubles.
  const Eigen::Vector3d pb(2.0f, 0.3f, -0.95f);
  // Identity state: rot and ext_rot columns both [p]x n, ext_pos columns n.
  EXPECT_TRUE(m.jacobian.row(0).segment(3, 3).transpose().isApprox(pb.cross(n)));
  EXPECT_TRUE(m.jacobian.row(0).segment(6, 3).transpose().isApprox(pb.cross(n)));
  EXPECT_TRUE(m.jacobian.row(0).segment(9, 3).transpose().isApprox(n));
}

TEST(LidarMeasurementModels, InputModelAcceptsLikeTheStandardModelWithoutCounters) {
  auto e = one_point_setup({2.0f, 0.0f, -1.0f}, patch(2.0f, 0.0f, -1.0f, 4));
  e->use_imu_as_input = true;
  FilterMeasurement m;
  EXPECT_FALSE(run_model(*e, Which::kInput, m));
  // Four neighbours are too few here as well, but this model rejects the point without counting it
  // in slot 0.
  EXPECT_EQ(e->rejection_counts, (std::array<int32_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(e->effect_count, 0);

  auto ok = one_point_setup({2.0f, 0.0f, -1.0f}, patch(2.0f, 0.0f, -1.0f, 5));
  ok->use_imu_as_input = true;
  ok->match_s = 1e12;
  ok->prepare_scan_lists();
  EXPECT_TRUE(run_model(*ok, Which::kInput, m));
  EXPECT_EQ(ok->effect_count, 1);
  EXPECT_TRUE(m.jacobian.row(0).segment(6, 6).isZero(0.0));
}

TEST(LidarMeasurementModels, GroupPastATruncatedScanIsNotRead) {
  auto e = one_point_setup({2.0f, 0.0f, -1.0f}, patch(2.0f, 0.0f, -1.0f, 5));
  e->match_s = 1e12;
  e->time_groups = {3};  // claims more points than the scan holds
  FilterMeasurement m;
  EXPECT_TRUE(run_model(*e, Which::kStandard, m));
  // One row rather than three: the rows follow the points present, not the size the group claims.
  EXPECT_EQ(m.residual.size(), 1);
}
