/*
 * Checks the functions that copy or blend frame pixels into the points of a cloud, for outdoor,
 * indoor and fisheye frames and for the variants with motor records. Most tests send one point
 * through writeOne, which paints its pixel into a shared panorama, runs a writer and returns the
 * changed point, so a table row can state position, stored colour, flag and mode. Other tests
 * cover the top row search, the debug messages and the refusal of bad input. The panorama is
 * shared by all tests, so a test that paints a pixel has to put the background colour back.
 */
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <array>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "FrameColorWriters.h"
#include "platform_win/DebugOutput.h"

using namespace cloudtint;

namespace {

using Rgb = std::array<int, 3>;
using Writer = std::function<void(const PixelList&, const cv::Mat&, std::vector<ColoringPoint>&,
                                  const SelectedIndexList&, int)>;

// Rgb holds red, green, blue. The three channels of kPixel and of kBackground differ, so a writer
// that swaps channels gives a visibly wrong result; white is the colour that the writers treat as
// not yet coloured.
const Rgb kWhite = {255, 255, 255};
const Rgb kStored = {100, 100, 100};
const Rgb kPixel = {200, 0, 50};
const Rgb kBackground = {10, 20, 30};

// A panorama of one colour with single pixels set.
struct Frame {
  cv::Mat image;
  explicit Frame(int rows = 2880, int cols = 5760)
      : image(rows, cols, CV_8UC3, cv::Scalar(kBackground[2], kBackground[1], kBackground[0])) {}
  Frame& set(PixelPair at, const Rgb& rgb) {
    // OpenCV frames store blue first, so the order is reversed here and in the constructor.
    image.at<cv::Vec3b>(at.row, at.col) = cv::Vec3b(uchar(rgb[2]), uchar(rgb[1]), uchar(rgb[0]));
    return *this;
  }
};

// One panorama for the whole test program: a fresh 50 MB image per case
// would cost more than everything else.
Frame& sharedPanorama() {
  static Frame frame;
  return frame;
}

ColoringPoint point(const Rgb& rgb, int flag) {
  ColoringPoint p;
  p.red = rgb[0];
  p.green = rgb[1];
  p.blue = rgb[2];
  p.colorFlag = flag;
  return p;
}

Rgb rgbOf(const ColoringPoint& p) { return {p.red, p.green, p.blue}; }

// One point at `at` in a frame whose pixel there is `pixel`; extra pixels
// (with points of their own, coloured kStored) set the frame's top row m.
ColoringPoint writeOne(const Writer& writer, PixelPair at, const Rgb& stored, int flag, const Rgb& pixel, int mode,
                       const std::vector<PixelPair>& others = {}) {
  // The point under test is entry 0 of the cloud, the pixel list and the index list. Each extra
  // pixel adds one entry to all three, so they stay equally long; the extra pixels keep the
  // background colour.
  Frame& frame = sharedPanorama();
  frame.set(at, pixel);
  std::vector<ColoringPoint> cloud = {point(stored, flag)};
  PixelList pixels = {at};
  SelectedIndexList indices = {0};
  for (const PixelPair& o : others) {
    cloud.push_back(point(kStored, 1));
    pixels.push_back(o);
    // The size is taken before the push, so the first extra point gets index 1, its place in the
    // cloud.
    indices.push_back(static_cast<std::int32_t>(indices.size()));
  }
  writer(pixels, frame.image, cloud, indices, mode);
  // The frame outlives this call, and a pixel left behind would be seen by later cases.
  frame.set(at, kBackground);
  return cloud[0];
}

// Wrapping the functions in one std::function type lets the case tables refer to any writer by
// pointer.
const Writer kOutdoor = applyFrameColorsOutdoor;
const Writer kOutdoorMotor = applyFrameColorsOutdoorMotor;
const Writer kIndoor = applyFrameColorsIndoor;
const Writer kIndoorMotor = applyFrameColorsIndoorMotor;
// The fisheye writer takes a bool where the others take an int mode, so any non-zero mode stands
// for fisheye here.
const Writer kFisheye = [](const PixelList& px, const cv::Mat& f, std::vector<ColoringPoint>& c,
                           const SelectedIndexList& i, int mode) { applyFrameColorsFisheye(px, f, c, i, mode != 0); };

struct DebugCapture {
  std::string text;
  DebugCapture() {
    // The sink keeps a pointer to this object, so the destructor has to remove it before the text
    // is gone. The "|" after each message shows where one ends, so the number of messages is
    // tested as well.
    ql::platform::win::setDebugOutputSink([this](const std::string& t) { text += t + "|"; });
  }
  ~DebugCapture() { ql::platform::win::setDebugOutputSink({}); }
};

}  // namespace

