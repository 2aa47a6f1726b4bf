// The SLAM job end to end on each model's default survey (30 s hand-held walk
// of the rooms scene), then on a long M2 and M4 survey (10 minutes unless
// asked otherwise). For each job it prints:
//  - wall time; real-time factor (recording seconds per wall second); CPU
//    cores used on average; the system share of the CPU time; peak memory,
//    minor page faults and involuntary context switches of the job's process;
//    the bytes the job left in its job folder;
//  - the seconds of each phase, from the timestamps of the job's log lines:
//      start        first timestamped line .. first "pose id in main thread: 0"
//      odometry     .. the reader stopped ("m2_data_wrapper->exit_flag_to_sdk(true) done",
//                   the m4_ one, or "k7_data_wrapper->stop() done")
//      loop search  .. "start save las!" (the loop search drains its queue)
//      map save     .. "start saveQldata"
//      container    .. "Auto_saveMap() done"
//      teardown     .. "finish mapping"
//    and reading, first timestamped line .. the reader's last scan ("read_lidar_data
//    done", K7 "scans delivered:"). The reader runs beside the start and
//    odometry phases, so reading overlaps them and is not part of their sum.
//    A phase whose marks are missing from the log prints "-".
// For each long survey, the growth over the default run of the same model:
// peak memory per recording minute, what a one-hour recording would need at
// that slope, and job wall seconds per recording minute of both runs.
//
//   slam_job_bench <work folder> [--models M2,M4,K7] [--long-minutes n | --no-long]
//
// The long runs are those of M2 and M4 among --models. Surveys are generated
// into the work folder when absent and kept there (survey-M2, survey-M2-10min,
// ...), so a second run reuses them; the generator's figures are printed when
// it runs. Each job writes into jobs-M2, jobs-M2-10min, ... in the work
// folder, removed once measured (a long job leaves GB); the driver's output
// job-M2.log and the job's log job-M2.run.log, ... stay. qlx_survey and qlx_slam are taken from the folder of this program.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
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

// Sum of the sizes of the files under folder.
std::uintmax_t folder_bytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec))
    if (!entry.is_symlink(ec) && entry.is_regular_file(ec)) bytes += entry.file_size(ec);
  return bytes;
}

// The time of a log line "[2026-12-19 09:18:46.395] [QLSLAM] [info] text" in
// seconds, and its text. The stamp is looked for anywhere in the line, as
// the job's unterminated printf output can run into it.
bool log_line(const std::string& line, double& seconds, std::string& text) {
  static const std::regex stamp(R"(\[(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})\] \[[^\]]*\] \[[^\]]*\] ?)");
  std::smatch m;
  if (!std::regex_search(line, m, stamp)) return false;
  const auto field = [&](int i) { return std::stoi(m[i].str()); };
  std::tm tm{};
  tm.tm_year = field(1) - 1900;
  tm.tm_mon = field(2) - 1;
  tm.tm_mday = field(3);
  tm.tm_hour = field(4);
  tm.tm_min = field(5);
  tm.tm_sec = field(6);
  seconds = static_cast<double>(timegm(&tm)) + field(7) * 1e-3;
  text = m.suffix().str();
  return true;
}

// Whether a log text is the mark: the mark, alone or followed by a space
// (so "pose id in main thread: 0" is not "... 10" nor "... 01").
bool says(const std::string& text, const std::string& mark) {
  return text.compare(0, mark.size(), mark) == 0 && (text.size() == mark.size() || text[mark.size()] == ' ');
}

struct Phase {
  const char* name;
  std::optional<double> seconds;
};

