// Loop search in the descriptor store: descriptor placement, triangle
// alignment, candidate votes, sampled verification, overlap score and the
// reported loop.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <Eigen/Geometry>

#include "wembo_refine/LoopDescriptorDb.h"
#include "loop_room_scene.h"

namespace {

using namespace loop_room_scene;
using FeatureCloud = LoopDescriptorDb::FeatureCloud;

// Sets the geometry alone; side lengths, responses and frame id are left for the caller.
LoopDescriptor triangle(const Eigen::Vector3d& a, const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  LoopDescriptor d;
  d.vertex_a = a;
  d.vertex_b = b;
  d.vertex_c = c;
  d.center = (a + b + c) / 3.0;
  return d;
}

// The sides are 3, about 4.12 and about 5.10. With three different lengths and no common line,
// just one rotation and shift carry the triangle onto a moved copy.
LoopDescriptor unit_triangle() { return triangle({0, 0, 0}, {3, 0, 0}, {0, 4, 1}); }

// The side lengths are independent of the vertices here, so a vote test can choose its key freely
// without building a matching triangle.
LoopDescriptor described(const Eigen::Vector3d& sides, unsigned frame, const Eigen::Vector3d& attached) {
  LoopDescriptor d = unit_triangle();
  d.side_length = sides;
  d.frame_id = frame;
  d.vertex_attached = attached;
  return d;
}

TEST(LoopSearch, PlacedTriangleIsRecoveredByTheTriangleTransform) {
  // Rotates first and translates after, so the translation recovered below is exactly (1.25, -7.5,
  // 0.3).
  const Eigen::Isometry3d pose = Eigen::Translation3d(1.25, -7.5, 0.3) *
                                 Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized());
  LoopDescriptor d = described({3, 4, 5}, 12, {10, 11, 12});
  d.angle = Eigen::Vector3d(1, 2, 3);
  const LoopDescriptor placed = transform_descriptor(d, pose.matrix());
  EXPECT_TRUE(placed.vertex_b.isApprox(pose * d.vertex_b));
  EXPECT_TRUE(placed.center.isApprox((placed.vertex_a + placed.vertex_b + placed.vertex_c) / 3.0));
  // A rigid motion changes neither lengths nor the angles between normals, so these fields are
  // carried over as they are.
  EXPECT_EQ(placed.side_length, d.side_length);
  EXPECT_EQ(placed.angle, d.angle);
  EXPECT_EQ(placed.vertex_attached, d.vertex_attached);
  EXPECT_EQ(placed.frame_id, 12u);

  Eigen::Vector3d t;
  Eigen::Matrix3d r;
  // The pair reads from, to: the result maps d onto placed.
  LoopDescriptorDb::solve_triangle_transform({d, placed}, t, r);
  EXPECT_TRUE(r.isApprox(pose.linear(), 1e-9));
  EXPECT_TRUE(t.isApprox(pose.translation(), 1e-9));
  // Three points lie in one plane and would fit a mirrored solution equally well; +1 shows that a
  // proper rotation was returned.
  EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
}

// A store whose stored descriptors are given directly (one add per frame).
struct VoteCase {
  const char* name;
  int skip_near_num;
  unsigned query_frame;
  std::vector<std::pair<unsigned, int>> stored;  // frame id, number of matching descriptors
  Eigen::Vector3d stored_sides;
  Eigen::Vector3d stored_attached;
  int candidate_num;
  std::vector<std::pair<int, std::size_t>> expected;  // candidate frame id, pairs
};

