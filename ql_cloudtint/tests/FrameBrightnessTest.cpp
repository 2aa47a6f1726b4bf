/*
 * Checks the brightness correction of panorama frames: the mean luma, the power law with its
 * stretch to 0..255, and the choice of the exponent. The mean and the full correction are compared
 * with a numpy and OpenCV script, which exchanges raw pixel files with the test through a
 * PythonOracle. The power law is compared with a step-by-step version, and the later tests then
 * use applyPowerLaw itself to build expected images, so they test just which exponent was chosen.
 * The helpers build frames whose block means or whole mean lie exactly on a limit.
 */
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "FrameBrightness.h"
#include "FrameFixtures.h"
#include "ql_test/PythonOracle.h"

using namespace cloudtint;
using namespace frame_fixtures;

namespace {

void writeRaw(const std::filesystem::path& path, const cv::Mat& image) {
  // The pixels are written in one run from the data pointer, which needs rows without gaps. A view
  // cut from a wider frame has gaps, so it is cloned first; the size assumes three 8-bit channels.
  const cv::Mat c = image.isContinuous() ? image : image.clone();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.data), std::streamsize(c.total() * 3));
}

cv::Mat readRaw(const std::filesystem::path& path, cv::Size size) {
  // A newly allocated matrix has no gaps between its rows, so the whole file can be read in one
  // call.
  cv::Mat image(size, CV_8UC3);
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(image.data), std::streamsize(image.total() * 3));
  return image;
}

// A frame whose central region is cut into the 3 x 3 blocks at the given
// levels (row by row); `nudge` moves one pixel of every block one level up or
// down. Outside the region: a 0 and a 255 marker, the rest at `outside`.
cv::Mat blockFrame(const std::array<int, 9>& levels, int nudge, int outside) {
  cv::Mat frame = frameOf(outside);
  // The two markers fix the lowest and highest value of the frame at 0 and 255. The stretch after
  // the power law then has the same end points in every case, and different exponents give
  // different images.
  frame.at<cv::Vec3b>(0, 0) = cv::Vec3b(0, 0, 0);
  frame.at<cv::Vec3b>(1, 0) = cv::Vec3b(255, 255, 255);
  cv::Mat region = frame(kRegion);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const int level = levels[static_cast<std::size_t>(3 * i + j)];
      // The block is a view into the frame, so setTo and the nudge write straight into it. One
      // nudged pixel among 960 x 780 = 748800 moves the block mean by about 0.0000013, just enough
      // to cross a limit.
      cv::Mat block = region(cv::Rect(960 * j, 780 * i, 960, 780));
      block.setTo(cv::Scalar::all(level));
      block.at<cv::Vec3b>(5, 7) = cv::Vec3b::all(static_cast<uchar>(level + nudge));
    }
  }
  return frame;
}

// A frame whose central region is at `region` and whose whole-frame levels
// add up to `wholeMean` times its pixel count; outside the region the 0, 255
// and 100 markers and two neighbouring levels.
cv::Mat wholeMeanFrame(int region, std::int64_t wholeMean) {
  cv::Mat frame = frameOf(region);
  const std::int64_t outsidePixels = std::int64_t(kOutside.area());
  // The part of the frame outside kOutside keeps the region level from frameOf. What remains of
  // the wanted total after subtracting the region's share has to be reached by the runs painted
  // into kOutside.
  const std::int64_t sum = wholeMean * kWidth * kHeight - std::int64_t(region) * kRegionPixels;
  paintRuns(frame(kOutside), greyRunsWithSum(outsidePixels, sum, {grey(0, 1), grey(255, 1), grey(100, 1)}));
  return frame;
}

}  // namespace

