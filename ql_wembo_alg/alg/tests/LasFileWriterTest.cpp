/*
 * Checks LAS output by writing small or generated clouds and reading the files back, through the
 * LAS layer in most tests and with a separate Python decoder for the large one. write_las_file is
 * tested for its batches, choice of offset, extents, coordinate range and failures;
 * write_map_las_file for joining spill files from a queue with the cloud still in memory. Both
 * take a transform and the extents of the untransformed points, maximum before minimum. A
 * successful write empties the cloud and the queue it was given, so a test must note beforehand
 * whatever it wants to compare later.
 */
#include "wembo_refine/las_file_writer.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "las/laszip_api.h"
#include "wembo_refine/cloud_file.h"
#include "ql_test/RunCommand.h"

namespace {

namespace fs = std::filesystem;
using Coloured = pcl::PointCloud<PointXYZRGBTime>;

// The alpha value comes back from the file as the point's intensity and `time` as its GPS time, so
// the defaults let a test recognise each field.
PointXYZRGBTime coloured(float x, float y, float z, float time, std::uint8_t r = 10, std::uint8_t g = 20,
                         std::uint8_t b = 30, std::uint8_t a = 40) {
  PointXYZRGBTime p;
  p.x = x;
  p.y = y;
  p.z = z;
  // PCL keeps x, y and z in a block of four floats whose last element is 1 for a point, as needed
  // when it is multiplied by a 4x4 matrix.
  p.data[3] = 1.0f;
  p.r = r;
  p.g = g;
  p.b = b;
  p.a = a;
  p.time = time;
  return p;
}

Eigen::Matrix4d translation(double x, double y, double z) {
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.topRightCorner<3, 1>() = Eigen::Vector3d(x, y, z);
  return t;
}

// Inverted extents, with the maximum far below the minimum, stand for a cloud in which no point
// has been seen. The writer has to accept them and still give a valid file.
const Eigen::Vector3d kNoMax = Eigen::Vector3d::Constant(-999999);
const Eigen::Vector3d kNoMin = Eigen::Vector3d::Constant(999999);

// A LAS file read back through the LAS layer's reader.
struct LasFile {
  // Set only once every point has been read and the reader has closed without error; after an
  // early return the vectors may hold just some of the points.
  bool ok = false;
  laszip_header header;
  std::vector<std::array<double, 3>> xyz;
  std::vector<laszip_point> points;
};

// The LAS calls return nonzero on failure, so the chain of conditions stops at the first one that
// fails. `r` is still null if the stream did not open, which is why it is tested before it is
// destroyed.
LasFile read_las(const std::string& path) {
  LasFile file;
  std::ifstream in(fs::u8path(path), std::ios::binary);
  laszip_POINTER r = nullptr;
  laszip_header* h = nullptr;
  laszip_point* p = nullptr;
  if (!in || laszip_create(&r) || laszip_open_reader_stream(r, in, nullptr) || laszip_get_header_pointer(r, &h) ||
      laszip_get_point_pointer(r, &p)) {
    if (r) laszip_destroy(r);
    return file;
  }
  // Header and points are copied out because `h` and `p` refer to the reader's own storage: the
  // reader is destroyed before the return, and `p` is refilled by each read.
  file.header = *h;
  for (std::uint64_t k = 0; k < h->pointCount(); ++k) {
    std::array<double, 3> c{};
    if (laszip_read_point(r) || laszip_get_coordinates(r, c.data())) {
      laszip_destroy(r);
      return file;
    }
    file.xyz.push_back(c);
    file.points.push_back(*p);
  }
  file.ok = laszip_close_reader(r) == 0 && laszip_destroy(r) == 0;
  return file;
}

// Output, errors and any nonzero exit code go into one string, so comparing it with "ok\n" also
// shows which assertion of the script failed.
std::string run_python(const std::string& script, const std::vector<std::string>& args) {
  const ql_test::CommandResult r = ql_test::runPython(script, args);
  return r.exitCode == 0 ? r.out + r.err : r.out + r.err + " (exit " + std::to_string(r.exitCode) + ")";
}

// Looks at the folder itself and not at its subfolders; a single entry with this extension is
// enough.
bool leftovers_in(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == ".writing") return true;
  }
  return false;
}

}  // namespace

