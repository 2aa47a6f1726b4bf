/*
 * Tests the way from a picture to edge pixels with gradients: segments are detected, turned into
 * pixels, judged by the mean colours two and three pixels to either side, and kept only if they
 * are long enough, have enough contrast and do not border on red. The result is a pixel list, in
 * which a pixel can occur twice, and a map of attributes, in which it has one entry. The steps are
 * first tested one by one on simple pictures whose values can be worked out by hand, then
 * together. The detector is also compared with OpenCV called from Python.
 */
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "LineFeatures.h"
#include "ql_test/PythonOracle.h"

using namespace cloudtint;

namespace {

// Rows above `edgeRow` in `top`, the rest in `bottom` (blue, green, red).
cv::Mat twoTone(const cv::Vec3b& top, const cv::Vec3b& bottom, int edgeRow = 100, cv::Size size = {200, 200}) {
  cv::Mat image(size, CV_8UC3, cv::Scalar(bottom[0], bottom[1], bottom[2]));
  // The end of rowRange is exclusive, so edgeRow itself is the first row in the bottom colour.
  image.rowRange(0, edgeRow).setTo(cv::Scalar(top[0], top[1], top[2]));
  return image;
}

LineImage lineImage(const cv::Mat& image, float length, float contrast, float zoom = 1.0f) {
  LineImage source;
  source.image = image;
  source.lineLengthThreshold = length;
  source.deltaRgbThreshold = contrast;
  source.zoomOutFactor = zoom;
  return source;
}

// Both ends are included: row(50, 11, 30) holds 20 pixels.
LinePixelList row(int y, int fromX, int toX) {
  LinePixelList pixels;
  for (int x = fromX; x <= toX; ++x) pixels.push_back(LinePixel{x, y});
  return pixels;
}

LinePixelList concat(LinePixelList a, const LinePixelList& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Dark and bright differ by 140 in each channel, the figure from which the contrasts and gradients
// below are worked out.
const cv::Vec3b kDark(60, 60, 60), kBright(200, 200, 200), kRedPixel(0, 0, 255), kNearRed(20, 20, 230);

}  // namespace

TEST(LineFeatures, RasteriseClipsAndRoundsHalvesAwayFromZero) {
  struct Case {
    const char* name;
    LineSegment segment;
    LinePixelList expected;
  };
  // The segment is walked in steps and each point reached is rounded. From (0.5, 0.5) to (2.5,
  // 0.5) the points are x = 1.5 and 2.5 at y = 0.5, giving (2, 1) and (3, 1); rounding halves to
  // even would give (2, 0) twice. The rectangle's last column is 99, which is where the leaving
  // segment stops.
  const Case cases[] = {
      {"inside: the first point is not emitted", {10, 50, 30, 50}, row(50, 11, 30)},
      {"entering: starts one step after the first inside point", {-5, 10, 10, 10}, row(10, 1, 10)},
      {"leaving: stops at the first outside point", {90, 10, 110, 10}, row(10, 91, 99)},
      {"halves round away from zero", {0.5f, 0.5f, 2.5f, 0.5f}, {{2, 1}, {3, 1}}},
      {"diagonal steps of at most one pixel", {0, 0, 3, 1.5f}, {{1, 1}, {2, 1}, {3, 2}}},
      {"a single point gives nothing", {5, 5, 5, 5}, {}},
      {"wholly outside", {-9, -9, -1, -1}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rasteriseSegment(c.segment, cv::Rect(0, 0, 100, 100)), c.expected);
  }
}

TEST(LineFeatures, SidesLieTwoAndThreePixelsAlongTheNormal) {
  LinePixelList plus, minus;
  // For a segment running to the right, plus is the side with the larger y, which is below the
  // line in the picture. The nearer row comes first in each list.
  sampleLineSides(cv::Size(100, 100), LineSegment(10, 50, 30, 50), 2, 3, plus, minus);
  EXPECT_EQ(plus, concat(row(52, 11, 30), row(53, 11, 30)));
  EXPECT_EQ(minus, concat(row(48, 11, 30), row(47, 11, 30)));
  // Reversed, the sides swap; beside the top border one side is empty.
  plus.clear();
  minus.clear();
  // Running to the left, the segment has plus above it at rows -1 and -2, outside the image, and
  // minus below it at rows 3 and 4: two rows of 20 pixels.
  sampleLineSides(cv::Size(100, 100), LineSegment(30, 1, 10, 1), 2, 3, plus, minus);
  EXPECT_TRUE(plus.empty());
  EXPECT_EQ(minus.size(), 40u);
  EXPECT_EQ(minus.front().y, 3);
}

TEST(LineFeatures, MeanColourAndCentroidReadColumnXRowY) {
  cv::Mat image(3, 5, CV_8UC3, cv::Scalar(0, 0, 0));
  // A LinePixel is (column, row) while at<> takes (row, column), so {3, 1} has to read this pixel.
  // The blue mean is (10 + 11) / 2 = 10.5, so the result must not be cut to whole bytes.
  image.at<cv::Vec3b>(1, 3) = cv::Vec3b(10, 20, 30);
  image.at<cv::Vec3b>(2, 0) = cv::Vec3b(11, 40, 90);
  const LinePixelList pixels = {{3, 1}, {0, 2}};
  EXPECT_TRUE(meanColour(image, pixels).isApprox(Eigen::Vector3f(10.5f, 30.0f, 60.0f)));
  EXPECT_TRUE(pixelCentroid(pixels).isApprox(Eigen::Vector2f(1.5f, 1.5f)));
}

TEST(LineFeatures, SegmentAcceptanceAndGradientDirection) {
  struct Case {
    const char* name;
    cv::Vec3b top, bottom;
    LineSegment segment;
    float length, contrast;
    int gradientSign;  // sign of the gradient's y; 0: refused
  };
  // Around row 100 the sides are rows 97, 98 and 102, 103, each of one pure tone, so the contrast
  // is 140 * sqrt(3) = 242.5, just under the threshold of 243. From x = 20 to 22 there are two
  // pixels, times two rows, which makes four per side; up to 23 there are six. On row 1 the upper
  // side falls outside the image. The red cases use thresholds the segment easily meets, so only
  // the colour can refuse them.
  const Case cases[] = {
      {"dark above, bright below points down", kDark, kBright, {20, 100, 80, 100}, 10, 50, 1},
      {"bright above, dark below points up", kBright, kDark, {20, 100, 80, 100}, 10, 50, -1},
      {"the segment's direction does not matter", kDark, kBright, {80, 100, 20, 100}, 10, 50, 1},
      {"contrast below the threshold", kDark, kBright, {20, 100, 80, 100}, 10, 243, 0},
      {"red above whatever the contrast", kRedPixel, kBright, {20, 100, 80, 100}, 10, 0, 0},
      {"near-red below whatever the contrast", kBright, kNearRed, {20, 100, 80, 100}, 10, 0, 0},
      // Truncated ends (10, 100)-(30, 100): length 20, though 19.1 as floats.
      {"exactly the length threshold", kDark, kBright, {10.9f, 100, 30, 100}, 20, 0, 1},
      {"one pixel short of the length threshold", kDark, kBright, {10.9f, 100, 30, 100}, 21, 0, 0},
      {"four pixels per side are too few", kDark, kBright, {20, 100, 22, 100}, 0, 0, 0},
      {"six pixels per side are enough", kDark, kBright, {20, 100, 23, 100}, 0, 0, 1},
      {"no side beyond the image border", kDark, kBright, {20, 1, 80, 1}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineFeatureSet features;
    features.pixels = {{1, 1}};  // replaced, not appended to
    featuresFromSegments(lineImage(twoTone(c.top, c.bottom), c.length, c.contrast), {c.segment}, features);
    if (c.gradientSign == 0) {
      EXPECT_TRUE(features.pixels.empty());
      EXPECT_TRUE(features.attributesByPixel.empty());
      // The checks below read the first pixel and its attributes, which a refused segment does not
      // have.
      continue;
    }
    ASSERT_FALSE(features.pixels.empty());
    EXPECT_EQ(features.pixels, rasteriseSegment(c.segment, cv::Rect(0, 0, 200, 200)));
    const LineWorkspace& a = features.attributesByPixel.at(features.pixels.front());
    EXPECT_EQ(a.pixel, features.pixels.front());
    // Contrast (200 - 60) in each channel; gradient 0.2 x contrast along y.
    EXPECT_NEAR(a.contrast, 140.0f * std::sqrt(3.0f), 1e-3f);
    // The gradient has length 0.2 * 242.5 = 48.5 and points from the dark side to the bright one.
    EXPECT_NEAR(a.gradient.y(), c.gradientSign * 0.2f * a.contrast, 1e-3f);
    EXPECT_EQ(a.gradient.x(), 0.0f);
    EXPECT_EQ(a.gradient.z(), 0.0f);
  }
}

TEST(LineFeatures, CrossingPixelOccursTwiceAndKeepsTheFirstSegment) {
  // Brighter below row 100 and right of column 50: both edges have contrast.
  cv::Mat image(200, 200, CV_8UC3, cv::Scalar(60, 60, 60));
  // The quarters end up as 60 at the top left, 130 at the top right and bottom left, and 200 at
  // the bottom right. Crossing either edge thus changes each channel by 70, a contrast of 70 *
  // sqrt(3) = 121.
  image.rowRange(100, 200).setTo(cv::Scalar(130, 130, 130));
  image.colRange(50, 200) += cv::Scalar(70, 70, 70);
  LineFeatureSet features;
  featuresFromSegments(lineImage(image, 10, 50), {{20, 100, 80, 100}, {50, 70, 50, 130}}, features);
  // Each segment gives 60 pixels, its start being left out. The shared crossing counts twice here
  // but once in the map, hence 119 there.
  ASSERT_EQ(features.pixels.size(), 120u);
  const LinePixel crossing{50, 100};
  EXPECT_EQ(std::count(features.pixels.begin(), features.pixels.end(), crossing), 2);
  EXPECT_EQ(features.attributesByPixel.size(), 119u);
  const Eigen::Vector3f& atCrossing = features.attributesByPixel.at(crossing).gradient;
  // The horizontal segment comes first in the list and its gradient points straight down. Had the
  // vertical one overwritten the entry, x would be positive.
  EXPECT_EQ(atCrossing.x(), 0.0f);
  EXPECT_GT(atCrossing.y(), 0.0f);
  const Eigen::Vector3f& onVertical = features.attributesByPixel.at(LinePixel{50, 80}).gradient;
  EXPECT_GT(onVertical.x(), 0.0f);
  EXPECT_NEAR(onVertical.y(), 0.0f, 1e-6f);
}

TEST(LineFeatures, ExtractFindsTheEdgeOfAShrunkImage) {
  // Dark above row 150, bright below, on a 400 x 300 image shrunk by 2.
  LineFeatureSet features;
  extractLineFeatures(lineImage(twoTone(kDark, kBright, 150, {400, 300}), 100, 100, 2.0f), features);
  ASSERT_GT(features.pixels.size(), 300u);
  for (const LinePixel& p : features.pixels) {
    // The edge is at row 75 of the shrunk picture, where one pixel stands for two rows of the
    // original, so the tolerance is one shrunk pixel.
    EXPECT_NEAR(p.y, 150, 2);
    const Eigen::Vector3f& g = features.attributesByPixel.at(p).gradient;
    // An accepted segment has a contrast of at least 100, and the gradient is 0.2 times the
    // contrast.
    EXPECT_GT(g.y(), 20.0f);
    EXPECT_LT(std::abs(g.x()), 1.0f);
  }
}

TEST(LineFeatures, ExtractRefusesWrongImagesAndZoomFactors) {
  struct Case {
    const char* name;
    cv::Mat image;
    float zoom;
    const char* typeInMessage;  // nullptr: OpenCV's error
  };
  const Case cases[] = {
      {"grey image", cv::Mat(50, 50, CV_8UC1, cv::Scalar(9)), 1.0f, "CV_8UC1"},
      {"float colour image", cv::Mat(50, 50, CV_32FC3, cv::Scalar(9, 9, 9)), 1.0f, "CV_32FC3"},
      {"four channels", cv::Mat(50, 50, CV_8UC4, cv::Scalar(9, 9, 9, 9)), 1.0f, "CV_8UC4"},
      {"no image", cv::Mat(), 1.0f, "empty"},
      {"zoom factor 0", twoTone(kDark, kBright), 0.0f, nullptr},
      {"negative zoom factor", twoTone(kDark, kBright), -2.0f, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineFeatureSet features;
    // cv::Exception does not derive from std::invalid_argument, so neither kind of refusal can
    // pass for the other.
    if (c.typeInMessage) {
      try {
        extractLineFeatures(lineImage(c.image, 0, 0, c.zoom), features);
        // Reached only when nothing was thrown; without it a missing exception would go unnoticed.
        ADD_FAILURE() << "not refused";
      } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.typeInMessage), std::string::npos) << e.what();
      }
    } else {
      EXPECT_THROW(extractLineFeatures(lineImage(c.image, 0, 0, c.zoom), features), cv::Exception);
    }
  }
}

