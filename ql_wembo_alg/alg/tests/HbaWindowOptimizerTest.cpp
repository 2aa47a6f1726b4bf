/*
 * Checks the refinement that moves a window of scan poses until the points they share lie on
 * planes. Voxels and poses are generated from fixed seeds, the points become one cluster per pose
 * in body coordinates, and a PLANE_VOXEL_LIST refers to those clusters by address, so their
 * storage must be complete before the list is filled and must outlive it. The cases go from the
 * parts to the whole: rotation exponential, split over threads, gradient and Hessian, outlier
 * removal, then full optimisation runs on good and on degenerate input. The last case swaps the
 * source of the memory figure and puts it back afterwards.
 */
#include "wembo_refine/hba_window_optimizer.h"

#include <cmath>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "HbaTestSupport.h"
#include "PoseTestSupport.h"
#include "wembo_refine/hba_voxel_octree.h"
#include "platform_win/Memory.h"

namespace {

using hba_test::cluster_of;
using hba_test::hba_pose;
using hba_test::patch_points;
using hba_test::to_body;

// Four poses give {4, 24, 60}. The factor 6 is the number of unknowns per pose and has to agree
// with the layout that moved_by reads: rotation at 6j, position at 6j + 3.
HBA_DIMS dims_of(int W) { return HBA_DIMS{W, 6 * W, 15 * W}; }

// Poses moved by the increment vector: rotation vector on the right, then position.
std::vector<HBA_POSE> moved_by(const std::vector<HBA_POSE>& poses, const Eigen::VectorXd& delta) {
  // Starting from a copy keeps the pose fields that the increment does not touch.
  std::vector<HBA_POSE> result = poses;
  for (std::size_t j = 0; j < poses.size(); ++j) {
    // The rotation increment multiplies on the right, so it turns about the body axes. The
    // analytic derivatives use the same convention; multiplying on the left here would make the
    // finite-difference comparison fail.
    result[j].rotation = poses[j].rotation * hba_so3_exp(delta.segment<3>(6 * j));
    result[j].position += delta.segment<3>(6 * j + 3);
  }
  return result;
}

// Random planar voxels seen from a random subset (at least two) of W poses,
// stored as body clusters; evaluated at poses a few centimetres and degrees
// away from the ones that made them, so the gradient is far from zero.
struct RandomVoxels {
  // Voxels are made at the truth poses, while the stored poses are slightly off, so the same
  // clusters no longer line up when they are evaluated. The seed fixes the whole scene, which lets
  // a test build it again.
  RandomVoxels(int W, int voxels, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::vector<HBA_POSE> truth;
    for (int j = 0; j < W; ++j) {
      const Eigen::Affine3d pose = pose_test::random_pose(rng, 0.4, 1.0);
      truth.push_back(hba_pose(pose.rotation(), pose.translation()));
      const Eigen::Affine3d off = pose_test::random_pose(rng, 0.02, 0.03);
      poses.push_back(hba_pose(pose.rotation() * off.rotation(), pose.translation() + off.translation()));
    }
    for (int a = 0; a < voxels; ++a) {
      const Eigen::Vector3d centre(u(rng), u(rng), u(rng));
      const Eigen::Vector3d normal(gauss(rng), gauss(rng), gauss(rng));
      std::vector<PointCluster> clusters(W);
      // Guarantees two observers: a pose may be skipped while more poses remain than are still
      // needed. With W = 4 and nothing seen, pose 2 has two left and needs two, so it is kept, and
      // so is pose 3.
      int seen = 0;
      for (int j = 0; j < W; ++j) {
        // Skip a quarter of the poses, keeping at least two per voxel.
        if (rng() % 4 == 0 && W - j > 2 - seen)
          continue;
        ++seen;
        // Each observing pose draws its own 25 to 44 points of the patch. They are taken into that
        // pose's true body frame; a skipped pose keeps a default, empty cluster.
        clusters[j] = cluster_of(
            to_body(patch_points(rng, centre, normal, 0.8, 25 + int(rng() % 20), 0.01), truth[j]));
      }
      storage.push_back(clusters);
    }
    // The list was constructed with size 0 because W is known only in the constructor, so the size
    // is set before clusters are added. Filling waits until storage has stopped growing, since a
    // reallocation would move the vectors whose addresses the list keeps.
    list.window_size = W;
    for (const auto& clusters : storage)
      list.add(clusters);
  }
  // Owns the clusters that list points into. Copying the fixture would leave the copy's list
  // pointing at the storage of the first one.
  std::vector<std::vector<PointCluster>> storage;
  std::vector<HBA_POSE> poses;
  PLANE_VOXEL_LIST list{0};
};

}  // namespace

