#pragma once
// Checks of a corrected LAS copy by a numpy reading of LAS 1.2 that shares
// nothing with the library: header fields against the input's, the records
// (every byte past the coordinates equal to the input record of the same
// index), the coordinates against expected values and the header bounds.
#include "ql_test/PythonOracle.h"
#include "survey_synth/ResultsGenerator.h"

#include <Eigen/Core>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace merge_test {

// One point the copy must hold: the index of its input record and its
// coordinates (as stored: offset + scaled integer).
struct ExpectedPoint {
  std::uint32_t index;
  Eigen::Vector3d xyz;
};

inline const char* const kLasCopyCheck = R"(import struct, sys, numpy as np
def load(path):
    b = open(path, 'rb').read()
    h = dict(ver=(b[24], b[25]), off=struct.unpack_from('<I', b, 96)[0], nvlr=struct.unpack_from('<I', b, 100)[0],
             fmt=b[104], rl=struct.unpack_from('<H', b, 105)[0], n=struct.unpack_from('<I', b, 107)[0],
             sc=np.array(struct.unpack_from('<3d', b, 131)), of=np.array(struct.unpack_from('<3d', b, 155)),
             mx=np.array(struct.unpack_from('<6d', b, 179)))
    rec = np.frombuffer(b, np.uint8, count=h['n'] * h['rl'], offset=h['off']).reshape(h['n'], h['rl'])
    xyz = rec[:, :12].copy().view('<i4').reshape(-1, 3) * h['sc'] + h['of']
    return b, h, rec, xyz
bi, hi, ri, xi = load(sys.argv[1])
bo, ho, ro, xo = load(sys.argv[2])
text = open(sys.argv[3]).read()
e = np.array([[float(v) for v in l.split()] for l in text.splitlines() if l.strip()]).reshape(-1, 4)
offsets = np.array([float(v) for v in sys.argv[4:7]])
assert (ho['ver'], ho['fmt'], ho['rl']) == (hi['ver'], hi['fmt'], hi['rl']), (ho, hi)
assert (ho['sc'] == hi['sc']).all(), (ho['sc'], hi['sc'])
assert (ho['of'] == offsets).all(), (ho['of'], offsets)
assert ho['nvlr'] == hi['nvlr'] and bo[227:ho['off']] == bi[227:hi['off']], 'variable length records differ'
assert ho['n'] == len(e) and len(bo) == ho['off'] + ho['n'] * ho['rl'], (ho['n'], len(e), len(bo))
idx = e[:, 0].astype(int)
assert (ro[:, 12:] == ri[idx, 12:]).all(), 'attributes differ'
tol = hi['sc'].max() + 1e-4
if len(e):
    err = np.abs(xo - e[:, 1:4]).max()
    assert err < tol, ('coordinates off by', err)
    want = [xo[:, 0].max(), xo[:, 0].min(), xo[:, 1].max(), xo[:, 1].min(), xo[:, 2].max(), xo[:, 2].min()]
    assert np.abs(ho['mx'] - want).max() < 1e-9, (ho['mx'], want)
else:
    assert (ho['mx'] == [-1e8, 1e8, -1e8, 1e8, -1e8, 1e8]).all(), ho['mx']
print('ok')
)";

// Checks output against input: same version, format, record length, scales
// and variable length records, offsets as given, exactly the expected points
// (in input order) with the input's other attributes, bounds of the points
// written (1e8 / -1e8 when there are none).
inline void expectLasCopy(const std::filesystem::path& input, const std::filesystem::path& output,
                          const std::vector<ExpectedPoint>& expected, const Eigen::Vector3d& offsets) {
  ql_test::PythonOracle oracle;
  {
    std::ofstream rows(oracle.path("expected.txt"));
    char line[160];
    for (const ExpectedPoint& p : expected) {
      std::snprintf(line, sizeof line, "%u %.17g %.17g %.17g\n", p.index, p.xyz.x(), p.xyz.y(), p.xyz.z());
      rows << line;
    }
  }
  char args[3][40];
  for (int a = 0; a < 3; ++a) std::snprintf(args[a], sizeof args[a], "%.17g", offsets[a]);
  std::ofstream(oracle.path("check.py")) << kLasCopyCheck;
  const ql_test::CommandResult r =
      ql_test::runPython(oracle.path("check.py"), {input.string(), output.string(), oracle.path("expected.txt").string(),
                                                   args[0], args[1], args[2]});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
}

