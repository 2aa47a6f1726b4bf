// Loop verification of the run: odometry consistency of a loop, vertical
// clearance, fitness and matched-ratio checks, descriptor-loop refinement and
// the acceptance of a loop into the pending lists.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <Eigen/Geometry>

#include "wembo_refine/LoopDescriptorDb.h"
#include "loop/registration_overlap.h"
#include "loop_room_scene.h"
#include "run/MappingProcess.h"

namespace {

using PointCloud = pcl::PointCloud<pcl::PointXYZI>;
using PoseList = MappingProcess::PoseList;

// The narrowing to float is why the position checks in these tests compare with a tolerance such
// as 1e-5 and not exactly.
pcl::PointXYZI xyzi_point(double x, double y, double z) {
  pcl::PointXYZI p;
  p.x = static_cast<float>(x);
  p.y = static_cast<float>(y);
  p.z = static_cast<float>(z);
  p.intensity = 1.0f;
  return p;
}

Eigen::Matrix4d translation(const Eigen::Vector3d& t) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topRightCorner<3, 1>() = t;
  return m;
}

Eigen::Matrix4d yaw(double radians) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(radians, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  return m;
}

// The loop settings a run gets from a profile without loop keys.
void set_loop_defaults(ParamServer& p) {
  // The tests sit on either side of these values: offsets of 1.4 m and 1.6 m around the 1.5 m
  // limits, and a matched ratio of 0.35 between the 0.3 for GNSS areas and the 0.5 used elsewhere.
  p.max_rot_diff_in_roll = p.max_rot_diff_in_pitch = p.max_rot_diff_in_yaw = 60.0;
  p.max_dist_diff_in_xy_axis = 6.0;
  p.max_dist_in_xy_axis = 1.5;
  p.max_dist_in_z_axis = 1.5;
  p.disable_z_axis_limit = false;
  p.loop_verification_distance_check = true;
  p.matched_points_ratio_threshold = 0.5;
  p.matched_points_ratio_threshold_in_gps = 0.3;
  p.near_key_frame_num = 25;
}

class LoopVerify : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so a setting changed in one test does not reach the
  // next. Inside a test, run_ is shared by all cases of a table.
  void SetUp() override { set_loop_defaults(run_.params); }
  MappingProcess run_;
};

// Key poses along a straight chain: `steps` equal steps from the origin to `end`.
PoseList chain(int steps, const Eigen::Vector3d& end) {
  // Returns steps + 1 poses without rotation, so index `steps` is the end pose. chain(3, {0.3, 0,
  // 0}) gives x = 0, 0.1, 0.2 and 0.3. The vector is multiplied by k before the division; k /
  // steps on its own would be an integer division and give 0 for every k below steps.
  PoseList poses;
  for (int k = 0; k <= steps; ++k) poses.push_back(translation(end * k / steps));
  return poses;
}

