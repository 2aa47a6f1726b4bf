// The debug writers: a labelled cloud as LAS 1.2 (read back by numpy, which
// shares nothing with the library's LAS code) and the two pose texts.
#include "MergeCloudTestSupport.h"

#include "ql_test/PythonOracle.h"
#include "ql_test/SpdlogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace {

using merge_test::ScratchDir;

// numpy's reading of a LAS file written by write_clouds: the header fields it
// must carry, every record's coordinates, GPS time and zero attributes, and
// the bounds; the cloud's points (x y z t per line) are in cloud.txt.
const char* const kCloudCheck = R"(import struct, numpy as np
b = open('cloud.las', 'rb').read()
assert b[:4] == b'LASF'
assert (b[24], b[25]) == (1, 2), (b[24], b[25])
off = struct.unpack_from('<I', b, 96)[0]; fmt = b[104]
rl = struct.unpack_from('<H', b, 105)[0]; n = struct.unpack_from('<I', b, 107)[0]
sc = struct.unpack_from('<3d', b, 131); of = struct.unpack_from('<3d', b, 155)
mx = np.array(struct.unpack_from('<6d', b, 179))
assert (fmt, rl) == (3, 34), (fmt, rl)
assert sc == (1e-4, 1e-4, 1e-4) and of == (0, 0, 0), (sc, of)
e = np.loadtxt('cloud.txt', ndmin=2).reshape(-1, 4)
assert n == len(e) and len(b) == off + n * rl, (n, len(e), len(b), off)
rec = np.frombuffer(b, np.uint8, count=n * rl, offset=off).reshape(n, rl)
if n:
    xyz = rec[:, :12].copy().view('<i4').reshape(-1, 3) * 1e-4
    t = rec[:, 20:28].copy().view('<f8').ravel()
    assert np.abs(xyz - e[:, :3]).max() <= 0.6e-4, np.abs(xyz - e[:, :3]).max()
    assert (t == e[:, 3]).all(), (t, e[:, 3])
    assert not rec[:, 12:20].any() and not rec[:, 28:].any(), 'other fields are not 0'
    f = e[:, :3].astype(np.float32).astype(np.float64)
    want = [f[:, 0].max(), f[:, 0].min(), f[:, 1].max(), f[:, 1].min(), f[:, 2].max(), f[:, 2].min()]
else:
    want = [-1e8, 1e8, -1e8, 1e8, -1e8, 1e8]
assert (mx == want).all(), (mx, want)
print('ok')
)";

// Writes the cloud with write_clouds, then hands numpy the file together with the source points as
// plain text, so the expected values never pass through the LAS writer. The ASSERT only leaves
// this helper, so a calling test would carry on after a failed write.
void expectCloudFile(const MergeCloud& cloud) {
  ScratchDir dir("write_clouds");
  mapmerge_opt merge;
  ASSERT_TRUE(merge.write_clouds(dir.file("cloud.las").wstring(), cloud));
  ql_test::PythonOracle oracle;
  // The script opens cloud.las and cloud.txt by bare name, so both have to sit in the oracle's
  // folder. The inner block below closes the text stream, which flushes it, before the script
  // runs.
  std::filesystem::copy_file(dir.file("cloud.las"), oracle.path("cloud.las"));
  {
    std::ofstream text(oracle.path("cloud.txt"));
    // 17 significant digits let a double survive the trip through text. The script compares GPS
    // times with ==, so a float such as 0.1f, widened to 0.10000000149011612, must come back as
    // that same double.
    text.precision(17);
    // The time travels in data[3], the fourth float of a point. An empty cloud leaves an empty
    // text, which the script reshapes to zero rows and matches against a record count of 0.
    for (const auto& p : cloud.points)
      text << static_cast<double>(p.x) << ' ' << static_cast<double>(p.y) << ' ' << static_cast<double>(p.z) << ' '
           << static_cast<double>(p.data[3]) << '\n';
  }
  EXPECT_EQ(oracle.run(kCloudCheck), 0) << oracle.log();
  // No file with the .part suffix may remain next to the finished cloud.
  EXPECT_FALSE(std::filesystem::exists(dir.file("cloud.las.part")));
}

