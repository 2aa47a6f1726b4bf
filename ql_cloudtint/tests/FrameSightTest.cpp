// Which points a frame shows (view and cover), and the passes that colour a
// point only from a frame that shows it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <Eigen/Geometry>

#include "ColoringPasses.h"
#include "FrameSight.h"
#include "VisibilityScenes.h"
#include "platform_win/DebugOutput.h"

using namespace cloudtint;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Lens 1 of a dual-fisheye camera (unified model, xi above 1) and the crop of
// a 2780 x 2780 frame centred on its principal point.
FrameView fisheyeView() {
  FrameView v;
  v.fisheye = true;
  cameraLensBlock& l = v.intrinsics.lens1;
  l.xi = 1.18;
  l.fx = 3290.0;
  l.fy = 3292.0;
  l.cx = 5952.0 + 2972.0;
  l.cy = 2974.0;
  l.k1 = -0.048;
  l.k2 = 0.009;
  l.p1 = -0.0004;
  l.p2 = 0.0002;
  v.offsets = {98, 98};
  return v;
}

Eigen::Vector3d direction(double fromAxisDeg, double aroundDeg) {
  const double a = fromAxisDeg * kPi / 180.0, b = aroundDeg * kPi / 180.0;
  return {std::sin(a) * std::cos(b), std::sin(a) * std::sin(b), std::cos(a)};
}

// Points every `step` metres on the rectangle x0..x1, z0..z1 at depth y.
void addWall(std::vector<ColoringPoint>& cloud, double y, double x0, double x1, double z0, double z1, double step) {
  for (double x = x0; x <= x1 + 1e-9; x += step)
    for (double z = z0; z <= z1 + 1e-9; z += step) cloud.push_back(cloudtint_test::pointAt({x, y, z}));
}

bool seenFrom(const FrameSight& sight, const FrameView& view, const Eigen::Vector3d& p) {
  const Eigen::Vector3d c = p - view.C;
  const PixelPair px = view.fisheye ? projectFisheyePoint(view.intrinsics, c, view.offsets) : projectPanoramaPoint(c);
  return sight.sees(c, px);
}

}  // namespace

TEST(FrameSight, FisheyeViewReachesTheLensFoldAndStopsAtTheFrame) {
  const FrameView view = fisheyeView();
  const FrameSight sight({}, view);
  struct Case {
    const char* name;
    Eigen::Vector3d direction;
    bool seen;
  };
  const Case cases[] = {
      {"on the axis", direction(0, 0), true},
      {"60 degrees off, to the right", direction(60, 0), true},
      // Past 90 degrees, towards a corner of the frame: in the frame.
      {"110 degrees off, towards a corner", direction(110, 45), true},
      // As far off sideways: beyond the frame's edge (it was clamped onto
      // the edge before).
      {"110 degrees off, sideways", direction(110, 0), false},
      {"behind the lens", direction(180, 0), false},
      {"beyond the model's fold", direction(150, 45), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seenFrom(sight, view, 3.0 * c.direction), c.seen);
  }
}