// The job's phases from the first log line that carries each mark.
std::vector<Phase> job_phases(const fs::path& log, const std::string& model) {
  enum Mark { kFirstLine,
              kFirstPose,
              kReaderStopped,
              kSaveLas,
              kSaveContainer,
              kSaveDone,
              kFinish,
              kReaderEnd,
              kMarks };
  const bool k7 = model == "K7";
  const std::string marks[kMarks] = {
      "",
      "pose id in main thread: 0",
      k7 ? "k7_data_wrapper->stop() done" : (model == "M2" ? "m2" : "m4") + std::string("_data_wrapper->exit_flag_to_sdk(true) done"),
      "start save las!",
      "start saveQldata",
      "Auto_saveMap() done",
      "finish mapping",
      k7 ? "scans delivered:" : "read_lidar_data done",
  };
  std::optional<double> at[kMarks];
  std::ifstream in(log);
  std::string line, text;
  double t = 0.0;
  while (std::getline(in, line)) {
    if (!log_line(line, t, text)) continue;
    if (!at[kFirstLine]) at[kFirstLine] = t;
    for (int i = kFirstLine + 1; i < kMarks; ++i)
      if (!at[i] && says(text, marks[i])) at[i] = t;
  }
  const auto span = [&](Mark from, Mark to) -> std::optional<double> {
    if (at[from] && at[to]) return *at[to] - *at[from];
    return std::nullopt;
  };
  return {{"reading", span(kFirstLine, kReaderEnd)}, {"start", span(kFirstLine, kFirstPose)}, {"odometry", span(kFirstPose, kReaderStopped)}, {"loop search", span(kReaderStopped, kSaveLas)}, {"map save", span(kSaveLas, kSaveContainer)}, {"container", span(kSaveContainer, kSaveDone)}, {"teardown", span(kSaveDone, kFinish)}};
}

// Generates the survey unless its folder already holds one, and prints the
// generator's figures when it ran. seconds 0 leaves the generator's default
// duration. False when there is no survey to run.
bool ensure_survey(const std::string& tool, const std::string& model, int seconds, const fs::path& work,
                   const std::string& tag) {
  const fs::path survey = work / ("survey-" + tag);
  if (fs::exists(survey / "survey.task.yaml")) return true;
  std::vector<std::string> args = {tool, "generate", "--model", model};
  if (seconds > 0) args.insert(args.end(), {"--duration", std::to_string(seconds)});
  args.insert(args.end(), {"--out", survey.string()});
  const fs::path log = work / ("generate-" + tag + ".log");
  const ChildRun g = run_child(args, log);
  std::printf("generator, survey-%s: exit %d, %.1f s wall, %.1f s CPU, peak %.0f MiB, %.0f MiB written\n", tag.c_str(),
              g.status, g.wall_s, g.cpu_s, g.peak_mib, folder_bytes(survey) / 1048576.0);
  std::fflush(stdout);
  if (g.status == 0) return true;
  std::cerr << "survey-" << tag << ": the generator failed, see " << log << "\n";
  std::error_code ec;
  fs::remove_all(survey, ec);
  return false;
}

// What one job run measured.
struct JobFigures {
  std::string tag;    // survey-<tag>: "M2", "M2-10min"
  std::string end;    // the job's end word
  std::string ratio;  // the job's own processing-to-recording ratio
  double recording_s = 0.0;
  ChildRun run;
  std::uintmax_t left_bytes = 0;  // in the job folder at the end of the job
  std::vector<Phase> phases;
};

// Runs the job on survey-<tag>, measures it and removes what it wrote.
JobFigures run_job(const std::string& slam_tool, const std::string& model, const fs::path& work,
                   const std::string& tag) {
  JobFigures f;
  f.tag = tag;
  const fs::path survey = work / ("survey-" + tag);
  const fs::path out = work / ("jobs-" + tag);
  const fs::path log = work / ("job-" + tag + ".log");
  std::error_code ec;
  fs::remove_all(out, ec);
  f.recording_s = trajectory_duration(survey / "truth" / "lidar_trajectory.txt");
  f.run = run_child({slam_tool, survey.string(), "--out", out.string()}, log);
  f.end = line_value(log, "end: ");
  const std::string job_folder = line_value(log, "job folder: ");
  if (!job_folder.empty()) {
    // The job's own log lines are in the job folder: kept beside the driver's
    // output (job-M2.run.log, ...) before the folder goes.
    const fs::path job_log = work / ("job-" + tag + ".run.log");
    fs::copy_file(fs::path(job_folder) / "qlx_slam.log", job_log, fs::copy_options::overwrite_existing, ec);
    f.phases = job_phases(job_log, model);
    f.left_bytes = folder_bytes(job_folder);
    // The job's time record beside the results holds its own ratio.
    for (const auto& entry : fs::directory_iterator(fs::path(job_folder) / "temp", ec)) {
      const std::string leaf = entry.path().filename().string();
      if (leaf.size() < 16 || leaf.compare(leaf.size() - 16, 16, "-time_record.txt") != 0) continue;
      const std::string value = line_value(entry.path(), "ratio---- 1:");
      if (!value.empty()) f.ratio = value;
    }
  }
  fs::remove_all(out, ec);
  return f;
}

