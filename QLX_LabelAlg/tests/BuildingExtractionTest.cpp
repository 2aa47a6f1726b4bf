// The steps of the building extraction on crafted centres, normals and
// masks: the tall-wall rule, the mask cleaning (areas against
// python3-opencv), the body threshold, the cell images, the grid and the
// points handed back.
#include "BuildingExtraction.h"
#include "BuildingScenes.h"

#include <pcl/common/common.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "ql_test/PythonOracle.h"

namespace {

// Centres with their fine and coarse normals, given by their angle from the
// vertical in the x-z plane.
struct CraftedCentres {
  // The three clouds run in parallel: entry k of `fine` and `coarse` holds the normals of centre
  // k. add() keeps them equally long.
  pcl::PointCloud<pcl::PointXYZI> centres;
  pcl::PointCloud<pcl::Normal> fine, coarse;

  // Places `count` centres on the same spot, which puts them in one cell and makes its counts
  // exact. Returns itself so that groups can be chained; centre indices follow the order of the
  // calls.
  CraftedCentres& add(int count, float x, float y, float z, float fine_deg, float coarse_deg) {
    for (int k = 0; k < count; ++k) {
      pcl::PointXYZI p;
      p.x = x;
      p.y = y;
      p.z = z;
      centres.push_back(p);
      fine.push_back(normalAt(fine_deg));
      coarse.push_back(normalAt(coarse_deg));
    }
    return *this;
  }
  // 0 degrees gives (0, 0, 1) and 90 degrees gives (1, 0, 0). Angles above 90 point downwards, and
  // NaN gives a normal with NaN components.
  static pcl::Normal normalAt(float deg) {
    const double r = deg * M_PI / 180.0;
    return pcl::Normal(static_cast<float>(std::sin(r)), 0.0f, static_cast<float>(std::cos(r)));
  }
};

constexpr float kWall_deg = 90.0f;
constexpr float kUp_deg = 0.0f;
const Eigen::Vector3f kVertical(0.0f, 0.0f, 1.0f);

// Searches the member ranges: cell c owns members[start[c]] up to but excluding members[start[c +
// 1]], so `start` has one entry more than there are cells. Gives -1 for a centre that no cell
// holds.
int cellOfCentre(const labelalg::CellGrid& grid, int centre) {
  for (int cell = 0; cell + 1 < static_cast<int>(grid.start.size()); ++cell)
    for (int k = grid.start[cell]; k < grid.start[cell + 1]; ++k)
      if (grid.members[static_cast<std::size_t>(k)] == centre)
        return cell;
  return -1;
}

// Whether the tall-wall mask marks the cell of centre 0; top is the highest
// centre, as in the extraction.
bool tallWallMarksFirstCell(const CraftedCentres& c) {
  labelalg::CellGrid grid;
  if (!labelalg::buildCellGrid(c.centres, 0.8f, &grid))
    return false;
  const labelalg::CellStatistics stats = labelalg::computeCellStatistics(grid, c.centres, c.fine, kVertical);
  pcl::PointXYZI lo, hi;
  pcl::getMinMax3D(c.centres, lo, hi);
  const cv::Mat mask = labelalg::makeTallWallMask(grid, c.centres, c.fine, c.coarse, stats, hi.z);
  const int cell = cellOfCentre(grid, 0);
  // Cells are numbered row by row: with 5 columns, cell 7 is row 1, column 2.
  return mask.at<std::uint8_t>(cell / grid.cols, cell % grid.cols) == 255;
}

// Cell A (centre 0 on) at the origin; a single upward centre at z = 4.5
// gives the levels 4.5 and 3.5.
CraftedCentres cellUnderLevels(int wallsAt4, int uprightAt4) {
  // The upward centre at 4.5 counts too. (99, 0) puts 100 centres above level 3.5 and (100, 0)
  // puts 101. (100, 149) makes 250 centres with a wall share of 100 / 250 = 0.4, and (99, 150)
  // gives 99 / 250 = 0.396.
  CraftedCentres c;
  c.add(wallsAt4, 0.1f, 0.1f, 4.0f, kWall_deg, kWall_deg).add(uprightAt4, 0.1f, 0.1f, 4.0f, kUp_deg, kUp_deg);
  return c.add(1, 0.1f, 0.1f, 4.5f, kUp_deg, kUp_deg);
}

// A blob of rows x cols pixels in a 20 x 20 mask, at row 5, column 5;
// cutCorner clears its first pixel.
cv::Mat blobMask(int rows, int cols, bool cutCorner = false) {
  cv::Mat m = cv::Mat::zeros(20, 20, CV_8UC1);
  // cv::Rect takes x, y, width, height, so the columns come before the rows. The widest blob, 9
  // columns, reaches column 13 and after dilation column 14, so the image border clips nothing.
  m(cv::Rect(5, 5, cols, rows)).setTo(255);
  if (cutCorner)
    m.at<std::uint8_t>(5, 5) = 0;
  return m;
}

struct BlobCase {
  const char* name;
  int rows, cols;
  bool cutCorner;
  double area;  // contour area of the dilated blob
  // The limit is inclusive: area 50 stays under limit 50, and 49 goes.
  double limit;
  bool kept;
};
// The dilation grows a rows x cols blob to (rows + 2) x (cols + 2) pixels,
// whose outer contour (through the pixel centres) has the area
// (rows + 1) (cols + 1); a cut corner takes half a pixel off.
const std::vector<BlobCase> kBlobCases = {
    {"wall blob of area 49", 6, 6, false, 49.0, 50.0, false},
    {"wall blob of area 50", 4, 9, false, 50.0, 50.0, true},
    {"body blob of area 19.5", 3, 4, true, 19.5, 20.0, false},
    {"body blob of area 20", 3, 4, false, 20.0, 20.0, true},
};

// Body mask of one pixel with the given density and wall values, under the
// given wall and ground masks.
bool isBody(int density, int wall, bool inWallMask = false, bool inGroundMask = false) {
  // The braces fill density first, then wall. The two are added with saturation: 200 + 100 has to
  // end at 255, while a sum wrapping at 256 would give 44 and fall under the threshold of 150.
  labelalg::CellImages images{cv::Mat(1, 1, CV_8UC1, cv::Scalar(density)), cv::Mat(1, 1, CV_8UC1, cv::Scalar(wall))};
  const cv::Mat wallMask(1, 1, CV_8UC1, cv::Scalar(inWallMask ? 255 : 0));
  const cv::Mat groundMask(1, 1, CV_8UC1, cv::Scalar(inGroundMask ? 255 : 0));
  return labelalg::makeBodyMask(images, wallMask, groundMask).at<std::uint8_t>(0, 0) == 255;
}

// The density and wall images of crafted centres.
labelalg::CellImages cellImagesOf(const CraftedCentres& c, labelalg::CellGrid* grid) {
  // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
  EXPECT_TRUE(labelalg::buildCellGrid(c.centres, 0.8f, grid));
  const labelalg::CellStatistics stats = labelalg::computeCellStatistics(*grid, c.centres, c.fine, kVertical);
  // The density divisor is half the largest cell count, in integer division: 11 centres give 5.
  // The wall image is divided by the largest wall count itself.
  return labelalg::makeCellImages(stats, stats.maxCount / 2, stats.maxWallCount);
}

// The centre must be in the grid; the -1 that cellOfCentre gives for a missing one is no valid
// pixel.
std::uint8_t pixelOfCentre(const cv::Mat& image, const labelalg::CellGrid& grid, int centre) {
  const int cell = cellOfCentre(grid, centre);
  return image.at<std::uint8_t>(cell / grid.cols, cell % grid.cols);
}

// Four input points in two voxels: voxel 0 holds points 0 and 2, voxel 1
// point 1 (point 3 lies in no selected cell). Centre 0 is in a cell that
// both masks select, centre 1 in one that only the body mask selects.
bool bothMasksListTwice() {
  pcl::PointCloud<pcl::PointXYZI> input;
  for (int i = 0; i < 4; ++i) {
    pcl::PointXYZI p;
    p.x = static_cast<float>(i);
    // Intensities 0, 10, 20 and 30 let the check below tell that whole points are copied, not just
    // coordinates.
    p.intensity = static_cast<float>(10 * i);
    input.push_back(p);
  }
  labelalg::VoxelIndex voxels;
  voxels.centres.reset(new pcl::PointCloud<pcl::PointXYZI>);
  // The centres lie 1 apart in x, more than the cell size of 0.8, so they fall in different cells.
  voxels.centres->push_back(input[0]);
  voxels.centres->push_back(input[1]);
  voxels.voxels = {{0, 2}, {1}};
  labelalg::CellGrid grid;
  if (!labelalg::buildCellGrid(*voxels.centres, 0.8f, &grid))
    return false;
  cv::Mat wall = cv::Mat::zeros(grid.rows, grid.cols, CV_8UC1);
  cv::Mat body = wall.clone();
  const int a = cellOfCentre(grid, 0), b = cellOfCentre(grid, 1);
  wall.at<std::uint8_t>(a / grid.cols, a % grid.cols) = 255;
  body.at<std::uint8_t>(a / grid.cols, a % grid.cols) = 255;
  body.at<std::uint8_t>(b / grid.cols, b % grid.cols) = 255;
  pcl::PointCloud<pcl::PointXYZI> output;
  // The 9 must be gone afterwards: the list is replaced, not appended to.
  std::vector<int> indices = {9};
  labelalg::collectBuildingPoints(input, voxels, grid, wall, body, output, indices);
  // Cell a is in both masks and gives points 0 and 2 twice; cell b gives point 1 once. The order
  // is part of the comparison.
  const std::vector<int> want = {0, 2, 0, 2, 1};
  if (indices != want || output.size() != want.size())
    return false;
  for (std::size_t k = 0; k < want.size(); ++k)
    if (output[k].x != input[static_cast<std::size_t>(want[k])].x ||
        output[k].intensity != input[static_cast<std::size_t>(want[k])].intensity)
      return false;
  return output.width == want.size() && output.height == 1;
}

// A list as long as the input that is not its order.
bool fullLengthListIsFollowed() {
  pcl::PointCloud<pcl::PointXYZI> input;
  for (int i = 0; i < 3; ++i) {
    pcl::PointXYZI p;
    p.x = static_cast<float>(i);
    input.push_back(p);
  }
  pcl::PointCloud<pcl::PointXYZI> output;
  // Three entries for three points, but with 1 repeated and 2 left out. Taking equal lengths for a
  // copy of the whole cloud would give x = 0, 1, 2 in place of 1, 1, 0.
  labelalg::copyListedPoints(input, {1, 1, 0}, output);
  return output.size() == 3 && output[0].x == 1.0f && output[1].x == 1.0f && output[2].x == 0.0f;
}

TEST(BuildingExtraction, CellAndMaskRules) {
  // Static, so that the lambdas in the table can use it without a capture and stay convertible
  // like the others.
  static const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* rule;
    std::function<bool()> holds;
    bool expected;
  };
  // In the 2.0 m cases the 101 centres at 4.0 and 4.5 satisfy the level count, so the result hangs
  // on the 200 low wall centres: counted, they make a share of 200 / 301, otherwise 0. In the
  // cases with a top of 10.5, levels step down by 1 to 3.5, which separates cells topped at 3.4
  // and 3.6; the far centre sets the top without joining the cell.
  const std::vector<Case> cases = {
      // Tall walls: levels 4.5 and 3.5 unless said otherwise.
      {"100 centres above the level", [] { return tallWallMarksFirstCell(cellUnderLevels(99, 0)); }, false},
      {"101 centres above the level", [] { return tallWallMarksFirstCell(cellUnderLevels(100, 0)); }, true},
      {"wall share exactly 0.4", [] { return tallWallMarksFirstCell(cellUnderLevels(100, 149)); }, true},
      {"wall share under 0.4", [] { return tallWallMarksFirstCell(cellUnderLevels(99, 150)); }, false},
      {"wall centres at 2.0 m do not count",
       [] { return tallWallMarksFirstCell(cellUnderLevels(0, 100).add(200, 0.1f, 0.1f, 2.0f, kWall_deg, kWall_deg)); },
       false},
      {"wall centres just above 2.0 m count",
       [] { return tallWallMarksFirstCell(cellUnderLevels(0, 100).add(200, 0.1f, 0.1f, 2.05f, kWall_deg, kWall_deg)); },
       true},
      {"fine and coarse normals 30 degrees apart",
       [] { return tallWallMarksFirstCell(CraftedCentres().add(101, 0.1f, 0.1f, 4.0f, 100.0f, 70.0f).add(1, 0.1f, 0.1f, 4.5f, kUp_deg, kUp_deg)); },
       false},
      {"fine and coarse normals 29 degrees apart",
       [] { return tallWallMarksFirstCell(CraftedCentres().add(101, 0.1f, 0.1f, 4.0f, 100.0f, 71.0f).add(1, 0.1f, 0.1f, 4.5f, kUp_deg, kUp_deg)); },
       true},
      {"cell whose highest centre lies below the lowest level (3.5)",
       [] { return tallWallMarksFirstCell(CraftedCentres().add(200, 0.1f, 0.1f, 3.4f, kWall_deg, kWall_deg).add(1, 5.0f, 5.0f, 10.5f, kUp_deg, kUp_deg)); },
       false},
      {"the same cell just above the lowest level",
       [] { return tallWallMarksFirstCell(CraftedCentres().add(200, 0.1f, 0.1f, 3.6f, kWall_deg, kWall_deg).add(1, 5.0f, 5.0f, 10.5f, kUp_deg, kUp_deg)); },
       true},
      {"top below 3.0", [] { return tallWallMarksFirstCell(CraftedCentres().add(300, 0.1f, 0.1f, 2.9f, kWall_deg, kWall_deg)); }, false},
      // Past 2^25 a level less 1 rounds back to itself: the levels must
      // still end.
      {"top at 2^25 + 4",
       [] { return tallWallMarksFirstCell(CraftedCentres().add(200, 0.1f, 0.1f, 33554436.0f, kWall_deg, kWall_deg)); },
       false},
      // Mask cleaning.
      {"cleaning leaves its input", [] { const cv::Mat m = blobMask(6, 6); labelalg::cleanMask(m, 50.0); return cv::countNonZero(m) == 36; }, true},
      // Body threshold.
      {"body value 149", [] { return isBody(100, 49); }, false},
      {"body value 150", [] { return isBody(100, 50); }, true},
      {"body value saturating at 255", [] { return isBody(200, 100); }, true},
      {"body under the wall mask", [] { return isBody(200, 100, true, false); }, false},
      {"body under the ground mask", [] { return isBody(200, 100, false, true); }, false},
      // Cell images.
      {"every cell at most one centre: density image all 0",
       [] { labelalg::CellGrid g; CraftedCentres c; for (int k = 0; k < 5; ++k) c.add(1, 2.0f * k, 0.0f, 1.0f, kWall_deg, kWall_deg);
            // Centres 2.0 apart get a cell each, so the largest count is 1 and half of it is 0 in
            // integer division. The image must come out black despite that zero divisor.
            return cv::countNonZero(cellImagesOf(c, &g).density) == 0; },
       true},
      {"no wall normal: wall image all 0",
       [] { labelalg::CellGrid g; CraftedCentres c; c.add(50, 0.0f, 0.0f, 5.0f, kUp_deg, kUp_deg).add(50, 3.0f, 0.0f, 5.0f, 150.0f, 150.0f).add(5, 6.0f, 0.0f, 5.0f, nan, nan);
            // Upward, 150 degree and NaN normals all fail to count as wall, so the largest wall
            // count, the divisor, is 0.
            return cv::countNonZero(cellImagesOf(c, &g).wall) == 0; },
       true},
      {"density over N0 = 11 / 2 = 5: 4 centres give 204, 11 saturate",
       [] { labelalg::CellGrid g; CraftedCentres c; c.add(4, 0.0f, 0.0f, 1.0f, kUp_deg, kUp_deg).add(11, 3.0f, 0.0f, 1.0f, kUp_deg, kUp_deg);
            // 4 * 255 / 5 = 204, and 11 * 255 / 5 = 561 saturates to 255. Centre 4 is the first
            // one of the second group.
            const auto im = cellImagesOf(c, &g); return pixelOfCentre(im.density, g, 0) == 204 && pixelOfCentre(im.density, g, 4) == 255; },
       true},
      {"a cell of two centres has no density",
       [] { labelalg::CellGrid g; CraftedCentres c; c.add(2, 0.0f, 0.0f, 1.0f, kUp_deg, kUp_deg).add(11, 3.0f, 0.0f, 1.0f, kUp_deg, kUp_deg);
            // Division by 5 alone would give 2 * 255 / 5 = 102; the expected 0 shows that a count
            // of two is cut off separately.
            return pixelOfCentre(cellImagesOf(c, &g).density, g, 0) == 0; },
       true},
      {"wall image by the largest wall count: 2 of 3 give 170",
       [] { labelalg::CellGrid g; CraftedCentres c; c.add(2, 0.0f, 0.0f, 1.0f, kWall_deg, kWall_deg).add(3, 3.0f, 0.0f, 1.0f, kWall_deg, kWall_deg);
            // 2 * 255 / 3 = 170.
            return pixelOfCentre(cellImagesOf(c, &g).wall, g, 0) == 170; },
       true},
      // Points handed back.
      {"a cell in both masks gives its points twice", bothMasksListTwice, true},
      {"a list as long as the input is followed", fullLengthListIsFollowed, true},
  };
  // Non-fatal, so one broken rule does not hide the others; the rule text names the failing case.
  for (const Case& c : cases)
    EXPECT_EQ(c.holds(), c.expected) << c.rule;
  // The blobs whose areas the next test checks against python3-opencv.
  for (const BlobCase& b : kBlobCases)
    EXPECT_EQ(cv::countNonZero(labelalg::cleanMask(blobMask(b.rows, b.cols, b.cutCorner), b.limit)) > 0, b.kept) << b.name;
}

