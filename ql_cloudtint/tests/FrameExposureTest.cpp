/*
 * Checks the exposure test of panorama frames on synthetic images whose pixel counts and mean luma
 * are known exactly. The first two tests call markExposedPixels directly. The others go through
 * Insv2Mp4::haveExposureIssues, which first decides from the flags whether to look at the frame,
 * then judges the central mean, and marks pixels only when that mean is acceptable. Marking writes
 * into the target image passed in, so the tests build a fresh target for each call and compare it
 * with one painted independently.
 */
#include <gtest/gtest.h>
#include <omp.h>
#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

#include "FrameExposure.h"
#include "FrameFixtures.h"
#include "ql_cloudtint/Insv2Mp4.h"

using namespace cloudtint;
using namespace frame_fixtures;

namespace {

const cv::Vec3b kOver(234, 234, 233);      // channel sum 701
const cv::Vec3b kOverEdge(234, 233, 233);  // 700: not over-exposed
const cv::Vec3b kUnder(7, 6, 6);           // 19
const cv::Vec3b kUnderEdge(7, 7, 6);       // 20: not under-exposed
const cv::Vec3b kTargetPixel(10, 120, 240);
const cv::Vec3b kWhite(255, 255, 255);

// Adding 0.5 before the cast rounds to the nearest pixel, so a product falling just below a whole
// number does not lose one. The region has 6739200 pixels, so 0.1 gives 673920, exactly a tenth.
std::int64_t share(double ratio) { return static_cast<std::int64_t>(ratio * double(kRegionPixels) + 0.5); }

// A reference frame whose central region holds the given numbers of over- and
// under-exposed pixels (plus one pixel just at each limit) among mid-grey
// ones; outside the region everything is over-exposed.
cv::Mat referenceWith(std::int64_t over, std::int64_t under) {
  cv::Mat frame = frameOf(0);
  frame(kOutside).setTo(cv::Scalar(255, 255, 255));
  // The 2 taken off the grey run makes room for the two edge pixels, since paintRuns throws unless
  // the runs cover the view exactly. A count of 0 is allowed because empty runs are skipped.
  paintRuns(frame(kRegion), {PixelRun{kOverEdge, 1}, PixelRun{kOver, over}, PixelRun{kUnderEdge, 1}, PixelRun{kUnder, under},
                             grey(128, kRegionPixels - over - under - 2)});
  return frame;
}

cv::Mat targetFrame() { return cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(kTargetPixel)); }

// The target a correct marking of `kind` pixels of `reference` gives.
cv::Mat expectedMarking(const cv::Mat& reference, const cv::Vec3b& kind) {
  // Pixels are picked by exact colour, so the two edge pixels keep the target colour and a
  // threshold that is off by one shows up as a difference. `region` is a view, so writing to it
  // changes `expected`.
  cv::Mat expected = targetFrame();
  cv::Mat region = expected(kRegion);
  const cv::Mat ref = reference(kRegion);
  for (int y = 0; y < ref.rows; ++y)
    for (int x = 0; x < ref.cols; ++x)
      if (ref.at<cv::Vec3b>(y, x) == kind) region.at<cv::Vec3b>(y, x) = kWhite;
  return expected;
}

}  // namespace

