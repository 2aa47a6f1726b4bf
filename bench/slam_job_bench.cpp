// The SLAM job end to end on each model's default survey (30 s hand-held walk
// of the rooms scene): wall time as a multiple of the recording's duration,
// CPU cores used on average and peak memory of the job's process; then the
// generator's own time and peak memory for a 10-minute M4 survey.
//
//   slam_job_bench <work folder> [--models M2,M4,K7] [--long-minutes n | --no-long]
//
// Surveys are generated into the work folder when absent; qlx_survey and
// qlx_slam are taken from the folder of this program.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildRun.h"

namespace fs = std::filesystem;

namespace {

using bench::ChildRun;
using bench::run_child;

std::string line_value(const fs::path& file, const std::string& prefix) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return {};
}

// Seconds between the first and the last pose of a truth trajectory text
// ("time x y z ..." per line; a line of one number is a header).
double trajectory_duration(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  double first = 0.0, last = 0.0;
  bool any = false;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    double t = 0.0, x = 0.0;
    if (!(s >> t >> x)) continue;
    if (!any) first = t;
    last = t;
    any = true;
  }
  return any ? last - first : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: slam_job_bench <work folder> [--models M2,M4,K7] [--long-minutes n | --no-long]\n";
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  std::vector<std::string> models = {"M2", "M4", "K7"};
  double long_minutes = 10.0;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--models" && i + 1 < argc) {
      models.clear();
      std::stringstream list(argv[++i]);
      for (std::string m; std::getline(list, m, ',');) models.push_back(m);
    } else if (a == "--long-minutes" && i + 1 < argc) {
      long_minutes = std::atof(argv[++i]);
    } else if (a == "--no-long") {
      long_minutes = 0.0;
    }
  }
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const std::string survey_tool = (bin / "qlx_survey").string();
  const std::string slam_tool = (bin / "qlx_slam").string();
  fs::create_directories(work);
  std::cout << "cores on this machine: " << std::thread::hardware_concurrency() << "\n";

  for (const std::string& model : models) {
    const fs::path survey = work / ("survey-" + model);
    if (!fs::exists(survey / "survey.task.yaml")) {
      const ChildRun g = run_child({survey_tool, "generate", "--model", model, "--out", survey.string()},
                                   work / ("generate-" + model + ".log"));
      if (g.status != 0) {
        std::cerr << model << ": the generator failed, see " << (work / ("generate-" + model + ".log")) << "\n";
        continue;
      }
    }
    const double duration = trajectory_duration(survey / "truth" / "lidar_trajectory.txt");
    const fs::path log = work / ("job-" + model + ".log");
    const ChildRun job = run_child({slam_tool, survey.string(), "--out", (work / ("jobs-" + model)).string()}, log);
    const std::string end = line_value(log, "end: ");
    // The run's own figure, processing seconds per second of recording, from
    // its time record beside the results.
    const std::string job_folder = line_value(log, "job folder: ");
    std::string ratio;
    std::error_code ec;
    if (!job_folder.empty())
      for (const auto& entry : fs::directory_iterator(fs::path(job_folder) / "temp", ec)) {
        const std::string leaf = entry.path().filename().string();
        if (leaf.size() < 16 || leaf.compare(leaf.size() - 16, 16, "-time_record.txt") != 0) continue;
        const std::string value = line_value(entry.path(), "ratio---- 1:");
        if (!value.empty()) ratio = value;
      }
    std::printf("%s: end %s, recording %.1f s, job %.1f s wall (%.2fx real time), %.1f s CPU (%.2f cores), peak %.0f MiB",
                model.c_str(), end.empty() ? "(none)" : end.c_str(), duration, job.wall_s,
                job.wall_s > 0 ? duration / job.wall_s : 0.0, job.cpu_s, job.wall_s > 0 ? job.cpu_s / job.wall_s : 0.0,
                job.peak_mib);
    if (!ratio.empty()) std::printf(", run's ratio 1:%s", ratio.c_str());
    std::printf("\n");
    std::fflush(stdout);
  }

  if (long_minutes > 0.0) {
    const fs::path survey = work / "survey-M4-long";
    fs::remove_all(survey);
    const ChildRun g = run_child({survey_tool, "generate", "--model", "M4", "--duration",
                                  std::to_string(static_cast<int>(long_minutes * 60.0)), "--out", survey.string()},
                                 work / "generate-M4-long.log");
    std::uintmax_t bytes = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(survey, ec))
      if (entry.is_regular_file(ec)) bytes += entry.file_size(ec);
    std::printf("generator, %.0f-minute M4 survey: exit %d, %.1f s wall, %.1f s CPU, peak %.0f MiB, %.0f MiB written\n",
                long_minutes, g.status, g.wall_s, g.cpu_s, g.peak_mib, bytes / 1048576.0);
    fs::remove_all(survey, ec);
  }
  return 0;
}