// The result is stored * (1 - B) + pixel * B, with the fraction cut off: B 0.25 gives 75 + 12.5 =
// 87.5 for blue, stored as 87. The expected weights fit ramps of 500 pixels: column 1690 gives
// (1690 - 1440) / 500 = 0.5, column 4195 gives (4320 - 4195) / 500 = 0.25, and row 2250 gives
// (2500 - 2250) / 500 = 0.5. In the corner the two weights multiply to 0.25.
TEST(FrameColorWriters, OutdoorBlendWeights) {
  struct Case {
    const char* name;
    PixelPair at;
    Rgb expected;  // stored (100, 100, 100), pixel (200, 0, 50)
  };
  const Case cases[] = {
      {"left band B 0.5", {1000, 1690}, {150, 50, 75}},
      {"bottom band B 0.5", {2250, 2880}, {150, 50, 75}},
      {"bottom-left corner B 0.25", {2250, 1690}, {125, 75, 87}},
      {"r 2000, c 1940: first rule, B 1", {2000, 1940}, kPixel},
      {"r 2000, c 2500: third rule, B 1", {2000, 2500}, kPixel},
      {"right band B 0.25", {100, 4195}, {125, 75, 87}},
      {"middle B 1", {1000, 2880}, kPixel},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColoringPoint p = writeOne(kOutdoor, c.at, kStored, 0, kPixel, 3);
    EXPECT_EQ(rgbOf(p), c.expected);
    EXPECT_EQ(p.colorFlag, 1);
  }
  // With motor records the bands sit 70 rows higher: r 2180, c 2880 gives B 0.5.
  EXPECT_EQ(rgbOf(writeOne(kOutdoorMotor, {2180, 2880}, kStored, 0, kPixel, 1)), (Rgb{150, 50, 75}));
}

