/*
 * Pins the binary layout and the failure rules of write_cloud_file and read_cloud_file. Clouds are
 * written to a scratch folder, read back and compared, while file sizes are checked against a byte
 * count worked out here. Damaged copies of a good file then show that a failed read leaves the
 * caller's cloud as it was, and blocked writes show that no temporary remains. The last test
 * decodes a file with a separate Python reader, so a mistake shared by writer and reader cannot
 * hide.
 */
#include "wembo_refine/cloud_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "InputTestSupport.h"
#include "MapCellTestSupport.h"
#include "wembo_refine/point_types.h"
#include "ql_test/RunCommand.h"

using input_test::ScratchDir;
using mapcell_test::Cell;
using mapcell_test::differs;
using mapcell_test::make_cell;

namespace {

// Binary mode here and in put_bytes keeps the bytes untranslated, since the tests cut and patch
// them at fixed offsets.
std::string file_bytes(const std::string& path) {
  std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void put_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Header bytes before the point count for a frame id of the given length.
std::size_t header_bytes(std::size_t frame_length) {
  // In file order: tag, frame id length, frame id, seq, stamp, height, width, dense flag,
  // orientation, origin. That is 72 bytes plus the id, so "cell6" puts the point count at offset
  // 77.
  return 8 + 8 + frame_length + 4 + 8 + 4 + 4 + 4 + 16 + 16;
}

// Compares field by field, which leaves padding out. Equality is exact because a round trip must
// not change a value; a NaN would count as different.
bool same_xyzik(const PointXYZIK& a, const PointXYZIK& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.intensity == b.intensity && a.time == b.time &&
         a.keyframe_index == b.keyframe_index;
}

}  // namespace

TEST(CloudFile, RoundTripOfNormalPointClouds) {
  ScratchDir dir("Ωmap");  // non-ASCII folder name
  Cell organized = make_cell(5);
  organized.width = 3;  // its 6 points as 3 x 2
  organized.height = 2;
  Cell large;  // 30000 x 48 bytes spans two 1 MiB blocks
  for (int i = 0; i < 30000; ++i) {
    pcl::PointXYZINormal p;
    p.x = static_cast<float>(i);
    p.intensity = static_cast<float>(i % 251);
    p.curvature = 0.5f * i;
    large.push_back(p);
  }
  Cell no_frame = make_cell(3);
  no_frame.header.frame_id.clear();
  Cell empty = make_cell(4);
  // Clearing drops the points but keeps the header, so an empty cloud still has a frame id to
  // store.
  empty.clear();
  empty.header.frame_id = "camera_init";

  const struct {
    const char* name;
    Cell cloud;
  } cases[] = {{"points", make_cell(6)}, {"organized", organized}, {"large", large}, {"no frame id", no_frame}, {"empty", empty}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string(c.name) + ".pcd");
    ASSERT_TRUE(write_cloud_file(path, c.cloud, kCloudFileTag));
    Cell back = make_cell(99);  // anything there before is replaced
    ASSERT_TRUE(read_cloud_file(path, back));
    EXPECT_EQ(differs(back, c.cloud), "");
    // The 16 bytes are the point count and the point size, and each point takes 48. The large
    // cloud therefore needs 1,440,000 bytes after its header, and an empty one none.
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::u8path(path)),
              header_bytes(c.cloud.header.frame_id.size()) + 16 + 48 * c.cloud.size());
    // The writer fills a .tmp file beside the target first; after success it must be gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::u8path(path + ".tmp")));
  }
}

TEST(CloudFile, EmptyCloudEndsWithZeroCountAndZeroPointSize) {
  ScratchDir dir;
  Cell empty = make_cell(2);
  empty.clear();
  const std::string path = dir.file("0.pcd");
  ASSERT_TRUE(write_cloud_file(path, empty, kCloudFileTag));
  const std::string bytes = file_bytes(path);
  ASSERT_EQ(bytes.size(), header_bytes(empty.header.frame_id.size()) + 16);
  // The last two fields are the count and the point size. With no points the size is stored as 0
  // rather than 48, which lets a reader of another point type accept the file.
  EXPECT_EQ(bytes.substr(bytes.size() - 16), std::string(16, '\0'));
}

