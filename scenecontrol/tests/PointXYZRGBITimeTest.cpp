/*
 * Pins down the memory layout of the point type and shows that PCL's generic code can work with
 * it. The tests go from raw bytes to the generic field list, then through a binary PCD file to the
 * external pcl_pcd2ply tool and back, and end with a rigid transform. The offsets checked first
 * are the ones the later tests rely on, so a changed member order shows up in several places. The
 * file test needs the PCL command line tools and a writable temporary directory.
 */
#include "scenecontrol/PointXYZRGBITime.h"
#include "scenecontrol/PointXYZRGBITimeTransforms.h"

#include <ql_test/RunCommand.h>

#include <pcl/conversions.h>
#include <pcl/io/pcd_io.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

PointXYZRGBITime timedPoint(float x, float y, float z, unsigned char r, unsigned char g, unsigned char b,
                            float intensity, float gpsTime) {
  // The fourth coordinate and the alpha byte are not set here, so they keep what the constructor
  // gives them; the tests below expect 0 for both.
  PointXYZRGBITime p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.r = r;
  p.g = g;
  p.b = b;
  p.intensity = intensity;
  p.gpsTime = gpsTime;
  return p;
}

TEST(PointXYZRGBITime, LayoutAndZeroFill) {
  EXPECT_EQ(sizeof(PointXYZRGBITime), 32u);
  EXPECT_EQ(alignof(PointXYZRGBITime), 16u);
  EXPECT_EQ(offsetof(PointXYZRGBITime, x), 0u);
  EXPECT_EQ(offsetof(PointXYZRGBITime, y), 4u);
  EXPECT_EQ(offsetof(PointXYZRGBITime, z), 8u);
  EXPECT_EQ(offsetof(PointXYZRGBITime, rgb), 16u);
  EXPECT_EQ(offsetof(PointXYZRGBITime, intensity), 20u);
  EXPECT_EQ(offsetof(PointXYZRGBITime, gpsTime), 24u);

  // A new point is zero bytes throughout, padding included.
  alignas(16) unsigned char raw[sizeof(PointXYZRGBITime)];
  // The non-zero fill makes a byte that the constructor leaves alone show up as 0xAB.
  std::memset(raw, 0xAB, sizeof(raw));
  // Without parentheses the language does no zeroing of its own, so the zeros must come from the
  // type's constructor.
  auto* p = new (raw) PointXYZRGBITime;
  for (unsigned char byte : raw)
    EXPECT_EQ(byte, 0);
  // Placement new took no memory, so the destructor is called by hand and nothing is deleted.
  p->~PointXYZRGBITime();

  // Colour bytes: 16 blue, 17 green, 18 red, 19 alpha.
  const PointXYZRGBITime q = timedPoint(0, 0, 0, 0x11, 0x22, 0x33, 0, 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&q);
  EXPECT_EQ(bytes[16], 0x33);
  EXPECT_EQ(bytes[17], 0x22);
  EXPECT_EQ(bytes[18], 0x11);
  EXPECT_EQ(bytes[19], 0x00);
}

TEST(PointXYZRGBITime, GenericCloudHasTheSixFields) {
  pcl::PointCloud<PointXYZRGBITime> cloud;
  cloud.push_back(timedPoint(1, 2, 3, 10, 20, 30, 0.5f, 12.25f));
  cloud.push_back(timedPoint(4, 5, 6, 40, 50, 60, 1.5f, 13.5f));
  cloud.is_dense = true;
  cloud.header.frame_id = "map";
  pcl::PCLPointCloud2 generic;
  pcl::toPCLPointCloud2(cloud, generic);
  struct Field {
    const char* name;
    unsigned offset;
  };
  const Field expected[] = {{"x", 0}, {"y", 4}, {"z", 8}, {"rgb", 16}, {"intensity", 20}, {"gpsTime", 24}};
  ASSERT_EQ(generic.fields.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(generic.fields[i].name, expected[i].name);
    EXPECT_EQ(generic.fields[i].offset, expected[i].offset);
    EXPECT_EQ(generic.fields[i].datatype, pcl::PCLPointField::FLOAT32);
    EXPECT_EQ(generic.fields[i].count, 1u);
  }
  EXPECT_EQ(generic.point_step, 32u);
  // One row holds both points: 2 × 32 bytes, padding included.
  EXPECT_EQ(generic.row_step, 64u);
  EXPECT_EQ(generic.width, 2u);
  EXPECT_EQ(generic.height, 1u);
  EXPECT_TRUE(generic.is_dense);
  EXPECT_EQ(generic.header.frame_id, "map");
}

