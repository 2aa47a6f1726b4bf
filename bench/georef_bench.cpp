// The georeferencing driver on a generated street set of about 10 million
// points (K7, own frame, 120 s, noisy RTK rows), offline into UTM zone 50N:
// its seconds per phase (the map loaded into a cloud, decode, conversion,
// alignment, in-memory transform, container rewrite, LAS write, container
// write), its peak resident memory and its error against the geo truth.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "ChildRun.h"

namespace {

std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value of the line "<key>: <value>", empty when there is none.
std::string lineValue(const std::string& text, const std::string& key) {
  const std::string head = key + ": ";
  std::size_t at = text.rfind("\n" + head);
  if (at == std::string::npos) {
    if (text.compare(0, head.size(), head) != 0) return std::string();
    at = 0;
  } else {
    at += 1;
  }
  const std::size_t from = at + head.size();
  return text.substr(from, text.find('\n', from) - from);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const fs::path dir = fs::temp_directory_path() / ("georef_bench_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const bench::ChildRun made = bench::make_rtk_street_set(bin, dir / "street", dir / "survey.txt");
  if (made.status != 0) {
    std::printf("the survey generation failed (see %s)\n", (dir / "survey.txt").c_str());
    return 1;
  }
  const bench::ChildRun run = bench::run_child(
      {(bin / "qlx_georef").string(), (dir / "street").string(), "--target", "WGS 84 / UTM zone 50N", "--offline",
       "--truth", (dir / "street" / "set1" / "set1.truth_geo.txt").string(), "--out", (dir / "out").string()},
      dir / "driver.txt");
  const std::string out = fileText(dir / "driver.txt");
  std::printf("qlx_georef on %s points: exit %d, %.2f s wall, %.2f s CPU, peak RSS %.0f MiB\n",
              lineValue(out, "points").c_str(), run.status, run.wall_s, run.cpu_s, run.peak_mib);
  for (const char* phase : {"load", "decode", "conversion", "alignment", "transform", "container_rewrite", "las_write",
                            "container_write"})
    std::printf("  %-18s %s s\n", phase, lineValue(out, std::string("seconds_") + phase).c_str());
  std::printf("  registered trajectory against the geo truth: %s m (input %s m)\n",
              lineValue(out, "ate_unaligned_rmse_m").c_str(), lineValue(out, "input_ate_unaligned_rmse_m").c_str());
  if (run.status != 0)
    std::printf("driver output kept in %s\n", (dir / "driver.txt").c_str());
  else
    fs::remove_all(dir);
  return run.status == 0 ? 0 : 1;
}
