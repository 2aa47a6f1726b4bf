/*
 * Turns a point cloud into an occupancy grid, written as a PGM image and a YAML description. One
 * horizontal slice of the cloud supplies obstacles and another supplies ground; the obstacle slice
 * alone decides the extent of the map. The order is fixed: extent, then grid size and origin, then
 * hit counts per cell, then drawing. Extent, counts and image are members that are extended and
 * not reset between these steps, so a separate map needs a fresh object, and setConfig must come
 * first because it supplies the cell size.
 */
#include "ql_pc_alg/Ply2Pgm.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <pcl/PCLPointCloud2.h>
#include <pcl/filters/passthrough.h>
#include <pcl/filters/radius_outlier_removal.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/io/ply_io.h>

namespace {

constexpr uint8_t kUnobserved = 205;
constexpr uint8_t kOccupied = 0;
constexpr uint8_t kFree = 254;

// floor(v / r + 0.5) as a 32-bit integer; values beyond the 32-bit range
// saturate (and NaN gives 0) instead of wrapping, so an unusable grid shows
// as one with a size of 0 or less or with too many cells.
int32_t cellIndex32(double v, double r) {
  // Rounds to the nearest multiple of r, halves upward: with r = 0.05, 0.12 gives 2, 0.13 gives 3
  // and -0.13 gives -3.
  const double f = std::floor(v / r + 0.5);
  if (std::isnan(f)) return 0;
  // The range is tested before the cast, because casting an out-of-range double to an integer is
  // undefined behaviour.
  if (f <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (f >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(f);
}

int32_t saturate32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// One radius-outlier pass: a point stays when at least `threshold` other
// points lie within `radius`. A count of 0 or less keeps every point.
void radiusPass(Ply2Pgm::CloudPtr& cloud, double radius, double threshold) {
  // The fraction is dropped, so 7.9 asks for 7 neighbours. A NaN threshold fails the test below
  // and keeps every point.
  const double count = std::trunc(threshold);
  if (!(count > 0.0) || cloud->empty()) return;
  // A point has at most size - 1 others around it, so none could pass and the search is skipped.
  if (count >= static_cast<double>(cloud->size())) {
    cloud->clear();
    return;
  }
  pcl::RadiusOutlierRemoval<pcl::PointXYZ> filter;
  filter.setInputCloud(cloud);
  filter.setRadiusSearch(radius);
  filter.setMinNeighborsInRadius(static_cast<int>(count));
  Ply2Pgm::CloudPtr kept(new pcl::PointCloud<pcl::PointXYZ>);
  filter.filter(*kept);
  // Swapping the contents keeps the caller's cloud object, so other holders of the same pointer
  // see the filtered points too.
  cloud->swap(*kept);
}

// A field of x, y or z of any numeric PLY type, as float.
bool readField(const pcl::PCLPointCloud2& blob, const pcl::PCLPointField& field, std::size_t point, float* out) {
  const uint8_t* p = blob.data.data() + point * blob.point_step + field.offset;
  // The argument serves only to name the type to read. memcpy is used because a field may start at
  // an address not aligned for that type.
  auto get = [&](auto v) {
    std::memcpy(&v, p, sizeof(v));
    *out = static_cast<float>(v);
    return true;
  };
  switch (field.datatype) {
    case pcl::PCLPointField::INT8: return get(int8_t{});
    case pcl::PCLPointField::UINT8: return get(uint8_t{});
    case pcl::PCLPointField::INT16: return get(int16_t{});
    case pcl::PCLPointField::UINT16: return get(uint16_t{});
    case pcl::PCLPointField::INT32: return get(int32_t{});
    case pcl::PCLPointField::UINT32: return get(uint32_t{});
    case pcl::PCLPointField::FLOAT32: return get(float{});
    case pcl::PCLPointField::FLOAT64: return get(double{});
    default: return false;
  }
}

// The x, y, z points of a PLY file, read with PCL's PLY reader; an empty
// cloud when the file cannot be read or lacks a coordinate.
Ply2Pgm::CloudPtr readPlyXyz(const std::string& path) {
  Ply2Pgm::CloudPtr cloud(new pcl::PointCloud<pcl::PointXYZ>);
  pcl::PCLPointCloud2 blob;
  pcl::PLYReader reader;
  // A negative result is a failed read, reported to the caller merely as an empty cloud.
  if (reader.read(path, blob) < 0) return cloud;
  const pcl::PCLPointField* fields[3] = {nullptr, nullptr, nullptr};
  for (const pcl::PCLPointField& f : blob.fields) {
    for (int k = 0; k < 3; ++k)
      if (f.name == std::string(1, static_cast<char>('x' + k))) fields[k] = &f;
  }
  if (!fields[0] || !fields[1] || !fields[2]) return cloud;
  const std::size_t n = static_cast<std::size_t>(blob.width) * blob.height;
  // Dividing the buffer size, rather than multiplying n by the step, cannot overflow on a bogus
  // point count.
  if (blob.point_step == 0 || blob.data.size() / blob.point_step < n) return cloud;
  // Each coordinate must end inside its point's record; otherwise readField would run into the
  // next point or past the buffer.
  for (const pcl::PCLPointField* f : fields)
    if (f->offset + pcl::getFieldSize(f->datatype) > blob.point_step) return cloud;
  cloud->resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    pcl::PointXYZ& pt = (*cloud)[i];
    if (!readField(blob, *fields[0], i, &pt.x) || !readField(blob, *fields[1], i, &pt.y) ||
        !readField(blob, *fields[2], i, &pt.z)) {
      // An unsupported coordinate type discards everything, so callers never get a partly filled
      // cloud.
      cloud->clear();
      return cloud;
    }
  }
  cloud->width = static_cast<uint32_t>(cloud->size());
  cloud->height = 1;
  // The file may hold NaN coordinates; clearing this flag makes PCL's filters check for them.
  cloud->is_dense = false;
  return cloud;
}

}  // namespace

// Both tolerances start at 0, which reduces a slice to a single exact height, so they need to be
// set for any useful map.
Ply2PgmConfig::Ply2PgmConfig()
    : resolution(0.05),
      voxel_size(0.01),
      scanner_height(0.0),
      scanner_tolerance(0.0),
      lidar_height(0.0),
      lidar_tolerance(0.0),
      radius_filter_size_0(0.1),
      radius_filter_threshold_0(7.0),
      radius_filter_size_1(0.4),
      radius_filter_threshold_1(40.0),
      margin(2.0),
      occ_threshold_size(1),
      cvSize(7),
      map_free_img_thre(80),
      ground_height(0.0) {}

// The inverted limits let the first point set all four. mapResolution stays 0 until setConfig
// runs, and with that value the computed size is 0 or saturated and the grid is refused.
Ply2Pgm::Ply2Pgm()
    : minX(std::numeric_limits<double>::max()),
      maxX(std::numeric_limits<double>::lowest()),
      minY(std::numeric_limits<double>::max()),
      maxY(std::numeric_limits<double>::lowest()),
      mapResolution(0.0),
      mapWidth(0),
      mapHeight(0),
      originX(0.0),
      originY(0.0) {}

Ply2Pgm::Ply2Pgm(const Ply2Pgm& other) = default;
Ply2Pgm& Ply2Pgm::operator=(const Ply2Pgm& other) = default;
Ply2Pgm::~Ply2Pgm() = default;

// The grid code reads mapResolution, not config.resolution, so both are updated here. Counts
// recorded earlier belong to the old cell size.
void Ply2Pgm::setConfig(const Ply2PgmConfig& cfg) {
  config = cfg;
  mapResolution = cfg.resolution;
}

// Limits z only, both ends included; x and y are not restricted. The input stays unchanged and
// `output` must already point to a cloud.
void Ply2Pgm::BoxFilter(const CloudPtr& input, CloudPtr& output, double zMin, double zMax) {
  pcl::PassThrough<pcl::PointXYZ> pass;
  pass.setInputCloud(input);
  pass.setFilterFieldName("z");
  pass.setFilterLimits(static_cast<float>(zMin), static_cast<float>(zMax));
  pass.filter(*output);
}

// The second pass sees only what the first one left. With the default threshold of 40 it empties
// any cloud of 40 points or fewer.
void Ply2Pgm::RadiusOutlierFilter(CloudPtr& cloud) {
  radiusPass(cloud, config.radius_filter_size_0, config.radius_filter_threshold_0);
  radiusPass(cloud, config.radius_filter_size_1, config.radius_filter_threshold_1);
}

// Unlike the radius filter this makes the caller's pointer refer to a new cloud; other holders of
// the old one keep the unthinned points.
void Ply2Pgm::VoxelFilter(CloudPtr& cloud) {
  pcl::VoxelGrid<pcl::PointXYZ> grid;
  grid.setInputCloud(cloud);
  const float leaf = static_cast<float>(config.voxel_size);
  grid.setLeafSize(leaf, leaf, leaf);
  CloudPtr out(new pcl::PointCloud<pcl::PointXYZ>);
  grid.filter(*out);
  cloud = out;
}

// Widens the stored limits and never narrows them, so several clouds can share one extent. NaN
// coordinates fail every comparison and are ignored.
void Ply2Pgm::findXYLimit(CloudPtr& cloud) {
  if (!cloud || cloud->empty()) {
    std::cout << "[Ply2Pgm::findXYLimit] input cloud is empty!" << std::endl;
    return;
  }
  for (const pcl::PointXYZ& p : cloud->points) {
    const double x = p.x, y = p.y;
    if (x < minX) minX = x;
    if (x > maxX) maxX = x;
    if (y < minY) minY = y;
    if (y > maxY) maxY = y;
  }
}

// Snaps the padded extent to whole cells, so the origin is a multiple of the resolution. With r =
// 0.05 and margin 2, x from 1 to 4 gives first cell -20, originX -1.0, last cell 120 and a width
// of 140.
void Ply2Pgm::ensureMapMeta() {
  const double r = mapResolution, m = config.margin;
  const int32_t i0 = cellIndex32(minX - m, r);
  const int32_t j0 = cellIndex32(minY - m, r);
  originX = i0 * r;
  originY = j0 * r;
  // The subtraction is done in 64 bits, since two saturated 32-bit indices can differ by more than
  // 32 bits hold.
  mapWidth = saturate32(static_cast<int64_t>(cellIndex32(maxX + m, r)) - i0);
  mapHeight = saturate32(static_cast<int64_t>(cellIndex32(maxY + m, r)) - j0);
}

// Returns -1 for a size of 0 or less, or for more cells than a 32-bit integer counts. The steps
// that size buffers all go through this test.
int64_t Ply2Pgm::cellCount() const {
  if (mapWidth <= 0 || mapHeight <= 0) return -1;
  const int64_t cells = static_cast<int64_t>(mapWidth) * mapHeight;
  return cells > std::numeric_limits<int32_t>::max() ? -1 : cells;
}

// The reporting variant, called once before any counting or writing; the later steps repeat the
// test silently.
int64_t Ply2Pgm::checkedCellCount() const {
  const int64_t cells = cellCount();
  if (cells < 0)
    std::cout << "[Ply2Pgm::ensureMapMeta] map size " << mapWidth << " x " << mapHeight << " ("
              << static_cast<int64_t>(mapWidth) * mapHeight << " cells) is no grid of 1 to "
              << std::numeric_limits<int32_t>::max() << " cells, nothing written!" << std::endl;
  return cells;
}

void Ply2Pgm::recordHits(CloudPtr& cloud, std::vector<int32_t>& hits) {
  const int64_t cells = cellCount();
  if (cells < 0) return;
  // resize zeroes only the cells it adds, so repeated calls on the same grid accumulate their
  // counts.
  hits.resize(static_cast<std::size_t>(cells), 0);
  if (!cloud) return;
  const double r = mapResolution;
  for (const pcl::PointXYZ& p : cloud->points) {
    // Compared before the conversion, so NaN and far points never index.
    const double fi = std::floor((p.x - originX) / r + 0.5);
    // The same rounding as in ensureMapMeta, relative to the origin: with originX -1.0 and r =
    // 0.05, x = 1.0 falls into column 40.
    const double fj = std::floor((p.y - originY) / r + 0.5);
    if (!(fi >= 0.0 && fi < mapWidth && fj >= 0.0 && fj < mapHeight)) continue;
    // Cells are stored row by row: with a width of 140, column 3 of row 2 is index 283.
    ++hits[static_cast<std::size_t>(fi) + static_cast<std::size_t>(fj) * static_cast<std::size_t>(mapWidth)];
  }
}

// Draws obstacles first, then free space around ground hits, and writes both files. `path` has no
// extension; ".pgm" and ".yaml" are appended.
void Ply2Pgm::gengratePGM(std::string path) {
  const int64_t cells = cellCount();
  if (cells < 0) return;
  const std::size_t n = static_cast<std::size_t>(cells);
  // Only cells added by resize start as unobserved; an image that already has this size keeps its
  // pixels.
  image.resize(n, kUnobserved);
  // The smaller of both sizes is used, because the counts may be empty when nothing was recorded.
  for (std::size_t c = 0; c < std::min(n, obstacleHits.size()); ++c)
    if (obstacleHits[c] >= config.occ_threshold_size) image[c] = kOccupied;

  std::vector<uint8_t> mask(n, 0);
  for (std::size_t c = 0; c < std::min(n, groundHits.size()); ++c)
    if (groundHits[c] >= 1) mask[c] = kFree;

  // Row j of the views is cell row j, so a flip puts the largest y first.
  cv::Mat maskView(mapHeight, mapWidth, CV_8UC1, mask.data());
  // The view shares memory with `mask`, so the flip reorders the vector itself.
  cv::flip(maskView, maskView, 0);
  // Widening closes gaps between scattered ground points: a size of 7 frees cells up to 3 away, or
  // 0.15 m at a resolution of 0.05.
  const cv::Mat kernel =
      cv::getStructuringElement(cv::MORPH_RECT, cv::Size(config.cvSize, config.cvSize), cv::Point(-1, -1));
  // The default border value of a constant border never adds free cells.
  cv::dilate(maskView, maskView, kernel, cv::Point(-1, -1), 1, cv::BORDER_CONSTANT);

  cv::Mat imageView(mapHeight, mapWidth, CV_8UC1, image.data());
  // The image has to be flipped before the loop below, which pairs image and mask by the same
  // index.
  cv::flip(imageView, imageView, 0);
  // Obstacles win over free space. Dilation takes maxima, so the mask still holds only 0 and 254,
  // and any threshold from 0 to 253 gives the same map.
  for (std::size_t c = 0; c < n; ++c)
    if (image[c] != kOccupied && mask[c] > config.map_free_img_thre) image[c] = kFree;

  cv::imwrite(path + ".pgm", imageView);

  const std::string yamlPath = path + ".yaml";
  std::FILE* f = std::fopen(yamlPath.c_str(), "w");
  if (!f) {
    std::cout << "Open " << yamlPath << " failed!" << std::endl;
    return;
  }
  // In the ROS map format, negate 0 means occupancy = (255 - grey) / 255. Grey 0 gives 1.0,
  // occupied; 254 gives 0.004, free; 205 gives 0.1961, just above 0.196, and so stays unknown.
  std::fprintf(f, "image: %s\nresolution: %f\norigin: [%f, %f, %f]\nnegate: %d\noccupied_thresh: %f\nfree_thresh: %f\n\n",
               (path + ".pgm").c_str(), mapResolution, originX, originY, 0.0, 0, 0.65, 0.196);
  std::fclose(f);
}

// Ground points outside the obstacle extent are dropped, and a null or empty ground cloud simply
// yields no free cells.
void Ply2Pgm::outputPGM(CloudPtr pgmCloud, CloudPtr groundCloud, std::string path) {
  if (!pgmCloud || pgmCloud->empty()) return;
  findXYLimit(pgmCloud);
  ensureMapMeta();
  if (checkedCellCount() < 0) return;
  recordHits(pgmCloud, obstacleHits);
  recordHits(groundCloud, groundHits);
  gengratePGM(path);
}

// Returns -1 and leaves both outputs alone when there is no input; otherwise 0, even if a slice
// came out empty. With lidar_height 1.5, ground_height -0.2 and lidar_tolerance 0.1, obstacles are
// taken from z 1.2 to 1.4. The ground slice skips the radius filter.
int32_t Ply2Pgm::extractPGMCloud(CloudPtr cloud, CloudPtr& pgmCloud, CloudPtr& groundCloud) {
  if (!cloud || cloud->empty()) return -1;
  const double centre = config.lidar_height + config.ground_height;
  CloudPtr obstacles(new pcl::PointCloud<pcl::PointXYZ>);
  BoxFilter(cloud, obstacles, centre - config.lidar_tolerance, centre + config.lidar_tolerance);
  RadiusOutlierFilter(obstacles);
  pgmCloud = obstacles;
  CloudPtr ground(new pcl::PointCloud<pcl::PointXYZ>);
  BoxFilter(cloud, ground, config.ground_height - config.scanner_tolerance,
            config.ground_height + config.scanner_tolerance);
  groundCloud = ground;
  return 0;
}

// Cuts a slice 0.3 wider on each side than extractPGMCloud does for ground: around height 0 with a
// tolerance of 0.05 it spans -0.35 to 0.35. An empty slice gives null, which callers must test
// for.
Ply2Pgm::CloudPtr Ply2Pgm::extractGroundPlaneCloud(CloudPtr cloud) {
  if (!cloud || cloud->empty()) return nullptr;
  CloudPtr band(new pcl::PointCloud<pcl::PointXYZ>);
  BoxFilter(cloud, band, config.ground_height - config.scanner_tolerance - 0.3,
            config.ground_height + config.scanner_tolerance + 0.3);
  if (band->empty()) return nullptr;
  return band;
}

// Heights are measured from the scanner here, so the ground lies at -scanner_height and
// ground_height is not used. With lidar_height 0.5 and scanner_height 1.8 the obstacle slice is
// centred on z = -1.3.
void Ply2Pgm::buildPGM(std::string plyPath, std::string path) {
  CloudPtr cloud = readPlyXyz(plyPath);
  const double centre = config.lidar_height - config.scanner_height;
  CloudPtr obstacles(new pcl::PointCloud<pcl::PointXYZ>);
  if (!cloud->empty()) {
    BoxFilter(cloud, obstacles, centre - config.lidar_tolerance, centre + config.lidar_tolerance);
    RadiusOutlierFilter(obstacles);
  }
  findXYLimit(obstacles);
  // No obstacle point gives no extent to size a grid from.
  if (obstacles->empty()) return;
  ensureMapMeta();
  if (checkedCellCount() < 0) return;
  recordHits(obstacles, obstacleHits);
  // Both slices are also saved to fixed names in the parent of the working directory, so each run
  // replaces the last one's. This comes after the size check, so a refused grid writes nothing.
  pcl::io::savePLYFileASCII("../scan_cloud.ply", *obstacles);
  CloudPtr ground(new pcl::PointCloud<pcl::PointXYZ>);
  BoxFilter(cloud, ground, -config.scanner_height - config.scanner_tolerance,
            -config.scanner_height + config.scanner_tolerance);
  recordHits(ground, groundHits);
  pcl::io::savePLYFileASCII("../ground_cloud.ply", *ground);
  gengratePGM(path);
}
