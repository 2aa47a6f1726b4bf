/*
 * Checks that the project's point types work with PCL: their memory layout and registered fields,
 * PCL's templated filters and search, and the files PCL writes. Both later tests use the six
 * points from two_clusters(), whose values and order give the expected numbers. The file test
 * needs an external command and is skipped where that is not installed.
 */
#include "wembo_refine/point_types.h"

#include <gtest/gtest.h>

#include <pcl/filters/voxel_grid.h>
#include <pcl/io/pcd_io.h>
#include <pcl/kdtree/kdtree_flann.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "InputTestSupport.h"

using input_test::ScratchDir;

TEST(PointTypes, PointXYZIKLayoutAndRegistration) {
  // The last field starts at byte 24 and ends at 28, and the 16-byte alignment rounds the size up
  // to 32.
  EXPECT_EQ(sizeof(PointXYZIK), 32u);
  EXPECT_EQ(alignof(PointXYZIK), 16u);
  const auto fields = pcl::getFields<PointXYZIK>();
  struct Expect {
    const char* name;
    std::uint32_t offset;
    std::uint8_t datatype;
  };
  // z ends at byte 12 but intensity starts at 16, because x, y and z fill a padded 16-byte block.
  const Expect expected[] = {
      {"x", 0, pcl::PCLPointField::FLOAT32},
      {"y", 4, pcl::PCLPointField::FLOAT32},
      {"z", 8, pcl::PCLPointField::FLOAT32},
      {"intensity", 16, pcl::PCLPointField::FLOAT32},
      {"time", 20, pcl::PCLPointField::FLOAT32},
      {"keyframe_index", 24, pcl::PCLPointField::INT32},
  };
  // Stops the test on a different count, so the loop cannot index past the six expected entries.
  ASSERT_EQ(fields.size(), 6u);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].name, expected[i].name);
    EXPECT_EQ(fields[i].offset, expected[i].offset) << expected[i].name;
    EXPECT_EQ(fields[i].datatype, expected[i].datatype) << expected[i].name;
    EXPECT_EQ(fields[i].count, 1u);
  }
  std::vector<pcl::PCLPointField> lookup;
  // The result is the position in the field list, so the last of six fields gives 5 and an
  // unregistered name gives -1.
  EXPECT_EQ(pcl::getFieldIndex<PointXYZIK>("keyframe_index", lookup), 5);
  EXPECT_EQ(pcl::getFieldIndex<PointXYZIK>("ring", lookup), -1);

  EXPECT_EQ(offsetof(PointXYZIRT, intensity), 16u);
  EXPECT_EQ(offsetof(PointXYZIRT, ring), 20u);
  EXPECT_EQ(offsetof(PointXYZIRT, timestamp), 24u);
  EXPECT_EQ(alignof(PointXYZIRT), 16u);
}

namespace {

// Builds four points with x from 0.1 to 0.4, then two near 5 with y at 5.2 and 5.4. With a leaf
// size of 1 each group falls into a single voxel. The order matters, since later checks expect the
// point at y 5.4 to have index 5.
pcl::PointCloud<PointXYZIK>::Ptr two_clusters() {
  pcl::PointCloud<PointXYZIK>::Ptr cloud(new pcl::PointCloud<PointXYZIK>);
  for (int i = 0; i < 4; ++i) {
    PointXYZIK p;
    p.x = 0.1f + 0.1f * i;
    p.y = 0.2f;
    p.z = 0.3f;
    p.intensity = 10.0f * i;
    p.time = 1.0f;
    p.keyframe_index = 3;
    cloud->push_back(p);
  }
  for (int i = 0; i < 2; ++i) {
    PointXYZIK p;
    p.x = 5.1f;
    p.y = 5.2f + 0.2f * i;
    p.z = 5.3f;
    p.intensity = 100.0f;
    p.time = 9.0f;
    p.keyframe_index = 8;
    cloud->push_back(p);
  }
  return cloud;
}

}  // namespace