double per_second(double amount, double seconds) { return seconds > 0 ? amount / seconds : 0.0; }

void print_figures(const JobFigures& f) {
  const ChildRun& r = f.run;
  if (r.signal != 0)
    std::printf("%s: killed by signal %d, ", f.tag.c_str(), r.signal);
  else
    std::printf("%s: exit %d, ", f.tag.c_str(), r.status);
  std::printf(
      "end %s, recording %.1f s, job %.1f s wall (%.2fx real time), %.1f s CPU (%.2f cores, %.1f %% system), "
      "peak %.0f MiB, %ld minor faults, %ld involuntary switches, %ju bytes left in the job folder",
      f.end.empty() ? "(none)" : f.end.c_str(), f.recording_s, r.wall_s, per_second(f.recording_s, r.wall_s),
      r.cpu_s, per_second(r.cpu_s, r.wall_s), 100.0 * per_second(r.sys_s, r.cpu_s), r.peak_mib, r.minor_faults,
      r.invol_switches, f.left_bytes);
  if (!f.ratio.empty()) std::printf(", run's ratio 1:%s", f.ratio.c_str());
  std::printf("\n  phases (s):");
  for (std::size_t i = 0; i < f.phases.size(); ++i) {
    const Phase& p = f.phases[i];
    std::printf("%s %s ", i == 0 ? "" : ",", p.name);
    if (p.seconds)
      std::printf("%.1f", *p.seconds);
    else
      std::printf("-");
  }
  std::printf("\n");
  std::fflush(stdout);
}

// Peak memory and job wall time of a long run against the default run of the
// same model, per minute of recording. A long job that did not finish (the
// OOM killer ends it when the machine runs out of memory) had used at least
// that memory and time, so its figures still bound the growth from below.
void print_growth(const JobFigures& base, const JobFigures& longer) {
  const double base_min = base.recording_s / 60.0;
  const double long_min = longer.recording_s / 60.0;
  const double slope = per_second(longer.run.peak_mib - base.run.peak_mib, long_min - base_min);
  std::printf(
      "%s over %s: peak memory %.1f MiB per recording minute, a 60-minute recording would need %.0f MiB; "
      "job wall per recording minute %.1f s (%.1f min), %.1f s (%.1f min)%s\n",
      longer.tag.c_str(), base.tag.c_str(), slope, base.run.peak_mib + slope * (60.0 - base_min),
      per_second(base.run.wall_s, base_min), base_min, per_second(longer.run.wall_s, long_min), long_min,
      longer.run.status == 0 ? "" : "; the long job did not finish, so these are lower bounds");
  std::fflush(stdout);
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

  std::map<std::string, JobFigures> base;
  for (const std::string& model : models) {
    if (!ensure_survey(survey_tool, model, 0, work, model)) continue;
    base[model] = run_job(slam_tool, model, work, model);
    print_figures(base[model]);
  }

  const int long_seconds = static_cast<int>(long_minutes * 60.0 + 0.5);
  if (long_seconds <= 0) return 0;
  std::ostringstream minutes;
  minutes << long_minutes;
  for (const std::string& model : models) {
    if (model != "M2" && model != "M4") continue;
    const std::string tag = model + "-" + minutes.str() + "min";
    if (!ensure_survey(survey_tool, model, long_seconds, work, tag)) continue;
    const JobFigures longer = run_job(slam_tool, model, work, tag);
    print_figures(longer);
    // A default job that failed has no figures to grow from.
    if (base.count(model) != 0 && base.at(model).run.status == 0) print_growth(base.at(model), longer);
  }
  return 0;
}
