#pragma once
// The metadata sidecar of a camera file: "<camera file>.meta.yaml", a YAML map
//   v3_offset: "<underscore-separated lens calibration numbers>"
//   first_timestamp: <64-bit integer, microseconds>
//   timelapse_pts_us: [<64-bit integer, microseconds>, ...]
// All three keys must be present; other keys are ignored. Paths are UTF-8.
#include <cstdint>
#include <string>
#include <vector>

#include "platform_camera_meta_export.h"

namespace ins_metadata {

struct MetaSidecar {
  std::string v3Offset;
  std::int64_t firstTimestamp = 0;
  std::vector<std::int64_t> timelapsePtsUs;
};

// The sidecar path of a camera file: its path with ".meta.yaml" appended.
PLATFORM_CAMERA_META_EXPORT std::string MetaSidecarPath(const std::string& cameraFile);

// Reads the sidecar of `cameraFile` into `out`. False, with `out` unchanged,
// when the sidecar is missing or unreadable, is not YAML, is no map, lacks a
// key, or holds a value of the wrong kind (an offset that is no text or not
// UTF-8, a time stamp that is no 64-bit integer, a time-lapse value that is no
// list of them).
PLATFORM_CAMERA_META_EXPORT bool ReadMetaSidecar(const std::string& cameraFile, MetaSidecar& out);

// Writes the sidecar of `cameraFile` (through a temporary file renamed into
// place, so a failed write leaves an earlier sidecar whole). False when the
// folder cannot be written or the offset is not UTF-8 (nothing is written).
PLATFORM_CAMERA_META_EXPORT bool WriteMetaSidecar(const std::string& cameraFile, const MetaSidecar& data);

}  // namespace ins_metadata
