// The file form: a LAS file moved by the alignment, checked by numpy and by
// the JavaScript LAS reader; its failures; the trajectory LAS.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PathalignInputs.h"
#include "pathalign/Cloud_trans_convert.h"
#include "CloudTransTestAccess.h"
#include "ql_test/RunCommand.h"

namespace {

using pathalign_test::Inputs;
namespace fs = std::filesystem;

// Base time of the SLAM rows; the RTK rows are written with it already added.
constexpr double kFileBase = 1700000000.0;

// Writes 57 exact pairs at 1 Hz, with the SLAM origin at (10, 20, 1), the RTK origin at (500000,
// 4000000, 100) and a turn of 0.6 rad about Z between them. The trajectory test counts on the 57
// rows and on their times running 0, 1, 2 and so on.
void writeFileInputs(Inputs& in) {
  std::vector<pathalign_test::SlamRow> slam;
  std::vector<pathalign_test::RtkRow> rtk;
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  for (int s = 0; s <= 56; ++s) {
    const Eigen::Vector3d w(0.9 * s, 8.0 * std::sin(s / 12.0), 0.2 * std::sin(s / 9.0));
    const Eigen::Vector3d r = Eigen::Vector3d(500000, 4000000, 100) + turn * w;
    slam.push_back({static_cast<double>(s), 10 + w.x(), 20 + w.y(), 1 + w.z(), 0, 0, 0});
    rtk.push_back({kFileBase + s, r.x(), r.y(), r.z()});
  }
  in.writeSlam(kFileBase, slam);
  in.writeRtk(rtk);
}

// Writes a LAS file of point format 3 with python's struct: version 1.2, or
// 1.4 with the legacy count 0 and the count in the extended field; `far`
// moves every point 3000 km out (the input's offset holds them).
std::string writeInputLas(const std::string& path, int minor, bool far = false, bool compressed_flag = false) {
  // Returns what python wrote to standard error, so an empty string means the file was written,
  // and callers assert on that. Point i sits at (10 + 0.7 i, 20 + 0.3 i, 1 + 0.05 i) before the
  // offset. The flag, class, angle, user and source fields are given non-zero values, so the later
  // check that the output has zeros there means something. The compressed flag only sets the high
  // bit of the format byte; the points stay plain.
  return ql_test::runPythonCode(R"PY(
import struct, sys
path, minor, far, comp = sys.argv[1], int(sys.argv[2]), sys.argv[3] == '1', sys.argv[4] == '1'
n = 40
hs = 375 if minor == 4 else 227
h = bytearray(hs)
h[0:4] = b'LASF'; h[24] = 1; h[25] = minor
struct.pack_into('<HH', h, 94, hs, 0); struct.pack_into('<I', h, 96, hs)
h[104] = 3 | (0x80 if comp else 0); struct.pack_into('<H', h, 105, 34)
struct.pack_into('<I', h, 107, 0 if minor == 4 else n)
ox = 3.0e6 if far else 0.0
struct.pack_into('<3d', h, 131, 0.001, 0.001, 0.001); struct.pack_into('<3d', h, 155, ox, 0.0, 0.0)
if minor == 4: struct.pack_into('<Q', h, 247, n)
pts = bytearray()
for i in range(n):
    x, y, z = 10 + 0.7 * i, 20 + 0.3 * i, 1 + 0.05 * i
    pts += struct.pack('<iiiHBBbBHdHHH', round(x / 0.001), round(y / 0.001), round(z / 0.001), 100 + i, 0x11, 6, 3, 7, 9, 1000.5 + i, 256 * i, 2 * i, 3 * i)
open(path, 'wb').write(bytes(h) + bytes(pts))
)PY",
                                {path, std::to_string(minor), far ? "1" : "0", compressed_flag ? "1" : "0"})
      .err;
}

