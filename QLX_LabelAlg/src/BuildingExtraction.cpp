/*
 * Finds the building points of a cloud by reducing it to the centres of occupied octree voxels,
 * sorting these into an x/y grid and judging each grid cell by counts, heights and normals. The
 * verdicts are raster masks with one pixel per cell. Three kinds of index are in play: cells lead
 * to centres through the grid, and centres lead to input points through the voxel lists, while
 * normals share the index of their centre. extractBuildingPoints() runs the steps in order; the
 * wall mask must exist before the body mask, which subtracts it.
 */
#include "BuildingExtraction.h"

#include <pcl/common/common.h>
#include <pcl/common/io.h>
#include <pcl/features/normal_3d.h>
#include <pcl/octree/octree_search.h>
#include <pcl/search/kdtree.h>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace labelalg {

namespace {

// Refuses NaN and infinity as well as zero and negatives, since the sizes checked here are used as
// divisors.
bool positiveFinite(float v) { return std::isfinite(v) && v > 0.0f; }

Eigen::Vector3f normalOf(const pcl::Normal& n) { return Eigen::Vector3f(n.normal_x, n.normal_y, n.normal_z); }

// Angles (degrees) that count as a wall normal, both exclusive.
constexpr float kWallAngleLow_deg = 75.0f;
// The range is not symmetric about 90, so the direction of a normal matters: 72 degrees fails,
// while the same normal reversed, at 108, passes.
constexpr float kWallAngleHigh_deg = 110.0f;

// A NaN angle fails both comparisons and so never counts as a wall.
bool wallAngle(float angle_deg) { return angle_deg > kWallAngleLow_deg && angle_deg < kWallAngleHigh_deg; }

// Fits a plane to the given number of nearest centres around each one. The result has one normal
// per centre in the same order, which the later steps rely on when they index both with one
// number.
void estimateNormals(const pcl::PointCloud<pcl::PointXYZI>::ConstPtr& centres,
                     const pcl::search::KdTree<pcl::PointXYZI>::Ptr& tree, int neighbours,
                     pcl::PointCloud<pcl::Normal>& normals) {
  pcl::NormalEstimation<pcl::PointXYZI, pcl::Normal> estimation;
  estimation.setInputCloud(centres);
  estimation.setSearchMethod(tree);
  estimation.setKSearch(neighbours);
  estimation.compute(normals);
}

// The anchor (-1, -1) means the middle of the element, so a dilation grows a region by one cell in
// all eight directions.
cv::Mat rectangle3x3() { return cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3), cv::Point(-1, -1)); }

}  // namespace

// Entry v of the voxel lists holds the input indices of the points inside the voxel of centre v.
// This pairing is the way back from a chosen centre to the cloud's points.
VoxelIndex buildVoxelIndex(const pcl::PointCloud<pcl::PointXYZI>::ConstPtr& input, float voxelSize) {
  VoxelIndex index;
  index.centres.reset(new pcl::PointCloud<pcl::PointXYZI>);
  pcl::octree::OctreePointCloudSearch<pcl::PointXYZI> octree(voxelSize);
  octree.setInputCloud(input);
  octree.addPointsFromInputCloud();
  pcl::octree::OctreePointCloudSearch<pcl::PointXYZI>::AlignedPointTVector centres;
  octree.getOccupiedVoxelCenters(centres);
  index.centres->points.assign(centres.begin(), centres.end());
  index.centres->width = static_cast<std::uint32_t>(centres.size());
  index.centres->height = 1;
  index.centres->is_dense = true;
  // Sized before the parallel loop, so no thread ever moves the outer vector while another writes
  // its entry.
  index.voxels.resize(centres.size());
  const long n = static_cast<long>(centres.size());
  // voxelSearch only reads the octree; each iteration fills its own list.
#pragma omp parallel for schedule(static)
  for (long v = 0; v < n; ++v)
    octree.voxelSearch(index.centres->points[static_cast<std::size_t>(v)], index.voxels[static_cast<std::size_t>(v)]);
  return index;
}

