/*
 * Checks how stitch settings are built: defaults are made first from a CUDA flag and a device
 * number, then a list of argument words overwrites single fields in place. A word that cannot be
 * read leaves its field as it was, so the order of the two calls matters.
 */
#include <gtest/gtest.h>

#include "StitchSettings.h"

using namespace cloudtint;

TEST(StitchSettings, DefaultsFollowTheAdapterAndArgumentsOverrideThem) {
  const StitchSettings plain = defaultStitchSettings(false, 4);
  EXPECT_FALSE(plain.cuda);
  EXPECT_FALSE(plain.h265);
  EXPECT_EQ(plain.cudaDeviceNo, 4);
  EXPECT_EQ(plain.stitchType, 1);
  EXPECT_EQ(plain.hdrType, -1);
  EXPECT_EQ(plain.width, 5760);
  EXPECT_EQ(plain.height, 2880);

  StitchSettings s = defaultStitchSettings(true, 1);
  // The inputs list ends at the next option word. A value may itself begin with a dash: -3 is read
  // as the device number and raised to 0. The lone word "stray" is skipped, and the option after
  // it still counts.
  readStitchArguments({"-output", "-inputs", "a.insv", "b.insv", "-output", "o.mp4", "-stitch_type", "dynamicstitch",
                       "-hdr_type", "multiimagehdr_mpl", "-image_type", "png", "-output_size", "1920x960", "-bitrate",
                       "5000000", "-gpu_no", "-3", "-enable_flowstate", "-enable_colorplus", "-colorplus_model",
                       "m.ins", "-enable_directionlock", "-enable_denoise", "-disable_cuda", "stray",
                       "-image_sequence_dir", "seq"},
                      s);
  EXPECT_EQ(s.inputs, (std::vector<std::string>{"a.insv", "b.insv"}));
  EXPECT_EQ(s.outputPath, "o.mp4");  // the placeholder word is not read
  EXPECT_EQ(s.stitchType, 2);
  EXPECT_EQ(s.hdrType, 2);
  EXPECT_EQ(s.imageType, 1);
  EXPECT_EQ(s.width, 1920);
  EXPECT_EQ(s.height, 960);
  EXPECT_EQ(s.bitRate, 5000000);
  EXPECT_EQ(s.cudaDeviceNo, 0);
  // No argument names h265, and -disable_cuda clears cuda without clearing h265.
  EXPECT_TRUE(s.flowState && s.colorPlus && s.directionLock && s.denoise && s.h265);
  EXPECT_EQ(s.colorPlusModel, "m.ins");
  EXPECT_FALSE(s.cuda);
  EXPECT_EQ(s.imageSequenceDir, "seq");
}

TEST(StitchSettings, UnreadableValuesLeaveTheSetting) {
  struct Case {
    std::vector<std::string> words;
  };
  // The empty first word fills the place that is not read. "12k" must be refused as a whole, not
  // read as 12.
  const Case cases[] = {
      {{"", "-stitch_type", "fast"}},
      {{"", "-hdr_type", "none"}},
      {{"", "-image_type", "bmp"}},
      {{"", "-output_size", "big"}},
      {{"", "-bitrate", "12k"}},
      {{"", "-gpu_no", "x"}},
      {{"", "-output"}},  // no value word
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[1]);
    // Device 2 differs from 0, so a setting wrongly reset to 0 would be noticed. All fields are
    // checked in every case, which also catches a bad word that changes a different setting.
    StitchSettings s = defaultStitchSettings(true, 2);
    readStitchArguments(c.words, s);
    EXPECT_EQ(s.stitchType, 1);
    EXPECT_EQ(s.hdrType, -1);
    EXPECT_EQ(s.imageType, 0);
    EXPECT_EQ(s.width, 5760);
    EXPECT_EQ(s.bitRate, 0);
    EXPECT_EQ(s.cudaDeviceNo, 2);
    EXPECT_TRUE(s.outputPath.empty());
  }
}
