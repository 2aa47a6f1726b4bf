// Colours a map of N points by height and writes it as the legacy run's map
// LAS, timed against dd copying the same number of bytes.
//   legacy_map_save_bench [points [runs]]   (defaults: 10000000, 3)
// Or the whole map saving of a synthetic run of K key frames (a corridor
// walked at 0.5 m per key frame, each key frame a cloud of its floor, walls
// and ceiling), with the point filter on: filter points per second, total
// time and peak resident memory against the bytes of the assembled map.
//   legacy_map_save_bench autosave [keyframes [points per key frame]]
//   (defaults: 2000, 4000)
// The files go to the temporary folder and are removed at the end.
#include <QtCore/QStringList>
#include <QtCore/QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "config/ParamServer.h"
#include "mapping/MAPOptimization.h"

namespace {

using Clock = std::chrono::steady_clock;
using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::PointXYZIK;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void quietMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

// Lays the points on a 4000 x 4000 grid with 5 cm steps, which starts over after 16 million
// points, and gives every 100000 points one key frame index. Point 250000 lands at x 100, y 3.1, z
// 17.5 with intensity 144 and key frame 2.
void fill(pcl::PointCloud<PointXYZIK>& cloud, std::size_t n) {
  cloud.points.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    PointXYZIK& p = cloud.points[i];
    p.x = static_cast<float>(i % 4000) * 0.05f;
    p.y = static_cast<float>((i / 4000) % 4000) * 0.05f;
    p.z = static_cast<float>(i % 997) * 0.03f - 5.0f;
    p.data[3] = static_cast<float>(i / 100000) * 0.1f;
    p.intensity = static_cast<float>(i % 256);
    p.keyframe_index = static_cast<std::int32_t>(i / 100000);
  }
  // Resizing the points vector directly leaves width and height untouched, so they are set by hand
  // to keep width x height equal to the point count.
  cloud.width = static_cast<std::uint32_t>(n);
  cloud.height = 1;
}

// Peak resident set of the process (VmHWM), bytes; 0 when unknown.
double peakRssBytes() {
  // Reads the first word of each line and drops the rest until the wanted key turns up. The kernel
  // gives the value in units of 1024 bytes, so 2048 becomes 2097152. Without such a file or key
  // the result is 0.
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kb = 0.0;
      status >> kb;
      return kb * 1024.0;
    }
    std::getline(status, key);
  }
  return 0.0;
}

// Global because a Qt message handler is a plain function and cannot carry state of its own. It is
// not reset, which is enough for the single autoSave call per process.
std::size_t g_filterPoints = 0;

// Counts the points handed to the filter, from its log line.
void countFilterInput(QtMsgType, const QMessageLogContext&, const QString& text) {
  // The count depends on the wording of the log line: the marker is 10 characters long, hence the
  // offset below, and the number must be the first word after it. "inputSize: 1200 points" adds
  // 1200; a line without the marker is dropped.
  const int at = text.indexOf(QStringLiteral("inputSize:"));
  if (at < 0) return;
  const QStringList words = text.mid(at + 10).simplified().split(' ');
  if (!words.isEmpty()) g_filterPoints += words.front().toULongLong();
}

