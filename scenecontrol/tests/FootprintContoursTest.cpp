// Footprint contours: the traced pixels against python3-opencv on the
// density image the display seam receives, holes and sparse cells, the
// points handed back, and the refusals of clouds without a usable grid.
#include "FootprintContours.h"
#include "SceneControlLabelled.h"
#include "SceneControlMessageCapture.h"
#include "scenecontrol/pointcloudcontrol.h"

#include <ql_test/RecordingTestSupport.h>
#include <ql_test/RunCommand.h>
#include <ql_test/Screenshot.h>

#include <QImage>
#include <QString>
#include <QStringList>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

using KT::SceneControl::PointCloudControl;
namespace footprint = KT::SceneControl::footprint;
using XyzCloud = pcl::PointCloud<pcl::PointXYZ>;

// Installs a display that keeps what it is given and saves the drawing as
// the test's screenshot, instead of the window.
class ContourSeam {
 public:
  ContourSeam() {
    footprint::setContourDisplay([this](const cv::Mat& drawing, const cv::Mat& density) {
      ++calls;
      this->density = density.clone();
      cv::Mat rgb;
      cv::cvtColor(drawing, rgb, cv::COLOR_BGR2RGB);
      const QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step), QImage::Format_RGB888);
      // Cells are small: scaled up for a person to see them.
      ql_test::saveScreenshot(image.scaled(image.width() * 8, image.height() * 8));
    });
  }
  ~ContourSeam() { footprint::setContourDisplay(nullptr); }
  int calls = 0;
  cv::Mat density;
};

// Cloud builder on the 0.1 grid: the minimum at (0, 0) alone in cell
// (0, 0); a filled cell (row r, column c) gets `count` points, the first
// with z 1, the others with z 2 and shifted inside the cell.
struct ContourCloud {
  XyzCloud cloud;
  ContourCloud() { cloud.push_back(pcl::PointXYZ(0, 0, 0)); }
  void cell(int r, int c, int count) {
    for (int i = 0; i < count; ++i) {
      const float d = i == 0 ? 0.0f : 0.01f * static_cast<float>(i % 3 + 1);
      cloud.push_back(pcl::PointXYZ(0.1f * r - 0.05f + d, 0.1f * c - 0.05f - d, i == 0 ? 1.0f : 2.0f));
    }
  }
  void square(int r0, int c0, int size, int count, bool hole = false) {
    for (int r = r0; r < r0 + size; ++r)
      for (int c = c0; c < c0 + size; ++c)
        if (!hole || r != r0 + size / 2 || c != c0 + size / 2)
          cell(r, c, count);
  }
};

std::pair<int, int> contourPixel(const pcl::PointXYZ& p) {
  // Column x, row y, as the grid puts the point (minimum 0, 0).
  return {static_cast<int>(std::ceil(p.y / footprint::kCellSize)), static_cast<int>(std::ceil(p.x / footprint::kCellSize))};
}

// The python3-opencv contours of the image, as pixel lists.
std::vector<std::vector<std::pair<int, int>>> contourOracle(const cv::Mat& density) {
  test_support::TempDir dir("contours");
  const std::string path = dir.file("density.png");
  EXPECT_TRUE(cv::imwrite(path, density));
  const ql_test::CommandResult run =
      ql_test::runPython(scenecontrol_test::testsDir() + "/contour_oracle.py", {path});
  EXPECT_EQ(0, run.exitCode) << run.err;
  std::vector<std::vector<std::pair<int, int>>> contours;
  for (const QString& line : QString::fromStdString(run.out).split('\n', Qt::SkipEmptyParts)) {
    std::vector<std::pair<int, int>> pixels;
    for (const QString& xy : line.split(' ', Qt::SkipEmptyParts))
      pixels.emplace_back(xy.section(',', 0, 0).toInt(), xy.section(',', 1, 1).toInt());
    contours.push_back(pixels);
  }
  return contours;
}