// Seven million generated points: three batches, the exact file size, and an
// independent reading (Python struct) of the header and of records sampled
// around the batch edges. Takes about a second and 230 MB of memory.
TEST(WriteLasFile, SevenMillionPointsGoOutInBatchesOfThreeMillion) {
  input_test::ScratchDir dir;
  input_test::LogCapture log;
  constexpr std::size_t kPoints = 7000000;
  Coloured::Ptr cloud(new Coloured);
  cloud->points.resize(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) {
    // Values exact in single precision, so that the oracle can recompute them.
    cloud->points[i] = coloured(float(i % 1024) * 0.25f, float((i >> 10) % 1024) * 0.125f, float(i % 8) * 0.5f,
                                float(i % 101) * 0.125f, std::uint8_t(i & 255), 200, std::uint8_t((i >> 8) & 255), 255);
  }
  // Resizing `points` directly leaves the cloud's dimensions alone, so they are set by hand to one
  // row of kPoints.
  cloud->width = kPoints;
  cloud->height = 1;
  const std::string path = dir.file("map.las");
  // The largest values the loop produces: 1023 * 0.25, 1023 * 0.125 and 7 * 0.5.
  const Eigen::Vector3d max_xyz(255.75, 127.875, 3.5), min_xyz(0, 0, 0);

  ASSERT_TRUE(write_las_file(path, cloud, translation(10000.5, -20, 3), max_xyz, min_xyz));

  EXPECT_TRUE(cloud->empty());
  // A 227-byte header and 34 bytes per point, 238000227 bytes in all, so no padding or extra
  // record can slip in.
  EXPECT_EQ(fs::file_size(path), 227u + 34u * kPoints);
  EXPECT_FALSE(leftovers_in(dir.path()));
  std::vector<std::string> sizes;
  for (const std::string& line : log.lines()) {
    if (line.rfind("cloud_color->points.size() = ", 0) == 0) sizes.push_back(line);
  }
  // The logged size is what remains before each batch, falling by three million each time; the
  // last batch holds the final million.
  EXPECT_EQ(sizes, (std::vector<std::string>{"cloud_color->points.size() = 7000000",
                                             "cloud_color->points.size() = 4000000",
                                             "cloud_color->points.size() = 1000000"}));
  // Only x is beyond 10000, yet y and z go into the offset as well.
  EXPECT_EQ(log.count("p_offset = 10000.5  -20  3"), 1) << log.text();

  // The translation sits in the offset, so the stored integers depend on the source coordinates
  // alone: a step of 0.25 m at scale 0.0001 is 2500. The sampled indexes include both sides of
  // 3000000 and 6000000, where a lost or repeated point would shift the records. Record 6999905
  // has i % 101 = 100 and so the largest time, 100 * 0.125 = 12.5, found at byte 20 of the record.
  const std::string script = dir.write("check.py", R"(
import struct, sys
path, n = sys.argv[1], int(sys.argv[2])
f = open(path, 'rb')
h = f.read(227)
assert h[:4] == b'LASF' and (h[24], h[25]) == (1, 2), (h[:4], h[24], h[25])
hs, off, nvlr = struct.unpack_from('<HII', h, 94)
fmt, rl, count = struct.unpack_from('<BHI', h, 104)
assert (hs, off, nvlr, fmt, rl, count) == (227, 227, 0, 3, 34, n), (hs, off, nvlr, fmt, rl, count)
assert struct.unpack_from('<3d', h, 131) == (0.0001, 0.0001, 0.0001)
assert struct.unpack_from('<3d', h, 155) == (10000.5, -20.0, 3.0)
mx = struct.unpack_from('<6d', h, 179)
expect = (10000.5 + 255.75, 10000.5, -20 + 127.875, -20.0, 6.5, 3.0)
assert all(abs(a - b) < 1e-9 for a, b in zip(mx, expect)), mx
for i in [0, 1, 100, 255, 2999999, 3000000, 3000001, 5999999, 6000000, 6999905, 6999999]:
    f.seek(227 + 34 * i)
    X, Y, Z, inten, bits, cls, ang, ud, src, t, r, g, b = struct.unpack('<3iHBBbBHd3H', f.read(34))
    want = ((i % 1024) * 2500, ((i >> 10) % 1024) * 1250, (i % 8) * 5000, 255, (i % 101) * 0.125,
            i & 255, 200, (i >> 8) & 255)
    assert (X, Y, Z, inten, t, r, g, b) == want, (i, (X, Y, Z, inten, t, r, g, b), want)
    assert (bits, cls, ang, ud, src) == (0, 0, 0, 0, 0)
f.seek(227 + 34 * 6999905 + 20)
assert struct.unpack('<d', f.read(8))[0] == 12.5
print('ok')
)");
  EXPECT_EQ(run_python(script, {path, std::to_string(kPoints)}), "ok\n");
}