TEST(CloudFile, ThirtyTwoBytePointTypesRoundTrip) {
  ScratchDir dir;
  pcl::PointCloud<PointXYZIK> keys;
  for (int i = 0; i < 5; ++i) {
    PointXYZIK p;
    p.x = 1.5f * i;
    p.y = -2.0f;
    p.z = 3.25f;
    p.intensity = 7.0f * i;
    p.time = 0.125f * i;
    p.keyframe_index = 1000 + i;
    keys.push_back(p);
  }
  keys.header.frame_id = "key";
  const std::string key_path = dir.file("key.pcd");
  ASSERT_TRUE(write_cloud_file(key_path, keys, kCloudFileTag));
  pcl::PointCloud<PointXYZIK> keys_back;
  ASSERT_TRUE(read_cloud_file(key_path, keys_back));
  EXPECT_EQ(differs(keys_back, keys, same_xyzik), "");
  // The frame id "key" gives 75 header bytes, then 16 for count and size and 5 points of 32, so
  // 251 in all.
  EXPECT_EQ(std::filesystem::file_size(key_path), header_bytes(3) + 16 + 32 * 5);

  pcl::PointCloud<PointXYZRGBTime> coloured;
  for (int i = 0; i < 3; ++i) {
    PointXYZRGBTime p;
    p.x = static_cast<float>(i);
    p.y = p.z = 0.0f;
    p.r = static_cast<std::uint8_t>(10 + i);
    p.g = 20;
    p.b = 30;
    p.a = static_cast<std::uint8_t>(i);
    p.time = 100.5f + i;
    coloured.push_back(p);
  }
  const std::string rgb_path = dir.file("rgb.pcd");
  ASSERT_TRUE(write_cloud_file(rgb_path, coloured, kCloudFileTag));
  pcl::PointCloud<PointXYZRGBTime> coloured_back;
  ASSERT_TRUE(read_cloud_file(rgb_path, coloured_back));
  EXPECT_EQ(differs(coloured_back, coloured,
                    [](const PointXYZRGBTime& a, const PointXYZRGBTime& b) {
                      // rgba covers the four colour bytes in one word, so alpha is checked along
                      // with red, green and blue.
                      return a.x == b.x && a.rgba == b.rgba && a.time == b.time;
                    }),
            "");
}

TEST(CloudFile, PointSizeOfAnotherTypeFailsAndLeavesTheCloud) {
  ScratchDir dir;
  pcl::PointCloud<PointXYZIK> keys;
  keys.resize(4);
  const std::string key_path = dir.file("key.pcd");
  ASSERT_TRUE(write_cloud_file(key_path, keys, kCloudFileTag));
  const std::string normal_path = dir.file("normal.pcd");
  ASSERT_TRUE(write_cloud_file(normal_path, make_cell(3), kCloudFileTag));

  Cell cell = make_cell(8);
  // The file says 32 bytes per point and this cloud needs 48, so the read has to refuse it before
  // touching the cell.
  EXPECT_FALSE(read_cloud_file(key_path, cell));
  EXPECT_EQ(differs(cell, make_cell(8)), "");
  pcl::PointCloud<PointXYZIK> other;
  EXPECT_FALSE(read_cloud_file(normal_path, other));
  EXPECT_TRUE(other.empty());
  // An empty file of another type carries no points to mismatch.
  keys.clear();
  ASSERT_TRUE(write_cloud_file(key_path, keys, kCloudFileTag));
  // The read succeeds and replaces the 8 points still in the cell with none.
  EXPECT_TRUE(read_cloud_file(key_path, cell));
  EXPECT_TRUE(cell.empty());
}

TEST(CloudFile, LengthsBeyondTheFileFailWithoutAllocating) {
  ScratchDir dir;
  const std::string good_path = dir.file("good.pcd");
  const Cell source = make_cell(6);  // frame id "cell6", 7 points
  ASSERT_TRUE(write_cloud_file(good_path, source, kCloudFileTag));
  const std::string good = file_bytes(good_path);
  const std::size_t count_at = header_bytes(5);

  // Overwrites eight bytes in place and keeps the file length, so only the stored number is wrong.
  auto with_u64 = [&](std::size_t at, std::uint64_t value) {
    std::string b = good;
    std::memcpy(&b[at], &value, 8);
    return b;
  };
  // The frame id length sits at offset 8, after the tag. 2^58 points of 48 bytes make 3 x 2^62
  // bytes, which fits an unsigned 64-bit number but not a signed one, so the size check must not
  // be done in signed arithmetic. The source has 7 points, so a count of 8 is one too many. Thirty
  // bytes end inside the stamp, which covers bytes 25 to 32.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"last point cut short", good.substr(0, good.size() - 1)},
      {"one point missing", good.substr(0, good.size() - 48)},
      {"count of 2^58 points", with_u64(count_at, 1ull << 58)},
      {"count one too many", with_u64(count_at, 8)},
      {"frame id longer than the file", with_u64(8, 1ull << 40)},
      {"ends inside the header", good.substr(0, 30)},
      {"empty file", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("bad.pcd");
    put_bytes(path, c.bytes);
    // Starts with points in it, so that a read which clears or partly fills the cloud before
    // failing is noticed.
    Cell cell = make_cell(1);
    EXPECT_FALSE(read_cloud_file(path, cell));
    EXPECT_EQ(differs(cell, make_cell(1)), "");
  }
  Cell cell;
  EXPECT_FALSE(read_cloud_file(dir.file("missing.pcd"), cell));
}

