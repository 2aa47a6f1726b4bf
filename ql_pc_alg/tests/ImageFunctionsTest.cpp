// The image functions: layouts checked cell by cell, and the colour and
// resize results against python3-opencv on the same pixels.
#include "ql_pc_alg/image_functions.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "ql_test/PythonOracle.h"

namespace {

// The upper bound of 256 is exclusive, so 8-bit images get values 0 to 255. A given seed always
// yields the same pixels, which keeps a failure repeatable.
cv::Mat randomImage(int rows, int cols, int type, int seed) {
  cv::Mat m(rows, cols, type);
  cv::RNG rng(static_cast<uint64_t>(seed));
  rng.fill(m, cv::RNG::UNIFORM, 0, 256);
  return m;
}

// Raw bytes, row by row; the oracle reshapes them with the shape it is told.
void writeRaw(const std::string& path, const cv::Mat& m) {
  // A Mat that is a view into a larger one has gaps between its rows; clone() packs the rows so
  // that a single write covers them all.
  const cv::Mat c = m.isContinuous() ? m : m.clone();
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // Python opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(c.data), static_cast<std::streamsize>(c.total() * c.elemSize()));
}

const char* const kLoad = R"(
import sys
import numpy as np
import cv2
def load(name, rows, cols):
    return np.fromfile(name, dtype=np.uint8).reshape(rows, cols, 3)
)";

TEST(ImageFunctionsTest, ColourFunctionsMatchOpenCvGreyAndMerge) {
  cv::Mat first = randomImage(17, 23, CV_8UC3, 1);
  cv::Mat second = randomImage(17, 23, CV_8UC3, 2);
  // Copying a Mat shares its pixels, so only a clone can reveal a change to the input.
  const cv::Mat firstBefore = first.clone();
  const cv::Mat combined = combine_r_and_g_channel(first, second);
  ASSERT_EQ(combined.type(), CV_8UC3);
  EXPECT_EQ(cv::norm(first, firstBefore, cv::NORM_INF), 0.0) << "input changed";
  // The call works in place; the clone leaves first intact for a.bin below.
  cv::Mat single = first.clone();
  make_single_channel_image(single);
  ASSERT_EQ(single.type(), CV_8UC3);
  ASSERT_EQ(single.size(), first.size());

  ql_test::PythonOracle oracle;
  writeRaw(oracle.path("a.bin").string(), first);
  writeRaw(oracle.path("b.bin").string(), second);
  writeRaw(oracle.path("combined.bin").string(), combined);
  writeRaw(oracle.path("single.bin").string(), single);
  // Channels are in blue, green, red order: combined must hold zero, the grey of second, then the
  // grey of first. The third number printed must be 0, meaning the two greys differ, or swapped
  // channels would go unnoticed.
  ASSERT_EQ(oracle.run(std::string(kLoad) + R"(
a, b = load('a.bin', 17, 23), load('b.bin', 17, 23)
ga, gb = cv2.cvtColor(a, cv2.COLOR_BGR2GRAY), cv2.cvtColor(b, cv2.COLOR_BGR2GRAY)
zeros = np.zeros_like(ga)
want_combined = cv2.merge((zeros, gb, ga))
want_single = cv2.merge((zeros, zeros, ga))
print(int(np.array_equal(load('combined.bin', 17, 23), want_combined)),
      int(np.array_equal(load('single.bin', 17, 23), want_single)),
      int(np.array_equal(ga, gb)))
)"),
            0)
      << oracle.log();
  EXPECT_EQ(oracle.log(), "1 1 0\n");
}

TEST(ImageFunctionsTest, ResizeByAlphaMatchesOpenCvBilinear) {
  struct Case {
    int rows, cols;
    // Passed to Python with six decimals, so a new factor must survive that: 0.7f goes out as
    // 0.700000 and np.float32 turns it back into the same float.
    float factor;
    // The product is rounded to float before truncation: 40 * 0.7f lies just below 28 and rounds
    // to 28, where double arithmetic would truncate to 27.
    int wantRows, wantCols;
  };
  // A non-square image keeps its orientation; 60 * 0.7f is 42.0000017 -> 42.
  const std::vector<Case> cases = {{40, 60, 0.5f, 20, 30}, {40, 60, 0.7f, 28, 42}, {30, 30, 1.5f, 45, 45}, {25, 11, 2.0f, 50, 22}};
  for (const Case& c : cases) {
    cv::Mat image = randomImage(c.rows, c.cols, CV_8UC3, c.rows * 100 + c.cols);
    const cv::Mat out = resize_by_alpha(image, c.factor);
    ASSERT_EQ(out.rows, c.wantRows);
    ASSERT_EQ(out.cols, c.wantCols);
    ql_test::PythonOracle oracle;
    writeRaw(oracle.path("in.bin").string(), image);
    writeRaw(oracle.path("out.bin").string(), out);
    // The target size from float32 arithmetic, independently of the code.
    ASSERT_EQ(oracle.run(std::string(kLoad) + "rows, cols, factor = " + std::to_string(c.rows) + ", " + std::to_string(c.cols) +
                         ", np.float32(" + std::to_string(c.factor) + R"()
w, h = int(np.float32(cols) * factor), int(np.float32(rows) * factor)
want = cv2.resize(load('in.bin', rows, cols), (w, h), interpolation=cv2.INTER_LINEAR)
print(int(np.array_equal(load('out.bin', h, w), want)))
)"),
              0)
        << oracle.log();
    EXPECT_EQ(oracle.log(), "1\n") << c.rows << "x" << c.cols << " by " << c.factor;
  }
}

