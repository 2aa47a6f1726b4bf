// The byte work of the result container: sizes, part records, appends and the
// basetime record, checked against the record layout byte by byte and against
// an independent Python computation of the angles.
#include "run/Data_combine_tool.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "ql_test/PythonOracle.h"
#include "ql_test/RecordingTestSupport.h"

namespace fs = std::filesystem;
using input_test::ScratchDir;

namespace {

// Reads eight bytes as a little-endian number whatever the byte order of the host, taking the
// highest byte first and shifting it up. Bytes 18 01 followed by six zeros (hex) give 0x118 = 280.
// The cast to unsigned char prevents a byte of 0x80 or more from being sign-extended over the
// higher bits, and at() throws if the record is too short.
std::uint64_t word(const std::string& bytes, std::size_t offset) {
  std::uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(bytes.at(offset + k));
  return v;
}

// Takes the bits through word() and copies them, since reading the string's memory through a
// double pointer would break the aliasing and alignment rules.
double real(const std::string& bytes, std::size_t offset) {
  const std::uint64_t bits = word(bytes, offset);
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

}  // namespace

TEST(Data_combine_tool, FileSizeFromCountsBytesAfterTheStart) {
  ScratchDir dir("部件");
  const std::string ten = dir.write("ten.bin", "0123456789");
  struct Case {
    std::string path;
    std::uint64_t start;
    std::uint64_t expected;
  };
  // A start past the end must give 0: the unsigned difference 10 - 25 would wrap to a huge size. A
  // missing file gives 0 too, so the size alone does not tell it from an empty one.
  const Case cases[] = {{ten, 0, 10}, {ten, 4, 6}, {ten, 10, 0}, {ten, 25, 0}, {dir.file("missing.bin"), 0, 0}};
  Data_combine_tool tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " from " + std::to_string(c.start));
    EXPECT_EQ(tool.file_size_from(c.path, c.start), c.expected);
  }
}

TEST(Data_combine_tool, AddPartWritesOneRecordOfTheWholeSource) {
  ScratchDir dir("部件");
  // Sizes around the 1 MiB copy buffer, and an empty source (a 24-byte record).
  const std::size_t sizes[] = {0, 3, (1u << 20) + 5};
  Data_combine_tool tool;
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // The pattern runs through all 256 byte values, starting 7, 38, 69, so zeros and line-end
    // bytes are included and any text-mode translation would show.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 31 + 7);
    const std::string source = dir.write("source.bin", content);
    // The old part is longer than the records of the two small sources, so their size check fails
    // unless the file is truncated first.
    const std::string part = dir.write("temp_7.qldata", "stale bytes of an earlier run that are longer");
    ASSERT_TRUE(tool.add_part(part, source, 7));
    const std::string bytes = test_support::readBytes(part);
    ASSERT_EQ(bytes.size(), size + 24);
    // A record is three 8-byte words and then the content: total length with the header counted,
    // the part number, and the content length. A 3-byte source gives 27, 7, 3.
    EXPECT_EQ(word(bytes, 0), size + 24);
    EXPECT_EQ(word(bytes, 8), 7u);
    EXPECT_EQ(word(bytes, 16), size);
    EXPECT_TRUE(bytes.compare(24, std::string::npos, content) == 0);
  }
  EXPECT_FALSE(tool.add_part(dir.file("temp_2.qldata"), dir.file("missing.txt"), 2));
  // A missing source must not leave an empty or half-written part behind.
  EXPECT_FALSE(fs::exists(dir.path() / "temp_2.qldata"));
}

TEST(Data_combine_tool, AppendFileTruncatesOrAppends) {
  ScratchDir dir;
  const std::string a = dir.write("a.bin", "abc");
  const std::string b = dir.write("b.bin", "defg");
  const std::string out = dir.write("out.bin", "old contents");
  Data_combine_tool tool;
  ASSERT_TRUE(tool.append_file(out, a, true));
  ASSERT_TRUE(tool.append_file(out, b, false));
  EXPECT_EQ(test_support::readBytes(out), "abcdefg");
  // Neither failed call may disturb the output, which the final read confirms.
  EXPECT_FALSE(tool.append_file(out, dir.file("missing.bin"), false));
  EXPECT_FALSE(tool.append_file(dir.file("no_folder/out.bin"), a, true));
  EXPECT_EQ(test_support::readBytes(out), "abcdefg");
}

