#pragma once
// The camera maker's metadata parser, shaped by the calls the colouring makes:
// Parse a camera file, then ask for its lens offset text, its time-lapse time
// stamps and its first time stamp. Each parser reads the file's sidecar
// (MetaSidecar.h) when Parse is called and keeps nothing between parsers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform_camera_meta_export.h"

namespace ins_metadata {

// One time-lapse entry: the presentation time stamp of a frame.
struct TimelapsePtsData {
  std::int64_t pts = 0;  // microseconds
};

class PLATFORM_CAMERA_META_EXPORT MetaDataParser {
 public:
  MetaDataParser();
  ~MetaDataParser();
  MetaDataParser(const MetaDataParser&) = delete;
  MetaDataParser& operator=(const MetaDataParser&) = delete;

  // Reads the metadata of the camera file at `path` (UTF-8). False when the
  // file's metadata is missing or malformed; the getters then give empty
  // answers (also after an earlier successful Parse).
  bool Parse(const std::string& path);

  // The lens offset text (underscore-separated numbers); empty before a
  // successful Parse.
  std::string GetV3Offset() const;
  // Replaces `out` with the time-lapse entries in file order.
  void GetTimelapsePtsData(std::vector<TimelapsePtsData>& out) const;
  // The file's first time stamp, microseconds; 0 before a successful Parse.
  std::int64_t GetFirstTimeStamp() const;

 private:
  struct Data;
  std::unique_ptr<Data> data_;
};

}  // namespace ins_metadata
