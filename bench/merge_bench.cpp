// The map merge from the command line on two large generated data sets of one
// route (K7, geo-referenced, independent maps: method 0), the first held by
// RTK rows and marks, the second drifting 0.5 m and free. Reports the merge's
// wall time, points per second and peak resident memory as /usr/bin/time -v
// measures them for qlx_merge, against the memory bound of the merge: one
// data set's cloud at 32 bytes per point while loading, splitting or
// writing, plus at most 5000 resident frame clouds (with fewer frames in all
// the whole map may be resident during the loop search, up to both clouds).
//
//   merge_bench <work folder> [--points <per data set>] [--points-per-frame <n>]
//
// Defaults: 10 000 000 points per data set, 2000 per frame (5000 frames, 500 s
// each: 10 000 frames in all, more than the map keeps resident). The data
// sets are generated into the work folder when absent; qlx_survey and
// qlx_merge are taken from the folder of this program.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "ChildRun.h"

namespace fs = std::filesystem;

namespace {

// The text after the last occurrence of `prefix` at a line start (leading
// blanks ignored).
std::string line_value(const fs::path& file, const std::string& prefix) {
  std::ifstream in(file);
  std::string line, value;
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start != std::string::npos && line.compare(start, prefix.size(), prefix) == 0)
      value = line.substr(start + prefix.size());
  }
  return value;
}

// "h:mm:ss" or "m:ss.ss" of /usr/bin/time in seconds.
double clock_seconds(const std::string& text) {
  double total = 0.0;
  std::size_t begin = 0;
  while (true) {
    const std::size_t colon = text.find(':', begin);
    total = total * 60.0 + std::atof(text.substr(begin, colon - begin).c_str());
    if (colon == std::string::npos) return total;
    begin = colon + 1;
  }
}

long long las_points(const fs::path& las) {
  std::ifstream in(las, std::ios::binary);
  unsigned char header[111] = {};
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return 0;
  return header[107] | header[108] << 8 | header[109] << 16 | static_cast<long long>(header[110]) << 24;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: merge_bench <work folder> [--points <per data set>] [--points-per-frame <n>]\n";
    return 2;
  }
  const fs::path work = fs::absolute(argv[1]);
  long long points = 10000000;
  int per_frame = 2000;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--points") points = std::atoll(argv[i + 1]);
    if (a == "--points-per-frame") per_frame = std::atoi(argv[i + 1]);
  }
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const std::string survey_tool = (bin / "qlx_survey").string();
  const std::string merge_tool = (bin / "qlx_merge").string();
  fs::create_directories(work);
  const std::string threads = std::to_string(std::max(1u, std::thread::hardware_concurrency()));

  // Frames at 10 Hz; the free set covers the same span of the route's
  // second lap, so both generations share the trajectory.
  const long long frames = (points + per_frame - 1) / per_frame;
  const std::string span_s = std::to_string(frames / 10);
  const std::string second_span = span_s + ":" + std::to_string(2 * (frames / 10));
  const std::string tag = std::to_string(points) + "-" + std::to_string(per_frame);
  const fs::path held = work / ("held-" + tag), free = work / ("free-" + tag);
  const std::vector<std::string> common = {"results", "--model", "K7", "--frame", "geo", "--seed", "5",
                                           "--points", std::to_string(per_frame), "--threads", threads};
  const struct {
    fs::path folder;
    std::vector<std::string> args;
  } sets[] = {
      {held, {"--name", "held", "--rtk", "--span", "0:" + span_s, "--span", second_span}},
      {free,
       {"--name", "free", "--no-marks", "--span", second_span, "--drift",
        std::to_string(0.5 / static_cast<double>(frames / 10)) + ",0,0"}},
  };
  for (const auto& s : sets) {
    if (fs::exists(s.folder / "output_to_scene.txt")) continue;
    std::vector<std::string> args = {survey_tool};
    args.insert(args.end(), common.begin(), common.end());
    args.insert(args.end(), {"--out", s.folder.string()});
    args.insert(args.end(), s.args.begin(), s.args.end());
    std::cout << "generating " << s.folder.string() << "\n"
              << std::flush;
    if (bench::run_child(args, work / "generate.log").status != 0) {
      std::cerr << "the generator failed, see " << (work / "generate.log").string() << "\n";
      return 1;
    }
  }
  const fs::path held_las = held / "held1" / "held1.las", free_las = free / "free1" / "free1.las";
  const long long held_points = las_points(held_las), free_points = las_points(free_las);

  const fs::path out = work / ("out-" + tag);
  fs::remove_all(out);
  const fs::path log = work / ("merge-" + tag + ".log");
  const int status = bench::run_child({"/usr/bin/time", "-v", merge_tool, "--method", "0", "--out", out.string(), "--set",
                                       (held / "held1" / "held1.qldata").string(), held_las.string(), "--set",
                                       (free / "free1" / "free1.qldata").string(), free_las.string()},
                                      log)
                         .status;
  const double wall_s = clock_seconds(line_value(log, "Elapsed (wall clock) time (h:mm:ss or m:ss): "));
  const double peak_mib = std::atof(line_value(log, "Maximum resident set size (kbytes): ").c_str()) / 1024.0;
  const long long total = held_points + free_points;
  const double one_cloud_mib = static_cast<double>(std::max(held_points, free_points)) * 32.0 / 1048576.0;
  const double all_frames = static_cast<double>(total) * 32.0 / 1048576.0;
  const double cached_frames = std::min(5000.0, 2.0 * static_cast<double>(frames)) * per_frame * 32.0 / 1048576.0;
  std::printf("data sets: %lld + %lld points, %lld frames each (%d points per frame)\n", held_points, free_points,
              frames, per_frame);
  std::printf("merge: exit %d, result %s, %.1f s wall, %.0f points/s, peak %.0f MiB\n", status,
              line_value(log, "result: ").c_str(), wall_s, wall_s > 0 ? total / wall_s : 0.0, peak_mib);
  std::printf("bound: one cloud %.0f MiB + resident frames %.0f MiB = %.0f MiB (both clouds: %.0f MiB)\n",
              one_cloud_mib, cached_frames, one_cloud_mib + cached_frames, all_frames);
  std::printf("log: %s\n", log.string().c_str());
  return status == 0 ? 0 : 1;
}
