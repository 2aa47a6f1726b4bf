// Runs the most complete processing job the libraries offer on the bundled
// sample data and prints where its results are:
//   1. packs the sample LiDAR capture, its angle-correction table and an IMU
//      text into a .qlslam recording, and splits the recording again;
//   2. turns the split packet capture into point-cloud frames (PCD files);
//   3. writes a .qldata result container holding the frame times, and reads
//      it back.
//   qlx_sample_job <checkout root> <output folder>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <pcl/io/pcd_io.h>

#include "common/Utf8Path.h"
#include "deskutils/LogModule.h"
#include "ql_fileworker_wembo/Qlslam_data_tool.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_pack.h"

namespace fs = std::filesystem;
using ql::common::pathFromUtf8;

namespace {

std::wstring wide(const fs::path& p) { return ql::common::utf8ToWide(p.string()); }

// The IMU text of the sample recording: a resting sensor sampled at 200 Hz
// over the capture's first second (time, angular rate, acceleration in g).
void writeRestingImu(const fs::path& path, double start_s) {
  std::ofstream out(path, std::ios::binary);
  char line[160];
  for (int i = 0; i < 200; ++i) {
    std::snprintf(line, sizeof line, "%.6f 0.000000 0.000000 0.000000 0.000000 0.000000 1.000000\r\n",
                  start_s + i * 0.005);
    out << line;
  }
}

fs::path findWithSuffix(const fs::path& folder, const std::string& suffix) {
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
      return e.path();
  }
  return {};
}

int run(const fs::path& root, const fs::path& out) {
  const fs::path samples = root / "data" / "samples";
  const fs::path capture = samples / "xt16-real.pcap";
  const fs::path correction = samples / "xt16-angle-correction.csv";
  if (!fs::exists(capture) || !fs::exists(correction)) {
    std::fprintf(stderr, "sample data missing: %s\n", samples.c_str());
    return 1;
  }
  fs::create_directories(out);

  KT::Utility::LogModule log("sample");
  log.appendConsoleSink(2, "%H:%M:%S.%e [%l] %v");
  log.appendBasicFileSink(1, "%Y-%m-%d %H:%M:%S.%e [%l] %v", (out / "sample_job.log").string(), true);
  log.setupLogger();
  auto logger = log.logger();

  // 1. Recording: pack, then split.
  const fs::path source = out / "source";
  const fs::path recording = out / "recording";
  const fs::path sections = out / "sections";
  for (const auto& d : {source, recording, sections}) fs::create_directories(d);
  fs::copy_file(capture, source / "sample.lidar.pcap", fs::copy_options::overwrite_existing);
  fs::copy_file(correction, source / "correction.csv", fs::copy_options::overwrite_existing);
  writeRestingImu(source / "sample.imudata.txt", 0.0);

  ql::fileworker_wembo::Qlslam_data_tool tool;
  if (!tool.encode("sample", source.string() + "/", recording.string() + "/")) {
    logger->error("could not write the recording in {}", recording.string());
    return 1;
  }
  logger->info("recording: {} ({} bytes)", (recording / "sample.qlslam").string(),
               fs::file_size(recording / "sample.qlslam"));
  if (!tool.decode("sample", recording.string() + "/", sections.string() + "/")) {
    logger->error("could not split the recording {}", (recording / "sample.qlslam").string());
    return 1;
  }
  logger->info("sections: {}", sections.string());

  // 2. Frames from the split capture.
  const fs::path pcap = findWithSuffix(sections, ".pcap");
  const fs::path table = findWithSuffix(sections, ".csv");
  if (pcap.empty()) {
    logger->error("the split recording holds no packet capture");
    return 1;
  }
  const fs::path frames = out / "frames";
  fs::create_directories(frames);
  std::atomic<bool> converting{true};
  std::thread converter([&] {
    try {
      tool.pcap2pcd(pcap.string(), "", table.empty() ? correction.string() : table.string(), "16");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "frame conversion failed: %s\n", e.what());
    }
    converting = false;
  });
  Basetime_qldata_pack basetime;
  std::size_t frameCount = 0, pointCount = 0;
  for (;;) {
    if (!tool.has_cloud_from_pcap()) {
      if (!converting) {
        if (!tool.has_cloud_from_pcap()) break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
    }
    pcl::PointCloud<PointXYZIT> frame = tool.return_cloud_frame_from_pcap();
    if (frame.empty()) continue;
    ++frameCount;
    pointCount += frame.size();
    pcl::io::savePCDFileBinary((frames / (std::to_string(frameCount) + ".pcd")).string(), frame);
    const double t0 = frame.points.front().timestamp;
    if (basetime.dq_basetime_data.empty()) basetime.base_time = static_cast<std::uint64_t>(std::floor(t0));
    Basetime_file_cell row;  // sensor poses need the SLAM run; rows hold the frame times
    row.timestamp = t0 - static_cast<double>(basetime.base_time);
    basetime.dq_basetime_data.push_back(row);
  }
  converter.join();
  logger->info("frames: {} PCD files with {} points in {}", frameCount, pointCount, frames.string());
  if (frameCount == 0) {
    logger->error("no frame could be decoded from {}", pcap.string());
    return 1;
  }

  // 3. Result container with the frame times, then read back.
  const fs::path container = out / "sample.qldata";
  const fs::path work = out / "container_work";
  fs::create_directories(work);
  fs::create_directories(out / "container_reload");
  Qldata_pack pack;
  pack.readd_sub_data_by_copy(&basetime);
  if (!pack.encode_to_qldata(wide(container), wide(work))) {
    logger->error("could not write the container {}", container.string());
    return 1;
  }
  Qldata_pack reloaded;
  reloaded.reload_data_from_qldata_file(wide(container), wide(out / "container_reload"));
  auto* back = dynamic_cast<Basetime_qldata_pack*>(reloaded.get_sub_data_ptr_by_type(QLDATA_BASETIME));
  if (back == nullptr || back->dq_basetime_data.size() != frameCount) {
    logger->error("the container {} does not read back", container.string());
    return 1;
  }
  logger->info("container: {} (base time {}, {} frame rows)", container.string(), back->base_time,
               back->dq_basetime_data.size());
  log.shutdownLogger();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: qlx_sample_job <checkout root> <output folder>\n");
    return 2;
  }
  try {
    return run(fs::canonical(pathFromUtf8(argv[1])), fs::absolute(pathFromUtf8(argv[2])));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sample job failed: %s\n", e.what());
    return 1;
  }
}
