/*
 * Checks how video frames are tied to trajectory poses, and how the results are thinned,
 * interpolated and moved into another coordinate frame. Trajectories built by small helpers go
 * into the matchers, which hand back poses and append pose indices and frame numbers to two
 * parallel lists. Those lists are often seeded with a marker value, so a test can tell appending
 * from replacing and can see that a refused call left them alone. Numeric results are compared
 * with scipy or numpy through runNumericOracle, and the frame count with ffprobe, so both programs
 * must be available when the tests run.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cmath>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "FramePoseAlignment.h"
#include "NumericOracle.h"
#include "platform_win/DebugOutput.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "qldata_codec/Tra_match_mat_qldata_pack.h"
#include "qldata_codec/Video_info_qldata_pack.h"

using namespace cloudtint;

namespace {

constexpr double kBaseTime = 1700000000.0;

// Entry 0 the base time; pose k at times[k-1], position (10 t, -t, 2 + k/2),
// turned about z by 0.3 k and about x by 0.1 k (stored w, x, y, z).
TrajectoryList trajectoryAt(const std::vector<double>& times) {
  // The base-time entry holds a single value, so poses start at index 1 and a pose index can be
  // used directly as an index into the list. With times {12.0, 13.0}, entry 1 stands at (120, -12,
  // 2.5) and entry 2 at (130, -13, 3).
  TrajectoryList list{{kBaseTime}};
  for (std::size_t i = 0; i < times.size(); ++i) {
    const double k = static_cast<double>(i + 1);
    const Eigen::Quaterniond q(Eigen::AngleAxisd(0.3 * k, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(0.1 * k, Eigen::Vector3d::UnitX()));
    list.push_back({times[i], 10 * times[i], -times[i], 2 + k / 2, q.w(), q.x(), q.y(), q.z()});
  }
  return list;
}

// Eigen's four-value constructor takes w first, the order in which entries store their rotation,
// so the values pass straight through. The entry must hold eight values; the base-time entry does
// not qualify.
Eigen::Quaterniond entryRotation(const std::vector<double>& e) { return {e[4], e[5], e[6], e[7]}; }

std::vector<double> timesFrom(int firstTenth, int count) {
  std::vector<double> times;
  // Whole tenths are divided each time instead of adding 0.1 repeatedly, so rounding errors do not
  // build up along the list. timesFrom(90, 151) runs from 9.0 to 24.0.
  for (int j = 0; j < count; ++j)
    times.push_back((firstTenth + j) / 10.0);
  return times;
}

using Matcher = FramePoseList (*)(const TrajectoryList&, float, std::int32_t, PoseIndexList&, FrameNumberList&,
                                  std::int32_t);

}  // namespace

TEST(FramePoseAlignment, MatchesOneFrameToItsPoseOrInterpolates) {
  // For a matched case, `pose` is the index that must be reported, while `from` and `to` name the
  // entries that the returned pose is blended from. They can differ: with times 11.94 and 12.02
  // the nearer pose is 2, yet the blend runs from entry 1 to entry 2.
  struct Case {
    const char* name;
    std::vector<double> times;
    bool matched;
    int pose;      // expected pose index
    int from, to;  // interpolated between these entries; 0 = a copy of the pose
  };
  const std::vector<double> dup = {11.97, 11.97, 11.97, 11.97, 11.97, 11.97, 11.97, 12.07};
  const Case cases[] = {
      {"pose at the frame's time", {12.0, 13.0}, true, 1, 0, 0},
      {"neighbour 0.1 s after the pose", {11.96, 12.06}, true, 1, 1, 2},
      {"neighbour 0.08 s before the pose", {11.94, 12.02}, true, 2, 1, 2},
      {"neighbour 0.2 s away", {11.92, 12.12}, true, 1, 0, 0},
      {"only pose 0.19 s away", {11.81}, true, 1, 0, 0},
      {"0.25 s from every pose", {11.75, 12.25}, false, 0, 0, 0},
      {"equal times, neighbour three steps on", {11.97, 11.97, 11.97, 12.07}, true, 1, 1, 4},
      // Six steps end on an entry of the pose's own time: no interpolation.
      {"six steps end on an equal time", dup, true, 1, 0, 0},
  };
  // Frame 0 falls exactly on the offset, so each time in the table can be read as a distance from
  // 12.0 s. The value is exact as a float, which allows the equality check on the returned time
  // further down.
  const float offset = 12.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrajectoryList trajectory = trajectoryAt(c.times);
    // The markers 99 and 98 must survive in front of any new entry, because the matcher appends to
    // the caller's lists. An unmatched frame adds nothing to any of the lists.
    PoseIndexList poseIndices{99};
    FrameNumberList frames{98};
    const FramePoseList poses = matchFramesToPoses(trajectory, offset, 1, poseIndices, frames, 1);
    if (!c.matched) {
      EXPECT_TRUE(poses.empty());
      EXPECT_EQ(poseIndices, PoseIndexList{99});
      EXPECT_EQ(frames, FrameNumberList{98});
      continue;
    }
    ASSERT_EQ(poses.size(), 1u);
    EXPECT_EQ(poseIndices, (PoseIndexList{99, c.pose}));
    EXPECT_EQ(frames, (FrameNumberList{98, 0}));
    if (c.from == 0) {
      EXPECT_EQ(poses[0], trajectory[c.pose]);
      continue;
    }
    const std::vector<double>& a = trajectory[c.from];
    const std::vector<double>& b = trajectory[c.to];
    const double h = offset;
    // Fraction of the way from entry a to entry b at the frame's time. Times 11.96 and 12.06 give
    // 0.04 / 0.10 = 0.4; times 11.94 and 12.02 give 0.06 / 0.08 = 0.75.
    const double u = (h - a[0]) / (b[0] - a[0]);
    ASSERT_EQ(poses[0].size(), 8u);
    EXPECT_EQ(poses[0][0], h);
    for (int i = 1; i <= 3; ++i)
      EXPECT_NEAR(poses[0][i], a[i] + (b[i] - a[i]) * u, 1e-12);
    const Eigen::Quaterniond expected = entryRotation(a).slerp(u, entryRotation(b));
    // A quaternion and its negative describe the same rotation, so the dot product may come out as
    // 1 or -1 and only its magnitude is compared.
    EXPECT_NEAR(std::abs(entryRotation(poses[0]).dot(expected)), 1.0, 1e-12);
    EXPECT_NEAR(entryRotation(poses[0]).norm(), 1.0, 1e-12);
  }
}

TEST(FramePoseAlignment, MatcherExaminesEveryIntervalthFrame) {
  std::vector<double> times;
  // Poses are 0.2 s apart, the same spacing as the frames, so frame k falls on pose k + 1. Ten
  // frames with a step of 3 give frames 0, 3, 6 and 9; frame 6, at 1.2 s, belongs to pose 7.
  for (int i = 0; i <= 10; ++i)
    times.push_back(0.2 * i);
  PoseIndexList poseIndices;
  FrameNumberList frames;
  const FramePoseList poses = matchFramesToPoses(trajectoryAt(times), 0.0f, 10, poseIndices, frames, 3);
  EXPECT_EQ(frames, (FrameNumberList{0, 3, 6, 9}));
  EXPECT_EQ(poseIndices, (PoseIndexList{1, 4, 7, 10}));
  EXPECT_EQ(poses.size(), 4u);
}

TEST(FramePoseAlignment, GroupedMatcherKeepsOneFramePerGroup) {
  struct Case {
    const char* name;
    std::vector<double> times;
    std::int32_t frameCount;
    FrameNumberList frames;
  };
  // With an offset of 10.0 s, frames 0 to 4 lie at 10.0, 10.2, 10.4, 10.6 and 10.8 s. The sparse
  // poses at the start make the early groups fail, and from 10.8 s on the poses come every 0.1 s.
  // The scan then reaches a further group at 28, which supplies the last acceptance that is not
  // returned, so frame 4 alone remains.
  std::vector<double> restart = {9.0, 10.0, 10.4};
  for (double t : timesFrom(108, 101))
    restart.push_back(t);
  const Case cases[] = {
      // Accepted at 0, 25 and 50; the last acceptance is never returned.
      {"an accepted group moves on 25 frames", timesFrom(90, 151), 60, {0, 25}},
      // Frames 0-4 lie 0.7 s or more before the first pose; frames 5-9 would
      // match, but the scan goes on at 25.
      {"an empty group moves on 25 frames", timesFrom(115, 126), 60, {25}},
      // The group at 25 would need frame 29: discarded, one acceptance left.
      {"a single acceptance returns nothing", timesFrom(90, 151), 28, {}},
      // Groups at 0, 1 and 2 pick a best frame whose earlier neighbour pose is
      // 0.4 s or more away; the group at 3 picks frame 4 and is accepted.
      {"a rejected group restarts one frame later", restart, 40, {4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TrajectoryList trajectory = trajectoryAt(c.times);
    PoseIndexList poseIndices{7};
    FrameNumberList frames{8};
    const FramePoseList poses = matchFramesToPosesGrouped(trajectory, 10.0f, c.frameCount, poseIndices, frames, 5);
    // The marker stays in front here as well, which is why match m is found at position m + 1 of
    // the index list but at position m of the returned poses.
    FrameNumberList expectedFrames{8};
    expectedFrames.insert(expectedFrames.end(), c.frames.begin(), c.frames.end());
    EXPECT_EQ(frames, expectedFrames);
    ASSERT_EQ(poseIndices.size(), frames.size());
    ASSERT_EQ(poses.size(), c.frames.size());
    for (std::size_t m = 0; m < c.frames.size(); ++m) {
      // Every match is the nearest pose of its frame.
      const double h = frameTime(c.frames[m], 10.0f);
      EXPECT_NEAR(trajectory[poseIndices[m + 1]][0], h, 1e-5);
      EXPECT_NEAR(poses[m][0], h, 1e-5);
    }
  }
}

TEST(FramePoseAlignment, MatchersRefuseALoopThatCannotAdvanceOrAListWithoutPoses) {
  // Both matchers share one signature, so the same bad inputs run through each of them by function
  // pointer.
  const Matcher matchers[] = {&matchFramesToPoses, &matchFramesToPosesGrouped};
  // A step of 0 would examine the same frame for ever and a negative one would run backwards. A
  // list with the base time alone, or an empty one, has no pose to match. The exception must come
  // before either output list is touched.
  const struct {
    TrajectoryList trajectory;
    std::int32_t interval;
  } inputs[] = {{trajectoryAt({0.0, 0.2}), 0}, {trajectoryAt({0.0, 0.2}), -2}, {{{kBaseTime}}, 5}, {{}, 5}};
  for (Matcher match : matchers) {
    for (const auto& in : inputs) {
      PoseIndexList poseIndices{1};
      FrameNumberList frames{2};
      EXPECT_THROW(match(in.trajectory, 0.0f, 50, poseIndices, frames, in.interval), std::invalid_argument);
      EXPECT_EQ(poseIndices, PoseIndexList{1});
      EXPECT_EQ(frames, FrameNumberList{2});
    }
  }
}

TEST(FramePoseAlignment, DistanceThinningKeepsMatchesHalfAMetreApart) {
  TrajectoryList trajectory{{kBaseTime}};
  // The distance counts from the last match that was kept, not from the previous one. Pose 2 is
  // 0.3 m from pose 1 and goes, pose 3 is 0.6 m from pose 1 and stays, pose 4 is 0.3 m from pose 3
  // and goes. Measured between neighbours, each gap would be 0.3 m and pose 3 would be lost too.
  for (double x : {0.0, 0.3, 0.6, 0.9})
    trajectory.push_back({x, x, 0, 0, 1, 0, 0, 0});
  // One value per pose is enough, because the positions are looked up in the trajectory through
  // the pose indices. The values only show which entries survive.
  FramePoseList poses = {{1.0}, {2.0}, {3.0}, {4.0}};
  PoseIndexList poseIndices{1, 2, 3, 4};
  FrameNumberList frames{10, 20, 30, 40};
  std::string debug;
  // The sink captures a local string by reference, so it has to be replaced before this test
  // returns; otherwise later output would write into a destroyed object.
  ql::platform::win::setDebugOutputSink([&](const std::string& text) { debug += text; });
  filterFramesByDistance(trajectory, poses, poseIndices, frames);
  ql::platform::win::setDebugOutputSink({});
  EXPECT_EQ(poses, (FramePoseList{{1.0}, {3.0}}));
  EXPECT_EQ(poseIndices, (PoseIndexList{1, 3}));
  EXPECT_EQ(frames, (FrameNumberList{10, 30}));
  const std::string head = "\n距离筛选整体用时：";
  const std::string tail = "秒\n";
  ASSERT_GT(debug.size(), head.size() + tail.size());
  EXPECT_EQ(debug.substr(0, head.size()), head);
  EXPECT_EQ(debug.substr(debug.size() - tail.size()), tail);
  const std::string number = debug.substr(head.size(), debug.size() - head.size() - tail.size());
  EXPECT_NE(number.find('.'), std::string::npos);
  EXPECT_GE(std::stod(number), 0.0);

  // Lists out of step or an index beyond the trajectory change nothing.
  PoseIndexList shortIndices{1};
  // The lists hold two matches after the thinning above, so a single index is out of step. Index 9
  // lies beyond the five entries of the trajectory.
  EXPECT_THROW(filterFramesByDistance(trajectory, poses, shortIndices, frames), std::invalid_argument);
  PoseIndexList badIndices{1, 9};
  EXPECT_THROW(filterFramesByDistance(trajectory, poses, badIndices, frames), std::out_of_range);
  EXPECT_EQ(poses.size(), 2u);
  EXPECT_EQ(frames, (FrameNumberList{10, 30}));
}

TEST(FramePoseAlignment, SlerpAgreesWithScipyAndTurnsLinearNearIdentity) {
  // The fixed seed gives the same sequence on each run, so a failing case number can be
  // reproduced.
  std::mt19937 rng(83);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> fraction(0.0, 1.0);
  std::vector<double> inputs;
  std::vector<Quaternion4> results;
  for (int n = 0; n < 40; ++n) {
    Quaternion4 q0, q1;
    for (Quaternion4* q : {&q0, &q1}) {
      Eigen::Vector4d v(normal(rng), normal(rng), normal(rng), normal(rng));
      v.normalize();
      *q = {v[0], v[1], v[2], v[3]};
    }
    // The first two cases pin the end points t = 0 and t = 1, which a random fraction would hardly
    // ever hit.
    const double t = n == 0 ? 0.0 : n == 1 ? 1.0
                                           : fraction(rng);
    const double c = q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3];
    // Pairs nearer than this would take the linear blend and could not agree with scipy's true
    // slerp to 1e-9. The check stops the test if a changed seed or count ever produces such a
    // pair.
    ASSERT_LE(std::abs(c), 0.9999499917030334);
    // Nine numbers per case: t, then both quaternions with w last, the order that scipy's
    // from_quat expects. The script cuts its rows to the same width, so the two must change
    // together.
    inputs.insert(inputs.end(), {t, q0[0], q0[1], q0[2], q0[3], q1[0], q1[1], q1[2], q1[3]});
    Quaternion4 result{};
    slerpQuaternion(result, t, q0, q1);
    results.push_back(result);
  }
  const std::vector<double> expected = cloudtint_test::runNumericOracle(R"PY(
from scipy.spatial.transform import Rotation, Slerp
out = []
for row in args.reshape(-1, 9):
    s = Slerp([0.0, 1.0], Rotation.from_quat([row[1:5], row[5:9]]))
    out.extend(s([row[0]]).as_quat()[0])
print(" ".join(repr(float(v)) for v in out))
)PY",
                                                                        inputs);
  ASSERT_EQ(expected.size(), 4 * results.size());
  for (std::size_t n = 0; n < results.size(); ++n) {
    const Eigen::Vector4d got(results[n].data());
    const Eigen::Vector4d want(&expected[4 * n]);
    // The two results may differ in sign and still be the same rotation, so the smaller of both
    // distances counts.
    EXPECT_LT(std::min((got - want).norm(), (got + want).norm()), 1e-9) << "case " << n;
  }

  // Closer than the threshold: exactly the linear blend, not normalised; a
  // negative dot product flips q1 in place first.
  const Eigen::Quaterniond a(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
  // Turning by 0.001 rad puts the dot product at cos(0.0005), about 0.999999875, which is well
  // inside the range of the linear blend.
  const Eigen::Quaterniond b = a * Eigen::Quaterniond(Eigen::AngleAxisd(0.001, Eigen::Vector3d::UnitY()));
  for (double sign : {1.0, -1.0}) {
    const Quaternion4 q0{a.x(), a.y(), a.z(), a.w()};
    Quaternion4 q1{sign * b.x(), sign * b.y(), sign * b.z(), sign * b.w()};
    const Quaternion4 flipped{b.x(), b.y(), b.z(), b.w()};
    const double t = 0.3;
    Quaternion4 result{};
    slerpQuaternion(result, t, q0, q1);
    EXPECT_EQ(q1, flipped);
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(result[i], (1 - t) * q0[i] + t * flipped[i]);
    // A blend of two unit quaternions is slightly short of unit length: 1 - t(1 - t)(1 - c) is
    // about 1 - 0.21 * 1.25e-7, or 1 - 2.6e-8. A normalised result would fail this check.
    EXPECT_LT(Eigen::Vector4d(result.data()).norm(), 1.0 - 1e-8);
  }

  // One rotation in both signs: that rotation for every t.
  const Quaternion4 q0{a.x(), a.y(), a.z(), a.w()};
  for (double t : {0.0, 0.25, 0.5, 0.75, 1.0}) {
    // Built anew for each t, because the call flips it in place and the next round needs the
    // negative sign again.
    Quaternion4 q1{-a.x(), -a.y(), -a.z(), -a.w()};
    Quaternion4 result{};
    slerpQuaternion(result, t, q0, q1);
    EXPECT_EQ(q1, q0);
    const Eigen::Quaterniond r(result[3], result[0], result[1], result[2]);
    EXPECT_NEAR(std::abs(r.normalized().dot(a)), 1.0, 1e-12) << t;
  }
}

TEST(FramePoseAlignment, PoseTransformMovesPositionsOnly) {
  const TrajectoryList trajectory = trajectoryAt({1.0, 2.0});
  Eigen::Matrix4d M = Eigen::Matrix4d::Identity();
  // A quarter turn about z maps (x, y, z) to (-y, x, z). The pose at t = 1 s, at (10, -1, 2.5),
  // therefore moves to (1, 10, 2.5) before the shift is added.
  M.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  for (const Eigen::Vector3d shift : {Eigen::Vector3d(0, 0, 0), Eigen::Vector3d(100, -5, 0.5)}) {
    M.topRightCorner<3, 1>() = shift;
    // The call also transforms this point in place, so it is reset for each shift. (1, 2, 3) must
    // come back as (-2, 1, 3) plus the shift.
    Eigen::Vector3d q(1, 2, 3);
    const FramePoseList moved = transformPoses(trajectory, M, q);
    ASSERT_EQ(moved.size(), trajectory.size());
    EXPECT_EQ(moved[0], trajectory[0]);  // the base-time entry has no position
    for (std::size_t k = 1; k < moved.size(); ++k) {
      const std::vector<double>& in = trajectory[k];
      EXPECT_EQ(moved[k][0], in[0]);
      EXPECT_NEAR(moved[k][1], -in[2] + shift.x(), 1e-12);
      EXPECT_NEAR(moved[k][2], in[1] + shift.y(), 1e-12);
      EXPECT_NEAR(moved[k][3], in[3] + shift.z(), 1e-12);
      EXPECT_EQ(std::vector<double>(moved[k].begin() + 4, moved[k].end()),
                std::vector<double>(in.begin() + 4, in.end()));
    }
    EXPECT_TRUE(q.isApprox(Eigen::Vector3d(-2, 1, 3) + shift, 1e-12));
  }
}

TEST(FramePoseAlignment, AlignmentTransformAgreesWithNumpyAndTheContainer) {
  Tra_match_mat_qldata_pack match;
  match.rt_matrix.topLeftCorner<3, 3>() =
      Eigen::AngleAxisd(0.8, Eigen::Vector3d(0.2, -1, 0.5).normalized()).toRotationMatrix();
  match.rt_matrix.topRightCorner<3, 1>() = Eigen::Vector3d(500000.25, 4000000.5, 35.0);
  match.rt_matrix.row(3) << 7, 7, 7, 7;  // takes no part
  match.slam_shift = Eigen::Vector3d(12.5, -3.0, 1.25);
  // Starting from zeros shows that the call fills in the bottom row itself instead of relying on
  // an identity matrix from the caller.
  Eigen::Matrix4d result = Eigen::Matrix4d::Zero();
  ASSERT_TRUE(buildAlignmentTransform(match.rt_matrix, match.slam_shift, result));
  EXPECT_EQ(result.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  // The transform is R(x - p) + t with p the slam shift, so p itself must land on the translation
  // t. Adding the shift instead of subtracting it would fail here.
  EXPECT_TRUE((result * match.slam_shift.homogeneous())
                  .head<3>()
                  .isApprox(match.rt_matrix.topRightCorner<3, 1>(), 1e-15));
  EXPECT_TRUE(result.isApprox(match.return_af_3d().matrix(), 1e-15));

  // Eigen stores matrices by column and numpy reshapes by row, hence the transpose in the script.
  // The order is 16 matrix values, 3 for the shift, then 3 for each point.
  std::vector<double> inputs(match.rt_matrix.data(), match.rt_matrix.data() + 16);  // column by column
  inputs.insert(inputs.end(), match.slam_shift.data(), match.slam_shift.data() + 3);
  const std::vector<Eigen::Vector3d> points = {{0, 0, 0}, {1, 2, 3}, {-40.5, 7.25, 0.125}};
  for (const Eigen::Vector3d& x : points)
    inputs.insert(inputs.end(), x.data(), x.data() + 3);
  const std::vector<double> expected = cloudtint_test::runNumericOracle(R"PY(
A = args[:16].reshape(4, 4).T
p = args[16:19]
out = [A[:3, :3] @ (x - p) + A[:3, 3] for x in args[19:].reshape(-1, 3)]
print(" ".join(repr(float(v)) for v in np.concatenate(out)))
)PY",
                                                                        inputs);
  ASSERT_EQ(expected.size(), 3 * points.size());
  for (std::size_t n = 0; n < points.size(); ++n) {
    const Eigen::Vector3d got = (result * points[n].homogeneous()).head<3>();
    // Coordinates near 4,000,000 have a spacing of about 5e-10 between neighbouring doubles, so
    // the tolerance has to leave room for several rounding steps.
    EXPECT_LT((got - Eigen::Vector3d(&expected[3 * n])).norm(), 1e-8) << n;
  }
}

TEST(FramePoseAlignment, VideoFrameCountAgreesWithFfprobe) {
  test_support::TempDir dir("video_count");
  // The space and the non-ASCII characters make the path itself part of the test.
  const std::filesystem::path folder = dir.path / "视频 片段";
  std::filesystem::create_directories(folder);
  const std::string clip = (folder / "clip.mp4").string();
  {
    // The writer lives in its own block because its destructor completes the file; ffprobe must
    // not read the clip before that.
    cv::VideoWriter writer(clip, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5.0, cv::Size(64, 48));
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < 17; ++i)
      writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar(i * 10, 255 - i * 10, 128)));
  }
  // With -count_frames ffprobe decodes the stream and counts, instead of trusting a number in the
  // header.
  const ql_test::CommandResult probe =
      ql_test::runCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                           "stream=nb_read_frames", "-of", "csv=p=0", clip});
  ASSERT_EQ(probe.exitCode, 0) << probe.err;
  EXPECT_EQ(std::stoi(probe.out), 17);
  EXPECT_EQ(getVideoFrameCount(clip), std::stoi(probe.out));

  const std::string notVideo = (folder / "notes.mp4").string();
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // count. A file that cannot be opened as a video counts as 0 frames, just like a missing one,
  // and raises no error.
  std::ofstream(notVideo) << "not a video\n";
  EXPECT_EQ(getVideoFrameCount(notVideo), 0);
  EXPECT_EQ(getVideoFrameCount((folder / "missing.mp4").string()), 0);
}

TEST(FramePoseAlignment, VideoStartStampPicksTheCellOfTheMode) {
  Video_info_qldata_pack info;
  info.x3_info.number = 1700000000123ULL;
  // Set to a different value so that reading the wrong one of the two numbers would show.
  info.x3_k7_info.first_number = 1;
  info.x3_k7_info.second_number = 0x8000000000000000ULL;  // converted as unsigned
  EXPECT_EQ(getVideoStartStamp(info, true), 1700000000123.0);
  // The stored value is 2 to the power 63. Read as a signed number it would come out as the same
  // magnitude with a minus sign.
  EXPECT_EQ(getVideoStartStamp(info, false), 9223372036854775808.0);
}

TEST(FramePoseAlignment, StringToWstringDecodesStrictly) {
  EXPECT_EQ(stringToWstring("D:/点云/scan 1.las"), L"D:/点云/scan 1.las");
  EXPECT_EQ(stringToWstring(""), L"");
  // In order: a two-byte sequence cut short, a byte that UTF-8 does not use, an overlong form of a
  // slash, an encoded surrogate, and a three-byte sequence cut short. Each must raise an error,
  // not yield a replacement character.
  for (const char* bad : {"\xC3", "ab\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE4\xB8"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(stringToWstring(bad), std::range_error);
  }
}
