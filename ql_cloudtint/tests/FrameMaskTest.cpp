/*
 * Checks how a panorama frame is masked: the device region and detected persons turn white, and an
 * optional sky pass adds the bright sky colours onto the frame. The tests go from the parts to the
 * whole, first the device outlines, built in or read from JSON, then the clearing of dim sky, and
 * last makeFrameMask with networks loaded from test model files. The network list is ordered, with
 * the detector first and the sky network second. A fixture gives each test its own directory and
 * collects the debug output, which some tests search for messages.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "DetectionNetFiles.h"
#include "FrameMask.h"
#include "StandInNetworks.h"
#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/DeviceMask.h"
#include "ql_cloudtint/ObjectDetection.h"

using namespace cloudtint;
using namespace cloudtint_test;
namespace fs = std::filesystem;

namespace {

// Holds what the tests share. `debug_` grows with every message sent during a test, so searches in
// it look for text anywhere rather than for an exact log.
class FrameMask : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures `this`, so TearDown has to replace it before the fixture object is
    // destroyed. Otherwise later debug output would write into a dead string.
    ql::platform::win::setDebugOutputSink([this](const std::string& t) { debug_ += t; });
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The test name keeps the directories of different tests apart, and the non-ASCII suffix makes
    // every file path go through UTF-8 handling. Removing the directory first clears what an
    // interrupted run left behind.
    dir_ = fs::temp_directory_path() / (std::string("framemask_") + info->name() + "_输出");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ql::platform::win::setDebugOutputSink({});
    // The error_code overload reports a failed removal without throwing, so cleaning up cannot
    // fail a test.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string writeFile(const std::string& name, const std::string& text) const {
    // The temporary stream is destroyed at the end of the statement, so the file is flushed and
    // closed before its path is returned. Binary mode keeps the line ends as given.
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return (dir_ / name).u8string();
  }

  // A 5760 x 2880 panorama of the scene palette in bands.
  static cv::Mat scene() {
    // The height of 2880 divides into 32 bands of 90 rows, so the last band ends exactly at the
    // bottom edge. The palette repeats when there are more bands than colours.
    cv::Mat frame(kPanoramaSize, CV_8UC3);
    for (int y = 0; y < frame.rows; y += 90)
      frame.rowRange(y, y + 90).setTo(bgr(kScenePaletteRgb[(y / 90) % kScenePaletteRgb.size()]));
    return frame;
  }

  fs::path dir_;
  std::string debug_;
};

// Takes x before y, while cv::Mat::at wants the row first, so the two are swapped here.
cv::Vec3b at(const cv::Mat& image, int x, int y) { return image.at<cv::Vec3b>(y, x); }
const cv::Vec3b kWhitePixel(255, 255, 255);
const cv::Vec3b kBlack(0, 0, 0);

TEST_F(FrameMask, BuiltInDeviceOutlines) {
  struct Case {
    int type;
    std::size_t points;
    cv::Point white, black;
  };
  const Case cases[] = {{0, 42, {2900, 2800}, {2900, 1000}},
                        {1, 49, {2900, 2800}, {2900, 1000}},
                        {2, 113, {100, 1500}, {2900, 1000}},
                        {3, 83, {100, 1500}, {5700, 1000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(deviceOutlines[static_cast<std::size_t>(c.type)].size(), c.points);
    // contains() excludes the right and bottom edges, so each point must be a real pixel, with x
    // at most 5759 and y at most 2879.
    for (const cv::Point& p : deviceOutlines[static_cast<std::size_t>(c.type)])
      EXPECT_TRUE(cv::Rect(cv::Point(), kPanoramaSize).contains(p)) << p;
    // With the flag false the outline comes from the built-in table and the file name has no
    // effect.
    const cv::Mat mask = deviceMask(c.type, false, "ignored.json");
    ASSERT_EQ(mask.size(), kPanoramaSize);
    ASSERT_EQ(mask.type(), CV_8UC3);
    EXPECT_EQ(at(mask, c.white.x, c.white.y), kWhitePixel);
    EXPECT_EQ(at(mask, c.black.x, c.black.y), kBlack);
    // Only black and white, and nothing above the outline's highest point.
    cv::Mat grey;
    cv::cvtColor(mask, grey, cv::COLOR_BGR2GRAY);
    EXPECT_EQ(cv::countNonZero(grey) + cv::countNonZero(grey == 0), grey.total());
    const cv::Rect bounds = cv::boundingRect(deviceOutlines[static_cast<std::size_t>(c.type)]);
    EXPECT_EQ(cv::countNonZero(grey.rowRange(0, bounds.y)), 0);
  }
  // Only types 0 to 3 have a built-in outline. Any other gives an empty image, which differs from
  // the full-size black image an outline file without points gives.
  for (int type : {4, -1, 9})
    EXPECT_TRUE(deviceMask(type, false, "").empty()) << type;
}

TEST_F(FrameMask, OutlineFiles) {
  const std::string triangle =
      R"({"version": "1", "shapes": [{"label": "device", "points": [[100.9, 200.2], [300, 200], [300.7, 400]]},
                                     {"points": [[4000, 0], [5000, 0], [5000, 100]]}]})";
  const std::string path = writeFile("outline.json", triangle);
  const cv::Mat points = readMaskOutline(path);
  // One row per point with x and y as columns; cv::Size takes the width first, so three points
  // read as (2, 3). Fractions are cut off, not rounded: 100.9 becomes 100 and 300.7 becomes 300.
  ASSERT_EQ(points.size(), cv::Size(2, 3));
  ASSERT_EQ(points.type(), CV_32S);
  EXPECT_EQ(points.at<int>(0, 0), 100);
  EXPECT_EQ(points.at<int>(0, 1), 200);
  EXPECT_EQ(points.at<int>(2, 0), 300);
  // The type is not looked at; only the first shape is filled.
  const cv::Mat mask = deviceMask(9, true, path);
  ASSERT_EQ(mask.size(), kPanoramaSize);
  // The hypotenuse runs along y = x + 100. At x = 280 it lies at 380, so y = 250 is inside; at x =
  // 150 it lies at 250, so y = 350 is outside.
  EXPECT_EQ(at(mask, 280, 250), kWhitePixel);
  EXPECT_EQ(at(mask, 150, 350), kBlack);
  // This point lies inside the second triangle, whose lower edge is at y = 90 for x = 4900. Black
  // here shows that the second shape is ignored.
  EXPECT_EQ(at(mask, 4900, 50), kBlack);
  // countNonZero accepts a single channel only, hence the reshape, which reinterprets the pixels
  // without copying them.
  EXPECT_EQ(cv::countNonZero(mask.reshape(1)), cv::countNonZero(deviceMask(0, true, path).reshape(1)));

  // Comments are accepted.
  EXPECT_EQ(readMaskOutline(writeFile("commented.json", "// traced by hand\n" + triangle)).rows, 3);

  // Outlines without points give the black image, unfilled.
  struct Case {
    const char* name;
    std::string text;
  };
  const Case empty[] = {{"no shapes", R"({"other": 1})"},
                        {"empty shapes", R"({"shapes": []})"},
                        {"no points", R"({"shapes": [{"label": "x"}]})"},
                        {"empty points", R"({"shapes": [{"points": []}]})"},
                        {"not JSON", "{\"shapes\": [ {"},
                        {"array root", "[1, 2]"}};
  for (const Case& c : empty) {
    SCOPED_TRACE(c.name);
    // The same file is overwritten for each case, so the outline has to be read afresh on every
    // call.
    const std::string file = writeFile("empty.json", c.text);
    EXPECT_EQ(readMaskOutline(file).rows, 0);
    // Type 2 has a built-in outline, so a black image also shows that the code does not fall back
    // to it.
    const cv::Mat black = deviceMask(2, true, file);
    ASSERT_EQ(black.size(), kPanoramaSize);
    EXPECT_EQ(cv::countNonZero(black.reshape(1)), 0);
  }
  EXPECT_EQ(cv::countNonZero(deviceMask(0, true, (dir_ / "missing.json").u8string()).reshape(1)), 0);

  // A point that is no number: the reader names the file, deviceMask gives no image.
  const std::string bad = writeFile("bad.json", R"({"shapes": [{"points": [[1, 2], ["a", 3], [5, 6]]}]})");
  EXPECT_THROW(readMaskOutline(bad), std::runtime_error);
  // Unlike a file without points, a malformed point gives an empty image, so a caller can tell the
  // two apart. The exception does not leave deviceMask; its text reaches the debug output instead.
  EXPECT_TRUE(deviceMask(0, true, bad).empty());
  EXPECT_NE(debug_.find("bad.json"), std::string::npos);
}

TEST_F(FrameMask, DimSkyIsCleared) {
  struct Case {
    cv::Vec3b sky, kept;
  };
  // The channel sum decides, with 500 as the limit: 166 three times is 498 and is cleared, 167
  // three times is 501 and stays. 255, 255, 0 sums to 510 and stays despite its zero channel,
  // while 200, 200, 99 misses by one.
  const Case cases[] = {{{166, 166, 166}, kBlack},
                        {{167, 167, 167}, {167, 167, 167}},
                        {{255, 255, 0}, {255, 255, 0}},
                        {{200, 200, 99}, kBlack},
                        {{0, 0, 0}, kBlack}};
  cv::Mat sky(1, static_cast<int>(std::size(cases)), CV_8UC3);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    sky.at<cv::Vec3b>(0, static_cast<int>(i)) = cases[i].sky;
  clearDimSky(sky);
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(sky.at<cv::Vec3b>(0, static_cast<int>(i)), cases[i].kept) << i;
}

TEST_F(FrameMask, PersonsAndDeviceRegionWhiteWithoutSkyPass) {
  // Only the detector: a sky pass would fail.
  std::vector<cv::dnn::Net> nets = {loadDetectionNet(modelFile("InitCategory.qlxdata"), false)};
  std::vector<std::string> paths;
  cv::Mat frame = scene();
  // A person on the detector's cell grid: input cells 7..10 in x and 2..5 in
  // y, 32 input pixels (288 frame pixels) each, below the 160 rows of padding.
  const cv::Rect person(7 * 288, 2 * 288 + 0, 4 * 288, 4 * 288);
  frame(person).setTo(bgr(kPersonRgb));
  const cv::Mat original = frame.clone();

  const cv::Mat masked = makeFrameMask(frame, 12, 0, 0, paths, nets, true);
  // The mask is built in a separate image; the caller's frame must come out unchanged.
  EXPECT_TRUE(cv::norm(frame, original, cv::NORM_INF) == 0);
  ASSERT_EQ(masked.size(), kPanoramaSize);
  const int cell = 36;  // one prototype cell in frame pixels
  // The detected outline is only as fine as one cell, so the border is left out of the check by
  // shrinking the rectangle here and growing it below.
  const cv::Rect inner(person.x + cell, person.y + cell, person.width - 2 * cell, person.height - 2 * cell);
  EXPECT_EQ(cv::norm(masked(inner), cv::Mat(inner.size(), CV_8UC3, cv::Scalar::all(255)), cv::NORM_INF), 0);
  // Outside the person (grown by a cell) and the device region: the frame.
  cv::Mat changed;
  cv::compare(masked.reshape(1), original.reshape(1), changed, cv::CMP_NE);
  changed = changed.reshape(3);
  // Is 1 where the result must equal the frame. The grown person rectangle and the device region
  // are set to 0, and changes found there are then dropped before counting.
  cv::Mat outside = cv::Mat::ones(kPanoramaSize, CV_8UC1);
  outside(cv::Rect(person.x - cell, person.y - cell, person.width + 2 * cell, person.height + 2 * cell)).setTo(0);
  cv::Mat device;
  cv::cvtColor(deviceMask(0, false, ""), device, cv::COLOR_BGR2GRAY);
  outside.setTo(0, device);
  cv::Mat changedOutside;
  cv::extractChannel(changed, changedOutside, 0);
  changedOutside.setTo(0, outside == 0);
  EXPECT_EQ(cv::countNonZero(changedOutside), 0);
  EXPECT_EQ(at(masked, 2900, 2800), kWhitePixel);

  // The three messages must follow each other directly. The elapsed time after the last one
  // varies, so the search stops before it.
  EXPECT_NE(debug_.find("\n开始人像扣除\n人像扣除完成\n人像扣除耗时："), std::string::npos) << debug_;
  EXPECT_EQ(debug_.find("天空"), std::string::npos) << debug_;
}

TEST_F(FrameMask, SkyPassAddsTheBrightSkyAndSaturates) {
  std::vector<cv::dnn::Net> nets = {loadDetectionNet(modelFile("InitCategory.qlxdata"), false),
                                    loadDetectionNet(modelFile("roi.qlxdata"), false)};
  std::vector<std::string> paths;
  cv::Mat frame = scene();
  frame.rowRange(0, 900).setTo(bgr(kSkyRgb));
  frame.rowRange(900, 1400).setTo(cv::Scalar::all(200));
  const cv::Mat masked = makeFrameMask(frame, 0, 0, 1, paths, nets, false);

  cv::Mat sky, sum;
  // Runs the sky network separately to get its raw colours, from which the loop below works out
  // what each masked pixel should be.
  ASSERT_EQ(callYOLOInference(frame, sky, sum, {}, 1, paths, nets), 0);
  const cv::Mat device = deviceMask(1, false, "");
  long kept = 0, cleared = 0;
  // Checking every 7th row and 13th column keeps the loop short and still gives 200 rows of 444
  // samples.
  for (int y = 0; y < 1400; y += 7)
    for (int x = 0; x < frame.cols; x += 13) {
      const cv::Vec3b s = at(sky, x, y);
      const cv::Vec3b f = at(frame, x, y);
      const cv::Vec3b m = at(masked, x, y);
      // Device pixels are white whatever the sky pass does, so they say nothing about it.
      if (at(device, x, y) != kBlack)
        continue;
      if (s[0] + s[1] + s[2] >= 500) {
        ++kept;
        // The sum is computed as int and capped at 255, matching a saturating addition: 200 + 100
        // must give 255, not wrap to 44.
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(m[ch], std::min(255, f[ch] + s[ch])) << x << "," << y;
      } else {
        ++cleared;
        ASSERT_EQ(m, f) << x << "," << y;
      }
    }
  // Makes sure that both branches above really ran; without these counts the loop could pass while
  // testing only one of them.
  EXPECT_GT(kept, 1000);
  EXPECT_GT(cleared, 1000);
  // Grey 200 under kept sky ends white; the sky colour too.
  EXPECT_EQ(at(masked, 2900, 300), kWhitePixel);
  EXPECT_EQ(at(masked, 2900, 2800), kWhitePixel);
  EXPECT_NE(debug_.find("\n开始天空扣除\n人像天空完成\n天空扣除耗时："), std::string::npos) << debug_;
}

TEST_F(FrameMask, RefusesWhatItCannotMask) {
  std::vector<cv::dnn::Net> detectorOnly = {loadDetectionNet(modelFile("InitCategory.qlxdata"), false)};
  std::vector<cv::dnn::Net> none;
  std::vector<std::string> paths;
  const cv::Mat frame(kPanoramaSize, CV_8UC3, cv::Scalar::all(90));
  struct Case {
    const char* name;
    cv::Mat frame;
    int type;
    std::vector<cv::dnn::Net>* nets;
    bool personsOnly;
    bool invalidArgument;
    const char* says;
  };
  // Wrong arguments, such as a size or device type, raise invalid_argument, while a missing
  // network raises runtime_error. The last case has the detector but asks for the sky pass too, so
  // the second network is what it lacks.
  const Case cases[] = {
      {"small frame", cv::Mat(320, 640, CV_8UC3, cv::Scalar::all(90)), 0, &detectorOnly, true, true, "5760 x 2880"},
      {"device type 4", frame, 4, &detectorOnly, true, true, "device type 4"},
      {"device type -1", frame, -1, &detectorOnly, true, true, "device type -1"},
      {"no detector", frame, 0, &none, true, false, "person pass"},
      {"no sky network", frame, 0, &detectorOnly, false, false, "sky pass"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      makeFrameMask(c.frame, 0, 0, c.type, paths, *c.nets, c.personsOnly);
      // Reached only when the call returns normally, which is a failure for every case here.
      ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
      // invalid_argument derives from logic_error, not from runtime_error, so each exception can
      // match only one of the two handlers.
      EXPECT_TRUE(c.invalidArgument);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    } catch (const std::runtime_error& e) {
      EXPECT_FALSE(c.invalidArgument);
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
