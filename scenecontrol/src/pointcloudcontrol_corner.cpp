/*
 * Traces the outlines of a cloud seen from above and returns each as a cloud of its own points.
 * buildFootprintGrid sorts the points into x-y cells and turns the cell counts into a grey image;
 * corner finds the outer contours in it, shows them, and maps each contour pixel back to a point
 * through the cell lists. The display is a replaceable callback shared by all callers and guarded
 * by displayMutex.
 */
#include "FootprintContours.h"
#include "scenecontrol/pointcloudcontrol.h"

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include <pcl/common/common.h>

#include <QDebug>

#include <climits>
#include <cmath>
#include <mutex>

namespace KT {
namespace SceneControl {

namespace footprint {

const char* const kWindowTitle = "Contour Detection";

namespace {

std::mutex displayMutex;
// Call this and use the reference only while holding displayMutex.
ContourDisplay& currentDisplay() {
  static ContourDisplay display;
  return display;
}

}  // namespace

// Blocks until a key is pressed, and corner waits with it.
void showInWindow(const cv::Mat& drawing, const cv::Mat& /*density*/) {
  cv::imshow(kWindowTitle, drawing);
  cv::waitKey(0);
}

// An empty display brings back showInWindow, which corner uses when none is set.
void setContourDisplay(ContourDisplay display) {
  std::lock_guard<std::mutex> lock(displayMutex);
  currentDisplay() = std::move(display);
}

// Rows follow x and columns follow y. On failure the grid is left untouched.
bool buildFootprintGrid(const pcl::PointCloud<pcl::PointXYZ>& cloud, FootprintGrid* grid) {
  pcl::PointXYZ lo(INFINITY, INFINITY, INFINITY);
  pcl::PointXYZ hi(-INFINITY, -INFINITY, -INFINITY);
  bool any = false;
  for (const pcl::PointXYZ& p : cloud.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      continue;
    any = true;
    lo.x = std::min(lo.x, p.x);
    lo.y = std::min(lo.y, p.y);
    hi.x = std::max(hi.x, p.x);
    hi.y = std::max(hi.y, p.y);
  }
  if (!any) {
    qDebug() << "corner: the cloud has no finite point";
    return false;
  }
  // Single precision, as the cells of the points are computed below.
  const float spanX = std::ceil((hi.x - lo.x) / kCellSize) + 1.0f;
  // The extra 1 makes room for the ceiling index: a span of 2.5 cells gives 3 + 1 = 4, and the
  // farthest point lands in index 3.
  const float spanY = std::ceil((hi.y - lo.y) / kCellSize) + 1.0f;
  // Written as a negated <= so that an infinite or NaN product is refused too, before the casts to
  // int.
  if (!(static_cast<double>(spanX) * static_cast<double>(spanY) <= kMaxCells) || spanX > INT_MAX || spanY > INT_MAX) {
    qDebug() << "corner: a grid of" << spanX << "x" << spanY << "cells is too large";
    return false;
  }
  grid->rows = static_cast<int>(spanX);
  grid->cols = static_cast<int>(spanY);
  grid->cells.assign(static_cast<std::size_t>(grid->rows) * static_cast<std::size_t>(grid->cols), {});
  for (std::size_t j = 0; j < cloud.points.size(); ++j) {
    const pcl::PointXYZ& p = cloud.points[j];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z))
      continue;
    // Ceiling: row and column 0 hold only the points on the minimum.
    const int row = static_cast<int>(std::ceil((p.x - lo.x) / kCellSize));
    const int col = static_cast<int>(std::ceil((p.y - lo.y) / kCellSize));
    // Indices refer to the full cloud, skipped points included, so corner can use them on it
    // directly.
    grid->cells[static_cast<std::size_t>(row) * static_cast<std::size_t>(grid->cols) + static_cast<std::size_t>(col)]
        .push_back(static_cast<int>(j));
  }
  // At least one finite point was found, so this ends at 1 or more and can divide below.
  std::size_t fullest = 0;
  for (const std::vector<int>& cell : grid->cells)
    fullest = std::max(fullest, cell.size());
  grid->density = cv::Mat::zeros(grid->rows, grid->cols, CV_8UC1);
  for (int r = 0; r < grid->rows; ++r)
    for (int c = 0; c < grid->cols; ++c) {
      const std::size_t count =
          grid->cells[static_cast<std::size_t>(r) * static_cast<std::size_t>(grid->cols) + static_cast<std::size_t>(c)]
              .size();
      // A cell with 50 points against a fullest of 200 gets 63 (63.75 truncated). A count below
      // 1/255 of the fullest becomes 0, which is background to the contour search.
      if (count > static_cast<std::size_t>(kMinCellPoints))
        grid->density.at<unsigned char>(r, c) = static_cast<unsigned char>(
            static_cast<int>(static_cast<float>(count) / static_cast<float>(fullest) * 255.0f));
    }
  return true;
}

}  // namespace footprint

// Contours are appended to `out`, which is not cleared first.
void PointCloudControl::corner(pcl::PointCloud<pcl::PointXYZ> cloud,
                               std::vector<pcl::PointCloud<pcl::PointXYZ>>& out) {
  footprint::FootprintGrid grid;
  if (!footprint::buildFootprintGrid(cloud, &grid))
    return;
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(grid.density, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, cv::Point(0, 0));

  cv::Mat drawing = cv::Mat::zeros(grid.density.size(), CV_8UC3);
  cv::drawContours(drawing, contours, -1, cv::Scalar(0, 255, 0), 1, cv::LINE_8, cv::noArray(), INT_MAX,
                   cv::Point(0, 0));
  footprint::ContourDisplay display;
  {
    // Only the copy is made under the lock. The display may block for long or call
    // setContourDisplay itself, which would deadlock if the mutex were still held.
    std::lock_guard<std::mutex> lock(footprint::displayMutex);
    display = footprint::currentDisplay();
  }
  if (display)
    display(drawing, grid.density);
  else
    footprint::showInWindow(drawing, grid.density);

  pcl::PointCloud<pcl::PointXYZ> working;
  for (const std::vector<cv::Point>& contour : contours) {
    // An isolated single cell gives a one-pixel contour and is skipped.
    if (contour.size() < 2)
      continue;
    for (const cv::Point& pixel : contour) {
      // The pixel's y is the grid row and its x the column. Contour pixels are non-zero, so their
      // cells hold at least one point and front() is valid.
      const std::vector<int>& cell =
          grid.cells[static_cast<std::size_t>(pixel.y) * static_cast<std::size_t>(grid.cols) +
                     static_cast<std::size_t>(pixel.x)];
      // The cell's lowest point index stands for it. A shape one cell wide is traced along both
      // sides, so its points can repeat.
      working.push_back(cloud.points[static_cast<std::size_t>(cell.front())]);
    }
    working.width = static_cast<std::uint32_t>(working.size());
    working.height = 1;
    out.push_back(working);
    working.clear();
  }
}

}  // namespace SceneControl
}  // namespace KT