TEST(FrameSight, APanelHidesTheWallBehindItAndNothingBeside) {
  // A wall 5 m ahead (+y, 5 cm between points) and a 0.6 m panel 2.5 m ahead
  // (2 cm between points) in front of its middle.
  std::vector<ColoringPoint> cloud;
  addWall(cloud, 5.0, -2.0, 2.0, -1.0, 1.0, 0.05);
  addWall(cloud, 2.5, -0.3, 0.3, -0.3, 0.3, 0.02);
  for (const bool fisheye : {false, true}) {
    SCOPED_TRACE(fisheye ? "fisheye" : "panorama");
    FrameView view = fisheye ? fisheyeView() : FrameView{};
    if (fisheye) {
      // The lens looks along +y: its x right, y down, z forward.
      view.R << 1, 0, 0, 0, 0, -1, 0, 1, 0;
    }
    const FrameSight sight(cloud, view);
    const auto sees = [&](const Eigen::Vector3d& p) {
      const Eigen::Vector3d c = view.R * (p - view.C);
      const PixelPair px = fisheye ? projectFisheyePoint(view.intrinsics, c, view.offsets) : projectPanoramaPoint(c);
      return sight.sees(c, px);
    };
    EXPECT_FALSE(sees({0.0, 5.0, 0.0}));  // behind the panel's middle
    EXPECT_FALSE(sees({0.5, 5.0, 0.5}));  // behind its corner
    EXPECT_TRUE(sees({1.2, 5.0, 0.0}));   // beside it
    EXPECT_TRUE(sees({0.0, 5.0, -0.9}));  // below it
    EXPECT_TRUE(sees({0.1, 2.5, 0.1}));   // the panel itself
    EXPECT_TRUE(sees({0.0, 60.0, 0.0}));  // beyond the depth map: only the view counts
    std::size_t seen = 0, loosely = 0;
    for (const FrameSight::Candidate& c : sight.candidates()) {
      seen += c.seen;
      loosely += c.seenLoosely;
      EXPECT_TRUE(!c.seen || c.seenLoosely);
    }
    EXPECT_EQ(sight.candidates().size(), cloud.size());
    EXPECT_LT(seen, cloud.size());
    EXPECT_GE(loosely, seen);
  }
}

// The same wall and panel all round the panorama: across its wrap column,
// where the cells around a point continue at the map's other side, and in the
// middle of the map.
TEST(FrameSight, CoverIsToldAlikeAllRoundThePanorama) {
  struct Case {
    const char* name;
    Eigen::Matrix3d turn;  // wall frame (+y ahead) -> scene
  };
  const Case cases[] = {
      {"ahead, across the wrap column", Eigen::Matrix3d::Identity()},
      {"to the side", Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix()},
      {"behind", Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitZ()).toRotationMatrix()},
      {"to the other side", Eigen::AngleAxisd(-kPi / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix()},
  };
  std::vector<ColoringPoint> flat;
  addWall(flat, 5.0, -2.0, 2.0, -1.0, 1.0, 0.05);
  const std::size_t wallPoints = flat.size();
  addWall(flat, 2.5, -0.3, 0.3, -0.3, 0.3, 0.02);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ColoringPoint> cloud;
    for (const ColoringPoint& p : flat) cloud.push_back(cloudtint_test::pointAt(c.turn * Eigen::Vector3d(p.x, p.y, p.z)));
    const FrameSight sight(cloud, FrameView{});
    ASSERT_EQ(sight.candidates().size(), cloud.size());
    std::size_t hidden = 0, beside = 0, panel = 0;
    for (const FrameSight::Candidate& k : sight.candidates()) {
      const ColoringPoint& p = flat[static_cast<std::size_t>(k.index)];
      if (static_cast<std::size_t>(k.index) < wallPoints) {
        // The panel's shadow on the wall reaches 0.6 m from the middle; a
        // point 0.1 m beyond it lies about 1.1 degrees (4-5 cells) off the
        // panel's edge, two cells farther than the block of cells it looks at.
        if (std::abs(p.x) < 0.5 && std::abs(p.z) < 0.5) {
          EXPECT_FALSE(k.seen || k.seenLoosely) << p.x << " " << p.z;
          ++hidden;
        }
        if (std::abs(p.x) > 0.7 - 1e-9 || std::abs(p.z) > 0.7 - 1e-9) {
          EXPECT_TRUE(k.seen) << p.x << " " << p.z;
          ++beside;
        }
      } else if (std::abs(p.x) < 0.2 && std::abs(p.z) < 0.2) {
        EXPECT_TRUE(k.seen) << p.x << " " << p.z;
        ++panel;
      }
    }
    EXPECT_GT(hidden, 0u);
    EXPECT_GT(beside, 0u);
    EXPECT_GT(panel, 0u);
    // Without the candidates the depth map answers alike.
    const FrameSight depthOnly(cloud, FrameView{}, FrameSight::Candidates::Skipped);
    EXPECT_TRUE(depthOnly.candidates().empty());
    std::size_t differ = 0;
    for (const FrameSight::Candidate& k : sight.candidates()) {
      const ColoringPoint& p = cloud[static_cast<std::size_t>(k.index)];
      const Eigen::Vector3d c(p.x, p.y, p.z);
      differ += depthOnly.sees(c, k.pixel) != sight.sees(c, k.pixel);
    }
    EXPECT_EQ(differ, 0u);
  }
}