TEST(PointTypes, VoxelGridAndKdTreeRunOnPointXYZIK) {
  auto cloud = two_clusters();
  pcl::VoxelGrid<PointXYZIK> grid;
  grid.setInputCloud(cloud);
  grid.setLeafSize(1.0f, 1.0f, 1.0f);
  pcl::PointCloud<PointXYZIK> out;
  grid.filter(out);
  ASSERT_EQ(out.size(), 2u);
  // PCL's centroid averages the position and the intensity; it has no
  // accumulator for time and keyframe_index, which come out as 0.
  const PointXYZIK& near = out[0].x < 1.0f ? out[0] : out[1];
  // The mean of 0.1, 0.2, 0.3 and 0.4 is 0.25, and the intensities 0, 10, 20 and 30 average to 15.
  EXPECT_NEAR(near.x, 0.25f, 1e-6);
  EXPECT_NEAR(near.y, 0.2f, 1e-6);
  EXPECT_NEAR(near.intensity, 15.0f, 1e-5);

  // Filtering on the "time" field proves the field is looked up by name.
  pcl::VoxelGrid<PointXYZIK> by_time;
  by_time.setInputCloud(cloud);
  by_time.setLeafSize(1.0f, 1.0f, 1.0f);
  by_time.setFilterFieldName("time");
  // Keeps the two points with time 9 and drops the four with time 1, leaving one voxel whose mean
  // y is (5.2 + 5.4) / 2 = 5.3.
  by_time.setFilterLimits(5.0, 10.0);
  pcl::PointCloud<PointXYZIK> late;
  by_time.filter(late);
  ASSERT_EQ(late.size(), 1u);
  EXPECT_NEAR(late[0].y, 5.3f, 1e-5);

  pcl::KdTreeFLANN<PointXYZIK> tree;
  tree.setInputCloud(cloud);
  PointXYZIK query;
  query.x = 5.0f;
  query.y = 5.45f;
  query.z = 5.3f;
  std::vector<int> indices;
  std::vector<float> distances;
  ASSERT_EQ(tree.nearestKSearch(query, 1, indices, distances), 1);
  EXPECT_EQ(indices[0], 5);
  // FLANN returns squared distances: 0.1 in x and 0.05 in y give 0.01 + 0.0025. The point at y 5.2
  // would give 0.0725.
  EXPECT_NEAR(distances[0], 0.01f + 0.0025f, 1e-5);
}

TEST(PointTypes, BinaryPcdOpensWithPclTools) {
  if (std::system("command -v pcl_convert_pcd_ascii_binary >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "pcl-tools not installed";
  ScratchDir dir;
  auto cloud = two_clusters();
  const std::string binary = (dir.path() / "keyframes.pcd").string();
  const std::string ascii = (dir.path() / "keyframes_ascii.pcd").string();
  ASSERT_EQ(pcl::io::savePCDFileBinary(binary, *cloud), 0);
  // The final argument 0 asks the tool for ASCII output, which the lines below can parse as text.
  const std::string cmd = "pcl_convert_pcd_ascii_binary '" + binary + "' '" + ascii + "' 0 >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(ascii);
  std::string line;
  std::vector<std::string> data;
  std::string fields;
  bool in_data = false;
  while (std::getline(in, line)) {
    if (line.rfind("FIELDS", 0) == 0)
      fields = line;
    // Tested before the DATA line switches the flag on, so that header line is not stored as a
    // point.
    if (in_data)
      data.push_back(line);
    if (line.rfind("DATA", 0) == 0)
      in_data = true;
  }
  // Only the registered fields may appear; the padding bytes of the struct must not show up as
  // extra columns.
  EXPECT_EQ(fields, "FIELDS x y z intensity time keyframe_index");
  ASSERT_EQ(data.size(), 6u);
  // Row 5 is the second point of the far group, with y 5.4, time 9 and index 8, so it shows that
  // the fields after the padding survive the conversion.
  std::istringstream last(data[5]);
  double x, y, z, intensity, time;
  int keyframe;
  last >> x >> y >> z >> intensity >> time >> keyframe;
  EXPECT_NEAR(y, 5.4, 1e-5);
  EXPECT_NEAR(time, 9.0, 1e-6);
  EXPECT_EQ(keyframe, 8);
}