// The first rows vary the error and the number of steps it can be spread over. Shared evenly, 1 m
// is 0.1 m a step over 10 steps, 0.056 m over 18 and 0.025 m over 40, and only the last is
// accepted. For rotation, 0.015 rad a step is refused and 0.005 rad accepted, while a GNSS area
// accepts 0.015 rad too. The offset rows have no error, so there the distance limits decide: a
// GNSS area widens the x limit to somewhere between 1.6 m and 3.1 m but leaves z refused at 1.6 m.
TEST_F(LoopVerify, ConsistencyBendsNoOdometryStepTooFar) {
  const struct {
    const char* name;
    int steps;
    Eigen::Vector3d end;
    Eigen::Matrix4d error;  // what the loop claims beyond the odometry
    bool distance_check, gnss, disable_z;
    bool consistent;
  } cases[] = {
      {"true loop", 30, {0.6, 0, 0}, Eigen::Matrix4d::Identity(), true, false, false, true},
      {"1 m over 10 steps", 10, {0.6, 0, 0}, translation({1, 0, 0}), false, false, false, false},
      {"1 m over 18 steps", 18, {0.6, 0, 0}, translation({1, 0, 0}), false, false, false, false},
      {"1 m over 40 steps", 40, {0.6, 0, 0}, translation({1, 0, 0}), false, false, false, true},
      {"0.15 rad over 10 steps", 10, {0.6, 0, 0}, yaw(0.15), false, false, false, false},
      {"0.15 rad over 10 steps in a GNSS area", 10, {0.6, 0, 0}, yaw(0.15), false, true, false, true},
      {"0.05 rad over 10 steps", 10, {0.6, 0, 0}, yaw(0.05), false, false, false, true},
      {"x offset 1.4 m", 20, {1.4, 0, 0}, Eigen::Matrix4d::Identity(), true, false, false, true},
      {"x offset 1.6 m", 20, {1.6, 0, 0}, Eigen::Matrix4d::Identity(), true, false, false, false},
      {"y offset 1.6 m", 20, {0, -1.6, 0}, Eigen::Matrix4d::Identity(), true, false, false, false},
      {"x offset 1.6 m, GNSS area", 20, {1.6, 0, 0}, Eigen::Matrix4d::Identity(), true, true, false, true},
      {"x offset 3.1 m, GNSS area", 40, {3.1, 0, 0}, Eigen::Matrix4d::Identity(), true, true, false, false},
      {"z offset 1.6 m, GNSS area", 20, {0, 0, 1.6}, Eigen::Matrix4d::Identity(), true, true, false, false},
      {"z offset 1.6 m, no z limit", 20, {0, 0, 1.6}, Eigen::Matrix4d::Identity(), true, false, true, true},
      {"x offset 1.6 m unchecked", 20, {1.6, 0, 0}, Eigen::Matrix4d::Identity(), false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for every case, because run_ outlives the case and the one row that lifts the z limit
    // would otherwise affect the row after it.
    run_.params.disable_z_axis_limit = c.disable_z;
    const PoseList poses = chain(c.steps, c.end);
    // The error multiplies from the right, so it acts in the frame of the last pose. With an
    // identity error the loop equals the odometry exactly and no step has to bend.
    const Eigen::Matrix4d loop = poses.front().inverse() * poses.back() * c.error;
    EXPECT_EQ(run_.check_loop_consistency(poses, 0, c.steps, loop, c.distance_check, c.gnss), c.consistent);
  }
}

TEST_F(LoopVerify, ConsistencyRefusesIndicesOutsideThePoses) {
  // Four poses, so the valid indices are 0 to 3.
  const PoseList poses = chain(3, {0.3, 0, 0});
  const Eigen::Matrix4d step = poses[0].inverse() * poses[1];
  // Shows that this step is acceptable between valid indices, so the refusals below come from the
  // indices and not from the transform.
  EXPECT_TRUE(run_.check_loop_consistency(poses, 0, 1, step, true, false));
  // Index 4 is one past the last pose.
  EXPECT_FALSE(run_.check_loop_consistency(poses, 0, 4, step, true, false));
  EXPECT_FALSE(run_.check_loop_consistency(poses, -1, 2, step, false, false));
  // With an empty list even index 0 is out of range, and it must be refused before any pose is
  // read.
  EXPECT_FALSE(run_.check_loop_consistency({}, 0, 0, step, false, false));
}

// One point per grid cell around the position at each given height (metres
// relative to the position), cells first .. first + cells - 1 of the 10 x 10 grid.
void add_layer(PointCloud& cloud, const Eigen::Vector3d& at, int cells, double dz, int first = 0) {
  // The grid covers 6 m x 6 m in cells of 0.6 m. The integer division k / 10 picks the x column
  // and k % 10 the y row, so k = 0 lies at (-2.7, -2.7) and k = 99 at (2.7, 2.7). The extra 0.3
  // puts each point in the middle of its cell, where float rounding cannot push it into a
  // neighbour.
  for (int k = first; k < first + cells; ++k) {
    const double x = -3.0 + 0.6 * (k / 10) + 0.3, y = -3.0 + 0.6 * (k % 10) + 0.3;
    cloud.push_back(xyzi_point(at.x() + x, at.y() + y, at.z() + dz));
  }
}

// A floor or ceiling backed by too few cells is reported as 20.0. Nine floor cells are too few. In
// the obstacle case the point at -0.3 m falls into cell 0, whose centre is also (-2.7, -2.7), and
// spoils that cell for floor and ceiling alike, so nine of the ten remain and both values become
// 20.0. A low ceiling at 0.4 m drops only the ceiling: the floor is still found in the same cells.
TEST_F(LoopVerify, ClearanceIsTheUpperMedianOfFloorsAndCeilings) {
  const Eigen::Vector3d at(5.0, -3.0, 2.0);
  const struct {
    const char* name;
    std::vector<std::pair<int, double>> layers;  // cells, height
    std::vector<Eigen::Vector3d> extra;          // points relative to the position
    double floor, ceiling;
  } cases[] = {
      {"corridor", {{100, -1.2}, {100, 1.5}}, {}, 1.2, 1.5},
      {"nine floor cells", {{9, -1.2}, {100, 1.5}}, {}, 20.0, 1.5},
      {"ten cells, one under a low obstacle", {{10, -1.2}, {10, 1.5}}, {{-2.7, -2.7, -0.3}}, 20.0, 20.0},
      {"ceiling below 0.5 m is no ceiling", {{100, -1.2}, {100, 0.4}}, {}, 1.2, 20.0},
      {"points on the square's border are outside",
       {{100, -1.2}, {100, 1.5}},
       std::vector<Eigen::Vector3d>(300, Eigen::Vector3d(3.0, 0.1, -5.0)),
       1.2,
       1.5},
      {"empty submap", {}, {}, 20.0, 20.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointCloud submap;
    for (const auto& [cells, dz] : c.layers) add_layer(submap, at, cells, dz);
    // The border case adds 3.0 to an x of 5.0, which float holds exactly, so those points lie on
    // the edge itself and not slightly to one side of it.
    for (const auto& e : c.extra) submap.push_back(xyzi_point(at.x() + e.x(), at.y() + e.y(), at.z() + e.z()));
    const auto clearance = run_.estimate_vertical_clearance(submap, at);
    EXPECT_NEAR(clearance.floor, c.floor, 1e-5);
    EXPECT_NEAR(clearance.ceiling, c.ceiling, 1e-5);
    // The limit is the free height less 1 m: 1.2 + 1.5 - 1.0 = 1.7 for the corridor, and 20 + 20 -
    // 1 = 39 when neither floor nor ceiling is found.
    EXPECT_NEAR(clearance.z_limit, c.floor + c.ceiling - 1.0, 1e-5);
  }
  // Eleven and twelve floor cells of rising depth: the median, the upper middle.
  for (const auto& [cells, median] : {std::pair<int, double>{11, 1.5}, {12, 1.6}}) {
    PointCloud submap;
    // Each cell gets one point with its own depth, 1.0, 1.1, 1.2 and so on. Eleven cells end at
    // 2.0 and have 1.5 in the middle. Twelve end at 2.1 and have two middle values, 1.5 and 1.6,
    // of which the larger is expected.
    for (int k = 0; k < cells; ++k) add_layer(submap, at, 1, -(1.0 + 0.1 * k), k);
    EXPECT_NEAR(run_.estimate_vertical_clearance(submap, at).floor, median, 1e-5) << cells;
  }
}

// `matched` points on target points, the rest 10 m above every target point.
PointCloud partly_on(const PointCloud& target, int matched, int total) {
  // The index wraps round when total exceeds the target size. The target must not be empty, since
  // the modulo would then divide by zero.
  PointCloud cloud;
  for (int k = 0; k < total; ++k) {
    const auto& t = target[k % target.size()];
    cloud.push_back(xyzi_point(t.x, t.y, t.z + (k < matched ? 0.0 : 10.0)));
  }
  return cloud;
}

// The arguments are the cloud before registration, the cloud after it, the target, the ratio to
// exceed and the largest share of matches that may be lost. Going from 1011 to 1000 matches loses
// 11 / 1011 = 1.09 %, above the 1 % allowed, while 5 / 1005 = 0.5 % passes. Gaining matches is no
// loss, and zero matches before must not upset the division. The ratio 1000 / 4000 is exactly
// 0.25, so the rows with threshold 0.25 show that an equal ratio is refused.
TEST(RegistrationOverlap, MatchedRatioNeedsEnoughMatchesAndLosesFewerThanOnePercent) {
  PointCloud target;
  // Neighbours are 0.5 m apart on a line with z = 0, so a point raised by 10 m has no target point
  // closer than 10 m.
  for (int k = 0; k < 4000; ++k) target.push_back(xyzi_point(0.5 * k, 0, 0));
  const PointCloud after = partly_on(target, 1000, 4000);  // ratio 0.25
  const struct {
    int before_matched;
    double threshold;
    bool pass;
  } cases[] = {
      {1011, 0.2, false},  // 1.09 % of the matches lost
      {1005, 0.2, true},   // 0.5 % lost
      {1000, 0.2, true},
      {400, 0.2, true},
      {0, 0.2, true},
      {0, 0.25, false},
      {1000, 0.25, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.before_matched << " matched before, threshold " << c.threshold);
    EXPECT_EQ(check_matched_ratio(partly_on(target, c.before_matched, 4000), after, target, c.threshold, 0.01), c.pass);
  }
  // A ratio of 0.35 lies between the two profile thresholds. The same cloud serves as before and
  // after, so nothing is lost and the threshold alone decides.
  const PointCloud inside_gnss = partly_on(target, 350, 1000);
  EXPECT_TRUE(check_matched_ratio(inside_gnss, inside_gnss, target, 0.3, 0.01));
  EXPECT_FALSE(check_matched_ratio(inside_gnss, inside_gnss, target, 0.5, 0.01));
  // Empty clouds are refused, even with a threshold of 0 as in the line below.
  EXPECT_FALSE(check_matched_ratio(after, PointCloud(), target, 0.2, 0.01));
  EXPECT_FALSE(check_matched_ratio(after, after, PointCloud(), 0.0, 0.01));
}

// The limit of 100.0 is a squared distance, so it stands for 10 m.
TEST(RegistrationOverlap, FitnessIsTheMeanSquaredDistanceOfNearPoints) {
  PointCloud target;
  for (int k = 0; k < 10; ++k) target.push_back(xyzi_point(k, 0, 0));
  EXPECT_EQ(compute_fitness_score(target, target, 100.0), 0.0);
  PointCloud lifted = partly_on(target, 0, 10);
  // Overwrites the 10 m lift, leaving each point 0.5 m above its target point. The expected score
  // is 0.5 squared, 0.25.
  for (auto& p : lifted) p.z = 0.5f;
  // Its squared distance is 400. If it were counted, the mean would be (10 * 0.25 + 400) / 11,
  // about 36.6, and not 0.25.
  lifted.push_back(xyzi_point(0, 0, 20));  // beyond 10 m: not counted
  EXPECT_NEAR(compute_fitness_score(lifted, target, 100.0), 0.25, 1e-6);
  PointCloud far = lifted;
  // 11 m squared is 121, above 100, so no point is left to average. The score is then the largest
  // double and not 0, which would read as a perfect fit. Empty clouds give the same result.
  for (auto& p : far) p.z = 11.0f;
  EXPECT_EQ(compute_fitness_score(far, target, 100.0), std::numeric_limits<double>::max());
  EXPECT_EQ(compute_fitness_score(PointCloud(), target, 100.0), std::numeric_limits<double>::max());
  EXPECT_EQ(compute_fitness_score(target, PointCloud(), 100.0), std::numeric_limits<double>::max());
}

TEST_F(LoopVerify, DescriptorLoopIsRefinedWithTheStoreThresholds) {
  using namespace loop_room_scene;
  // Stores the same room as frames 0 and 1 with identity poses, so the true relative translation
  // is zero. The start value is off by about 0.12 m, and what refine_descriptor_loop leaves in t
  // shows whether it corrected that.
  const auto refined = [&](double dis_threshold) {
    LoopDescriptorConfig config = room_config();
    config.dis_threshold = dis_threshold;
    // The threshold is part of the config the store is built with, so each call needs a new store.
    // This also makes the two frames added below numbers 0 and 1 again.
    run_.loop_descriptor_db.reset(new LoopDescriptorDb(config));
    const auto room = cloud_of(box_room(kRoomLow, kRoomSize, 400, 5));
    std::vector<LoopDescriptor> descriptors;
    for (int frame = 0; frame < 2; ++frame) {
      run_.loop_descriptor_db->generate_descriptors(room, descriptors);
      run_.loop_descriptor_db->add_descriptors(descriptors);
    }
    const PoseList poses(2, Eigen::Matrix4d::Identity());
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d t(0.1, 0.05, -0.04);
    run_.refine_descriptor_loop(1, 0, poses, rotation, t);
    return t;
  };
  EXPECT_EQ(refined(0.0), Eigen::Vector3d(0.1, 0.05, -0.04));  // no pair kept: unrefined
  EXPECT_LT(refined(LoopDescriptorConfig{}.dis_threshold).norm(), 0.01);
}

// A key frame that revisits the room of its candidate: `on_map` of its points
// lie on the submap, the others far outside it.
class LoopAcceptance : public LoopVerify {
 protected:
  void SetUp() override {
    // This override replaces the base SetUp, so it has to call it or the loop limits would not be
    // set.
    LoopVerify::SetUp();
    using namespace loop_room_scene;
    submap_.reset(new PointCloud);
    for (const auto& p : box_room(kRoomLow, kRoomSize, 100, 3)) submap_->push_back(xyzi_point(p.x(), p.y(), p.z()));
    // The turned and shifted extrinsic makes a relative pose in the LiDAR frame differ from the
    // same one in the body frame.
    run_.extrinsic_rot = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
    run_.extrinsic_t = Eigen::Vector3d(0.1, 0.0, 0.2);
    // Both poses share the 0.2 rad yaw, which cancels in the relative pose and leaves the plain
    // shift (0.2, 0.05, 0).
    key_poses_ = {yaw(0.2), yaw(0.2) * translation({0.2, 0.05, 0.0})};
    frame_poses_ = key_poses_;
  }
  // The share of matched points is on_map / total, so 350 of 1000 gives 0.35. The hypothesis is
  // returned by value, and tests can change single fields without affecting other cases.
  MappingProcess::LoopHypothesis hypothesis(int on_map, int total, bool gnss) const {
    MappingProcess::LoopHypothesis h;
    h.key_index = 1;
    h.key_time = 42.5;
    h.candidate_index = 0;
    h.score = 0.8;
    h.in_gnss_area = gnss;
    h.euclidean_submap = submap_;
    h.key_cloud.reset(new PointCloud);
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> spread(-2.0, 2.0);
    for (int k = 0; k < total; ++k) {
      if (k < on_map) {
        // Steps of 37 spread the chosen points over the submap, so they do not all come from its
        // start.
        h.key_cloud->push_back((*submap_)[(k * 37) % submap_->size()]);
      } else {
        // These points lie 58 m to 62 m away along x, and the fixed seed gives the same cloud on
        // each run.
        h.key_cloud->push_back(xyzi_point(60 + spread(rng), spread(rng), spread(rng)));
      }
    }
    return h;
  }
  MappingProcess::KeyCloudPtr submap_;
  PoseList key_poses_, frame_poses_;
  // Maps a key frame index to its pose id: index 0 is 3 and index 1 is 8, so the accepted pair is
  // (3, 8), candidate first.
  const std::vector<std::int32_t> key_ids_{3, 8};
};

TEST_F(LoopAcceptance, AcceptedLoopAppendsTheBodyFrameRelativePose) {
  ASSERT_TRUE(run_.verify_loop_candidate(hypothesis(350, 1000, true), frame_poses_, key_poses_, key_ids_));
  ASSERT_EQ(run_.pending_loop_pairs.size(), 1u);
  EXPECT_EQ(run_.pending_loop_pairs[0], std::make_pair(3, 8));
  EXPECT_EQ(run_.pending_loop_scores, std::vector<double>{0.8});
  EXPECT_EQ(run_.last_loop_time, 42.5);
  // The registration finds nothing to correct, so the loop is the odometry
  // between the two key frames, moved from the LiDAR to the body.
  const Eigen::Matrix4d e = run_.extrinsic_matrix();
  // This multiplies out to E * (T0^-1 * T1) * E^-1. Since the relative pose is a pure shift, the
  // offset of E cancels and only its rotation turns the shift.
  const Eigen::Matrix4d expected = (key_poses_[0] * e.inverse()).inverse() * key_poses_[1] * e.inverse();
  EXPECT_TRUE(run_.pending_loop_poses[0].isApprox(expected, 1e-4)) << run_.pending_loop_poses[0];
  // Without this difference the check above would also pass for code that ignored the extrinsic.
  EXPECT_FALSE(expected.isApprox(key_poses_[0].inverse() * key_poses_[1], 1e-3));  // E matters
}

TEST_F(LoopAcceptance, RejectionsLeaveTheRunUnchanged) {
  // The pending lists and the loop time may change only once every check has passed. All
  // rejections share one run, so a value written too early by one of them also shows up in those
  // after it.
  const auto rejected = [&](const MappingProcess::LoopHypothesis& h, const std::vector<std::int32_t>& ids) {
    EXPECT_FALSE(run_.verify_loop_candidate(h, frame_poses_, key_poses_, ids));
    EXPECT_TRUE(run_.pending_loop_pairs.empty());
    EXPECT_TRUE(run_.pending_loop_poses.empty());
    EXPECT_EQ(run_.last_loop_time, 0.0);
  };
  rejected(hypothesis(350, 1000, false), key_ids_);  // 0.35 is below 0.5 outside a GNSS area
  // All points match here, so a low ratio cannot be the reason for the refusal. The shift of 6.5 m
  // is above the 6.0 of max_dist_diff_in_xy_axis, and the distance check is off so that its 1.5 m
  // limits play no part.
  MappingProcess::LoopHypothesis far = hypothesis(1000, 1000, false);
  far.translation = Eigen::Vector3d(6.5, 0, 0);
  run_.params.loop_verification_distance_check = false;
  rejected(far, key_ids_);
  // Restored because the cases below use the same run.
  run_.params.loop_verification_distance_check = true;
  MappingProcess::LoopHypothesis outside = hypothesis(1000, 1000, false);
  // Only key poses 0 and 1 exist, so index 2 is one past the end.
  outside.key_index = 2;
  rejected(outside, key_ids_);
  // The list has an id for the candidate, index 0, but none for key frame 1. The loop must be
  // refused before that id is read.
  rejected(hypothesis(1000, 1000, false), {3});  // no pose id for the key frame
}

}  // namespace
