// Timing of the synthetic survey generator:
//   survey_gen_bench <scratch folder> [minutes of the long survey, default 10] [threads, default all]
// 1. the default sample (30 s hand-held M2/XT16 loop through the "rooms"
//    preset) on one thread;
// 2. the default synthetic SLAM results (a chain of 90 s and 60 s of the
//    "rooms" route, about a million points per data set) on one thread;
// 3. a 60 s "rooms" data set in its own frame with RTK rows (antenna,
//    geodetic fields through PROJ) on one thread;
// 4. a long hand-held survey of the given minutes.
// Prints the wall time of each and removes what it wrote.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "survey_synth/ResultsGenerator.h"
#include "survey_synth/SurveyGenerator.h"

namespace {

double run(const ql::survey::SurveyOptions& o, ql::survey::SurveyResult* r) {
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  if (!ql::survey::generateSurvey(o, r, &error)) {
    std::fprintf(stderr, "generation failed: %s\n", error.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: survey_gen_bench <scratch folder> [minutes] [threads]\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];
  const double minutes = argc > 2 ? std::atof(argv[2]) : 10.0;
  const int threads = argc > 3 ? std::atoi(argv[3]) : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));

  ql::survey::SurveyOptions sample;
  sample.output_dir = (root / "sample").string();
  sample.threads = 1;
  ql::survey::SurveyResult r;
  const double t_sample = run(sample, &r);
  std::printf("default sample (30 s, 1 thread): %.2f s, %llu points, %llu packets, %zu truth points\n", t_sample,
              static_cast<unsigned long long>(r.lidar.points), static_cast<unsigned long long>(r.lidar.packets),
              r.truth_points);
  std::filesystem::remove_all(root / "sample");

  ql::survey::ResultsOptions results;
  results.output_dir = (root / "results").string();
  results.threads = 1;
  ql::survey::ResultsSummary rs;
  std::string error;
  const auto r0 = std::chrono::steady_clock::now();
  if (!ql::survey::generateResults(results, &rs, &error)) {
    std::fprintf(stderr, "results failed: %s\n", error.c_str());
    return 1;
  }
  const double t_results = std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
  std::printf("default results (%zu data sets, 1 thread): %.2f s", rs.sets.size(), t_results);
  for (const auto& d : rs.sets) std::printf(", %zu frames / %zu points", d.frames, d.points);
  std::printf("\n");
  std::filesystem::remove_all(root / "results");

  ql::survey::ResultsOptions with_rtk;
  with_rtk.output_dir = (root / "rtk").string();
  with_rtk.threads = 1;
  with_rtk.spans = {{0.0, 60.0}};
  with_rtk.rtk = true;
  with_rtk.rtk_lever = Eigen::Vector3d(0.08, -0.05, 0.3);
  const auto r1 = std::chrono::steady_clock::now();
  if (!ql::survey::generateResults(with_rtk, &rs, &error)) {
    std::fprintf(stderr, "results with RTK failed: %s\n", error.c_str());
    return 1;
  }
  const double t_rtk = std::chrono::duration<double>(std::chrono::steady_clock::now() - r1).count();
  std::printf("60 s rooms set with RTK (own frame, 1 thread): %.2f s, %zu frames / %zu points, %zu RTK rows\n", t_rtk,
              rs.sets.front().frames, rs.sets.front().points, rs.sets.front().rtk_fixes);
  std::filesystem::remove_all(root / "rtk");

  if (minutes > 0) {
    ql::survey::SurveyOptions big;
    big.output_dir = (root / "long").string();
    big.duration_s = minutes * 60.0;
    big.threads = threads;
    const double t_long = run(big, &r);
    std::printf("%.1f-minute survey (%d threads): %.2f s, %llu points, recording %llu bytes\n", minutes, threads,
                t_long, static_cast<unsigned long long>(r.lidar.points),
                static_cast<unsigned long long>(std::filesystem::file_size(r.recording_path)));
    std::filesystem::remove_all(root / "long");
  }
  return 0;
}