// Builds a synthetic run in memory, times autoMapSave on it and prints the table. Parameters are
// set before the MAPOptimization object exists, and the return value serves as the exit code of
// the process.
int autoSave(int keyFrames, int perFrame) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "legacy_map_save_bench_run";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "temp");
  ParamServer& p = *ParamServer::instance();
  p.project_savePath = (dir / "").string();
  p.project_tempPath = (dir / "temp" / "").string();
  p.project_name = "bench";
  p.setFilterMode = true;
  p.tra_filter_dis_th = 0.05f;
  p.tra_filter_ang_th = 0.05f;
  p.map_filter_th = 0.3f;
  p.filterDensityTh = 0.0004f;
  p.chunkFliterPoseSizeTh = 500;
  p.map_filter_ratio_th = 0.3f;
  p.cell_size = 20.0f;
  p.reconstruction_scope_min = 1.0f;
  p.reconstruction_scope_max = 30.0f;
  p.lbRotation = Eigen::Matrix3d::Identity();
  p.surf_num = p.scan_s_search_n = 5;
  std::size_t mapBytes = 0;
  double seconds = 0.0;
  bool saved = false;
  {
    // Lives in its own block so that it is destroyed before ParamServer is released at the end.
    MAPOptimization m;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    m.baseTime = 1700000000u;
    for (int k = 0; k < keyFrames; ++k) {
      ql::qlslam_mapper::PointXYZIRPYT pose{};
      pose.x = 0.5f * static_cast<float>(k);
      // The key frame's index travels in the intensity field, and the position entry below repeats
      // it, so poses, positions and clouds stay matched by index.
      pose.intensity = static_cast<float>(k);
      pose.time = 0.1 * k;
      m.cloudKeyPoses6D->push_back(pose);
      pcl::PointXYZI position;
      position.x = pose.x;
      position.y = position.z = 0.0f;
      position.intensity = pose.intensity;
      m.cloudKeyPositions->push_back(position);
      pcl::PointCloud<pcl::PointXYZI>::Ptr cloud(new pcl::PointCloud<pcl::PointXYZI>);
      for (int i = 0; i < perFrame; ++i) {
        pcl::PointXYZI q;
        const int face = i % 4;  // floor, ceiling, two walls of a 4 x 3 m corridor
        // Each cloud reaches 8 m both ways along x while key frames are 0.5 m apart, so a spot in
        // the middle of the corridor is covered by about 32 key frames and the assembled map is
        // highly redundant.
        q.x = 8.0f * u(rng);
        // Faces 0 and 1 vary y and fix z, faces 2 and 3 fix y and vary z. Point 6 is face 2: y is
        // -2 and z falls between -1.5 and 1.5.
        q.y = face < 2 ? 2.0f * u(rng) : (face == 2 ? -2.0f : 2.0f);
        q.z = face < 2 ? (face == 0 ? -1.5f : 1.5f) : 1.5f * u(rng);
        q.intensity = 50.0f;
        cloud->push_back(q);
      }
      // Counted at the size of the map's point type, not of the XYZI points stored here, because
      // the memory ratio printed below is against the assembled map.
      mapBytes += cloud->size() * sizeof(ql::qlslam_mapper::PointXYZIK);
      m.keyFrameClouds.push_back(cloud);
    }
    // Installed right before the timed call and replaced right after it, so only messages logged
    // during the save are counted.
    qInstallMessageHandler(countFilterInput);
    const Clock::time_point start = Clock::now();
    saved = m.autoMapSave();
    seconds = secondsSince(start);
    qInstallMessageHandler(quietMessages);
  }
  // A high-water mark for the whole process, so it also includes the synthetic key frames built
  // before the save.
  const double peak = peakRssBytes();
  std::printf("autoMapSave of %d key frames x %d points (map %.1f MB as map points): %s\n", keyFrames, perFrame,
              mapBytes / 1e6, saved ? "saved" : "FAILED");
  std::printf("| %-28s | %12s |\n", "figure", "value");
  std::printf("|---|---|\n");
  std::printf("| %-28s | %12.3f |\n", "total seconds", seconds);
  std::printf("| %-28s | %12zu |\n", "points through the filter", g_filterPoints);
  // Divides by the time of the whole save, not of the filter alone, so the filter by itself is
  // faster than this figure.
  std::printf("| %-28s | %12.0f |\n", "filter points / s (total)", g_filterPoints / seconds);
  std::printf("| %-28s | %12.1f |\n", "peak RSS, MB", peak / 1e6);
  std::printf("| %-28s | %12.2f |\n", "peak RSS / map bytes", peak / static_cast<double>(mapBytes));
  std::filesystem::remove_all(dir);
  ParamServer::releaseInstance();
  return saved ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "autosave") {
    qInstallMessageHandler(quietMessages);
    return autoSave(argc > 2 ? std::max(1, std::atoi(argv[2])) : 2000, argc > 3 ? std::max(1, std::atoi(argv[3])) : 4000);
  }
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000ull;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "legacy_map_save_bench";
  // Clears what an earlier run left behind, since the failure exits below return without removing
  // the folder.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::filesystem::path las = dir / "map.las";
  const std::filesystem::path copy = dir / "map_dd.las";
  qInstallMessageHandler(quietMessages);  // the per-chunk log lines would mix into the figures
  ParamServer::instance();

  // Start values large enough for the first run to replace them. Each step keeps its own minimum,
  // so the three best times may come from different runs.
  double colour = 1e30, write = 1e30, dd = 1e30;
  for (int run = 0; run < runs; ++run) {
    MAPOptimization m;
    // Matches the heights made by fill, which run from -5 to 24.88, so the colouring range covers
    // every point.
    m.mapMinZ = -5.0f;
    m.mapMaxZ = 25.0f;
    pcl::PointCloud<PointXYZIK>::Ptr cloud(new pcl::PointCloud<PointXYZIK>);
    fill(*cloud, n);
    pcl::PointCloud<pcl::PointXYZRGBA>::Ptr coloured(new pcl::PointCloud<pcl::PointXYZRGBA>);
    Clock::time_point start = Clock::now();
    m.ColorByHeight_block(cloud, coloured);
    colour = std::min(colour, secondsSince(start));
    start = Clock::now();
    if (!m.global_map_saveLAS(las.string(), coloured)) {
      std::fprintf(stderr, "writing %s failed\n", las.string().c_str());
      return 1;
    }
    write = std::min(write, secondsSince(start));
    // dd reads the file just written and writes a copy, so its time covers both directions.
    // status=none keeps its own statistics out of the printed table.
    const std::string command = "dd if='" + las.string() + "' of='" + copy.string() + "' bs=1M status=none";
    start = Clock::now();
    if (std::system(command.c_str()) != 0) return 1;
    dd = std::min(dd, secondsSince(start));
    // Removed each time so that every dd run creates a new file instead of overwriting one;
    // map.las stays because its size is needed after the loop.
    std::filesystem::remove(copy);
  }
  const double bytes = static_cast<double>(std::filesystem::file_size(las));
  std::printf("%zu points, %.0f bytes, best of %d runs\n", n, bytes, runs);
  std::printf("| %-28s | %9s | %12s | %9s |\n", "step", "seconds", "points/s", "MB/s");
  std::printf("|---|---|---|---|\n");
  std::printf("| %-28s | %9.3f | %12.0f | %9s |\n", "ColorByHeight_block", colour, n / colour, "");
  std::printf("| %-28s | %9.3f | %12.0f | %9.1f |\n", "global_map_saveLAS", write, n / write, bytes / write / 1e6);
  std::printf("| %-28s | %9.3f | %12s | %9.1f |\n", "dd of the same bytes", dd, "", bytes / dd / 1e6);
  // Relates the LAS writing to a bare copy: 3 s against 1.5 s prints 2.00, and 1.00 would mean it
  // is as quick as dd.
  std::printf("| %-28s | %9.2f | %12s | %9s |\n", "write / dd", write / dd, "", "");
  std::filesystem::remove_all(dir);
  ParamServer::releaseInstance();
  return 0;
}
