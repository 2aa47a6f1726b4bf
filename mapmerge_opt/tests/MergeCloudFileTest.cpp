// The merge cloud file through both pairs of calls: the pipeline's
// save_cloud/load_cloud (result codes, cancel, log) and the cache's
// write_cloud_file/read_cloud_file (bool).
#include "MergeCloudTestSupport.h"

#include "common/Utf8Path.h"
#include "map/FrameCloudCache.h"
#include "mapmerge_opt/mapmerge_opt.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/RecordingTestSupport.h"
#include "ql_test/SpdlogCapture.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

namespace {

using merge_test::makeCloud;
using merge_test::ScratchDir;
namespace fs = std::filesystem;

// memcpy is used because the fields need not be aligned: with a five-letter frame id the last
// field starts at byte 85. The caller must make sure that offset + 8 lies within the string.
std::uint64_t u64At(const std::string& bytes, std::size_t offset) {
  std::uint64_t v = 0;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}

// Overwrites eight bytes in place and never lengthens the string, so a damaged copy differs from
// the good file in that one field.
void putU64At(std::string& bytes, std::size_t offset, std::uint64_t v) { std::memcpy(&bytes[offset], &v, sizeof v); }

// The file is written and read back by the library, then decoded a second time by numpy. A mistake
// made alike in writer and reader would survive the round trip but not the second decoding.
TEST(MergeCloudFile, RoundTripMatchesAnIndependentDecoder) {
  ScratchDir dir("roundtrip");
  MergeCloud cloud = makeCloud(100000);
  cloud.header.frame_id = "map_frame";
  cloud.header.seq = 77;
  cloud.header.stamp = 1700000000123456ull;
  cloud.height = 4;  // height and width travel in their own fields
  cloud.width = 25000;
  cloud.is_dense = false;
  cloud.sensor_orientation_ = Eigen::Quaternionf(0.5f, 0.5f, -0.5f, 0.5f);
  cloud.sensor_origin_ = Eigen::Vector4f(1.5f, -2.5f, 3.25f, 0.f);

  mapmerge_opt merge;
  const fs::path file = dir.file("map.pcd");
  ASSERT_EQ(merge.save_cloud(file.wstring(), cloud, 999), 1);
  const std::size_t L = cloud.header.frame_id.size();
  // The fixed part is 88 bytes: 16 for tag and id length, 72 for the fields after the id. Each
  // point takes 32. With the nine letters of map_frame and 100000 points this makes 97 + 3200000 =
  // 3200097 bytes.
  EXPECT_EQ(fs::file_size(file), 88 + L + 32 * cloud.points.size());
  EXPECT_FALSE(fs::exists(dir.file("map.pcd.tmp")));

  MergeCloud back;
  ASSERT_EQ(merge.load_cloud(file.wstring(), back), 1);
  merge_test::expectSamePoints(cloud, back);
  EXPECT_EQ(back.header.frame_id, "map_frame");
  EXPECT_EQ(back.header.seq, 77u);
  EXPECT_EQ(back.header.stamp, 1700000000123456ull);
  EXPECT_EQ(back.height, 4u);
  EXPECT_EQ(back.width, 25000u);
  EXPECT_FALSE(back.is_dense);
  EXPECT_TRUE(back.sensor_orientation_.coeffs().isApprox(cloud.sensor_orientation_.coeffs()));
  EXPECT_EQ(back.sensor_origin_, cloud.sensor_origin_);

  // numpy decodes the layout on its own and writes each column separately.
  ql_test::PythonOracle oracle;
  // The script opens map.pcd by its bare name, so the file has to be copied into the oracle's
  // folder first.
  fs::copy_file(file, oracle.path("map.pcd"));
  // The record type names 20 of the 32 bytes of a point; itemsize makes numpy step over the rest.
  // The script's own assert ties the file length to the stored count, and a failure there gives a
  // nonzero exit code. The columns are written one after another: x, y, z, time, label.
  ASSERT_EQ(oracle.run(R"PY(
import numpy as np
b = open('map.pcd', 'rb').read()
tag, L = np.frombuffer(b, '<u8', 2, 0)
o = 16 + int(L)
fid = b[16:o].decode()
seq, = np.frombuffer(b, '<u4', 1, o)
stamp, = np.frombuffer(b, '<u8', 1, o + 4)
height, width, dense = np.frombuffer(b, '<u4', 3, o + 12)
quat = np.frombuffer(b, '<f4', 4, o + 24)
origin = np.frombuffer(b, '<f4', 4, o + 40)
n, size = np.frombuffer(b, '<u8', 2, o + 56)
assert size == 32 and len(b) == o + 72 + 32 * n
rec = np.dtype({'names': ['x', 'y', 'z', 't', 'label'], 'formats': ['<f4'] * 4 + ['<u4'],
                'offsets': [0, 4, 8, 12, 16], 'itemsize': 32})
pts = np.frombuffer(b, rec, int(n), o + 72)
with open('header.txt', 'w') as f:
    f.write(f"{tag} {fid} {seq} {stamp} {height} {width} {dense} {n} "
            + ' '.join(repr(float(v)) for v in list(quat) + list(origin)))
cols = b''.join([pts[c].astype('<f4').tobytes() for c in 'xyzt'] + [pts['label'].astype('<u4').tobytes()])
open('cols.bin', 'wb').write(cols)
)PY"),
            0)
      << oracle.log();
  std::ifstream header(oracle.path("header.txt"));
  std::string fid;
  std::uint64_t tag, seq, stamp, height, width, dense, n;
  float q[4], origin[4];
  // Extraction splits at white space, so this works as long as the frame id is neither empty nor
  // contains a blank.
  header >> tag >> fid >> seq >> stamp >> height >> width >> dense >> n;
  for (float& v : q) header >> v;
  for (float& v : origin) header >> v;
  EXPECT_EQ(tag, 999u);
  EXPECT_EQ(fid, "map_frame");
  EXPECT_EQ(seq, 77u);
  EXPECT_EQ(stamp, 1700000000123456ull);
  EXPECT_EQ(height, 4u);
  EXPECT_EQ(width, 25000u);
  EXPECT_EQ(dense, 0u);
  EXPECT_EQ(n, 100000u);
  EXPECT_EQ(q[0], cloud.sensor_orientation_.x());
  EXPECT_EQ(q[3], cloud.sensor_orientation_.w());
  EXPECT_EQ(origin[2], 3.25f);

  const std::string cols = test_support::readBytes(oracle.path("cols.bin").string());
  // The size must be settled before the copies below, which do no bounds check: five columns of
  // four bytes for 100000 points are 2000000 bytes.
  ASSERT_EQ(cols.size(), 5 * 4 * n);
  // Steps of 997 sample 101 points, from 0 to 99700. Value i of column c sits at (c * n + i) * 4,
  // so y of point 997 is at (100000 + 997) * 4 = 403988, and the labels start after four full
  // float columns.
  for (std::size_t i = 0; i < n; i += 997) {
    float col[4];
    std::uint32_t label;
    for (int c = 0; c < 4; ++c) std::memcpy(&col[c], cols.data() + (c * n + i) * 4, 4);
    std::memcpy(&label, cols.data() + (4 * n + i) * 4, 4);
    const auto& p = cloud.points[i];
    ASSERT_TRUE(col[0] == p.x && col[1] == p.y && col[2] == p.z && col[3] == p.data[3] && label == p.label)
        << "point " << i;
  }
}

TEST(MergeCloudFile, EmptyCloudEndsAfterAZeroPointSize) {
  // An empty id leaves no bytes between its length and the next field, so both forms of the header
  // are tried.
  for (const std::string id : {"", "frame"}) {
    SCOPED_TRACE("frame id '" + id + "'");
    ScratchDir dir("empty");
    MergeCloud cloud;
    cloud.header.frame_id = id;
    cloud.width = 7;  // kept as stored, not recomputed from the points
    cloud.height = 3;
    const fs::path file = dir.file("0.pcd");
    ASSERT_TRUE(FrameCloudCache::write_cloud_file(file.wstring(), cloud, 999));
    const std::string bytes = test_support::readBytes(file.string());
    ASSERT_EQ(bytes.size(), 88 + id.size());
    // The last eight bytes hold the point size. It is 0 when there are no points, whereas a file
    // with points carries 32 there, so a reader must accept 0 for an empty cloud.
    EXPECT_EQ(u64At(bytes, bytes.size() - 8), 0u);

    // The target starts with five points and another id, so a load that merely skips the point
    // block would leave them behind and fail.
    MergeCloud back = makeCloud(5);
    back.header.frame_id = "stale";
    mapmerge_opt merge;
    ASSERT_EQ(merge.load_cloud(file.wstring(), back), 1);
    EXPECT_TRUE(back.points.empty());
    EXPECT_EQ(back.header.frame_id, id);
    EXPECT_EQ(back.width, 7u);
    EXPECT_EQ(back.height, 3u);
  }
}

// One cancel query before every full 1 MiB block (32768 points), none for
// the final partial block; the tag is written as given and ignored on reading.
TEST(MergeCloudFile, AsksForCancelOncePerFullBlock) {
  struct Case {
    std::size_t points;
    unsigned queries;
  };
  // A block is 32768 * 32 = 1048576 bytes. 32769 points make one full block and a rest of one
  // point, hence one query; 65541 points make two full blocks and a rest of five, hence two.
  for (const Case c : {Case{0, 0}, Case{100, 0}, Case{32768, 1}, Case{32769, 1}, Case{65536 + 5, 2}}) {
    SCOPED_TRACE(c.points);
    ScratchDir dir("blocks");
    MergeCloud cloud = makeCloud(c.points);
    mapmerge_opt merge;
    vkhost_testkit::RecordingProgress writeProgress;
    merge.progress_callback = &writeProgress;
    const std::wstring file = dir.file("c.pcd").wstring();
    ASSERT_EQ(merge.save_cloud(file, cloud, 7), 1);
    EXPECT_EQ(writeProgress.queries(), c.queries);
    EXPECT_EQ(u64At(test_support::readBytes(dir.file("c.pcd").string()), 0), 7u);

    // A fresh recorder keeps the queries of the save out of the count for the load.
    vkhost_testkit::RecordingProgress readProgress;
    merge.progress_callback = &readProgress;
    MergeCloud back;
    ASSERT_EQ(merge.load_cloud(file, back), 1);
    EXPECT_EQ(readProgress.queries(), c.queries);
    merge_test::expectSamePoints(cloud, back);
  }
}

// A save over an existing file (just read, so cached) leaves exactly the new
// cloud: no tail of a longer old file, no stale points.
TEST(MergeCloudFile, SavingOverAFileReplacesItWhole) {
  struct Case {
    std::size_t before, after;
  };
  // The file shrinks, grows and becomes empty in turn.
  for (const Case c : {Case{70000, 40000}, Case{40000, 70000}, Case{50000, 0}}) {
    SCOPED_TRACE(std::to_string(c.before) + " then " + std::to_string(c.after) + " points");
    ScratchDir dir("over");
    const fs::path file = dir.file("map.pcd");
    mapmerge_opt merge;
    MergeCloud first = makeCloud(c.before, 1.f);
    ASSERT_EQ(merge.save_cloud(file.wstring(), first, 999), 1);
    MergeCloud back;
    ASSERT_EQ(merge.load_cloud(file.wstring(), back), 1);

    MergeCloud second = makeCloud(c.after, 2.f);
    ASSERT_EQ(merge.save_cloud(file.wstring(), second, 999), 1);
    // The frame id is empty here, so the header is 88 bytes; 40000 points give 1280088 bytes,
    // which a tail left from the 70000 would exceed.
    EXPECT_EQ(fs::file_size(file), 88 + 32 * c.after);
    EXPECT_FALSE(fs::exists(dir.file("map.pcd.tmp")));
    ASSERT_EQ(merge.load_cloud(file.wstring(), back), 1);
    merge_test::expectSamePoints(second, back);
  }
}

TEST(MergeCloudFile, CancelEmptiesTheCloudAndLogs) {
  ScratchDir dir("cancel");
  const std::wstring file = dir.file("c.pcd").wstring();
  mapmerge_opt merge;
  // Cancel is asked for at full blocks, so the cloud needs at least 32768 points. 40000 give one
  // query; a smaller cloud would be saved or loaded to the end without a chance to cancel.
  MergeCloud original = makeCloud(40000);
  ASSERT_EQ(merge.save_cloud(file, original, 999), 1);
  const std::string before = test_support::readBytes(dir.file("c.pcd").string());

  // Writing: the earlier file stays whole, no temporary is left behind.
  {
    ql_test::SpdlogCapture log;
    vkhost_testkit::RecordingProgress cancelAtOnce(1);
    // progress_callback is a plain pointer to a local of this block, so it must be set anew before
    // the next call after the block ends.
    merge.progress_callback = &cancelAtOnce;
    MergeCloud cloud = makeCloud(40000, 5.f);
    // Cancel has its own code, 100, apart from 1 for success and -1 for failure. It empties the
    // caller's cloud even when saving, so the cloud cannot be used for a second attempt.
    EXPECT_EQ(merge.save_cloud(file, cloud, 999), 100);
    EXPECT_TRUE(cloud.points.empty());
    EXPECT_EQ(cloud.width, 0u);
    EXPECT_EQ(cloud.height, 0u);
    EXPECT_EQ(log.countLine("cancel"), 1);
    // The bytes can stay equal because the new content goes to the .tmp name and does not touch
    // the target before it is complete.
    EXPECT_EQ(test_support::readBytes(dir.file("c.pcd").string()), before);
    EXPECT_FALSE(fs::exists(dir.file("c.pcd.tmp")));
  }
  // Reading.
  {
    ql_test::SpdlogCapture log;
    vkhost_testkit::RecordingProgress cancelAtOnce(1);
    merge.progress_callback = &cancelAtOnce;
    // Starting with three points shows that a cancelled load clears what the caller had, unlike a
    // damaged file, which leaves the cloud alone.
    MergeCloud cloud = makeCloud(3);
    EXPECT_EQ(merge.load_cloud(file, cloud), 100);
    EXPECT_TRUE(cloud.points.empty());
    EXPECT_EQ(cloud.width, 0u);
    EXPECT_EQ(cloud.height, 0u);
    EXPECT_EQ(log.countLine("cancel"), 1);
  }
}

// Every damaged file is rejected before anything is allocated from its
// counts, and the cloud handed in stays as it was.
TEST(MergeCloudFile, RejectsDamagedFilesAndKeepsTheCloud) {
  ScratchDir dir("damaged");
  MergeCloud cloud = makeCloud(1000);
  cloud.header.frame_id = "f";
  const fs::path good = dir.file("good.pcd");
  ASSERT_TRUE(FrameCloudCache::write_cloud_file(good.wstring(), cloud, 999));
  const std::string bytes = test_support::readBytes(good.string());
  // The count lies at 72 and the point size at 80 when the id is empty; the one-letter id moves
  // both by 1.
  const std::size_t countAt = 72 + 1, sizeAt = 80 + 1;

  struct Case {
    const char* name;
    std::string content;
  };
  std::string pointSize16 = bytes;
  putU64At(pointSize16, sizeAt, 16);
  std::string hugeCount = bytes;
  // 2^60 points of 32 bytes are 2^65 bytes, which wraps to 0 in 64 bits. A check that multiplies
  // first would find this count fitting, so the limit has to be tested without overflow.
  putU64At(hugeCount, countAt, 1ull << 60);
  std::string oneMore = bytes;
  // 1001 points need 32 bytes more than the file has, the smallest excess a count can ask for.
  putU64At(oneMore, countAt, 1001);
  std::string hugeId = bytes;
  // The length is 2^64 - 11. Adding the 16 bytes before the id wraps to 5, so a test on the sum
  // alone would let it through.
  putU64At(hugeId, 8, ~0ull - 10);
  // The cuts fall in different fields: 40 bytes end inside the fixed header, 84 bytes keep three
  // bytes of the point size, which starts at 81, and 20 bytes off the end leave the last point
  // incomplete.
  const Case cases[] = {
      {"point size 16", pointSize16},
      {"count beyond the file", hugeCount},
      {"one point more than stored", oneMore},
      {"frame id length beyond the file", hugeId},
      {"truncated in the points", bytes.substr(0, bytes.size() - 20)},
      {"truncated in the header", bytes.substr(0, 40)},
      {"truncated before the point size", bytes.substr(0, 84)},
      {"empty file", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir.file("bad.pcd");
    test_support::writeBytes(file.string(), c.content);
    ql_test::SpdlogCapture log;
    mapmerge_opt merge;
    MergeCloud target = makeCloud(2, 9.f);
    EXPECT_EQ(merge.load_cloud(file.wstring(), target), -1);
    // rfind with position 0 tests for a prefix. The reason after the path differs from case to
    // case and is left open.
    EXPECT_EQ(log.text().rfind("load_cloud() failed: " + file.string() + ": ", 0), 0u) << log.text();
    merge_test::expectSamePoints(target, makeCloud(2, 9.f));
    EXPECT_FALSE(FrameCloudCache::read_cloud_file(file.wstring(), target));
    EXPECT_EQ(target.points.size(), 2u);
  }
}

TEST(MergeCloudFile, UnopenablePathsFail) {
  ScratchDir dir("unopenable");
  ql_test::SpdlogCapture log;
  mapmerge_opt merge;
  MergeCloud cloud = makeCloud(10);
  const std::wstring missingFolder = (dir.path / "no" / "such" / "x.pcd").wstring();
  EXPECT_EQ(merge.save_cloud(missingFolder, cloud, 999), -1);
  // The log holds the path as UTF-8, so the wide name has to be converted before the lines can be
  // compared.
  const std::string named = ql::common::wideToUtf8(missingFolder);
  EXPECT_EQ(log.countLine("save_cloud() failed: " + named + ": No such file or directory"), 1) << log.text();
  EXPECT_EQ(merge.load_cloud(missingFolder, cloud), -1);
  EXPECT_EQ(log.countLine("load_cloud() failed: " + named + ": No such file or directory"), 1) << log.text();
  // Neither the failed save nor the failed load touches the cloud; only a cancel would empty it.
  EXPECT_EQ(cloud.points.size(), 10u);
  EXPECT_FALSE(FrameCloudCache::write_cloud_file(missingFolder, cloud, 999));

  // A full disk: the temporary file is /dev/full, which takes the open and
  // fails the writes. The failure says so, and the link goes with it.
  std::error_code ec;
  const fs::path full = dir.path / "full.pcd";
  // The link carries the temporary name that save_cloud uses for full.pcd, so opening that file
  // leads to the device. Ten points make just 408 bytes, so a buffered writer may meet the error
  // no earlier than when it flushes.
  fs::create_symlink("/dev/full", dir.path / "full.pcd.tmp", ec);
  // The skip leaves the test at this point; the checks on the missing folder above have already
  // run.
  if (ec || !fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(merge.save_cloud(full.wstring(), cloud, 999), -1);
  EXPECT_EQ(log.countLine("save_cloud() failed: " + full.string() + ": No space left on device"), 1) << log.text();
  EXPECT_FALSE(fs::exists(full));
  // exists would follow the link to the device, so is_symlink is needed to ask about the link
  // itself.
  EXPECT_FALSE(fs::is_symlink(dir.path / "full.pcd.tmp"));
}

// Paths arrive as wide strings; a non-ASCII folder must open the same file.
TEST(MergeCloudFile, NonAsciiFolder) {
  ScratchDir dir("wide");
  const fs::path folder = dir.path / fs::u8path("\xe5\x9c\xb0\xe5\x9b\xbe");
  // The folder must be there before saving, because save_cloud fails on a missing folder instead
  // of creating it.
  fs::create_directories(folder);
  mapmerge_opt merge;
  MergeCloud cloud = makeCloud(10);
  const std::wstring file = ql::common::pathToWide(folder / "map.pcd");
  ASSERT_EQ(merge.save_cloud(file, cloud, 999), 1);
  MergeCloud back;
  ASSERT_EQ(merge.load_cloud(file, back), 1);
  merge_test::expectSamePoints(cloud, back);
}

}  // namespace
