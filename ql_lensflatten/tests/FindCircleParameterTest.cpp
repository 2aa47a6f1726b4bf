// Circle detection: synthetic discs with known circles, failures that must
// keep the previous circle, the trackbar callbacks and the least-squares fit
// against numpy (and against a Python model of the whole scan).
#include "ql_lensflatten/findCircleParameter.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "LensTestSupport.h"
#include "ql_test/PythonOracle.h"

namespace {

using lens_test::captureStdout;

// Both messages are compared with the whole captured output, so their spelling is part of what the
// tests pin down. The fit prints this one by itself; findCircle adds the next one after it.
const char* const kFitFailed = "The Circle fit failed, Because there is not enought validate points to use!";
const char* const kScanFailed = "Revisied LineScan Method Failed, Because the Circle Fit Method failed!";

// A white disc on black, blue-green-red.
cv::Mat discPicture(int cols, int rows, cv::Point c, int r) {
  // cv::Mat takes rows before columns, while this helper takes columns first, as cv::Point takes x
  // first. discPicture(320, 280, {150, 140}, 100) covers x 50 to 250 and y 40 to 240.
  cv::Mat m(rows, cols, CV_8UC3, cv::Scalar::all(0));
  cv::circle(m, c, r, cv::Scalar::all(255), cv::FILLED);
  return m;
}

// The detector's picture, circle and slider values are reached without an object and outlive a
// test. The fixture puts them back to known values so that no test depends on the one before it.
class FindCircleParameterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    findCircleParameter::image = cv::Mat();
    // A centre of (-1, -1) or a radius of -1 stands for "no circle yet" in getCircleParatemer.
    findCircleParameter::center = cv::Point(-1, -1);
    findCircleParameter::radius = -1;
    findCircleParameter::N_slider_value = 5;
    findCircleParameter::thresholdValue_slider_value = 63;
  }
  // Resetting afterwards also drops the reference to the test's picture, whose pixels init shares
  // rather than copies.
  void TearDown() override { SetUp(); }

  // The fitted circle after findCircle() on the picture.
  static std::string detect(const cv::Mat& picture, cv::Point& c, int& r) {
    // The checks are EXPECT, not ASSERT, because a fatal GoogleTest assertion can only stand in a
    // function returning void, and this one returns the captured text.
    EXPECT_TRUE(findCircleParameter::init(picture));
    const std::string out = captureStdout([] { findCircleParameter::findCircle(); });
    EXPECT_TRUE(findCircleParameter::getCircleParatemer(c, r)) << out;
    return out;
  }
};

TEST_F(FindCircleParameterTest, InitialValuesAreOfferedToTheCaller) {
  EXPECT_EQ(findCircleParameter::N_max_value, 15);
  EXPECT_EQ(findCircleParameter::N_trackbar_name, "N(0-15)");
  EXPECT_EQ(findCircleParameter::thresholdValue_max_value, 255);
  EXPECT_EQ(findCircleParameter::thresholdValue_trackbar_name, "Threshold(0-255)");
  EXPECT_EQ(findCircleParameter::win_name, "Circle Extraction");
  // The comparison allows only a few units in the last place, so a more exact pi would fail: it
  // differs from this value by about 5e-8.
  EXPECT_DOUBLE_EQ(findCircleParameter::FOV, 3.1415926);
}

