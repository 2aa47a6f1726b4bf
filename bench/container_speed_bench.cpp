// Container and LAS throughput beside a plain copy of the same bytes.
//   container_speed_bench [folder [rows [pack_points [las_points [runs]]]]]
// rows and pack_points are comma-separated lists of sizes (defaults: $TMPDIR
// or /tmp, 1000000,10000000, 1000000,10000000, 30000000, 3).
// Cases, each timed as the median of `runs` alternating runs together with
// the plain tool on the same file (page cache warm):
//   pack N rows   load a container of three N-row text parts into a
//                 Qldata_pack and write it again (encode_to_qldata) | cat
//   pack N points the same with an N-point trajectory LAS part  | cat
//   LAS write     write an N-point format-3 LAS (handle API)     | dd
//   LAS read      read it through the handle API / reader API    | cat
// Both sides run in child processes: besides the wall time, their CPU time
// (user + system) is printed, which other work on a busy machine disturbs
// less, and the peak resident size of our side. The size and FNV-1a hash of
// every container written are printed: they must not change when the code
// changes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "LasBenchFiles.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Imu_raw_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Where a case's child process leaves its time.
fs::path gSecondsFile;

double secondsOf(const std::function<bool()>& body, bool& ok) {
  const auto start = Clock::now();
  ok = body() && ok;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::uint64_t fnv1a(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> buf(1 << 20);
  std::uint64_t h = 1469598103934665603ull;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    for (std::streamsize i = 0; i < in.gcount(); ++i) {
      h ^= static_cast<unsigned char>(buf[static_cast<std::size_t>(i)]);
      h *= 1099511628211ull;
    }
  }
  return h;
}

// What a child process used: its peak resident size in MB and its CPU time
// (user + system) in seconds.
struct Usage {
  double peak_mb = 0;
  double cpu_s = 0;
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Runs `body` in a child process and reports what it used.
bool inChild(const std::function<bool()>& body, Usage& used) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) _exit(body() ? 0 : 1);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return false;
  used.peak_mb = usage.ru_maxrss / 1024.0;
  used.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a shell command in a child process; its wall time in `wall`.
bool toolInChild(const std::string& command, double& wall, Usage& used) {
  bool ok = true;
  // The child waits for the shell and its tool, so its usage includes theirs.
  wall = secondsOf([&] { return inChild([&] { return shell(command); }, used); }, ok);
  return ok;
}

// Runs `body` in a child process, which times it alone and passes the time
// back through gSecondsFile; the wall time in `wall`.
bool timedInChild(const std::function<bool()>& body, double& wall, Usage& used) {
  const bool ok = inChild(
      [&] {
        bool body_ok = true;
        const double s = secondsOf(body, body_ok);
        std::FILE* f = std::fopen(gSecondsFile.c_str(), "w");
        if (!f) return false;
        std::fprintf(f, "%.9f\n", s);
        std::fclose(f);
        return body_ok;
      },
      used);
  std::FILE* f = ok ? std::fopen(gSecondsFile.c_str(), "r") : nullptr;
  const bool read = f && std::fscanf(f, "%lf", &wall) == 1;
  if (f) std::fclose(f);
  return ok && read;
}

struct Timing {
  std::vector<double> wall, cpu;
};

void row(const char* what, const Timing& ours, const Timing& tool, const char* tool_name, double peak_mb) {
  const double ow = median(ours.wall), tw = median(tool.wall), oc = median(ours.cpu), tc = median(tool.cpu);
  std::printf("| %-30s | %7.3f s | %-4s %7.3f s | %6.2f x | %7.3f s | %7.3f s | %6.2f x | %6.0f MB |\n", what, ow,
              tool_name, tw, ow / tw, oc, tc, oc / tc, peak_mb);
  std::fflush(stdout);
}

// Times `ours` and the shell command `tool` alternately; prints one row.
bool compare(const char* what, const char* tool_name, int runs, const std::function<bool()>& ours,
             const std::string& tool) {
  Timing a, b;
  bool ok = true;
  double peak = 0;
  for (int i = 0; i < runs && ok; ++i) {
    Usage used;
    double seconds = 0;
    ok = timedInChild(ours, seconds, used);
    if (!ok) break;
    a.wall.push_back(seconds);
    a.cpu.push_back(used.cpu_s);
    peak = std::max(peak, used.peak_mb);
    Usage tool_used;
    double tool_wall = 0;
    ok = toolInChild(tool, tool_wall, tool_used) && ok;
    b.wall.push_back(tool_wall);
    b.cpu.push_back(tool_used.cpu_s);
  }
  if (!ok) {
    std::fprintf(stderr, "%s failed\n", what);
    return false;
  }
  row(what, a, b, tool_name, peak);
  return true;
}

