// Timing of the colouring kit generator:
//   colour_kit_bench <scratch folder> [threads of the street kit, default all]
// 1. the default kit (15 s hand-held through the "rooms" preset, panorama
//    video) on one thread (target: under 3 minutes);
// 2. a 60 s kit through the "street" preset.
// Prints the wall time, points and frames of each and removes what it wrote.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "survey_synth/ColourKit.h"

namespace {

void run(const char* label, const ql::survey::ColourKitOptions& o) {
  const auto start = std::chrono::steady_clock::now();
  ql::survey::ColourKitResult r;
  std::string error;
  if (!ql::survey::generateColourKit(o, &r, &error)) {
    std::fprintf(stderr, "%s failed: %s\n", label, error.c_str());
    std::exit(1);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s (%d threads): %.2f s, %zu points, %d frames, %zu samples\n", label, o.threads, seconds, r.points,
              r.frames, r.samples);
  std::filesystem::remove_all(o.output_dir);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: colour_kit_bench <scratch folder> [threads]\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const int threads = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  ql::survey::ColourKitOptions kit;
  kit.output_dir = (root / "default_kit").string();
  kit.threads = 1;
  run("default kit (15 s rooms, panorama)", kit);

  ql::survey::ColourKitOptions street;
  street.output_dir = (root / "street_kit").string();
  street.preset = "street";
  street.duration_s = 60.0;
  street.threads = std::max(1, threads);
  run("street kit (60 s, panorama)", street);
  return 0;
}