Eigen::Isometry3d yawIsometry(double yaw, const Eigen::Vector3d& t) {
  Eigen::Isometry3d p = Eigen::Isometry3d::Identity();
  p.linear() = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  p.translation() = t;
  return p;
}

// Binary mode keeps line endings as they are on disk, so a writer that emitted "\r\n" would fail
// the exact comparisons on Windows too.
std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(MergeDebugWriters, CloudReadsBackWithItsHeaderTimesAndBounds) {
  MergeCloud cloud = merge_test::makeCloud(200, -3.25f);
  // One time of epoch size among the others. Floats near 1.7e9 are 128 apart and 1.7e9 is a
  // multiple of 128, so the value is exact and the record must hold 1700000000.
  cloud.points[7].data[3] = 1.7e9f;
  expectCloudFile(cloud);
}

// With no points the script expects the file to end at the point data offset and the bounds to be
// inverted: each maximum -1e8, each minimum 1e8.
TEST(MergeDebugWriters, EmptyCloudGivesAHeaderOnlyFile) { expectCloudFile(MergeCloud()); }

TEST(MergeDebugWriters, CloudIntoAMissingFolderFails) {
  ScratchDir dir("write_clouds_missing");
  mapmerge_opt merge;
  ql_test::SpdlogCapture log;
  EXPECT_FALSE(merge.write_clouds(dir.file("no/such/cloud.las").wstring(), merge_test::makeCloud(3)));
  EXPECT_EQ(log.countLine("failed to open"), 1);
}

TEST(MergeDebugWriters, PoseTexts) {
  ScratchDir dir("write_poses");
  mapmerge_opt merge;
  const Eigen::Isometry3d a = yawIsometry(0.0, {1234.5678, -2.0, 0.5});
  // A quarter turn about z gives the quaternion w = z = cos 45° = 0.707107. As the identity pose
  // prints "1 0 0 0", the texts put w first, after the translation.
  const Eigen::Isometry3d b = yawIsometry(M_PI / 2, {0.0, 1.0 / 3.0, 7.0});
  merge.write_poses(dir.file("poses.txt").wstring(), {a, b});
  // This text carries six significant digits, not fixed decimals: 1234.5678 becomes 1234.57 and
  // 1/3 becomes 0.333333.
  EXPECT_EQ(readText(dir.file("poses.txt")), "1234.57 -2 0.5 1 0 0 0\n0 0.333333 7 0.707107 0 0 0.707107\n");

  const double base = 1700000123.456789;
  merge.write_poses_for_each_data(dir.file("each.txt").wstring(), base, {0.1, 2.25}, {a, b});
  // Here every number has four fixed decimals, so the base ends in .4568. The base stands alone on
  // the first line, and pose times follow as passed in, without the base added.
  EXPECT_EQ(readText(dir.file("each.txt")),
            "1700000123.4568\n"
            "0.1000 1234.5678 -2.0000 0.5000 1.0000 0.0000 0.0000 0.0000\n"
            "2.2500 0.0000 0.3333 7.0000 0.7071 0.0000 0.0000 0.7071\n");

  merge.write_poses_for_each_data(dir.file("none.txt").wstring(), base, {}, {});
  EXPECT_EQ(readText(dir.file("none.txt")), "1700000123.4568\n");

  // A pose without its time gets no line; the file is still complete text.
  merge.write_poses_for_each_data(dir.file("short.txt").wstring(), 1.0, {0.5}, {a, b});
  EXPECT_EQ(readText(dir.file("short.txt")), "1.0000\n0.5000 1234.5678 -2.0000 0.5000 1.0000 0.0000 0.0000 0.0000\n");
}
