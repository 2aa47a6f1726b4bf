// The PCD frame reader against clouds written as text and converted by
// pcl-tools into binary and compressed binary files.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "QlslamMessageCapture.h"
#include "input/qlslam_records.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/RunCommand.h"
#include "util/PcdFrameReader.h"

namespace pcdreader_test {

using FramePoint = ql::qlslam_mapper::PointXYZIRT;

// A text PCD of n points whose values are exact in their types.
std::string textFrame(int n, bool with_ring = true) {
  std::string s = "# .PCD v0.7 - Point Cloud Data file format\nVERSION 0.7\n";
  s += with_ring ? "FIELDS x y z intensity timestamp ring\nSIZE 4 4 4 4 8 2\nTYPE F F F F F U\nCOUNT 1 1 1 1 1 1\n"
                 : "FIELDS x y z intensity timestamp\nSIZE 4 4 4 4 8\nTYPE F F F F F\nCOUNT 1 1 1 1 1\n";
  s += "WIDTH " + std::to_string(n) + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " + std::to_string(n) +
       "\nDATA ascii\n";
  for (int i = 0; i < n; ++i) {
    s += std::to_string(i * 0.25) + " " + std::to_string(-i * 0.5) + " " + std::to_string(1.0 + i) + " " +
         std::to_string(i % 7) + " " + std::to_string(1797465600 + i) + ".125";
    if (with_ring) s += " " + std::to_string(i % 16);
    s += "\n";
  }
  return s;
}

// pcl_convert_pcd_ascii_binary with format 0 text, 1 binary, 2 compressed.
bool convertFrame(const std::string& in, const std::string& out, int format) {
  const ql_test::CommandResult r = ql_test::runCommand({"pcl_convert_pcd_ascii_binary", in, out, std::to_string(format)});
  return r.exitCode == 0 && std::filesystem::exists(out);
}

// One cloud in text, binary and compressed binary gives the same points,
// with every field mapped by name.
TEST(PcdFrameReader, TextBinaryAndCompressedLoadIdentically) {
  test_support::TempDir dir("pcd_reader");
  test_support::writeBytes(dir.file("text.pcd"), textFrame(300));
  ASSERT_TRUE(convertFrame(dir.file("text.pcd"), dir.file("binary.pcd"), 1));
  ASSERT_TRUE(convertFrame(dir.file("text.pcd"), dir.file("compressed.pcd"), 2));
  ASSERT_NE(test_support::readBytes(dir.file("binary.pcd")).find("DATA binary\n"), std::string::npos);
  ASSERT_NE(test_support::readBytes(dir.file("compressed.pcd")).find("DATA binary_compressed\n"), std::string::npos);

  std::vector<pcl::PointCloud<FramePoint>> clouds(3);
  const char* names[] = {"text.pcd", "binary.pcd", "compressed.pcd"};
  for (int k = 0; k < 3; ++k) ASSERT_EQ(ql::qlslam_mapper::loadPcdFrame(dir.file(names[k]), clouds[k]), 0) << names[k];
  ASSERT_EQ(clouds[0].size(), 300u);
  const FramePoint& p = clouds[0].points[9];
  EXPECT_EQ(p.x, 2.25f);
  EXPECT_EQ(p.y, -4.5f);
  EXPECT_EQ(p.z, 10.0f);
  EXPECT_EQ(p.intensity, 2.0f);
  EXPECT_EQ(p.timestamp, 1797465609.125);
  EXPECT_EQ(p.ring, 9);
  for (int k = 1; k < 3; ++k) {
    SCOPED_TRACE(names[k]);
    ASSERT_EQ(clouds[k].size(), clouds[0].size());
    for (std::size_t i = 0; i < clouds[0].size(); ++i) {
      const FramePoint& a = clouds[0].points[i];
      const FramePoint& b = clouds[k].points[i];
      ASSERT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.intensity == b.intensity &&
                  a.timestamp == b.timestamp && a.ring == b.ring)
          << i;
    }
  }
}

