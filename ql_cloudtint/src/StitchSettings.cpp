/*
 * Builds the settings of a stitch from defaults and then overwrites them word by word from an
 * argument list. A single forward pass moves one index over the words, and an option that takes a
 * value moves it past that value as well. Later options overwrite earlier ones, except the inputs,
 * which accumulate.
 */
#include "StitchSettings.h"

#include <charconv>
#include <cstdio>

namespace cloudtint {
namespace {

// Parses into a local first, so `value` changes only when the whole word is a number in the type's
// range: "12x", an empty word and an overflow all return false.
template <class T>
bool readDecimal(const std::string& word, T& value) {
  T read{};
  const auto r = std::from_chars(word.data(), word.data() + word.size(), read, 10);
  if (r.ec != std::errc() || r.ptr != word.data() + word.size()) return false;
  value = read;
  return true;
}

}  // namespace

StitchSettings defaultStitchSettings(bool nvidia, int adapterIndex) {
  StitchSettings s;
  s.h265 = nvidia;
  s.cuda = nvidia;
  s.cudaDeviceNo = adapterIndex;
  return s;
}

void readStitchArguments(const std::vector<std::string>& words, StitchSettings& s) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    // An empty word counts as an input, since only a leading "-" ends the list.
    if (word == "-inputs") {
      while (i + 1 < words.size() && (words[i + 1].empty() || words[i + 1][0] != '-')) s.inputs.push_back(words[++i]);
      continue;
    }
    if (word == "-enable_flowstate") {
      s.flowState = true;
    } else if (word == "-enable_colorplus") {
      s.colorPlus = true;
    } else if (word == "-enable_directionlock") {
      s.directionLock = true;
    } else if (word == "-enable_denoise") {
      s.denoise = true;
    } else if (word == "-enable_h265_encoder") {
      s.h265 = true;
    } else if (word == "-disable_cuda") {
      s.cuda = false;
    }
    // Switches are handled above this check because they need no following word; an option with a
    // value that stands last is ignored.
    if (i + 1 >= words.size()) continue;
    const std::string& value = words[i + 1];
    bool option = true;
    if (word == "-output") {
      s.outputPath = value;
    } else if (word == "-image_sequence_dir") {
      s.imageSequenceDir = value;
    } else if (word == "-colorplus_model") {
      s.colorPlusModel = value;
    } else if (word == "-stitch_type") {
      if (value == "optflow") s.stitchType = 1;
      if (value == "dynamicstitch") s.stitchType = 2;
    } else if (word == "-hdr_type") {
      if (value == "singleimagehdr") s.hdrType = 0;
      if (value == "multiimagehdr_mbb") s.hdrType = 1;
      if (value == "multiimagehdr_mpl") s.hdrType = 2;
    } else if (word == "-image_type") {
      if (value == "jpg") s.imageType = 0;
      if (value == "png") s.imageType = 1;
    } else if (word == "-output_size") {
      int w = 0, h = 0;
      if (std::sscanf(value.c_str(), "%dx%d", &w, &h) == 2) {
        s.width = w;
        s.height = h;
      }
    } else if (word == "-bitrate") {
      readDecimal(value, s.bitRate);
    } else if (word == "-gpu_no") {
      if (readDecimal(value, s.cudaDeviceNo) && s.cudaDeviceNo < 0) s.cudaDeviceNo = 0;
    } else {
      option = false;
    }
    // The value is skipped even when it did not read, so it is never taken for an option itself.
    if (option) ++i;
  }
}

}  // namespace cloudtint