// Has Python's OpenCV measure the same blobs, so that the areas written in kBlobCases do not rest
// on the C++ code under test. One script handles the whole table and prints a line per blob.
TEST(BuildingExtraction, BlobAreasAgreeWithOpenCvPython) {
  ql_test::PythonOracle oracle;
  std::string script = "import numpy as np, cv2\nk = cv2.getStructuringElement(cv2.MORPH_RECT, (3, 3))\n";
  for (std::size_t n = 0; n < kBlobCases.size(); ++n) {
    const BlobCase& c = kBlobCases[n];
    const cv::Mat blob = blobMask(c.rows, c.cols, c.cutCorner);
    const std::string name = "blob" + std::to_string(n) + ".bin";
    // Writes the 400 pixels as raw bytes, row by row, which is what reshape(20, 20) expects. The
    // matrix comes from cv::Mat::zeros and has no gaps between rows. The temporary stream closes
    // at the end of the statement, so the file is complete before Python reads it.
    std::ofstream(oracle.path(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(blob.data), static_cast<std::streamsize>(blob.total()));
    script += "m = cv2.dilate(np.fromfile('" + name + "', dtype=np.uint8).reshape(20, 20), k)\n" +
              "cs, _ = cv2.findContours(m, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_SIMPLE)\n" +
              "print(len(cs), cv2.contourArea(cs[0]))\n";
  }
  ASSERT_EQ(oracle.run(script), 0) << oracle.log();
  std::istringstream lines(oracle.log());
  // The printed lines come in table order, so reading them in the same order pairs each with its
  // case.
  for (const BlobCase& c : kBlobCases) {
    SCOPED_TRACE(c.name);
    int contours = 0;
    double area = 0.0;
    ASSERT_TRUE(lines >> contours >> area) << oracle.log();
    // One contour means that cs[0] was the whole blob and not a fragment.
    EXPECT_EQ(contours, 1);
    // Exact comparison works because the areas are multiples of one half, which a double holds
    // exactly.
    EXPECT_EQ(area, c.area);
    // Checks the table against itself: the `kept` flag used in the previous test must follow from
    // area and limit.
    EXPECT_EQ(c.kept, area >= c.limit);
  }
}

TEST(BuildingExtraction, GridKeepsEveryCentreOffItsBorder) {
  struct Case {
    const char* name;
    float x0, y0, spanX, spanY;
  };
  // Far from the origin a float step is a few millimetres: the margin must
  // still hold after rounding.
  const std::vector<Case> cases = {{"one centre", 0.0f, 0.0f, 0.0f, 0.0f},
                                   {"spans of whole cells", 0.0f, 0.0f, 8.0f, 1.6f},
                                   {"negative corner", -37.3f, -2.05f, 12.7f, 0.3f},
                                   {"far from the origin", 51234.5f, -88421.2f, 63.1f, 17.9f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pcl::PointCloud<pcl::PointXYZI> centres;
    // An 11 x 11 lattice that includes both ends of each span. With a span of 0 all 121 centres
    // share one spot.
    for (int i = 0; i <= 10; ++i)
      for (int j = 0; j <= 10; ++j) {
        pcl::PointXYZI p;
        p.x = c.x0 + c.spanX * static_cast<float>(i) / 10.0f;
        p.y = c.y0 + c.spanY * static_cast<float>(j) / 10.0f;
        centres.push_back(p);
      }
    labelalg::CellGrid grid;
    ASSERT_TRUE(labelalg::buildCellGrid(centres, 0.8f, &grid));
    // No centre may be dropped, and the loop below would not notice a missing one.
    EXPECT_EQ(grid.members.size(), centres.size());
    for (int cell = 0; cell < grid.rows * grid.cols; ++cell) {
      if (grid.count(cell) == 0)
        continue;
      const int row = cell / grid.cols, col = cell % grid.cols;
      // The outermost ring of cells has to stay empty, so an occupied cell has neighbours on all
      // sides within the image.
      EXPECT_TRUE(row >= 1 && row <= grid.rows - 2 && col >= 1 && col <= grid.cols - 2) << row << " " << col;
      // Strictly ascending members also rule out a centre listed twice in a cell.
      for (int k = grid.start[cell] + 1; k < grid.start[cell + 1]; ++k)
        EXPECT_LT(grid.members[k - 1], grid.members[k]);
    }
  }
}

// First shows that the tall-wall mask is empty for a 2.5 m box, then that the full extraction
// still returns its walls, which leaves the body mask as their source.
TEST(BuildingExtraction, LowBuildingIsFoundByTheBodyMaskAlone) {
  const std::vector<CCVector3> points = building_test::boxOnGround(2.5f);
  pcl::PointCloud<pcl::PointXYZI>::Ptr input(new pcl::PointCloud<pcl::PointXYZI>);
  for (const CCVector3& p : points) {
    pcl::PointXYZI q;
    q.x = p.x;
    q.y = p.y;
    q.z = p.z;
    input->push_back(q);
  }
  const labelalg::VoxelIndex voxels = labelalg::buildVoxelIndex(input, 0.1f);
  pcl::PointXYZI lo, hi;
  pcl::getMinMax3D(*voxels.centres, lo, hi);
  // The rest of the test depends on this: from a top of 3.0 on, a level could be visited.
  ASSERT_LT(hi.z, 3.0f);
  labelalg::CellGrid grid;
  ASSERT_TRUE(labelalg::buildCellGrid(*voxels.centres, 0.8f, &grid));
  // With the top below 3.0 no level is visited, whatever the normals.
  pcl::PointCloud<pcl::Normal> walls(static_cast<std::uint32_t>(voxels.centres->size()), 1, pcl::Normal(1.0f, 0.0f, 0.0f));
  const labelalg::CellStatistics stats = labelalg::computeCellStatistics(grid, *voxels.centres, walls, kVertical);
  // Every normal is horizontal and fine equals coarse, the most favourable input for a tall wall,
  // and still no cell is marked.
  EXPECT_EQ(cv::countNonZero(labelalg::makeTallWallMask(grid, *voxels.centres, walls, walls, stats, hi.z)), 0);

  // Starts as a null pointer; the extraction has to allocate the cloud itself.
  pcl::PointCloud<pcl::PointXYZI>::Ptr output;
  std::vector<int> list;
  ASSERT_TRUE(labelalg::extractBuildingPoints(input, 0.1f, 0.8f, output, list));
  ASSERT_TRUE(output);
  EXPECT_EQ(output->size(), list.size());
  // Each wall point once (no cell of an empty wall mask is listed twice).
  std::vector<int> times(points.size(), 0);
  for (int i : list)
    ++times[static_cast<std::size_t>(i)];
  for (std::size_t i = 0; i < points.size(); ++i) {
    ASSERT_LE(times[i], 1) << i;
    // Points at or below 0.5 may be ground, which can be listed or not, so for them just the upper
    // bound of one applies.
    if (points[i].z > 0.5f)
      ASSERT_EQ(times[i], 1) << "wall point " << i;
  }
}

// Checks the voxel lists as a partition: each finite point is in one list, within half a voxel of
// its centre, and the NaN point is in none.
TEST(BuildingExtraction, VoxelListsCoverTheFinitePointsOnce) {
  std::vector<CCVector3> points = building_test::boxOnGround(4.0f);
  pcl::PointCloud<pcl::PointXYZI>::Ptr input(new pcl::PointCloud<pcl::PointXYZI>);
  for (const CCVector3& p : points) {
    pcl::PointXYZI q;
    q.x = p.x;
    q.y = p.y;
    q.z = p.z;
    input->push_back(q);
  }
  (*input)[5].x = std::numeric_limits<float>::quiet_NaN();
  // PCL code may skip its finite checks on a cloud marked dense, so the flag has to go along with
  // the NaN.
  input->is_dense = false;
  const labelalg::VoxelIndex voxels = labelalg::buildVoxelIndex(input, 0.3f);
  // voxels[v] and centres[v] describe the same voxel, which the distance checks below rely on.
  ASSERT_EQ(voxels.voxels.size(), voxels.centres->size());
  std::vector<int> times(input->size(), 0);
  for (std::size_t v = 0; v < voxels.voxels.size(); ++v) {
    const pcl::PointXYZI& c = (*voxels.centres)[v];
    for (std::size_t k = 0; k < voxels.voxels[v].size(); ++k) {
      const int i = voxels.voxels[v][k];
      ++times[static_cast<std::size_t>(i)];
      // Input indices ascend strictly within a voxel, so a list cannot repeat a point.
      if (k > 0)
        ASSERT_LT(voxels.voxels[v][k - 1], i);
      const pcl::PointXYZI& p = (*input)[static_cast<std::size_t>(i)];
      // Half the edge of 0.3 is 0.15, plus a little room for float rounding. The bound holds for
      // the geometric centre of a voxel; a mean of its points could lie farther from some of them.
      ASSERT_LE(std::abs(p.x - c.x), 0.1501f);
      ASSERT_LE(std::abs(p.y - c.y), 0.1501f);
      ASSERT_LE(std::abs(p.z - c.z), 0.1501f);
    }
  }
  // Point 5 was made NaN above and must not be listed.
  for (std::size_t i = 0; i < input->size(); ++i)
    ASSERT_EQ(times[i], i == 5 ? 0 : 1) << i;
}

}  // namespace
