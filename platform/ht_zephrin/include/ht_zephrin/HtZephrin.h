#pragma once
// Reader of device data files. A device data file holds the sub-files of one
// recording (LiDAR capture, IMU and motor records, device status, ...), each
// stored under its kind name. Construct (opens) -> get_regular_file or
// decode_for_slam -> close -> destroy.
//
// Each operation opens its own database connection on the calling thread, so
// an object made on one thread may be used on another (never on two at once).
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform_ht_zephrin_export.h"

namespace spdlog {
class logger;
}

enum HT_ZEPHRIN_OPEN_MODE : std::int64_t {
  HT_ZEPHRIN_OPEN_READ = 0,
};

class PLATFORM_HT_ZEPHRIN_EXPORT HtZephrin {
 public:
  HtZephrin(const std::filesystem::path& file, HT_ZEPHRIN_OPEN_MODE mode, const std::filesystem::path& work_path,
            std::shared_ptr<spdlog::logger> logger);
  HtZephrin(const HtZephrin& other);
  HtZephrin& operator=(const HtZephrin& other);
  // Does not close the file; logs an error when close was not called.
  virtual ~HtZephrin();

  std::string path_to_string(const std::filesystem::path& path) const;
  // Writes the sub-file of the given kind to destination (through a temporary
  // name, so a failed write leaves no partial file). False when the file is
  // not open, holds no sub-file of that kind, its parts are incomplete or the
  // write fails.
  bool get_regular_file(const std::filesystem::path& destination, const std::string& kind);
  // Writes below path every sub-file a SLAM run reads, under its fixed name
  // ("post_data.lidar.pcap", "post_data.imudata.txt", "loop_markinfo.txt",
  // "slam_status_log.yaml", "correction.csv", "post_data.rtk.txt",
  // "markinfo.txt", "calib_params.yaml"); kinds the file does not hold are
  // skipped. Returns the number of files written, or -1 when the file is not
  // open, the folder cannot be made or a write fails.
  int decode_for_slam(const std::filesystem::path& path);
  // Ends the use of the file. Returns 0.
  int close();

  bool opened = false;
  // Why the file did not open ("cut short: ...", "not a device data file",
  // the database's error), empty when it opened; the "open fail" line gives
  // it too.
  std::string open_error;
  std::uint64_t file_state = 0;       // 1 while a file is open
  std::shared_ptr<void> file_handle;  // the open file's connection settings
  std::wstring file_name;
  std::wstring file_path;
  std::int64_t open_mode = HT_ZEPHRIN_OPEN_READ;
  std::shared_ptr<spdlog::logger> logger;
  std::wstring work_path;
  std::uint64_t close_pending = 0;

 private:
  void clear();
  void init_log();
  bool open(const std::filesystem::path& path);
};
