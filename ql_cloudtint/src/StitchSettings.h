#pragma once
// The settings of one panorama stitch and the reader of its argument list
// (command-line words: a placeholder, then options).
#include <cstdint>
#include <string>
#include <vector>

namespace cloudtint {

struct StitchSettings {
  std::vector<std::string> inputs;  // UTF-8
  std::string outputPath;           // UTF-8
  std::string imageSequenceDir;
  std::string colorPlusModel;  // UTF-8
  int stitchType = 1;          // optical-flow stitching
  int hdrType = -1;            // none
  int imageType = 0;           // JPEG
  int width = 5760;
  int height = 2880;
  std::int64_t bitRate = 0;  // the stitcher's own choice
  bool flowState = false;
  bool colorPlus = false;
  bool directionLock = false;
  bool denoise = false;
  bool h265 = false;
  bool cuda = false;
  int cudaDeviceNo = 0;
};

// The defaults: H.265 and CUDA follow the NVIDIA flag, the device number is
// the adapter index.
StitchSettings defaultStitchSettings(bool nvidia, int adapterIndex);

// Reads the words from the second on into `settings`. "-inputs" collects the
// words up to the next one that begins with "-"; "-output",
// "-image_sequence_dir", "-colorplus_model", "-stitch_type" (optflow 1,
// dynamicstitch 2), "-hdr_type" (singleimagehdr 0, multiimagehdr_mbb 1,
// multiimagehdr_mpl 2), "-image_type" (jpg 0, png 1), "-output_size"
// ("<w>x<h>"), "-bitrate" and "-gpu_no" (negative becomes 0) take the next
// word as their value; "-enable_flowstate", "-enable_colorplus",
// "-enable_directionlock", "-enable_denoise" and "-enable_h265_encoder" switch
// on, "-disable_cuda" switches CUDA off. A value that does not read leaves
// the setting; other words are skipped.
void readStitchArguments(const std::vector<std::string>& words, StitchSettings& settings);

}  // namespace cloudtint