TEST(WriteLasFile, OffsetIsTheTranslationOnlyBeyond10000AndExtentsAreOfTheMovedPoints) {
  Eigen::Matrix4d turn = Eigen::Matrix4d::Identity();  // 90 degrees about z
  // Eigen fills the block row by row, so (x, y) becomes (-y, x). The point (1, 2, 3) moves to (-2,
  // 1, 3) and (-1, 0, 0.5) to (0, -1, 0.5), which means the extents passed in cannot be copied to
  // the header unchanged.
  turn.topLeftCorner<3, 3>() << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  struct Case {
    const char* name;
    Eigen::Matrix4d transform;
    Eigen::Vector3d offset;
    const char* log;
  };
  // The limit itself still gives a zero offset, and the sign does not matter. One axis beyond it
  // is enough to take the whole translation, as the z case shows with 1 and 2 kept for x and y.
  const Case cases[] = {
      {"at 10000", translation(10000, 0, 0), {0, 0, 0}, "p_offset = 0  0  0"},
      {"beyond 10000", translation(10000.5, 0, 0), {10000.5, 0, 0}, "p_offset = 10000.5  0  0"},
      {"below -10000", translation(-10000.5, 0, 0), {-10000.5, 0, 0}, "p_offset = -10000.5  0  0"},
      {"z beyond", translation(1, 2, 10000.5), {1, 2, 10000.5}, "p_offset = 1  2  10000.5"},
      {"rotation", turn, {0, 0, 0}, "p_offset = 0  0  0"},
  };
  input_test::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    input_test::LogCapture log;
    Coloured::Ptr cloud(new Coloured);
    cloud->push_back(coloured(1, 2, 3, 0.5f));
    cloud->push_back(coloured(-1, 0, 0.5f, 0.75f));
    // The cases share one path, so each write after the first must also replace an existing file.
    const std::string path = dir.file("offset.las");
    ASSERT_TRUE(write_las_file(path, cloud, c.transform, {1, 2, 3}, {-1, 0, 0.5}));
    EXPECT_EQ(log.count(c.log), 1) << log.text();

    const LasFile file = read_las(path);
    ASSERT_TRUE(file.ok);
    EXPECT_EQ(Eigen::Vector3d(file.header.x_offset, file.header.y_offset, file.header.z_offset), c.offset);
    ASSERT_EQ(file.xyz.size(), 2u);
    // The search starts from an inverted range, which the first moved point replaces on every
    // axis.
    Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e300), hi = -lo;
    const Eigen::Vector3d sources[] = {{1, 2, 3}, {-1, 0, 0.5}};
    for (int k = 0; k < 2; ++k) {
      // The expected position is worked out in double precision from the source point. Every value
      // here is a multiple of the 0.0001 scale, so rounding to the stored integer loses nothing
      // and 1e-9 is a fair tolerance.
      const Eigen::Vector3d moved = (c.transform * sources[k].homogeneous()).head<3>();
      EXPECT_NEAR(file.xyz[k][0], moved.x(), 1e-9);
      EXPECT_NEAR(file.xyz[k][1], moved.y(), 1e-9);
      EXPECT_NEAR(file.xyz[k][2], moved.z(), 1e-9);
      lo = lo.cwiseMin(moved);
      hi = hi.cwiseMax(moved);
    }
    EXPECT_NEAR(file.header.min_x, lo.x(), 1e-9);
    EXPECT_NEAR(file.header.max_x, hi.x(), 1e-9);
    EXPECT_NEAR(file.header.min_y, lo.y(), 1e-9);
    EXPECT_NEAR(file.header.max_y, hi.y(), 1e-9);
    EXPECT_NEAR(file.header.min_z, lo.z(), 1e-9);
    EXPECT_NEAR(file.header.max_z, hi.z(), 1e-9);
  }
}