// numpy against the output: the stored coordinates equal the transform of the
// input (from the transform file) within one scale unit, attributes as
// copied, bounds global. Prints "ok" or what differs.
const char* kFileCheck = R"PY(
import struct, sys, numpy as np
def read(path):
    b = open(path, 'rb').read()
    off, = struct.unpack_from('<I', b, 96); fmt = b[104]; n, = struct.unpack_from('<I', b, 107)
    if b[25] == 4 and n == 0: n, = struct.unpack_from('<Q', b, 247)
    s = np.array(struct.unpack_from('<3d', b, 131)); o = np.array(struct.unpack_from('<3d', b, 155))
    dt = np.dtype([('xyz', '<i4', 3), ('i', '<u2'), ('f', 'u1'), ('c', 'u1'), ('a', 'i1'), ('u', 'u1'), ('p', '<u2'), ('t', '<f8'), ('rgb', '<u2', 3)])
    p = np.frombuffer(b, dtype=dt, count=n, offset=off)
    bounds = struct.unpack_from('<6d', b, 179)
    return p, p['xyz'] * s + o, s, o, bounds, b
pin, gin, _, _, _, _ = read(sys.argv[1])
pout, gout, s, o, bounds, raw = read(sys.argv[2])
m = np.loadtxt(sys.argv[3], max_rows=4)
origin = np.array(open(sys.argv[3]).read().split()[16:19], dtype=float)
expected = (m[:3, :3] @ (gin - origin).T).T + m[:3, 3]
bad = []
if raw[24] != 1 or raw[25] != 2 or raw[104] != 3: bad.append('header')
if len(pout) != len(pin): bad.append('count')
if np.abs(gout - expected).max() > s.max(): bad.append('xyz %g' % np.abs(gout - expected).max())
if (pout['i'] != pin['i']).any() or (pout['t'] != pin['t']).any() or (pout['rgb'] != pin['rgb']).any(): bad.append('copied')
if pout['f'].any() or pout['c'].any() or pout['a'].any() or pout['u'].any() or pout['p'].any(): bad.append('zeros')
mx, mn = bounds[0::2], bounds[1::2]
if np.abs(np.array(mx) - expected.max(0)).max() > 2 * s.max() or np.abs(np.array(mn) - expected.min(0)).max() > 2 * s.max(): bad.append('bounds')
print(' '.join(bad) or 'ok')
)PY";

// Both inputs hold the same 40 points and must give the same kind of output: version 1.2, format
// 3, with the count in the legacy field. For the 1.4 input this means that the reader has to take
// the count from the extended field, because the legacy one is 0.
TEST(CloudTransFile, LasFilesOfVersion12And14AreMovedByTheAlignment) {
  for (const int minor : {2, 4}) {
    SCOPED_TRACE(minor);
    Inputs in("convert_las");
    writeFileInputs(in);
    ASSERT_EQ(writeInputLas(in.path("in.las"), minor), "");
    // Standard error is captured from before the constructor, standard output only around the
    // save.
    testing::internal::CaptureStderr();
    Cloud_trans_convert c(in.path("unused1"), in.path("basetime.txt"), in.path("rtk.txt"), in.path("in.las"), "",
                          in.path("out.las"), "", in.path("loop_markinfo.txt"), "", "", in.path("slam_status_log.yaml"),
                          in.path("rtk_part_trans.txt"), 0, 0, 0);
    testing::internal::CaptureStdout();
    c.save_cloud_and_trajectory_convert();
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("file '" + in.path("in.las") + "' contains 40 points\n"), std::string::npos) << err;
    EXPECT_NE(out.find("> 40, x: "), std::string::npos);
    // The check reads the transform back from the text file: the 16 matrix numbers come first, and
    // numbers 17 to 19 are the SLAM origin. The expected points are therefore computed from files
    // alone, without any value held by the converter. Intensity, time and colour must be copied,
    // and positions may differ by one scale unit because they are stored as integers.
    const ql_test::CommandResult check =
        ql_test::runPythonCode(kFileCheck, {in.path("in.las"), in.path("out.las"), in.path("rtk_part_trans.txt")});
    EXPECT_EQ(check.out, "ok\n") << check.err;
    // The finished output stands alone; no file with the .part suffix may remain beside it.
    EXPECT_FALSE(fs::exists(in.path("out.las") + ".part"));

    // The JavaScript reader reads the same positions.
    const char* oracle = std::getenv("QL_LAS_ORACLE_DIR");
    // An optional cross-check. It runs only when the environment names a folder with the reader
    // installed and node exists, and is passed over silently otherwise. One input version is
    // enough, since the output is version 1.2 for both.
    if (minor == 2 && oracle && fs::exists("/usr/bin/node") &&
        fs::exists(fs::path(oracle) / "node_modules/@loaders.gl/las/package.json")) {
      const ql_test::CommandResult js =
          ql_test::runCommand({"/usr/bin/node", std::string(oracle) + "/read-las.mjs", in.path("out.las")});
      ASSERT_EQ(js.exitCode, 0) << js.err;
      // Lines that start with "point " carry the position in their second to fourth words. Scale
      // and offset are applied here to the raw integers, and the two results may differ by at most
      // one scale unit. The number of points must match as well.
      const ql_test::CommandResult cmp = ql_test::runPythonCode(R"PY(
import struct, sys, numpy as np
b = open(sys.argv[1], 'rb').read()
off, = struct.unpack_from('<I', b, 96); n, = struct.unpack_from('<I', b, 107)
s = np.array(struct.unpack_from('<3d', b, 131)); o = np.array(struct.unpack_from('<3d', b, 155))
ours = np.array([struct.unpack_from('<3i', b, off + 34 * k) for k in range(n)]) * s + o
js = np.array([[float(v) for v in l.split()[1:4]] for l in sys.argv[2].splitlines() if l.startswith('point ')])
print('ok' if len(js) == n and np.abs(js - ours).max() <= s.max() else 'differ %s' % np.abs(js - ours).max())
)PY",
                                                                {in.path("out.las"), js.out});
      EXPECT_EQ(cmp.out, "ok\n") << cmp.err;
    }
  }
}