// The sizes run from one pixel to a full panorama and include a view with row gaps. The means must
// agree to the last bit, since the doubles are compared with EXPECT_EQ.
TEST(FrameBrightness, MeanLumaMatchesOpenCvPython) {
  cv::Mat big = randomFrame(2880, 5760, 0, 256, 11);
  const std::vector<cv::Mat> images = {randomFrame(1, 1, 0, 256, 1), randomFrame(5, 7, 0, 256, 2),
                                       randomFrame(479, 641, 0, 256, 3), randomFrame(480, 640, 200, 256, 4),
                                       big(cv::Rect(1440, 0, 2880, 2340)), big};
  ql_test::PythonOracle oracle;
  std::string sizes;
  for (std::size_t i = 0; i < images.size(); ++i) {
    writeRaw(oracle.path("f" + std::to_string(i)), images[i]);
    // The sizes become Python tuples such as "(1,1),(5,7),"; they are spliced into a list, where
    // the trailing comma is allowed. The raw files carry no shape, so the script needs them for
    // its reshape.
    sizes += "(" + std::to_string(images[i].rows) + "," + std::to_string(images[i].cols) + "),";
  }
  ASSERT_EQ(oracle.run("import numpy as np, cv2\n"
                       "out = []\n"
                       "for i, s in enumerate([" +
                       sizes +
                       "]):\n"
                       "    f = np.fromfile('f%d' % i, dtype=np.uint8).reshape(s[0], s[1], 3)\n"
                       "    out.append(cv2.cvtColor(f, cv2.COLOR_BGR2YUV)[..., 0].astype(np.float64).mean())\n"
                       "np.array(out, dtype=np.float64).tofile('means')\n"),
            0)
      << oracle.log();
  std::vector<double> expected(images.size());
  // The vector is sized beforehand because the doubles are read directly into its storage, in the
  // order in which the images were written.
  std::ifstream(oracle.path("means"), std::ios::binary)
      .read(reinterpret_cast<char*>(expected.data()), std::streamsize(expected.size() * sizeof(double)));
  for (std::size_t i = 0; i < images.size(); ++i) EXPECT_EQ(meanLuma(images[i]), expected[i]) << "image " << i;
}

TEST(FrameBrightness, PowerLawTableEqualsTheFloatSteps) {
  // The frames differ in the range they fill: all levels, a narrow band, the two lowest levels,
  // and a single level. The band and the two levels exercise a stretch whose end points are not 0
  // and 255.
  std::vector<cv::Mat> frames = {randomFrame(700, 1000, 0, 256, 5), randomFrame(300, 400, 37, 92, 6),
                                 randomFrame(64, 64, 0, 2, 7), cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(77))};
  frames.push_back(frames[0](cv::Rect(13, 17, 500, 300)));  // a view
  // The last three exponents have the dark path's form m / (m + k), for example 12 / (12 + 10).
  for (const double g : {0.5, 0.55, 0.6, 0.65, 0.7, 0.8, 0.9, 12.0 / 22.0, 90.0 / 100.0, 54.5 / 79.5}) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE("exponent " + std::to_string(g) + ", frame " + std::to_string(i));
      // applyPowerLaw works in place and copying a cv::Mat shares its pixels, so without the clone
      // powerLawSteps would start from corrected values.
      cv::Mat tabled = frames[i].clone();
      applyPowerLaw(tabled, g);
      EXPECT_TRUE(sameImage(tabled, powerLawSteps(frames[i], g)));
    }
  }
  // All values equal: everything becomes 0.
  cv::Mat flat(8, 8, CV_8UC3, cv::Scalar::all(77));
  applyPowerLaw(flat, 0.5);
  EXPECT_EQ(cv::countNonZero(flat.reshape(1)), 0);
}