// A stored frame takes part when the query frame is more than skip_near_num ahead: 60 - 9 = 51
// passes, 60 - 10 = 50 does not. Sides scaled by 1.04 are (3.85, 5.41, 9.26) and still round to
// the cell (4, 5, 9), so that case is turned down by the side comparison and not by the key.
TEST(LoopSearch, CandidatesFollowVotesFramesAndSimilarity) {
  const Eigen::Vector3d sides(3.7, 5.2, 8.9), attached(10, 10, 10);
  const std::vector<VoteCase> cases = {
      {"cell (4,5,9) reached from the same sides", 50, 60, {{9, 5}}, sides, attached, 50, {{9, 5}}},
      {"frame 10 within skip_near_num of 60", 50, 60, {{10, 5}}, sides, attached, 50, {}},
      {"tail matches head only without skipping", 0, 1, {{0, 5}}, sides, attached, 50, {{0, 5}}},
      {"tail and head one frame apart", 1, 1, {{0, 5}}, sides, attached, 50, {}},
      {"four votes are too few", 0, 60, {{3, 4}}, sides, attached, 50, {}},
      {"more votes first, equal votes lowest id first",
       0,
       60,
       {{7, 5}, {3, 5}, {9, 6}},
       sides,
       attached,
       50,
       {{9, 6}, {3, 5}, {7, 5}}},
      {"candidate_num caps the list", 0, 60, {{7, 5}, {9, 6}}, sides, attached, 1, {{9, 6}}},
      {"candidate_num 0 gives none", 0, 60, {{9, 6}}, sides, attached, 0, {}},
      {"ids far beyond 20000", 50, 400000, {{30000, 5}, {399000, 6}}, sides, attached, 50, {{399000, 6}, {30000, 5}}},
      {"sides 2 % apart match", 0, 60, {{3, 5}}, sides * 1.02, attached, 50, {{3, 5}}},
      {"sides 4 % apart do not", 0, 60, {{3, 5}}, sides * 1.04, attached, 50, {}},
      {"responses 10 and 20 match", 0, 60, {{3, 5}}, sides, Eigen::Vector3d(20, 20, 20), 50, {{3, 5}}},
      {"responses 10 and 25 do not", 0, 60, {{3, 5}}, sides, Eigen::Vector3d(25, 25, 25), 50, {}},
  };
  for (const VoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    LoopDescriptorConfig config;
    config.skip_near_num = c.skip_near_num;
    config.candidate_num = c.candidate_num;
    LoopDescriptorDb db(config);
    // Each entry is added as one frame, in list order; the frame ids inside the descriptors are
    // what the votes go by.
    for (const auto& [frame, count] : c.stored)
      db.add_descriptors(std::vector<LoopDescriptor>(count, described(c.stored_sides, frame, c.stored_attached)));
    std::vector<LoopCandidate> candidates;
    // One query descriptor is enough: it gives a vote for each stored descriptor it matches, so
    // five copies make five votes.
    db.select_candidates({described(sides, c.query_frame, attached)}, candidates);
    ASSERT_EQ(candidates.size(), c.expected.size());
    for (std::size_t k = 0; k < candidates.size(); ++k) {
      EXPECT_EQ(candidates[k].candidate_frame_id, c.expected[k].first);
      EXPECT_EQ(candidates[k].pairs.size(), c.expected[k].second);
      // The candidate takes its query frame from the store's count, for example 1, while the pairs
      // keep the id carried by the query descriptor, for example 60.
      EXPECT_EQ(candidates[k].query_frame_id, db.frame_count());
      for (const auto& pair : candidates[k].pairs) EXPECT_EQ(pair.first.frame_id, c.query_frame);
    }
  }
}

// n pairs of which those at the given positions agree on one shift; every
// other pair has a shift of its own, far from all others.
LoopCandidate sampled_candidate(std::size_t n, const std::vector<std::size_t>& agreeing) {
  LoopCandidate candidate;
  candidate.query_frame_id = 1;
  candidate.candidate_frame_id = 0;
  const LoopDescriptor q = unit_triangle();
  for (std::size_t k = 0; k < n; ++k) {
    const bool agrees = std::find(agreeing.begin(), agreeing.end(), k) != agreeing.end();
    // The odd pairs move along x by 100, 200, 300 and so on, the agreeing ones by 50 along y. Two
    // different shifts are thus at least 100 apart and cannot agree by chance.
    const Eigen::Vector3d shift = agrees ? Eigen::Vector3d(0, 50, 0) : Eigen::Vector3d(100.0 * (k + 1), 0, 0);
    candidate.pairs.emplace_back(q, transform_descriptor(q, Eigen::Affine3d(Eigen::Translation3d(shift)).matrix()));
  }
  return candidate;
}