// The save reports failures as text and not by an exception or a result, so the cases look at the
// captured streams and at the files left in the folder. The order matters: the first cases need
// out.las to be absent, the last one puts an older file there.
TEST(CloudTransFile, FailuresLeaveNothingUnderTheOutputName) {
  Inputs in("convert_fail");
  writeFileInputs(in);
  // Captures both streams over construction and save and hands the text back through out and err,
  // replacing what an earlier call left in them.
  const auto convert = [&](const std::string& input, const std::string& output, std::string& out, std::string& err) {
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    Cloud_trans_convert c(in.path("unused1"), in.path("basetime.txt"), in.path("rtk.txt"), input, "", output, "",
                          in.path("loop_markinfo.txt"), "", "", in.path("slam_status_log.yaml"),
                          in.path("rtk_part_trans.txt"), 0, 0, 0);
    c.save_cloud_and_trajectory_convert();
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
  };
  std::string out, err;
  // The points in this file are plain; the bit in the format byte alone must make the reader
  // refuse it.
  ASSERT_EQ(writeInputLas(in.path("packed.las"), 2, false, true), "");
  convert(in.path("packed.las"), in.path("out.las"), out, err);
  EXPECT_NE(err.find("DLL ERROR: opening laszip reader for '" + in.path("packed.las") + "'\ncompressed LAS is not supported"),
            std::string::npos)
      << err;
  EXPECT_FALSE(fs::exists(in.path("out.las")));

  // A missing input is reported on standard output, unlike the refused one above, which goes to
  // standard error.
  convert(in.path("absent.las"), in.path("out.las"), out, err);
  EXPECT_NE(out.find("open las error\n"), std::string::npos);
  // The input is good this time, so the message can only come from the output folder that does not
  // exist.
  ASSERT_EQ(writeInputLas(in.path("in.las"), 2), "");
  convert(in.path("in.las"), in.path("no-folder/out.las"), out, err);
  EXPECT_NE(out.find("create rtkfile error.\n"), std::string::npos);

  // A point beyond the 32-bit range of its record: nothing is written, an
  // older output stays as it was.
  test_support::writeBytes(in.path("out.las"), "older output");
  // The turn of 0.6 rad leaves about 3000 km * cos(0.6) = 2476 km of the distance on x. A signed
  // 32-bit count reaches only 2147 km at the input's scale of 0.001, so the coordinate does not
  // fit.
  ASSERT_EQ(writeInputLas(in.path("far.las"), 2, true), "");
  convert(in.path("far.las"), in.path("out.las"), out, err);
  EXPECT_NE(err.find("DLL ERROR: writing point 1\ncoordinate out of range"), std::string::npos) << err;
  // The old file must keep its bytes, so a failed run may neither truncate it nor replace it with
  // a partial result.
  EXPECT_EQ(test_support::readBytes(in.path("out.las")), "older output");
  EXPECT_FALSE(fs::exists(in.path("out.las") + ".part"));
  // The transform file is written all the same.
  EXPECT_TRUE(fs::exists(in.path("rtk_part_trans.txt")));
}

