// The unfoldings: output sizes, parameter checks and their messages, the
// counter line, where known output pixels take their source from (through
// pictures whose pixels name their own position), and the polar unfolding.
#include "ql_lensflatten/corrector.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/highgui.hpp>
#include <opencv2/imgcodecs.hpp>

#include "LensTestSupport.h"
#include "ql_lensflatten/findCircleParameter.h"

namespace {

using lens_test::captureStdout;
using lens_test::coordinatePicture;
using lens_test::countOf;
using lens_test::decodePosition;

// Looked for word for word in the captured output, so it must stay equal to the text the corrector
// prints.
const char* const kFieldAngleMessage = "The parameter \"camerFieldAngle\" must be in the interval (0,PI].";
const char* const kCamModeMessage = "The camera mode hasn't been choose!";

// Leaves mapping, lens and direction at the defaults of correctParameters, so a test that depends
// on one of them has to set it.
correctParameters parameters(const cv::Mat& picture, cv::Point c, int R, double F) {
  correctParameters p;
  p.image = picture;
  p.center = c;
  p.radius = R;
  p.camerFieldAngle = F;
  p.heavenEarthAngle = 0.6;
  return p;
}

// Unfolds with a new corrector and hands back the printed text if asked. The old value of *out is
// replaced, so one string can serve several calls.
cv::Mat run(corrector::correctMethod method, const correctParameters& p, std::string* out = nullptr) {
  corrector unfold;
  cv::Mat result;
  const std::string text = captureStdout([&] { result = unfold.correctImage(p, method, 0); });
  if (out) *out = text;
  return result;
}

// The picture is 2880 wide but 40 high, and with radius 1400 the circle runs far past its top and
// bottom. A side of 2592 can then come from 0.9 * 2880, but not from the height or the diameter of
// 2800.
TEST(CorrectorTest, OutputSizesFollowThePictureWidthOrAreFixed) {
  lens_test::ScopedWorkDir cwd;
  const cv::Mat picture = coordinatePicture(2880, 40);
  struct Case {
    const char* name;
    corrector::correctMethod method;
    distMapMode mode;
    CorrectType type;
    int size;
    bool writesRet;
  };
  const Case cases[] = {
      {"basic reverse", corrector::BasicLatitude, Perspective, Reverse, 2592, false},
      {"basic forward", corrector::BasicLatitude, Perspective, Forward, 2592, false},
      {"lens latitude", corrector::LensLatitude, LatitudeGrid, Reverse, 2592, false},
      {"view perspective", corrector::ViewLatitude, Perspective, Reverse, 2592, false},
      {"view latitude", corrector::ViewLatitude, LatitudeGrid, Reverse, 2592, false},
      {"heaven-earth latitude", corrector::HeavenEarthLatitude, LatitudeGrid, Reverse, 512, true},
      {"heaven-earth forward", corrector::HeavenEarthForward, Perspective, Reverse, 512, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two cases write ret.jpg; without this removal the file of the first would satisfy the check
    // for the second.
    std::filesystem::remove(cwd.path() / "ret.jpg");
    correctParameters p = parameters(picture, {1440, 20}, 1400, 3.1415926);
    p.distMapMode = c.mode;
    p.correctType = c.type;
    p.camMode = Equidistant;
    const cv::Mat out = run(c.method, p);
    EXPECT_EQ(out.rows, c.size);
    EXPECT_EQ(out.cols, c.size);
    EXPECT_EQ(out.type(), CV_8UC3);
    EXPECT_GT(cv::countNonZero(out.reshape(1)), 0);
    EXPECT_EQ(std::filesystem::exists(cwd.path() / "ret.jpg"), c.writesRet);
    if (c.writesRet) EXPECT_EQ(cv::imread((cwd.path() / "ret.jpg").string()).size(), cv::Size(512, 512));
  }
}

// Method 0 accepts these angles and still gives its side of 0.9 * 100 = 90. NaN compares false
// with everything, so a range check written as F <= 0 or F > PI would let it pass; 3.2 lies just
// above PI, and 0 is the excluded end of the interval.
TEST(CorrectorTest, FieldAngleOutsideHalfTurnEmptiesMethodsOneToFour) {
  lens_test::ScopedWorkDir cwd;
  const cv::Mat picture = coordinatePicture(100, 100);
  for (double F : {0.0, -1.0, 3.2, std::nan("")}) {
    for (corrector::correctMethod m : {corrector::LensLatitude, corrector::ViewLatitude, corrector::HeavenEarthLatitude,
                                       corrector::HeavenEarthForward}) {
      std::string out;
      EXPECT_TRUE(run(m, parameters(picture, {50, 50}, 45, F), &out).empty()) << F << " method " << m;
      EXPECT_EQ(out.find(kFieldAngleMessage), 0u) << out;
    }
    for (CorrectType type : {Reverse, Forward}) {
      correctParameters p = parameters(picture, {50, 50}, 45, F);
      p.correctType = type;
      std::string out;
      EXPECT_EQ(run(corrector::BasicLatitude, p, &out).size(), cv::Size(90, 90)) << F;
      EXPECT_EQ(out.find(kFieldAngleMessage), std::string::npos);
    }
  }
  // The heaven-earth methods write ret.jpg when they succeed, so its absence shows that they
  // returned before that step.
  EXPECT_FALSE(std::filesystem::exists(cwd.path() / "ret.jpg"));
}

TEST(CorrectorTest, WrongCorrectTypeAndWrongPictureGiveEmptyResults) {
  correctParameters p = parameters(coordinatePicture(100, 100), {50, 50}, 45, 3.0);
  p.correctType = static_cast<CorrectType>(2);
  std::string out;
  EXPECT_TRUE(run(corrector::BasicLatitude, p, &out).empty());
  EXPECT_EQ(out.find("The CorrectType is Wrong! It should be \"Forward\" or \"Reverse\".\n"), 0u) << out;

  p.correctType = Reverse;
  p.image = cv::Mat(100, 100, CV_8UC1, cv::Scalar::all(200));
  EXPECT_TRUE(run(corrector::BasicLatitude, p, &out).empty());
  EXPECT_NE(out.find("3 channels"), std::string::npos) << out;
  EXPECT_TRUE(correctorTestPeer::heavenAndEarthCorrect(p.image, {50, 50}, 45, 0, Reverse).empty());
}

// Variant 0 pairs an unknown lens with a known mapping, variant 1 a known lens with an unknown
// mapping, and both lead to the same message. It must appear once per call, not once per pixel, of
// which a side of 180 has 32400.
TEST(CorrectorTest, UnknownLensOrTargetPrintsOnceAndLeavesTheNormalSizeBlack) {
  lens_test::ScopedWorkDir cwd;
  const cv::Mat picture = coordinatePicture(200, 200);
  for (corrector::correctMethod m : {corrector::LensLatitude, corrector::ViewLatitude, corrector::HeavenEarthLatitude}) {
    for (int variant = 0; variant < 2; ++variant) {
      correctParameters p = parameters(picture, {100, 100}, 90, 3.0);
      p.camMode = variant == 0 ? static_cast<camMode>(4) : Equisolid;
      p.distMapMode = variant == 1 ? static_cast<distMapMode>(5) : LatitudeGrid;
      std::string out;
      const cv::Mat result = run(m, p, &out);
      const int size = m == corrector::HeavenEarthLatitude ? 512 : 180;
      EXPECT_EQ(result.size(), cv::Size(size, size)) << "method " << m << " variant " << variant;
      EXPECT_EQ(cv::countNonZero(result.reshape(1)), 0);
      EXPECT_EQ(countOf(out, kCamModeMessage), 1) << out;
    }
  }
}

// In the perspective mapping, output pixel (180, 180) of the 360 side looks straight along the
// axis. Its angle is 0, so the radius is 0 for all four lenses and the source is the centre plus
// the offset: (200 + 13, 180 + 10) = (213, 190).
TEST(CorrectorTest, LensLatitudeTakesTheOutputCentreThirteenRightAndTenDown) {
  const cv::Mat picture = coordinatePicture(400, 400);
  const cv::Point c(200, 180);
  for (camMode lens : {Stereographic, Equidistant, Equisolid, Orthographic}) {
    correctParameters p = parameters(picture, c, 150, 3.1415926);
    p.distMapMode = Perspective;
    p.camMode = lens;
    cv::Point at;
    const cv::Mat lensOut = run(corrector::LensLatitude, p);
    ASSERT_TRUE(decodePosition(lensOut.at<cv::Vec3b>(180, 180), at)) << lens;
    EXPECT_EQ(at, cv::Point(213, 190)) << lens;
    // The view unfolding has no offset.
    const cv::Mat viewOut = run(corrector::ViewLatitude, p);
    ASSERT_TRUE(decodePosition(viewOut.at<cv::Vec3b>(180, 180), at)) << lens;
    EXPECT_EQ(at, c) << lens;
  }
}

// Source positions of the pixels both directions of method 0 reached, as the
// share within 3 pixels of each other (each direction truncates its own way).
double basicDirectionsAgreement(double F) {
  correctParameters p = parameters(coordinatePicture(400, 400), {200, 200}, 180, F);
  p.correctType = Reverse;
  const cv::Mat reverse = run(corrector::BasicLatitude, p);
  p.correctType = Forward;
  const cv::Mat forward = run(corrector::BasicLatitude, p);
  int both = 0, close = 0;
  for (int r = 0; r < reverse.rows; ++r)
    for (int c = 0; c < reverse.cols; ++c) {
      cv::Point a, b;
      // Forward mapping leaves holes where no source pixel lands, so a pixel counts when both
      // results hold a position.
      if (!decodePosition(reverse.at<cv::Vec3b>(r, c), a) || !decodePosition(forward.at<cv::Vec3b>(r, c), b)) continue;
      ++both;
      if (cv::norm(a - b) <= 3.0) ++close;
    }
  // ASSERT would not compile here, as it returns without a value. The check also covers the result
  // 0 below, which would meet the caller's under-one-half test although nothing was compared.
  EXPECT_GT(both, 1000) << F;
  return both ? static_cast<double>(close) / both : 0;
}

TEST(CorrectorTest, BasicLatitudeDirectionsAgreeOnlyForAHalfTurnLens) {
  // Forward puts F / 2 at the circle edge, Reverse always 90 degrees.
  EXPECT_GT(basicDirectionsAgreement(3.1415926), 0.99);
  // Reverse puts a ray at angle t at 180 * sin t from the centre, Forward at 180 * sin t / sin(F /
  // 2). For F = 2.0 and t = 0.5 that is about 86 against 103 pixels, far beyond the 3 allowed; for
  // a half turn sin(F / 2) is 1 and the two agree.
  for (double F : {2.0, 2.5}) EXPECT_LT(basicDirectionsAgreement(F), 0.5) << F;
}

// With radius 100 the output has 200 rows, half a pixel of radius each, and 628 columns, the whole
// part of the circumference 628.3. Column col stands for the angle col * e + g, so g turns the
// starting direction.
TEST(CorrectorTest, PolarUnfoldingRowHoldsTheCircleAtHalfItsIndex) {
  const cv::Mat picture = coordinatePicture(256, 256);
  const cv::Point c(128, 120);
  for (double g : {0.0, 0.5}) {
    const cv::Mat reverse = correctorTestPeer::heavenAndEarthCorrect(picture, c, 100, g, Reverse);
    ASSERT_EQ(reverse.size(), cv::Size(628, 200));
    const double e = 6.2831852 / 628;
    for (int r = 0; r < reverse.rows; ++r)
      for (int col = 0; col < reverse.cols; ++col) {
        cv::Point at;
        ASSERT_TRUE(decodePosition(reverse.at<cv::Vec3b>(r, col), at)) << r << "," << col;
        const double dx = at.x - c.x, dy = at.y - c.y;
        // Truncation moves a position by less than 1 pixel per axis, under 1.42 in total, hence
        // 1.5.
        ASSERT_NEAR(std::hypot(dx, dy), r / 2.0, 1.5) << r << "," << col;
        // Near the centre a shift of one pixel turns the angle widely, and row 0 has no angle at
        // all, so radii under 20 are left out. The remainder folds the difference into half a turn
        // either way: column 627 at 6.27 and an atan2 of -0.01 count as equal.
        if (r >= 40) {
          // Image y grows downwards: column angle measured clockwise on screen.
          const double turn = std::remainder(std::atan2(dy, dx) - (col * e + g), 6.2831852);
          ASSERT_LT(std::abs(turn), 1.5 / (r / 2.0) + 0.01) << r << "," << col;
        }
      }
    // Forward measures the angle with y up: the opposite turn.
    const cv::Mat forward = correctorTestPeer::heavenAndEarthCorrect(picture, c, 100, g, Forward);
    ASSERT_EQ(forward.size(), cv::Size(628, 200));
    int reached = 0;
    for (int r = 0; r < forward.rows; ++r)
      for (int col = 0; col < forward.cols; ++col) {
        cv::Point at;
        if (!decodePosition(forward.at<cv::Vec3b>(r, col), at)) continue;
        ++reached;
        const double dx = at.x - c.x, dy = c.y - at.y;
        const double d = std::hypot(dx, dy);
        // The row is twice the distance, truncated: a source pixel at (3, 4) from the centre has d
        // = 5, goes to row 10 and lies in [5, 5.5). The 1e-9 covers rounding.
        ASSERT_GE(d, r / 2.0 - 1e-9);
        ASSERT_LT(d, (r + 1) / 2.0);
        if (d >= 20) {
          const double turn = std::remainder(std::atan2(dy, dx) - (col * e + g), 6.2831852);
          ASSERT_LT(std::abs(turn), 2 * e) << r << "," << col;
        }
      }
    // The circle holds about 31400 source pixels for 125600 output pixels, so holes are normal.
    EXPECT_GT(reached, 20000);
  }
  EXPECT_TRUE(correctorTestPeer::heavenAndEarthCorrect(picture, c, 0, 0, Reverse).empty());
  EXPECT_TRUE(correctorTestPeer::heavenAndEarthCorrect(picture, c, -5, 0, Reverse).empty());
  // Twice this radius is 4000000000, beyond the range of a 32-bit int, and the result must be
  // empty.
  EXPECT_TRUE(correctorTestPeer::heavenAndEarthCorrect(picture, c, 2000000000, 0, Reverse).empty());
  // Unlike correctImage with BasicLatitude, which returns an empty picture for an unknown type,
  // the polar unfolding keeps its normal size and leaves it black.
  const cv::Mat other = correctorTestPeer::heavenAndEarthCorrect(picture, c, 100, 0, static_cast<CorrectType>(3));
  EXPECT_EQ(other.size(), cv::Size(628, 200));
  EXPECT_EQ(cv::countNonZero(other.reshape(1)), 0);
}

TEST(CorrectorTest, DisplaySwitchLeavesTheResultAndCountsOnce) {
  correctParameters p = parameters(coordinatePicture(300, 200), {150, 100}, 95, 3.0);
  p.camMode = Equisolid;
  corrector unfold;
  // The counter is shared by the correctors of the process and earlier tests advance it, so the
  // expected numbers start from here.
  const int before = corrector::counter;
  cv::Mat plain, shown;
  const std::string out = captureStdout([&] {
    plain = unfold.correctImage(p, corrector::ViewLatitude, 0);
    shown = unfold.correctImage(p, corrector::ViewLatitude, 1);
  });
  ASSERT_EQ(plain.size(), shown.size());
  EXPECT_EQ(cv::norm(plain, shown, cv::NORM_INF), 0);
  EXPECT_EQ(corrector::counter, before + 2);
  EXPECT_EQ(out, "Image " + std::to_string(before + 1) + " corrected!\nImage " + std::to_string(before + 2) + " corrected!\n");
}

// Child of the next test: the first call of a fresh process.
TEST(CorrectorChild, UnknownMethodAsFirstCall) {
  // In a shared process earlier calls would have moved the counter past 1, so the test skips
  // itself unless runChildTest started it. The output is not captured, because the parent reads it
  // from the child.
  if (!lens_test::childDir()) GTEST_SKIP() << "runs only as a fresh process of UnknownMethodIsCountedAsTheFirstCall";
  corrector unfold;
  const cv::Mat result = unfold.correctImage(parameters(coordinatePicture(50, 50), {25, 25}, 20, 3.0),
                                             static_cast<corrector::correctMethod>(7), 0);
  EXPECT_TRUE(result.empty());
}

TEST(CorrectorTest, UnknownMethodIsCountedAsTheFirstCall) {
  test_support::TempDir dir("lens_child");
  const ql_test::CommandResult r = lens_test::runChildTest("CorrectorChild.UnknownMethodAsFirstCall", dir.path);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  // A child that skipped itself can also exit with 0; this search for its text is what notices
  // that.
  EXPECT_NE(r.out.find("\nYou had not choose a method to correct the image!\nImage 1 corrected!\n"), std::string::npos)
      << r.out;
}

// Parent and child both build their input here, so the angle is the one difference between the
// runs compared.
correctParameters heavenEarthLatitude(double h) {
  correctParameters p = parameters(coordinatePicture(300, 300), {150, 150}, 140, 3.0);
  p.distMapMode = LatitudeGrid;
  p.camMode = Equidistant;
  p.heavenEarthAngle = h;
  return p;
}

// Child of the next test: one unfolding with h2 in a fresh process.
TEST(CorrectorChild, HeavenEarthLatitudeWithSecondAngle) {
  if (!lens_test::childDir()) GTEST_SKIP() << "runs only as a fresh process of HeavenEarthLatitudeUsesEachCallsAngle";
  lens_test::ScopedWorkDir cwd;
  const cv::Mat out = run(corrector::HeavenEarthLatitude, heavenEarthLatitude(0.9));
  // The result goes to the directory the parent reads, not to the working directory, and PNG keeps
  // the pixels exact for the comparison.
  ASSERT_TRUE(cv::imwrite(std::string(lens_test::childDir()) + "/h2.png", out));
}

// The call with 0.6 must come first: anything kept from it would spoil the second call. The fresh
// process never saw 0.6, so equality with its picture shows that the second call used its own
// angle.
TEST(CorrectorTest, HeavenEarthLatitudeUsesEachCallsAngle) {
  lens_test::ScopedWorkDir cwd;
  const cv::Mat first = run(corrector::HeavenEarthLatitude, heavenEarthLatitude(0.6));
  const cv::Mat second = run(corrector::HeavenEarthLatitude, heavenEarthLatitude(0.9));
  test_support::TempDir dir("lens_child");
  const ql_test::CommandResult r = lens_test::runChildTest("CorrectorChild.HeavenEarthLatitudeWithSecondAngle", dir.path);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const cv::Mat fresh = cv::imread(dir.file("h2.png"));
  ASSERT_EQ(fresh.size(), second.size());
  EXPECT_EQ(cv::norm(fresh, second, cv::NORM_INF), 0);
  EXPECT_GT(cv::norm(first, second, cv::NORM_INF), 0);  // the two angles differ in the result
}

// For x = 5 the function is negative throughout the interval, so each step raises the lower end
// and the midpoints close in on 3.1415926, where the value is about -0.5. At x = 0 the check at p
// = 0 already succeeds and no midpoint is evaluated. The numbers travel both ways with enough
// digits to restore the exact double, which allows EXPECT_EQ.
TEST(CorrectorTest, BisectionStopsAfterAHundredEvaluationsOutsideItsRange) {
  // func(x, p) = cos p (x/2 - 1) - sin p + 1 has no zero inside (pi/2, pi)
  // for x >= 4: an uncapped bisection never meets the 1e-6 test. The oracle
  // replays the bisection: capped at 100 midpoints for x = 5 (the last
  // midpoint), uncapped on [0, 4) with its count of evaluations.
  std::vector<double> xs = {5.0};
  for (int i = 0; i < 40; ++i) xs.push_back(i * 0.1);
  xs.push_back(3.999);
  std::string args;
  for (double x : xs) args += cv::format("%.17g ", x);
  const ql_test::CommandResult r = ql_test::runPythonCode(R"(
import sys, math
f = lambda x, p: math.cos(p) * (x * 0.5 - 1) - math.sin(p) + 1
def phi(x, cap):
    if 0 <= x < 2:
        if abs(f(x, 0)) <= 1e-6: return 0.0, 0
        lo, hi, up = 0.0, 1.5707963, lambda v: v > 0
    else:
        if abs(f(x, 3.1415926)) <= 1e-6: return 3.1415926, 0
        lo, hi, up = 1.5707963, 3.1415926, lambda v: v < 0
    n = 0
    while True:
        m = (lo + hi) / 2; n += 1; v = f(x, m)
        if abs(v) <= 1e-6 or (cap and n == cap): return m, n
        if up(v): lo = m
        else: hi = m
for s in sys.argv[1].split():
    x = float(s)
    m, n = phi(x, 100 if x >= 4 else None)
    print(repr(m), n)
)",
                                                          {args});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::istringstream in(r.out);
  int most = 0;
  for (double x : xs) {
    double expected;
    int evaluations;
    ASSERT_TRUE(in >> expected >> evaluations) << r.out;
    EXPECT_EQ(correctorTestPeer::getPhi(x), expected) << x;
    if (x < 4) most = std::max(most, evaluations);
  }
  // Twenty-five halvings shrink the interval to about 5e-8, so the cap of 100 is far from changing
  // a result on these x below 4.
  EXPECT_LE(most, 25);
}

TEST(CorrectorTest, PreviewWithoutCircleOpensTheWindowAndReturns) {
  // Both values are static, so a circle left by an earlier test would otherwise still be set here.
  findCircleParameter::center = cv::Point(-1, -1);
  findCircleParameter::radius = -1;
  corrector::dispHeaveAndEarthCorrectImage(coordinatePicture(120, 100));
  // A window that does not exist gives -1, so any value from 0 up shows that the preview opened
  // it.
  EXPECT_GE(cv::getWindowProperty("Heaven And Earth Correct", cv::WND_PROP_AUTOSIZE), 0);
  cv::destroyAllWindows();
}

}  // namespace