// Fixes where the small-angle shortcut ends: a length of 1e-7 must still give the exact identity,
// and 2e-7 must already give a real rotation.
TEST(HbaSo3Exp, SmallVectorsGiveTheIdentity) {
  const double lengths[] = {0.0, 1e-7, 2e-7, 0.3, 2.5};
  const Eigen::Vector3d axis = Eigen::Vector3d(0.3, -1.0, 0.4).normalized();
  for (const double length : lengths) {
    const Eigen::Matrix3d R = hba_so3_exp(length * axis);
    if (length <= 1e-7) {
      EXPECT_EQ(R, Eigen::Matrix3d::Identity()) << length;
    } else {
      // At 2e-7 the cosine is about 1 - 2e-14 and the off-diagonal terms are near 1e-7, both
      // representable in a double, so an exact comparison can tell the result from the identity.
      EXPECT_NE(R, Eigen::Matrix3d::Identity()) << length;
      EXPECT_LE((R - Eigen::AngleAxisd(length, axis).toRotationMatrix()).cwiseAbs().maxCoeff(),
                1e-15)
          << length;
    }
  }
}

// Fifteen voxels or fewer stay on one thread, sixteen or more use sixteen. The expected last
// ranges agree with cutting at k * nv / threads rounded down: for 100 voxels, 15 * 100 / 16 =
// 93.75 gives 93, so the last thread takes 93 to 100.
TEST(HbaThreadSplit, RangesOfVoxelCounts) {
  struct Case {
    std::size_t nv;
    int threads;
    std::size_t last_first;
    std::size_t last_end;
  };
  const Case cases[] = {{0, 1, 0, 0}, {15, 1, 0, 15}, {16, 16, 15, 16}, {17, 16, 15, 17}, {100, 16, 93, 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(hba_thread_count(c.nv), c.threads) << c.nv;
    const auto ranges = hba_thread_ranges(c.nv, c.threads);
    ASSERT_EQ(ranges.size(), static_cast<std::size_t>(c.threads)) << c.nv;
    // A start at 0, equal neighbouring bounds and the expected last end together prove that no
    // voxel is left out or counted twice.
    EXPECT_EQ(ranges.front().first, 0u);
    for (std::size_t k = 1; k < ranges.size(); ++k)
      EXPECT_EQ(ranges[k].first, ranges[k - 1].second) << c.nv << " thread " << k;
    EXPECT_EQ(ranges.back(), std::make_pair(c.last_first, c.last_end)) << c.nv;
  }
  // 16 voxels: one each.
  for (const auto& range : hba_thread_ranges(16, 16))
    EXPECT_EQ(range.second - range.first, 1u);
}

// Compares the analytic gradient and Hessian with numbers obtained purely from total_residual. The
// return value is a mean over the voxels, but g and H belong to the sum, so a caller must not
// divide them or scale the two alike.
TEST(HbaNormalEquations, MatchCentralDifferencesOfTotalResidual) {
  const int W = 4;
  RandomVoxels fixture(W, 6, 21);
  Eigen::MatrixXd H;
  Eigen::VectorXd g;
  const double mean = build_normal_equations(dims_of(W), fixture.poses, fixture.list, H, g);
  const double total = fixture.list.total_residual(fixture.poses);
  EXPECT_NEAR(mean, total / 6.0, 1e-15 * total);

  const int n = 6 * W;
  // The residual as a function of the increment, applied afresh to the fixture's poses on every
  // call, so the derivatives are taken at a zero increment.
  auto F = [&](const Eigen::VectorXd& delta) {
    return fixture.list.total_residual(moved_by(fixture.poses, delta));
  };
  const double hg = 1e-5;
  // The second difference divides by 4 * hh * hh, here 4e-8, which magnifies rounding far more
  // than the 2e-5 of the first difference. That is why its step is larger.
  const double hh = 1e-4;
  Eigen::VectorXd numeric_g(n);
  Eigen::MatrixXd numeric_H(n, n);
  for (int a = 0; a < n; ++a) {
    Eigen::VectorXd ea = Eigen::VectorXd::Zero(n);
    ea[a] = hg;
    numeric_g[a] = (F(ea) - F(-ea)) / (2 * hg);
    ea[a] = hh;
    for (int b = 0; b < n; ++b) {
      Eigen::VectorXd eb = Eigen::VectorXd::Zero(n);
      eb[b] = hh;
      // Four-corner formula for a mixed derivative. For a equal to b the two middle terms both
      // become F(0), leaving the ordinary second difference with step 2 * hh, so the diagonal
      // needs no special case.
      numeric_H(a, b) = (F(ea + eb) - F(ea - eb) - F(eb - ea) + F(-ea - eb)) / (4 * hh * hh);
    }
  }
  const double g_scale = numeric_g.cwiseAbs().maxCoeff();
  const double H_scale = numeric_H.cwiseAbs().maxCoeff();
  // The bounds below are relative to the largest entry. Near a minimum the gradient would be
  // rounding noise and the comparison would say nothing, so the test stops here instead.
  ASSERT_GT(g_scale, 1e-4);
  EXPECT_LE((g - numeric_g).cwiseAbs().maxCoeff(), 1e-5 * g_scale)
      << "analytic\n"
      << g.transpose() << "\nnumeric\n"
      << numeric_g.transpose();
  EXPECT_LE((H - numeric_H).cwiseAbs().maxCoeff(), 1e-5 * H_scale)
      << "difference\n"
      << (H - numeric_H);
  // Symmetry is held to a much tighter bound than the numeric match, because it does not suffer
  // from the error of the differences.
  EXPECT_LE((H - H.transpose()).cwiseAbs().maxCoeff(), 1e-12 * H_scale);
}

// Repeating the same split must reproduce the bits, while another split may group the additions
// differently and so round differently. Hence exact equality for the repeat and 1e-12 relative for
// the single-threaded run. With 41 voxels the sixteen ranges cannot be equally long.
TEST(HbaNormalEquations, ThreadSplitDoesNotChangeTotals) {
  const int W = 5;
  RandomVoxels fixture(W, 41, 33);
  ASSERT_EQ(fixture.list.size(), 41u);
  Eigen::MatrixXd H1, H16, again;
  Eigen::VectorXd g1, g16, g_again;
  const double r16 = build_normal_equations(dims_of(W), fixture.poses, fixture.list, H16, g16);
  const double r_again = build_normal_equations(dims_of(W), fixture.poses, fixture.list, again, g_again);
  EXPECT_EQ(std::memcmp(&r16, &r_again, sizeof(double)), 0);
  EXPECT_EQ(H16, again);
  EXPECT_EQ(g16, g_again);

  const double r1 = build_normal_equations(dims_of(W), fixture.poses, fixture.list, H1, g1, 1);
  EXPECT_NEAR(r1, r16, 1e-12 * std::fabs(r16));
  EXPECT_LE((H1 - H16).cwiseAbs().maxCoeff(), 1e-12 * H16.cwiseAbs().maxCoeff());
  EXPECT_LE((g1 - g16).cwiseAbs().maxCoeff(), 1e-12 * g16.cwiseAbs().maxCoeff());
}

// The expected lists fit one rule. A voxel above the limit is removed whatever the count; one
// below it ends the walk if the removals so far equal the count exactly. For {5, 1, 6, 2, 7} with
// count 2: 5 goes, 1 stays with one removal, 6 goes, 2 stays and ends the walk, so 7 survives. In
// {5, 6, 1, 7} with count 0, two removals are already past the count at 1, so the walk goes on and
// takes 7.
TEST(PlaneVoxelList, RemoveOutliersStopRule) {
  // Voxel k has residual r[k] / 100: points (+-1, +-1, +-sqrt(r)) from two poses.
  struct Case {
    std::vector<int> residuals;
    double count;
    std::vector<int> kept;
  };
  const Case cases[] = {
      {{1, 5, 6}, 0, {1, 5, 6}},  // first voxel below: stops before any removal
      {{5, 6, 1, 7}, 0, {1}},     // removals run past the count, then to the end
      {{5, 1, 6, 2, 7}, 1, {1, 6, 2, 7}},
      {{5, 1, 6, 2, 7}, 2, {1, 2, 7}},
      {{1, 2, 3}, 5, {1, 2, 3}},
      {{5, 6, 7}, 1, {}},
  };
  const std::vector<HBA_POSE> poses(2);
  for (const auto& c : cases) {
    std::vector<std::vector<PointCluster>> storage;
    for (const int r : c.residuals) {
      // Eight corners with z = +-sqrt(r / 100) have variance 1 in x and y and r / 100 in z, which
      // is the smallest. For r = 5 this is 0.05, just above the limit of 0.045. Giving both poses
      // the same points leaves the joint covariance unchanged.
      std::vector<Eigen::Vector3d> points;
      for (double x : {-1.0, 1.0})
        for (double y : {-1.0, 1.0})
          for (double z : {-1.0, 1.0})
            points.emplace_back(x, y, z * std::sqrt(r / 100.0));
      storage.push_back({cluster_of(points), cluster_of(points)});
    }
    PLANE_VOXEL_LIST list(2);
    for (const auto& clusters : storage)
      list.add(clusters);
    list.remove_outliers(poses, 0.045, c.count);
    std::vector<int> kept;
    // The kept entries are addresses of elements of storage, so subtracting its start gives the
    // voxel's index and from that its residual.
    for (const auto* clusters : list.voxels)
      kept.push_back(c.residuals[static_cast<std::size_t>(clusters - storage.data())]);
    EXPECT_EQ(kept, c.kept) << "count " << c.count;
  }
}

// Uses the second voxel's own residual as the limit, so its removal shows that equality counts as
// an outlier. The count has to be 1: with 0, the walk would end at the first voxel, which lies
// below the limit.
TEST(PlaneVoxelList, ResidualAtTheThresholdIsRemoved) {
  std::mt19937 rng(4);
  std::vector<std::vector<PointCluster>> storage;
  for (int k = 0; k < 2; ++k) {
    const auto points = patch_points(rng, {0, 0, 0}, {0, 1, 1}, 1, 30, 0.01 * (k + 1));
    storage.push_back({cluster_of(points), cluster_of(points)});
  }
  PLANE_VOXEL_LIST list(2);
  for (const auto& clusters : storage)
    list.add(clusters);
  const std::vector<HBA_POSE> poses(2);
  const auto residuals = list.residuals(poses);
  ASSERT_EQ(residuals.size(), 2u);
  EXPECT_DOUBLE_EQ(list.total_residual(poses), residuals[0] + residuals[1]);
  list.remove_outliers(poses, residuals[1], 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.voxels[0], &storage[0]);
}

TEST(HbaWindowOptimizer, RecoversPerturbedPosesOverPlanarScene) {
  // Six walls of a room, each in the middle of its own layer of 2 m root
  // voxels and ending 0.4 m short of the neighbouring layers, so no voxel
  // holds two walls even after the perturbation; seen from ten poses along a
  // path, each sampling the walls at different points.
  struct Wall {
    int axis;   // of the normal
    double at;  // position along the normal
  };
  const Wall walls[] = {{0, 1.0}, {0, 13.0}, {1, 1.0}, {1, 11.0}, {2, 1.0}, {2, 7.0}};
  // Along x the walls sit in the layers 0 to 2 and 12 to 14, so the other walls may cover 2 to 12
  // less the 0.4 m margin: 2.4 to 11.6. The y and z limits follow in the same way.
  const Eigen::Vector3d lo(2.4, 2.4, 2.4), hi(11.6, 9.6, 5.6);
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 1.0);
  const int W = 10;
  std::vector<HBA_POSE> truth, poses;
  std::vector<std::vector<Eigen::Vector3d>> scans(W);
  for (int j = 0; j < W; ++j) {
    // Heading changes by 0.15 rad per pose with a constant small tilt, so the poses differ in
    // rotation as well as in position and view the walls from different directions.
    const Eigen::Matrix3d R =
        Eigen::AngleAxisd(0.15 * j, Eigen::Vector3d::UnitZ()).toRotationMatrix() *
        Eigen::AngleAxisd(0.05, Eigen::Vector3d::UnitX()).toRotationMatrix();
    truth.push_back(hba_pose(R, Eigen::Vector3d(4.0 + 0.6 * j, 4.0 + 0.3 * j, 3.2)));
    std::vector<Eigen::Vector3d> world;
    for (const auto& wall : walls) {
      for (int k = 0; k < 2500; ++k) {
        // A random point of the inner box is pushed onto the wall by overwriting the coordinate
        // along its normal, so it stays within the margins in the other two.
        Eigen::Vector3d p = lo + Eigen::Vector3d(unit(rng), unit(rng), unit(rng)).cwiseProduct(hi - lo);
        p[wall.axis] = wall.at;
        world.push_back(p);
      }
    }
    scans[j] = to_body(world, truth[j]);
    for (auto& p : scans[j])  // 2 mm range noise
      p += 0.002 * Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
    // 5 cm and 1 degree off, about random directions.
    Eigen::Vector3d dir(unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5);
    Eigen::Vector3d axis(unit(rng) - 0.5, unit(rng) - 0.5, unit(rng) - 0.5);
    // Pose 0 is disturbed like the others, so the window as a whole may end up displaced from the
    // truth.
    poses.push_back(hba_pose(
        R * Eigen::AngleAxisd(M_PI / 180.0, axis.normalized()).toRotationMatrix(),
        truth[j].position + 0.05 * dir.normalized()));
  }

  // Scans are sorted into voxels with the disturbed poses, as the optimiser would meet them. All
  // scans go in before resolve runs, and planes are collected after that, so that each voxel is
  // judged on the points of the whole window.
  VOXEL_MAP map;
  for (int j = 0; j < W; ++j)
    insert_scan_into_voxels(map, hba_test::cloud_of(scans[j]), Eigen::Quaterniond(poses[j].rotation),
                            poses[j].position, j, 2.0, W, 0.2f);
  for (auto& entry : map)
    entry.second->resolve();
  PLANE_VOXEL_LIST list(W);
  for (auto& entry : map)
    entry.second->collect_planes(list);
  ASSERT_GE(list.size(), 16u);  // the threaded path
  const double before = list.total_residual(poses) / list.size();
  double residual = 0.0;
  std::uint64_t peak = 0;
  std::vector<HessianDiagonal> diagonals;
  optimize_window_poses(dims_of(W), poses, list, residual, diagonals, peak);
  // One entry per pair of poses: 10 * 9 / 2 = 45.
  EXPECT_EQ(diagonals.size(), static_cast<std::size_t>(W * (W - 1) / 2));
  // The mean cannot reach zero, because 2 mm of noise leaves a variance of about 4e-6 square
  // metres on a perfectly aligned wall.
  EXPECT_LT(list.total_residual(poses) / list.size(), 0.01 * before);
  EXPECT_GT(peak, 0u);

  auto affine = [](const HBA_POSE& pose) {
    Eigen::Affine3d a = Eigen::Affine3d::Identity();
    a.linear() = pose.rotation;
    a.translation() = pose.position;
    return a;
  };
  // Moving the whole window rigidly changes no residual, so absolute poses are not determined by
  // the data. Each pose is therefore compared relative to pose 0, which also makes index 0 itself
  // trivial.
  for (int j = 1; j < W; ++j) {
    const Eigen::Affine3d got = affine(poses[0]).inverse() * affine(poses[j]);
    const Eigen::Affine3d want = affine(truth[0]).inverse() * affine(truth[j]);
    EXPECT_LT(pose_test::translation_error(got, want), 0.005) << "pose " << j;
    EXPECT_LT(pose_test::rotation_error(got, want), 0.05 * M_PI / 180.0) << "pose " << j;
  }
}

