// Fuzz entry of the merge library's tuning folder: the list files, the global
// shift, the global map, the pose-graph observation and loop texts and the
// frame-cloud cache files (merge cloud format), read by the tuning run the
// way the merge driver starts it.
#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzScratch.h"
#include "map/MergeCloudFile.h"
#include "mapmerge_opt/mapmerge_opt.h"
#include "ql_fuzz/FuzzTargets.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"

namespace ql_fuzz {
namespace {

namespace fs = std::filesystem;

// Sections of an input, in this order, separated by kSeparator: the replay
// texts, then the two list files, then one frame-cloud cache file per frame.
const char* const kReplayFiles[] = {"global_shift.txt", "global_map.txt", "optimization_mark.txt",
                                    "optimization_rtk.txt", "optimization_breakpoint.txt", "optimization_loop.txt",
                                    "optimization_cloud_loop.txt", "optimization_try_loop.txt"};
constexpr std::size_t kReplayCount = std::size(kReplayFiles);
const std::string kSeparator = "\n%%\n";
// Data sets of one input at most: each costs a container decode and an output.
constexpr std::size_t kMaxDataSets = 3;

std::vector<std::string> sections(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t cut = bytes.find(kSeparator, start);
    if (cut == std::string::npos) {
      parts.push_back(bytes.substr(start));
      return parts;
    }
    parts.push_back(bytes.substr(start, cut - start));
    start = cut + kSeparator.size();
  }
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A container with a status document and a one-row base-time table, and a LAS
// cloud of four points (made once): every container line of an input names
// the one container, the cloud lines name copies of the one cloud.
struct DataSetFiles {
  std::string container;
  std::string cloud;
};

const DataSetFiles& dataSetFiles() {
  static const DataSetFiles files = [] {
    DataSetFiles f;
    Scratch s;
    if (!s.ok()) return f;
    Qldata_pack pack;
    Slam_status_yaml_qldata_pack status;
    status.node = YAML::Load("work_mode: hand\n");
    pack.readd_sub_data_by_copy(&status);
    Basetime_qldata_pack basetime;
    basetime.base_time = 1700000000;
    basetime.dq_basetime_data.emplace_back();
    pack.readd_sub_data_by_copy(&basetime);
    if (pack.encode_to_qldata(s.wide("set.qldata"), s.folder("work"))) f.container = readBytes(s.file("set.qldata"));
    MergeCloud cloud;
    for (int i = 0; i < 4; ++i) {
      pcl::PointXYZL p;
      p.x = static_cast<float>(i);
      p.y = 0.5f * static_cast<float>(i);
      p.z = 1.0f;
      p.data[3] = 0.1f * static_cast<float>(i);
      p.label = static_cast<std::uint32_t>(i);
      cloud.push_back(p);
    }
    mapmerge_opt writer;
    if (writer.write_clouds(s.wide("set.las"), cloud)) f.cloud = readBytes(s.file("set.las"));
    return f;
  }();
  return files;
}

// A list file: one line per data set, each the scratch folder followed by the
// section's line (".." taken out, so that no line leaves the folder); a byte
// order mark at the start of the section stays at the start of the file.
std::string listFile(const Scratch& s, const std::string& section, std::size_t& lines) {
  std::string text;
  std::size_t at = 0;
  if (section.rfind("\xEF\xBB\xBF", 0) == 0) {
    text = "\xEF\xBB\xBF";
    at = 3;
  }
  lines = 0;
  while (at <= section.size() && lines < kMaxDataSets) {
    std::size_t end = section.find('\n', at);
    const bool last = end == std::string::npos;
    if (last) end = section.size();
    std::string line = section.substr(at, end - at);
    for (std::size_t dots; (dots = line.find("..")) != std::string::npos;) line.replace(dots, 2, "__");
    if (last && line.empty()) break;
    text += s.path().string() + "/" + line + "\n";
    ++lines;
    if (last) break;
    at = end + 1;
  }
  return text;
}

// The cache file's reader and writer directly: a file that reads writes back
// and reads again to the same points.
void cloudFileRoundTrip(const Scratch& s, const std::string& bytes) {
  if (!s.write("cloud.bin", bytes)) return;
  MergeCloud cloud;
  if (mapmerge::readCloudFile(s.file("cloud.bin"), cloud) != mapmerge::CloudFileResult::Ok) return;
  if (mapmerge::writeCloudFile(s.file("back.bin"), cloud, mapmerge::kCloudFileTag) != mapmerge::CloudFileResult::Ok)
    return;
  MergeCloud back;
  if (mapmerge::readCloudFile(s.file("back.bin"), back) != mapmerge::CloudFileResult::Ok ||
      back.size() != cloud.size() || back.width != cloud.width || back.height != cloud.height)
    std::abort();  // a cloud file the writer made does not read back
}

}  // namespace

int merge_tuning(const std::uint8_t* data, std::size_t size) {
  const DataSetFiles& files = dataSetFiles();
  if (files.container.empty() || files.cloud.empty()) return 0;
  Scratch s;
  if (!s.ok()) return 0;
  const std::vector<std::string> parts = sections(data, size);
  const fs::path tuning = s.file("tuning");
  std::error_code ec;
  // A disk that is full or read-only ends the input, not the run.
  if (!fs::create_directories(tuning / "pcd", ec)) return 0;
  for (std::size_t i = 0; i < kReplayCount && i < parts.size(); ++i)
    if (!s.write("tuning/" + std::string(kReplayFiles[i]), parts[i])) return 0;
  // Without list sections, one data set of the fixed files.
  std::size_t containers = 0, clouds = 0;
  const std::string containerList = listFile(s, parts.size() > kReplayCount ? parts[kReplayCount] : "set.qldata", containers);
  const std::string cloudList = listFile(s, parts.size() > kReplayCount + 1 ? parts[kReplayCount + 1] : "set.las", clouds);
  if (!s.write("tuning/each_data_qldata_path_name.txt", containerList) ||
      !s.write("tuning/each_data_cloud_path_name.txt", cloudList) || !s.write("set.qldata", files.container))
    return 0;
  // Data sets that share a cloud name would share an output name.
  for (const char* cloud : {"set.las", "set1.las", "set2.las"})
    if (!s.write(cloud, files.cloud)) return 0;
  for (std::size_t i = kReplayCount + 2; i < parts.size(); ++i) {
    const std::string name = "tuning/pcd/" + std::to_string(i - kReplayCount - 2) + ".pcd";
    if (!s.write(name, parts[i])) return 0;
    cloudFileRoundTrip(s, parts[i]);
  }

  mapmerge_opt merge;
  merge.tuning_path = s.wide("tuning");
  merge.start_mapmerge_opt_tuning_2();
  return 0;
}

}  // namespace ql_fuzz
