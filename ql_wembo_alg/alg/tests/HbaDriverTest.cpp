#include "hba/hba_layers.h"

#include <cmath>
#include <random>
#include <string>

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include "PoseTestSupport.h"
#include "hba/hba_window_adjust.h"
#include "map/MapCloud.h"
#include "ql_test/RecordingTestSupport.h"

namespace {

std::vector<LAYER_POSE> identity_poses(int n) {
  std::vector<LAYER_POSE> poses(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    poses[i].translation = Eigen::Vector3d(0.1 * i, 0.0, 0.0);
  return poses;
}

Eigen::Affine3d affine_of(const LAYER_POSE& pose) {
  Eigen::Affine3d a = Eigen::Affine3d::Identity();
  a.linear() = pose.rotation.toRotationMatrix();
  a.translation() = pose.translation;
  return a;
}

LAYER_POSE layer_pose_of(const Eigen::Affine3d& a) {
  LAYER_POSE pose;
  pose.rotation = Eigen::Quaterniond(a.linear());
  pose.translation = a.translation();
  return pose;
}

// A corridor (floor, ceiling, two side walls) with box-shaped pillars along
// both walls, scanned from key frames walking along it. Every scan point
// keeps the surface it came from, so the thickness of each surface in the
// assembled map can be measured independently of the adjustment.
class Corridor {
 public:
  struct Rect {
    Eigen::Vector3d origin, a, b;  // origin + s a + t b, s and t in [0, 1]
  };

  Corridor() {
    const Eigen::Vector3d X = Eigen::Vector3d::UnitX(), Y = Eigen::Vector3d::UnitY(), Z = Eigen::Vector3d::UnitZ();
    const double x0 = -6.2, x1 = 26.3, y0 = -2.7, y1 = 3.3, z0 = -1.5, z1 = 1.8;
    rects.push_back({{x0, y0, z0}, (x1 - x0) * X, (y1 - y0) * Y});  // floor
    rects.push_back({{x0, y0, z1}, (x1 - x0) * X, (y1 - y0) * Y});  // ceiling
    rects.push_back({{x0, y0, z0}, (x1 - x0) * X, (z1 - z0) * Z});  // right wall
    rects.push_back({{x0, y1, z0}, (x1 - x0) * X, (z1 - z0) * Z});  // left wall
    // Pillars of 0.7 m: the two faces across the corridor and the face towards it.
    for (int k = 0; k < 7; ++k) {
      const double x = 0.3 + 2.1 * k;
      const bool left = k % 2 == 0;
      const double inner = left ? y1 - 0.8 : y0 + 0.8;
      const double wall = left ? y1 : y0;
      rects.push_back({{x, inner, z0}, 0.7 * X, (z1 - z0) * Z});
      rects.push_back({{x, wall, z0}, (inner - wall) * Y, (z1 - z0) * Z});
      rects.push_back({{x + 0.7, wall, z0}, (inner - wall) * Y, (z1 - z0) * Z});
    }
  }

  static Eigen::Affine3d truth(int i) {
    return pose_test::make_pose(0.08 * std::sin(0.05 * i), Eigen::Vector3d::UnitZ(),
                                Eigen::Vector3d(0.1 * i, 0.3 * std::sin(0.04 * i), 0.1));
  }

  // Points of every surface within 9 m of the pose, 8 per square metre, with
  // 5 mm noise, in the frame of the pose; `surface` gets each point's surface.
  MapCloud::CloudType scan(const Eigen::Affine3d& pose, std::mt19937& rng, std::vector<int>& surface) const {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 0.005);
    MapCloud::CloudType cloud;
    surface.clear();
    const Eigen::Affine3d to_body = pose.inverse();
    for (std::size_t r = 0; r < rects.size(); ++r) {
      const Rect& rect = rects[r];
      const int count = static_cast<int>(8.0 * rect.a.norm() * rect.b.norm());
      for (int k = 0; k < count; ++k) {
        Eigen::Vector3d p = rect.origin + unit(rng) * rect.a + unit(rng) * rect.b;
        if ((p - pose.translation()).norm() > 9.0)
          continue;
        p += Eigen::Vector3d(noise(rng), noise(rng), noise(rng));
        const Eigen::Vector3d body = to_body * p;
        pcl::PointXYZINormal q;
        q.x = static_cast<float>(body.x());
        q.y = static_cast<float>(body.y());
        q.z = static_cast<float>(body.z());
        q.intensity = 50.0f;
        cloud.push_back(q);
        surface.push_back(static_cast<int>(r));
      }
    }
    return cloud;
  }

  std::vector<Rect> rects;
};

// Key frames of the corridor in map_clouds and their true and drifted poses.
class HbaRun : public ::testing::Test {
 protected:
  void SetUp() override {
    map_clouds.clear();
    map_clouds.set_capacity(1000);  // every cell stays in memory
    map_clouds.set_root_path(dir_.str() + "/");
  }
  void TearDown() override { map_clouds.clear(); }

