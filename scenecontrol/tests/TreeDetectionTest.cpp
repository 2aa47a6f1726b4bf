// Tree detection: the walk over the host's list, the density band and its
// histogram centres, the intermediates against pcl-tools, and empty inputs.
// The street figures are printed for the record, not gated.
#include "SceneControlLabelled.h"
#include "SceneControlMessageCapture.h"
#include "TreeDetection.h"
#include "scenecontrol/vkhobjectcontrol.h"
#include "vkGenericMesh.h"
#include "vkPointCloud.h"

#include <ql_test/RecordingTestSupport.h>
#include <ql_test/RunCommand.h>

#include <pcl/io/pcd_io.h>
#include <pcl/kdtree/kdtree_flann.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using KT::SceneControl::VKHObjectControl;
namespace trees = KT::SceneControl::trees;

// The street in the scan frame, coarse enough for a test: its points
// above the ground as the first set, every point as the second.
struct DetectStreet {
  trees::Cloud first, second, crowns;
  // The same points as first and second, added in the same order, so results from either form can
  // be compared index by index.
  std::unique_ptr<vkPointCloud> firstHost, secondHost;
};

// Built on the first call and shared by the tests that use it, since generating the scene is
// repeated work. It is handed out as const, so one test cannot change the input of another.
const DetectStreet& detectStreet() {
  static const DetectStreet street = [] {
    ql::survey::LabelledSceneOptions options;
    options.scene = "street";
    options.spacing_m = 0.3;
    const ql::survey::LabelledScene scene = scenecontrol_test::labelledScene(options);
    DetectStreet s;
    s.firstHost = std::make_unique<vkPointCloud>("above ground");
    s.secondHost = std::make_unique<vkPointCloud>("all");
    for (const ql::survey::LabelledPoint& p : scene.points) {
      // Positions are rounded to float once, and the host points are made from the rounded values.
      // Both forms therefore hold identical coordinates, which lets detectExpectSame ask for exact
      // equality.
      const pcl::PointXYZI q(static_cast<float>(p.position.x()), static_cast<float>(p.position.y()),
                             static_cast<float>(p.position.z()), 0.0f);
      if (p.code != ql::survey::truth_code::kGround) {
        s.first.push_back(q);
        s.firstHost->addPoint(CCVector3(q.x, q.y, q.z));
      }
      // Crown points are no input to the detection; they serve as the reference for the share of
      // band points near a crown.
      if (p.code == ql::survey::truth_code::kCrown)
        s.crowns.push_back(q);
      s.second.push_back(q);
      s.secondHost->addPoint(CCVector3(q.x, q.y, q.z));
    }
    return s;
  }();
  return street;
}

