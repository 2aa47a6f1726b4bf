#pragma once
// The footprint grid behind PointCloudControl::corner and the seam through
// which it shows its drawing.
#include "scenecontrol_export.h"

#include <opencv2/core.hpp>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <functional>
#include <vector>

namespace KT {
namespace SceneControl {
namespace footprint {

constexpr float kCellSize = 0.1f;
// A cell needs more points than this to count in the density image.
constexpr int kMinCellPoints = 3;
// The largest grid built; a larger one (one far point widens the extent)
// is refused.
constexpr double kMaxCells = 2147483648.0;  // 2^31
SCENECONTROL_EXPORT extern const char* const kWindowTitle;

struct FootprintGrid {
  int rows = 0;  // x cells
  int cols = 0;  // y cells
  // Per cell (row-major), the indices of its points in index order.
  std::vector<std::vector<int>> cells;
  cv::Mat density;  // CV_8UC1, rows x cols
};

// The grid and density image of the finite points; false (and one debug
// line) without a finite point or for a grid over kMaxCells cells.
SCENECONTROL_EXPORT bool buildFootprintGrid(const pcl::PointCloud<pcl::PointXYZ>& cloud, FootprintGrid* grid);

// Shows the drawing of the contours and returns when the person is done
// with it; also gets the density image they were traced on.
using ContourDisplay = std::function<void(const cv::Mat& drawing, const cv::Mat& density)>;
// The display corner uses; an empty one puts back the default, the window
// kWindowTitle waiting for a key.
SCENECONTROL_EXPORT void setContourDisplay(ContourDisplay display);
SCENECONTROL_EXPORT void showInWindow(const cv::Mat& drawing, const cv::Mat& density);

}  // namespace footprint
}  // namespace SceneControl
}  // namespace KT