// Sorts the centres by cell with a counting sort: the members of cell c lie from start[c] up to,
// but not including, start[c + 1]. With three cells and centres in cells 2, 0, 2, 1, start becomes
// 0, 1, 2, 4 and members 1, 3, 0, 2. The grid is written at the very end, so a false return leaves
// it as it was.
bool buildCellGrid(const pcl::PointCloud<pcl::PointXYZI>& centres, float cellSize, CellGrid* grid) {
  if (centres.empty() || !positiveFinite(cellSize))
    return false;
  pcl::PointXYZI lo, hi;
  pcl::getMinMax3D(centres, lo, hi);
  // Two spare cells on each side. With cells of 1 and x from 0 to 10, x0 is -2 and there are 14
  // rows; the outermost centres land in rows 2 and 12.
  const float margin = 2.0f * cellSize;
  const float x0 = lo.x - margin;
  const float y0 = lo.y - margin;
  const float rowsF = std::ceil(((hi.x + margin) - x0) / cellSize);
  const float colsF = std::ceil(((hi.y + margin) - y0) / cellSize);
  // Tested before the casts, because converting a float too large for int is undefined. The
  // negated form also refuses NaN, and the product is taken in double so that it cannot overflow
  // an int.
  if (!(rowsF >= 1.0f && colsF >= 1.0f) ||
      static_cast<double>(rowsF) * static_cast<double>(colsF) > static_cast<double>(kMaxGridCells))
    return false;
  const int rows = static_cast<int>(rowsF);
  const int cols = static_cast<int>(colsF);
  // The margin keeps every centre at least one cell inside the grid; the
  // clamp only guards against rounding at coordinates far beyond float's
  // centimetre range.
  std::vector<int> cellOf(centres.size());
  std::vector<int> start(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols) + 1, 0);
  for (std::size_t i = 0; i < centres.size(); ++i) {
    const pcl::PointXYZI& p = centres.points[i];
    const int row = std::clamp(static_cast<int>(std::ceil((p.x - x0) / cellSize)), 0, rows - 1);
    const int col = std::clamp(static_cast<int>(std::ceil((p.y - y0) / cellSize)), 0, cols - 1);
    cellOf[i] = row * cols + col;
    // Counted one slot to the right, so that the running sum below turns the counts into start
    // positions.
    ++start[static_cast<std::size_t>(cellOf[i]) + 1];
  }
  for (std::size_t k = 1; k < start.size(); ++k)
    start[k] += start[k - 1];
  std::vector<int> members(centres.size());
  // The next free position of each cell. Taking the centres in ascending order keeps them
  // ascending within a cell.
  std::vector<int> fill(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < centres.size(); ++i)
    members[static_cast<std::size_t>(fill[static_cast<std::size_t>(cellOf[i])]++)] = static_cast<int>(i);
  grid->rows = rows;
  grid->cols = cols;
  grid->start = std::move(start);
  grid->members = std::move(members);
  return true;
}

// Gathers per-cell counts and the maxima that later scale the images. Wall normals are counted in
// every cell, but a cell with fewer than three centres keeps its initial pointCount and maxZ. Both
// maxima still take in such small cells. The normals must be those of the same centres.
CellStatistics computeCellStatistics(const CellGrid& grid, const pcl::PointCloud<pcl::PointXYZI>& centres,
                                     const pcl::PointCloud<pcl::Normal>& fineNormals, const Eigen::Vector3f& vertical) {
  CellStatistics stats;
  stats.rows = grid.rows;
  stats.cols = grid.cols;
  stats.cells.assign(static_cast<std::size_t>(grid.rows) * static_cast<std::size_t>(grid.cols), CellStats{});
  int maxCount = 0;
  int maxWallCount = 0;
  // Each iteration writes its own row of the table.
#pragma omp parallel for schedule(static) reduction(max \
                                                    : maxCount, maxWallCount)
  for (int row = 0; row < grid.rows; ++row)
    for (int col = 0; col < grid.cols; ++col) {
      const int cell = grid.cellIndex(row, col);
      const int n = grid.count(cell);
      CellStats& s = stats.cells[static_cast<std::size_t>(cell)];
      float top = -std::numeric_limits<float>::infinity();
      for (int k = grid.start[cell]; k < grid.start[cell + 1]; ++k) {
        const int i = grid.members[static_cast<std::size_t>(k)];
        if (wallAngle(angleBetween(normalOf(fineNormals.points[static_cast<std::size_t>(i)]), vertical)))
          ++s.wallCount;
        top = std::max(top, centres.points[static_cast<std::size_t>(i)].z);
      }
      if (n >= 3) {
        s.pointCount = n;
        s.maxZ = top;
      }
      maxCount = std::max(maxCount, n);
      maxWallCount = std::max(maxWallCount, s.wallCount);
    }
  stats.maxCount = maxCount;
  stats.maxWallCount = maxWallCount;
  return stats;
}

