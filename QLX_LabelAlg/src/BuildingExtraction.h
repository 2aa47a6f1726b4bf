#pragma once
// The building extraction of the outdoor building classifier, in its steps.
// Centres are the centres of the occupied octree cells; the cell grid has G
// rows (cells along x) and H columns (cells along y); every raster is an
// 8-bit single-channel image of G x H pixels, one pixel per cell, holding 0
// or 255 unless said otherwise.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include <cstdint>
#include <vector>

namespace labelalg {

// Clouds whose extent in voxels or in grid cells does not fit these bounds
// are refused before anything is allocated: the octree keys of PCL overflow
// past about 2^30 voxels along an axis, and the grid's tables and images take
// some 30 bytes a cell (2^26 cells: a square of 6.5 km at 0.8 m).
constexpr double kMaxVoxelsPerAxis = 16777216.0;  // 2^24
constexpr std::int64_t kMaxGridCells = std::int64_t{1} << 26;

struct VoxelIndex {
  // One centre per occupied octree cell, in the octree's order of occupied
  // cells; voxels[v] lists the input points in the cell of centre v, in
  // ascending order.
  pcl::PointCloud<pcl::PointXYZI>::Ptr centres;
  std::vector<std::vector<int>> voxels;
};

// Non-finite points join no cell. The voxel lists are filled by a parallel
// loop over the centres, each iteration writing only its own list.
VoxelIndex buildVoxelIndex(const pcl::PointCloud<pcl::PointXYZI>::ConstPtr& input, float voxelSize);

// The centres by cell: the centre indices of cell (row, col) are
// members[start[k] .. start[k + 1]) with k = row * cols + col, ascending.
struct CellGrid {
  int rows = 0;
  int cols = 0;
  std::vector<int> start;
  std::vector<int> members;
  int cellIndex(int row, int col) const { return row * cols + col; }
  int count(int cell) const { return start[cell + 1] - start[cell]; }
};

// With the bounding box of the centres and the margin m = 2c:
// G = ceil(((max x + m) - (min x - m)) / c), H likewise along y, and centre i
// in cell (ceil((x - (min x - m)) / c), ceil((y - (min y - m)) / c)), all in
// single precision and truncated. False (grid untouched) without centres or
// when the grid would exceed kMaxGridCells.
bool buildCellGrid(const pcl::PointCloud<pcl::PointXYZI>& centres, float cellSize, CellGrid* grid);

struct CellStats {
  float maxZ = 0.0f;   // highest centre; 0 for a cell of fewer than 3 centres
  int pointCount = 0;  // centres in the cell; 0 for a cell of fewer than 3
  int wallCount = 0;   // centres whose fine normal lies 75..110 deg (open) from the vertical
};

struct CellStatistics {
  int rows = 0;
  int cols = 0;
  std::vector<CellStats> cells;  // row-major
  int maxCount = 0;              // largest number of centres in a cell, small cells included
  int maxWallCount = 0;
};

// A parallel loop over the grid rows; the two largest values are combined by
// a maximum reduction.
CellStatistics computeCellStatistics(const CellGrid& grid, const pcl::PointCloud<pcl::PointXYZI>& centres,
                                     const pcl::PointCloud<pcl::Normal>& fineNormals, const Eigen::Vector3f& vertical);

struct CellImages {
  cv::Mat density;  // min(255, trunc(pointCount / N0 * 255)), single precision
  cv::Mat wall;     // trunc(wallCount / W0 * 255)
};

// N0 = halfMaxCount, W0 = maxWallCount; an image whose denominator is 0 is 0.
CellImages makeCellImages(const CellStatistics& stats, int halfMaxCount, int maxWallCount);

// Degrees between two vectors, acos in double precision of the single
// precision cosine (clamped to [-1, 1]), returned in single precision; NaN
// when a vector is zero or not finite.
float angleBetween(const Eigen::Vector3f& a, const Eigen::Vector3f& b);

// 255 where the cell's centres span less than 1.0 in z and its highest lies
// below 3.0 (both strictly); an empty cell is ground.
cv::Mat makeGroundMask(const CellGrid& grid, const pcl::PointCloud<pcl::PointXYZI>& centres);

// The levels Q = top, top - 1, ... down to 3.0 (each step in double
// precision, stored in single). A cell is marked when at some level more than
// 100 of its centres lie above Q, at least 0.4 of all its centres have a fine
// angle a and a coarse angle b with 75 < (a + b) / 2 < 110 and |b - a| < 30
// and lie above z = 2.0, and its maxZ >= Q. Both tests only get easier as Q
// falls, so the lowest level decides; with top below 3.0 the mask is empty.
cv::Mat makeTallWallMask(const CellGrid& grid, const pcl::PointCloud<pcl::PointXYZI>& centres,
                         const pcl::PointCloud<pcl::Normal>& fineNormals,
                         const pcl::PointCloud<pcl::Normal>& coarseNormals, const CellStatistics& stats, float top);

// The mask dilated with a 3 x 3 rectangle, then every outer contour of the
// dilated mask whose area is below minArea filled with 0. The input is not
// changed.
cv::Mat cleanMask(const cv::Mat& mask, double minArea);

// 0 where the wall mask or the ground mask is 255, else min(255, density +
// wall) (8-bit saturation); then 255 where that is at least 150.
cv::Mat makeBodyMask(const CellImages& images, const cv::Mat& wallMask, const cv::Mat& groundMask);

// The centre indices of the wall mask's cells, then of the body mask's cells,
// each in row-major order; a cell in both is listed twice.
std::vector<int> selectCentres(const CellGrid& grid, const cv::Mat& wallMask, const cv::Mat& bodyMask);

// The input points at the listed indices, in list order (width = count,
// height 1). Unlike pcl::copyPointCloud, a list as long as the input that is
// not the input's own order is still followed.
void copyListedPoints(const pcl::PointCloud<pcl::PointXYZI>& input, const std::vector<int>& list,
                      pcl::PointCloud<pcl::PointXYZI>& output);

// The voxel lists of the selected centres, in order, as the index list, and
// the input points at those indices as the output cloud.
void collectBuildingPoints(const pcl::PointCloud<pcl::PointXYZI>& input, const VoxelIndex& voxels, const CellGrid& grid,
                           const cv::Mat& wallMask, const cv::Mat& bodyMask, pcl::PointCloud<pcl::PointXYZI>& output,
                           std::vector<int>& indices);

// The whole extraction. True when the outputs were filled (the list replaced,
// possibly by an empty one); false, with both outputs untouched, for a voxel
// or cell size that is not a positive finite number or a cloud whose extent
// does not fit the bounds above.
bool extractBuildingPoints(const pcl::PointCloud<pcl::PointXYZI>::ConstPtr& input, float voxelSize, float cellSize,
                           pcl::PointCloud<pcl::PointXYZI>::Ptr& output, std::vector<int>& indices);

}  // namespace labelalg