// The sub-packs of the bench's containers: a basetime, an IMU and a
// trajectory-info part of `rows` rows each, and a trajectory LAS part of
// `points` points (none for 0).
std::vector<std::unique_ptr<Base_qldata_sub_pack>> makeSubPacks(std::size_t rows, std::size_t points) {
  std::vector<std::unique_ptr<Base_qldata_sub_pack>> subs;
  auto basetime = std::make_unique<Basetime_qldata_pack>();
  basetime->base_time = 1700000000;
  auto imu = std::make_unique<Imu_raw_qldata_pack>();
  auto info = std::make_unique<Trajectory_info_qldata_pack>();
  info->base_time = 1700000000;
  for (std::size_t i = 0; i < rows; ++i) {
    const double t = 1000.0 + i * 0.005;
    basetime->dq_basetime_data.push_back({t, i * 0.001, i * 0.002, 1.5, 0.01, 0.02, 0.5});
    Imu_raw_file_cell c;
    c.timestamp = t;
    c.quat = Eigen::Vector4d(1, 0, 0, 0);
    c.vec_a = Eigen::Vector3d(0.125, -0.25, 9.8);
    c.vec_b = Eigen::Vector3d(0.001 * (i % 100), 0.002, -0.003);
    imu->dq_imu_raw_data.push_back(c);
    Trajectory_info_file_cell ti;
    ti.timestamp = t;
    ti.x = i * 0.001;
    ti.y = -1.0 * (i % 1000);
    ti.z = 2.0;
    ti.aux_int1 = static_cast<std::int32_t>(i);
    info->dq_trajectory_info_data.push_back(ti);
  }
  subs.push_back(std::move(basetime));
  if (rows > 0) {
    subs.push_back(std::move(imu));
    subs.push_back(std::move(info));
  }
  if (points > 0) {
    auto las = std::make_unique<Trajectory_las_qldata_pack>();
    las->offset_x = 500000;
    las->offset_y = 4000000;
    for (std::size_t k = 0; k < points; ++k) {
      Point_qldata_cell p{};
      p.gps_time = 1.0e5 + k * 0.005;
      p.x = (k % 1000000) * 0.0001;
      p.y = (k / 7) * 0.0001;
      p.z = (k % 30000) * 0.0001;
      p.red = p.green = p.blue = static_cast<double>((k >> 3) & 0xFFFF);
      p.intensity = static_cast<double>(k & 0xFFFF);
      las->dq_point_cell.push_back(p);
    }
    las->flush_min_max();
    subs.push_back(std::move(las));
  }
  return subs;
}

// A pack holding copies of makeSubPacks(rows, points).
void fillPack(Qldata_pack& pack, std::size_t rows, std::size_t points) {
  for (const auto& sub : makeSubPacks(rows, points)) pack.readd_sub_data_by_copy(sub.get());
}

// The time a fresh process takes to build the rows and points the loaded
// pack holds, and nothing else: on a machine where first use of memory is
// dear this is a floor no loader of these sub-packs gets under.
void printMemoryFloor(std::size_t rows, std::size_t points) {
  Usage used;
  double wall = 0;
  if (timedInChild([&] { return !makeSubPacks(rows, points).empty(); }, wall, used))
    std::printf("|   building the loaded rows/points alone (memory floor): %.3f s wall, %.3f s CPU, %.0f MB\n", wall,
                used.cpu_s, used.peak_mb);
}

bool makeContainer(const fs::path& container, const fs::path& work, std::size_t rows, std::size_t points) {
  Usage used;
  return inChild(
      [&] {
        Qldata_pack pack;
        fillPack(pack, rows, points);
        fs::create_directories(work);
        const bool ok = pack.encode_to_qldata(container.wstring(), work.wstring());
        fs::remove_all(work);
        return ok;
      },
      used);
}

bool loadAndWrite(const fs::path& container, const fs::path& work, const fs::path& out) {
  fs::remove_all(work);
  fs::create_directories(work);
  bool ok;
  {
    Qldata_pack pack;
    pack.reload_data_from_qldata_file(container.wstring(), work.wstring());
    ok = pack.encode_to_qldata(out.wstring(), work.wstring());
  }
  fs::remove_all(work);
  return ok;
}