TEST_F(FindCircleParameterTest, DiscIsFittedWithinThreePixelsEvenWithASpeckInACorner) {
  cv::Mat picture = discPicture(3000, 2800, {1500, 1400}, 1000);
  cv::Point c;
  int r = 0;
  const std::string out = detect(picture, c, r);
  EXPECT_NEAR(c.x, 1500, 3);
  EXPECT_NEAR(c.y, 1400, 3);
  EXPECT_NEAR(r, 1000, 3);
  // The expected line is built from the circle the getter returned, so the printed and the stored
  // values must agree and nothing else may be printed.
  std::ostringstream line;
  line << "center.x: " << c.x << " center.y: " << c.y << " radius: " << r << "\n";
  EXPECT_EQ(out, line.str());

  // Sweeps that start at the speck's corner end on it and give long pairs,
  // which the mean leaves out.
  cv::rectangle(picture, cv::Rect(4, 4, 3, 3), cv::Scalar::all(255), cv::FILLED);
  cv::Point withSpeck;
  int rWithSpeck = 0;
  // The reference is the first fit, not the drawn circle, so the tolerance can be 1. In the scan
  // as modelled below, the row sweep from the top stops at (4, 4) and pairs with about (1500,
  // 2400): length about 2825 against a diameter of 2000. Such pairs lie above the mean and are
  // dropped.
  detect(picture, withSpeck, rWithSpeck);
  EXPECT_NEAR(withSpeck.x, c.x, 1);
  EXPECT_NEAR(withSpeck.y, c.y, 1);
  EXPECT_NEAR(rWithSpeck, r, 1);
}

