/*
 * Checks that PCD frames load into the mapper's point type and that its scan record shares its
 * clouds when copied. One test writes a synthetic capture, decodes it to PCD files and reads the
 * first frame three ways: raw fields, the mapper's type and the SDK's type. Another loads a
 * handwritten file that lacks a field, and the last needs no files at all.
 */
#include "input/qlslam_records.h"

#include <gtest/gtest.h>

#include <pcl/PCLPointCloud2.h>
#include <pcl/io/pcd_io.h>

#include <filesystem>
#include <string>

#include "platform_lidar_sdk/PointXYZIT.h"
#include "platform_lidar_sdk_testkit/XtCaptureWriter.h"
#include "ql_fileworker/Qlslam_data_tool.h"
#include "ql_test/RecordingTestSupport.h"

namespace {

using ql::qlslam_mapper::PointXYZIRT;

// The datatype of a PCD field; 0 when the file has no such field.
int recordsFieldType(const pcl::PCLPointCloud2& blob, const std::string& name) {
  for (const pcl::PCLPointField& f : blob.fields)
    if (f.name == name) return f.datatype;
  // PCL's datatype codes start at 1, so a missing field can never pass for FLOAT64 or UINT16.
  return 0;
}

}  // namespace

// The recording decoder's frames carry "timestamp" as a 64-bit float and
// "ring" as a 16-bit unsigned; read by name into PointXYZIRT they hold what
// the LiDAR SDK's own point type reads from the same file.
TEST(QlslamRecords, DecoderFrameMapsByNameOntoPointXYZIRT) {
  test_support::TempDir dir("frames");
  ql::lidar::testkit::XtScene scene;
  scene.frames = 3;
  scene.firings_per_frame = 40;
  std::string error;
  const std::string pcap = dir.file("c.pcap");
  ASSERT_TRUE(ql::lidar::testkit::writeXtCapture(pcap, scene, nullptr, &error)) << error;
  std::filesystem::create_directories(dir.path / "pcd");
  std::filesystem::create_directories(dir.path / "task");
  ql::fileworker::Qlslam_data_tool tool;
  tool.indexReset();
  tool.setPcdPath(dir.file("pcd") + "/");
  // Holds back what the decoder prints; gtest allows one stdout capture at a time, so it must be
  // ended before another starts.
  testing::internal::CaptureStdout();
  EXPECT_EQ(tool.pcap2pcd(pcap, dir.file("task") + "/", "", "16"), 1);
  testing::internal::GetCapturedStdout();
  tool.indexReset();

  const std::string frame = dir.file("pcd/1.pcd");
  pcl::PCLPointCloud2 blob;
  ASSERT_EQ(pcl::io::loadPCDFile(frame, blob), 0);
  // The blob keeps the types as stored in the file. PCL fills a struct member only when both name
  // and datatype match, so another type here would leave the member unread.
  EXPECT_EQ(recordsFieldType(blob, "timestamp"), pcl::PCLPointField::FLOAT64);
  EXPECT_EQ(recordsFieldType(blob, "ring"), pcl::PCLPointField::UINT16);

  pcl::PointCloud<PointXYZIRT> cloud;
  pcl::PointCloud<PointXYZIT> sdk;
  ASSERT_EQ(pcl::io::loadPCDFile(frame, cloud), 0);
  ASSERT_EQ(pcl::io::loadPCDFile(frame, sdk), 0);
  // An empty cloud would let the loop pass without comparing a point and make cloud[0] invalid.
  ASSERT_GT(cloud.size(), 0u);
  ASSERT_EQ(cloud.size(), sdk.size());
  bool rings_differ = false;
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cloud[i].x, sdk[i].x);
    EXPECT_EQ(cloud[i].y, sdk[i].y);
    EXPECT_EQ(cloud[i].z, sdk[i].z);
    EXPECT_EQ(cloud[i].intensity, sdk[i].intensity);
    EXPECT_EQ(cloud[i].ring, sdk[i].ring);
    EXPECT_EQ(cloud[i].timestamp, sdk[i].timestamp);
    // Equality alone would also hold if both types read ring as 0 throughout; one ring unlike the
    // first point's rules that out.
    rings_differ = rings_differ || cloud[i].ring != cloud[0].ring;
  }
  EXPECT_TRUE(rings_differ) << "a frame covers several laser lines";
  EXPECT_GT(cloud[0].timestamp, 1.7e9);  // absolute seconds
}

TEST(QlslamRecords, FrameWithoutRingStillLoads) {
  test_support::TempDir dir("no_ring");
  test_support::writeBytes(dir.file("f.pcd"),
                           "# .PCD v0.7\nVERSION 0.7\nFIELDS x y z intensity timestamp\nSIZE 4 4 4 4 8\n"
                           "TYPE F F F F F\nCOUNT 1 1 1 1 1\nWIDTH 2\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\n"
                           "POINTS 2\nDATA ascii\n1 2 3 7 1797465600.25\n-4 5.5 6 9 1797465600.5\n");
  pcl::PointCloud<PointXYZIRT> cloud;
  ASSERT_EQ(pcl::io::loadPCDFile(dir.file("f.pcd"), cloud), 0);
  ASSERT_EQ(cloud.size(), 2u);
  EXPECT_EQ(cloud[1].x, -4.0f);
  EXPECT_EQ(cloud[1].y, 5.5f);
  EXPECT_EQ(cloud[1].intensity, 9.0f);
  // Needs a double: floats near 1.8e9 lie 128 apart, so the .5 would be lost.
  EXPECT_EQ(cloud[1].timestamp, 1797465600.5);
}

TEST(QlslamRecords, CloudInfoCopySharesItsThreeClouds) {
  ql::qlslam_mapper::Cloud_Info info;
  ASSERT_TRUE(info.cloudSpare && info.cloudNear && info.cloudFar);
  EXPECT_NE(info.cloudSpare, info.cloudNear);
  EXPECT_NE(info.cloudNear, info.cloudFar);
  EXPECT_TRUE(info.cloudNear->empty());
  EXPECT_EQ(info.scanTime, 0.0);
  EXPECT_FALSE(info.scanValid || info.gpsAvailable || info.reservedValid);

  info.scanTime = 12.5;
  const ql::qlslam_mapper::Cloud_Info copy = info;
  EXPECT_EQ(copy.cloudSpare, info.cloudSpare);
  EXPECT_EQ(copy.cloudNear, info.cloudNear);
  EXPECT_EQ(copy.cloudFar, info.cloudFar);
  EXPECT_EQ(copy.scanTime, 12.5);
  // Added after the copy was made, so a size of 1 there proves shared ownership rather than equal
  // contents.
  info.cloudNear->push_back(pcl::PointXYZI(1.0f));
  EXPECT_EQ(copy.cloudNear->size(), 1u);
}
