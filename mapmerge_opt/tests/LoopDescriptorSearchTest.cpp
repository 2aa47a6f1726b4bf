// Loop search of the merge's descriptor database: triangle poses (against
// scipy), candidate selection, verification, plane overlap, the search over
// a room seen from two places, and the point-to-plane refinement with the
// database's thresholds.
#include <fstream>
#include <iomanip>
#include <tuple>

#include "LoopDescriptorTestSupport.h"
#include "loop/LoopDescriptorDb.h"
#include "ql_test/PythonOracle.h"

#include <gtest/gtest.h>

namespace {

using descriptor_test::handHeldConfig;
using mapmerge::DescriptorCloud;
using mapmerge::DescriptorPoint;
using mapmerge::KeyFramePoses;
using mapmerge::LoopDescriptor;
using mapmerge::LoopDescriptorConfig;
using mapmerge::LoopDescriptorDb;
using mapmerge::LoopDescriptorMatchList;
using mapmerge::LoopDescriptorPair;
using mapmerge::LoopSearchResult;
using mapmerge::point2plane_icp_verify;
using mapmerge::RelativePose;
using mapmerge::transform_descriptor;

Eigen::Matrix4d yawPitchRollPose(double x, double y, double z, double yaw, double pitch = 0.0, double roll = 0.0) {
  Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
  p.linear() = (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
                Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
                   .toRotationMatrix();
  p.translation() = Eigen::Vector3d(x, y, z);
  return p.matrix();
}

Eigen::Vector3d apply(const Eigen::Matrix4d& pose, const Eigen::Vector3d& v) {
  return pose.block<3, 3>(0, 0) * v + pose.block<3, 1>(0, 3);
}

LoopDescriptor triangle(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c,
                        std::uint32_t frame = 0) {
  LoopDescriptor d;
  d.vertex_a = a;
  d.vertex_b = b;
  d.vertex_c = c;
  d.center = (a + b + c) / 3;
  d.frame_id = frame;
  d.vertex_intensities = Eigen::Vector3d(20, 30, 40);
  return d;
}

double angleOf(const Eigen::Matrix3d& r) { return Eigen::AngleAxisd(r).angle(); }

TEST(DescriptorSearch, TrianglePoseRecoversAKnownMotionAndNeverReflects) {
  const Eigen::Matrix4d motion = yawPitchRollPose(3.5, -2.0, 0.7, 0.9, -0.3, 0.2);
  const LoopDescriptor first = triangle({1, 2, 0.5}, {4.2, 1.1, 0.3}, {2.0, 5.5, 1.9});
  const LoopDescriptor second = transform_descriptor(first, motion);
  Eigen::Vector3d t;
  Eigen::Matrix3d r;
  LoopDescriptorDb::solve_triangle_pose({first, second}, t, r);
  EXPECT_TRUE(r.isApprox(motion.block<3, 3>(0, 0), 1e-9));
  EXPECT_TRUE(t.isApprox(motion.block<3, 1>(0, 3), 1e-9));

  // scipy's least-squares rotation between the centred vertex sets, for a
  // pair whose second triangle is perturbed.
  LoopDescriptor noisy = second;
  noisy.vertex_a += Eigen::Vector3d(0.05, -0.02, 0.01);
  noisy.vertex_c += Eigen::Vector3d(-0.03, 0.04, 0.02);
  noisy.center = (noisy.vertex_a + noisy.vertex_b + noisy.vertex_c) / 3;
  LoopDescriptorDb::solve_triangle_pose({first, noisy}, t, r);
  ql_test::PythonOracle oracle;
  {
    std::ofstream f(oracle.path("v.txt"));
    f << std::setprecision(17);
    for (const LoopDescriptor* d : std::initializer_list<const LoopDescriptor*>{&first, &noisy})
      for (const Eigen::Vector3d& v : {d->vertex_a, d->vertex_b, d->vertex_c})
        f << v.x() << ' ' << v.y() << ' ' << v.z() << '\n';
  }
  ASSERT_EQ(oracle.run(R"(
import numpy as np
from scipy.spatial.transform import Rotation
v = np.loadtxt('v.txt')
a, b = v[:3] - v[:3].mean(axis=0), v[3:] - v[3:].mean(axis=0)
r, _ = Rotation.align_vectors(b, a)
np.savetxt('r.txt', r.as_matrix().reshape(-1), fmt='%.17g')
)"),
            0)
      << oracle.log();
  std::ifstream in(oracle.path("r.txt"));
  Eigen::Matrix3d expected;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) in >> expected(i, j);
  EXPECT_TRUE(r.isApprox(expected, 1e-9)) << r << "\n"
                                          << expected;
  EXPECT_TRUE(t.isApprox(noisy.center - r * first.center, 1e-12));

  // A mirrored triple: the best proper rotation, det +1.
  LoopDescriptor mirrored = first;
  for (Eigen::Vector3d* v : {&mirrored.vertex_a, &mirrored.vertex_b, &mirrored.vertex_c}) v->x() = -v->x();
  mirrored.center.x() = -mirrored.center.x();
  LoopDescriptorDb::solve_triangle_pose({first, mirrored}, t, r);
  EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
  EXPECT_TRUE((r * r.transpose()).isIdentity(1e-12));
}

// A stored descriptor of the given frame with sides (s0, s1, s2).
LoopDescriptor sided(double s0, double s1, double s2, std::uint32_t frame) {
  LoopDescriptor d = triangle({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, frame);
  d.side_lengths = Eigen::Vector3d(s0, s1, s2);
  return d;
}

// `count` query descriptors of frame `query_frame` with distinct sides, and
// for each a stored twin in frame `stored_frame`.
void twins(LoopDescriptorDb& db, std::vector<LoopDescriptor>& query, int count, std::uint32_t query_frame,
           std::uint32_t stored_frame, double first_side = 10.0) {
  std::vector<LoopDescriptor> stored;
  for (int i = 0; i < count; ++i) {
    const double s = first_side + 3.0 * i;
    query.push_back(sided(s, s + 5, s + 9, query_frame));
    stored.push_back(sided(s, s + 5, s + 9, stored_frame));
  }
  db.add_descriptors(stored);
}

TEST(DescriptorSearch, SelectionNeedsAFrameGapFiveVotesAndCloseDescriptors) {
  const LoopDescriptorConfig cfg = handHeldConfig();  // skip 50, rough 0.01, vertex 0.5
  const struct {
    const char* what;
    std::uint32_t query_frame, stored_frame;
    int twins;
    double side_shift;       // stored first side minus the query's, in units of its d_max
    double intensity_scale;  // of the stored vertex intensities
    bool proposed;
  } cases[] = {
      {"gap of exactly skip_near_num", 60, 10, 5, 0.0, 1.0, false},
      {"gap of skip_near_num + 1", 61, 10, 5, 0.0, 1.0, true},
      {"four pairs", 61, 10, 4, 0.0, 1.0, false},
      {"stored frame after the query (the gap wraps)", 10, 61, 5, 0.0, 1.0, true},
      {"sides within rough_dis_threshold", 100, 0, 5, -0.9, 1.0, true},
      {"sides beyond rough_dis_threshold, same rounded key", 100, 0, 5, -1.1, 1.0, false},
      {"vertex intensities too different", 100, 0, 5, 0.0, 2.0, false},
      {"frame ids beyond 100000", 250100, 250000, 5, 0.0, 1.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopDescriptorDb db(cfg);
    db.current_frame_id = c.query_frame;
    std::vector<LoopDescriptor> query;
    twins(db, query, c.twins, c.query_frame, c.stored_frame);
    if (c.side_shift != 0.0 || c.intensity_scale != 1.0) {
      // Rebuild the table with changed stored twins. Query first sides end
      // in .45, so shifts of less than 0.95 keep the rounded key.
      db.descriptor_table.clear();
      for (LoopDescriptor& q : query) q.side_lengths[0] += 0.45;
      std::vector<LoopDescriptor> stored = query;
      for (LoopDescriptor& s : stored) {
        s.frame_id = c.stored_frame;
        s.side_lengths[0] += c.side_shift * s.side_lengths.norm() * cfg.rough_dis_threshold;
        s.vertex_intensities *= c.intensity_scale;
      }
      db.add_descriptors(stored);
      ASSERT_EQ(db.descriptor_table.size(), query.size());
    }
    std::vector<LoopDescriptorMatchList> candidates;
    db.select_candidates(query, candidates);
    ASSERT_EQ(candidates.size(), c.proposed ? 1u : 0u);
    if (!c.proposed) continue;
    EXPECT_EQ(candidates[0].query_frame_id, static_cast<std::int32_t>(c.query_frame));
    EXPECT_EQ(candidates[0].candidate_frame_id, static_cast<std::int32_t>(c.stored_frame));
    ASSERT_EQ(candidates[0].match_list.size(), static_cast<std::size_t>(c.twins));
    for (int i = 0; i < c.twins; ++i) {
      EXPECT_EQ(candidates[0].match_list[i].first.side_lengths, query[i].side_lengths);
      EXPECT_EQ(candidates[0].match_list[i].second.frame_id, c.stored_frame);
    }
  }
}

TEST(DescriptorSearch, SelectionProposesAtMostCandidateNumMostVotedFirst) {
  // Stored frames 0..5 with 5, 7, 6, 7, 9, 5 matching descriptors.
  const int counts[] = {5, 7, 6, 7, 9, 5};
  const struct {
    int candidate_num;
    std::vector<std::int32_t> frames;
  } cases[] = {{3, {4, 1, 3}}, {10, {4, 1, 3, 2, 0, 5}}};
  for (const auto& c : cases) {
    LoopDescriptorConfig cfg = handHeldConfig();
    cfg.candidate_num = c.candidate_num;
    LoopDescriptorDb db(cfg);
    db.current_frame_id = 200;
    std::vector<LoopDescriptor> query;
    for (std::uint32_t f = 0; f < 6; ++f) twins(db, query, counts[f], 200, f, 10.0 + 40.0 * f);
    std::vector<LoopDescriptorMatchList> candidates;
    db.select_candidates(query, candidates);
    ASSERT_EQ(candidates.size(), c.frames.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      EXPECT_EQ(candidates[i].candidate_frame_id, c.frames[i]) << i;
      EXPECT_EQ(candidates[i].match_list.size(), static_cast<std::size_t>(counts[c.frames[i]]));
    }
  }
}

// Verification fixture: query frame 70 and stored frame 2 with poses off the
// identity. Pairs at the positions in `good` agree with the correction
// `kCorrection`; every other pair is moved by a pose of its own.
const Eigen::Matrix4d kCorrection = yawPitchRollPose(0.6, -0.4, 0.1, 0.12);

struct VerifyFixture {
  LoopDescriptorDb db{handHeldConfig()};
  KeyFramePoses poses;
  LoopDescriptorMatchList candidate;

  VerifyFixture(std::size_t n, const std::vector<bool>& good) {
    poses.assign(71, Eigen::Matrix4d::Identity());
    poses[70] = yawPitchRollPose(20, 5, 0.3, 1.1);
    poses[2] = yawPitchRollPose(-3, 8, 0.1, -0.4);
    candidate.query_frame_id = 70;
    candidate.candidate_frame_id = 2;
    descriptor_test::Jitter jitter(5);
    const Eigen::Matrix4d to_stored = poses[2].inverse() * kCorrection * poses[70];
    for (std::size_t j = 0; j < n; ++j) {
      const Eigen::Vector3d a(8 * jitter.next(), 8 * jitter.next(), jitter.next());
      const LoopDescriptor q = triangle(a, a + Eigen::Vector3d(2.0 + jitter.next(), 0.5, 0.2),
                                        a + Eigen::Vector3d(0.3, 3.0 + jitter.next(), -0.4), 70);
      const Eigen::Matrix4d move =
          good[j] ? to_stored : yawPitchRollPose(40.0 * (j + 1), -25.0 * j, 3.0, 0.5 + 0.37 * j);
      candidate.match_list.push_back({q, transform_descriptor(q, move)});
    }
    // Plane clouds that overlap completely under the correction.
    DescriptorCloud::Ptr stored(new DescriptorCloud), query(new DescriptorCloud);
    for (int i = 0; i < 40; ++i) {
      const Eigen::Vector3d p(0.5 * i, 0.3 * (i % 7), i % 3 ? 0.0 : 2.0);
      const Eigen::Vector3d n = i % 3 ? Eigen::Vector3d::UnitZ() : Eigen::Vector3d::UnitX();
      const Eigen::Matrix4d back = to_stored.inverse();
      const Eigen::Vector3d pq = apply(back, p), nq = back.block<3, 3>(0, 0) * n;
      stored->push_back(descriptor_test::corner(p.x(), p.y(), p.z(), 0.f, n));
      query->push_back(descriptor_test::corner(pq.x(), pq.y(), pq.z(), 0.f, nq));
    }
    db.plane_clouds.resize(71);
    db.plane_clouds[2] = stored;
    db.plane_clouds[70] = query;
  }
};

std::vector<bool> goodAt(std::size_t n, const std::vector<std::size_t>& positions) {
  std::vector<bool> good(n, false);
  for (std::size_t p : positions) good[p] = true;
  return good;
}

std::vector<bool> oddPositions(std::size_t n) {
  std::vector<bool> good(n, false);
  for (std::size_t j = 1; j < n; j += 2) good[j] = true;
  return good;
}

TEST(DescriptorSearch, VerificationTriesEveryStrideThPairAndNeedsFourVotes) {
  const struct {
    std::size_t n, trials;
  } strides[] = {{0, 0}, {1, 1}, {49, 49}, {50, 25}, {99, 49}, {100, 33}, {150, 37}};
  for (const auto& s : strides) EXPECT_EQ(LoopDescriptorDb::trial_pair_positions(s.n).size(), s.trials) << s.n;

  // Only odd positions agree: the stride-2 trials of 50 pairs all miss them.
  const struct {
    const char* what;
    std::size_t n;
    std::vector<bool> good;
    bool scored;
  } cases[] = {
      {"no pairs", 0, {}, false},
      {"three agreeing pairs", 12, goodAt(12, {2, 5, 9}), false},
      {"four agreeing pairs", 12, goodAt(12, {2, 5, 9, 11}), true},
      {"49 pairs, odd ones agree, stride 1", 49, oddPositions(49), true},
      {"50 pairs, odd ones agree, stride 2", 50, oddPositions(50), false},
      {"100 pairs, odd ones agree, stride 3", 100, oddPositions(100), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VerifyFixture fx(c.n, c.good);
    double score = 7;
    RelativePose pose(Eigen::Vector3d(9, 9, 9), Eigen::Matrix3d::Zero());
    std::vector<LoopDescriptorPair> pairs(2);
    fx.db.verify_candidate(fx.candidate, fx.poses, score, pose, pairs);
    if (!c.scored) {
      EXPECT_EQ(score, -1.0);
      EXPECT_EQ(pose.first, Eigen::Vector3d(9, 9, 9));
      EXPECT_TRUE(pairs.empty());
      continue;
    }
    EXPECT_DOUBLE_EQ(score, 1.0);
    EXPECT_TRUE(pose.second.isApprox(kCorrection.block<3, 3>(0, 0), 1e-9));
    EXPECT_TRUE(pose.first.isApprox(kCorrection.block<3, 1>(0, 3), 1e-9));
    const std::size_t agreeing = std::count(c.good.begin(), c.good.end(), true);
    ASSERT_EQ(pairs.size(), agreeing);
    // The pairs come back moved into map coordinates.
    const auto first_good = std::find(c.good.begin(), c.good.end(), true) - c.good.begin();
    EXPECT_TRUE(pairs[0].first.vertex_a.isApprox(
        apply(fx.poses[70], fx.candidate.match_list[first_good].first.vertex_a), 1e-12));
  }
}

TEST(DescriptorSearch, PlaneOverlapScoresWithTheNeighboursFound) {
  LoopDescriptorDb db(handHeldConfig());  // normals within 0.2, planes within 0.5
  using descriptor_test::corner;
  const RelativePose identity(Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity());
  DescriptorCloud source;
  source.push_back(corner(0, 0, 0.4, 0));              // over the floor point: matched
  source.push_back(corner(5, 0, 0.6, 0));              // 0.6 off the floor: not matched
  source.push_back(corner(0, 3, 0, 0, {1, 0, 0}));     // wrong normal for the floor
  source.push_back(corner(0.1, 0, 0, 0, {0, 0, -1}));  // opposite normal: matched
  DescriptorCloud one, two;
  one.push_back(corner(0, 0, 0, 0));
  two = one;
  two.push_back(corner(0, 3.2, 0, 0, {1, 0, 0}));
  const struct {
    const DescriptorCloud* target;
    double score;
  } cases[] = {{&one, 0.5}, {&two, 0.75}, {nullptr, 0.0}};
  for (const auto& c : cases) {
    const DescriptorCloud empty;
    EXPECT_DOUBLE_EQ(db.plane_overlap_score(source, c.target ? *c.target : empty, identity), c.score);
  }
  EXPECT_TRUE(std::isnan(db.plane_overlap_score(DescriptorCloud(), two, identity)));
}

// Translation and rotation angle between two poses.
std::pair<double, double> poseError(const Eigen::Matrix4d& a, const Eigen::Matrix4d& b) {
  const Eigen::Matrix4d d = a.inverse() * b;
  return {d.block<3, 1>(0, 3).norm(), angleOf(d.block<3, 3>(0, 0))};
}

Eigen::Matrix4d relativePoseMatrix(const RelativePose& r) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 3>(0, 0) = r.second;
  m.block<3, 1>(0, 3) = r.first;
  return m;
}

DescriptorCloud::Ptr movedCloud(const DescriptorCloud& cloud, const Eigen::Matrix4d& pose) {
  DescriptorCloud::Ptr out(new DescriptorCloud);
  for (const DescriptorPoint& p : cloud.points) {
    const Eigen::Vector3d q = apply(pose, Eigen::Vector3d(p.x, p.y, p.z));
    const Eigen::Vector3d n = pose.block<3, 3>(0, 0) * Eigen::Vector3d(p.normal_x, p.normal_y, p.normal_z);
    out->push_back(descriptor_test::corner(q.x(), q.y(), q.z(), p.intensity, n));
  }
  return out;
}

// The room seen from key frame 0 at its true pose, stored; then from key
// frame 60, 1.5 m and 25 degrees further on, whose key pose is 0.4 m and 3
// degrees off its truth. The scanner is 2 m above the floor.
struct RoomRevisit {
  const std::vector<Eigen::Vector3d> room = descriptor_test::furnishedRoom();
  const Eigen::Matrix4d stored_pose = yawPitchRollPose(5.0, 4.0, 2.0, 0.2);
  const Eigen::Matrix4d true_pose = stored_pose * yawPitchRollPose(1.2, 0.9, 0.0, 25.0 * M_PI / 180);
  const Eigen::Matrix4d key_pose = true_pose * yawPitchRollPose(0.32, -0.24, 0.0, 3.0 * M_PI / 180);
  KeyFramePoses poses;
  std::vector<LoopDescriptor> query;

  void fill(LoopDescriptorDb& db) {
    const auto frame = [this](const Eigen::Matrix4d& pose) {
      return descriptor_test::keyFrameCloud(room, Eigen::Isometry3d(pose));
    };
    std::vector<LoopDescriptor> stored;
    db.current_frame_id = 0;
    db.extract_descriptors(frame(stored_pose), stored);
    db.add_descriptors(stored);
    db.current_frame_id = 60;
    db.extract_descriptors(frame(true_pose), query);
    poses.assign(61, Eigen::Matrix4d::Identity());
    poses[0] = stored_pose;
    poses[60] = key_pose;
  }
};

TEST(DescriptorSearch, RoomRevisitIsFoundAndItsCorrectionUndoesThePoseOffset) {
  LoopDescriptorDb db(handHeldConfig());
  RoomRevisit visit;
  visit.fill(db);
  const auto [offset_m, offset_rad] = poseError(visit.key_pose, visit.true_pose);
  ASSERT_NEAR(offset_m, 0.4, 0.05);
  ASSERT_NEAR(offset_rad, 3.0 * M_PI / 180, 1e-9);

  LoopSearchResult result(99, 99);
  RelativePose pose(Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity());
  std::vector<LoopDescriptorPair> pairs;
  const std::size_t table_size = db.descriptor_table.size();
  db.search_loop(visit.query, visit.poses, result, pose, pairs);
  EXPECT_EQ(db.descriptor_table.size(), table_size);
  ASSERT_EQ(result.first, 0);
  EXPECT_GT(result.second, db.config.icp_threshold);
  EXPECT_GE(pairs.size(), 4u);
  // The correction carries the query's posed geometry onto the stored one.
  auto [err_m, err_rad] = poseError(relativePoseMatrix(pose) * visit.key_pose, visit.true_pose);
  EXPECT_LT(err_m, 0.2);
  EXPECT_LT(err_rad, 2.0 * M_PI / 180);

  const DescriptorCloud::Ptr source = movedCloud(*db.plane_clouds[60], visit.key_pose);
  const DescriptorCloud::Ptr target = movedCloud(*db.plane_clouds[0], visit.stored_pose);
  EXPECT_TRUE(point2plane_icp_verify(db, source, target, pose));
  std::tie(err_m, err_rad) = poseError(relativePoseMatrix(pose) * visit.key_pose, visit.true_pose);
  EXPECT_LT(err_m, 0.05);
  EXPECT_LT(err_rad, M_PI / 180);

  // A score equal to icp_threshold is no loop; nor is a query frame without
  // plane points (its score is not a number). Pose and pairs stay.
  const RelativePose kept(Eigen::Vector3d(1, 2, 3), Eigen::Matrix3d::Identity());
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    LoopDescriptorDb other = db;
    if (variant == 0) other.config.icp_threshold = result.second;
    if (variant == 1) other.plane_clouds[60].reset(new DescriptorCloud);
    LoopSearchResult none(99, 99);
    RelativePose untouched = kept;
    std::vector<LoopDescriptorPair> same(3);
    other.search_loop(visit.query, visit.poses, none, untouched, same);
    EXPECT_EQ(none, LoopSearchResult(-1, 0.0));
    EXPECT_EQ(untouched.first, kept.first);
    EXPECT_EQ(same.size(), 3u);
  }
  // No query descriptors: no loop.
  LoopSearchResult none(99, 99);
  db.search_loop({}, visit.poses, none, pose, pairs);
  EXPECT_EQ(none, LoopSearchResult(-1, 0.0));
}

TEST(DescriptorSearch, RefinementUsesTheDatabaseThresholdsAndPairsCloserThanThreeMetres) {
  using descriptor_test::corner;
  // One source point on a floor; one target point beside it at distance d,
  // off the source's plane by `lift`, with a normal tilted 0.05 rad so that
  // the residual is not zero. A used pair moves the pose; an unused one
  // leaves it as given.
  const Eigen::Vector3d tilted(std::sin(0.05), 0, std::cos(0.05));
  const struct {
    double dx, lift, dis_threshold;
    bool used;
  } cases[] = {
      {3.0, 0.0, 0.3, false},  // exactly 3.0 apart
      {2.9, 0.0, 0.3, true},
      {0.5, 0.4, 0.5, true},   // 0.4 off the plane: the presets' threshold
      {0.5, 0.4, 0.3, false},  // the default threshold
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << ' ' << c.lift << ' ' << c.dis_threshold);
    LoopDescriptorConfig cfg;
    cfg.dis_threshold = c.dis_threshold;
    LoopDescriptorDb db(cfg);
    DescriptorCloud::Ptr source(new DescriptorCloud), target(new DescriptorCloud);
    source->push_back(corner(0, 0, 0, 0));
    target->push_back(corner(c.dx, 0, c.lift, 0, c.lift == 0.0 ? tilted : Eigen::Vector3d::UnitZ()));
    RelativePose pose(Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity());
    EXPECT_TRUE(point2plane_icp_verify(db, source, target, pose));
    EXPECT_EQ(pose.first.norm() > 1e-3 || !pose.second.isIdentity(1e-6), c.used) << pose.first.transpose();
  }
}

}  // namespace
