// The legacy SLAM job end to end through qlx_oldslam: the generator's default
// legacy surveys (30 s hand-held through the rooms, XT16 and XT32) and a
// 3-minute street survey (XT16). For each job: wall time as a multiple of the
// recording's duration (the target is at most 1), CPU cores used on average
// and peak memory of the job's process.
//
//   oldslam_job_bench <work folder> [--no-street]
//
// Surveys are generated into the work folder when absent and kept there
// (legacy-XT16, legacy-XT32, legacy-street); each job writes into its
// survey's jobs/ folder, removed once measured. qlx_survey and qlx_oldslam
// are taken from the folder of this program.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildRun.h"

namespace fs = std::filesystem;

namespace {

fs::path programFolder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path();
}

struct Survey {
  std::string name;
  std::vector<std::string> options;
  double seconds;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: oldslam_job_bench <work folder> [--no-street]\n");
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  const bool street = !(argc > 2 && std::string(argv[2]) == "--no-street");
  const fs::path bin = programFolder();
  fs::create_directories(work);
  std::vector<Survey> surveys = {{"legacy-XT16", {"--lidar", "XT16"}, 30.0}, {"legacy-XT32", {"--lidar", "XT32"}, 30.0}};
  if (street) surveys.push_back({"legacy-street", {"--preset", "street", "--duration", "180"}, 180.0});
  std::printf("legacy SLAM job on %ld cores\n", ::sysconf(_SC_NPROCESSORS_ONLN));
  for (const Survey& s : surveys) {
    const fs::path folder = work / s.name;
    if (!fs::exists(folder / "legacy" / "mapconfig.yaml")) {
      fs::remove_all(folder);
      std::vector<std::string> args = {(bin / "qlx_survey").string(), "generate", "--legacy", "--out", folder.string(),
                                       "--truth-spacing", "0", "--threads", std::to_string(::sysconf(_SC_NPROCESSORS_ONLN))};
      args.insert(args.end(), s.options.begin(), s.options.end());
      const bench::ChildRun g = bench::run_child(args, work / (s.name + ".generate.log"));
      if (g.status != 0) {
        std::printf("%s: the generator failed (see %s)\n", s.name.c_str(), (work / (s.name + ".generate.log")).c_str());
        continue;
      }
    }
    fs::remove_all(folder / "jobs");
    const bench::ChildRun r =
        bench::run_child({(bin / "qlx_oldslam").string(), folder.string()}, work / (s.name + ".job.log"));
    std::printf("%s (%.0f s recording): exit %d, wall %.1f s = %.2f x the recording, %.1f cores, peak %.0f MiB\n",
                s.name.c_str(), s.seconds, r.status, r.wall_s, r.wall_s / s.seconds,
                r.wall_s > 0 ? r.cpu_s / r.wall_s : 0.0, r.peak_mib);
    fs::remove_all(folder / "jobs");
  }
  return 0;
}
