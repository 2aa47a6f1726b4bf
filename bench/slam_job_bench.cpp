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

namespace fs = std::filesystem;

namespace {

struct ChildRun {
  int status = -1;
  double wall_s = 0.0;
  double cpu_s = 0.0;
  double peak_mib = 0.0;
};

// Runs the program with its output into log; wall time, CPU time and peak
// resident memory of the child.
ChildRun run_child(const std::vector<std::string>& args, const fs::path& log) {
  ChildRun r;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    _exit(127);
  }
  if (pid < 0) return r;
  struct rusage usage {};
  int status = 0;
  ::wait4(pid, &status, 0, &usage);
  r.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  r.cpu_s = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec * 1e-6;
  r.peak_mib = usage.ru_maxrss / 1024.0;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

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
