/*
 * Checks the two passes that paint a point cloud from video frames, and the refinement of the
 * camera extrinsic that uses the first frames. The first pass paints the points each frame sees
 * and flags them; the second gives the points still unflagged the frame that fits their GPS time.
 * A RecordingReader wraps the video, or replaces it with computed images, and logs each position
 * asked for, which makes the choice of frames testable. Expected colours and transforms are
 * computed in the tests with Eigen, the projection function or Python. The fixture collects the
 * debug text, which is part of the checked behaviour.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ColoringPasses.h"
#include "DetectionNetFiles.h"
#include "ExtrinsicRefinement.h"
#include "FrameBrightness.h"
#include "FrameFixtures.h"
#include "FrameMask.h"
#include "NumericOracle.h"
#include "StandInNetworks.h"
#include "VisibilityScenes.h"
#include "VisiblePoints.h"
#include "platform_win/DebugOutput.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"

using namespace cloudtint;
namespace fs = std::filesystem;

namespace {

const cv::Size kPanorama(5760, 2880);
const cv::Size kFisheye(2780, 2780);

// Frame k of the test videos is grey 40 k + 20 all over.
int shownIndex(const cv::Mat& frame) {
  // Marks a failed read in the log; it cannot be mistaken for a real index.
  if (frame.empty()) return -1;
  // Inverts the grey formula: a mean of 100 gives (100 - 20) / 40 = 2. Rounding absorbs the loss
  // of MJPEG compression as long as the mean is off by less than 20 levels.
  return static_cast<int>(std::lround((cv::mean(frame)[0] - 20.0) / 40.0));
}

// Seven frames is the limit: index 6 gives 260, clipped to 255, which still reads back as 6, but
// index 7 would read as 6 too. The ASSERT leaves only this helper, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
void writeIndexVideo(const fs::path& file, cv::Size size, int frames) {
  cv::VideoWriter writer(file.string(), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5.0, size);
  ASSERT_TRUE(writer.isOpened());
  for (int k = 0; k < frames; ++k) writer.write(cv::Mat(size, CV_8UC3, cv::Scalar::all(40 * k + 20)));
}

// A reader that records every position it is set to and the index each frame
// read shows; frames come from a real video reader or from a function of the
// position.
class RecordingReader final : public FrameReader {
 public:
  // Kept outside the reader because the refinement receives its readers from a factory and owns
  // them; the log can still be read once they are destroyed.
  struct Log {
    std::vector<double> positions;
    std::vector<int> shown;
    int opened = 0;
  };
  // Each constructor sets one source, `inner_` or `frames_`, and the other stays empty. `log` is
  // held by reference and must outlive the reader.
  RecordingReader(Log& log, std::unique_ptr<FrameReader> inner) : log_(log), inner_(std::move(inner)) {}
  RecordingReader(Log& log, std::function<cv::Mat(double)> frames) : log_(log), frames_(std::move(frames)) {}

  bool open(const std::string& path) override {
    ++log_.opened;
    // A function needs no file, so with it every path opens.
    open_ = inner_ ? inner_->open(path) : true;
    return open_;
  }
  bool isOpened() const override { return open_; }
  void setPosition(double position) override {
    position_ = position;
    log_.positions.push_back(position);
    if (inner_) inner_->setPosition(position);
  }
  // Success is judged by the frame alone: an empty one is logged as -1 and reported as a failed
  // read, whichever source it came from.
  bool read(cv::Mat& frame) override {
    if (inner_)
      inner_->read(frame);
    else
      frame = frames_(position_);
    log_.shown.push_back(shownIndex(frame));
    return !frame.empty();
  }
  void release() override {
    if (inner_) inner_->release();
    open_ = false;
  }

 private:
  Log& log_;
  std::unique_ptr<FrameReader> inner_;
  std::function<cv::Mat(double)> frames_;
  double position_ = 0.0;
  bool open_ = false;
};

// A white cloud point captured at `gpsTime`.
ColoringPoint pointAt(const Eigen::Vector3d& v, double gpsTime = 0.0) {
  // White is the unpainted state: a point the passes leave alone keeps a channel sum of 765.
  ColoringPoint p = cloudtint_test::pointAt(v, 100);
  p.gpsTime = gpsTime;
  p.red = p.green = p.blue = 255;
  return p;
}

// A Quaternion4 stores x, y, z, w, but a pose row holds time, position and then the quaternion
// with w first, hence q[3] before q[0]. The default is the identity.
std::vector<double> poseAt(double t, const Eigen::Vector3d& c, const Quaternion4& q = {0, 0, 0, 1}) {
  return {t, c.x(), c.y(), c.z(), q[3], q[0], q[1], q[2]};
}

// Same reordering as in poseAt: Eigen's constructor takes w first.
Eigen::Quaterniond eigenQuaternion(const Quaternion4& q) { return Eigen::Quaterniond(q[3], q[0], q[1], q[2]); }

// Points 3 m around c in every direction.
std::vector<ColoringPoint> sphereAround(const Eigen::Vector3d& c, int n = 600) {
  std::vector<ColoringPoint> cloud;
  for (const Eigen::Vector3d& d : cloudtint_test::sphereDirections(n)) cloud.push_back(pointAt(c + 3.0 * d));
  return cloud;
}

// n frames at the origin seen with identity rotations; frame i sees points
// `visible[i]`.
struct FirstPassFrames {
  FramePoseList poses;
  FrameNumberList numbers;
  FramePreparationResults prepared;
  FirstPassFrames(const FrameNumberList& frames, const std::vector<SelectedIndexList>& visible)
      : numbers(frames), prepared(frames.size()) {
    // Poses, numbers and prepared lists are parallel, so `visible` needs an entry for each frame,
    // empty for one that sees nothing. The first pass rewrites the prepared lists, so each run
    // gets a new object.
    for (std::size_t i = 0; i < frames.size(); ++i) {
      poses.push_back(poseAt(0.0, Eigen::Vector3d::Zero()));
      prepared.visible[i] = visible[i];
      prepared.indoor[i] = 1;
    }
  }
};

class ColoringPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    cloudtint_test::ensureApplication();
    // The sink is global and captures `this`. TearDown must replace it, or later debug output
    // would write into a destroyed fixture.
    ql::platform::win::setDebugOutputSink([this](const std::string& t) { debug_ += t; });
    masks_.deviceType = 1;
    masks_.nets = {loadDetectionNet(cloudtint_test::modelFile("InitCategory.qlxdata"), false)};
  }
  void TearDown() override { ql::platform::win::setDebugOutputSink({}); }

  // The passes take a reader that is already open, so the video is opened here rather than by the
  // code under test.
  static std::unique_ptr<FrameReader> videoReader(RecordingReader::Log& log, const fs::path& video) {
    auto reader = std::make_unique<RecordingReader>(log, makeVideoFrameReader());
    EXPECT_TRUE(reader->open(video.string()));
    return reader;
  }

  std::string debug_;
  FrameMaskInputs masks_;
};

}  // namespace

TEST_F(ColoringPasses, FramesAreReadAtTheirOwnPositions) {
  test_support::TempDir videos("coloring_passes_videos");
  const fs::path panoramaVideo = videos.path / "panorama.avi";
  const fs::path fisheyeVideo = videos.path / "fisheye.avi";
  ASSERT_NO_FATAL_FAILURE(writeIndexVideo(panoramaVideo, kPanorama, 5));
  ASSERT_NO_FATAL_FAILURE(writeIndexVideo(fisheyeVideo, kFisheye, 5));
  std::vector<ColoringPoint> cloud = sphereAround(Eigen::Vector3d::Zero(), 200);
  // Lies between the matched pose times 1 and 2, so the second pass puts all points into its first
  // slot.
  for (ColoringPoint& p : cloud) p.gpsTime = 1.5;
  struct Case {
    const char* name;
    bool fisheye;
    int pass;  // 1 first, 2 second
    // Positions in the order they are requested. Frame number n is read at n + 1 from a panorama
    // video and at n - 1 from a fisheye one, so 3 and 1 become 4, 2 or 2, 0.
    std::vector<double> positions;
  };
  // Matched frame numbers 3 and 1 in both matches. A fisheye frame is read
  // one before its number in both passes (one after it in the second pass
  // would show the scene 0.4 s after the pose it is projected with).
  const Case cases[] = {{"panorama first pass", false, 1, {4, 2}},
                        {"fisheye first pass", true, 1, {2, 0}},
                        {"panorama second pass", false, 2, {4, 2}},
                        {"fisheye second pass", true, 2, {2, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingReader::Log log;
    auto reader = videoReader(log, c.fisheye ? fisheyeVideo : panoramaVideo);
    ColoringCamera camera;
    camera.fisheye = c.fisheye;
    std::vector<ColoringPoint> painted = cloud;
    FirstPassFrames frames({3, 1}, {{0, 1, 2}, {3, 4, 5}});
    if (c.pass == 1) {
      runFirstColoringPass(painted, frames.poses, frames.numbers, frames.prepared, camera, false, masks_, *reader);
    } else {
      const FramePoseList matched = {poseAt(1.0, Eigen::Vector3d::Zero()), poseAt(2.0, Eigen::Vector3d::Zero())};
      runSecondColoringPass(painted, frames.poses, matched, frames.numbers, {}, 2, camera, *reader);
    }
    EXPECT_EQ(log.positions, c.positions);
    // In these videos the frame at position p shows index p, so this also proves that the real
    // seek landed on the frame asked for.
    std::vector<int> expectedShown(c.positions.begin(), c.positions.end());
    EXPECT_EQ(log.shown, expectedShown);
  }

  // The refinement reads position 1 with a reader of its own.
  RecordingReader::Log log;
  ColoringCamera camera;
  ExtrinsicRefinementInputs in;
  in.cropIndoor = in.cropOutdoor = Eigen::Vector3d(4, 4, 4);
  in.videoPath = panoramaVideo.wstring();
  int matches = 0;
  // Counts its calls and leaves the corrections as they are; the refinement still has to report
  // that it is done.
  const auto match = [&](MatchCloud, cv::Mat, std::string, std::vector<std::vector<double>>&, YAML::Node,
                         cameraIntrinsics, FisheyeOffsets, double&, bool) { ++matches; };
  EXPECT_EQ(refineExtrinsicGlobally(
                cloud, in, camera, [&] { return std::make_unique<RecordingReader>(log, makeVideoFrameReader()); },
                match),
            kRefinementDone);
  EXPECT_EQ(log.positions, std::vector<double>{1});
  EXPECT_EQ(log.shown, std::vector<int>{1});
  EXPECT_EQ(matches, 1);
}

TEST_F(ColoringPasses, AlignmentModeRunsTheFirstPassBackwardsAndSkipsFramesWithoutPoints) {
  std::vector<ColoringPoint> cloud = sphereAround(Eigen::Vector3d::Zero(), 50);
  struct Case {
    bool alignment;
    std::vector<double> positions;
    std::string lines;
  };
  // Frame numbers 5, 7 and 10 give fisheye positions 4, 6 and 9. The middle frame sees no points,
  // so position 6 is never read, and the progress text keeps the numbering of the whole list: 1/3
  // and 3/3.
  const Case cases[] = {{false, {4, 9}, "\n第1/3轮\n\n第3/3轮\n"}, {true, {9, 4}, "\n第3/3轮\n\n第1/3轮\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alignment);
    debug_.clear();
    RecordingReader::Log log;
    RecordingReader reader(log, [](double) { return cv::Mat(kFisheye, CV_8UC3, cv::Scalar(10, 20, 30)); });
    ColoringCamera camera;
    camera.fisheye = true;
    // The order of the frames whatever the camera sees: without lens
    // intrinsics no point lies in the fisheye's view.
    camera.sightTest = false;
    FirstPassFrames frames({5, 7, 10}, {{0, 1}, {}, {2}});
    std::vector<ColoringPoint> painted = cloud;
    runFirstColoringPass(painted, frames.poses, frames.numbers, frames.prepared, camera, c.alignment, masks_, reader);
    EXPECT_EQ(log.positions, c.positions);
    EXPECT_EQ(debug_, c.lines);
    for (int k : {0, 1, 2}) EXPECT_EQ(painted[k].colorFlag, 1) << k;
    // Point 3 is in no frame's list, so it must stay unflagged.
    EXPECT_EQ(painted[3].colorFlag, 0);
  }
}

TEST_F(ColoringPasses, SecondPassColoursOnlyUnflaggedPointsOfItsSlotWithThePlainExtrinsic) {
  // Matched poses at times 1, 2, 3 near the origin; the aligned poses lie
  // 100 m away. The pass takes no per-frame corrections: E alone. Slot 0: times up to 2; slot 1: (2, 3]; slot 2: above 3.
  const Eigen::Vector3d shift(100.0, 50.0, 0.0);
  // A turn of 0.4 rad about z: a quaternion holds the sine and cosine of half the angle.
  const Quaternion4 alignment = {0.0, 0.0, std::sin(0.2), std::cos(0.2)};
  const std::vector<Quaternion4> orientations = {{0.1, 0.0, 0.0, 0.995}, {0, 0, 0, 1}, {0.0, -0.2, 0.1, 0.97}};
  const std::vector<Quaternion4> motor = {{0.0, 0.3, 0.0, 0.954}, {0, 0, 0, 1}, {0.0, -0.1, 0.0, 0.995}};
  FramePoseList matched, aligned;
  for (int j = 0; j < 3; ++j) {
    const Eigen::Vector3d c(2.0 * j, 0.0, 1.5);
    matched.push_back(poseAt(1.0 + j, c, orientations[j]));
    aligned.push_back(poseAt(1.0 + j, c + shift, orientations[j]));
  }
  const Eigen::Matrix4d E = isometryFromXyzYpr({0.3, -0.1, 0.2}, {0.05, -0.02, 0.1});

  // Slot 0: two unflagged points and one already coloured; slot 2: one point.
  std::vector<ColoringPoint> cloud = {pointAt(shift + Eigen::Vector3d(1, 3, 2), 1.5),
                                      pointAt(shift + Eigen::Vector3d(-2, 1, 0.5), 0.5),
                                      pointAt(shift + Eigen::Vector3d(0, 2, 2), 1.0),
                                      pointAt(shift + Eigen::Vector3d(6, -3, 1), 3.5)};
  cloud[2].red = 7;
  cloud[2].green = 8;
  cloud[2].blue = 9;
  cloud[2].colorFlag = 1;
  // Slot of each cloud point by its time: 1.5, 0.5 and 1.0 are at most 2 and fall into slot 0, 3.5
  // is above 3 and falls into slot 2. Slot 1 stays empty.
  const std::vector<std::size_t> slotOf = {0, 0, 0, 2};

  // With random pixels a projection that is off by a single pixel almost surely picks another
  // colour.
  const cv::Mat frame = frame_fixtures::randomFrame(kPanorama.height, kPanorama.width, 0, 256, 91);
  struct Case {
    const char* name;
    bool motor;
    std::int32_t version;
  };
  for (const Case& c : {Case{"no motor", false, 0}, Case{"motor version 1", true, 1}, Case{"motor version 2", true, 2}}) {
    SCOPED_TRACE(c.name);
    debug_.clear();
    RecordingReader::Log log;
    RecordingReader reader(log, [&](double) { return frame; });
    ColoringCamera camera;
    camera.extrinsic = E;
    camera.alignmentRotation = alignment;
    camera.motorMode = c.motor;
    camera.motorVersion = c.version;
    std::vector<ColoringPoint> painted = cloud;
    runSecondColoringPass(painted, aligned, matched, {4, 8, 12}, motor, 7, camera, reader);

    // Each of the three frames is read, also the one at position 9, whose slot holds no points.
    EXPECT_EQ(log.positions, (std::vector<double>{5, 9, 13}));
    // The rounds count from 0. The 7 is the number handed to the pass, while the total of 3 is the
    // number of poses.
    EXPECT_EQ(debug_,
              "根据GPS时间补色， 第0/7轮， 总共3 轮\n根据GPS时间补色， 第1/7轮， 总共3 轮\n"
              "根据GPS时间补色， 第2/7轮， 总共3 轮\n");
    for (std::size_t k = 0; k < cloud.size(); ++k) {
      SCOPED_TRACE(k);
      // Colours set by the first pass win: a flagged point keeps them, though its time falls into
      // a slot.
      if (cloud[k].colorFlag == 1) {
        EXPECT_EQ(painted[k].red, 7);
        EXPECT_EQ(painted[k].colorFlag, 1);
        continue;
      }
      const std::size_t j = slotOf[k];
      // The factors don't commute: alignment first, then the frame's own orientation, then the
      // motor turn, which version 1 inverts and version 2 takes as it is.
      Eigen::Quaterniond q = eigenQuaternion(alignment) * eigenQuaternion(orientations[j]);
      if (c.motor) q = q * (c.version == 1 ? eigenQuaternion(motor[j]).inverse() : eigenQuaternion(motor[j]));
      // Several of the quaternions above are only nearly of unit length, so q is normalized before
      // use. The transpose is then the inverse rotation and takes the offset from the aligned
      // position into the body frame; E leads on to the camera.
      const Eigen::Vector3d body = q.normalized().toRotationMatrix().transpose() *
                                   (Eigen::Vector3d(cloud[k].x, cloud[k].y, cloud[k].z) -
                                    Eigen::Vector3d(aligned[j][1], aligned[j][2], aligned[j][3]));
      const Eigen::Vector3d p = (E * body.homogeneous()).head<3>();
      const PixelPair pixel = projectPanoramaPoint(p);
      const cv::Vec3b bgr = frame.at<cv::Vec3b>(pixel.row, pixel.col);
      // OpenCV stores pixels as blue, green, red, so channel 2 is red.
      EXPECT_EQ(painted[k].red, bgr[2]);
      EXPECT_EQ(painted[k].green, bgr[1]);
      EXPECT_EQ(painted[k].blue, bgr[0]);
      EXPECT_EQ(painted[k].colorFlag, 1);
    }
  }
}

TEST_F(ColoringPasses, RefinementCorrectsTheExtrinsicOnceOrEndsWithItsCode) {
  const Eigen::Vector3d p0(20.0, -5.0, 1.5);
  const std::vector<ColoringPoint> cloud = sphereAround(p0);
  const Eigen::Matrix4d E = isometryFromXyzYpr({0.1, -0.2, 0.3}, {0.05, 0.1, -0.15});
  const std::vector<double> found = {0.02, -0.01, 0.03, 0.004, -0.002, 0.001};

  // Eigen stores matrices by columns, which is why the script reshapes and flattens with
  // order='F'. The first 16 arguments are E, the next 6 the correction.
  std::vector<double> in(E.data(), E.data() + 16);
  in.insert(in.end(), found.begin(), found.end());
  // The correction holds three ZYX angles followed by a translation. It is applied from the left,
  // T * E, so it acts in camera coordinates, after the extrinsic.
  const std::vector<double> corrected = cloudtint_test::runNumericOracle(
      "from scipy.spatial.transform import Rotation as R\n"
      "E = args[0:16].reshape(4, 4, order='F'); a = args[16:22]\n"
      "T = np.eye(4); T[:3, :3] = R.from_euler('ZYX', a[0:3]).as_matrix(); T[:3, 3] = a[3:6]\n"
      "print(*(T @ E).flatten(order='F'))\n",
      in);
  ASSERT_EQ(corrected.size(), 16u);

  struct Case {
    const char* name;
    Eigen::Vector3d position;
    cv::Size frame;      // empty: the video cannot be opened
    const char* throws;  // the match raises this
    std::int32_t code;
    // Whether the extrinsic must change. It does so only after a match that returned; in the other
    // cases it has to stay bit for bit the same.
    bool refined;
    int matches;
  };
  // A frame of another size than the panorama ends the refinement just like a video that cannot be
  // opened. With the first position 50 m away, the crop of 4 around it holds no points: nothing
  // can be matched, yet the result counts as done.
  const Case cases[] = {
      {"match found", p0, kPanorama, nullptr, kRefinementDone, true, 1},
      {"match raises", p0, kPanorama, "no lines", kRefinementFailed, false, 1},
      {"wide first frame", p0, cv::Size(1920, 1080), nullptr, kRefinementNoFrame, false, 0},
      {"no video", p0, cv::Size(), nullptr, kRefinementNoFrame, false, 0},
      {"no cloud around P0", p0 + Eigen::Vector3d(50, 0, 0), kPanorama, nullptr, kRefinementDone, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColoringCamera camera;
    camera.extrinsic = E;
    ExtrinsicRefinementInputs inputs;
    inputs.firstPosition = c.position;
    inputs.cropIndoor = inputs.cropOutdoor = Eigen::Vector3d(4, 4, 4);
    // Computed frames ignore this path. In the case without a video it reaches the real reader,
    // which then fails to open it.
    inputs.videoPath = L"/no/such/video.avi";
    RecordingReader::Log log;
    const FrameReaderFactory readers = [&]() -> std::unique_ptr<FrameReader> {
      if (c.frame.empty()) return std::make_unique<RecordingReader>(log, makeVideoFrameReader());
      return std::make_unique<RecordingReader>(log, [&](double) { return cv::Mat(c.frame, CV_8UC3, cv::Scalar(90, 120, 150)); });
    };
    std::vector<std::string> texts;
    const auto match = [&](MatchCloud grey, cv::Mat image, std::string text,
                           std::vector<std::vector<double>>& corrections, YAML::Node, cameraIntrinsics, FisheyeOffsets,
                           double&, bool) {
      texts.push_back(text);
      EXPECT_EQ(image.size(), kPanorama);
      EXPECT_FALSE(grey.empty());
      // The exception must not leave the refinement; it is turned into kRefinementFailed.
      if (c.throws) throw std::runtime_error(c.throws);
      // The refinement has to hand over a list that already has an entry 0; the result is written
      // there.
      corrections[0] = found;
    };
    EXPECT_EQ(refineExtrinsicGlobally(cloud, inputs, camera, readers, match), c.code);
    // The text "0" is expected once for each match that ran, so this checks the number of calls as
    // well.
    EXPECT_EQ(texts, std::vector<std::string>(c.matches, "0"));
    if (c.refined) {
      for (int k = 0; k < 16; ++k) EXPECT_NEAR(camera.extrinsic.data()[k], corrected[k], 1e-12) << k;
    } else {
      EXPECT_EQ(camera.extrinsic, E);
    }
  }
}

TEST_F(ColoringPasses, RefinementSeesTheCloudWithTheAlignedFirstPoseAndTheMotorTurn) {
  const Eigen::Vector3d p0(-4.0, 7.0, 2.0);
  const std::vector<ColoringPoint> cloud = sphereAround(p0, 900);
  const Quaternion4 alignment = {0.0, 0.0, std::sin(0.3), std::cos(0.3)};
  const Quaternion4 first = {0.1, -0.05, 0.2, 0.97};
  const Quaternion4 motor = {0.0, std::sin(0.4), 0.0, std::cos(0.4)};
  const Eigen::Matrix4d E = isometryFromXyzYpr({0.2, 0.1, -0.1}, {0.01, 0.02, 0.03});
  for (const std::int32_t version : {-1, 1, 2}) {  // -1: no motor
    SCOPED_TRACE(version);
    ColoringCamera camera;
    camera.extrinsic = E;
    camera.alignmentRotation = alignment;
    camera.motorMode = version >= 0;
    camera.motorVersion = version;
    ExtrinsicRefinementInputs inputs;
    inputs.firstPosition = p0;
    inputs.firstOrientation = first;
    inputs.firstMotorRotation = motor;
    inputs.cropIndoor = inputs.cropOutdoor = Eigen::Vector3d(4, 4, 4);
    RecordingReader::Log log;
    const FrameReaderFactory readers = [&] {
      return std::make_unique<RecordingReader>(log, [](double) { return cv::Mat(kPanorama, CV_8UC3, cv::Scalar::all(100)); });
    };
    Eigen::Quaterniond q = eigenQuaternion(alignment) * eigenQuaternion(first);
    // Same composition as in the second pass, including the inverted turn for version 1, so both
    // steps see a point at the same place.
    if (camera.motorMode) q = q * (version == 1 ? eigenQuaternion(motor).inverse() : eigenQuaternion(motor));
    const Eigen::Matrix3d W = q.normalized().toRotationMatrix().transpose();
    std::vector<Eigen::Vector3d> expected;
    // From world to body about the first position, then through E into the camera.
    for (const ColoringPoint& p : cloud)
      expected.push_back((E * (W * (Eigen::Vector3d(p.x, p.y, p.z) - p0)).homogeneous()).head<3>());

    std::size_t seen = 0;
    const auto match = [&](MatchCloud grey, cv::Mat, std::string, std::vector<std::vector<double>>&, YAML::Node,
                           cameraIntrinsics, FisheyeOffsets, double&, bool) {
      seen = grey.size();
      // The cloud handed to the match can be smaller than the input, so each of its points is
      // compared with the nearest expected one instead of the one at the same index.
      for (const auto& g : grey.points) {
        double nearest = 1e9;
        for (const Eigen::Vector3d& e : expected) nearest = std::min(nearest, (e - Eigen::Vector3d(g.x, g.y, g.z)).norm());
        EXPECT_LT(nearest, 1e-5);
      }
    };
    EXPECT_EQ(refineExtrinsicGlobally(cloud, inputs, camera, readers, match), kRefinementDone);
    // Guards against an empty cloud, for which the loop above would check nothing.
    EXPECT_GT(seen, 50u);
  }
}

namespace {

// Room x in [-3, 3], y in [-2.5, 2.5], z in [0, 3] (metres); faces 0..5 are
// x = -3, x = 3, y = -2.5, y = 2.5, z = 0, z = 3, textured in 0.25 m cells.
const Eigen::Vector3d kRoomLow(-3.0, -2.5, 0.0);
// The script in renderRoom repeats these bounds as literals; image and cloud only agree while both
// are changed together.
const Eigen::Vector3d kRoomHigh(3.0, 2.5, 3.0);

// Renders the room's equirectangular panorama from `camera` (azimuth from +y
// towards +x, elevation up from the horizon, 2 pi / 5760 per pixel, pixel
// centres) into a PNG file.
void renderRoom(const fs::path& png, const Eigen::Vector3d& camera) {
  std::string palette;
  for (const cv::Vec3b& rgb : cloudtint_test::kScenePaletteRgb)
    palette += "[" + std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) + "],";
  // White goes in as the last palette entry, so some cells of the room are truly white. The
  // painting test needs them, since white pixels leave a point unpainted.
  palette += "[255,255,255]";
  char c[128];
  // 17 significant digits carry a double through text without loss.
  std::snprintf(c, sizeof c, "c = np.array([%.17g, %.17g, %.17g])\n", camera.x(), camera.y(), camera.z());
  // For each pixel the script casts a ray and keeps the nearest wall at positive distance, so the
  // camera must stand inside the room. The wall number is 2 * axis + side: the wall y = 2.5 is 2 *
  // 1 + 1 = 3. Wall and cell numbers select the palette entry, and the final [::-1] turns RGB into
  // the BGR order that imwrite expects. Working in strips of 360 rows limits the size of the
  // arrays.
  const ql_test::CommandResult r = ql_test::runPythonCode(
      std::string("import sys\nimport numpy as np\nimport cv2\n") + c +
          "low = np.array([-3.0, -2.5, 0.0]); high = np.array([3.0, 2.5, 3.0])\n"
          "palette = np.array([" +
          palette +
          "], dtype=np.uint8)\n"
          "step = 2 * np.pi / 5760\n"
          "image = np.zeros((2880, 5760, 3), dtype=np.uint8)\n"
          "for top in range(0, 2880, 360):\n"
          "    rows, cols = np.mgrid[top:top + 360, 0:5760].astype(np.float64)\n"
          "    az = (cols + 0.5) * step; el = np.pi / 2 - (rows + 0.5) * step\n"
          "    d = np.stack([np.sin(az) * np.cos(el), np.cos(az) * np.cos(el), np.sin(el)])\n"
          "    t = np.full(rows.shape, np.inf); face = np.zeros(rows.shape, dtype=np.int64)\n"
          "    for axis in range(3):\n"
          "        for side, bound in ((0, low[axis]), (1, high[axis])):\n"
          "            with np.errstate(divide='ignore', invalid='ignore'):\n"
          "                s = (bound - c[axis]) / d[axis]\n"
          "            better = (s > 0) & (s < t)\n"
          "            t[better] = s[better]; face[better] = 2 * axis + side\n"
          "    cells = np.floor((c[:, None, None] + t * d - low[:, None, None]) / 0.25).astype(np.int64)\n"
          "    u = np.where(face // 2 == 0, cells[1], cells[0]); v = np.where(face // 2 == 2, cells[1], cells[2])\n"
          "    image[top:top + 360] = palette[(face * 7 + u * 3 + v * 5) % len(palette)][:, :, ::-1]\n"
          "cv2.imwrite(sys.argv[1], image)\n",
      {png.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Points on the room's faces every 0.1 m.
std::vector<ColoringPoint> roomCloud() {
  std::vector<ColoringPoint> cloud;
  for (int axis = 0; axis < 3; ++axis)
    for (const double bound : {kRoomLow[axis], kRoomHigh[axis]}) {
      // The two axes that span the face: for axis 1 they are 2 and 0.
      const int a = (axis + 1) % 3, b = (axis + 2) % 3;
      // Starting half a step inside keeps points off the edges, where two faces would meet: x runs
      // from -2.95 to 2.95 in 60 steps. All six faces together give 12600 points.
      for (double s = kRoomLow[a] + 0.05; s < kRoomHigh[a]; s += 0.1)
        for (double t = kRoomLow[b] + 0.05; t < kRoomHigh[b]; t += 0.1) {
          Eigen::Vector3d p;
          p[axis] = bound;
          p[a] = s;
          p[b] = t;
          cloud.push_back(pointAt(p));
        }
    }
  return cloud;
}

}  // namespace

TEST_F(ColoringPasses, FirstPanoramaFramePaintsItsWindowFromTheBrightenedMaskedFrame) {
  const Eigen::Vector3d c(0.3, -0.2, 1.6);
  test_support::TempDir dir("coloring_room");
  const fs::path png = dir.path / "room.png";
  ASSERT_NO_FATAL_FAILURE(renderRoom(png, c));
  const cv::Mat decoded = cv::imread(png.string(), cv::IMREAD_COLOR);
  ASSERT_EQ(decoded.size(), kPanorama);

  const std::vector<ColoringPoint> cloud = roomCloud();
  SelectedIndexList all(cloud.size());
  // Offers every point to the transform, which reports in `inFront` the indices that belong to the
  // camera points it returns.
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = static_cast<std::int32_t>(k);
  SelectedIndexList inFront;
  const std::vector<ColoringPoint> cameraPoints = transformCloudToCamera(
      cloud, all, c, Eigen::Matrix3d::Identity(), Eigen::Matrix4d::Identity(), false, inFront);

  FirstPassFrames frames({0}, {selectVisiblePoints(inFront, cameraPoints, false)});
  frames.poses[0] = poseAt(0.0, c);
  // A copy, because the pass overwrites the frame's list with the points its occlusion filter
  // keeps.
  const SelectedIndexList visible = frames.prepared.visible[0];
  ASSERT_GT(visible.size(), 1000u);
  RecordingReader::Log log;
  // Each read hands out a copy, so changes to the pixels cannot reach `decoded`, from which the
  // expected image is made below.
  RecordingReader reader(log, [&](double) { return decoded.clone(); });
  std::vector<ColoringPoint> painted = cloud;
  runFirstColoringPass(painted, frames.poses, frames.numbers, frames.prepared, ColoringCamera(), false, masks_, reader);
  EXPECT_EQ(log.positions, std::vector<double>{1});
  EXPECT_EQ(debug_.substr(debug_.size() - std::string("\n第1/1轮\n").size()), "\n第1/1轮\n");

  // The occlusion filter narrowed the frame's list to the points it kept.
  const SelectedIndexList& kept = frames.prepared.visible[0];
  ASSERT_GT(kept.size(), 500u);
  ASSERT_LT(kept.size(), visible.size());
  // std::includes needs both lists in ascending order, so the filter has to preserve the order of
  // the indices.
  ASSERT_TRUE(std::includes(visible.begin(), visible.end(), kept.begin(), kept.end()));

  // Brightening comes before masking, since the mask is computed from the brightened frame.
  cv::Mat expected = decoded.clone();
  adaptiveGammaCorrect(expected);
  expected = makeFrameMask(expected, 0, 0, masks_.deviceType, masks_.classNames, masks_.nets, true);
  std::vector<bool> isKept(cloud.size(), false);
  for (const std::int32_t k : kept) isKept[k] = true;
  int coloured = 0, whiteInWindow = 0, outside = 0;
  for (std::size_t k = 0; k < cloud.size(); ++k) {
    const ColoringPoint& p = painted[k];
    const PixelPair px = projectPanoramaPoint(Eigen::Vector3d(cloud[k].x, cloud[k].y, cloud[k].z) - c);
    // The part of the image that may paint: columns 1440 to 4959 and rows 0 to 2399, bounds
    // included.
    const bool inWindow = px.col >= 1440 && px.col <= 4959 && px.row >= 0 && px.row <= 2399;
    if (isKept[k] && inWindow) {
      const cv::Vec3b bgr = expected.at<cv::Vec3b>(px.row, px.col);
      // A white pixel never paints, whether the mask or the texture made it white. The point stays
      // unflagged and so remains open to the second pass.
      if (bgr == cv::Vec3b(255, 255, 255)) {
        ++whiteInWindow;
        EXPECT_EQ(p.colorFlag, 0) << k;
        EXPECT_EQ(p.red + p.green + p.blue, 765) << k;
      } else {
        ++coloured;
        ASSERT_EQ(cv::Vec3i(p.blue, p.green, p.red), cv::Vec3i(bgr[0], bgr[1], bgr[2])) << k;
        EXPECT_EQ(p.colorFlag, 1) << k;
      }
    } else {
      // Counts points that passed the occlusion filter but project outside the window; they must
      // stay white like the hidden ones.
      outside += isKept[k] ? 1 : 0;
      ASSERT_EQ(p.red + p.green + p.blue, 765) << k;
      EXPECT_EQ(p.colorFlag, 0) << k;
    }
  }
  // Lower bounds for the three outcomes, so that none of the branches above passes merely because
  // no point reached it.
  EXPECT_GT(coloured, 300);
  EXPECT_GT(whiteInWindow, 5);
  EXPECT_GT(outside, 50);
}

TEST_F(ColoringPasses, UnreadableFramesPaintNothingAndAreNamed) {
  std::vector<ColoringPoint> cloud = sphereAround(Eigen::Vector3d::Zero(), 50);
  for (ColoringPoint& p : cloud) p.gpsTime = 1.5;
  for (const bool fisheye : {false, true}) {
    SCOPED_TRACE(fisheye);
    debug_.clear();
    RecordingReader::Log log;
    RecordingReader reader(log, [](double) { return cv::Mat(); });  // past the end of the video
    ColoringCamera camera;
    camera.fisheye = fisheye;
    FirstPassFrames frames({6}, {{0, 1, 2, 3}});
    std::vector<ColoringPoint> painted = cloud;
    runFirstColoringPass(painted, frames.poses, frames.numbers, frames.prepared, camera, false, masks_, reader);
    // Frame number 6 is looked for at 5 in a fisheye video and at 7 in a panorama.
    const std::string position = fisheye ? "5" : "7";
    // The first pass prints its progress line only for frames it could read, whereas the second
    // prints the line even when the read fails.
    EXPECT_EQ(debug_.find("第"), std::string::npos) << debug_;
    EXPECT_NE(debug_.find("frame 0 at video position " + position + " cannot be read"), std::string::npos) << debug_;

    debug_.clear();
    runSecondColoringPass(painted, frames.poses, {poseAt(1.0, Eigen::Vector3d::Zero())}, frames.numbers, {}, 1, camera,
                          reader);
    EXPECT_NE(debug_.find("frame 0 at video position " + position + " cannot be read"), std::string::npos) << debug_;
    EXPECT_NE(debug_.find("根据GPS时间补色， 第0/1轮， 总共1 轮\n"), std::string::npos) << debug_;
    // Checked after both passes: neither may change a colour or set a flag without a frame.
    for (const ColoringPoint& p : painted) {
      EXPECT_EQ(p.red + p.green + p.blue, 765);
      EXPECT_EQ(p.colorFlag, 0);
    }
  }
}