TEST_F(FindCircleParameterTest, FailedDetectionPrintsBothMessagesAndKeepsThePreviousCircle) {
  const cv::Mat disc = discPicture(320, 280, {150, 140}, 100);
  struct Case {
    const char* name;
    cv::Mat picture;
    int N;
    int threshold;
  };
  // Each case leaves fewer than the three points a fit needs. N = 1 gives two orientations, and of
  // two lengths at most one is strictly below their mean, hence two points at most. At threshold
  // 255 the largest 8-bit contrast, 255 - 0, is still not greater than the threshold.
  const Case cases[] = {
      {"black picture", cv::Mat(280, 320, CV_8UC3, cv::Scalar::all(0)), 5, 63},
      {"N = 1: one pair at most below the mean", disc, 1, 63},
      {"N = 0: no orientation", disc, 0, 63},
      {"threshold never exceeded", disc, 5, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These values match neither the disc nor the "no circle" marks, so both a wrongly stored fit
    // and a reset to -1 would be noticed.
    findCircleParameter::center = cv::Point(11, 12);
    findCircleParameter::radius = 13;
    findCircleParameter::N_slider_value = c.N;
    findCircleParameter::thresholdValue_slider_value = c.threshold;
    ASSERT_TRUE(findCircleParameter::init(c.picture));
    const std::string out = captureStdout([] { findCircleParameter::findCircle(); });
    EXPECT_EQ(out, std::string(kFitFailed) + "\n" + kScanFailed + "\n");
    cv::Point center;
    int radius = 0;
    // The getter still succeeds after a failed scan, because the earlier circle remains valid.
    ASSERT_TRUE(findCircleParameter::getCircleParatemer(center, radius));
    EXPECT_EQ(center, cv::Point(11, 12));
    EXPECT_EQ(radius, 13);
  }
  // The threshold callback scans with its position as threshold.
  ASSERT_TRUE(findCircleParameter::init(disc));
  findCircleParameter::N_slider_value = 5;
  // With the stored threshold back at 63 the disc would be found, so the failure below can only
  // come from the 255 passed to the callback.
  findCircleParameter::thresholdValue_slider_value = 63;
  EXPECT_EQ(captureStdout([] { findCircleParameter::On_threshold_trackbar(255, nullptr); }),
            std::string(kFitFailed) + "\n" + kScanFailed + "\n");
  EXPECT_EQ(findCircleParameter::radius, 13);
  // The disc's contrast of 255 exceeds 100, so this scan succeeds and replaces the kept radius of
  // 13.
  captureStdout([] { findCircleParameter::On_threshold_trackbar(100, nullptr); });
  EXPECT_NEAR(findCircleParameter::radius, 100, 3);
}

TEST_F(FindCircleParameterTest, NoCircleUntilAFitHasSucceeded) {
  struct Case {
    cv::Point center;
    int radius;
    bool found;
  };
  // The centre counts as unset only when both coordinates are -1: {-1, 40} with radius 50 is a
  // circle, while a radius of -1 rules one out whatever the centre.
  const Case cases[] = {{{-1, -1}, -1, false}, {{-1, -1}, 50, false}, {{30, 40}, -1, false}, {{-1, 40}, 50, true}};
  for (const Case& c : cases) {
    findCircleParameter::center = c.center;
    findCircleParameter::radius = c.radius;
    // The outputs start at values found in no case, which shows that a false result leaves them
    // untouched.
    cv::Point center(7, 8);
    int radius = 9;
    EXPECT_EQ(findCircleParameter::getCircleParatemer(center, radius), c.found) << c.center << " " << c.radius;
    EXPECT_EQ(center, c.found ? c.center : cv::Point(7, 8));
    EXPECT_EQ(radius, c.found ? c.radius : 9);
  }
  // Nothing happens without a picture (the N callback still reports).
  findCircleParameter::center = cv::Point(-1, -1);
  findCircleParameter::radius = -1;
  EXPECT_EQ(captureStdout([] { findCircleParameter::findCircle(); }), "");
  EXPECT_EQ(captureStdout([] { findCircleParameter::On_threshold_trackbar(10, nullptr); }), "");
  // The first number is the callback's position; the second is the stored threshold, still 63 from
  // SetUp.
  EXPECT_EQ(captureStdout([] { findCircleParameter::On_N_trackbar(3, nullptr); }), "N_Slider3\nThreshold_Slider63\n");
  cv::Point center;
  int radius = 0;
  EXPECT_FALSE(findCircleParameter::getCircleParatemer(center, radius));
}

TEST_F(FindCircleParameterTest, InitSetsTheDisplaySizeAndSharesThePixels) {
  struct Case {
    int cols, rows, height, width;
  };
  // The display height is 2880 in each case and the width follows the aspect ratio: 4000 * 2880 /
  // 3000 = 3840, and 1000 * 2880 / 3000 = 960.
  for (const Case& c : {Case{4000, 3000, 2880, 3840}, Case{5760, 2880, 2880, 5760}, Case{1000, 3000, 2880, 960}}) {
    const cv::Mat picture(c.rows, c.cols, CV_8UC3, cv::Scalar::all(0));
    ASSERT_TRUE(findCircleParameter::init(picture));
    // Equal data pointers mean that init copied no pixels, so later writes to the caller's picture
    // show in the scanned image too.
    EXPECT_EQ(findCircleParameter::image.data, picture.data);
    EXPECT_EQ(findCircleParameter::height_display_img, c.height);
    EXPECT_EQ(findCircleParameter::width_display_img, c.width) << c.cols << " x " << c.rows;
  }
  EXPECT_FALSE(findCircleParameter::init(cv::Mat()));
  // 960 comes from the last case above: a refused picture leaves the display size alone.
  EXPECT_EQ(findCircleParameter::width_display_img, 960);
}

TEST_F(FindCircleParameterTest, PictureOtherThanThreeChannelsIsRefused) {
  findCircleParameter::center = cv::Point(11, 12);
  findCircleParameter::radius = 13;
  cv::Mat grey(280, 320, CV_8UC1, cv::Scalar::all(0));
  cv::circle(grey, {150, 140}, 100, cv::Scalar::all(255), cv::FILLED);
  // init accepts the grey picture; the refusal comes from findCircle, as a printed message. The
  // disc has radius 100, so a radius still at 13 shows that no scan result was stored.
  ASSERT_TRUE(findCircleParameter::init(grey));
  const std::string out = captureStdout([] { findCircleParameter::findCircle(); });
  EXPECT_NE(out.find("3 channels"), std::string::npos) << out;
  EXPECT_EQ(findCircleParameter::center, cv::Point(11, 12));
  EXPECT_EQ(findCircleParameter::radius, 13);
}

// A Python model of the scan: 2N orientations, row/column sweeps and oblique
// sweeps with a running maximum and minimum, pairs shorter than the mean, and
// the least-squares circle. Prints "cx cy r" for each N given.
const char* const kScanModel = R"(
import sys, math, cv2, numpy as np
g = cv2.cvtColor(cv2.imread(sys.argv[1]), cv2.COLOR_BGR2GRAY).astype(int)
H, W = g.shape
T = int(sys.argv[2])
def straight(rows, order):
    for line in order:
        v = g[line, :] if rows else g[:, line]
        if v.max() - v.min() > T:
            k = int(np.argmax(v))
            return (k, line) if rows else (line, k)
    return None
def oblique(ascending, rowof):
    mx, mn, at = 0, 255, None
    for j in (range(W) if ascending else range(W - 1, -1, -1)):
        for x in (range(0, j + 1) if ascending else range(j, W)):
            y = int(rowof(j, x))
            if y < 0 or y >= H: continue
            v = g[y, x]
            if at is None: at = (x, y)
            if v > mx: mx, at = v, (x, y)
            mn = min(mn, v)
            if mx - mn > T: return at
    return None
def scan(N):
    pairs = []
    for L in range(2 * N):
        t = math.tan(L * 3.1415926 / (2 * N))
        if L == 0: a, b = straight(True, range(H)), straight(True, range(H - 1, -1, -1))
        elif L == N: a, b = straight(False, range(W)), straight(False, range(W - 1, -1, -1))
        elif L < N: a, b = oblique(True, lambda j, x: (j - x) * t), oblique(False, lambda j, x: (H - 1) - (x - j) * t)
        else: a, b = oblique(True, lambda j, x: (H - 1) - (x - j) * t), oblique(False, lambda j, x: (x - j) * (-t))
        if a is not None and b is not None: pairs.append((a, b, math.hypot(a[0] - b[0], a[1] - b[1])))
    mean = sum(p[2] for p in pairs) / len(pairs)
    pts = [q for p in pairs if p[2] < mean for q in p[:2]]
    A = np.array([[x, y, 1.0] for x, y in pts]); bb = np.array([float(x * x + y * y) for x, y in pts])
    a, b0, c = np.linalg.lstsq(A, bb, rcond=None)[0]
    return int(a * 0.5), int(b0 * 0.5), int(math.sqrt((a * a + b0 * b0) * 0.25 + c))
for N in sys.argv[3:]:
    print(*scan(int(N)))
)";