// Two geo-referenced data sets of one generated survey (6 s each, 2 s
// apart, 150 points per frame) in folder.
inline void generateTwoGeoSets(const std::filesystem::path& folder, ql::survey::ResultsSummary& generated) {
  ql::survey::ResultsOptions o;
  o.output_dir = folder.string();
  o.seed = 5;
  o.frame = ql::survey::ResultsFrame::Geo;
  o.spans = {{0.0, 6.0}, {8.0, 14.0}};
  o.points_per_frame = 150;
  std::string error;
  ASSERT_TRUE(ql::survey::generateResults(o, &generated, &error)) << error;
}

// Lines "time r00 .. r22 tx ty tz" of a container's trajectory, times relative
// to its base time.
inline void writePoseText(const std::filesystem::path& container, const std::filesystem::path& text, std::uint64_t base_time) {
  std::string error;
  const auto poses = ql::survey::readContainerTrajectory(container, &error);
  ASSERT_TRUE(poses.has_value()) << error;
  std::ofstream out(text);
  char line[64];
  for (const ql::survey::Pose& p : *poses) {
    const Eigen::Isometry3d m = p.isometry();
    std::snprintf(line, sizeof line, "%.17g", p.t_s - static_cast<double>(base_time));
    out << line;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        std::snprintf(line, sizeof line, " %.17g", m.linear()(r, c));
        out << line;
      }
    for (int a = 0; a < 3; ++a) {
      std::snprintf(line, sizeof line, " %.17g", m.translation()[a]);
      out << line;
    }
    out << '\n';
  }
}

// The points a corrected copy must hold, worked out by numpy from the input
// LAS file alone: the generator gives each point the time of its frame's
// pose, so a point belongs to the pose at its time (none within 1 ms: not
// in the copy) and moves by new pose * old pose^-1.
inline std::vector<ExpectedPoint> expectedCopy(const std::filesystem::path& las, const std::filesystem::path& old_poses, const std::filesystem::path& new_poses) {
  ql_test::PythonOracle oracle;
  const int exit_code = oracle.run(
      "import struct, sys, numpy as np\n"
      "b = open('" +
      las.string() +
      "', 'rb').read()\n"
      "off = struct.unpack_from('<I', b, 96)[0]; fmt = b[104]\n"
      "rl = struct.unpack_from('<H', b, 105)[0]; n = struct.unpack_from('<I', b, 107)[0]\n"
      "assert fmt in (1, 3), fmt\n"
      "sc = np.array(struct.unpack_from('<3d', b, 131)); of = np.array(struct.unpack_from('<3d', b, 155))\n"
      "rec = np.frombuffer(b, np.uint8, count=n * rl, offset=off).reshape(n, rl)\n"
      "xyz = rec[:, :12].copy().view('<i4').reshape(-1, 3) * sc + of\n"
      "t = rec[:, 20:28].copy().view('<f8').ravel()\n"

      "old = np.loadtxt('" +
      old_poses.string() + "', ndmin=2); new = np.loadtxt('" + new_poses.string() +
      "', ndmin=2)\n"
      "assert old.shape == new.shape, (old.shape, new.shape)\n"
      "assert np.abs(old[:, 0] - new[:, 0]).max() == 0\n"
      "def mat(r):\n"
      "    m = np.eye(4); m[:3, :3] = r[1:10].reshape(3, 3); m[:3, 3] = r[10:13]; return m\n"
      "near = np.abs(t[:, None] - old[None, :, 0]).argmin(axis=1)\n"
      "with open('expected.txt', 'w') as f:\n"
      "    for k in range(n):\n"
      "        i = near[k]\n"
      "        if abs(t[k] - old[i, 0]) > 0.001: continue\n"
      "        m = mat(new[i]) @ np.linalg.inv(mat(old[i]))\n"
      "        p = m[:3, :3] @ xyz[k] + m[:3, 3]\n"
      "        f.write('%d %.17g %.17g %.17g\\n' % (k, p[0], p[1], p[2]))\n");
  EXPECT_EQ(exit_code, 0) << oracle.log();
  std::vector<ExpectedPoint> points;
  std::ifstream in(oracle.path("expected.txt"));
  ExpectedPoint p{};
  while (in >> p.index >> p.xyz.x() >> p.xyz.y() >> p.xyz.z()) points.push_back(p);
  return points;
}

}  // namespace merge_test