TEST(WriteLasFile, CoordinatesBeyondTheRangeOfTheOffsetNeverOverflow) {
  input_test::ScratchDir dir;
  {
    // 300 km from a zero offset: the x offset comes from the extents.
    input_test::LogCapture log;
    Coloured::Ptr cloud(new Coloured);
    // A signed 32-bit integer at scale 0.0001 reaches about 214748 m either side of the offset, so
    // x = 300000 does not fit a zero offset. The middle of the x extents, (300000 + 300010) / 2 =
    // 300005, brings both points within 5 m, while y and z keep 0.
    cloud->push_back(coloured(300000.0f, 1.0f, 2.0f, 0.0f));
    cloud->push_back(coloured(300010.0f, 1.0f, 2.0f, 0.0f));
    const std::string path = dir.file("far.las");
    ASSERT_TRUE(write_las_file(path, cloud, Eigen::Matrix4d::Identity(), {300010, 1, 2}, {300000, 1, 2}));
    EXPECT_EQ(log.count("offset taken from the extents = 300005  0  0"), 1) << log.text();
    const LasFile file = read_las(path);
    ASSERT_TRUE(file.ok);
    ASSERT_EQ(file.xyz.size(), 2u);
    EXPECT_EQ(file.header.x_offset, 300005.0);
    EXPECT_EQ(file.xyz[0][0], 300000.0);
    EXPECT_EQ(file.xyz[1][0], 300010.0);
  }
  // Failures leave an older file at the path untouched and no partial file.
  const std::string path = dir.file("kept.las");
  const std::string old_bytes = "an older map";
  struct Case {
    const char* name;
    float far_x;
    Eigen::Vector3d max_xyz;
  };
  // In the first case the extents span 500000 m, more than the 429497 m or so that the integers
  // can cover around any offset. In the second they end at x = 1, so an offset near -125000 looks
  // possible, but the point at 300000 then lies about 425000 m away and the failure shows up only
  // at the point itself.
  const Case cases[] = {
      {"extents wider than any offset allows", 250000.0f, {250000, 0, 0}},
      {"a point beyond the extents given", 300000.0f, {1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, so that every failure starts with an older file in place.
    dir.write("kept.las", old_bytes);
    Coloured::Ptr cloud(new Coloured);
    cloud->push_back(coloured(-250000.0f, 0, 0, 0));
    cloud->push_back(coloured(c.far_x, 0, 0, 0));
    EXPECT_FALSE(write_las_file(path, cloud, Eigen::Matrix4d::Identity(), c.max_xyz, {-250000, 0, 0}));
    std::ifstream in(fs::u8path(path), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_bytes);
    EXPECT_FALSE(leftovers_in(dir.path()));
  }
}

TEST(WriteLasFile, OutputThatCannotBeOpenedFailsWithALogLine) {
  input_test::ScratchDir dir;
  input_test::LogCapture log;
  Coloured::Ptr cloud(new Coloured);
  cloud->push_back(coloured(1, 2, 3, 0));
  // The parent folder does not exist and the writer is not expected to create it.
  const std::string path = dir.file("no such folder/map.las");
  EXPECT_FALSE(write_las_file(path, cloud, Eigen::Matrix4d::Identity(), {1, 2, 3}, {1, 2, 3}));
  EXPECT_EQ(log.count("failed to open = " + path), 1) << log.text();
  EXPECT_FALSE(fs::exists(fs::u8path(path)));
}

TEST(WriteMapLasFile, EmptyCloudAndQueueGiveAValidFileWithoutPoints) {
  input_test::ScratchDir dir;
  ColoredSpillQueue queue;
  const std::string path = dir.file("empty.las");
  // With neither cloud points nor spills the file is the bare 227-byte header, which must still
  // open as LAS 1.2 with point format 3.
  ASSERT_TRUE(write_map_las_file(path, Coloured::Ptr(new Coloured), queue, Eigen::Matrix4d::Identity(), kNoMax,
                                 kNoMin));
  EXPECT_EQ(fs::file_size(fs::u8path(path)), 227u);
  const LasFile file = read_las(path);
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(int(file.header.version_major), 1);
  EXPECT_EQ(int(file.header.version_minor), 2);
  EXPECT_EQ(int(file.header.point_data_format), 3);
  EXPECT_EQ(file.header.point_data_record_length, 34);
  EXPECT_EQ(file.header.number_of_point_records, 0u);
  EXPECT_EQ(file.header.x_scale_factor, 0.0001);
}

TEST(WriteMapLasFile, StreamsEverySpillFileInQueueOrderThenTheCloudAndDeletesThem) {
  // The folder name is not ASCII, so the spill paths and the output path have to survive as UTF-8
  // all the way to the file calls.
  input_test::ScratchDir dir("地图");
  input_test::LogCapture log;
  // Time values number the points in map order: 0-2 and 3-6 in the spills,
  // 7, 8 coloured after the last spill and still in memory.
  Coloured::Ptr cloud(new Coloured);
  for (int k = 7; k < 9; ++k) cloud->push_back(coloured(float(k), 0, 0, float(k)));
  ColoredSpillQueue queue;
  int next = 0;
  for (int spill = 0; spill < 2; ++spill) {
    Coloured chunk;
    // `next` runs on across the spills, the first taking three points and the second four, so a
    // wrong file order would show as a break in the time values.
    for (int k = 0; k < 3 + spill; ++k, ++next) chunk.push_back(coloured(float(next), 1, 2, float(next)));
    const std::string name = dir.file(std::to_string(spill) + "_colored.pcd");
    ASSERT_TRUE(write_cloud_file(name, chunk, kCloudFileTag));
    queue.push_back({name, chunk.size()});
  }
  // Copied because the write empties the queue, and the paths are needed afterwards to check that
  // the files are gone.
  const std::vector<ColoredSpillEntry> spills(queue.begin(), queue.end());

  const std::string path = dir.file("map.las");
  // The extents have to cover the spilled points as well as those in memory, here x from 0 to 8.
  ASSERT_TRUE(write_map_las_file(path, cloud, queue, Eigen::Matrix4d::Identity(), {8, 1, 2}, {0, 0, 0}));

  EXPECT_TRUE(cloud->empty());
  EXPECT_TRUE(queue.empty());
  for (const ColoredSpillEntry& s : spills) EXPECT_FALSE(fs::exists(fs::u8path(s.path))) << s.path;
  const LasFile file = read_las(path);
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.header.number_of_point_records, 9u);
  ASSERT_EQ(file.points.size(), 9u);
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(file.points[k].gps_time, double(k));
    EXPECT_EQ(file.xyz[k][0], double(k));
    EXPECT_EQ(file.points[k].rgb[0], 10);
    EXPECT_EQ(file.points[k].intensity, 40);
  }
  // One line for each spill and one for the cloud in memory: chunks are written one by one and not
  // merged first.
  EXPECT_EQ(log.count("cloud_color->points.size() = "), 3);
}