TEST_F(FindCircleParameterTest, NTrackbarScansWithItsPositionAndMatchesAModelOfTheScan) {
  // An ellipse: the fitted circle depends on which orientations are scanned.
  cv::Mat picture(260, 320, CV_8UC3, cv::Scalar::all(0));
  // The colour converts to a grey of about 224, well above the threshold of 63 on the black
  // ground.
  cv::ellipse(picture, {165, 128}, {120, 80}, 20, 0, 360, cv::Scalar(200, 220, 240), cv::FILLED);
  ql_test::PythonOracle oracle;
  // PNG is lossless, so Python reads exactly the pixels that the detector scans.
  ASSERT_TRUE(cv::imwrite(oracle.path("ellipse.png").string(), picture));
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python starts.
  std::ofstream(oracle.path("scan.py")) << kScanModel;
  // The arguments are the picture, the threshold set by SetUp, and then the N values; the model
  // prints one line for each N in that order, so 7 is read before 5.
  const ql_test::CommandResult model =
      ql_test::runPython(oracle.path("scan.py"), {oracle.path("ellipse.png").string(), "63", "7", "5"});
  ASSERT_EQ(model.exitCode, 0) << model.err;
  std::istringstream in(model.out);
  int x7, y7, r7, x5, y5, r5;
  ASSERT_TRUE(in >> x7 >> y7 >> r7 >> x5 >> y5 >> r5) << model.out;
  ASSERT_NE(std::vector<int>({x7, y7, r7}), std::vector<int>({x5, y5, r5})) << "the picture must tell N = 5 from N = 7";

  ASSERT_TRUE(findCircleParameter::init(picture));
  const std::string out = captureStdout([] { findCircleParameter::On_N_trackbar(7, nullptr); });
  std::ostringstream expected;
  expected << "N_Slider7\nThreshold_Slider63\ncenter.x: " << x7 << " center.y: " << y7 << " radius: " << r7 << "\n";
  EXPECT_EQ(out, expected.str());
  EXPECT_EQ(findCircleParameter::N_slider_value, 5);  // the position is not stored

  // The slider value drives findCircle: N = 5.
  captureStdout([] { findCircleParameter::findCircle(); });
  EXPECT_EQ(findCircleParameter::center, cv::Point(x5, y5));
  EXPECT_EQ(findCircleParameter::radius, r5);
}