// Reads the file through the handle or the reader API; true when it holds
// `expected` points.
bool readLas(const fs::path& path, std::uint64_t expected, bool handle_api) {
  std::uint64_t n = 0;
  double checksum = 0;
  const bool ok = handle_api ? bench::readHandleApi(path.string(), n, checksum)
                             : bench::readReaderApi(path.string(), n, checksum);
  return ok && n == expected;
}

bool packCase(const char* what, const fs::path& dir, const std::string& tag, std::size_t rows, std::size_t points,
              int runs) {
  const fs::path container = dir / (tag + ".qldata");
  const fs::path out = dir / (tag + "_out.qldata");
  const fs::path copy = dir / (tag + "_cat.qldata");
  const fs::path work = dir / (tag + "_work");
  if (!makeContainer(container, work, rows, points)) return false;
  shell("cat " + quoted(container) + " > /dev/null && sync");
  const bool ok = compare(
      what, "cat", runs, [&] { return loadAndWrite(container, work, out); },
      "cat " + quoted(container) + " > " + quoted(copy));
  if (ok) {
    printMemoryFloor(rows, points);
    std::printf("|   container %llu bytes, hash %016llx; written again: %llu bytes, hash %016llx\n",
                static_cast<unsigned long long>(fs::file_size(container)),
                static_cast<unsigned long long>(fnv1a(container)),
                static_cast<unsigned long long>(fs::file_size(out)), static_cast<unsigned long long>(fnv1a(out)));
  }
  for (const auto& p : {container, out, copy}) fs::remove(p);
  return ok;
}

// Sizes from a comma-separated list.
std::vector<std::size_t> sizes(const char* text) {
  std::vector<std::size_t> out;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const auto n = static_cast<std::size_t>(std::strtoull(p, &end, 10));
    if (end == p) break;
    out.push_back(n);
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");
  const fs::path dir = fs::path(argc > 1 ? argv[1] : (tmp ? tmp : "/tmp")) / "container_speed_bench";
  const auto rows = sizes(argc > 2 ? argv[2] : "1000000,10000000");
  const auto pack_points = sizes(argc > 3 ? argv[3] : "1000000,10000000");
  const std::uint64_t las_points = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 30000000;
  const int runs = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  fs::create_directories(dir);
  gSecondsFile = dir / "seconds.txt";
  // Part-file messages of the loaders would drown the table.
  if (!std::freopen("/dev/null", "w", stderr)) return 1;

  std::printf("| %-30s | %9s | %14s | %8s | %9s | %9s | %8s | %9s |\n", "case", "ours", "plain tool", "ratio",
              "ours CPU", "tool CPU", "CPU ratio", "peak RSS");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  bool ok = true;
  for (const std::size_t n : rows) {
    const std::string label = "pack " + std::to_string(n) + " rows";
    ok = packCase(label.c_str(), dir, "rows", n, 0, runs) && ok;
  }
  for (const std::size_t n : pack_points) {
    const std::string label = "pack " + std::to_string(n) + " LAS points";
    ok = packCase(label.c_str(), dir, "points", 1000, n, runs) && ok;
  }

  const fs::path las = dir / "bench.las";
  const fs::path las_copy = dir / "bench_dd.las";
  const std::string write_label = "LAS write " + std::to_string(las_points) + " points";
  ok = compare(
           write_label.c_str(), "dd", runs, [&] { return bench::writeFile(las.string(), las_points); },
           "dd if=" + quoted(las) + " of=" + quoted(las_copy) + " bs=1M status=none") &&
       ok;
  std::printf("|   LAS %llu bytes, hash %016llx\n", static_cast<unsigned long long>(fs::file_size(las)),
              static_cast<unsigned long long>(fnv1a(las)));
  // The copy's dirty pages would be written back during the read cases.
  fs::remove(las_copy);
  shell("sync");
  const std::string cat_las = "cat " + quoted(las) + " > /dev/null";
  ok = compare(
           "LAS read (handle API)", "cat", runs, [&] { return readLas(las, las_points, true); }, cat_las) &&
       ok;
  ok = compare(
           "LAS read (reader API)", "cat", runs, [&] { return readLas(las, las_points, false); }, cat_las) &&
       ok;
  fs::remove(las);
  fs::remove(gSecondsFile);
  fs::remove(dir);
  return ok ? 0 : 1;
}