// Flag 1 marks a point as done and 0 leaves it open. The plain outdoor window covers rows up to
// 2399 and columns 1440 to 4959; outside it the flag is cleared even for a coloured point, while
// the blend modes and the indoor writer leave such a point alone.
TEST(FrameColorWriters, WhitePointsAndWindowsOfThePanoramaWriters) {
  struct Case {
    const char* name;
    const Writer* writer;
    PixelPair at;
    Rgb stored;
    int flag;
    Rgb pixel;
    int mode;
    Rgb expectedColor;
    int expectedFlag;
  };
  // Two different tests for white appear here. Outside the window, the indoor motor writer opens a
  // point whose channels add up to more than 700: 234 + 234 + 233 = 701 is opened, 700 is not.
  // Inside the blend window a white pixel leaves a point of (250, 250, 250) closed, although its
  // sum is 750, and opens a point that is exactly white.
  const Case cases[] = {
      {"outdoor blend colours a white point but leaves it open", &kOutdoor, {1000, 2000}, kWhite, 1, kPixel, 2, kPixel, 0},
      {"motor writer closes it", &kOutdoorMotor, {1000, 2000}, kWhite, 0, kPixel, 2, kPixel, 1},
      {"outdoor plain: inside takes the pixel", &kOutdoor, {2399, 4959}, kStored, 0, kPixel, 0, kPixel, 1},
      {"outdoor plain: right of the window", &kOutdoor, {100, 4960}, kStored, 1, kPixel, 0, kStored, 0},
      {"outdoor plain: below the window", &kOutdoor, {2400, 2000}, kWhite, 1, kPixel, 0, kWhite, 0},
      {"outdoor plain: left of the window", &kOutdoor, {100, 1439}, kStored, 1, kPixel, 0, kStored, 0},
      {"outdoor blend: outside, white point", &kOutdoor, {2500, 2000}, kWhite, 1, kPixel, 1, kWhite, 0},
      {"outdoor blend: outside, coloured point left", &kOutdoor, {100, 4320}, kStored, 1, kPixel, 1, kStored, 1},
      {"motor plain: window ends at 4319", &kOutdoorMotor, {100, 4320}, kStored, 1, kPixel, 0, kStored, 0},
      {"indoor plain: white pixel", &kIndoor, {100, 2000}, kStored, 1, kWhite, 0, kStored, 0},
      {"indoor plain: outside, white point", &kIndoor, {100, 5000}, kWhite, 1, kPixel, 0, kWhite, 0},
      {"indoor plain: outside, coloured point left", &kIndoor, {100, 5000}, kStored, 1, kPixel, 0, kStored, 1},
      {"indoor motor plain: outside, nearly white", &kIndoorMotor, {100, 4400}, {234, 234, 233}, 1, kPixel, 0, {234, 234, 233}, 0},
      {"indoor motor plain: outside, sum 700 left", &kIndoorMotor, {100, 4400}, {234, 233, 233}, 1, kPixel, 0, {234, 233, 233}, 1},
      // No pixel in the window: the top row m is 2147483647.
      {"indoor blend without a top row: outside, coloured point left", &kIndoor, {100, 4400}, kStored, 1, kPixel, 1, kStored, 1},
      {"indoor motor blend without a top row: white point opened", &kIndoorMotor, {100, 4400}, kWhite, 1, kPixel, 1, kWhite, 0},
      {"indoor blend: white point, white pixel", &kIndoor, {1000, 2000}, kWhite, 1, kWhite, 1, kWhite, 0},
      {"indoor blend: white point takes the pixel", &kIndoorMotor, {1000, 2000}, kWhite, 0, kPixel, 1, kPixel, 1},
      {"indoor blend: white pixel keeps the stored colour", &kIndoor, {1000, 2000}, kStored, 0, kWhite, 1, kStored, 1},
      {"indoor motor blend: white pixel keeps the stored colour", &kIndoorMotor, {1000, 2000}, kStored, 0, kWhite, 1, kStored, 1},
      {"indoor blend: white pixel over a nearly white point", &kIndoor, {1000, 2880}, {250, 250, 250}, 1, kWhite, 1, {250, 250, 250}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ColoringPoint p = writeOne(*c.writer, c.at, c.stored, c.flag, c.pixel, c.mode);
    EXPECT_EQ(rgbOf(p), c.expectedColor);
    EXPECT_EQ(p.colorFlag, c.expectedFlag);
  }
}

// In column 2880 the weight rises from 0 at row m to 1 at row m + 750, so row 875 gives (875 -
// 500) / 750 = 0.5. Towards the sides the parabola pushes the start of colouring down, so in
// column 1440 row 1249 still keeps the stored colour and row 1250 takes the pixel.
TEST(FrameColorWriters, IndoorParabolaBelowTheTopRow) {
  // m = 500 from a second pixel in row 500; the parabola row in column 2880 is
  // then 500 and m + 750 in columns 1440 and 4320.
  const std::vector<PixelPair> top = {{500, 3000}};
  struct Case {
    const char* name;
    const Writer* writer;
    PixelPair at;
    Rgb expected;  // stored (100, 100, 100), pixel (200, 0, 50)
  };
  const Case cases[] = {
      {"c 2880, r 875: u 0.5", &kIndoor, {875, 2880}, {150, 50, 75}},
      {"c 2880, r 1250: u 1", &kIndoor, {1250, 2880}, kPixel},
      {"motor: c 2880, r 875: u 0.5", &kIndoorMotor, {875, 2880}, {150, 50, 75}},
      {"column 1440, r m: B 0", &kIndoor, {500, 1440}, kStored},
      {"column 1440, r m + 749: B 0", &kIndoor, {1249, 1440}, kStored},
      {"column 1440, r m + 750: B 1", &kIndoor, {1250, 1440}, kPixel},
      {"motor, column 1440, r m + 749: B 0", &kIndoorMotor, {1249, 1440}, kStored},
      {"motor, column 1440, r m + 750: B 1", &kIndoorMotor, {1250, 1440}, kPixel},
      {"left band below the parabola: u (c - 1440) / 500", &kIndoor, {1500, 1690}, {150, 50, 75}},
      {"bottom band: u (2500 - r) / 500", &kIndoor, {2250, 2880}, {150, 50, 75}},
      {"motor bottom band: u (2430 - r) / 500", &kIndoorMotor, {2180, 2880}, {150, 50, 75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second pixel holds m at 500 for every case. Without it the tested point would be the
    // topmost one and would set m to its own row.
    const ColoringPoint p = writeOne(*c.writer, c.at, kStored, 0, kPixel, 1, top);
    EXPECT_EQ(rgbOf(p), c.expected);
    EXPECT_EQ(p.colorFlag, 1);
  }
  // Below row 2429 the motor writer leaves a coloured point.
  EXPECT_EQ(rgbOf(writeOne(kIndoorMotor, {2440, 2880}, kStored, 1, kPixel, 1, top)), kStored);
}

// The indoor writer sends one message in plain mode and a second one with the top row when
// blending. The extra pixel in row 700 lies above the tested one in row 1000, so 700 is reported.
// The indoor motor and outdoor writers send nothing.
TEST(FrameColorWriters, IndoorWriterDebugTexts) {
  DebugCapture capture;
  writeOne(kIndoor, {1000, 2000}, kStored, 0, kPixel, 0);
  EXPECT_EQ(capture.text, "K7色差过渡|");
  capture.text.clear();
  writeOne(kIndoor, {1000, 2000}, kStored, 0, kPixel, 1, {{700, 3000}});
  EXPECT_EQ(capture.text, "K7色差过渡|\n最小行数：700|");
  capture.text.clear();
  writeOne(kIndoorMotor, {1000, 2000}, kStored, 0, kPixel, 1);
  writeOne(kOutdoor, {1000, 2000}, kStored, 0, kPixel, 1);
  EXPECT_EQ(capture.text, "");
}

TEST(FrameColorWriters, MinimumProjectedRow) {
  // This value means that no pixel qualified. It is larger than any real row, so a search for the
  // minimum can start from it.
  const std::int32_t none = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* name;
    PixelList pixels;
    bool motor;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"empty", {}, false, none},
      {"smallest qualifying row", {{900, 2000}, {300, 1439}, {700, 4319}, {-5, 3000}, {800, 1440}}, false, 700},
      {"below 2500 without motor records", {{2499, 2000}, {2500, 2000}}, false, 2499},
      {"below 2430 with them", {{2430, 2000}, {2429, 3000}}, true, 2429},
      {"nothing qualifies", {{2430, 2000}, {10, 4320}, {-1, 2000}}, true, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(minimumProjectedRow(c.pixels, c.motor), c.expected);
  }
}

// In fisheye mode row and column are each limited to 0..2779, so (-5, 3000) reads pixel (0, 2779)
// and every point gets a colour. The frame is the full panorama, so the limit comes from the mode
// and not from the image size. In panorama mode a pixel beyond the frame is skipped and the flag
// stays 0.
TEST(FrameColorWriters, FisheyeWriterClampsAndPanoramaModeSkipsOutsidePixels) {
  struct Case {
    const char* name;
    bool fisheye;
    PixelPair at;    // where the point projects
    PixelPair read;  // the pixel that holds the colour; none: the point is left
    bool coloured;
  };
  const Case cases[] = {
      {"fisheye clamps to 0..2779", true, {-5, 3000}, {0, 2779}, true},
      {"fisheye clamps the off pixel", true, {std::numeric_limits<std::int32_t>::min(), 2779}, {0, 2779}, true},
      {"fisheye inside", true, {1234, 17}, {1234, 17}, true},
      {"panorama ignores row 2880", false, {2880, 1440}, {}, false},
      {"panorama ignores column 5760", false, {10, 5760}, {}, false},
      {"panorama last pixel", false, {2879, 5759}, {2879, 5759}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frame& frame = sharedPanorama();
    frame.set(c.read, kWhite);  // white pixels are copied too
    std::vector<ColoringPoint> cloud = {point(kStored, 0)};
    applyFrameColorsFisheye({c.at}, frame.image, cloud, {0}, c.fisheye);
    frame.set(c.read, kBackground);
    EXPECT_EQ(rgbOf(cloud[0]), c.coloured ? kWhite : kStored);
    EXPECT_EQ(cloud[0].colorFlag, c.coloured ? 1 : 0);
  }
}

// The frames are each one row or column below what the writer needs, apart from the grey one,
// which has the wrong type. The outdoor writer asks for 4960 columns in blend mode too, although
// its blend window ends at column 4319.
TEST(FrameColorWriters, BadInputsRaiseAndLeaveTheCloud) {
  struct Case {
    const char* name;
    const Writer* writer;
    cv::Mat frame;
    PixelList pixels;
    SelectedIndexList indices;
  };
  // The matrix and the views cut from it share the panorama's pixels, so the cases cost no further
  // image memory, apart from the grey frame.
  const cv::Mat panorama = sharedPanorama().image;
  const Case cases[] = {
      {"outdoor frame too narrow", &kOutdoor, panorama(cv::Rect(0, 0, 4959, 2880)), {{100, 2000}}, {0}},
      {"indoor frame too low", &kIndoor, panorama(cv::Rect(0, 0, 5760, 2499)), {{100, 2000}}, {0}},
      {"motor frame too narrow", &kOutdoorMotor, panorama(cv::Rect(0, 0, 4319, 2880)), {{100, 2000}}, {0}},
      {"fisheye frame too small", &kFisheye, panorama(cv::Rect(0, 0, 2780, 2779)), {{100, 200}}, {0}},
      {"grey frame", &kIndoorMotor, cv::Mat(2880, 5760, CV_8UC1, cv::Scalar(0)), {{100, 2000}}, {0}},
      {"lists differ in length", &kOutdoor, panorama, {{100, 2000}, {100, 2001}}, {0}},
      {"index outside the cloud", &kIndoorMotor, panorama, {{100, 2000}}, {1}},
      {"negative index", &kOutdoor, panorama, {{100, 2000}}, {-1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cloud has one point, so index 1 is the first one outside it. The point starts coloured
    // with flag 1, which makes a partial write visible in either the colour or the flag.
    std::vector<ColoringPoint> cloud = {point(kStored, 1)};
    EXPECT_THROW((*c.writer)(c.pixels, c.frame, cloud, c.indices, 1), std::invalid_argument);
    EXPECT_EQ(rgbOf(cloud[0]), kStored);
    EXPECT_EQ(cloud[0].colorFlag, 1);
  }
}
