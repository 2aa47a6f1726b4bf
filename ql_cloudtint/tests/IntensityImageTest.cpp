/*
 * Tests how a coloured point cloud becomes an intensity image: points are turned into panorama
 * angles or projected through a fisheye lens, painted as pixels, and the gaps between them are
 * filled from neighbouring pixels. The helpers build small grey clouds whose labels tell the
 * points apart, and pure red marks pixels that no point has painted. The tests go from projection
 * through painting to hole filling, and the last one runs the whole chain on one record. The
 * fisheye projection and the hole filling are also compared with independent computations.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "IntensityImage.h"
#include "ql_test/PythonOracle.h"

using namespace cloudtint;

namespace {

// Equal channels let a test recognise a painted pixel by one grey value, and such a colour can
// never equal the red background. The label tells points apart that land on the same pixel.
pcl::PointXYZRGBL greyPoint(float x, float y, float z, std::uint8_t grey = 100, std::uint32_t label = 0) {
  pcl::PointXYZRGBL p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.r = p.g = p.b = grey;
  p.a = 255;
  p.label = label;
  return p;
}

MatchCloud cloudOf(const std::vector<pcl::PointXYZRGBL>& points) {
  MatchCloud cloud;
  for (const auto& p : points) cloud.push_back(p);
  return cloud;
}

// OpenCV stores blue first, so red is the third channel. The Scalar and the Vec3b must stay the
// same colour: images are created with the first, while hole filling and pixel comparisons use the
// second.
const cv::Scalar kRed(0, 0, 255, 0);
const cv::Vec3b kRedBgr(0, 0, 255);

cv::Mat redImage(int rows, int cols) { return cv::Mat(rows, cols, CV_8UC3, kRed); }

// xi = 0, no distortion, fx = fy = 1000, principal point at the middle of
// the second lens half: (0, 0, 1) lands on row 695, column 695.
cameraIntrinsics pinholeLens() {
  // For (0, 0, 1) the projection is just the principal point, column 7342 and row 1390. Taking off
  // the 5952 columns before the second half and halving gives (7342 - 5952) / 2 = 695 and 1390 / 2
  // = 695.
  cameraIntrinsics c;
  c.lens1.fx = c.lens1.fy = 1000.0;
  c.lens1.cx = 5952.0 + 1390.0;
  c.lens1.cy = 1390.0;
  return c;
}

// Equal lower and upper bounds make inRange an exact comparison, so a nearly red pixel is not
// counted.
int backgroundCount(const cv::Mat& image) {
  cv::Mat red;
  cv::inRange(image, kRed, kRed, red);
  return cv::countNonZero(red);
}

}  // namespace

TEST(IntensityImage, PanoramaPixelsOfTheAxes) {
  struct Case {
    const char* name;
    float x, y, z;
    PixelPair expected;  // row, column
  };
  // The 5760 columns cover a full turn that starts at +y and grows towards +x, and the rows run
  // from straight up at 0 to straight down at 2880. So (-1, 1, 0) is seven eighths of a turn, 5760
  // * 7 / 8 = 5040, and 45 degrees up is 2880 * 45 / 180 = 720. Straight up and straight down have
  // y = 0 as well, hence their column 1440.
  const Case cases[] = {
      {"+x: y = 0 gives a quarter turn", 1, 0, 0, {1440, 1440}},
      {"-y: t = -0 plus pi", 0, -1, 0, {1440, 2880}},
      {"+y", 0, 1, 0, {1440, 0}},
      {"-x", -1, 0, 0, {1440, 4320}},
      {"x < 0, y > 0 adds a full turn", -1, 1, 0, {1440, 5040}},
      {"x > 0, y < 0", 1, -1, 0, {1440, 2160}},
      {"straight up", 0, 0, 1, {0, 1440}},
      {"straight down", 0, 0, -1, {2880, 1440}},
      {"45 degrees up", 0, 1, 1, {720, 0}},
  };
  std::vector<pcl::PointXYZRGBL> points;
  for (const Case& c : cases) points.push_back(greyPoint(c.x, c.y, c.z));
  const std::vector<Eigen::Vector2d> angles = sphericalAngles(cloudOf(points));
  // Single-precision angles stored as doubles.
  EXPECT_EQ(angles[0].x(), static_cast<double>(1.5707963f));
  // 3.1415926f is the float just below the one nearest to pi, so a more exact constant, or angles
  // computed in double, would break this exact comparison.
  EXPECT_EQ(angles[1].x(), static_cast<double>(3.1415926f));
  const PixelList pixels = panoramaPixel(angles);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(pixels[i].row, cases[i].expected.row);
    EXPECT_EQ(pixels[i].col, cases[i].expected.col);
  }
}

TEST(IntensityImage, PointsThePanoramaDropsLeaveNoTrace) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The first point is 1e-5 * 5760 / 6.2832, about 0.009 columns, short of a full turn, and rounds
  // up to 5760, while the last column of the image is 5759. Row 2880 is likewise one past the last
  // row, 2879.
  const MatchCloud dropped = cloudOf({
      greyPoint(-1e-5f, 1, 0, 40),  // column 5760
      greyPoint(0, 0, -1, 50),      // row 2880
      greyPoint(nan, 1, 0, 60),
      greyPoint(1, 1, nan, 70),
  });
  // Guards the premise: if the rounding changed and gave a column inside the image, this point
  // would be painted and would no longer test the drop.
  ASSERT_EQ(panoramaPixel(sphericalAngles(dropped))[0].col, 5760);
  cv::Mat image = redImage(2880, 5760);
  PixelPointMap map = {{LinePixel{3, 4}, greyPoint(0, 0, 0)}};  // cleared
  projectCloudToImage(cameraIntrinsics{}, 0, 0, false, dropped, image, kRed, map);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(backgroundCount(image), 2880 * 5760);
}

TEST(IntensityImage, LaterPointPaintsEarlierPointKeepsTheMapEntry) {
  // Both on row 1440, column 1440; the third point elsewhere.
  const MatchCloud cloud = cloudOf({greyPoint(1, 0, 0, 30, 1), greyPoint(2, 0, 0, 90, 2), greyPoint(0, 1, 0, 7, 3)});
  cv::Mat image = redImage(2880, 5760);
  // Copying a cv::Mat copies only the header, so this one keeps looking at the old pixels.
  // Painting in place would lower its red count below.
  const cv::Mat shared = image;  // the image is recreated, not painted over
  PixelPointMap map;
  projectCloudToImage(cameraIntrinsics{}, 0, 0, false, cloud, image, kRed, map);
  EXPECT_EQ(image.at<cv::Vec3b>(1440, 1440), cv::Vec3b(90, 90, 90));
  EXPECT_EQ(image.at<cv::Vec3b>(1440, 0), cv::Vec3b(7, 7, 7));
  EXPECT_EQ(backgroundCount(shared), 2880 * 5760);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at(LinePixel{1440, 1440}).label, 1u);
  EXPECT_EQ(map.at(LinePixel{1440, 1440}).x, 1.0f);
  // LinePixel is column first and row second, the reverse of at<>(row, column): this key is the
  // pixel read above as (1440, 0).
  EXPECT_EQ(map.at(LinePixel{0, 1440}).label, 3u);
}

TEST(IntensityImage, FisheyeCentreAndPointsBehindTheLens) {
  // Without a side test, (0, 0, -1) lands on the same pixel as (0, 0, 1).
  const MatchCloud cloud = cloudOf({greyPoint(0, 0, 1, 50, 1), greyPoint(0, 0, -1, 90, 2)});
  cv::Mat image = redImage(2780, 2780);
  PixelPointMap map;
  // Without xi the projection depends on x / z and y / z alone. Both are 0 for either point, so
  // the sign of z is lost and the two points share a pixel.
  projectCloudToImage(pinholeLens(), 0, 0, true, cloud, image, kRed, map);
  EXPECT_EQ(image.at<cv::Vec3b>(695, 695), cv::Vec3b(90, 90, 90));
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at(LinePixel{695, 695}).label, 1u);
  // The offsets move the pixel by their whole value before truncation.
  const PixelPair shifted = fisheyePixel(pinholeLens(), 100.5, -4.75, cloud[0]);
  // The offsets are subtracted: 695 - 100.5 = 594.5 and 695 + 4.75 = 699.75. Rounding instead of
  // truncating would turn the row into 700.
  EXPECT_EQ(shifted.col, 594);
  EXPECT_EQ(shifted.row, 699);
}

TEST(IntensityImage, FisheyeAgreesWithOpenCvOmnidir) {
  // The lens values and offsets are repeated by hand in the Python script below, so a change has
  // to be made in both places.
  cameraIntrinsics camera;
  cameraLensBlock& l = camera.lens1;
  l.xi = 1.35;
  l.fx = 1620.5;
  l.fy = 1618.25;
  l.cx = 5952 + 2870.3;
  l.cy = 2885.7;
  l.k1 = -0.061;
  l.k2 = 0.0123;
  l.p1 = 3.1e-4;
  l.p2 = -2.2e-4;
  const double offsetX = 37.5, offsetY = 12.25;
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f), depth(0.05f, 1.0f);
  std::vector<float> xyz;
  MatchCloud cloud;
  for (int i = 0; i < 500; ++i) {
    // z stays between 0.15 and 3, in front of the lens, while x and y reach 3 and so give steep
    // rays too. Which draw becomes which coordinate is up to the compiler, but the saved values
    // are taken from the cloud itself, so both sides see the same points.
    cloud.push_back(greyPoint(3 * u(rng), 3 * u(rng), 3 * depth(rng)));
    xyz.insert(xyz.end(), {cloud.back().x, cloud.back().y, cloud.back().z});
  }
  ql_test::PythonOracle oracle;
  // The stream is a temporary that closes at the end of this statement, so the file is complete
  // before Python reads it.
  std::ofstream(oracle.path("xyz"), std::ios::binary)
      .write(reinterpret_cast<const char*>(xyz.data()), std::streamsize(xyz.size() * sizeof(float)));
  ASSERT_EQ(oracle.run(R"(import numpy as np, cv2
P = np.fromfile('xyz', dtype=np.float32).astype(np.float64).reshape(1, -1, 3)
K = np.array([[1620.5, 0, 5952 + 2870.3], [0, 1618.25, 2885.7], [0, 0, 1]], dtype=np.float64)
D = np.array([[-0.061, 0.0123, 3.1e-4, -2.2e-4]], dtype=np.float64)
img, _ = cv2.omnidir.projectPoints(P, np.zeros(3), np.zeros(3), K, 1.35, D)
img = img.reshape(-1, 2)
np.stack([(img[:, 0] - 5952) * 0.5 - 37.5, img[:, 1] * 0.5 - 12.25], 1).astype(np.float64).tofile('uv')
)"),
            0)
      << oracle.log();
  std::vector<double> uv(2 * cloud.size());
  std::ifstream(oracle.path("uv"), std::ios::binary)
      .read(reinterpret_cast<char*>(uv.data()), std::streamsize(uv.size() * sizeof(double)));
  int far = 0, inFrame = 0;
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    const PixelPair p = fisheyePixel(camera, offsetX, offsetY, cloud[i]);
    // The oracle keeps fractions while fisheyePixel cuts to whole pixels, so a correct result can
    // differ by almost one.
    far += std::abs(p.col - uv[2 * i]) > 1.0 || std::abs(p.row - uv[2 * i + 1]) > 1.0;
    inFrame += p.row >= 0 && p.row < 2780 && p.col >= 0 && p.col < 2780;
  }
  EXPECT_EQ(far, 0);
  // Agreement far outside the 2780 x 2780 frame would say little, so more than 400 of the 500
  // points have to land inside it.
  EXPECT_GT(inFrame, 400);
}

TEST(IntensityImage, ImageSmallerThanTheModelLosesOnlyPointsBeyondIt) {
  // (0, 1, 0.05) lands near row 1394, column 0 of the panorama, inside a
  // 100 x 1500 image; (1, 0, 0) at column 1440 lies beyond it.
  const MatchCloud panorama = cloudOf({greyPoint(1, 0, 0, 10), greyPoint(0, 1, 0.05f, 20), greyPoint(1, 0, -1, 30)});
  // There are 16 rows to a degree, and atan(0.05) is 2.86 degrees, so the second point lies 45.8
  // rows above 1440, at about 1394.2.
  cv::Mat image = redImage(1500, 100);
  PixelPointMap map;
  projectCloudToImage(cameraIntrinsics{}, 0, 0, false, panorama, image, kRed, map);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->second.r, 20);
  EXPECT_EQ(backgroundCount(image), 1500 * 100 - 1);
  // Fisheye: (0, 0, 1) at row and column 695 lies outside a 600 x 600 image.
  image = redImage(600, 600);
  // The second point is 1000 * -0.5 / 2 = -250 pixels from the centre in both directions, so 695 -
  // 250 = 445. The map still holds the panorama's entry at this call, so a size of 1 also shows
  // that it was emptied.
  projectCloudToImage(pinholeLens(), 0, 0, true, cloudOf({greyPoint(0, 0, 1), greyPoint(-0.5f, -0.5f, 1)}), image,
                      kRed, map);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->first, (LinePixel{445, 445}));
  cv::Mat grey(10, 10, CV_8UC1);
  EXPECT_THROW(projectCloudToImage(cameraIntrinsics{}, 0, 0, false, panorama, grey, kRed, map),
               std::invalid_argument);
}

TEST(IntensityImage, HoleFillingShrinksHolesOnePixelPerPassAndSparesTheBorder) {
  struct Case {
    const char* name;
    cv::Rect hole;
    int passes;
    int leftOver;  // background pixels after the passes
  };
  // Each pass takes one pixel off every side of an inner hole: a side of 20 becomes 20 - 2 * 4 =
  // 12 after four passes, and a side of 8 reaches 0. The border hole covers column 0, rows 5 to 7,
  // and keeps its 3 pixels.
  const Case cases[] = {
      {"single pixel", {20, 20, 1, 1}, 1, 0},
      {"20 x 20 after one pass", {10, 10, 20, 20}, 1, 18 * 18},
      {"20 x 20 after four passes", {10, 10, 20, 20}, 4, 12 * 12},
      {"8 pixels wide closes in four passes", {10, 10, 8, 8}, 4, 0},
      {"border pixels never change", {0, 5, 1, 3}, 4, 3},
      {"no pass", {10, 10, 3, 3}, 0, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat source(40, 40, CV_8UC3, cv::Scalar(100, 100, 100));
    source(c.hole).setTo(kRed);
    const cv::Mat before = source.clone();
    cv::Mat target;
    fillBackgroundHoles(source, target, kRedBgr, c.passes);
    EXPECT_EQ(cv::norm(source, before, cv::NORM_INF), 0.0);
    EXPECT_EQ(backgroundCount(target), c.leftOver);
    // The remainder has to sit in the middle: the hole began at 10 and lost 4 pixels on that side,
    // so it spans 14 to 25. Only the four-pass case on the 20 x 20 hole has this leftOver value.
    if (c.leftOver == 12 * 12) EXPECT_EQ(backgroundCount(target(cv::Rect(14, 14, 12, 12))), 144);
    // A filled centre of exactly 100 shows that red neighbours stay out of the mean, as they would
    // tint it.
    EXPECT_EQ(target.at<cv::Vec3b>(c.hole.y + c.hole.height / 2, c.hole.x + c.hole.width / 2),
              c.leftOver == 0 ? cv::Vec3b(100, 100, 100) : kRedBgr);
  }
}

TEST(IntensityImage, HoleFillingTruncatesTheMeanAndSkipsAnEmptySource) {
  cv::Mat source(3, 3, CV_8UC3, cv::Scalar(100, 10, 1));
  // The centre has three raised neighbours in row 0, one in column 0 and four plain ones, so the
  // means are 100.5, 10.5 and 1.5. Rounding halves to even would also give 100 and 10, but 2 in
  // the last channel, which tells the two apart.
  source.row(0).setTo(cv::Scalar(101, 11, 2));
  source.at<cv::Vec3b>(1, 0) = cv::Vec3b(101, 11, 2);
  source.at<cv::Vec3b>(1, 1) = kRedBgr;
  cv::Mat target;
  fillBackgroundHoles(source, target, kRedBgr, 1);
  // Four neighbours one higher and four not: x.5 truncates down.
  EXPECT_EQ(target.at<cv::Vec3b>(1, 1), cv::Vec3b(100, 10, 1));
  cv::Mat untouched(2, 2, CV_8UC3, cv::Scalar(5, 6, 7));
  fillBackgroundHoles(cv::Mat(), untouched, kRedBgr, 4);
  EXPECT_EQ(untouched.at<cv::Vec3b>(1, 1), cv::Vec3b(5, 6, 7));
}

TEST(IntensityImage, HoleFillingAgreesWithThePassByPassDefinitionOnScatteredPoints) {
  // Scattered colours close to the background, so that some means equal the
  // background colour and those pixels stay holes for the next pass; the
  // reference takes a snapshot of the whole image in every pass.
  const cv::Vec3b background(100, 100, 100);
  const auto reference = [&](cv::Mat image, int passes) {
    for (int pass = 0; pass < passes; ++pass) {
      // Reading neighbours from the image being written would let a colour run along the scan
      // direction through a whole hole in a single pass.
      const cv::Mat before = image.clone();
      for (int r = 1; r < image.rows - 1; ++r)
        for (int c = 1; c < image.cols - 1; ++c) {
          if (before.at<cv::Vec3b>(r, c) != background) continue;
          int sum[3] = {0, 0, 0}, count = 0;
          for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
              const cv::Vec3b v = before.at<cv::Vec3b>(r + dr, c + dc);
              if (v == background) continue;
              for (int ch = 0; ch < 3; ++ch) sum[ch] += v[ch];
              ++count;
            }
          // Without a coloured neighbour the mean would be 0 / 0, so the pixel stays a hole.
          if (count == 0) continue;
          // The cast truncates, so neighbours 100 and 101 give 100. When that happens in all three
          // channels, the pixel equals the background and is treated as a hole again in the next
          // pass.
          for (int ch = 0; ch < 3; ++ch)
            image.at<cv::Vec3b>(r, c)[ch] = static_cast<uchar>(static_cast<float>(sum[ch]) / static_cast<float>(count));
        }
    }
    return image;
  };
  std::mt19937 random(7);
  for (const double share : {0.02, 0.3, 0.8}) {
    cv::Mat source(37, 53, CV_8UC3, cv::Scalar(100, 100, 100));
    std::bernoulli_distribution coloured(share);
    // A drawn colour can be (100, 100, 100) itself, one of 27 combinations, and then counts as
    // background like an unpainted pixel.
    std::uniform_int_distribution<int> value(99, 101);
    for (int r = 0; r < source.rows; ++r)
      for (int c = 0; c < source.cols; ++c)
        if (coloured(random)) source.at<cv::Vec3b>(r, c) = cv::Vec3b(value(random), value(random), value(random));
    for (const int passes : {1, 2, 4, 9}) {
      SCOPED_TRACE("share " + std::to_string(share) + ", " + std::to_string(passes) + " passes");
      cv::Mat target;
      fillBackgroundHoles(source, target, background, passes);
      EXPECT_EQ(cv::norm(target, reference(source, passes), cv::NORM_INF), 0.0);
    }
  }
}

TEST(IntensityImage, RenderMovesTheCloudByTheCorrectionAndRebuildsEverything) {
  PtsIntensityandImageMatchParam record;
  record.cameraImage = cv::Mat(2880, 5760, CV_8UC3, cv::Scalar(1, 2, 3));
  // Two points two columns apart on row 1440 once turned a quarter about z,
  // so that +x goes to +y (column 0) and the gap column 1 gets filled.
  const float step = static_cast<float>(6.2831852 / 5760.0);
  // One column is one step. With a = 2 * step, the quarter turn takes (cos a, -sin a) to (sin a,
  // cos a), whose angle from +y towards +x is a, hence column 2.
  record.cloudInCamera = cloudOf({greyPoint(1, 0, 0, 40, 7), greyPoint(std::cos(2 * step), -std::sin(2 * step), 0, 80, 8)});
  record.correction.topLeftCorner<3, 3>() = Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  // Without a height shift both points stay at z = 0 and so on row 1440.
  record.correction(2, 3) = 0.0;
  // A leftover entry, which the size check of 2 below would expose if the map were not rebuilt.
  record.pixelToPoint[LinePixel{9, 9}] = greyPoint(0, 0, 0);
  record.renderIntensityImage();
  ASSERT_EQ(record.renderImage.size(), record.cameraImage.size());
  ASSERT_EQ(record.cloudCorrected.size(), 2u);
  EXPECT_NEAR(record.cloudCorrected[0].x, 0.0f, 1e-6f);
  EXPECT_NEAR(record.cloudCorrected[0].y, 1.0f, 1e-6f);
  EXPECT_EQ(record.cloudCorrected[1].label, 8u);
  EXPECT_EQ(record.cloudCorrected[1].r, 80);
  ASSERT_EQ(record.pixelToPoint.size(), 2u);
  EXPECT_EQ(record.pixelToPoint.at(LinePixel{0, 1440}).label, 7u);
  EXPECT_EQ(record.pixelToPoint.at(LinePixel{2, 1440}).label, 8u);
  // renderImage keeps the gap red, while intensityImage has it filled with the mean of its two
  // coloured neighbours, (40 + 80) / 2 = 60.
  EXPECT_EQ(record.renderImage.at<cv::Vec3b>(1440, 1), kRedBgr);
  EXPECT_EQ(record.intensityImage.at<cv::Vec3b>(1440, 1), cv::Vec3b(60, 60, 60));
  EXPECT_EQ(record.intensityImage.at<cv::Vec3b>(1440, 0), cv::Vec3b(40, 40, 40));
  EXPECT_EQ(backgroundCount(record.renderImage), 2880 * 5760 - 2);
  // The camera image gives only the size.
  EXPECT_EQ(record.cameraImage.at<cv::Vec3b>(0, 0), cv::Vec3b(1, 2, 3));
}
