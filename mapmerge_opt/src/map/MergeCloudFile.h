#pragma once
// The merge cloud file: the memory image of a pcl::PointCloud<pcl::PointXYZL>
// behind a small header (all integers little-endian):
//   u64 tag, u64 L, L bytes frame id, u32 seq, u64 stamp, u32 height,
//   u32 width, u32 is_dense, 4 f32 sensor orientation (x, y, z, w),
//   4 f32 sensor origin, u64 point count N, u64 point size (32, or 0 when N
//   is 0 and the file ends there), then N 32-byte point records.
// Points move as raw memory in 1 MiB blocks. One implementation serves the
// pipeline (which polls for cancel) and the frame-cloud cache.
#include "mapmerge_opt/mapmerge_opt.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace mapmerge {

enum class CloudFileResult { Ok,
                             Failed,
                             Cancelled };

constexpr std::uint64_t kCloudFileTag = 999;
constexpr std::uint64_t kCloudBlockBytes = 1048576;
constexpr std::uint64_t kCloudPointBytes = 32;

// Asked before every full block; true stops the transfer.
using CancelQuery = std::function<bool()>;

// Writes to path + ".tmp" and renames it onto path once every byte is out, so
// a failed or cancelled write leaves any previous file as it was. On a
// failure, why (when given) gets the reason, the system's one where there is
// one ("No space left on device").
CloudFileResult writeCloudFile(const std::filesystem::path& path, const MergeCloud& cloud, std::uint64_t tag,
                               const CancelQuery& cancel = {}, std::string* why = nullptr);
// Checks every header field against the file's length before it allocates;
// a short, truncated or inconsistent file fails and leaves cloud unchanged.
// Width and height are taken as stored. On cancel the cloud is also unchanged
// (the caller decides what to do with it). why as for the writer.
CloudFileResult readCloudFile(const std::filesystem::path& path, MergeCloud& cloud, const CancelQuery& cancel = {},
                              std::string* why = nullptr);

}  // namespace mapmerge