// Covers input from which no usable step can be computed. Poses must come back exactly equal, not
// merely close.
TEST(HbaWindowOptimizer, StepsThatCannotHelpLeavePosesUnchanged) {
  // An empty list (mean residual 0/0), and a voxel whose covariance is
  // isotropic (its eigenvalues coincide, so the Hessian holds non-numbers).
  std::vector<Eigen::Vector3d> cube;
  for (double x : {-1.0, 1.0})
    for (double y : {-1.0, 1.0})
      for (double z : {-1.0, 1.0})
        cube.emplace_back(x, y, z);
  // The cube corners have unit variance along each axis, which gives three equal eigenvalues. The
  // empty third cluster stands for a pose of the window that does not see the voxel.
  const std::vector<PointCluster> isotropic = {cluster_of(cube), cluster_of(cube), PointCluster()};
  struct Case {
    const char* name;
    bool with_voxel;
    int W;
  };
  for (const Case c : {Case{"empty", false, 3}, Case{"isotropic", true, 3}, Case{"single pose", false, 1}}) {
    std::vector<HBA_POSE> poses;
    for (int j = 0; j < c.W; ++j)
      poses.push_back(hba_pose(Eigen::AngleAxisd(0.1 * j, Eigen::Vector3d::UnitY()).toRotationMatrix(),
                               Eigen::Vector3d(j, 2.0 * j, 0.5)));
    // A field the optimiser does not estimate, set to a recognisable value to show that it
    // survives the call.
    poses[0].lead = 7.0;
    const std::vector<HBA_POSE> before = poses;
    PLANE_VOXEL_LIST list(c.W);
    if (c.with_voxel)
      list.add(isotropic);
    double residual = 0.0;
    // The entry put in beforehand shows that results are appended: three poses give 1 + 3 entries
    // and a single pose leaves just this one. A caller that reuses the vector has to clear it
    // itself.
    std::vector<HessianDiagonal> diagonals(1, HessianDiagonal::Constant(9.0));
    std::uint64_t peak = 0;
    optimize_window_poses(dims_of(c.W), poses, list, residual, diagonals, peak);
    for (int j = 0; j < c.W; ++j) {
      EXPECT_EQ(poses[j].rotation, before[j].rotation) << c.name;
      EXPECT_EQ(poses[j].position, before[j].position) << c.name;
    }
    EXPECT_EQ(poses[0].lead, 7.0);
    if (!c.with_voxel)  // the mean over no voxels
      EXPECT_TRUE(std::isnan(residual)) << c.name;
    ASSERT_EQ(diagonals.size(), 1u + c.W * (c.W - 1) / 2) << c.name;
    EXPECT_EQ(diagonals[0], HessianDiagonal::Constant(9.0));
    if (!c.with_voxel) {
      for (std::size_t k = 1; k < diagonals.size(); ++k)
        EXPECT_EQ(diagonals[k], HessianDiagonal::Zero()) << c.name;
    }
  }
}