// Turns the counts into grey levels from 0 to 255. Density is measured against half the largest
// count, so cells at half the maximum are already white: with a largest count of 40 the divisor is
// 20, 15 centres give 191 and 30 give 255. A divisor of zero leaves its image black.
CellImages makeCellImages(const CellStatistics& stats, int halfMaxCount, int maxWallCount) {
  CellImages images;
  images.density = cv::Mat::zeros(stats.rows, stats.cols, CV_8UC1);
  images.wall = cv::Mat::zeros(stats.rows, stats.cols, CV_8UC1);
  for (int row = 0; row < stats.rows; ++row)
    for (int col = 0; col < stats.cols; ++col) {
      const CellStats& s = stats.cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(stats.cols) + col];
      if (halfMaxCount > 0) {
        const float v = static_cast<float>(s.pointCount) / static_cast<float>(halfMaxCount) * 255.0f;
        // The limit is applied before the cast, as a value such as 382 does not fit in eight bits.
        images.density.at<std::uint8_t>(row, col) = static_cast<std::uint8_t>(std::min(255.0f, std::trunc(v)));
      }
      if (maxWallCount > 0) {
        const float v = static_cast<float>(s.wallCount) / static_cast<float>(maxWallCount) * 255.0f;
        images.wall.at<std::uint8_t>(row, col) = static_cast<std::uint8_t>(std::min(255.0f, std::trunc(v)));
      }
    }
  return images;
}

// The angle in degrees, from 0 to 180. A vector of length zero makes the cosine 0/0, and the NaN
// is passed on for the callers' comparisons to reject. The clamp is needed because rounding can
// push the cosine of parallel vectors just past 1, where acos has no value.
float angleBetween(const Eigen::Vector3f& a, const Eigen::Vector3f& b) {
  const float cosine = a.dot(b) / (a.norm() * b.norm());
  if (std::isnan(cosine))
    return std::numeric_limits<float>::quiet_NaN();
  const double c = std::clamp(static_cast<double>(cosine), -1.0, 1.0);
  return static_cast<float>(std::acos(c) * 180.0 / M_PI);
}

// Marks with 255 the cells that are empty or both flat and low. Heights from 0.2 to 0.9 are
// marked; 0.2 to 1.4 is too tall a spread, and a flat roof at 5 fails the height limit.
cv::Mat makeGroundMask(const CellGrid& grid, const pcl::PointCloud<pcl::PointXYZI>& centres) {
  cv::Mat mask = cv::Mat::zeros(grid.rows, grid.cols, CV_8UC1);
  for (int row = 0; row < grid.rows; ++row)
    for (int col = 0; col < grid.cols; ++col) {
      const int cell = grid.cellIndex(row, col);
      float lo = std::numeric_limits<float>::infinity();
      float hi = -std::numeric_limits<float>::infinity();
      for (int k = grid.start[cell]; k < grid.start[cell + 1]; ++k) {
        const float z = centres.points[static_cast<std::size_t>(grid.members[static_cast<std::size_t>(k)])].z;
        lo = std::min(lo, z);
        hi = std::max(hi, z);
      }
      if (grid.count(cell) == 0 || (hi - lo < 1.0f && hi < 3.0f))
        mask.at<std::uint8_t>(row, col) = 255;
    }
  return mask;
}

