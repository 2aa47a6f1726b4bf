// Timing and memory of a whole colouring job through qlx_colour:
//   colour_run_bench <scratch folder> [threads of the kit generator, default all]
//                    [street durations in seconds, default 30 60]
// 1. the default colouring kit (15 s through the rooms, panorama video);
// 2. a kit through the street preset for each duration given.
// For each, the generator and the job run as child processes (from this
// program's folder); the job's progress lines (--verbose) are timestamped as
// they arrive and split the job into phases:
//   inputs      start .. the frame matching's distance filter line (task,
//               container, cloud, calibration, frame matching; the refinement
//               when it is on), or the first frame-preparation line without it
//   preparation .. last frame-preparation line (crop, visibility, parallel)
//   first pass  .. last first-pass line (decode, project, filter, paint)
//   second pass .. last second-pass line
//   unseen      .. the line of the search for frames that show the points left
//   output      .. exit (camera part, container and LAS writes)
// The job's resident memory is sampled every 50 ms (/proc/<pid>/status) and
// its peak given per phase, with the whole run's peak (getrusage) and that per
// minute of video beside it.
// Prints seconds per phase, the peak resident memory of the job and of the
// generator, and the job's coverage and correctness; removes what it wrote.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct ChildRun {
  int code = -1;
  long peak_rss_kb = 0;
  double seconds = 0.0;
  std::vector<std::pair<double, std::string>> err_lines;  // seconds since start, line
  std::vector<std::pair<double, long>> rss_kb;            // seconds since start, resident memory
  std::string out;
};

// Resident memory of a process now, kB; 0 when it cannot be read.
long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// Runs argv in `dir` (when not empty); standard output is kept whole,
// standard error line by line with the time each line arrived.
ChildRun runChild(const std::vector<std::string>& argv, const fs::path& dir = {}) {
  ChildRun r;
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) return r;
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    _exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // Standard output is small (a few result lines); a thread drains it so the
  // child never blocks on it while this thread reads the progress lines.
  std::thread out_reader([&] {
    char buffer[4096];
    for (ssize_t n; (n = ::read(out_pipe[0], buffer, sizeof buffer)) > 0;) r.out.append(buffer, static_cast<std::size_t>(n));
  });
  // The memory sampler stops once the child has ended (before it is reaped,
  // so the pid stays the child's).
  std::atomic<bool> ended{false};
  std::thread sampler([&] {
    while (!ended) {
      const long kb = residentKb(pid);
      if (kb > 0) r.rss_kb.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), kb);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  FILE* err = ::fdopen(err_pipe[0], "r");
  char line[8192];
  while (std::fgets(line, sizeof line, err))
    r.err_lines.emplace_back(std::chrono::duration<double>(Clock::now() - start).count(), line);
  std::fclose(err);
  out_reader.join();
  ::close(out_pipe[0]);
  // The child has closed its output; it is a zombie or about to be one.
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  ended = true;
  sampler.join();
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.peak_rss_kb = usage.ru_maxrss;
  return r;
}

// "key: value" lines of a program's output.
std::map<std::string, std::string> keyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) values.emplace(line.substr(0, colon), line.substr(colon + 2));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return values;
}

// Time of the last line holding `marker`; `fallback` when none does.
double lastLine(const ChildRun& r, const std::string& marker, double fallback) {
  double t = fallback;
  for (const auto& [time, line] : r.err_lines)
    if (line.find(marker) != std::string::npos) t = time;
  return t;
}

double firstLine(const ChildRun& r, const std::string& marker, double fallback) {
  for (const auto& [time, line] : r.err_lines)
    if (line.find(marker) != std::string::npos) return time;
  return fallback;
}

// Largest sampled resident memory in [from, to), MiB.
double peakMib(const ChildRun& r, double from, double to) {
  long kb = 0;
  for (const auto& [time, sample] : r.rss_kb)
    if (time >= from && time < to) kb = std::max(kb, sample);
  return kb / 1024.0;
}

