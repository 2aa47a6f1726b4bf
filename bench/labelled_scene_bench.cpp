// Timing of the labelled scenes:
//   labelled_scene_bench <scratch folder> [threads, default all]
// The street at the default spacing (about 5 million points) built in memory
// on one thread and on the given threads, then written (LAS, PLY and truth).
// Prints the wall time of each step and removes what it wrote.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "survey_synth/LabelledScene.h"

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: labelled_scene_bench <scratch folder> [threads]\n");
    return 2;
  }
  const std::filesystem::path root = std::filesystem::path(argv[1]) / "labelled_scene_bench";
  const int threads = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  ql::survey::LabelledSceneOptions o;
  o.scene = "street";
  ql::survey::LabelledScene scene;
  std::string error;
  for (const int n : {1, threads}) {
    o.threads = n;
    const auto start = std::chrono::steady_clock::now();
    if (!ql::survey::makeLabelledScene(o, &scene, &error)) {
      std::fprintf(stderr, "generation failed: %s\n", error.c_str());
      return 1;
    }
    std::printf("street scene, spacing %.2f m, %d thread(s): %.2f s, %zu points\n", o.spacing_m, n, since(start),
                scene.points.size());
  }
  const auto start = std::chrono::steady_clock::now();
  ql::survey::LabelledFiles files;
  if (!ql::survey::writeLabelledScene(scene, root, "street", true, &files, &error)) {
    std::fprintf(stderr, "writing failed: %s\n", error.c_str());
    return 1;
  }
  std::printf("written (LAS %.0f MB, PLY %.0f MB, truth): %.2f s\n",
              std::filesystem::file_size(files.las_path) / 1e6, std::filesystem::file_size(files.ply_path) / 1e6,
              since(start));
  std::filesystem::remove_all(root);
  return 0;
}