// Marks cells that reach high and consist largely of wall normals. A top below 3, or NaN, gives an
// empty mask.
cv::Mat makeTallWallMask(const CellGrid& grid, const pcl::PointCloud<pcl::PointXYZI>& centres,
                         const pcl::PointCloud<pcl::Normal>& fineNormals,
                         const pcl::PointCloud<pcl::Normal>& coarseNormals, const CellStatistics& stats, float top) {
  cv::Mat mask = cv::Mat::zeros(grid.rows, grid.cols, CV_8UC1);
  if (!(top >= 3.0f))
    return mask;
  // Steps down from the top in whole metres to the last level that is still at least 3: a top of
  // 12.5 ends at 3.5. For ordinary heights the level therefore lies between 3 and 4.
  float level = top;
  for (;;) {
    const float next = static_cast<float>(static_cast<double>(level) - 1.0);
    // From 2^25 on, a step of 1 rounds back to the same float: the levels
    // end there instead of repeating it forever.
    if (!(next >= 3.0f) || !(next < level))
      break;
    level = next;
  }
  const Eigen::Vector3f vertical(0.0f, 0.0f, 1.0f);
  for (int row = 0; row < grid.rows; ++row)
    for (int col = 0; col < grid.cols; ++col) {
      const int cell = grid.cellIndex(row, col);
      const int n = grid.count(cell);
      int above = 0;
      for (int k = grid.start[cell]; k < grid.start[cell + 1]; ++k)
        above += centres.points[static_cast<std::size_t>(grid.members[static_cast<std::size_t>(k)])].z > level;
      // Passing this needs at least 101 centres above the level, so n cannot be zero in the
      // division below.
      if (above <= 100 || stats.cells[static_cast<std::size_t>(cell)].maxZ < level)
        continue;
      int walls = 0;
      for (int k = grid.start[cell]; k < grid.start[cell + 1]; ++k) {
        const auto i = static_cast<std::size_t>(grid.members[static_cast<std::size_t>(k)]);
        const float a = angleBetween(normalOf(fineNormals.points[i]), vertical);
        const float b = angleBetween(normalOf(coarseNormals.points[i]), vertical);
        // The two normals must agree as well as average to a wall. Angles of 80 and 100 count,
        // with mean 90 and difference 20; 70 and 105 average 87.5 but differ by 35 and do not.
        const float mean = (a + b) / 2.0f;
        walls += mean > kWallAngleLow_deg && mean < kWallAngleHigh_deg && std::abs(b - a) < 30.0f &&
                 centres.points[i].z > 2.0f;
      }
      // The share is taken of all centres in the cell, not just those above the level: 150 centres
      // need 60 wall normals.
      if (static_cast<double>(walls) / n >= 0.4)
        mask.at<std::uint8_t>(row, col) = 255;
    }
  return mask;
}