// Sorts by x, then y, then z, so two clouds can be compared without relying on the order in which
// their producers wrote the points.
std::vector<std::array<float, 3>> detectSorted(const trees::Cloud& cloud) {
  std::vector<std::array<float, 3>> rows;
  for (const pcl::PointXYZI& p : cloud.points)
    rows.push_back({p.x, p.y, p.z});
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Order matters here, unlike with detectSorted. A failed ASSERT leaves just this helper, so the
// calling test goes on; the size check comes first to keep the indexing in range.
void detectExpectSame(const trees::Cloud& expected, const vkPointCloud& cloud, const char* what) {
  ASSERT_EQ(expected.size(), cloud.size()) << what;
  for (unsigned k = 0; k < cloud.size(); ++k)
    ASSERT_EQ(CCVector3(expected[k].x, expected[k].y, expected[k].z), *cloud.getPoint(k)) << what << " " << k;
}

TEST(TreeDetection, HistogramCentresMoveToTheDenseBins) {
  std::vector<int> histogram(trees::kBandBins, 0);
  histogram[5] = 40;
  histogram[60] = 10;
  struct Case {
    int passes;
    int first, second;
  };
  // With no pass the centres stay at their starting bins, 100 and 200. In pass 1 both filled bins
  // are nearer to 100, so the first centre moves to (5 × 40 + 60 × 10) / 50 = 16 and the second,
  // left with nothing, drops to 0. In pass 2 bin 60 is nearer to 16 and bin 5 nearer to 0, which
  // gives 60 and 5. Further passes change nothing.
  for (const Case& c : {Case{0, 100, 200}, Case{1, 16, 0}, Case{2, 60, 5}, Case{100, 60, 5}}) {
    std::vector<Centor_info> centres = trees::clusterHistogramCentres(histogram, 2, c.passes);
    ASSERT_EQ(2u, centres.size());
    EXPECT_EQ(c.first, centres[0].index) << c.passes;
    EXPECT_EQ(c.second, centres[1].index) << c.passes;
    // The count is the weight of the bins a centre has taken, here the 10 of bin 60. The chosen
    // centre is the one at the higher bin, although the other weighs 40.
    if (c.passes == 100) {
      EXPECT_EQ(10.0f, centres[0].count);
      EXPECT_EQ(60, return_max_centor_index(centres));
    }
  }
}

// Clusters of coincident points, 10 m apart: a point of a cluster of n has
// n neighbours. The sizes put the higher centre at 60, so the band takes the
// clusters of 60 and 75 and leaves 30, 59 and 76.
TEST(TreeDetection, TheBandTakesThePointsFromTheHigherCentreUpFifteen) {
  trees::Cloud cloud;
  // The twenty clusters of 60 added below dominate the mean. Weighting each size by its number of
  // points gives 88682 / 1470, about 60.3, which agrees with the expected centre at 60.
  std::vector<int> sizes{30, 30, 59, 75, 76};
  sizes.insert(sizes.end(), 20, 60);
  // Intensity carries the size of the cluster, so a point found in the band can be traced back to
  // where it came from.
  for (std::size_t c = 0; c < sizes.size(); ++c)
    for (int i = 0; i < sizes[c]; ++i)
      cloud.push_back(pcl::PointXYZI(10.0f * static_cast<float>(c), 0.0f, 0.0f, static_cast<float>(sizes[c])));
  ::testing::internal::CaptureStdout();
  // The radius of 3 m is well below the 10 m spacing, so no neighbourhood reaches into another
  // cluster. A cluster of n in the band contributes n × (n + 1) entries: 3660 for a size of 60 and
  // 5700 for 75.
  const trees::Cloud::Ptr band = trees::extractDensityBand(cloud, 3.0f);
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ("> centor 0 is 60\n\r> centor 1 is 0\n\r", printed);
  // Each band point, then its cluster again.
  EXPECT_EQ(20u * 60 * 61 + 75 * 76, band->size());
  for (const pcl::PointXYZI& p : band->points)
    ASSERT_TRUE(p.intensity == 60.0f || p.intensity == 75.0f) << p.intensity;
  EXPECT_EQ(band->size(), band->width);
  EXPECT_EQ(1u, band->height);
}

TEST(TreeDetection, ABandPointComesBeforeItsNeighboursAndAgainAsTheFirstOfThem) {
  trees::Cloud cloud;
  for (float x : {0.0f, 1.0f, 2.5f})
    cloud.push_back(pcl::PointXYZI(x, 0.0f, 0.0f, 0.0f));
  ::testing::internal::CaptureStdout();
  const trees::Cloud::Ptr band = trees::extractDensityBand(cloud, 3.0f);
  ::testing::internal::GetCapturedStdout();
  // Three groups of four: the point itself, then its neighbours by rising distance, beginning with
  // itself at distance 0. For x = 1 that is 1, then 1, 0 and 2.5, at distances 0, 1 and 1.5.
  const std::vector<float> xs{0, 0, 1, 2.5f, 1, 1, 0, 2.5f, 2.5f, 2.5f, 1, 0};
  ASSERT_EQ(xs.size(), band->size());
  for (std::size_t k = 0; k < xs.size(); ++k)
    EXPECT_EQ(xs[k], (*band)[k].x) << k;
}

TEST(TreeDetection, NearAndFarPointSetsKeepTheirOrder) {
  trees::Cloud source, reference;
  for (float x : {0.0f, 5.0f, 0.5f, 9.0f})
    source.push_back(pcl::PointXYZI(x, 0, 0, 0));
  for (float x : {0.2f, 0.3f, 8.5f})
    reference.push_back(pcl::PointXYZI(x, 0, 0, 0));
  // Within 1 m, the points at 0 and 0.5 each have two reference points, 0.2 and 0.3; 9 has one,
  // 8.5; 5 has none. A minimum of 1 thus keeps three points and a minimum of 2 drops the one at 9.
  const std::vector<std::pair<int, std::vector<float>>> keeps{{1, {0.0f, 0.5f, 9.0f}}, {2, {0.0f, 0.5f}}};
  for (const auto& [minimum, xs] : keeps) {
    const trees::Cloud::Ptr kept = trees::keepPointsNear(source, reference, 1.0f, minimum);
    ASSERT_EQ(xs.size(), kept->size()) << minimum;
    for (std::size_t k = 0; k < xs.size(); ++k)
      EXPECT_EQ(xs[k], (*kept)[k].x) << minimum;
  }
  const trees::Cloud::Ptr far = trees::removePointsNear(source, reference, 1.0f);
  ASSERT_EQ(1u, far->size());
  EXPECT_EQ(5.0f, (*far)[0].x);
  // Against an empty reference nothing is near.
  EXPECT_EQ(0u, trees::keepPointsNear(source, trees::Cloud(), 1.0f, 1)->size());
  EXPECT_EQ(source.size(), trees::removePointsNear(source, trees::Cloud(), 1.0f)->size());
  // The source's four points come first, so index 4 is the first reference point.
  const trees::Cloud::Ptr both = trees::concatenateClouds(source, reference);
  ASSERT_EQ(7u, both->size());
  EXPECT_EQ(0.2f, (*both)[4].x);
}

TEST(TreeDetection, TheWalkTakesTheFirstTwoPointCloudsOfTheList) {
  const DetectStreet& street = detectStreet();
  // Running the pipeline directly gives the expected clouds for the calls through the control
  // below.
  trees::TreeDetectionStages stages;
  ::testing::internal::CaptureStdout();
  trees::runTreeDetectionPipeline(street.first, street.second, trees::TreeDetectionSettings(), &stages);
  ::testing::internal::GetCapturedStdout();
  // If the second set added nothing, the two-cloud comparison would say little about whether that
  // set was used.
  ASSERT_GT(stages.added->size(), 0u);

  vkHObject held("held");
  VKHObjectControl control(&held);
  vkPointCloud vertices("vertices");
  vertices.addPoint(CCVector3(-50, -50, 0));
  vkMesh mesh(&vertices, "mesh");
  vkPointCloud unused("unused");
  // This point and the mesh vertex lie far from one another, as markers for list entries that must
  // not influence the result.
  unused.addPoint(CCVector3(1000, 1000, 1000));
  scenecontrol_test::QtMessageCapture capture;
  ::testing::internal::CaptureStdout();
  // The mesh and the null entry come before the clouds and must not use up one of the two places;
  // the third cloud must be ignored.
  const std::shared_ptr<vkPointCloud> result =
      control.detectTrees({&mesh, nullptr, street.firstHost.get(), street.secondHost.get(), &unused});
  const std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_NE(nullptr, result);
  EXPECT_EQ("res_tree", result->getName());
  EXPECT_EQ(0, result->getPointSize());
  detectExpectSame(*stages.output, *result, "two clouds");
  EXPECT_NE(std::string::npos, printed.find("> 1\n\r"));
  const QStringList texts{"Start performing feature extraction!", "perform algorithmic feature extraction!",
                          "feature algorithm extraction completed!", "algorithm execution ends!"};
  // Equal sizes rule out extra messages and keep the indexing below in range.
  ASSERT_EQ(static_cast<std::size_t>(texts.size()), capture.entries().size());
  for (int k = 0; k < texts.size(); ++k)
    EXPECT_EQ(texts[k], capture.entries()[static_cast<std::size_t>(k)].text);

  // One cloud: no second set, the result is A.
  ::testing::internal::CaptureStdout();
  const std::shared_ptr<vkPointCloud> single = control.detectTrees({&mesh, street.firstHost.get()});
  ::testing::internal::GetCapturedStdout();
  detectExpectSame(*stages.trees, *single, "one cloud");
}

// The intermediates against pcl-tools on the same clouds, and the figures
// of the street.
TEST(TreeDetection, VoxelsAndOutlierRemovalAgreeWithPclTools) {
  const DetectStreet& street = detectStreet();
  trees::TreeDetectionStages stages;
  ::testing::internal::CaptureStdout();
  trees::runTreeDetectionPipeline(street.first, street.second, trees::TreeDetectionSettings(), &stages);
  ::testing::internal::GetCapturedStdout();

  test_support::TempDir dir("tree_detection");
  ASSERT_EQ(0, pcl::io::savePCDFileBinary(dir.file("first.pcd"), street.first));
  // The tool gets the pipeline's own intermediate cloud, so this comparison tests the outlier step
  // alone and not the steps before it.
  ASSERT_EQ(0, pcl::io::savePCDFileBinary(dir.file("remaining.pcd"), *stages.remaining));
  ql_test::CommandResult run =
      ql_test::runCommand({"pcl_voxel_grid", dir.file("first.pcd"), dir.file("voxels.pcd"), "-leaf", "1,1,1"});
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  run = ql_test::runCommand({"pcl_outlier_removal", dir.file("remaining.pcd"), dir.file("filtered.pcd"), "-method",
                             "statistical", "-mean_k", "15", "-std_dev_mul", "1.0"});
  ASSERT_EQ(0, run.exitCode) << run.out << run.err;
  trees::Cloud voxels, filtered;
  ASSERT_EQ(0, pcl::io::loadPCDFile(dir.file("voxels.pcd"), voxels));
  ASSERT_EQ(0, pcl::io::loadPCDFile(dir.file("filtered.pcd"), filtered));
  // Both sides are sorted because the order of the voxels is not part of the check; the
  // coordinates may differ by 1e-5.
  const auto mine = detectSorted(*stages.voxels);
  const auto theirs = detectSorted(voxels);
  ASSERT_EQ(theirs.size(), mine.size());
  for (std::size_t k = 0; k < mine.size(); ++k)
    for (int c = 0; c < 3; ++c)
      ASSERT_NEAR(theirs[k][static_cast<std::size_t>(c)], mine[k][static_cast<std::size_t>(c)], 1e-5) << k;
  // For the outlier filter the number of surviving points is compared, not their coordinates.
  EXPECT_EQ(filtered.size(), stages.firstFiltered->size());

  pcl::KdTreeFLANN<pcl::PointXYZI> crowns;
  crowns.setInputCloud(street.crowns.makeShared());
  std::size_t nearCrown = 0;
  std::vector<int> idx;
  std::vector<float> dist;
  // The limit of one neighbour lets the search stop early, as it matters just whether a crown
  // point lies within 1 m.
  for (const pcl::PointXYZI& p : stages.band->points)
    nearCrown += crowns.radiusSearch(p, 1.0, idx, dist, 1) > 0 ? 1 : 0;
  // An empty band prints 0 % instead of dividing by zero.
  std::printf(
      "street (%zu points above ground, %zu in all): B %zu (%.1f %% within 1 m of a crown point), C %zu, "
      "R1 %zu, L1 %zu, D %zu, result %zu\n",
      street.first.size(), street.second.size(), stages.band->size(),
      stages.band->empty() ? 0.0 : 100.0 * static_cast<double>(nearCrown) / static_cast<double>(stages.band->size()),
      stages.taken->size(), stages.firstFiltered->size(), stages.secondFiltered->size(), stages.added->size(),
      stages.output->size());
}

TEST(TreeDetection, EmptySetsGiveAnEmptyOrPartialResult) {
  vkHObject held("held");
  VKHObjectControl control(&held);
  vkPointCloud empty("empty");
  vkPointCloud few("few");
  for (int i = 0; i < 20; ++i)
    few.addPoint(CCVector3(0.1f * static_cast<float>(i), 0.0f, 0.05f * static_cast<float>(i % 3)));
  // The lists place an empty cloud alone, first and second, and include a list without entries;
  // each must still give a named result, not null.
  const std::vector<std::vector<vkHObject*>> lists{{}, {&empty}, {&empty, &few}, {&few, &empty}, {&few}};
  for (const std::vector<vkHObject*>& list : lists) {
    ::testing::internal::CaptureStdout();
    const std::shared_ptr<vkPointCloud> result = control.detectTrees(list);
    ::testing::internal::GetCapturedStdout();
    ASSERT_NE(nullptr, result) << list.size();
    EXPECT_EQ("res_tree", result->getName());
  }
  // Capturing starts after the loop, so the two lines counted below belong to the refused call
  // alone.
  scenecontrol_test::QtMessageCapture capture;
  // A control without an object refuses even a usable list, in contrast to the empty lists above,
  // which give a cloud.
  EXPECT_EQ(nullptr, VKHObjectControl(nullptr).detectTrees({&few}));
  ASSERT_EQ(2u, capture.entries().size());
  EXPECT_EQ("hobject is nullptr or source list pointcloud is empty!", capture.entries()[1].text);
}

}  // namespace