  // Fills n cells; the given poses drift away from the truth by a small
  // random rotation and shift per frame, plus a steady turn and climb.
  void make_frames(int n) {
    std::mt19937 rng(11);
    Eigen::Affine3d drift = Eigen::Affine3d::Identity();
    for (int i = 0; i < n; ++i) {
      truth_.push_back(Corridor::truth(i));
      if (i > 0) {
        Eigen::Affine3d step = pose_test::random_pose(rng, 0.01 * M_PI / 180.0, 0.002);
        step.linear() = Eigen::AngleAxisd(0.02 * M_PI / 180.0, Eigen::Vector3d::UnitZ()) * step.linear();
        step.translation() += Eigen::Vector3d(0.0, 0.002, 0.001);
        drift = step * drift;
      }
      given_.push_back(layer_pose_of(drift * truth_.back()));
      surfaces_.emplace_back();
      map_clouds.add(corridor_.scan(truth_.back(), rng, surfaces_.back()));
    }
  }

  // Mean over surfaces of the root of the smallest covariance eigenvalue of
  // the surface's points, every scan placed by its pose.
  double mean_thickness(const std::vector<LAYER_POSE>& poses) {
    std::vector<Eigen::Matrix3d> P(corridor_.rects.size(), Eigen::Matrix3d::Zero());
    std::vector<Eigen::Vector3d> v(corridor_.rects.size(), Eigen::Vector3d::Zero());
    std::vector<double> n(corridor_.rects.size(), 0.0);
    for (std::size_t i = 0; i < poses.size(); ++i) {
      const Eigen::Affine3d pose = affine_of(poses[i]);
      const MapCloud::CloudType cell = map_clouds.at(i);
      for (std::size_t k = 0; k < cell.size(); ++k) {
        const Eigen::Vector3d p = pose * Eigen::Vector3d(cell[k].x, cell[k].y, cell[k].z);
        const int s = surfaces_[i][k];
        P[s] += p * p.transpose();
        v[s] += p;
        n[s] += 1.0;
      }
    }
    double sum = 0.0;
    int counted = 0;
    for (std::size_t s = 0; s < P.size(); ++s) {
      if (n[s] < 50)
        continue;
      const Eigen::Vector3d mean = v[s] / n[s];
      const Eigen::Matrix3d cov = P[s] / n[s] - mean * mean.transpose();
      sum += std::sqrt(std::max(0.0, Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d>(cov).eigenvalues()[0]));
      ++counted;
    }
    return sum / counted;
  }

  // Mean translation and rotation error of the relative poses `span` frames apart.
  std::pair<double, double> relative_error(const std::vector<LAYER_POSE>& poses, int span) const {
    double t = 0.0, r = 0.0;
    int counted = 0;
    for (std::size_t i = 0; i + span < poses.size(); ++i) {
      const Eigen::Affine3d got = affine_of(poses[i]).inverse() * affine_of(poses[i + span]);
      const Eigen::Affine3d want = truth_[i].inverse() * truth_[i + span];
      t += pose_test::translation_error(got, want);
      r += pose_test::rotation_error(got, want);
      ++counted;
    }
    return {t / counted, r / counted};
  }

