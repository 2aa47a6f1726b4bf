// The legacy run entry: the conversion thread, the wait for the split
// recording, the parameter load, the map optimisation's three threads, the
// joins and the sweep. Failures are mapped to -1 after every started thread
// has been joined; nothing escapes.
#include "qlslam_mapper/startOldSlamMapping.h"

#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/Utf8Path.h"
#include "config/ParamServer.h"
#include "input/Slam_status_loader.h"
#include "mapping/MAPOptimization.h"
#include "ql_fileworker/Qlslam_data_tool.h"
#include "run/TemporarySweep.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"

namespace {

using ql::qlslam_mapper::MAPOptimization;
using ql::qlslam_mapper::ParamServer;

// Process-wide state of the one run at a time. projectFolder is written
// before the conversion thread starts and not changed while it runs.
std::string projectFolder;
std::atomic<std::uint8_t> recordingDecoded{0};

constexpr auto kDecodedPoll = std::chrono::milliseconds(1000);

// The conversion thread on its own copy of the decoder. Whatever happens it
// marks the recording as decoded and the conversion as done, so that neither
// the entry's poll nor the delivery's wait for frames can hang.
void convertRecordingToFrames(ql::fileworker::Qlslam_data_tool decoder) {
  ParamServer* params = ParamServer::instance();
  try {
    std::string name, temp, correction;
    ql::qlslam_mapper::getDataSourcePathAndName(projectFolder + "mapconfig.yaml", name, temp, correction);
    decoder.indexReset();
    decoder.decode(name, temp, temp);
    recordingDecoded.store(1, std::memory_order_release);
    const std::string capture = temp + "post_data" + ".lidar.pcap";
    decoder.setPcdPath(temp);
    ql::qlslam_mapper::Slam_status_loader status(temp);
    const std::string lines = status.is_lidar_xt32() ? "32" : "16";
    decoder.pcap2pcd(capture, projectFolder, correction, lines);
  } catch (const std::exception& e) {
    QLSLAM_LOG << "recording conversion failed:" << e.what();
  } catch (...) {
    QLSLAM_LOG << "recording conversion failed";
  }
  recordingDecoded.store(1, std::memory_order_release);
  params->setPcdConversionDone(true);
}

// The files of the run's own outputs, kept when they were saved into the
// temporary folder.
std::vector<std::string> ownOutputs(const std::string& project_name, const std::string& save_path,
                                    const std::string& temp_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path save = ql::common::pathFromUtf8(save_path);
  const fs::path temp = ql::common::pathFromUtf8(temp_path);
  const bool same = save_path == temp_path || (!save_path.empty() && fs::equivalent(save, temp, ec));
  if (!same) return {};
  return {project_name + ".las", project_name + ".trajectory.las", project_name + ".MARK.txt",
          project_name + ".info.qldata"};
}

class LegacyRun {
 public:
  // A run left by an exception still joins what it started.
  ~LegacyRun() {
    if (conversion.joinable() || !algorithm_threads.empty()) abort("unexpected failure");
  }
  int run(const std::string& folder);

 private:
  // Ends a run that cannot go on: the state to 4, the reader stopped, every
  // started thread joined, the record released; the reason logged.
  int abort(const std::string& why);

  ql::fileworker::Qlslam_data_tool decoder;
  std::thread conversion;
  std::unique_ptr<MAPOptimization> mapping;
  std::vector<std::thread> algorithm_threads;
};

int LegacyRun::abort(const std::string& why) {
  if (mapping) mapping->mappingState.store(MAPOptimization::kStateFailed);
  decoder.stopAdvace();
  for (std::thread& t : algorithm_threads)
    if (t.joinable()) t.join();
  algorithm_threads.clear();
  if (conversion.joinable()) conversion.join();
  ParamServer::releaseInstance();
  mapping.reset();
  QLSLAM_LOG << "legacy run not carried out:" << QString::fromStdString(why);
  return -1;
}

int LegacyRun::run(const std::string& folder) {
  recordingDecoded.store(0, std::memory_order_release);
  QLSLAM_LOG << "===== start qlslamexe success! =====";
  projectFolder = folder;
  ParamServer* params = ParamServer::instance();

  std::string name, temp, correction;
  try {
    ql::qlslam_mapper::getDataSourcePathAndName(projectFolder + "mapconfig.yaml", name, temp, correction);
  } catch (const std::exception& e) {
    return abort(std::string("task file: ") + e.what());
  }
  params->setPcdConversionDone(false);
  try {
    conversion = std::thread(convertRecordingToFrames, decoder);
  } catch (const std::system_error& e) {
    return abort(std::string("conversion thread: ") + e.what());
  }
  while (recordingDecoded.load(std::memory_order_acquire) == 0) std::this_thread::sleep_for(kDecodedPoll);

  try {
    ql::qlslam_mapper::Slam_status_loader status(temp);
    status.check_motor_running();
    params->loadParams(projectFolder);
    mapping = std::make_unique<MAPOptimization>();
  } catch (const std::exception& e) {
    return abort(std::string("parameters: ") + e.what());
  }
  QLSLAM_LOG << "QLSLAM ALG started";
  try {
    algorithm_threads.emplace_back(&MAPOptimization::localMapThread, mapping.get());
    algorithm_threads.emplace_back(&MAPOptimization::loopThread, mapping.get());
    algorithm_threads.emplace_back(&MAPOptimization::mappingThread, mapping.get());
  } catch (const std::system_error& e) {
    return abort(std::string("algorithm thread: ") + e.what());
  }
  for (std::thread& t : algorithm_threads) t.join();
  algorithm_threads.clear();
  decoder.stopAdvace();
  if (conversion.joinable()) conversion.join();

  const std::vector<std::string> keep = ownOutputs(params->project_name, params->project_savePath, temp);
  ParamServer::releaseInstance();
  QLSLAM_LOG << "QLSLAM ALG end";
  const int listed = ql::qlslam_mapper::sweepTemporaryFolder(temp, keep);
  mapping.reset();
  return listed;
}

}  // namespace

int startOldSlamMapping(const std::string& projectFolder) {
  try {
    LegacyRun run;
    return run.run(projectFolder);
  } catch (const std::exception& e) {
    QLSLAM_LOG << "legacy run failed:" << e.what();
  } catch (...) {
    QLSLAM_LOG << "legacy run failed";
  }
  return -1;
}