// Sampling picks which pairs propose a pose; the agreement is then counted over all pairs. With 50
// pairs and agreement at 2, 5, 7, 9, 11, just position 2 is sampled, yet all five are returned.
// With 120 pairs, 1, 2, 4, 5, 7 holds no multiple of 3, so the shared shift is not proposed.
TEST(LoopSearch, VerificationSamplesEveryStepthPair) {
  // 49 pairs: all sampled; 50: every 2nd, 25 samples; 120: every 3rd, 40
  // samples (the last at 117).
  const struct {
    std::size_t n;
    std::vector<std::size_t> agreeing;
    bool found;
  } cases[] = {
      {49, {1, 3, 5, 7, 9}, true},
      {50, {1, 3, 5, 7, 9}, false},
      {50, {2, 5, 7, 9, 11}, true},
      {120, {1, 2, 4, 5, 7}, false},
      {120, {117, 1, 2, 4, 5}, true},
      {120, {118, 119, 1, 2, 4}, false},
      {49, {0, 1, 2}, false},  // three agreeing pairs are too few
      {0, {}, false},
  };
  LoopDescriptorDb db{LoopDescriptorConfig{}};
  std::vector<LoopDescriptor> none;
  // Generating without adding is enough here, since it is this call that stores a frame's plane
  // cloud.
  db.generate_descriptors(nullptr, none);  // frames 0 and 1, empty plane clouds
  db.generate_descriptors(nullptr, none);
  const LoopDescriptorDb::PoseList poses(2, Eigen::Matrix4d::Identity());
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.n << " pairs, first agreeing " << (c.agreeing.empty() ? -1 : int(c.agreeing[0])));
    double score = 0.0;
    RelativePose pose;
    // Starts with three entries, so an empty result shows that the list was cleared.
    std::vector<LoopDescriptorPair> consistent(3);
    db.verify_candidate(sampled_candidate(c.n, c.agreeing), poses, score, pose, consistent);
    EXPECT_EQ(score, -1.0);  // an empty query plane cloud scores no overlap
    if (c.found) {
      EXPECT_EQ(consistent.size(), c.agreeing.size());
      EXPECT_TRUE(pose.translation.isApprox(Eigen::Vector3d(0, 50, 0)));
    } else {
      EXPECT_TRUE(consistent.empty());
    }
  }
}

// The source point at x = 1.1 is nearest to the target point at x = 1, and its height is its
// distance from that plane: 0.29 is within 0.3, 0.31 is not. Normals 0.11 rad apart differ by
// about 0.11 in length, beyond the threshold of 0.1.
TEST(LoopSearch, OverlapCountsPointsOnAParallelPlaneWithinTheDistance) {
  LoopDescriptorConfig config;  // normal_threshold 0.1, dis_threshold 0.3
  LoopDescriptorDb db(config);
  FeatureCloud::Ptr target(new FeatureCloud);
  for (double x : {0.0, 1.0, 2.0}) target->push_back(feature_point({x, 0, 0}, Eigen::Vector3d::UnitZ(), 0.0f));
  const struct {
    double height;
    Eigen::Vector3d normal;
    double score;
  } cases[] = {
      {0.29, Eigen::Vector3d::UnitZ(), 1.0},
      {0.31, Eigen::Vector3d::UnitZ(), 0.0},
      {-0.2, -Eigen::Vector3d::UnitZ(), 1.0},                            // either sign of the normal
      {0.0, Eigen::Vector3d(0.0, std::sin(0.11), std::cos(0.11)), 0.0},  // tilted beyond 0.1
      {0.0, Eigen::Vector3d(0.0, std::sin(0.09), std::cos(0.09)), 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.height);
    FeatureCloud::Ptr source(new FeatureCloud);
    // One point one metre low, lifted by the pose; one far above every plane.
    source->push_back(feature_point({1.1, 0, c.height - 1.0}, c.normal, 0.0f));
    source->push_back(feature_point({50, 0, 5}, Eigen::Vector3d::UnitZ(), 0.0f));
    RelativePose lift;
    lift.translation = Eigen::Vector3d(0, 0, 1);
    const double far_half = db.plane_overlap_score(source, target, lift);
    // The far point matches nothing but still counts in the total, so one hit out of two gives
    // 0.5.
    EXPECT_DOUBLE_EQ(far_half, c.score / 2.0);
  }
  // An empty target is a valid score of 0, no point matched; an empty source has nothing to divide
  // by and gives -1.
  EXPECT_EQ(db.plane_overlap_score(target, FeatureCloud::Ptr(new FeatureCloud), RelativePose{}), 0.0);
  EXPECT_EQ(db.plane_overlap_score(FeatureCloud::Ptr(new FeatureCloud), target, RelativePose{}), -1.0);
}

