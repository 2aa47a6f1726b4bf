#pragma once
// Functions every part of the legacy run shares: the YAML file loader, the
// reader of the task file's three file values, the readable-file test and the
// single-precision distance functions. Paths are UTF-8 texts.
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <string>

#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

// The parsed document of the file at path. A file that does not open gives an
// empty node (every key undefined) after the log line "failed to open yaml.";
// a syntax error propagates as yaml-cpp's parser exception.
QLSLAM_MAPPER_EXPORT YAML::Node loadYaml(const std::string& path);

// The recording name ("qlslam_filename") and the temporary folder
// ("project_tempPath") of a task file, both required (a missing one throws
// YAML::KeyNotFound naming it), and the correction file ("correctionfilepath"),
// empty when the key is absent.
QLSLAM_MAPPER_EXPORT void getDataSourcePathAndName(const std::string& taskFilePath, std::string& dataSourceName,
                                                   std::string& projectTempPath, std::string& correctionFileName);

// True when the file opens for reading. A folder does not count as a file.
QLSLAM_MAPPER_EXPORT bool utf8_file_readable(const std::string& path);

QLSLAM_MAPPER_EXPORT float vectorLength2f(const float& a, const float& b);
QLSLAM_MAPPER_EXPORT float vectorLength3f(float x, float y, float z);

// Distance of the x, y, z of two points (any point types with float x, y, z).
template <typename PointA, typename PointB>
float pointsDistance(const PointA& p, const PointB& q) {
  const float dx = p.x - q.x;
  const float dy = p.y - q.y;
  const float dz = p.z - q.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Distance of a point's x, y, z from the origin.
template <typename Point>
float pointRange(const Point& p) {
  return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
}

}  // namespace ql::qlslam_mapper
