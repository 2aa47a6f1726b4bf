// Occupancy maps from point clouds: a PGM image (205 unobserved, 0 occupied,
// 254 free) and a map YAML beside it with the keys of the ROS map server.
//
// Two horizontal slices are cut out of a cloud (metres, z up): an obstacle
// slice around the lidar height, whose points make occupied cells and fix
// the map's extent, and a ground slice, whose cells and their neighbourhood
// (a cvSize x cvSize dilation) become free. Cell (i, j) is the cell whose
// centre is nearest to (x, y): i = floor((x - originX) / r + 0.5), and the
// first row of the image is the row of the largest y.
//
// One converter serves one map: the extents only widen and the hit counts
// and the image are resized but never cleared. Make a new one per map.
//
// Choices of this implementation where the behaviour was left open:
// - RadiusOutlierFilter applies both radius passes in order: first
//   radius_filter_size_0 with radius_filter_threshold_0, then
//   radius_filter_size_1 with radius_filter_threshold_1. The counts are
//   truncated to integers; a point is kept when at least that many other
//   points lie within the radius (PCL's RadiusOutlierRemoval rule). A count
//   of 0 or less keeps every point.
// - mapResolution and the four slice fields (scanner_height to
//   lidar_tolerance) start at 0.
// - buildPGM on a file that cannot be read, or whose obstacle slice has no
//   points, writes nothing (as outputPGM does for an empty obstacle cloud)
//   and prints findXYLimit's "input cloud is empty!" line.
// - The cell count is formed in 64 bits. A grid whose width or height is 0
//   or less, or that has more than 2^31 - 1 cells, writes nothing: outputPGM
//   and buildPGM print one line with the sizes, and recordHits and
//   gengratePGM leave such a grid alone. Cell indices beyond the 32-bit
//   range saturate, so such grids are always caught.
// - buildPGM reads x, y and z of any numeric PLY type (the scanner's PLY
//   files store doubles) and narrows them to floats.
//
// Messages go to standard output. Nothing of the class's own is thrown;
// OpenCV's and PCL's exceptions reach the caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "ql_pc_alg_export.h"

struct QL_PC_ALG_EXPORT Ply2PgmConfig {
  Ply2PgmConfig();
  Ply2PgmConfig(const Ply2PgmConfig&) = default;
  Ply2PgmConfig(Ply2PgmConfig&&) = default;
  Ply2PgmConfig& operator=(const Ply2PgmConfig&) = default;
  Ply2PgmConfig& operator=(Ply2PgmConfig&&) = default;

  double resolution;                 // m per cell
  double voxel_size;                 // m, leaf of VoxelFilter
  double scanner_height;             // m above the ground; buildPGM's cloud has the ground at -scanner_height
  double scanner_tolerance;          // m, half height of the ground slice
  double lidar_height;               // m above the ground, centre of the obstacle slice
  double lidar_tolerance;            // m, half height of the obstacle slice
  double radius_filter_size_0;       // m
  double radius_filter_threshold_0;  // neighbours, truncated
  double radius_filter_size_1;       // m
  double radius_filter_threshold_1;  // neighbours, truncated
  double margin;                     // m added on every side of the obstacle extents
  int32_t occ_threshold_size;        // obstacle points of an occupied cell
  int32_t cvSize;                    // cells, edge of the free-area kernel
  uint8_t map_free_img_thre;         // a spread ground pixel above this frees the cell
  double ground_height;              // z of the ground in the cloud's frame
};

class QL_PC_ALG_EXPORT Ply2Pgm {
 public:
  using CloudPtr = pcl::PointCloud<pcl::PointXYZ>::Ptr;

  Ply2Pgm();
  Ply2Pgm(const Ply2Pgm& other);
  Ply2Pgm& operator=(const Ply2Pgm& other);
  ~Ply2Pgm();

  void setConfig(const Ply2PgmConfig& cfg);
  // The ground band widened by 0.3 m on each side; null for an empty input
  // or an empty band.
  CloudPtr extractGroundPlaneCloud(CloudPtr cloud);
  // 0, or -1 for an empty input (the outputs are then left as they were).
  int32_t extractPGMCloud(CloudPtr cloud, CloudPtr& pgmCloud, CloudPtr& groundCloud);
  // Writes path + ".pgm" and path + ".yaml"; nothing for an empty obstacle
  // cloud. groundCloud must not be null.
  void outputPGM(CloudPtr pgmCloud, CloudPtr groundCloud, std::string path);
  // Reads a PLY in the scanner's frame and writes the map, and the two
  // slices as "../scan_cloud.ply" and "../ground_cloud.ply".
  void buildPGM(std::string plyPath, std::string path);

 private:
  friend struct Ply2PgmInspector;  // the tests' view of the steps

  void BoxFilter(const CloudPtr& input, CloudPtr& output, double zMin, double zMax);
  void RadiusOutlierFilter(CloudPtr& cloud);
  void VoxelFilter(CloudPtr& cloud);
  void findXYLimit(CloudPtr& cloud);
  void ensureMapMeta();
  void recordHits(CloudPtr& cloud, std::vector<int32_t>& hits);
  void gengratePGM(std::string path);
  // Width x height when the grid can be held (both above 0, at most
  // 2^31 - 1 cells), else -1.
  int64_t cellCount() const;
  // cellCount(), printing the sizes of a grid that cannot be held.
  int64_t checkedCellCount() const;

  Ply2PgmConfig config;
  double minX, maxX, minY, maxY;
  double mapResolution;
  int32_t mapWidth, mapHeight;
  double originX, originY;
  std::vector<uint8_t> image;
  std::vector<int32_t> groundHits, obstacleHits;
};