TEST(WriteMapLasFile, UnreadableSpillFilesAreSkippedAndTheCountIsOfThePointsWritten) {
  input_test::ScratchDir dir;
  input_test::LogCapture log;
  Coloured chunk;
  for (int k = 0; k < 3; ++k) chunk.push_back(coloured(float(k), 0, 0, float(k)));
  const std::string good = dir.file("0_colored.pcd");
  ASSERT_TRUE(write_cloud_file(good, chunk, kCloudFileTag));
  const std::string broken = dir.write("1_colored.pcd", "not a cloud file");
  // The readable file comes last, so the writer has to carry on past a damaged and a missing one.
  // The counts 1000 and 7 belong to points that cannot be read and must not reach the header.
  ColoredSpillQueue queue{{broken, 1000}, {dir.file("2_colored.pcd"), 7}, {good, 3}};

  const std::string path = dir.file("map.las");
  ASSERT_TRUE(
      write_map_las_file(path, Coloured::Ptr(new Coloured), queue, Eigen::Matrix4d::Identity(), {2, 0, 0}, {0, 0, 0}));

  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(log.count("cannot read the coloring PCD"), 2) << log.text();
  // An entry that cannot be read leaves the queue but its file stays on disk; only a spill that
  // was read is deleted.
  EXPECT_TRUE(fs::exists(broken));
  EXPECT_FALSE(fs::exists(good));
  EXPECT_EQ(fs::file_size(path), 227u + 3u * 34u);
  const LasFile file = read_las(path);
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.header.number_of_point_records, 3u);
  EXPECT_EQ(file.points.size(), 3u);
}