TEST(FootprintContours, TwoBlobsGiveTheContoursOfOpenCvAsInputPoints) {
  ContourCloud c;
  c.square(2, 2, 4, 5);
  c.square(10, 12, 5, 6, true);  // with a hole, which has no contour of its own
  std::vector<XyzCloud> out(1);
  ContourSeam seam;
  PointCloudControl::corner(c.cloud, out);
  ASSERT_EQ(1, seam.calls);
  ASSERT_EQ(3u, out.size());
  EXPECT_TRUE(out[0].empty());

  const auto expected = contourOracle(seam.density);
  ASSERT_EQ(2u, expected.size());
  for (std::size_t k = 0; k < 2; ++k) {
    const XyzCloud& contour = out[k + 1];
    EXPECT_EQ(contour.size(), contour.width);
    EXPECT_EQ(1u, contour.height);
    std::vector<std::pair<int, int>> pixels;
    for (const pcl::PointXYZ& p : contour.points) {
      pixels.push_back(contourPixel(p));
      // The first point of its cell, an input point.
      EXPECT_EQ(1.0f, p.z);
    }
    EXPECT_EQ(expected[k], pixels) << k;
  }
  // The outline of the 4 x 4 square is its 12 border cells.
  const std::size_t small = out[1].size() < out[2].size() ? 1 : 2;
  EXPECT_EQ(12u, out[small].size());
  EXPECT_EQ(16u, out[3 - small].size());
}

TEST(FootprintContours, SparseCellsGiveNoContour) {
  struct Case {
    const char* what;
    int count;     // points per cell of a 3 x 3 square
    int fullCell;  // points of one more cell beside it (0: none)
    unsigned char squareValue;
  };
  const Case cases[] = {
      {"three points a cell", 3, 0, 0},
      // 4 / 1021 * 255 truncates to 0.
      {"four points beside a cell of 1021", 4, 1021, 0},
      {"four points beside a cell of 1000", 4, 1000, 1},
  };
  for (const Case& k : cases) {
    ContourCloud c;
    c.square(3, 3, 3, k.count);
    if (k.fullCell)
      c.cell(3, 7, k.fullCell);
    std::vector<XyzCloud> out(2);
    out[1].push_back(pcl::PointXYZ(7, 7, 7));
    ContourSeam seam;
    PointCloudControl::corner(c.cloud, out);
    ASSERT_EQ(1, seam.calls) << k.what;
    EXPECT_EQ(k.squareValue, seam.density.at<unsigned char>(4, 4)) << k.what;
    if (k.fullCell)
      EXPECT_EQ(255, seam.density.at<unsigned char>(3, 7)) << k.what;
    // The lone full cell is a one-pixel contour, which gives no cloud.
    ASSERT_EQ(k.squareValue ? 3u : 2u, out.size()) << k.what;
    ASSERT_EQ(1u, out[1].size()) << k.what;
    EXPECT_EQ(7.0f, out[1][0].x) << k.what;
  }
}

TEST(FootprintContours, CloudsWithoutAUsableGridReturnAtOnce) {
  XyzCloud far;
  ContourCloud c;
  c.square(1, 1, 3, 5);
  far = c.cloud;
  far.push_back(pcl::PointXYZ(1.0e5f, 1.0e5f, 0.0f));
  XyzCloud nan;
  nan.push_back(pcl::PointXYZ(NAN, 1, 1));
  const std::pair<const char*, XyzCloud> cases[] = {{"empty", XyzCloud()}, {"only NaN", nan}, {"a point 1e5 m away", far}};
  for (const auto& [what, cloud] : cases) {
    std::vector<XyzCloud> out(1);
    ContourSeam seam;
    scenecontrol_test::QtMessageCapture capture;
    PointCloudControl::corner(cloud, out);
    EXPECT_EQ(0, seam.calls) << what;
    EXPECT_EQ(1u, out.size()) << what;
    EXPECT_EQ(1u, capture.entries().size()) << what;
  }
}

}  // namespace