TEST(CloudFile, FailedWriteReportsFailureAndLeavesNoFile) {
  ScratchDir dir;
  // Missing parent folders are not created by the writer; the call just returns false.
  EXPECT_FALSE(write_cloud_file(dir.file("no/such/folder/0.pcd"), make_cell(1), kCloudFileTag));
  // A folder in the way of the result: the complete temporary cannot replace it.
  std::filesystem::create_directory(dir.path() / "3.pcd");
  EXPECT_FALSE(write_cloud_file(dir.file("3.pcd"), make_cell(3), kCloudFileTag));
  // The temporary has to be removed when the final rename fails, not only after a success.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "3.pcd.tmp"));
}

TEST(CloudFile, IndependentReaderDecodesHeaderAndPoints) {
  ScratchDir dir;
  Cell cloud;
  for (int k = 0; k < 3; ++k) {
    pcl::PointXYZINormal p;
    p.x = 1.5f + k;
    p.y = -2.25f;
    p.z = 0.5f * k;
    p.normal_x = 0.25f;
    p.normal_y = -1.0f;
    p.normal_z = 2.0f;
    p.intensity = 40.0f + k;
    p.curvature = 12.5f * k;
    cloud.push_back(p);
  }
  cloud.header.frame_id = "camera_init";
  cloud.header.seq = 7;
  cloud.header.stamp = 123456789012ull;
  cloud.is_dense = false;
  cloud.sensor_origin_ = Eigen::Vector4f(1.0f, 2.0f, 3.0f, 0.0f);
  // Eigen's constructor takes w first, but the file stores x, y, z, w, which is why the decoded
  // line shows 0.5 -0.5 0.5 0.5.
  cloud.sensor_orientation_ = Eigen::Quaternionf(0.5f, 0.5f, -0.5f, 0.5f);  // w, x, y, z
  const std::string path = dir.file("17.pcd");
  // Uses a tag other than kCloudFileTag to show that the caller's number is stored as given.
  ASSERT_TRUE(write_cloud_file(path, cloud, 999));

  // The '<' prefix means little-endian without alignment gaps. Each point is read as 12 floats,
  // four of them padding: one after the position, one after the normal and two at the end.
  const std::string script = dir.write("decode.py", R"(import struct, sys
d = open(sys.argv[1], 'rb').read()
o = 0
def take(fmt):
    global o
    v = struct.unpack_from('<' + fmt, d, o)
    o += struct.calcsize('<' + fmt)
    return v
tag, n = take('QQ')
frame = d[o:o + n].decode(); o += n
seq, stamp, h, w, dense = take('IQIII')
q = take('4f'); origin = take('4f')
count, size = take('QQ')
print(tag, frame, seq, stamp, h, w, dense, ' '.join('%g' % v for v in q + origin), count, size)
for i in range(count):
    x, y, z, pad, nx, ny, nz, pad2, inten, curv, p3, p4 = take('12f')
    print(' '.join('%g' % v for v in (x, y, z, nx, ny, nz, inten, curv)))
print('rest', len(d) - o)
)");
  const ql_test::CommandResult decoded = ql_test::runPython(script, {path});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.out << decoded.err;
  const std::string& out = decoded.out;
  // The first line ends with 3 points of 48 bytes, and "rest 0" proves that nothing follows the
  // last point.
  EXPECT_EQ(out,
            "999 camera_init 7 123456789012 1 3 0 0.5 -0.5 0.5 0.5 1 2 3 0 3 48\n"
            "1.5 -2.25 0 0.25 -1 2 40 0\n"
            "2.5 -2.25 0.5 0.25 -1 2 41 12.5\n"
            "3.5 -2.25 1 0.25 -1 2 42 25\n"
            "rest 0\n");
}
