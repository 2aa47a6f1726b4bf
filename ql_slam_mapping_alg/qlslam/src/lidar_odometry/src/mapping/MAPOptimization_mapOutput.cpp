// The map output of the legacy run: the cell grid that the key frames' points
// are placed in, the colouring by height and the two LAS writers.
#include <pcl/common/transforms.h>

#include <QtCore/QString>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "common/HeightBandRamp.h"
#include "common/Utf8Path.h"
#include "las/liblas/Header.h"
#include "las/liblas/Point.h"
#include "las/liblas/Writer.h"
#include "mapping/MAPOptimization.h"
#include "util/common_functions.h"
#include "util/qlslam_log.h"

namespace ql::qlslam_mapper {
namespace {

// Colouring and writing take the clouds in chunks of this many points, front
// first, and the input is given up once all chunks are done: a cloud's points
// are one contiguous block, so removing a chunk from its front would only move
// the rest (or copy it into a smaller block, a second copy at that moment)
// without lowering the peak, which is the full input plus what it became.
constexpr std::size_t kChunkPoints = 3000000;

// value truncated toward zero; values beyond the 32-bit range and NaN give
// the nearest end or 0 instead of an undefined conversion.
std::int32_t truncToInt32(double value) {
  // NaN is the one value that differs from itself. Both 32-bit ends are exact in a double, so the
  // cast below receives values that fit.
  if (!(value == value)) return 0;
  if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Empties cloud and gives its memory back.
template <typename Point>
void release(pcl::PointCloud<Point>& cloud) {
  // Swapping with an empty temporary frees the block; clear() would keep the capacity.
  decltype(cloud.points)().swap(cloud.points);
  cloud.width = 0;
  cloud.height = 1;
}

// Writes a coloured cloud as LAS 1.2 point format 3 and empties it.
bool writeColouredLas(const std::string& path, pcl::PointCloud<pcl::PointXYZRGBA>& cloud) {
  // The cloud is emptied on every path, failures included, so a caller cannot write it a second
  // time.
  std::ofstream out(common::pathFromUtf8(path), std::ios::binary | std::ios::trunc);
  if (!out) {
    QLSLAM_LOG << "failed to open " << QString::fromStdString(path);
    release(cloud);
    return false;
  }
  liblas::Header header;
  header.SetVersionMajor(1);
  header.SetVersionMinor(2);
  header.SetDataFormatId(3);
  header.SetOffset(0.0, 0.0, 0.0);
  // LAS stores each coordinate as a 32-bit integer times the scale. With 0.0001 and no offset,
  // coordinates must stay within about 214748 of zero on each axis.
  header.SetScale(0.0001, 0.0001, 0.0001);
  header.SetPointRecordsCount(static_cast<std::uint32_t>(cloud.size()));
  // The bounds start inverted so that the first point replaces both ends.
  float minX = 1e8f, minY = 1e8f, minZ = 1e8f;
  float maxX = -1e8f, maxY = -1e8f, maxZ = -1e8f;
  bool written = true;
  try {
    // The writer lives inside the try block, so it is gone before the stream it writes to is
    // closed.
    liblas::Writer writer(out, header);
    liblas::Point point(&header);
    for (std::size_t first = 0; first < cloud.size(); first += kChunkPoints) {
      QLSLAM_LOG << "cloud_color->points.size() = " << static_cast<qulonglong>(cloud.size() - first);
      const std::size_t end = std::min(cloud.size(), first + kChunkPoints);
      for (std::size_t i = first; i < end; ++i) {
        const pcl::PointXYZRGBA& p = cloud.points[i];
        point.SetCoordinates(p.x, p.y, p.z);
        // Undoes the packing of colorByHeightOver: the alpha byte carries the intensity and the
        // fourth coordinate carries the point's time.
        point.SetIntensity(p.a);
        point.SetColor(liblas::Color(p.r, p.g, p.b));
        point.SetTime(p.data[3]);
        writer.WritePoint(point);
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
        minZ = std::min(minZ, p.z);
        maxX = std::max(maxX, p.x);
        maxY = std::max(maxY, p.y);
        maxZ = std::max(maxZ, p.z);
      }
    }
    release(cloud);
    // The header again, now with the final bounds.
    header.SetMin(minX, minY, minZ);
    header.SetMax(maxX, maxY, maxZ);
    writer.SetHeader(header);
    writer.WriteHeader();
    writer.Close();
  } catch (const std::exception& e) {
    QLSLAM_LOG << "failed to write " << QString::fromStdString(path) << e.what();
    release(cloud);
    written = false;
  }
  // Closing flushes what is still buffered, so a late failure such as a full disk shows up in the
  // stream state here. The test of written avoids a second log line after an exception.
  out.close();
  if (written && !out) {
    QLSLAM_LOG << "failed to write " << QString::fromStdString(path);
    written = false;
  }
  return written;
}

}  // namespace

// Lays out a row of cells along the longer side of the track. It must run after the key positions
// are in the output frame and before transformPointCloud_saveMap_cell, which uses the grid.
// Without key positions the extent is 0 and the cells cover twice the scope.
void MAPOptimization::setupMapCells() {
  float minX = 0.0f, maxX = 0.0f, minY = 0.0f, maxY = 0.0f;
  if (!cloudKeyPositions->empty()) {
    minX = minY = std::numeric_limits<float>::max();
    maxX = maxY = std::numeric_limits<float>::lowest();
    for (const pcl::PointXYZI& p : cloudKeyPositions->points) {
      minX = std::min(minX, p.x);
      maxX = std::max(maxX, p.x);
      minY = std::min(minY, p.y);
      maxY = std::max(maxY, p.y);
    }
  }
  const float dx = maxX - minX;
  const float dy = maxY - minY;
  mapCell_info.cellAlongX = dx > dy;
  const float extent = mapCell_info.cellAlongX ? dx : dy;
  const float lower = mapCell_info.cellAlongX ? minX : minY;
  const float scope = params->reconstruction_scope_max;
  mapCell_info.cellSize = params->cell_size;
  // The grid reaches one scope beyond the track at each end, since a point may lie that far from
  // its key pose. For x from 0 to 100, a scope of 50 and cells of 30, it starts at -50 and has
  // ceil(200 / 30) = 7 cells.
  mapCell_info.cellStart = lower - scope;
  const float count = std::ceil((2.0f * scope + extent) / mapCell_info.cellSize);
  // A cell size of 0 or below would give no finite count: no cells then.
  mapCell_info.cellCount = (count >= 0.0f && count < 2147483647.0f) ? static_cast<std::int32_t>(count) : 0;
  globalMapCloudCells.assign(static_cast<std::size_t>(mapCell_info.cellCount), nullptr);
  // Each cell gets a cloud of its own because the placing code dereferences it without a null
  // test.
  for (auto& cell : globalMapCloudCells) cell.reset(new pcl::PointCloud<PointXYZIK>);
}

// Places one key frame's points in the map cells. It can be called once per key frame in any
// order, since it adds to the cells and widens the shared height limits.
void MAPOptimization::transformPointCloud_saveMap_cell(pcl::PointCloud<pcl::PointXYZI>::Ptr cloud,
                                                       const PointXYZIRPYT& pose) {
  const Eigen::Affine3f t = pcl::getTransformation(pose.x, pose.y, pose.z, pose.roll, pose.pitch, pose.yaw);
  const Eigen::Matrix3d unmount = params->lbRotation.inverse();
  const Eigen::Vector3d& mount = params->lbTranslation;
  const float scopeMin = params->reconstruction_scope_min;
  const float scopeMax = params->reconstruction_scope_max;
  const MapCellInfo grid = mapCell_info;
  for (const pcl::PointXYZI& q : cloud->points) {
    // The mount transform is undone first, in double precision, and the pose is applied
    // afterwards. The range limits are tested in between, so they measure distance from the origin
    // of that intermediate frame.
    const Eigen::Vector3f u = (unmount * (q.getVector3fMap().cast<double>() - mount)).cast<float>();
    const float range = pointRange(pcl::PointXYZ(u.x(), u.y(), u.z()));
    if (range < scopeMin || range > scopeMax) continue;
    PointXYZIK m;
    m.getVector3fMap() = t * u;
    // The time travels in the fourth coordinate and the key frame's number comes from the pose's
    // intensity. The colouring and the filter's counts rely on these two fields.
    m.data[3] = static_cast<float>(pose.time);
    m.intensity = q.intensity;
    m.keyframe_index = truncToInt32(pose.intensity);
    // The height limits are widened before the cell test, so a point that falls outside the grid
    // still counts in the colour scale.
    mapMaxZ = std::max(mapMaxZ, m.z);
    mapMinZ = std::min(mapMinZ, m.z);
    const float a = grid.cellAlongX ? m.x : m.y;
    // With a start of -50 and cells of 30, a coordinate of 20 gives 2.33 and goes to cell 2.
    // Truncation toward zero also puts offsets between -1 and 0 cells into cell 0.
    const std::int32_t index = truncToInt32((a - grid.cellStart) / grid.cellSize);
    if (index >= 0 && index < grid.cellCount) {
      pcl::PointCloud<PointXYZIK>& cell = *globalMapCloudCells[static_cast<std::size_t>(index)];
      cell.push_back(m);
    } else {
      QLSLAM_LOG << "error! mapCell_info = " << grid.cellStart << grid.cellSize << grid.cellCount;
    }
  }
}

// Appends to output and empties input, so several cells or windows can be coloured one after
// another into the same map.
bool MAPOptimization::colorByHeightOver(float zlo, float zhi, pcl::PointCloud<PointXYZIK>& input,
                                        pcl::PointCloud<pcl::PointXYZRGBA>& output) {
  const common::HeightBandLimits limits = common::height_band_limits(zlo, zhi, 0.2, 0.24, 0.1);
  const std::unordered_set<std::int32_t> removed(removedKeyTimes.begin(), removedKeyTimes.end());
  std::uint8_t r = 0, g = 0, b = 0;
  std::int64_t skipped = 0;
  output.points.reserve(output.points.size() + input.size());
  for (std::size_t first = 0; first < input.size(); first += kChunkPoints) {
    const std::size_t end = std::min(input.size(), first + kChunkPoints);
    for (std::size_t i = first; i < end; ++i) {
      const PointXYZIK& p = input.points[i];
      // This must stay the same float arithmetic as keyTimeOf, which forms the keys in
      // removedKeyTimes: 12.5 gives 1250. A different rounding would let removed poses through.
      const float keyTime = p.data[3] * 100.0f;
      if (!removed.empty() && removed.count(truncToInt32(keyTime)) != 0) {
        ++skipped;
        continue;
      }
      common::height_band_palette(limits, p.z, r, g, b);
      pcl::PointXYZRGBA c;
      c.getVector4fMap() = p.getVector4fMap();
      c.r = r;
      c.g = g;
      c.b = b;
      // Keeps the low byte of the intensity, so 255 stays 255 but 300 becomes 44.
      c.a = static_cast<std::uint8_t>(truncToInt32(p.intensity) & 0xFF);
      output.points.push_back(c);
    }
    // The points were pushed straight into the vector, which leaves the cloud's width behind.
    output.width = static_cast<std::uint32_t>(output.points.size());
    output.height = 1;
  }
  release(input);
  QLSLAM_LOG << "num_test = " << static_cast<qlonglong>(skipped);
  QLSLAM_LOG << "pcl点云按Z方向上色成功!!!";
  return true;
}

bool MAPOptimization::ColorByHeight(pcl::PointCloud<PointXYZIK>::Ptr input,
                                    pcl::PointCloud<pcl::PointXYZRGBA>::Ptr output) {
  float zlo = std::numeric_limits<float>::max();
  float zhi = std::numeric_limits<float>::lowest();
  for (const PointXYZIK& p : input->points) {
    zlo = std::min(zlo, p.z);
    zhi = std::max(zhi, p.z);
  }
  // An empty cloud would leave the lower limit above the upper one.
  if (input->empty()) zlo = zhi = 0.0f;
  return colorByHeightOver(zlo, zhi, *input, *output);
}

// Uses the limits gathered over the whole map, so pieces coloured in separate calls share one
// scale. All key frames must have been placed in the cells before the first call.
bool MAPOptimization::ColorByHeight_block(pcl::PointCloud<PointXYZIK>::Ptr input,
                                          pcl::PointCloud<pcl::PointXYZRGBA>::Ptr output) {
  return colorByHeightOver(mapMinZ, mapMaxZ, *input, *output);
}

bool MAPOptimization::global_map_saveLAS(const std::string& path, pcl::PointCloud<pcl::PointXYZRGBA>::Ptr cloud) {
  return writeColouredLas(path, *cloud);
}

// The input is empty afterwards, because the colouring releases it. Points whose time key is in
// removedKeyTimes are not written.
bool MAPOptimization::saveLAS(const std::string& path, pcl::PointCloud<PointXYZIK>::Ptr cloud) {
  QLSLAM_LOG << "cloud_temp.size() = " << static_cast<qulonglong>(cloud->size());
  pcl::PointCloud<pcl::PointXYZRGBA>::Ptr coloured(new pcl::PointCloud<pcl::PointXYZRGBA>);
  ColorByHeight(cloud, coloured);
  QLSLAM_LOG << "cloud.size() = " << static_cast<qulonglong>(coloured->size());
  return writeColouredLas(path, *coloured);
}

}  // namespace ql::qlslam_mapper
