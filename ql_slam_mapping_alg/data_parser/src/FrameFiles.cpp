// LiDAR frames of the standard build: every frame the reader delivers is
// written as <pcd_path><n>.pcd (binary PCD), and the frame count goes into
// the task file mapconfig.yaml. Module-wide state: one conversion at a time.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include <pcl/io/pcd_io.h>
#include <yaml-cpp/yaml.h>

#include "common/FileReplace.h"
#include "common/Utf8Path.h"
#include "platform_lidar_sdk/PandarGeneralSDK.h"
#include "platform_win/TimeZone.h"
#include "ql_fileworker/Qlslam_data_tool.h"

namespace ql::fileworker {

namespace {

using Cloud = pcl::PointCloud<PointXYZIT>;
namespace fs = std::filesystem;
constexpr const char* kFrameLogPrefix = "[QLSLAM] ";

std::mutex pandar_sdk_mutex;
std::shared_ptr<PandarGeneralSDK> pandar_sdk;  // guarded by pandar_sdk_mutex
std::mutex pcd_path_mutex;
std::string pcd_path;  // guarded by pcd_path_mutex
std::atomic<int> frameItem{0};
std::atomic<bool> stopRequested{false};
std::mutex frame_hook_mutex;
std::function<void(int)> frameHook;  // guarded by frame_hook_mutex

void frameWritten(int item) {
  std::function<void(int)> hook;
  {
    std::lock_guard<std::mutex> lock(frame_hook_mutex);
    hook = frameHook;
  }
  if (hook) hook(item);
}

std::string pcdFolder() {
  std::lock_guard<std::mutex> lock(pcd_path_mutex);
  return pcd_path;
}

bool writeHeaderOnlyFrame(const std::string& file, const Cloud& cloud) {
  // The header of the typed writer, as the frames with points carry it (the
  // header of a generic blob would also list the point type's padding).
  const std::string header = pcl::PCDWriter::generateHeader(cloud, 0) + "DATA binary\n";
  std::ofstream out(ql::common::pathFromUtf8(file), std::ios::binary | std::ios::trunc);
  out << header;
  out.close();
  return static_cast<bool>(out);
}

// Called by the reader once per frame, on the thread that runs Start.
void pcap_frame_callback(boost::shared_ptr<Cloud> cld, double /*frame_time*/) {
  try {
    if (!cld) return;
    std::printf("%sindex: %d, cld_size: %zu\n", kFrameLogPrefix, frameItem.load() + 1, cld->size());
    cld->width = static_cast<std::uint32_t>(cld->size());
    cld->height = 1;
    const int item = ++frameItem;
    const std::string file = pcdFolder() + std::to_string(item) + ".pcd";
    if (item % 20 == 0) std::printf("%sframeItem: %d\n", kFrameLogPrefix, item);
    // A frame without points still gets its file, so that the frame numbers
    // have no gap (a reader stops at the first missing number): PCL's
    // writers refuse an empty cloud, so the file is the binary header alone,
    // which PCL's reader loads as an empty cloud.
    if (cld->empty()) {
      if (!writeHeaderOnlyFrame(file, *cld)) std::printf("%scan't write %s\n", kFrameLogPrefix, file.c_str());
    } else if (pcl::io::savePCDFileBinary(file, *cld) != 0) {
      std::printf("%scan't write %s\n", kFrameLogPrefix, file.c_str());
    }
    frameWritten(item);
  } catch (const std::exception& e) {
    std::printf("%sframe not written: %s\n", kFrameLogPrefix, e.what());
  }
}

// Writes text to path through a temporary file; false when any step fails.
bool replaceFile(const fs::path& path, const std::string& text) {
  return ql::common::replaceFileContents(path, text, ".part");
}

bool readsBack(const std::string& text) {
  try {
    YAML::Load(text);
    return true;
  } catch (const YAML::Exception&) {
    return false;
  }
}

// The node with double quotes around the scalars that need them: those with a
// control character or a ':' (all scalars when quote_all), so that the parser
// reads them back as written. Other scalars stay plain and keep their types.
void emitQuoted(YAML::Emitter& emitter, const YAML::Node& node, bool quote_all) {
  switch (node.Type()) {
    case YAML::NodeType::Map:
      emitter << YAML::BeginMap;
      for (const auto& entry : node) {
        emitter << YAML::Key;
        emitQuoted(emitter, entry.first, quote_all);
        emitter << YAML::Value;
        emitQuoted(emitter, entry.second, quote_all);
      }
      emitter << YAML::EndMap;
      break;
    case YAML::NodeType::Sequence:
      emitter << YAML::BeginSeq;
      for (const auto& item : node) emitQuoted(emitter, item, quote_all);
      emitter << YAML::EndSeq;
      break;
    case YAML::NodeType::Scalar: {
      const std::string& text = node.Scalar();
      const bool needs = quote_all || std::any_of(text.begin(), text.end(), [](char c) {
                           return c == ':' || static_cast<unsigned char>(c) < 0x20;
                         });
      if (needs) emitter << YAML::DoubleQuoted;
      emitter << text;
      break;
    }
    default:
      emitter << node;
      break;
  }
}

// The document as text the parser reads back: the emitter writes some
// scalars plain that its parser then refuses (a ':' before a carriage
// return); such a document is written with those scalars quoted. Empty when
// the emitter fails.
std::string emitReadable(const YAML::Node& doc) {
  YAML::Emitter plain;
  plain << doc;
  if (!plain.good()) return {};
  std::string text(plain.c_str(), plain.size());
  for (const bool quote_all : {false, true}) {
    if (readsBack(text)) return text;
    YAML::Emitter quoted;
    emitQuoted(quoted, doc, quote_all);
    if (!quoted.good()) return {};
    text.assign(quoted.c_str(), quoted.size());
  }
  return readsBack(text) ? text : std::string();
}

// Sets total_pcdNum in the task file, keeping its other keys. A file that
// exists but is not a YAML map is left untouched: overwriting it would lose
// the task's settings.
bool writeFrameCount(const std::string& yaml_path, int count) {
  std::printf("%syamlPath: %s\n", kFrameLogPrefix, yaml_path.c_str());
  const fs::path path = ql::common::pathFromUtf8(yaml_path);
  YAML::Node doc;
  std::ifstream in(path, std::ios::binary);
  if (in) {
    std::ostringstream text;
    text << in.rdbuf();
    in.close();
    try {
      doc = YAML::Load(text.str());
    } catch (const std::exception& e) {
      std::printf("%sparse mapconfig yaml failed, file left unchanged: %s\n", kFrameLogPrefix, e.what());
      return false;
    }
    if (!doc.IsMap() && !doc.IsNull()) {
      std::printf("%smapconfig yaml is not a map, file left unchanged: %s\n", kFrameLogPrefix, yaml_path.c_str());
      return false;
    }
  } else {
    std::printf("%sfailed to open yaml.\n", kFrameLogPrefix);
  }
  doc["total_pcdNum"] = count;
  const std::string text = emitReadable(doc);
  if (text.empty() || !replaceFile(path, text + "\n")) {
    std::printf("%scan't write %s\n", kFrameLogPrefix, yaml_path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int Qlslam_data_tool::pcap2pcd(std::string pcap_path, std::string mapconfig_path, std::string correction_path,
                               std::string lidar_type) {
  try {
    ql::platform::win::TIME_ZONE_INFORMATION tzi;
    ql::platform::win::GetTimeZoneInformation(&tzi);
    const float timezone_h = static_cast<float>(-tzi.Bias / 5) / 12.0f;

    const std::string model = "PandarXT-" + lidar_type;
    std::printf("%slidar type: %s\n", kFrameLogPrefix, model.c_str());
    auto sdk = std::make_shared<PandarGeneralSDK>(pcap_path, &pcap_frame_callback, 0, timezone_h, 1, model, "", "",
                                                  false);
    {
      std::lock_guard<std::mutex> lock(pandar_sdk_mutex);
      pandar_sdk = sdk;  // the instance of an earlier run is released here
      stopRequested = false;
    }

    std::string chosen = correction_path.empty() ? mapconfig_path + "correction.csv" : correction_path;
    const bool decoded_correction = names_from_decode_ && file_exist(section_paths_[ql::qldata_record::kQlslamCorrection]);
    if (decoded_correction) chosen = section_paths_[ql::qldata_record::kQlslamCorrection];
    std::ifstream correction(ql::common::pathFromUtf8(chosen), std::ios::binary);
    if (correction) {
      std::printf("%sOpen correction file %s succeed\n", kFrameLogPrefix, chosen.c_str());
      std::ostringstream content;
      content << correction.rdbuf();
      const int rc = sdk->LoadLidarCorrectionFile(content.str());
      std::printf("Load correction file from %s %s\n", chosen.c_str(), rc == 0 ? "succeed" : "failed");
    } else {
      std::printf("Open correction file %s failed\n", chosen.c_str());
    }
    correction.close();

    sdk->Start();
    sdk->Stop();
    std::printf("mapconfig_path = %s\n", mapconfig_path.c_str());

    const int frames = frameItem.load();
    if (writeFrameCount(mapconfig_path + "mapconfig.yaml", frames)) {
      std::printf("%spcd_number_writer_______________________ok\n", kFrameLogPrefix);
    } else {
      std::printf("%spcd_number_writer failed\n", kFrameLogPrefix);
    }
    std::printf("%s%d\n", kFrameLogPrefix, frames);

    if (decoded_correction && file_exist(section_paths_[ql::qldata_record::kQlslamCorrection])) {
      std::error_code ec;
      std::filesystem::remove(ql::common::pathFromUtf8(section_paths_[ql::qldata_record::kQlslamCorrection]), ec);
      if (!ec) std::printf("%sCorrection file %s delete ok\n", kFrameLogPrefix, section_paths_[ql::qldata_record::kQlslamCorrection].c_str());
    }
    return 1;
  } catch (const std::exception& e) {
    std::printf("%spcap2pcd failed: %s\n", kFrameLogPrefix, e.what());
    return 0;
  }
}

void Qlslam_data_tool::setPcdPath(std::string path) {
  std::lock_guard<std::mutex> lock(pcd_path_mutex);
  pcd_path = std::move(path);
}

void Qlslam_data_tool::indexReset() {
  std::shared_ptr<PandarGeneralSDK> old;
  {
    std::lock_guard<std::mutex> lock(pandar_sdk_mutex);
    old = std::move(pandar_sdk);
    frameItem = 0;
  }
  if (old) old->get_exit_flag(true);
}

// Takes the instance out and asks a running conversion to end; the
// conversion keeps its own reference until Start and Stop have returned.
void Qlslam_data_tool::stopAdvace() {
  std::shared_ptr<PandarGeneralSDK> old;
  {
    std::lock_guard<std::mutex> lock(pandar_sdk_mutex);
    old = std::move(pandar_sdk);
  }
  if (old) old->get_exit_flag(true);
  stopRequested = true;
}

void setFrameWrittenHook(std::function<void(int)> hook) {
  std::lock_guard<std::mutex> lock(frame_hook_mutex);
  frameHook = std::move(hook);
}

bool frameConversionStopRequested() { return stopRequested.load(); }

}  // namespace ql::fileworker