namespace {

class SolidFrames final : public FrameReader {
 public:
  bool open(const std::string&) override { return true; }
  bool isOpened() const override { return true; }
  void setPosition(double position) override { position_ = static_cast<int>(position); }
  // Position p shows the colour (RGB) 20 + 10 p, 100, 200 - 10 p.
  bool read(cv::Mat& frame) override {
    frame = cv::Mat(2880, 5760, CV_8UC3, cv::Scalar(200 - 10 * position_, 100, 20 + 10 * position_));
    return true;
  }
  void release() override {}

 private:
  int position_ = 0;
};

std::vector<double> poseAt(double t, const Eigen::Vector3d& c) { return {t, c.x(), c.y(), c.z(), 1.0, 0.0, 0.0, 0.0}; }

int redOfPosition(int position) { return 20 + 10 * position; }

}  // namespace

TEST(FrameSight, PointsTheirFrameDoesNotShowTakeTheNearestFrameInTimeThatDoes) {
  ql::platform::win::setDebugOutputSink([](const std::string&) {});
  // The wall and panel of the test above, seen from the origin at 1 s (video
  // position 1) and from (2, 0, 0) at 2 s (position 6) and 3 s (position
  // 11): the panel hides the wall's middle from the origin only.
  std::vector<ColoringPoint> cloud;
  addWall(cloud, 5.0, -2.0, 2.0, -1.0, 1.0, 0.05);
  addWall(cloud, 2.5, -0.3, 0.3, -0.3, 0.3, 0.02);
  const std::size_t hidden = cloud.size();
  cloud.push_back(cloudtint_test::pointAt({0.0, 5.0, 0.0}));
  // A point behind the wall, which no frame shows.
  const std::size_t never = cloud.size();
  cloud.push_back(cloudtint_test::pointAt({0.0, 7.0, 0.0}));
  for (ColoringPoint& p : cloud) {
    p.red = p.green = p.blue = 255;
    p.gpsTime = 1.0;
  }
  ColoringCamera camera;
  SolidFrames video;
  const FramePoseList own = {poseAt(1.0, Eigen::Vector3d::Zero())};
  runSecondColoringPass(cloud, own, own, {0}, {}, 1, camera, video);
  // Every point takes its own frame's colour; the points the frame does not
  // show (the wall behind the panel, the point behind the wall) keep their
  // flag 0, the panel and the wall beside it get 1.
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cloud[i].red, redOfPosition(1));
    const bool beside = std::abs(cloud[i].x) > 1.0 || std::abs(cloud[i].z) > 0.9;
    if (i == hidden || i == never) EXPECT_EQ(cloud[i].colorFlag, 0);
    if (beside || cloud[i].y < 3.0) EXPECT_EQ(cloud[i].colorFlag, 1);
  }

  const FramePoseList all = {poseAt(1.0, Eigen::Vector3d::Zero()), poseAt(3.0, Eigen::Vector3d(2, 0, 0)),
                             poseAt(2.0, Eigen::Vector3d(2, 0, 0))};
  colourUnseenPoints(cloud, all, all, {0, 10, 5}, {}, camera, video);
  EXPECT_EQ(cloud[hidden].red, redOfPosition(6));  // 2 s: nearer in time to the capture than 3 s
  EXPECT_EQ(cloud[hidden].colorFlag, 1);
  EXPECT_EQ(cloud[never].red, redOfPosition(1));  // no frame shows it: its own frame's colour stays
  EXPECT_EQ(cloud[never].colorFlag, 0);
  for (std::size_t i = 0; i < hidden; ++i)
    if (cloud[i].colorFlag == 1 && cloud[i].red != redOfPosition(1)) EXPECT_EQ(cloud[i].red, redOfPosition(6)) << i;
  ql::platform::win::setDebugOutputSink({});
}