  test_support::TempDir dir_{"hba_run"};
  Corridor corridor_;
  std::vector<Eigen::Affine3d, Eigen::aligned_allocator<Eigen::Affine3d>> truth_;
  std::vector<LAYER_POSE> given_;
  std::vector<std::vector<int>> surfaces_;
};

}  // namespace

TEST(HbaLayers, WindowArithmetic) {
  struct Case {
    int poses, threads;
    // layer 1
    int thread_num, gap_num, tail, last_win_size, part_length, left_gap_num, j_upper, hessian_size;
    // layer 2, the top
    int next_poses, top_hessian_size;
  };
  const Case cases[] = {
      {3000, 16, 16, 598, 0, 5, 38, 29, 29, 45 * 15 * 38 + 45 * 29, 599, 599 * 598 / 2},
      {120, 16, 12, 22, 0, 5, 2, 1, 1, 45 * 11 * 2 + 45, 23, 23 * 22 / 2},
      {57, 4, 4, 9, 2, 7, 3, 1, 2, 45 * 3 * 3 + 45 + 7 * 6 / 2, 11, 11 * 10 / 2},
      // tail 3: the short window has 8 poses and 28 summaries after the full windows'
      {58, 4, 4, 9, 3, 8, 3, 1, 2, 450 + 28, 11, 55},
      {31, 16, 5, 4, 1, 6, 1, 1, 2, 45 * 5 + 15, 6, 15},
      {31, 1, 1, 4, 1, 6, 5, 5, 6, 45 * 5 + 15, 6, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.poses) + " poses, " + std::to_string(c.threads) + " threads");
    const HBA_HIERARCHY h(2, identity_poses(c.poses), c.threads, 0.1);
    ASSERT_EQ(h.layers.size(), 2u);
    const HBA_LAYER& l1 = h.layers[0];
    EXPECT_EQ(l1.pose_size, c.poses);
    EXPECT_EQ(l1.thread_num, c.thread_num);
    EXPECT_EQ(l1.gap_num, c.gap_num);
    EXPECT_EQ(l1.tail, c.tail);
    EXPECT_EQ(l1.last_win_size, c.last_win_size);
    EXPECT_EQ(l1.part_length, c.part_length);
    EXPECT_EQ(l1.left_gap_num, c.left_gap_num);
    EXPECT_EQ(l1.j_upper, c.j_upper);
    EXPECT_EQ(l1.hessians.size(), static_cast<std::size_t>(c.hessian_size));
    // One next-layer pose per window.
    EXPECT_EQ(c.next_poses, l1.gap_num + 1 + (l1.tail != 0));
    const HBA_LAYER& l2 = h.layers[1];
    EXPECT_EQ(l2.layer_num, 2);
    EXPECT_EQ(l2.pose_size, c.next_poses);
    EXPECT_EQ(l2.pose_vec.size(), static_cast<std::size_t>(c.next_poses));
    EXPECT_EQ(l2.key_clouds.size(), static_cast<std::size_t>(c.next_poses));
    EXPECT_EQ(l2.hessians.size(), static_cast<std::size_t>(c.top_hessian_size));
    EXPECT_EQ(l2.downsample_size, 0.1);
  }
}

TEST(HbaLayers, PoseCountsTheLayersCannotHold) {
  struct Case {
    int poses, layers, threads;
    bool fits;
  };
  const Case cases[] = {
      {31, 2, 16, true},
      {30, 2, 16, false},
      {0, 2, 16, false},
      {9, 2, 1, false},
      {156, 3, 16, true},
      {155, 3, 16, false},
      {100, 1, 16, false},
      {100, 2, 0, false},
      {3000, 2, 16, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hba_pose_count_problem(c.poses, c.layers, c.threads).empty(), c.fits)
        << c.poses << " poses, " << c.layers << " layers, " << c.threads << " threads";
  }
}