// The fit solves x² + y² = a·x + b·y + c by least squares; the centre is (a/2, b/2) and the radius
// sqrt((a² + b²)/4 + c). For centre (3, 4) and radius 5 this gives a = 6, b = 8, c = 0. Results
// are truncated toward zero, not rounded, and must match exactly.
TEST_F(FindCircleParameterTest, KasaFitEqualsNumpyLeastSquares) {
  // The fixed seed repeats the same sets on every run.
  cv::RNG rng(96);
  std::vector<std::vector<cv::Point>> sets;
  for (int k = 0; k < 6; ++k) {
    const double cx = rng.uniform(-500.0, 3000.0), cy = rng.uniform(-500.0, 3000.0), r = rng.uniform(5.0, 1500.0);
    std::vector<cv::Point> pts;
    // The sizes run 3, 10, 17, 24, 31, 38, starting at the smallest set that can be fitted.
    const int n = 3 + k * 7;
    for (int i = 0; i < n; ++i) {
      const double a = rng.uniform(0.0, 6.2831853);
      // Noise and rounding move the points off the circle, so the larger sets have no exact
      // solution and the least-squares step matters.
      pts.emplace_back(cvRound(cx + r * std::cos(a) + rng.gaussian(2.0)), cvRound(cy + r * std::sin(a) + rng.gaussian(2.0)));
    }
    sets.push_back(pts);
  }
  std::string data;
  for (const auto& pts : sets) {
    // Points are separated by blanks and sets by line ends, the format that the script below
    // splits.
    for (const cv::Point& p : pts) data += std::to_string(p.x) + "," + std::to_string(p.y) + " ";
    data += "\n";
  }
  const ql_test::CommandResult r = ql_test::runPythonCode(
      "import sys, math, numpy as np\n"
      "for line in sys.argv[1].strip().split('\\n'):\n"
      "    pts = [tuple(map(int, p.split(','))) for p in line.split()]\n"
      "    A = np.array([[x, y, 1.0] for x, y in pts]); b = np.array([float(x*x + y*y) for x, y in pts])\n"
      "    a, b0, c = np.linalg.lstsq(A, b, rcond=None)[0]\n"
      "    print(int(a * 0.5), int(b0 * 0.5), int(math.sqrt((a*a + b0*b0) * 0.25 + c)))\n",
      {data});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream in(r.out);
  for (const auto& pts : sets) {
    int x, y, radius;
    ASSERT_TRUE(in >> x >> y >> radius) << r.out;
    cv::Point c;
    int fitted = 0;
    // GoogleTest reports failures on standard output, so a failed check in here would also end up
    // in the captured text.
    const std::string out = captureStdout([&] { EXPECT_TRUE(findCircleParameter::CircleFitByKasa(pts, c, fitted)); });
    EXPECT_EQ(c, cv::Point(x, y)) << pts.size() << " points";
    EXPECT_EQ(fitted, radius);
    EXPECT_EQ(out, "center.x: " + std::to_string(x) + " center.y: " + std::to_string(y) + " radius: " + std::to_string(radius) + "\n");
  }

  cv::Point c(1, 2);
  int radius = 3;
  const std::string out = captureStdout([&] {
    // Two points cannot fix the three unknowns. A direct call prints only the fit's own message
    // and leaves both outputs as they were.
    EXPECT_FALSE(findCircleParameter::CircleFitByKasa({{0, 0}, {10, 0}}, c, radius));
  });
  EXPECT_EQ(out, std::string(kFitFailed) + "\n");
  EXPECT_EQ(c, cv::Point(1, 2));
  EXPECT_EQ(radius, 3);
}

}  // namespace