TEST(WriteLasFile, PointsWithoutFiniteCoordinatesAreLeftOutAndANullCloudIsEmpty) {
  input_test::ScratchDir dir;
  input_test::LogCapture log;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Coloured::Ptr cloud(new Coloured);
  cloud->push_back(coloured(1, 2, 3, 0.0f));
  cloud->push_back(coloured(nan, 2, 3, 1.0f));
  cloud->push_back(coloured(4, 5, std::numeric_limits<float>::infinity(), 2.0f));
  cloud->push_back(coloured(-1, -2, -3, 3.0f));
  const std::string path = dir.file("holes.las");
  // The extents passed in reach x = 4, the finite x of a point that is left out, yet the header
  // must say 1.
  ASSERT_TRUE(write_las_file(path, cloud, Eigen::Matrix4d::Identity(), {4, 5, 3}, {-1, -2, -3}));
  EXPECT_EQ(log.count("2 points with a non-finite coordinate were left out"), 1) << log.text();
  const LasFile file = read_las(path);
  ASSERT_TRUE(file.ok);
  EXPECT_EQ(file.header.number_of_point_records, 2u);
  ASSERT_EQ(file.points.size(), 2u);
  // The times 0 and 3 show that the first and last points were kept, in their order.
  EXPECT_EQ(file.points[0].gps_time, 0.0);
  EXPECT_EQ(file.points[1].gps_time, 3.0);
  EXPECT_EQ(file.header.max_x, 1.0);  // extents of the points written

  const std::string empty = dir.file("null.las");
  // A null cloud is accepted like an empty one and gives a file of header only.
  ASSERT_TRUE(write_las_file(empty, nullptr, Eigen::Matrix4d::Identity(), kNoMax, kNoMin));
  EXPECT_EQ(fs::file_size(empty), 227u);
}
