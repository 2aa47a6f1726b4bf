/*
 * Checks how a segmentor maps pixels to palette colours, which images it refuses, and when a
 * result array is released. The fixture builds a segmentor from a three-colour model for each
 * test, then resets the testing counters so that the call counts belong to the test body. maskOf
 * runs one image and copies the mask and scores out before it releases the C array. The refusal
 * and sharing tests also compare live object counts, so the place where each baseline is read
 * decides the expected difference.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "mmdeploy/common.hpp"
#include "mmdeploy/segmentor.h"
#include "mmdeploy/segmentor.hpp"
#include "mmdeploy/testing.hpp"
#include "ql_test/RecordingTestSupport.h"

namespace {

// Red, green and mid grey in B, G, R order; their grey levels (0.299 R +
// 0.587 G + 0.114 B) are 76.2, 149.7 and 128.
const char* const kSegThreeClasses = R"({
  "task": "Segmentation",
  "classes": ["red", "green", "grey"],
  "palette": [[0, 0, 255], [0, 255, 0], [128, 128, 128]]
})";

// GoogleTest makes a new fixture object for each test, so no test sees another's folder or
// segmentor. A failed ASSERT in SetUp skips the test body, which may therefore rely on a valid
// segmentor.
class MmdeploySegmentor : public ::testing::Test {
 protected:
  void SetUp() override {
    test_support::writeBytes(tmp_.file("deploy.json"), kSegThreeClasses);
    mmdeploy_model_t model = nullptr;
    mmdeploy_device_t device = nullptr;
    mmdeploy_context_t context = nullptr;
    ASSERT_EQ(mmdeploy_model_create_by_path(tmp_.str().c_str(), &model), MMDEPLOY_SUCCESS);
    ASSERT_EQ(mmdeploy_device_create("cpu", 0, &device), MMDEPLOY_SUCCESS);
    ASSERT_EQ(mmdeploy_context_create(&context), MMDEPLOY_SUCCESS);
    ASSERT_EQ(mmdeploy_context_add(context, MMDEPLOY_TYPE_DEVICE, nullptr, device), MMDEPLOY_SUCCESS);
    // The handle is written straight into the wrapper, which owns it from here on; the context,
    // device and model are needed only until this call returns.
    ASSERT_EQ(mmdeploy_segmentor_create_v2(model, context, &segmentor_.handle()), MMDEPLOY_SUCCESS);
    mmdeploy_context_destroy(context);
    mmdeploy_device_destroy(device);
    mmdeploy_model_destroy(model);
    // Comes last so that absolute counts, such as applyCalls() and releaseCalls(), start afresh in
    // each test.
    mmdeploy::testing::reset();
  }

  // Mask of one image; the score of each pixel goes to scores when given.
  std::vector<int> maskOf(const mmdeploy_mat_t& mat, std::vector<float>* scores = nullptr) {
    mmdeploy_segmentation_t* results = nullptr;
    const int status = mmdeploy_segmentor_apply(segmentor_, &mat, 1, &results);
    EXPECT_EQ(status, MMDEPLOY_SUCCESS);
    // ASSERT macros cannot be used in a function that returns a value, so this return is what
    // keeps the null results from being read after a failure.
    if (status != MMDEPLOY_SUCCESS) return {};
    EXPECT_EQ(results->height, mat.height);
    EXPECT_EQ(results->width, mat.width);
    EXPECT_EQ(results->classes, 3);
    // The cast comes before the product, so the multiplication is done in std::size_t and not in
    // int.
    const std::size_t n = static_cast<std::size_t>(mat.height) * mat.width;
    // Mask and scores are copied because their arrays belong to results and end with the release
    // below.
    std::vector<int> mask(results->mask, results->mask + n);
    if (scores) scores->assign(results->score, results->score + n);
    mmdeploy_segmentor_release_result(results, 1);
    return mask;
  }

  // Declared before segmentor_, so it is destroyed after it.
  test_support::TempDir tmp_{"mmdeploy_seg"};
  mmdeploy::cxx::Segmentor segmentor_;
};

TEST_F(MmdeploySegmentor, NearestPaletteColourInEveryFormat) {
  // One row of six pixels: the three palette colours exactly, then each
  // moved by a few levels, and a dark red that is nearer red than grey.
  const std::vector<std::uint8_t> bgr = {0, 0, 255, 0, 255, 0, 128, 128, 128, 9, 5, 240, 20, 230, 10, 30, 30, 140};
  // For the last pixel (30, 30, 140) the squared differences sum to 900 + 900 + 13225 = 15025
  // against red and 9604 + 9604 + 144 = 19352 against grey, so it is class 0.
  const std::vector<int> expected = {0, 1, 2, 0, 1, 0};
  std::vector<float> scores;
  EXPECT_EQ(maskOf({const_cast<std::uint8_t*>(bgr.data()), 1, 6, 3, MMDEPLOY_PIXEL_FORMAT_BGR,
                    MMDEPLOY_DATA_TYPE_UINT8, nullptr},
                   &scores),
            expected);
  ASSERT_EQ(scores.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ(scores[i], 1.0f) << i;
  EXPECT_LT(scores[3], 1.0f);
  EXPECT_GT(scores[3], scores[5]);  // the dark red is further from its colour

  std::vector<std::uint8_t> bgra;
  // The fourth byte is an arbitrary alpha of 7; the same expected mask shows that alpha does not
  // affect the choice.
  for (std::size_t i = 0; i < bgr.size(); i += 3) bgra.insert(bgra.end(), {bgr[i], bgr[i + 1], bgr[i + 2], 7});
  EXPECT_EQ(maskOf({bgra.data(), 1, 6, 4, MMDEPLOY_PIXEL_FORMAT_BGRA, MMDEPLOY_DATA_TYPE_UINT8, nullptr}), expected);

  // The floats keep the 0 to 255 range of the bytes. The same six pixels are laid out as 2 rows of
  // 3, so the mask is unchanged only if it is filled row by row.
  std::vector<float> levels(bgr.begin(), bgr.end());
  EXPECT_EQ(maskOf({reinterpret_cast<std::uint8_t*>(levels.data()), 2, 3, 3, MMDEPLOY_PIXEL_FORMAT_BGR,
                    MMDEPLOY_DATA_TYPE_FLOAT, nullptr}),
            expected);

  // Grey levels against 76.2, 149.7 and 128: the boundaries lie at 102.1 and 138.85.
  std::vector<std::uint8_t> grey = {0, 102, 103, 138, 139, 255};
  EXPECT_EQ(maskOf({grey.data(), 1, 6, 1, MMDEPLOY_PIXEL_FORMAT_GRAYSCALE, MMDEPLOY_DATA_TYPE_UINT8, nullptr}),
            (std::vector<int>{0, 0, 2, 2, 1, 1}));
  // One call for each maskOf above: BGR, BGRA, float and grey.
  EXPECT_EQ(mmdeploy::testing::applyCalls(), 4);
}

TEST_F(MmdeploySegmentor, RefusedImagesLeaveNoResult) {
  std::uint8_t pixels[16] = {};
  struct Case {
    const char* name;
    mmdeploy_mat_t mat;
    int status;
  };
  // Malformed images give an invalid argument; well-formed ones of a kind the segmentor does not
  // take give not supported. The device in the last row is merely a non-null pointer into pixels,
  // so it must be refused without being used as a device.
  const Case cases[] = {
      {"no data", {nullptr, 1, 1, 3, MMDEPLOY_PIXEL_FORMAT_BGR, MMDEPLOY_DATA_TYPE_UINT8, nullptr}, MMDEPLOY_E_INVALID_ARG},
      {"no rows", {pixels, 0, 1, 3, MMDEPLOY_PIXEL_FORMAT_BGR, MMDEPLOY_DATA_TYPE_UINT8, nullptr}, MMDEPLOY_E_INVALID_ARG},
      {"negative width", {pixels, 1, -1, 3, MMDEPLOY_PIXEL_FORMAT_BGR, MMDEPLOY_DATA_TYPE_UINT8, nullptr}, MMDEPLOY_E_INVALID_ARG},
      {"channels against format", {pixels, 1, 1, 4, MMDEPLOY_PIXEL_FORMAT_BGR, MMDEPLOY_DATA_TYPE_UINT8, nullptr}, MMDEPLOY_E_INVALID_ARG},
      {"RGB", {pixels, 1, 1, 3, MMDEPLOY_PIXEL_FORMAT_RGB, MMDEPLOY_DATA_TYPE_UINT8, nullptr}, MMDEPLOY_E_NOT_SUPPORTED},
      {"NV12", {pixels, 2, 2, 1, MMDEPLOY_PIXEL_FORMAT_NV12, MMDEPLOY_DATA_TYPE_UINT8, nullptr}, MMDEPLOY_E_NOT_SUPPORTED},
      {"half floats", {pixels, 1, 1, 3, MMDEPLOY_PIXEL_FORMAT_BGR, MMDEPLOY_DATA_TYPE_HALF, nullptr}, MMDEPLOY_E_NOT_SUPPORTED},
      {"device memory",
       {pixels, 1, 1, 3, MMDEPLOY_PIXEL_FORMAT_BGR, MMDEPLOY_DATA_TYPE_UINT8,
        reinterpret_cast<mmdeploy_device_t>(pixels)},
       MMDEPLOY_E_NOT_SUPPORTED},
  };
  const int live = mmdeploy::testing::liveObjects();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mmdeploy_segmentation_t* results = nullptr;
    EXPECT_EQ(mmdeploy_segmentor_apply(segmentor_, &c.mat, 1, &results), c.status);
    EXPECT_EQ(results, nullptr);
  }
  // A bad second image refuses the whole call.
  const mmdeploy_mat_t two[2] = {{pixels, 1, 1, 3, MMDEPLOY_PIXEL_FORMAT_BGR, MMDEPLOY_DATA_TYPE_UINT8, nullptr},
                                 cases[0].mat};
  // The first image of the pair is acceptable on its own, so the refusal comes from the second,
  // and the null results show that no partial array is handed out.
  mmdeploy_segmentation_t* results = nullptr;
  EXPECT_EQ(mmdeploy_segmentor_apply(segmentor_, two, 2, &results), MMDEPLOY_E_INVALID_ARG);
  EXPECT_EQ(mmdeploy_segmentor_apply(segmentor_, two, 0, &results), MMDEPLOY_E_INVALID_ARG);
  EXPECT_EQ(mmdeploy_segmentor_apply(nullptr, two, 1, &results), MMDEPLOY_E_INVALID_ARG);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(mmdeploy::testing::liveObjects(), live);
  // Refused calls count too, even the one with a null segmentor: 8 cases and 3 single calls make
  // 11.
  EXPECT_EQ(mmdeploy::testing::applyCalls(), static_cast<int>(std::size(cases)) + 3);
}

TEST_F(MmdeploySegmentor, SharedResultsReleaseTheArrayOnce) {
  // Two one-pixel images back to back: green, class 1, and from byte 3 grey, class 2.
  std::uint8_t pixels[6] = {0, 255, 0, 128, 128, 128};
  const mmdeploy_mat_t mats[2] = {{pixels, 1, 1, 3, MMDEPLOY_PIXEL_FORMAT_BGR, MMDEPLOY_DATA_TYPE_UINT8, nullptr},
                                  {pixels + 3, 1, 1, 3, MMDEPLOY_PIXEL_FORMAT_BGR, MMDEPLOY_DATA_TYPE_UINT8, nullptr}};
  mmdeploy_segmentation_t* raw = nullptr;
  ASSERT_EQ(mmdeploy_segmentor_apply(segmentor_, mats, 2, &raw), MMDEPLOY_SUCCESS);
  EXPECT_EQ(mmdeploy::testing::lastApplyCount(), 2);
  // Read after the apply, so it includes the result array; releasing that array gives live - 1 at
  // the end.
  const int live = mmdeploy::testing::liveObjects();
  // The deleter passes 2 because the release covers the whole array of the call, not a single
  // element.
  std::shared_ptr<mmdeploy_segmentation_t> owner(raw,
                                                 [](mmdeploy_segmentation_t* p) { mmdeploy_segmentor_release_result(p, 2); });
  using SegResult = mmdeploy::cxx::Result_<mmdeploy_segmentation_t>;
  // Must be built before first, which moves owner away. After that move only the SegResult objects
  // hold references, so the last of them to go triggers the release.
  auto second = std::make_unique<SegResult>(1, 2, owner);
  {
    const SegResult first(0, 2, std::move(owner));
    EXPECT_EQ(first->mask[0], 1);
    EXPECT_EQ((*second)->mask[0], 2);
    EXPECT_EQ(second->size(), 2u);
  }
  EXPECT_EQ(mmdeploy::testing::releaseCalls(), 0);
  // The copy takes its own reference and the same index before second goes away, so the array
  // survives and the mask still reads 2.
  auto kept = std::make_unique<SegResult>(*second);
  second.reset();
  EXPECT_EQ((*kept)->mask[0], 2);
  EXPECT_EQ(mmdeploy::testing::releaseCalls(), 0);
  EXPECT_EQ(mmdeploy::testing::liveObjects(), live);
  // Drops the last reference: one release call for both elements.
  kept.reset();
  EXPECT_EQ(mmdeploy::testing::releaseCalls(), 1);
  EXPECT_EQ(mmdeploy::testing::lastReleaseCount(), 2);
  EXPECT_EQ(mmdeploy::testing::liveObjects(), live - 1);
}

}  // namespace
