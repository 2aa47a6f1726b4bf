// The survey tool's PCD reading: every data format PCL writes reads back, and
// a damaged file is refused with its name and the problem instead of being
// handed to a reader that trusts its header.
#include <gtest/gtest.h>

#include <pcl/io/pcd_io.h>
#include <pcl/point_types.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "survey_synth/Truth.h"

namespace fs = std::filesystem;
using ql::survey::readCloudPoints;

namespace {

// The folder's name is fixed, so it is emptied first: an assertion that stops a test early skips
// the cleanup at its end. Each test has to pass a name of its own.
fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("pcd_points_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Reads unformatted, so white space and line ends stay as they are. A file that cannot be opened
// gives an empty string.
std::string bytesOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of the statement, so the file is complete before the
// caller goes on.
void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

// Writes one cloud in PCL's three data formats and expects the same points in the same order from
// each.
TEST(PcdPoints, EveryFormatPclWritesReadsBack) {
  const fs::path dir = scratch("formats");
  pcl::PointCloud<pcl::PointXYZI> cloud;
  for (int i = 0; i < 300; ++i) {
    pcl::PointXYZI p;
    // Every point gets its own x, in steps a float holds exactly, so a lost or swapped point shows
    // up as a difference of at least 0.25.
    p.x = 0.25f * i;
    p.y = -1.5f + 0.01f * (i % 17);
    p.z = 100.0f + (i % 5);
    p.intensity = static_cast<float>(i);
    cloud.push_back(p);
  }
  cloud[7].x = std::numeric_limits<float>::quiet_NaN();  // left out
  ASSERT_EQ(pcl::io::savePCDFileASCII((dir / "a.pcd").string(), cloud), 0);
  ASSERT_EQ(pcl::io::savePCDFileBinary((dir / "b.pcd").string(), cloud), 0);
  ASSERT_EQ(pcl::io::savePCDFileBinaryCompressed((dir / "c.pcd").string(), cloud), 0);
  for (const char* name : {"a.pcd", "b.pcd", "c.pcd"}) {
    SCOPED_TRACE(name);
    std::string error;
    const auto points = readCloudPoints(dir / name, &error);
    ASSERT_TRUE(points) << error;
    ASSERT_EQ(points->size(), cloud.size() - 1);
    // i runs over the cloud and k over the points read. From the omitted point on, k is one
    // behind: cloud[8] is compared with points[7].
    for (std::size_t i = 0, k = 0; i < cloud.size(); ++i) {
      if (i == 7) continue;
      EXPECT_NEAR((*points)[k].x(), cloud[i].x, 1e-4) << i;  // ascii keeps 8 digits
      EXPECT_NEAR((*points)[k].y(), cloud[i].y, 1e-4) << i;
      EXPECT_NEAR((*points)[k].z(), cloud[i].z, 1e-4) << i;
      ++k;
    }
  }
  fs::remove_all(dir);
}

// Starts from files PCL wrote and from small headers made by hand, breaks one thing in each, and
// expects an error that holds the full path and a phrase for that problem.
TEST(PcdPoints, DamagedFilesAreRefusedWithTheirNameAndProblem) {
  const fs::path dir = scratch("damaged");
  pcl::PointCloud<pcl::PointXYZ> cloud;
  for (int i = 0; i < 200; ++i) cloud.push_back(pcl::PointXYZ(static_cast<float>(i), 0.0f, 1.0f));
  ASSERT_EQ(pcl::io::savePCDFileBinary((dir / "b.pcd").string(), cloud), 0);
  ASSERT_EQ(pcl::io::savePCDFileBinaryCompressed((dir / "c.pcd").string(), cloud), 0);
  const std::string binary = bytesOf(dir / "b.pcd");
  const std::string compressed = bytesOf(dir / "c.pcd");
  // 23 is the length of the searched line with its line feed, so this is the first byte of data.
  // Two sizes of four bytes follow, compressed then uncompressed, and the packed stream starts at
  // offset 8.
  const std::size_t compressed_data = compressed.find("DATA binary_compressed\n") + 23;
  std::string lying_size = compressed;
  // Offset 4 is the low byte of the uncompressed size. 200 points of 12 bytes are 2400 = 0x960;
  // the change makes it 0x9FF = 2559.
  lying_size[compressed_data + 4] = static_cast<char>(0xff);  // uncompressed size no longer fits
  std::string damaged_stream = compressed;
  // In this packing a first byte below 0x20 announces literal bytes and a larger one a copy from
  // earlier output.
  damaged_stream[compressed_data + 8] = 0x20;  // starts with a back reference: nothing to copy yet
  // Has neither WIDTH nor HEIGHT, so each case adds its own. Some leave out HEIGHT and POINTS:
  // with WIDTH 3 alone the reader still has to expect 3 points.
  const std::string header = "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n";

  struct Case {
    const char* what;
    std::string bytes;
    const char* problem;
  };
  // In the huge count, 4e9 * 4e9 = 1.6e19 still fits into 64 bits, but 12 bytes for each point do
  // not. The size check has to hold up against that overflow and still report too little data.
  const Case cases[] = {
      {"empty file", "", "before its DATA line"},
      {"header without DATA", header + "WIDTH 1\nHEIGHT 1\n", "before its DATA line"},
      {"binary cut short", binary.substr(0, binary.size() - 5), "fewer than the 200 points"},
      {"huge point count", header + "WIDTH 4000000000\nHEIGHT 4000000000\nDATA binary\nxyz", "fewer than"},
      {"points against width", header + "WIDTH 2\nHEIGHT 1\nPOINTS 3\nDATA ascii\n1 2 3\n4 5 6\n", "POINTS differs"},
      {"ascii short of points", header + "WIDTH 3\nDATA ascii\n1 2 3\n4 5 6\n", "2 of 3 points"},
      {"ascii value no number", header + "WIDTH 1\nDATA ascii\n1 two 3\n", "no number"},
      {"no z field", "FIELDS x y\nSIZE 4 4\nTYPE F F\nWIDTH 0\nDATA ascii\n", "no x/y/z"},
      {"size list too short", "FIELDS x y z\nSIZE 4 4\nTYPE F F F\nWIDTH 0\nDATA ascii\n", "same number of fields"},
      {"unknown format", header + "WIDTH 0\nDATA zip\n", "no PCD data format"},
      {"uncompressed size lies", lying_size, "uncompressed size differs"},
      {"compressed data damaged", damaged_stream, "damaged"},
      {"compressed cut short", compressed.substr(0, compressed.size() - 3), "cut short"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Overwrites the file of the case before, so each case sees only its own bytes.
    writeBytes(dir / "bad.pcd", c.bytes);
    std::string error;
    EXPECT_FALSE(readCloudPoints(dir / "bad.pcd", &error));
    EXPECT_NE(error.find((dir / "bad.pcd").string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.problem), std::string::npos) << error;
  }
  fs::remove_all(dir);
}