TEST(WriteTrajectoryPart, HeaderAndRowsMatchAnIndependentComputation) {
  ql_test::PythonOracle oracle;
  std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> poses;
  std::vector<double> times;
  const Eigen::Vector3d axes[] = {{0, 0, 1}, {1, 2, 3}, {-1, 0.5, 0.2}, {0, 1, 0}};
  const double angles[] = {0.3, 2.9, -1.7, 1.2};
  for (int i = 0; i < 4; ++i) {
    Eigen::Matrix4d p = Eigen::Matrix4d::Identity();
    p.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angles[i], axes[i].normalized()).toRotationMatrix();
    p.topRightCorner<3, 1>() = Eigen::Vector3d(1.5 * i, -2.0 + i, 0.25 * i * i);
    poses.push_back(p);
    times.push_back(0.1 * i + 0.05);
  }
  // A pose whose 3x3 block drifted from a rotation: the angles come from its
  // orthonormal factor.
  poses[2].topLeftCorner<3, 3>() *= 1.02;
  // Scaling alone could be undone by normalising the columns. This entry also skews them, so the
  // angles depend on which orthonormal matrix is chosen, and the script uses the polar factor.
  poses[2](0, 1) += 0.01;
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  transform.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  transform.topRightCorner<3, 1>() = Eigen::Vector3d(100.0, -20.0, 3.0);

  // The record goes into the oracle's folder, where the script opens it by its bare name.
  const std::string record = oracle.path("temp_1.qldata").u8string();
  ASSERT_TRUE(write_trajectory_part(record, 1700000000u, poses, times, transform));
  {
    // The stream lives in its own block so that it is flushed and closed before the script reads
    // the file.
    std::ofstream in(oracle.path("in.txt"));
    // Seventeen significant digits bring a double back unchanged from text, so the comparison at
    // 1e-9 loses nothing here.
    in.precision(17);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) in << transform(r, c) << ' ';
    in << '\n';
    // One line per pose, the time and then the matrix row by row, after a first line with the
    // transform alone. The script relies on this order.
    for (std::size_t i = 0; i < poses.size(); ++i) {
      in << times[i];
      for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) in << ' ' << poses[i](r, c);
      in << '\n';
    }
  }
  // The script recomputes each row from the pose multiplied on the left by the transform. A record
  // is a 32-byte header of four words (length, kind 1, base time, row count) and 56 bytes per
  // pose: time, x, y, z, roll, pitch, yaw. Four poses make 32 + 4 * 56 = 256 bytes. SciPy returns
  // the angles as yaw, pitch, roll, so they are reversed for the comparison.
  ASSERT_EQ(oracle.run(R"(
import struct, numpy as np
from scipy.linalg import polar
from scipy.spatial.transform import Rotation
rows = [list(map(float, l.split())) for l in open('in.txt')]
T = np.array(rows[0]).reshape(4, 4)
data = open('temp_1.qldata', 'rb').read()
length, kind, base, n = struct.unpack_from('<4Q', data, 0)
assert (length, kind, base, n) == (len(data), 1, 1700000000, len(rows) - 1), (length, kind, base, n)
assert length == 56 * n + 32
err = 0.0
for i, r in enumerate(rows[1:]):
    A = T @ np.array(r[1:]).reshape(4, 4)
    U, _ = polar(A[:3, :3])
    yaw, pitch, roll = Rotation.from_matrix(U).as_euler('ZYX')
    want = [r[0], A[0, 3], A[1, 3], A[2, 3], roll, pitch, yaw]
    got = struct.unpack_from('<7d', data, 32 + 56 * i)
    err = max(err, max(abs(a - b) for a, b in zip(got, want)))
print(err)
assert err < 1e-9, err
)"),
            0)
      << oracle.log();
}

TEST(WriteTrajectoryPart, EdgeCasesKeepTheRecordConsistent) {
  ScratchDir dir;
  const std::string path = dir.file("temp_1.qldata");
  std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> two(2, Eigen::Matrix4d::Identity());
  two[1](0, 3) = 4.0;
  struct Case {
    const char* what;
    std::size_t poses;
    std::vector<double> times;
    std::uint64_t rows;
  };
  // Rows are written only while both a pose and a time exist, so the shorter list decides. Two
  // poses with one time give one row and 32 + 56 = 88 bytes, and the header must carry that count.
  const Case cases[] = {
      {"no key poses: the 32-byte header alone", 0, {}, 0},
      {"more times than poses", 1, {0.5, 0.7}, 1},
      {"more poses than times", 2, {0.5}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const decltype(two) poses(two.begin(), two.begin() + c.poses);
    ASSERT_TRUE(write_trajectory_part(path, 42, poses, c.times, Eigen::Matrix4d::Identity()));
    const std::string bytes = test_support::readBytes(path);
    ASSERT_EQ(bytes.size(), 32 + 56 * c.rows);
    EXPECT_EQ(word(bytes, 0), bytes.size());
    EXPECT_EQ(word(bytes, 8), 1u);
    EXPECT_EQ(word(bytes, 16), 42u);
    EXPECT_EQ(word(bytes, 24), c.rows);
    // Offset 32 is the time of the first row. With no rows the record ends there, and the read
    // would throw.
    if (c.rows > 0) EXPECT_EQ(real(bytes, 32), c.times[0]);
  }
  // A path that cannot be opened for writing.
  fs::create_directories(dir.path() / "a_folder");
  // A folder already stands at the output path, so opening it as a file fails and the call must
  // report that.
  EXPECT_FALSE(write_trajectory_part(dir.file("a_folder"), 42, two, {0.0, 1.0}, Eigen::Matrix4d::Identity()));
}