// Calls the trajectory writer directly through the access class, with no cloud and no save
// involved. The base-time text has 57 rows after its first line, and each becomes one point.
TEST(CloudTransFile, TrajectoryLasFromTheBaseTimeText) {
  Inputs in("convert_trajectory");
  writeFileInputs(in);
  testing::internal::CaptureStdout();
  Cloud_trans_convert c(in.path("unused1"), in.path("basetime.txt"), in.path("rtk.txt"), "", "", "", "",
                        in.path("loop_markinfo.txt"), "", "", in.path("slam_status_log.yaml"),
                        in.path("rtk_part_trans.txt"), 0, 0, 0);
  // Drops the constructor's output. The capture has to be closed in any case, because googletest
  // allows one capture per stream at a time.
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStderr();
  Cloud_trans_convert_test_access::trajectory(c, in.path("trajectory.las"), in.path("basetime.txt"));
  // Same input with another suffix: .las is written uncompressed, .laz is refused and leaves no
  // file.
  Cloud_trans_convert_test_access::trajectory(c, in.path("trajectory.laz"), in.path("basetime.txt"));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("writing file '" + in.path("trajectory.las") + "' uncompressed\n"), std::string::npos) << err;
  EXPECT_NE(err.find("DLL ERROR: opening laszip writer for '" + in.path("trajectory.laz") + "'"), std::string::npos);
  EXPECT_FALSE(fs::exists(in.path("trajectory.laz")));
  // Intensity must be the row's number and the time must be the relative one from the text, 0 to
  // 56, without the base time added. Colour is a constant red. The six bytes of flags and classes
  // are skipped as an opaque field, and of the positions only the scale of 0.0001 is checked.
  const ql_test::CommandResult check = ql_test::runPythonCode(R"PY(
import struct, sys, numpy as np
b = open(sys.argv[1], 'rb').read()
off, = struct.unpack_from('<I', b, 96); n, = struct.unpack_from('<I', b, 107)
s = struct.unpack_from('<3d', b, 131)
dt = np.dtype([('xyz', '<i4', 3), ('i', '<u2'), ('r', 'V6'), ('t', '<f8'), ('rgb', '<u2', 3)])
p = np.frombuffer(b, dtype=dt, count=n, offset=off)
ok = n == 57 and s == (0.0001, 0.0001, 0.0001) and (p['i'] == np.arange(n)).all() and (p['t'] == np.arange(n)).all() \
     and (p['rgb'] == [220, 0, 0]).all()
print('ok' if ok else 'bad %d %s' % (n, s))
)PY",
                                                              {in.path("trajectory.las")});
  EXPECT_EQ(check.out, "ok\n") << check.err;
}

// Copies share one underlying tool, so its lifetime must last until the final copy is gone. If the
// first destructor released it, the calls on the copy would use freed memory and the end of the
// test would release it a second time.
TEST(CloudTransFile, CopiesShareTheToolAndReleaseItOnce) {
  Inputs in("convert_copy");
  writeFileInputs(in);
  testing::internal::CaptureStdout();
  // Held by a pointer so that the test can destroy the original while the copy lives on.
  auto original = std::make_unique<Cloud_trans_convert>(
      in.path("unused1"), in.path("basetime.txt"), in.path("rtk.txt"), "", "", "", "", in.path("loop_markinfo.txt"), "",
      "", in.path("slam_status_log.yaml"), in.path("rtk_part_trans.txt"), 0, 0, 0);
  testing::internal::GetCapturedStdout();
  Cloud_trans_convert copy = *original;
  original.reset();
  // The origin was read by the original's constructor. A value other than zero shows that the copy
  // still reaches it after the original is gone.
  EXPECT_NE(copy.rtk_origin().norm(), 0.0);
  // A full save through the copy, with no cloud given, must still write the transform file.
  copy.save_cloud_and_trajectory_convert_in_ram();
  EXPECT_TRUE(fs::exists(in.path("rtk_part_trans.txt")));
}

}  // namespace