TEST(HbaWindowOptimizer, WorkingSetSample) {
  // The platform layer's own tests hold its figure against VmRSS.
  namespace win = ql::platform::win;
  win::PROCESS_MEMORY_COUNTERS counters;
  ASSERT_TRUE(win::K32GetProcessMemoryInfo(win::GetCurrentProcess(), &counters, sizeof(counters)));
  const std::uint64_t direct = counters.WorkingSetSize;
  const std::uint64_t sample = hba_sample_working_set();
  // The two readings are taken one after the other and the process may grow or shrink in between,
  // so they agree only within 5 %.
  EXPECT_NEAR(static_cast<double>(sample) / static_cast<double>(direct), 1.0, 0.05);

  // A source that fails counts 0: the caller's running maximum stays.
  struct Restore {
    ~Restore() { win::setProcessStatusSource({}); }
  } restore;
  win::setProcessStatusSource([] { return std::string(); });
  EXPECT_EQ(hba_sample_working_set(), 0u);
  RandomVoxels fixture(3, 5, 2);
  double residual = 0.0;
  std::vector<HessianDiagonal> diagonals;
  // The peak is both input and output. With samples of 0 the maximum of 12345 and 0 stays 12345,
  // which would fail if the optimiser started again from zero.
  std::uint64_t peak = 12345;
  optimize_window_poses(dims_of(3), fixture.poses, fixture.list, residual, diagonals, peak);
  EXPECT_EQ(peak, 12345u);
  EXPECT_FALSE(std::isnan(residual));
}