TEST(PointXYZRGBITime, BinaryPcdOpensInPcd2Ply) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "scenecontrol_pcd2ply";
  // A failed ASSERT leaves the test before the cleanup at its end, so files of an earlier run may
  // still be here.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  pcl::PointCloud<PointXYZRGBITime> cloud;
  cloud.push_back(timedPoint(1, 2, 3, 10, 20, 30, 0.5f, 12.25f));
  cloud.push_back(timedPoint(-4, 5, 6, 40, 50, 60, 1.5f, 13.5f));
  const std::string pcd = (dir / "frame.pcd").string();
  const std::string ply = (dir / "frame.ply").string();
  ASSERT_EQ(pcl::io::savePCDFileBinary(pcd, cloud), 0);
  // Format 0 asks for ASCII PLY, which the text parsing below depends on.
  const ql_test::CommandResult run = ql_test::runCommand({"pcl_pcd2ply", "-format", "0", pcd, ply});
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::ifstream in(ply);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  // The marker is 11 characters long with its newline, so the vertex rows begin at end + 11.
  const std::size_t end = all.find("end_header\n");
  ASSERT_NE(end, std::string::npos) << all;
  const std::string header = all.substr(0, end);
  EXPECT_NE(header.find("element vertex 2\n"), std::string::npos) << header;
  // The vertex properties in field order; PLY spells the packed colour as
  // its three bytes.
  const std::string properties =
      "property float x\nproperty float y\nproperty float z\nproperty uchar red\nproperty uchar green\n"
      "property uchar blue\nproperty float intensity\nproperty float gpsTime\n";
  // Searching for the joined text also proves that the properties follow the element line
  // directly, with nothing between or out of order.
  EXPECT_NE(header.find("element vertex 2\n" + properties), std::string::npos) << header;
  // Each vertex row: x, y, z, the colour (PCL writes the packed colour of a
  // typed PCD as one number under the three byte properties), intensity and
  // gpsTime.
  std::istringstream rows(all.substr(end + 11));
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(rows, line));
    std::istringstream row(line);
    std::vector<float> values;
    // Extraction fails at the end of the line, which ends the loop, so the number of columns need
    // not be known beforehand.
    for (float v = 0; row >> v;)
      values.push_back(v);
    // Six is the least a row can have: three coordinates, one packed colour, intensity and
    // gpsTime.
    ASSERT_GE(values.size(), 6u) << line;
    EXPECT_EQ(values[0], cloud[i].x) << line;
    EXPECT_EQ(values[1], cloud[i].y) << line;
    EXPECT_EQ(values[2], cloud[i].z) << line;
    // Counting from the end finds the last two fields whether the colour takes one column or
    // three.
    EXPECT_EQ(values[values.size() - 2], cloud[i].intensity) << line;
    EXPECT_EQ(values[values.size() - 1], cloud[i].gpsTime) << line;
  }

  // PCL reads its own file back byte for byte in the six fields.
  pcl::PointCloud<PointXYZRGBITime> back;
  ASSERT_EQ(pcl::io::loadPCDFile(pcd, back), 0);
  ASSERT_EQ(back.size(), cloud.size());
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    // Twelve bytes cover x, y and z and leave out the fourth coordinate, which is not a stored
    // field.
    EXPECT_EQ(std::memcmp(back[i].data, cloud[i].data, 12), 0);
    // Starting at rgb, twelve bytes span offsets 16 to 27: rgb, intensity and gpsTime, without the
    // tail padding.
    EXPECT_EQ(std::memcmp(&back[i].rgb, &cloud[i].rgb, 12), 0);
  }
  std::filesystem::remove_all(dir);
}

TEST(PointXYZRGBITime, RigidTransformSetsTheFourthCoordinateAndKeepsTheRest) {
  pcl::PointCloud<PointXYZRGBITime> cloud;
  cloud.push_back(timedPoint(1, 0, 0, 10, 20, 30, 0.5f, 12.25f));
  cloud.push_back(timedPoint(0, 2, 0, 40, 50, 60, 1.5f, 13.5f));
  // The fourth coordinate starts at 0, so the 1 found later must have been written by the
  // transform.
  EXPECT_EQ(cloud[0].data[3], 0.0f);
  Eigen::Affine3f rigid = Eigen::Affine3f::Identity();
  // A quarter turn about z followed by the shift: (1, 0, 0) turns to (0, 1, 0) and lands on (10,
  // 1, 1); (0, 2, 0) turns to (-2, 0, 0) and lands on (8, 0, 1).
  rigid.rotate(Eigen::AngleAxisf(static_cast<float>(M_PI / 2), Eigen::Vector3f::UnitZ()));
  rigid.translation() << 10, 0, 1;
  pcl::PointCloud<PointXYZRGBITime> moved;
  pcl::transformPointCloud(cloud, moved, rigid);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_NEAR(moved[0].x, 10.0f, 1e-6f);
  EXPECT_NEAR(moved[0].y, 1.0f, 1e-6f);
  EXPECT_NEAR(moved[0].z, 1.0f, 1e-6f);
  EXPECT_NEAR(moved[1].x, 8.0f, 1e-6f);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(moved[i].data[3], 1.0f);
    // Comparing the colour as an integer checks its exact bits, with no floating-point rules
    // involved.
    EXPECT_EQ(moved[i].rgba, cloud[i].rgba);
    EXPECT_EQ(moved[i].intensity, cloud[i].intensity);
    EXPECT_EQ(moved[i].gpsTime, cloud[i].gpsTime);
  }
}

}  // namespace