// A kind has to exceed a tenth of the region strictly, and on a tie the under-exposed pixels are
// marked. The white area left of the region is a third of the frame, so counting it would push the
// over-exposed ratio past the limit even in the cases that expect no marking.
TEST(FrameExposure, MarksTheMoreFrequentKindAboveATenth) {
  struct Case {
    const char* name;
    double over;
    double under;
    int marks;  // 0 none, 1 over-exposed, -1 under-exposed
  };
  const Case cases[] = {
      {"0.1 and 0.05 mark nothing", 0.1, 0.05, 0},
      {"0.05 and 0.1 mark nothing", 0.05, 0.1, 0},
      {"equal ratios of 0.2 mark the under-exposed", 0.2, 0.2, -1},
      {"more over-exposed", 0.15, 0.12, 1},
      {"more under-exposed", 0.11, 0.3, -1},
      {"over-exposed only", 0.5, 0.0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cv::Mat reference = referenceWith(share(c.over), share(c.under));
    cv::Mat target = targetFrame();
    const cv::Mat returned = markExposedPixels(reference, target);
    // Equal data pointers show that the marking happens in place and that the returned image
    // shares the target's pixels.
    EXPECT_EQ(returned.data, target.data);
    const cv::Mat expected = c.marks == 0 ? targetFrame() : expectedMarking(reference, c.marks > 0 ? kOver : kUnder);
    EXPECT_TRUE(sameImage(target, expected));
  }
}

TEST(FrameExposure, ThreadCountDoesNotChangeTheResult) {
  // Random pixels around the limits: about a third of the region over-exposed.
  cv::Mat reference(kHeight, kWidth, CV_8UC3);
  // The upper bound is exclusive, so channels run from 200 to 255. The smallest possible sum is
  // 600, which leaves no under-exposed pixels to compete.
  cv::RNG(31).fill(reference, cv::RNG::UNIFORM, 200, 256);
  // The OpenMP thread count outlives this test, so it is put back afterwards for the tests that
  // follow.
  const int saved = omp_get_max_threads();
  std::vector<cv::Mat> results;
  for (const int threads : {1, 8}) {
    omp_set_num_threads(threads);
    cv::Mat target = targetFrame();
    markExposedPixels(reference, target);
    results.push_back(target);
  }
  omp_set_num_threads(saved);
  EXPECT_TRUE(sameImage(results[0], results[1]));
  // The white pixels are exactly the over-exposed ones of the region.
  int over = 0;
  const cv::Mat ref = reference(kRegion);
  for (int y = 0; y < ref.rows; ++y)
    for (int x = 0; x < ref.cols; ++x) {
      // The channels are promoted to int before they are added, so the sum can exceed 255 without
      // wrapping.
      const cv::Vec3b p = ref.at<cv::Vec3b>(y, x);
      over += p[0] + p[1] + p[2] > 700;
    }
  cv::Mat white;
  cv::inRange(results[0], cv::Scalar::all(255), cv::Scalar::all(255), white);
  // At a tenth or less nothing would be marked, and the count comparison below could not hold.
  // That comparison also relies on the target colour not being white.
  EXPECT_GT(over, kRegionPixels / 10);
  EXPECT_EQ(cv::countNonZero(white), over);
}

TEST(FrameExposure, FlagsAroundTheIndexDecideWhetherTheFrameIsLookedAt) {
  const cv::Mat black = frameOf(0);  // badly exposed whenever it is looked at
  // With six flags the usable indices are 2 to 3. Index 3 looks at flags 1 to 5, where flag 1 is
  // false and the others true, so the frame is examined.
  const std::vector<bool> change = {false, false, true, true, true, true};
  struct Case {
    const char* name;
    std::vector<bool> flags;
    int index;
    bool expected;
  };
  const Case cases[] = {
      {"index below 2", change, 1, false},
      {"negative index", change, -1, false},
      {"index above n - 3", change, 4, false},
      {"fewer than five flags", {false, true, true, true}, 2, false},
      {"flags equal around the index", {true, true, true, true, true, false}, 2, false},
      {"all false", std::vector<bool>(9, false), 4, false},
      {"a flag two before differs", change, 3, true},
      {"a flag one after differs", {true, true, true, false, true}, 2, true},
      {"only the frame's own flag differs", {true, true, false, true, true}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat target = targetFrame();
    EXPECT_EQ(Insv2Mp4::haveExposureIssues(black, target, c.flags, c.index), c.expected);
    // The target stays untouched in every case, also when the frame is reported as badly exposed.
    EXPECT_TRUE(sameImage(target, targetFrame()));
  }
}

TEST(FrameExposure, CentralMeanDecidesBadExposureOrMarking) {
  const std::vector<bool> flags = {false, false, true, true, true};
  struct Case {
    const char* name;
    std::vector<PixelRun> region;
    bool expected;
    bool marked;
  };
  // A fifth is 1347840 pixels, which is exactly 468 full rows of 2880. This lets the expected
  // marking be painted as a row range further down.
  const std::int64_t fifth = kRegionPixels / 5;
  const Case cases[] = {
      {"mean 190", {grey(190, kRegionPixels)}, true, false},
      {"mean 55", {grey(55, kRegionPixels)}, true, false},
      {"mean 55 and a bit", greyRunsWithSum(kRegionPixels, 55 * kRegionPixels + 1), false, false},
      // A fifth at 255 (over-exposed), the rest at 173 and 174: mean 189.9.
      {"mean 189.9 with a fifth over-exposed", greyRunsWithSum(kRegionPixels, 1279774080, {grey(255, fifth)}), false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The part outside the region is 128, so a mean taken over the whole frame would pull the 190
    // case below its limit and the 55 case above it.
    cv::Mat frame = frameOf(128);
    paintRuns(frame(kRegion), c.region);
    cv::Mat target = targetFrame();
    EXPECT_EQ(Insv2Mp4::haveExposureIssues(frame, target, flags, 2), c.expected);
    cv::Mat expected = targetFrame();
    // greyRunsWithSum puts the fixed run first, so the 255 pixels fill the top rows of the region.
    // The remaining levels 173 and 174 sum to at most 522 and stay unmarked.
    if (c.marked) expected(kRegion).rowRange(0, fifth / kRegion.width).setTo(cv::Scalar(kWhite));
    EXPECT_TRUE(sameImage(target, expected));
  }
}

TEST(FrameExposure, FrameWithoutCentralRegionRaisesOpenCvError) {
  // The region reaches column 4319 and row 2339, so this frame is too small in both directions.
  // The flags passed below differ around index 2, which makes the call get as far as cutting out
  // the region.
  const cv::Mat small(2000, 4000, CV_8UC3, cv::Scalar::all(100));
  cv::Mat target = small.clone();
  EXPECT_THROW(Insv2Mp4::haveExposureIssues(small, target, {false, false, true, true, true}, 2), cv::Exception);
}