// Frame 0: the room; frame 1: the room shifted by whole voxels, with key
// poses that place both at the same map position.
struct RoomRevisit {
  explicit RoomRevisit(double icp_threshold) {
    LoopDescriptorConfig config = room_config();
    // The two frames are neighbours, and 1 - 0 has to exceed this number for frame 0 to be
    // considered.
    config.skip_near_num = 0;
    config.icp_threshold = icp_threshold;
    db.reset(new LoopDescriptorDb(config));
    const std::vector<Eigen::Vector3d> points = box_room(kRoomLow, kRoomSize, 400, 11);
    std::vector<LoopDescriptor> first;
    db->generate_descriptors(cloud_of(points), first);
    db->add_descriptors(first);
    std::vector<Eigen::Vector3d> moved = points;
    for (auto& p : moved) p += shift;
    // Described but not added: the plane cloud of frame 1 is in the store for the overlap score,
    // while its descriptors serve as the query alone.
    db->generate_descriptors(cloud_of(moved), query);
    Eigen::Matrix4d back = Eigen::Matrix4d::Identity();
    // The pose of frame 1 takes the shift back, so a correct loop yields a relative pose close to
    // identity.
    back.topRightCorner<3, 1>() = -shift;
    poses = {Eigen::Matrix4d::Identity(), back};
  }
  const Eigen::Vector3d shift{16, -32, 8};
  std::unique_ptr<LoopDescriptorDb> db;
  std::vector<LoopDescriptor> query;
  LoopDescriptorDb::PoseList poses;
};

// The score has to exceed the threshold: 1 passes 0.999 but not 1.0. Without a loop the result is
// overwritten with -1 and 0, while pose and pairs keep what the caller had in them.
TEST(LoopSearch, RevisitedRoomIsFoundOnlyAboveTheThreshold) {
  const struct {
    double icp_threshold;
    bool found;
  } cases[] = {{0.999, true}, {1.0, false}};  // the revisit scores exactly 1
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icp_threshold);
    RoomRevisit room(c.icp_threshold);
    ASSERT_GE(room.query.size(), 5u);
    LoopResult result{7, 7.0};
    RelativePose pose;
    pose.translation = Eigen::Vector3d(9, 9, 9);
    std::vector<LoopDescriptorPair> pairs(2);
    room.db->search_loop(room.query, room.poses, result, pose, pairs);
    if (c.found) {
      EXPECT_EQ(result.frame_id, 0);
      EXPECT_DOUBLE_EQ(result.score, 1.0);
      EXPECT_LT(pose.translation.norm(), 1e-5);
      EXPECT_TRUE(pose.rotation.isApprox(Eigen::Matrix3d::Identity(), 1e-6));
      EXPECT_GE(pairs.size(), 4u);
    } else {
      EXPECT_EQ(result.frame_id, -1);
      EXPECT_EQ(result.score, 0.0);
      EXPECT_EQ(pose.translation, Eigen::Vector3d(9, 9, 9));  // untouched
      EXPECT_EQ(pairs.size(), 2u);
    }
  }
}

TEST(LoopSearch, MissingQueryOrPosesGiveNoLoopWithoutReadingPastTheLists) {
  RoomRevisit room(0.5);
  const auto search = [&](const std::vector<LoopDescriptor>& query, const LoopDescriptorDb::PoseList& poses) {
    LoopResult result{7, 7.0};
    RelativePose pose;
    std::vector<LoopDescriptorPair> pairs;
    room.db->search_loop(query, poses, result, pose, pairs);
    return result;
  };
  // Shows first that this store finds the loop with complete input, so the failures below come
  // from the missing query or poses.
  EXPECT_EQ(search(room.query, room.poses).frame_id, 0);
  // With one pose the query frame 1 has none of its own, and with an empty list the candidate has
  // none either.
  for (const auto& r : {search({}, room.poses), search(room.query, {room.poses[0]}), search(room.query, {})}) {
    EXPECT_EQ(r.frame_id, -1);
    EXPECT_EQ(r.score, 0.0);
  }
}

}  // namespace