TEST_F(HbaRun, TooFewPosesLeaveThePosesUnchanged) {
  make_frames(30);
  struct Case {
    int poses, layers, threads;
  };
  for (const Case c : {Case{30, 2, 4}, Case{0, 2, 4}, Case{20, 1, 4}, Case{30, 2, 0}}) {
    std::vector<LAYER_POSE> poses(given_.begin(), given_.begin() + c.poses);
    const std::vector<LAYER_POSE> before = poses;
    testing::internal::CaptureStdout();
    run_hba(poses, c.layers, c.threads, 0.1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("bundle adjustment skipped"), std::string::npos) << out;
    ASSERT_EQ(poses.size(), before.size());
    for (std::size_t i = 0; i < poses.size(); ++i) {
      EXPECT_EQ(poses[i].rotation.coeffs(), before[i].rotation.coeffs());
      EXPECT_EQ(poses[i].translation, before[i].translation);
    }
  }
}

TEST_F(HbaRun, ShortWindowFollowsTheFullWindows) {
  // 18 poses: full windows 0 and 1, and the short window 2 of 8 poses.
  make_frames(18);
  HBA_HIERARCHY h(2, given_, 2, 0.1);
  HBA_LAYER& l1 = h.layers[0];
  ASSERT_EQ(l1.tail, 3);
  ASSERT_EQ(l1.hessians.size(), 90u + 28u);
  distribute_windows(l1, h.layers[1]);
  EXPECT_EQ(l1.thread_failed, std::vector<char>(l1.thread_num, 0));
  for (int w = 0; w < 3; ++w) {
    const std::size_t first = 45u * w, pairs = w < 2 ? 45u : 28u;
    int filled = 0;
    for (std::size_t k = first; k < first + pairs; ++k)
      filled += l1.hessians[k].norm() > 0;
    EXPECT_GT(filled, static_cast<int>(pairs) / 2) << "window " << w;
    ASSERT_TRUE(h.layers[1].key_clouds[w]) << "window " << w;
    EXPECT_GT(h.layers[1].key_clouds[w]->size(), 1000u) << "window " << w;
  }
  // Lower layers keep their poses.
  for (std::size_t i = 0; i < given_.size(); ++i)
    EXPECT_EQ(l1.pose_vec[i].translation, given_[i].translation);
  // The merged cloud of window 2 is in the frame of its first pose: placed
  // by pose 10 (true pose at the start, as the drift is small) it lies on
  // the corridor's floor and ceiling.
  int on_floor = 0;
  const Eigen::Affine3d pose = affine_of(given_[10]);
  for (const auto& p : h.layers[1].key_clouds[2]->points) {
    const double z = (pose * Eigen::Vector3d(p.x, p.y, p.z)).z();
    on_floor += std::fabs(z + 1.5) < 0.05;
  }
  EXPECT_GT(on_floor, 300);
}

TEST_F(HbaRun, DriftingKeyFramesBecomeConsistent) {
  const int n = 120;
  make_frames(n);
  std::vector<LAYER_POSE> poses = given_;
  const double thickness_before = mean_thickness(poses);
  const auto error_before = relative_error(poses, 20);

  testing::internal::CaptureStdout();
  run_hba(poses, 2, 4, 0.1);
  const std::string out = testing::internal::GetCapturedStdout();

  EXPECT_NE(out.find("vertex size 120\n"), std::string::npos);
  EXPECT_NE(out.find("iteration complete\n"), std::string::npos);
  ASSERT_EQ(poses.size(), given_.size());
  // Same order: consecutive poses keep their step of 0.1 m within half of it
  // (the corrections gather at the window starts, every fifth pose).
  for (int i = 1; i < n; ++i) {
    const Eigen::Vector3d got = poses[i].translation - poses[i - 1].translation;
    const Eigen::Vector3d given = given_[i].translation - given_[i - 1].translation;
    EXPECT_LT((got - given).norm(), 0.05) << "pose " << i;
  }

  const double thickness_after = mean_thickness(poses);
  const auto error_after = relative_error(poses, 20);
  std::printf("thickness %.4f -> %.4f, relative error %.4f m %.4f deg -> %.4f m %.4f deg\n", thickness_before,
              thickness_after, error_before.first, error_before.second * 180 / M_PI, error_after.first,
              error_after.second * 180 / M_PI);
  EXPECT_LT(thickness_after, 0.8 * thickness_before);
  EXPECT_LT(error_after.first, 0.8 * error_before.first);
  EXPECT_LT(error_after.second, 0.8 * error_before.second);
}
