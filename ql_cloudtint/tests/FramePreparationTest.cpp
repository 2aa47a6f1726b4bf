/*
 * Checks the per-frame work done before colouring: the indoor test, the crop around the camera,
 * the camera rotation, the visible points and the dynamic match. Synthetic point scenes and small
 * videos go into prepareFrames, which fills one slot per pose in each result list, while a fake
 * match records what it was handed and returns values that identify the frame. Result slots are
 * often preset with odd values, so a test can tell a written slot from an untouched one. Debug
 * text passes through a sink that the fixture installs and removes, and progress lines are
 * compared without regard to order because frames may run on several threads.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <mutex>
#include <string>
#include <vector>

#include "FrameBrightness.h"
#include "FramePreparation.h"
#include "NumericOracle.h"
#include "VisibilityScenes.h"
#include "platform_win/DebugOutput.h"
#include "ql_test/RecordingTestSupport.h"

using namespace cloudtint;
using cloudtint_test::pointAt;

namespace {

// Rotations arrive with w last but are stored with w first, so the components are reordered here.
// The time is 0 because these tests take the frame number from a separate list.
std::vector<double> poseAt(const Eigen::Vector3d& c, const Quaternion4& q = {0, 0, 0, 1}) {
  return {0.0, c.x(), c.y(), c.z(), q[3], q[0], q[1], q[2]};
}

// Points 3 m around c, seen with identity rotations: a quarter sphere in
// front of the camera (z >= 0) on the side y > 0.05, and `grey` points just
// below the x-z plane (y < 0) along the front half circle. All are hull
// vertices, so all are visible; the grey cloud holds the last `grey` ones.
void addSphereScene(std::vector<ColoringPoint>& cloud, const Eigen::Vector3d& c, int grey) {
  // The 0.05 margin keeps this part of the sphere clear of the grey points, which all have y below
  // 0.
  for (const Eigen::Vector3d& d : cloudtint_test::sphereDirections(600))
    if (d.z() >= 0.0 && d.y() > 0.05) cloud.push_back(pointAt(c + 3.0 * d, 40));
  for (int j = 0; j < grey; ++j) {
    // Half steps keep theta strictly between 0 and pi, so z stays positive and each point is in
    // front of the camera. With 12 points theta starts at 7.5 degrees and grows by 15. The
    // direction has unit length for any phi, so the points stay on the 3 m sphere.
    const double theta = M_PI * (j + 0.5) / grey, phi = 0.05 + 0.005 * j;
    const Eigen::Vector3d d(std::cos(theta) * std::cos(phi), -std::sin(phi), std::sin(theta) * std::cos(phi));
    cloud.push_back(pointAt(c + 3.0 * d, 300 + j));
  }
}

FramePreparationInputs inputsFor(const FramePoseList& poses, const std::string& video = {}) {
  // The values 77, -12, 34 and 5 are markers: the match test looks for them again in the recorded
  // call to prove that the inputs were passed through. The crop of 4 m on each side holds the
  // whole 3 m scene around a pose.
  FramePreparationInputs in;
  in.poses = poses;
  // One frame number per pose, as the lists must have equal length. A test that needs another
  // frame replaces the list.
  in.frames.assign(poses.size(), 3);
  in.cropIndoor = in.cropOutdoor = Eigen::Vector3d(4.0, 4.0, 4.0);
  in.useDynamicMatch = true;
  in.useFishEye = true;
  in.videoPath = stringToWstring(video);
  in.intrinsics.head = 77;
  in.calibrationOffsets = FisheyeOffsets{-12, 34};
  in.config = YAML::Load("marker: 5\n");
  return in;
}

// A video whose frame k is filled with grey 30 k + 10.
std::string writeVideo(const std::filesystem::path& file, cv::Size size, int frames,
                       const std::function<cv::Mat(int)>& frame = {}) {
  // The writer does not create missing folders, so they are made first.
  std::filesystem::create_directories(file.parent_path());
  cv::VideoWriter writer(file.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5.0, size);
  EXPECT_TRUE(writer.isOpened());
  // Distinct grey levels let a test tell from the brightness which frame was read: frame 2 has
  // level 70. The compression loses detail, so such a comparison needs a tolerance.
  for (int k = 0; k < frames; ++k)
    writer.write(frame ? frame(k) : cv::Mat(size, CV_8UC3, cv::Scalar::all(30 * k + 10)));
  return file.string();
}

// What one call of the match received. The image is a cv::Mat header that shares its pixels with
// the caller's image, and its reference count keeps them alive after the call.
struct MatchCall {
  std::string text;
  std::size_t greyPoints = 0;
  cv::Mat image;
  YAML::Node config;
  std::int32_t intrinsicsHead = 0;
  FisheyeOffsets offsets;
  bool fisheye = false;
};

// Records its calls and answers (frame, grey points, 0, 0, 0, 0) with score
// frame + 0.5; throws for the frames listed in `failing`.
struct FakeMatch {
  // Frames can be matched on several threads at once, so the lock guards the list of calls. Their
  // order then depends on the threads, and only tests with a single expected call look at
  // calls[0].
  std::mutex lock;
  std::vector<MatchCall> calls;
  std::map<std::string, std::string> failing;

  DynamicMatchFunction function() {
    // The lambda keeps a pointer to this object, so the fake must outlive the function it hands
    // out. The text is the index of the pose in decimal.
    return [this](MatchCloud grey, cv::Mat image, std::string text, std::vector<std::vector<double>>& corrections,
                  YAML::Node config, cameraIntrinsics intrinsics, FisheyeOffsets offsets, double& score,
                  bool fisheye) {
      {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back({text, grey.size(), image, config, intrinsics.head, offsets, fisheye});
      }
      // The call is recorded before the throw, and corrections and score stay untouched on this
      // path, so a test can check that the frame's earlier values survive.
      if (failing.count(text)) throw std::runtime_error(failing[text]);
      const double frame = std::stod(text);
      // Replaces the first row only, so the caller must pass at least one row. Frame 1 with 11
      // grey points gives {1, 11, 0, 0, 0, 0} and score 1.5.
      corrections[0] = {frame, static_cast<double>(grey.size()), 0, 0, 0, 0};
      score = frame + 0.5;
    };
  }
};

class FramePreparation : public ::testing::Test {
 protected:
  void SetUp() override {
    ql::platform::win::setDebugOutputSink([this](const std::string& t) { debug_ += t; });
  }
  // The sink captures the fixture, so it must be gone before the fixture is destroyed. GoogleTest
  // runs TearDown even after a fatal assertion in the test body.
  void TearDown() override { ql::platform::win::setDebugOutputSink({}); }

  static std::string progressLine(int frame) { return "\n匹配__" + std::to_string(frame) + "/轮\n"; }
  // One progress line per frame, in any order, and nothing else.
  bool hasProgressLinesOnly(int frames) const {
    std::size_t length = 0;
    for (int i = 0; i < frames; ++i) {
      if (debug_.find(progressLine(i)) == std::string::npos) return false;
      length += progressLine(i).size();
    }
    return debug_.size() == length;
  }

  std::string debug_;
  test_support::TempDir dir_{"frame_prep"};
};

}  // namespace

TEST_F(FramePreparation, NoPosesWritesNothing) {
  std::vector<ColoringPoint> cloud;
  addSphereScene(cloud, Eigen::Vector3d::Zero(), 12);
  FakeMatch fake;
  FramePreparationResults results(0);
  const FramePreparationOutcome outcome = prepareFrames(cloud, inputsFor({}), results, fake.function());
  EXPECT_FALSE(outcome.failed());
  EXPECT_TRUE(fake.calls.empty());
  // Empty lists are valid input: the call returns normally, with no match and no progress line.
  EXPECT_TRUE(results.indoor.empty() && results.visible.empty() && results.corrections.empty());
  EXPECT_EQ(debug_, "");
}

TEST_F(FramePreparation, ListsOfTheWrongLengthAreRefusedBeforeAnyFrame) {
  std::vector<ColoringPoint> cloud;
  addSphereScene(cloud, Eigen::Vector3d::Zero(), 12);
  FakeMatch fake;
  // Two slots against one pose in the first call. In the second the slots fit, but motor mode
  // needs one motor rotation per pose and the list is empty.
  FramePreparationResults results(2);
  EXPECT_THROW(prepareFrames(cloud, inputsFor({poseAt({0, 0, 0})}), results, fake.function()),
               std::invalid_argument);
  FramePreparationInputs motor = inputsFor({poseAt({0, 0, 0}), poseAt({0, 0, 0})});
  motor.motorMode = true;
  EXPECT_THROW(prepareFrames(cloud, motor, results, fake.function()), std::invalid_argument);
  // No progress line means that the lengths were checked before the first frame began.
  EXPECT_EQ(debug_, "");
  EXPECT_TRUE(results.visible[0].empty());
}

TEST_F(FramePreparation, IndoorColumnCountsMoreThanAHundredPoints) {
  // 100 points in the column 5 m above the camera at the origin, plus one.
  struct Case {
    Eigen::Vector3d extra;
    bool indoor;
  };
  // The extra point decides each case, as 100 points are not enough and 101 are. The limits belong
  // to the column: 0.05 m to each side, and from the camera's height up to 10 m above it.
  const Case cases[] = {
      {{0.0, 0.0, 5.0}, true},
      {{0.05, 0.0, 5.0}, true},
      {{-0.05, 0.05, 5.0}, true},
      {{0.0, 0.0, 10.0}, true},
      {{0.0, 0.0, 0.0}, true},
      {{0.0501, 0.0, 5.0}, false},
      {{0.0, -0.0501, 5.0}, false},
      {{0.0, 0.0, 10.001}, false},
      {{0.0, 0.0, -0.001}, false},
  };
  std::vector<ColoringPoint> column(100, pointAt({0.01, -0.02, 5.0}));
  // The 100 points alone do not pass, which fixes the comparison as strictly more than 100.
  EXPECT_FALSE(isIndoorPosition(column, Eigen::Vector3d::Zero()));
  for (const Case& c : cases) {
    std::vector<ColoringPoint> cloud = column;
    cloud.push_back(pointAt(c.extra));
    EXPECT_EQ(isIndoorPosition(cloud, Eigen::Vector3d::Zero()), c.indoor) << c.extra.transpose();
  }
}

TEST_F(FramePreparation, CropKeepsTheBoxDropsNearPointsBelowAndSamplesTheHeight) {
  // Camera at (1, 2, 3), half-extents (4, 4, 9): points within 0.5 m go when
  // p.z <= 3 + 9 - 9 = 3.
  const Eigen::Vector3d c(1.0, 2.0, 3.0);
  struct Case {
    Eigen::Vector3d offset;
    bool kept;
  };
  const Case cases[] = {
      {{0.3, 0.0, 0.0}, false},    // near, at the camera's height (and no height sample)
      {{0.0, 0.0, 0.2}, true},     // near but above
      {{0.5, 0.0, 0.0}, false},    // 0.5 m counts as near
      {{0.51, 0.0, 0.0}, true},    // beyond
      {{0.0, 0.0, -0.3}, false},   // near: dropped, yet a height sample (0.3)
      {{0.03, 0.0, -1.25}, true},  // sample 1.25
      {{0.0, -0.05, -2.5}, true},  // sample 2.5, the largest
      {{0.0, 0.0, -2.51}, true},   // too deep for a sample
      {{0.06, 0.0, -2.0}, true},   // beside the column
      {{4.0, -4.0, 9.0}, true},    // corner of the box
      {{4.01, 0.0, 1.0}, false},   // outside
      {{0.0, 0.0, -9.01}, false},  // outside
  };
  std::vector<ColoringPoint> cloud;
  SelectedIndexList expected;
  for (const Case& k : cases) {
    // The index is taken before the point is added, so it equals the point's position in the
    // cloud. The result must list the kept points in cloud order.
    if (k.kept) expected.push_back(static_cast<std::int32_t>(cloud.size()));
    cloud.push_back(pointAt(c + k.offset));
  }
  // Neither 42 nor -1 may survive: the crop replaces the index list and the height instead of
  // adding to them.
  SelectedIndexList indices{42};
  double height = -1.0;
  cropCloudAroundCamera(cloud, c, {4.0, 4.0, 9.0}, indices, height);
  EXPECT_EQ(indices, expected);
  EXPECT_EQ(height, 2.5);

  // Without the two deeper samples: the 0.3 m of the dropped point; without
  // any: 0.
  cloud.erase(cloud.begin() + 5, cloud.begin() + 7);
  cropCloudAroundCamera(cloud, c, {4.0, 4.0, 9.0}, indices, height);
  // The height passes through a float, so it differs slightly from the double 0.3 and the expected
  // value has to take the same route. The 2.5 above is exact in both types.
  EXPECT_EQ(height, static_cast<double>(static_cast<float>(3.0 - (3.0 - 0.3))));
  // Removes the 0.3 m sample. What is left is above the camera, beside the column or deeper than
  // 2.5 m, so no sample remains and the earlier height must not linger.
  cloud.erase(cloud.begin() + 4);
  cropCloudAroundCamera(cloud, c, {4.0, 4.0, 9.0}, indices, height);
  EXPECT_EQ(height, 0.0);
}

TEST_F(FramePreparation, EmptyCropClearsVisiblePointsAndLeavesTheRotation) {
  std::vector<ColoringPoint> cloud;
  // The scene lies 50 m away, far outside the 4 m crop around the camera at the origin, so the
  // crop comes back empty.
  addSphereScene(cloud, Eigen::Vector3d(50.0, 0.0, 0.0), 12);
  FakeMatch fake;
  FramePreparationResults results(1);
  // Stale values in each slot show what an empty crop resets. Visible points, correction, height
  // and the indoor flag are reset; the rotation keeps its 9s.
  results.visible[0] = {5, 6};
  results.corrections[0] = {{1, 2, 3, 4, 5, 6}};
  results.rotations[0] = {9, 9, 9, 9};
  results.heights[0] = 7.0;
  results.indoor[0] = 1;
  const FramePreparationOutcome outcome =
      prepareFrames(cloud, inputsFor({poseAt(Eigen::Vector3d::Zero())}), results, fake.function());
  EXPECT_FALSE(outcome.failed());
  EXPECT_TRUE(results.visible[0].empty());
  EXPECT_EQ(results.corrections[0], defaultExtrinsicCorrection());
  EXPECT_EQ(results.rotations[0], (Quaternion4{9, 9, 9, 9}));
  EXPECT_EQ(results.heights[0], 0.0);
  EXPECT_EQ(results.indoor[0], 0);
  EXPECT_TRUE(fake.calls.empty());
  // A frame without points still reports its progress.
  EXPECT_EQ(debug_, progressLine(0));
}

TEST_F(FramePreparation, MatchRunsFromElevenGreyPointsWithAReadableFrame) {
  const std::string video = writeVideo(dir_.path / "视频" / "fisheye.avi", cv::Size(64, 48), 6);
  const Eigen::Vector3d c(10.0, 20.0, 1.5);
  struct Case {
    int grey;
    bool readable, dynamicMatch;
    std::size_t calls;
  };
  // Ten grey points are too few and eleven are enough. The other two cases have enough points but
  // lack a readable video or have the match switched off; in all three cases without a call, the
  // default correction stands.
  const Case cases[] = {{10, true, true, 0}, {11, true, true, 1}, {11, false, true, 0}, {40, true, false, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.grey);
    std::vector<ColoringPoint> cloud;
    addSphereScene(cloud, c, k.grey);
    // Frame 0 sees nothing; frame 1 stands in the scene.
    FramePreparationInputs inputs = inputsFor({poseAt({90, 0, 0}), poseAt(c)}, k.readable ? video : video + ".gone");
    inputs.useDynamicMatch = k.dynamicMatch;
    FakeMatch fake;
    FramePreparationResults results(2);
    // The score is written by the match alone, so -3 must remain wherever no match ran.
    results.scores.assign(2, -3.0);
    debug_.clear();
    EXPECT_FALSE(prepareFrames(cloud, inputs, results, fake.function()).failed());

    SelectedIndexList all(cloud.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int32_t>(i);
    ASSERT_EQ(results.visible[1], all) << "every scene point is visible";
    // The unreadable video adds no message of its own; the text holds the two progress lines and
    // nothing more.
    EXPECT_TRUE(hasProgressLinesOnly(2));
    ASSERT_EQ(fake.calls.size(), k.calls);
    EXPECT_EQ(results.corrections[0], defaultExtrinsicCorrection());
    if (k.calls == 0) {
      EXPECT_EQ(results.corrections[1], defaultExtrinsicCorrection());
      EXPECT_EQ(results.scores[1], -3.0);
      continue;
    }
    const MatchCall& call = fake.calls[0];
    // This is the index of the pose, not the frame number, which is 3 for both poses.
    EXPECT_EQ(call.text, "1");
    EXPECT_EQ(call.greyPoints, 11u);
    EXPECT_EQ(call.config["marker"].as<int>(), 5);
    EXPECT_EQ(call.intrinsicsHead, 77);
    EXPECT_EQ(call.offsets.col, -12);
    EXPECT_EQ(call.offsets.row, 34);
    EXPECT_TRUE(call.fisheye);
    // Fisheye: the frame before frame number 3, as it is.
    ASSERT_EQ(call.image.size(), cv::Size(64, 48));
    // Frame number 3 reads the video frame with index 2, whose level is 30 * 2 + 10 = 70.
    // Neighbouring frames are 30 levels away, so a tolerance of 3 covers the compression loss
    // without mixing them up.
    EXPECT_NEAR(cv::mean(call.image)[0], 70.0, 3.0);
    EXPECT_EQ(results.corrections[1], (std::vector<std::vector<double>>{{1, 11, 0, 0, 0, 0}}));
    EXPECT_EQ(results.scores[1], 1.5);
    EXPECT_EQ(results.scores[0], -3.0);
  }
}

TEST_F(FramePreparation, PanoramaMatchGetsTheNextFrameBrightened) {
  // Dark frames with a bright block whose place tells the frame.
  const auto frame = [](int k) {
    cv::Mat image(2880, 5760, CV_8UC3, cv::Scalar::all(20));
    // The block starts at column 1500, 2100 or 2700 for frames 0, 1 and 2, so the wrong frame
    // would differ widely in the comparison below.
    cv::rectangle(image, cv::Rect(1500 + 600 * k, 200, 400, 300), cv::Scalar(90, 120, 150), cv::FILLED);
    return image;
  };
  const std::string video = writeVideo(dir_.path / "panorama.avi", cv::Size(5760, 2880), 3, frame);
  std::vector<ColoringPoint> cloud;
  addSphereScene(cloud, Eigen::Vector3d::Zero(), 12);
  FramePreparationInputs inputs = inputsFor({poseAt(Eigen::Vector3d::Zero())}, video);
  inputs.useFishEye = false;
  // Frame number 1 must lead to the video frame with index 2, which is one further on, whereas the
  // fisheye path reads one before its number.
  inputs.frames = {1};
  FakeMatch fake;
  FramePreparationResults results(1);
  EXPECT_FALSE(prepareFrames(cloud, inputs, results, fake.function()).failed());
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_FALSE(fake.calls[0].fisheye);

  // The expected image is decoded from the same file, so the compression loss is the same on both
  // sides and the comparison can demand equal pixels.
  cv::VideoCapture reader(video);
  reader.set(cv::CAP_PROP_POS_FRAMES, 2);
  cv::Mat expected;
  ASSERT_TRUE(reader.read(expected));
  // Corrects the image in place, so the expected frame goes through the same brightening as the
  // one given to the match.
  adaptiveGammaCorrect(expected);
  ASSERT_EQ(fake.calls[0].image.size(), expected.size());
  EXPECT_EQ(cv::norm(fake.calls[0].image, expected, cv::NORM_INF), 0.0);
}

TEST_F(FramePreparation, MotorVersionOneTurnsBackByTheMotorRotation) {
  // q = e * p * m^-1 for motor version 1, e * p * m otherwise (scipy).
  const Quaternion4 e{0.1, -0.2, 0.3, 0.9}, p{-0.3, 0.5, 0.1, 0.8}, m{0.0, 0.6, 0.0, 0.8};
  // Takes its argument by value, so the constants stay as they are. m needs no scaling, since 0.36
  // + 0.64 is already 1.
  const auto unit = [](Quaternion4 q) {
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (double& v : q) v /= n;
    return q;
  };
  std::vector<double> in;
  for (const Quaternion4& q : {unit(e), unit(p), m}) in.insert(in.end(), q.begin(), q.end());
  const std::vector<double> expected = cloudtint_test::runNumericOracle(R"(
from scipy.spatial.transform import Rotation as R
e, p, m = (R.from_quat(args[4 * k:4 * k + 4]) for k in range(3))
print(*(e * p * m.inv()).as_quat(), *(e * p * m).as_quat())
)",
                                                                        in);
  ASSERT_EQ(expected.size(), 8u);

  const Eigen::Vector3d c(3.0, 4.0, 5.0);
  std::vector<ColoringPoint> cloud;
  // Points on all sides of the camera, so that some are visible whichever way the rotation turns
  // it.
  for (const Eigen::Vector3d& d : cloudtint_test::sphereDirections(200)) cloud.push_back(pointAt(c + 2.0 * d));
  // Version 1 alone uses the inverse of the motor rotation; 2 and 0 stand for the remaining
  // values.
  for (int version : {1, 2, 0}) {
    FramePreparationInputs inputs = inputsFor({poseAt(c, unit(p))});
    inputs.extrinsicRotation = unit(e);
    inputs.motorMode = true;
    inputs.motorVersion = version;
    inputs.motorRotations = {m};
    inputs.useDynamicMatch = false;
    FramePreparationResults results(1);
    prepareFrames(cloud, inputs, results);
    const Quaternion4& q = results.rotations[0];
    // The script prints the product with the inverse first and the plain product after it, four
    // numbers each with w last.
    const double* want = expected.data() + (version == 1 ? 0 : 4);
    const double sign = q[3] * want[3] < 0.0 ? -1.0 : 1.0;  // q and -q are one rotation
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(q[k], sign * want[k], 1e-12) << "version " << version << " " << k;
    EXPECT_FALSE(results.visible[0].empty());
  }
}

TEST_F(FramePreparation, ListsAreTheSameWithOneAndSixThreads) {
  const std::string video = writeVideo(dir_.path / "fisheye.avi", cv::Size(64, 48), 6);
  std::vector<ColoringPoint> cloud;
  FramePoseList poses;
  for (int i = 0; i < 9; ++i) {
    // Poses are 12 m apart and the crop reaches 4 m, so each frame sees its own scene only. The
    // last pose, added after the loop, sees nothing, which brings the empty crop into the
    // comparison.
    const Eigen::Vector3d c(12.0 * i, 0.5 * i, 1.0);
    addSphereScene(cloud, c, 8 + i);
    // Builds the column above the camera that decides the indoor flag. Frame 3 gets 90 points and
    // stays outdoor; frame 4 gets 120 and counts as indoor.
    for (int k = 0; k < 30 * i; ++k) cloud.push_back(pointAt(c + Eigen::Vector3d(0.0, 0.02, 0.1 + 0.01 * k)));
    poses.push_back(poseAt(c, {0.0, 0.0, std::sin(0.1 * i), std::cos(0.1 * i)}));
  }
  poses.push_back(poseAt({-50, 0, 0}));
  FramePreparationInputs inputs = inputsFor(poses, video);
  inputs.cropIndoor = Eigen::Vector3d(4.0, 4.0, 3.0);

  // The thread count is a setting that outlasts this test, so it is put back after both runs.
  const int threadsBefore = omp_get_max_threads();
  const auto run = [&](int threads) {
    omp_set_num_threads(threads);
    FakeMatch fake;
    FramePreparationResults results(poses.size());
    EXPECT_FALSE(prepareFrames(cloud, inputs, results, fake.function()).failed());
    // Only the number of calls is returned, because their order may change from run to run with
    // six threads.
    return std::make_pair(results, fake.calls.size());
  };
  const auto [one, oneCalls] = run(1);
  const auto [six, sixCalls] = run(6);
  omp_set_num_threads(threadsBefore);

  // Makes sure that the comparison covers frames that were really matched; two runs without any
  // match would agree trivially.
  EXPECT_GT(oneCalls, 3u);
  EXPECT_EQ(sixCalls, oneCalls);
  EXPECT_EQ(one.indoor, six.indoor);
  EXPECT_EQ(one.heights, six.heights);
  EXPECT_EQ(one.rotations, six.rotations);
  EXPECT_EQ(one.visible, six.visible);
  EXPECT_EQ(one.corrections, six.corrections);
  EXPECT_EQ(one.scores, six.scores);
  EXPECT_EQ(std::count(one.indoor.begin(), one.indoor.end(), 1), 5);  // frames 4 to 8: more than 100 above
  for (int i = 0; i < 10; ++i) EXPECT_NE(debug_.find(progressLine(i)), std::string::npos) << i;
}

TEST_F(FramePreparation, ErrorInsideAFrameAbandonsOnlyThatFrame) {
  const Eigen::Vector3d c(1.0, 1.0, 1.0);
  std::vector<ColoringPoint> cloud;
  addSphereScene(cloud, c, 12);
  const FramePoseList poses(4, poseAt(c));
  // A failed frame must keep this row, while a successful one has its own index in the first
  // place.
  const std::vector<std::vector<double>> preset{{7, 7, 7, 7, 7, 7}};

  struct Case {
    const char* name;
    bool panorama;                               // a small panorama frame fails its brightening
    std::map<std::string, std::string> failing;  // frames whose fake match throws
    bool realMatch;                              // the real match without its configuration keys
    std::int32_t failedFrame;
    bool inMatch;
    std::string error;
  };
  // When several frames fail, the one with the lowest index is reported, whatever order they ran
  // in: frames 1 and 2 both throw, and the outcome names frame 1 with its text "first". In the
  // other two cases all four frames fail, so frame 0 is named. An empty `error` leaves the text
  // open, though it must not be empty.
  const Case cases[] = {
      {"image library", true, {}, false, 0, false, ""},
      {"dynamic match", false, {{"2", "second"}, {"1", "first"}}, false, 1, true, "first"},
      {"configuration", false, {}, true, 0, true, ""},
  };
  const std::string video = writeVideo(dir_.path / "small.avi", cv::Size(64, 48), 6);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    FramePreparationInputs inputs = inputsFor(poses, video);
    inputs.useFishEye = !k.panorama;
    inputs.config = YAML::Load("{}");
    FakeMatch fake;
    fake.failing = k.failing;
    FramePreparationResults results(poses.size());
    results.corrections.assign(poses.size(), preset);
    debug_.clear();
    // Leaving out the last argument selects the real match, which fails here because the
    // configuration is an empty map.
    const FramePreparationOutcome outcome =
        k.realMatch ? prepareFrames(cloud, inputs, results) : prepareFrames(cloud, inputs, results, fake.function());

    EXPECT_EQ(outcome.failedFrame, k.failedFrame);
    EXPECT_EQ(outcome.errorInDynamicMatch, k.inMatch);
    if (!k.error.empty()) EXPECT_EQ(outcome.error, k.error);
    EXPECT_FALSE(outcome.error.empty());
    for (int i = 0; i < 4; ++i) {
      // Failed frames report their progress too, so the number of lines does not depend on errors.
      EXPECT_NE(debug_.find(progressLine(i)), std::string::npos) << i;
      EXPECT_EQ(results.visible[i].size(), cloud.size()) << "stored before the failure";
      const bool failed = k.failing.count(std::to_string(i)) || k.panorama || k.realMatch;
      if (failed)
        EXPECT_EQ(results.corrections[i], preset) << i;
      else
        EXPECT_EQ(results.corrections[i][0][0], i) << i;
    }
    EXPECT_NE(debug_.find("frame " + std::to_string(k.failedFrame)), std::string::npos);
  }
}
