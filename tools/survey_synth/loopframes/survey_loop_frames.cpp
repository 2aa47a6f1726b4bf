// survey_loop_frames <folder>: generates the loop-search survey's key frames
// once for a test run; the cases read <folder>/keyframes.bin back.
#include <cstdio>
#include <filesystem>
#include <string>

#include "LoopKeyFrames.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: survey_loop_frames <folder>\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path dir = fs::u8path(argv[1]);
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "cannot make %s\n", argv[1]);
    return 1;
  }
  ParamServer params;
  survey_test::KeyFrames frames;
  std::string error;
  if (!survey_test::loadLoopProfile(dir / "profile.yaml", params, &error) ||
      !survey_test::generateLoopKeyFrames(dir, params, frames, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Written under another name first, so a file of that name is complete.
  if (!survey_test::writeKeyFrames(dir / "keyframes.part", frames)) {
    std::fprintf(stderr, "cannot write the key frames in %s\n", argv[1]);
    return 1;
  }
  fs::rename(dir / "keyframes.part", dir / "keyframes.bin", ec);
  if (ec) return 1;
  std::printf("%zu key frames\n", frames.poses.size());
  return 0;
}