TEST(FrameBrightness, AdaptiveCorrectionWithinOneOfNumpyReference) {
  // Brightness ranges chosen for the paths: every block above 90 (bin 7), all
  // blocks in bin 6, the dark path with k 25, the dark path with k 5.
  const std::vector<cv::Mat> frames = {randomFrame(2880, 5760, 0, 256, 21), randomFrame(kHeight, kWidth, 0, 150, 22),
                                       randomFrame(kHeight, kWidth, 0, 110, 23), randomFrame(kHeight, kWidth, 0, 20, 24)};
  ql_test::PythonOracle oracle;
  std::string sizes;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    writeRaw(oracle.path("f" + std::to_string(i)), frames[i]);
    sizes += "(" + std::to_string(frames[i].rows) + "," + std::to_string(frames[i].cols) + "),";
  }
  // The script restates the whole rule. A central mean below 60 takes the dark path: whole mean
  // 54.5 falls in bin 4, k is 25 and the exponent 54.5 / 79.5. Otherwise nine blocks vote, and
  // ">=" lets the later bin win a tie; with no votes at all it ends at bin 7, exponent 0.9. Bin 0
  // leaves the frame as it is. The closing assert makes sure that each frame is really changed, so
  // a correction that does nothing cannot pass.
  const std::string script =
      "import numpy as np, cv2\n"
      "HIGH = [10, 15, 20, 40, 60, 70, 80, 90]\n"
      "EXPONENT = [None, 0.5, 0.55, 0.6, 0.65, 0.7, 0.8, 0.9]\n"
      "DARK_K = [5, 10, 15, 20, 25, 20, 15, 10]\n"
      "def luma(img):\n"
      "    return cv2.cvtColor(np.ascontiguousarray(img), cv2.COLOR_BGR2YUV)[..., 0].astype(np.float64)\n"
      "def bin_of(m):\n"
      "    if m <= 4 or m > 90: return None\n"
      "    return next(i for i, h in enumerate(HIGH) if m <= h)\n"
      "def power(img, g):\n"
      "    f = np.power(img.astype(np.float32), np.float32(g)).astype(np.float64)\n"
      "    lo, hi = f.min(), f.max()\n"
      "    f = (f - lo) * 255.0 / (hi - lo) if hi > lo else np.zeros_like(f)\n"
      "    return np.clip(np.rint(f), 0, 255).astype(np.uint8)\n"
      "def dark(img):\n"
      "    m = luma(img).mean()\n"
      "    b = bin_of(m)\n"
      "    return img if b is None else power(img, m / (m + DARK_K[b]))\n"
      "def adaptive(img):\n"
      "    y = luma(img[0:2340, 1440:4320])\n"
      "    if y.mean() < 60: return dark(img)\n"
      "    votes = [0] * 8\n"
      "    for i in range(3):\n"
      "        for j in range(3):\n"
      "            b = bin_of(y[780 * i:780 * (i + 1), 960 * j:960 * (j + 1)].mean())\n"
      "            if b is not None: votes[b] += 1\n"
      "    best, choice = 0, 0\n"
      "    for b in range(8):\n"
      "        if votes[b] >= best: best, choice = votes[b], b\n"
      "    return img if choice == 0 else power(img, EXPONENT[choice])\n"
      "for i, s in enumerate([" +
      sizes +
      "]):\n"
      "    f = np.fromfile('f%d' % i, dtype=np.uint8).reshape(s[0], s[1], 3)\n"
      "    out = adaptive(f)\n"
      "    assert not np.array_equal(out, f)\n"
      "    out.tofile('o%d' % i)\n";
  ASSERT_EQ(oracle.run(script), 0) << oracle.log();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    cv::Mat corrected = frames[i].clone();
    adaptiveGammaCorrect(corrected);
    const cv::Mat expected = readRaw(oracle.path("o" + std::to_string(i)), frames[i].size());
    // NORM_INF is the largest difference of any channel value. One level is allowed because two
    // float32 power functions may round a borderline value to different sides.
    EXPECT_LE(cv::norm(corrected, expected, cv::NORM_INF), 1.0);
  }
}

