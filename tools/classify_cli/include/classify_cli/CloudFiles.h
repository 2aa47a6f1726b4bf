// The drivers' cloud input and output. Clouds come in as host clouds:
//   - LAS (uncompressed): x, y, z stored relative to the header offsets, which
//     become the cloud's global shift (stored = global + shift), so that the
//     floats keep millimetres far from the origin; intensity as "Intensity";
//     RGB as point colours (formats with colour); GPS time as "GpsTime" with
//     the whole seconds of the smallest time as the field's shift (true value
//     = stored + shift); the classification as "Classification" only when the
//     job asks for it, so that no input label survives otherwise.
//   - PLY through PCL's reader and pcl2vk::Convert.
// The output is LAS 1.2 (format 1, or 3 with colours) of a host cloud: its
// global coordinates, "Intensity", colours, "GpsTime" and the
// "Classification" field truncated and clamped to 0..31. It is written under a
// temporary name in the output's folder and renamed when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

class vkPointCloud;

namespace ql::classify_cli {

// How the output stores what the input held: the LAS header's scale and
// offsets (0.001 and the cloud's shift for PLY), so that it stores the same
// integers, and whether the colours were 16-bit (written back as c * 257).
struct LasLayout {
  double scale[3] = {0.001, 0.001, 0.001};
  double offset[3] = {0.0, 0.0, 0.0};
  bool colour16 = true;
  // The header's generating software.
  std::string software = "qlx_classify";
  // A field whose values (truncated, clamped to 0..65535) become the points'
  // point source ID; none when empty or when the cloud has no such field.
  std::string sourceIdField;
};

struct CloudRead {
  std::unique_ptr<vkPointCloud> cloud;
  // Set when the cloud could not be read: the path and the reader's reason.
  std::string error;
  LasLayout layout;
};

// Reads a .las or .ply file (by its extension, case ignored; anything else is
// refused). LAZ (by extension or by the header's compression bit) fails with
// the LAS layer's text "compressed LAS is not supported".
CloudRead readCloud(const std::filesystem::path& path, bool withClassification);

// Truncates a class value to an integer and clamps it to 0..31 (NaN gives 0).
std::uint8_t lasClassOf(float value);

// Writes `cloud` as LAS 1.2 to `path` (temporary name, then rename) in the
// layout given. Counts the points per written class into
// *classCounts when given. False with *error when anything fails; nothing is
// left at `path` or under the temporary name then.
bool writeClassifiedLas(const vkPointCloud& cloud, const LasLayout& layout, const std::filesystem::path& path, std::map<int, std::uint64_t>* classCounts,
                        std::string* error);

// A file's temporary name beside it: ".<name>.part-<pid>".
std::filesystem::path temporaryNameOf(const std::filesystem::path& path);

}  // namespace ql::classify_cli