// Non-ASCII names load; a frame without "ring" loads with its other fields;
// a body read at an offset skips what precedes the header.
TEST(PcdFrameReader, NamesMissingRingAndOffset) {
  test_support::TempDir dir("pcd_reader_names");
  const std::filesystem::path folder = dir.path / std::filesystem::u8path(u8"帧目录 é");
  std::filesystem::create_directories(folder);
  const std::string name = (folder / std::filesystem::u8path(u8"第2帧.pcd")).u8string();
  test_support::writeBytes(dir.file("plain.pcd"), textFrame(20, false));
  ASSERT_TRUE(convertFrame(dir.file("plain.pcd"), name, 1));
  pcl::PointCloud<FramePoint> cloud;
  ASSERT_EQ(ql::qlslam_mapper::loadPcdFrame(name, cloud), 0);
  ASSERT_EQ(cloud.size(), 20u);
  EXPECT_EQ(cloud.points[4].z, 5.0f);
  EXPECT_EQ(cloud.points[4].timestamp, 1797465604.125);

  // The frame behind 17 bytes of something else, read at offset 17, gives
  // the same first and last points.
  for (const char* kind : {"text", "binary", "compressed"}) {
    SCOPED_TRACE(kind);
    test_support::writeBytes(dir.file("t.pcd"), textFrame(10));
    if (kind[0] != 't') ASSERT_TRUE(convertFrame(dir.file("t.pcd"), dir.file("t2.pcd"), kind[0] == 'b' ? 1 : 2));
    const std::string frame = test_support::readBytes(dir.file(kind[0] == 't' ? "t.pcd" : "t2.pcd"));
    test_support::writeBytes(dir.file("offset.pcd"), "PREFIX-17-BYTES!!" + frame);
    pcl::PCLPointCloud2 blob;
    Eigen::Vector4f origin;
    Eigen::Quaternionf orientation;
    int version = 0;
    ASSERT_EQ(ql::qlslam_mapper::read(dir.file("offset.pcd"), blob, origin, orientation, version, 17), 0);
    pcl::PointCloud<FramePoint> shifted;
    pcl::fromPCLPointCloud2(blob, shifted);
    ASSERT_EQ(shifted.size(), 10u);
    EXPECT_EQ(shifted.points[0].z, 1.0f);
    EXPECT_EQ(shifted.points[0].timestamp, 1797465600.125);
    EXPECT_EQ(shifted.points[9].z, 10.0f);
    EXPECT_EQ(shifted.points[9].ring, 9);
  }
}

// A frame of no points loads as an empty cloud.
TEST(PcdFrameReader, FrameWithoutPointsLoadsEmpty) {
  test_support::TempDir dir("pcd_reader_empty");
  test_support::writeBytes(dir.file("none.pcd"), textFrame(0));
  pcl::PointCloud<FramePoint> cloud;
  cloud.resize(3);
  EXPECT_EQ(ql::qlslam_mapper::loadPcdFrame(dir.file("none.pcd"), cloud), 0);
  EXPECT_TRUE(cloud.empty());
}

