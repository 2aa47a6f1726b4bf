/*
 * Runs the still-image stitcher on rendered lens images and compares the result with the pattern
 * they were drawn from. It also checks that a failed stitch names its reason and leaves the folder
 * as it was.
 */
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <filesystem>

#include "ins_media/ImageStitcher.h"
#include "ql_test/RecordingTestSupport.h"
#include "stitch_kit_testkit/LensPair.h"

namespace fs = std::filesystem;
using namespace stitch_kit_testkit;

TEST(ImageStitcher, WritesJpegPanoramaUnderTheGivenName) {
  test_support::TempDir dir("image_stitch");
  const std::string in0 = dir.file("p_00_1.insp"), in1 = dir.file("p_10_1.JPG");
  // Only the first image gets a sidecar, which carries the calibration of both lenses.
  ASSERT_TRUE(writeLensImage(in0, renderLensFrame(0, 256)) && writeLensImage(in1, renderLensFrame(1, 256)) &&
              writeLensSidecar(in0));
  const std::string output = dir.file("p_model.mp4");
  ins_media::ImageStitcher s;
  s.SetInputPath({in0, in1});
  s.SetOutputPath(output);
  s.SetOutputSize(720, 360);
  s.SetHDRType(-1);
  ASSERT_TRUE(s.Stitch()) << s.LastError();
  const cv::Mat panorama = cv::imread(output);  // JPEG bytes despite the name
  ASSERT_EQ(panorama.size(), cv::Size(720, 360));
  // Measured over the whole panorama, seams included; 30 dB allows a root mean square error of
  // about 8 levels.
  EXPECT_GE(cv::PSNR(panorama, patternPanorama({720, 360})), 30.0);
  EXPECT_EQ(ins_media::LastStitchCalls().calls,
            (std::vector<std::string>{"SetInputPath", "SetOutputPath", "SetOutputSize", "SetHDRType", "Stitch"}));
}

TEST(ImageStitcher, FailureLeavesAnOlderFileAlone) {
  test_support::TempDir dir("image_stitch_fail");
  const std::string in0 = dir.file("q_00_1.jpg"), in1 = dir.file("q_10_1.jpg");
  // Lens frames of 64 and 32 pixels provoke the failure.
  ASSERT_TRUE(writeLensImage(in0, renderLensFrame(0, 64)) && writeLensImage(in1, renderLensFrame(1, 32)) &&
              writeLensSidecar(in0));
  const std::string output = dir.file("q_model.mp4");
  test_support::writeBytes(output, "older");
  ins_media::ImageStitcher s;
  s.SetInputPath({in0, in1});
  s.SetOutputPath(output);
  EXPECT_FALSE(s.Stitch());
  EXPECT_NE(s.LastError().find("sizes differ"), std::string::npos) << s.LastError();
  EXPECT_EQ(test_support::readBytes(output), "older");
  // Two images, one sidecar and the older output: a leftover temporary file would make five.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 4);
}