// Bins have inclusive upper limits 10, 15, 20, 40, 60, 70, 80 and 90; means up to 4 or above 90
// cast no vote. In the last case 65 gets three votes in bin 5, 75 and 85 get two each, and 150
// none, which gives exponent 0.7. The bright blocks in the cases with low levels keep the central
// mean at 60 or more: five blocks of 10 and four of 130 average 63.3.
TEST(FrameBrightness, BlockVoteChoosesTheExponent) {
  struct Case {
    const char* name;
    std::array<int, 9> levels;
    int nudge;
    int outside;
    double exponent;  // 0: the frame stays unchanged
  };
  const Case cases[] = {
      {"central mean exactly 60 takes the block path (bin 4)", {60, 60, 60, 60, 60, 60, 60, 60, 60}, 0, 128, 0.65},
      {"central mean just below 60 takes the dark path; whole mean above 90 keeps the frame",
       {60, 60, 60, 60, 60, 60, 60, 60, 60},
       -1,
       255,
       0},
      {"block means of exactly 10 are bin 0", {10, 10, 10, 10, 10, 130, 130, 130, 130}, 0, 128, 0},
      {"block means just above 10 are bin 1", {10, 10, 10, 10, 10, 130, 130, 130, 130}, 1, 128, 0.5},
      {"three in bin 1, three in bin 2, three above 90: the later bin wins", {12, 18, 200, 12, 18, 200, 12, 18, 200}, 0, 128, 0.55},
      {"all blocks above 90: no votes choose bin 7", {150, 150, 150, 150, 150, 150, 150, 150, 150}, 0, 128, 0.9},
      {"blocks of mean 4 count nowhere", {4, 4, 4, 4, 4, 200, 200, 200, 200}, 0, 128, 0.9},
      {"the majority wins", {65, 65, 65, 75, 75, 85, 85, 150, 150}, 0, 128, 0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat frame = blockFrame(c.levels, c.nudge, c.outside);
    cv::Mat expected = frame.clone();
    if (c.exponent > 0) applyPowerLaw(expected, c.exponent);
    cv::Mat corrected = frame.clone();
    adaptiveGammaCorrect(corrected);
    EXPECT_TRUE(sameImage(corrected, expected));
    // Without this check a case whose exponent has no visible effect would pass even if no
    // correction took place.
    if (c.exponent > 0) EXPECT_FALSE(sameImage(corrected, frame));
  }
}

// Every region level is below 60, which selects the dark path, while the exponent comes from the
// whole mean. Region 50 with whole mean 90 must give 90 / 100; using the region's mean would give
// 50 / 75 instead.
TEST(FrameBrightness, DarkPathExponentFromTheWholeFrame) {
  struct Case {
    const char* name;
    int region;
    std::int64_t wholeMean;
    double exponent;  // 0: unchanged
  };
  const Case cases[] = {
      {"whole mean 90: k 10", 50, 90, 0.9},
      {"whole mean 12: k 10", 12, 12, 12.0 / 22.0},
      {"whole mean 50: k 25", 30, 50, 50.0 / 75.0},
      {"whole mean 4: unchanged", 4, 4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat frame = wholeMeanFrame(c.region, c.wholeMean);
    // The exponents in the table hold for exactly this mean, so the painted frame is checked
    // before the correction is.
    ASSERT_EQ(meanLuma(frame), double(c.wholeMean));
    cv::Mat expected = frame.clone();
    if (c.exponent > 0) applyPowerLaw(expected, c.exponent);
    cv::Mat corrected = frame.clone();
    adaptiveGammaCorrect(corrected);
    EXPECT_TRUE(sameImage(corrected, expected));
  }
}

TEST(FrameBrightness, FrameWithoutCentralRegionRaisesOpenCvError) {
  cv::Mat small(2000, 4000, CV_8UC3, cv::Scalar::all(100));
  EXPECT_THROW(adaptiveGammaCorrect(small), cv::Exception);
  // The region ends at column 4320 and row 2340, so this frame has enough rows and is a single
  // column short.
  cv::Mat narrow(2340, 4319, CV_8UC3, cv::Scalar::all(100));
  EXPECT_THROW(adaptiveGammaCorrect(narrow), cv::Exception);
}