TEST(ImageFunctionsTest, OverlapPutsTheImageInTheCentreCell) {
  for (int type : {CV_8UC3, CV_32FC1}) {
    // Scalar::all adds to every channel, and 8-bit addition saturates, so 255 stays 255 instead of
    // wrapping to 0.
    cv::Mat image = randomImage(10, 20, type, 3) + cv::Scalar::all(1);  // no zero inside
    const cv::Mat out = make_overlap(image);
    ASSERT_EQ(out.type(), type);
    ASSERT_EQ(out.rows, 30);
    ASSERT_EQ(out.cols, 60);
    // The 10 x 20 image fills the middle of a 3 x 3 grid of cells: x from 20, y from 10.
    EXPECT_EQ(cv::norm(out(cv::Rect(20, 10, 20, 10)), image, cv::NORM_INF), 0.0);
    // Blanking the centre of a clone leaves out untouched for the last check.
    cv::Mat rest = out.clone();
    rest(cv::Rect(20, 10, 20, 10)).setTo(0);
    // countNonZero takes one channel only, hence reshape(1).
    EXPECT_EQ(cv::countNonZero(rest.reshape(1)), 0);
    EXPECT_GT(cv::countNonZero(out.reshape(1)), 0);
  }
}

TEST(ImageFunctionsTest, TwoImagesPaddedToTheLargerRowsAndColumns) {
  struct Case {
    cv::Size a, b, want;  // width (columns), height (rows)
  };
  const std::vector<Case> cases = {
      {{3, 2}, {5, 4}, {5, 4}},  // 2 x 3 and 4 x 5
      {{5, 4}, {3, 2}, {5, 4}},
      {{6, 2}, {3, 4}, {6, 4}},  // a wider, b taller: each grows once
  };
  for (const Case& c : cases) {
    // With no zero byte in either image, the non-zero count below is exactly the image's own
    // bytes.
    cv::Mat a = randomImage(c.a.height, c.a.width, CV_8UC3, 4) + cv::Scalar::all(1);
    cv::Mat b = randomImage(c.b.height, c.b.width, CV_8UC3, 5) + cv::Scalar::all(1);
    const cv::Mat a0 = a.clone(), b0 = b.clone();
    make_two_image_same_size(a, b);
    // The pairs copy Mat headers after the call, so m sees the resized images.
    for (const auto& [m, m0] : {std::pair<cv::Mat, cv::Mat>{a, a0}, {b, b0}}) {
      ASSERT_EQ(m.size(), c.want);
      ASSERT_EQ(m.type(), CV_8UC3);
      EXPECT_EQ(cv::norm(m(cv::Rect(0, 0, m0.cols, m0.rows)), m0, cv::NORM_INF), 0.0);
      // A 2 x 3 image padded to 4 x 5 must have 6 * 3 = 18 non-zero bytes; the check above places
      // them at the top left, so any more would lie in the padding.
      EXPECT_EQ(cv::countNonZero(m.reshape(1)), static_cast<int>(m0.total()) * 3) << "padding is not zero";
    }
  }
  // Equal sizes: both keep their own pixels.
  cv::Mat a = randomImage(4, 5, CV_8UC3, 6), b = randomImage(4, 5, CV_8UC3, 7);
  // Comparing buffer addresses shows that neither image was reallocated or swapped with the other.
  const uchar* pa = a.data;
  const uchar* pb = b.data;
  make_two_image_same_size(a, b);
  EXPECT_EQ(a.data, pa);
  EXPECT_EQ(b.data, pb);
}

TEST(ImageFunctionsTest, OpenCvErrorsReachTheCaller) {
  // Both have 20 pixels, so only the shape differs.
  cv::Mat a = randomImage(4, 5, CV_8UC3, 8), b = randomImage(5, 4, CV_8UC3, 9);
  EXPECT_THROW(combine_r_and_g_channel(a, b), cv::Exception);
  cv::Mat grey = randomImage(4, 5, CV_8UC1, 10);
  EXPECT_THROW(make_single_channel_image(grey), cv::Exception);
  // The same image is passed twice, so sizes and channels agree and only the 16-bit depth can
  // cause the error.
  cv::Mat wide = randomImage(4, 5, CV_16UC3, 11);
  EXPECT_THROW(combine_r_and_g_channel(wide, wide), cv::Exception);
}

}  // namespace