TEST(LineFeatures, SegmentsEqualPythonOpenCvWithTheSameSettings) {
  // Shapes of several greys on a 301 x 203 picture, shrunk by 1.6 to 188 x 127.
  cv::Mat image(203, 301, CV_8UC3, cv::Scalar(40, 50, 60));
  cv::rectangle(image, cv::Rect(30, 20, 120, 80), cv::Scalar(180, 170, 160), cv::FILLED);
  cv::circle(image, cv::Point(220, 120), 50, cv::Scalar(230, 230, 230), cv::FILLED);
  cv::line(image, cv::Point(10, 190), cv::Point(290, 140), cv::Scalar(120, 200, 90), 5);
  // Has to match the 1.6 in the script. 203 / 1.6 = 126.875 rounds to 127, where cutting would
  // give 126 and so a different picture for the detector.
  const float zoom = 1.6f;
  ql_test::PythonOracle oracle;
  // PNG is lossless, so Python works on exactly the same pixels.
  ASSERT_TRUE(cv::imwrite(oracle.path("image.png").string(), image));
  ASSERT_EQ(oracle.run(R"(import numpy as np, cv2
zoom = np.float32(1.6)
img = cv2.imread('image.png')
size = [int(np.floor(np.float32(n) / zoom + np.float32(0.5))) for n in (img.shape[1], img.shape[0])]
grey = cv2.cvtColor(cv2.resize(img, tuple(size), interpolation=cv2.INTER_LINEAR), cv2.COLOR_BGR2GRAY)
lsd = cv2.createLineSegmentDetector(cv2.LSD_REFINE_ADV, 0.8, 0.6, 2.0, 22.5, 0, 0.7, 1024)
lines = lsd.detect(grey)[0]
lines = np.zeros((0, 4), np.float32) if lines is None else lines.reshape(-1, 4)
(lines * zoom).astype(np.float32).tofile('lines')
)"),
            0)
      << oracle.log();
  const std::vector<LineSegment> segments = detectLineSegments(lineImage(image, 0, 0, zoom));
  // The file holds four packed floats per segment, so its size gives the count. This needs
  // LineSegment to be exactly four floats without padding.
  std::vector<LineSegment> expected(std::filesystem::file_size(oracle.path("lines")) / sizeof(LineSegment));
  std::ifstream(oracle.path("lines"), std::ios::binary)
      .read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size() * sizeof(LineSegment)));
  // Keeps the test from passing because both sides found next to nothing.
  ASSERT_GT(expected.size(), 8u);
  ASSERT_EQ(segments.size(), expected.size());
  for (std::size_t i = 0; i < segments.size(); ++i)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(segments[i][k], expected[i][k], 1e-3f) << "segment " << i;
}