// Failures: −1 with the reader's message for an empty or missing name;
// a body the file does not hold and a header claiming more points than the
// file can hold give −1 without reading past the file.
TEST(PcdFrameReader, FailuresReturnMinusOne) {
  test_support::TempDir dir("pcd_reader_fail");
  qlslam_test::QlslamMessageCapture log;
  pcl::PointCloud<FramePoint> cloud;
  EXPECT_EQ(ql::qlslam_mapper::loadPcdFrame("", cloud), -1);
  EXPECT_NE(log.text().find("[read] Could not find file  \"\""), std::string::npos) << log.text();
  EXPECT_EQ(ql::qlslam_mapper::loadPcdFrame(dir.file("missing.pcd"), cloud), -1);
  EXPECT_NE(log.text().find("[read] Could not find file  \"" + dir.file("missing.pcd") + "\""), std::string::npos);
  EXPECT_EQ(ql::qlslam_mapper::loadPcdFrame(dir.str(), cloud), -1);  // a folder

  test_support::writeBytes(dir.file("text.pcd"), textFrame(50));
  ASSERT_TRUE(convertFrame(dir.file("text.pcd"), dir.file("binary.pcd"), 1));
  ASSERT_TRUE(convertFrame(dir.file("text.pcd"), dir.file("compressed.pcd"), 2));
  for (const char* name : {"binary.pcd", "compressed.pcd"}) {
    SCOPED_TRACE(name);
    const std::string bytes = test_support::readBytes(dir.file(name));
    // The writers pad the file after the body; the cut keeps 200 bytes of it.
    const std::size_t body = bytes.find('\n', bytes.find("\nDATA ") + 1) + 1;
    test_support::writeBytes(dir.file("cut.pcd"), bytes.substr(0, body + 200));
    EXPECT_EQ(ql::qlslam_mapper::loadPcdFrame(dir.file("cut.pcd"), cloud), -1);
  }
  std::string huge = textFrame(2);
  for (const char* from : {"WIDTH 2", "POINTS 2"}) huge.replace(huge.find(from), std::string(from).size(),
                                                                std::string(from).substr(0, std::string(from).size() - 1) + "4000000000");
  test_support::writeBytes(dir.file("huge.pcd"), huge);
  EXPECT_EQ(ql::qlslam_mapper::loadPcdFrame(dir.file("huge.pcd"), cloud), -1);
  // PCL reads a key by its prefix: a count behind "POINTSX" counts too.
  std::string prefixed = textFrame(2);
  prefixed.replace(prefixed.find("POINTS 2"), 8, "POINTSX 4000000000");
  test_support::writeBytes(dir.file("prefixed.pcd"), prefixed);
  EXPECT_EQ(ql::qlslam_mapper::loadPcdFrame(dir.file("prefixed.pcd"), cloud), -1);
  // PCL's header parser goes on past the DATA line up to the first line
  // whose key it does not know: a count behind it sizes the cloud too, and a
  // DATA line without its kind makes the parser throw. It also sizes the
  // cloud at every POINTS line, so an early one counts though a later one
  // fits.
  const std::vector<std::pair<std::string, std::string>> inserted = {
      {"DATA ascii\n", "COUNT 1 1 1 1 1 500000\n"},
      {"DATA ascii\n", "DATA\n"},
      {"DATA ascii\n", "DATA ascii\nSIZE 4 4 4 4 8 400000\n"},
      {"COUNT 1 1 1 1 1 1\n", "POINTS 900000000\n"},
      {"timestamp ring\n", "POINTS 900000000\n"}};  // a field is 4 bytes before SIZE
  for (std::size_t i = 0; i < inserted.size(); ++i) {
    SCOPED_TRACE(inserted[i].second);
    std::string late = textFrame(200);
    late.insert(late.find(inserted[i].first) + inserted[i].first.size(), inserted[i].second);
    const std::string name = dir.file("late" + std::to_string(i) + ".pcd");
    test_support::writeBytes(name, late);
    EXPECT_EQ(ql::qlslam_mapper::loadPcdFrame(name, cloud), -1);
    EXPECT_NE(log.text().find("header does not fit the file  \"" + name), std::string::npos) << log.text();
  }
  // A text body with fewer points than its header names.
  std::string short_body = textFrame(5);
  short_body.resize(short_body.rfind('\n', short_body.size() - 2) + 1);
  test_support::writeBytes(dir.file("short.pcd"), short_body);
  EXPECT_EQ(ql::qlslam_mapper::loadPcdFrame(dir.file("short.pcd"), cloud), -1);
  test_support::writeBytes(dir.file("empty.pcd"), "");
  EXPECT_EQ(ql::qlslam_mapper::loadPcdFrame(dir.file("empty.pcd"), cloud), -1);
}

}  // namespace pcdreader_test