// Closes small gaps by dilation, then paints out regions whose outline encloses less than minArea.
// The area is that of the polygon through the pixel centres: a lone cell grows to 3 by 3 and
// measures 4, not 9. Holes count as area because outer outlines alone are traced. The regions that
// remain keep their dilated size.
cv::Mat cleanMask(const cv::Mat& mask, double minArea) {
  cv::Mat dilated;
  cv::dilate(mask, dilated, rectangle3x3());
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(dilated, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  cv::Mat cleaned = dilated.clone();
  for (std::size_t k = 0; k < contours.size(); ++k)
    if (cv::contourArea(contours[k]) < minArea)
      cv::drawContours(cleaned, contours, static_cast<int>(k), cv::Scalar(0), cv::FILLED, cv::LINE_8);
  return cleaned;
}

// Selects cells where density and wall share together exceed 149, outside the other two masks.
// OpenCV's 8-bit sums saturate, so subtracting a mask value of 255 brings any cell to 0. Levels of
// 100 and 60 add up to 160 and pass; a sum of 149 does not.
cv::Mat makeBodyMask(const CellImages& images, const cv::Mat& wallMask, const cv::Mat& groundMask) {
  cv::Mat body;
  cv::add(images.density, images.wall, body);
  cv::subtract(body, wallMask, body);
  cv::subtract(body, groundMask, body);
  cv::Mat mask;
  cv::threshold(body, mask, 149, 255, cv::THRESH_BINARY);
  return mask;
}

// Lists the centres of the wall cells first, then those of the body cells, row by row. A cell set
// in both masks is listed twice; this can happen because the body mask is dilated after the wall
// cells were subtracted.
std::vector<int> selectCentres(const CellGrid& grid, const cv::Mat& wallMask, const cv::Mat& bodyMask) {
  std::vector<int> selected;
  for (const cv::Mat* mask : {&wallMask, &bodyMask})
    for (int row = 0; row < grid.rows; ++row)
      for (int col = 0; col < grid.cols; ++col)
        if (mask->at<std::uint8_t>(row, col) == 255) {
          const int cell = grid.cellIndex(row, col);
          selected.insert(selected.end(), grid.members.begin() + grid.start[cell],
                          grid.members.begin() + grid.start[cell + 1]);
        }
  return selected;
}

void copyListedPoints(const pcl::PointCloud<pcl::PointXYZI>& input, const std::vector<int>& list,
                      pcl::PointCloud<pcl::PointXYZI>& output) {
  // Equal lengths do not mean equal content, since the list may repeat points: for four input
  // points, the list 0, 0, 1, 2 must give point 0 twice and leave out point 3.
  if (list.size() != input.size()) {
    pcl::copyPointCloud(input, list, output);
    return;
  }
  // pcl::copyPointCloud copies the whole input when the list is as long as
  // it, whatever the list says.
  pcl::PointCloud<pcl::PointXYZI> copy;
  copy.header = input.header;
  copy.points.resize(list.size());
  for (std::size_t k = 0; k < list.size(); ++k)
    copy.points[k] = input.points[static_cast<std::size_t>(list[k])];
  copy.width = static_cast<std::uint32_t>(list.size());
  copy.height = 1;
  copy.is_dense = input.is_dense;
  copy.sensor_origin_ = input.sensor_origin_;
  copy.sensor_orientation_ = input.sensor_orientation_;
  output = std::move(copy);
}

// Keeps the two results in step: output point k is input point indices[k], repeats included.
// Earlier content of both is replaced.
void collectBuildingPoints(const pcl::PointCloud<pcl::PointXYZI>& input, const VoxelIndex& voxels, const CellGrid& grid,
                           const cv::Mat& wallMask, const cv::Mat& bodyMask, pcl::PointCloud<pcl::PointXYZI>& output,
                           std::vector<int>& indices) {
  std::vector<int> listed;
  for (const int centre : selectCentres(grid, wallMask, bodyMask)) {
    const std::vector<int>& members = voxels.voxels[static_cast<std::size_t>(centre)];
    listed.insert(listed.end(), members.begin(), members.end());
  }
  copyListedPoints(input, listed, output);
  indices = std::move(listed);
}

// Runs the whole extraction on local results and hands them over at the end, so a false return
// leaves both outputs untouched. When no voxel is occupied the answer is still true, with an empty
// cloud and list.
bool extractBuildingPoints(const pcl::PointCloud<pcl::PointXYZI>::ConstPtr& input, float voxelSize, float cellSize,
                           pcl::PointCloud<pcl::PointXYZI>::Ptr& output, std::vector<int>& indices) {
  if (!input || !positiveFinite(voxelSize) || !positiveFinite(cellSize))
    return false;
  // The octree's keys must fit the cloud's extent in voxels.
  pcl::PointXYZI lo, hi;
  pcl::getMinMax3D(*input, lo, hi);
  // For a cloud without points the minimum stays above the maximum, and there is no extent to
  // test.
  if (lo.x <= hi.x) {
    const double extent = std::max({static_cast<double>(hi.x) - lo.x, static_cast<double>(hi.y) - lo.y,
                                    static_cast<double>(hi.z) - lo.z});
    // Written as a negation so that a NaN extent is refused too.
    if (!(extent / voxelSize <= kMaxVoxelsPerAxis))
      return false;
  }
  pcl::PointCloud<pcl::PointXYZI>::Ptr result(new pcl::PointCloud<pcl::PointXYZI>);
  std::vector<int> building;
  const VoxelIndex voxels = buildVoxelIndex(input, voxelSize);
  if (!voxels.centres->empty()) {
    pcl::PointXYZI centreLo, centreHi;
    pcl::getMinMax3D(*voxels.centres, centreLo, centreHi);
    CellGrid grid;
    if (!buildCellGrid(*voxels.centres, cellSize, &grid))
      return false;
    const pcl::search::KdTree<pcl::PointXYZI>::Ptr tree(new pcl::search::KdTree<pcl::PointXYZI>);
    pcl::PointCloud<pcl::Normal> fine, coarse;
    // Ten neighbours follow detail and twenty smooth it out; the tall-wall test compares the two.
    estimateNormals(voxels.centres, tree, 10, fine);
    estimateNormals(voxels.centres, tree, 20, coarse);

    const CellStatistics stats = computeCellStatistics(grid, *voxels.centres, fine, Eigen::Vector3f(0.0f, 0.0f, 1.0f));
    // Integer division: a largest count of 1 gives 0, which leaves the density image black.
    const CellImages images = makeCellImages(stats, stats.maxCount / 2, stats.maxWallCount);
    const cv::Mat ground = makeGroundMask(grid, *voxels.centres);
    // The limits are in cells. A straight run ten cells long and one wide grows to 12 by 3 and
    // measures 22: dropped here, but kept by the limit of 20 for bodies.
    const cv::Mat wall = cleanMask(makeTallWallMask(grid, *voxels.centres, fine, coarse, stats, centreHi.z), 50.0);
    const cv::Mat body = cleanMask(makeBodyMask(images, wall, ground), 20.0);
    collectBuildingPoints(*input, voxels, grid, wall, body, *result, building);
  }
  output = std::move(result);
  indices = std::move(building);
  return true;
}

}  // namespace labelalg