bool bench(const char* label, const fs::path& bin, const fs::path& scratch, const std::vector<std::string>& kit_args) {
  const fs::path kit = scratch / label;
  fs::remove_all(kit);
  std::vector<std::string> generate{(bin / "qlx_survey").string(), "colour-kit", "--out", kit.string()};
  generate.insert(generate.end(), kit_args.begin(), kit_args.end());
  const ChildRun g = runChild(generate);
  if (g.code != 0) {
    std::fprintf(stderr, "%s: the generator failed (%d)\n%s", label, g.code, g.out.c_str());
    return false;
  }
  const auto made = keyValues(g.out);
  const ChildRun job = runChild({(bin / "qlx_colour").string(), made.at("task"), "--verbose"}, made.at("run_folder"));
  // Preparation lines are "匹配__<frame>/轮", first-pass lines "第<i>/<n>轮",
  // second-pass lines "根据GPS时间补色".
  // The distance filter line ends the frame matching of a panorama run.
  const double end = job.seconds;
  const double prep_first = firstLine(job, "匹配__", 0.0);
  const double inputs_end = std::min(firstLine(job, "距离筛选整体用时", prep_first), prep_first);
  const double prep_last = lastLine(job, "匹配__", prep_first);
  double first_last = prep_last;
  for (const auto& [time, line] : job.err_lines)
    if (line.rfind("第", 0) == 0 && line.find("轮") != std::string::npos) first_last = time;
  const double second_last = lastLine(job, "根据GPS时间补色", first_last);
  const double unseen_last = lastLine(job, "search for frames that show the points left", second_last);
  std::string metrics_text = "(no cloud)";
  if (job.code == 0) {
    const fs::path save = fs::path(made.at("run_folder")).parent_path() / "output" / "kit_color.las";
    const ChildRun m = runChild({(bin / "qlx_survey").string(), "colour-metrics", "--result", save.string(), "--truth",
                                 made.at("truth")});
    const auto mv = keyValues(m.out);
    metrics_text = "coverage " + (mv.count("coverage") ? mv.at("coverage") : "?") + " %, correct " +
                   (mv.count("correct") ? mv.at("correct") : "?") + " %";
  }
  // The video runs 5 frames a second.
  const double video_min = std::atof(made.at("frames").c_str()) / 5.0 / 60.0;
  const double peak_mib = job.peak_rss_kb / 1024.0;
  std::printf("%s: %s points, %s frames (%.2f min of video)\n", label, made.at("points").c_str(),
              made.at("frames").c_str(), video_min);
  std::printf("  generator: %.2f s, peak RSS %.0f MiB\n", g.seconds, g.peak_rss_kb / 1024.0);
  std::printf("  job: code %d, %.2f s, peak RSS %.0f MiB (%.0f MiB per minute of video); %s\n", job.code, end,
              peak_mib, video_min > 0.0 ? peak_mib / video_min : 0.0, metrics_text.c_str());
  const double marks[] = {0.0, inputs_end, prep_last, first_last, second_last, unseen_last, end + 1.0};
  const char* names[] = {"inputs", "preparation", "first pass", "second pass", "unseen", "output"};
  std::printf("   ");
  for (int k = 0; k < 6; ++k)
    std::printf(" %s %.2f s%s", names[k], std::min(marks[k + 1], end) - marks[k], k < 5 ? "," : "\n");
  std::printf("    peak RSS per phase, MiB:");
  for (int k = 0; k < 6; ++k)
    std::printf(" %s %.0f%s", names[k], peakMib(job, marks[k], marks[k + 1]), k < 5 ? "," : "\n");
  std::fflush(stdout);
  fs::remove_all(kit);
  return job.code == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: colour_run_bench <scratch folder> [threads of the kit generator] [street durations, s]\n");
    return 2;
  }
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const fs::path scratch = fs::absolute(argv[1]);
  fs::create_directories(scratch);
  const std::string threads =
      argc > 2 ? argv[2] : std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::string> durations;
  for (int k = 3; k < argc; ++k) durations.push_back(argv[k]);
  if (durations.empty()) durations = {"30", "60"};
  bool ok = bench("default", bin, scratch, {"--threads", threads});
  for (const std::string& d : durations) {
    const std::string label = "street" + d;
    ok = bench(label.c_str(), bin, scratch, {"--preset", "street", "--duration", d, "--threads", threads}) && ok;
  }
  return ok ? 0 : 1;
}
