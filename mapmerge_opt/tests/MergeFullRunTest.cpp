// A whole path run on two generated geo-referenced data sets: the corrected
// LAS copies checked by numpy against the input files and the trajectories
// before and after, the rewritten containers and the caller's vectors.
#include "MergeOutputTestSupport.h"
#include "MergeRunTestSupport.h"

#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "survey_synth/ResultsGenerator.h"
#include "vkhost_testkit/RecordingProgress.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;

namespace {

using merge_test::ExpectedPoint;
using merge_test::ScratchDir;

// Lines "time r00 .. r22 tx ty tz" of a container's trajectory, times relative
// to its base time.
void writePoseText(const fs::path& container, const fs::path& text, std::uint64_t base_time) {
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
std::vector<ExpectedPoint> expectedCopy(const fs::path& las, const fs::path& old_poses, const fs::path& new_poses) {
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

}  // namespace

// Method 0 (independent maps) with "set1.optimized.las" already in the output
// folder: 1, progress 100, "set1.optimized1" and "set2.optimized" outputs.
TEST(MergeFullRun, PathRunWritesCorrectedCopiesOfGeneratedDataSets) {
  ScratchDir dir("full_run");
  ql::survey::ResultsOptions o;
  o.output_dir = dir.file("sets").string();
  o.seed = 5;
  o.frame = ql::survey::ResultsFrame::Geo;
  o.spans = {{0.0, 6.0}, {8.0, 14.0}};
  o.points_per_frame = 150;
  ql::survey::ResultsSummary generated;
  std::string error;
  ASSERT_TRUE(ql::survey::generateResults(o, &generated, &error)) << error;
  ASSERT_EQ(generated.sets.size(), 2u);

  const fs::path out = dir.file("out");
  fs::create_directories(out);
  std::ofstream(out / "set1.optimized.las") << "x";
  std::vector<std::wstring> containers, clouds, data_paths;
  std::vector<int> indices;
  for (std::size_t i = 0; i < 2; ++i) {
    containers.push_back(ql::common::utf8ToWide(generated.sets[i].qldata_path));
    clouds.push_back(ql::common::utf8ToWide(generated.sets[i].las_path));
    const fs::path data = dir.file("data" + std::to_string(i));
    fs::create_directories(data);
    data_paths.push_back(data.wstring());
    indices.push_back(static_cast<int>(i));
  }
  mapmerge_opt merge;
  vkhost_testkit::RecordingProgress progress;
  ASSERT_EQ(merge.start_mapmerge_opt_2(0, &progress, containers, clouds, data_paths, indices,
                                       dir.file("run.log").wstring(), out.wstring()),
            1)
      << merge_test::unscrambledLog(dir.file("run.log"));
  EXPECT_EQ(progress.percents().back(), 100.f);
  ASSERT_TRUE(merge.get_has_first_global_shift());
  const Eigen::Vector3d offsets = -merge.get_global_shift();

  const char* names[] = {"set1.optimized1", "set2.optimized"};
  for (std::size_t k = 0; k < 2; ++k) {
    const std::size_t i = static_cast<std::size_t>(indices[k]);
    SCOPED_TRACE(i);
    const fs::path las = out / (std::string(names[i]) + ".las");
    const fs::path qldata = out / (std::string(names[i]) + ".qldata");
    EXPECT_EQ(clouds[k], las.wstring());
    EXPECT_EQ(containers[k], qldata.wstring());
    const fs::path input_las = generated.sets[i].las_path;
    writePoseText(generated.sets[i].qldata_path, dir.file("old.txt"), generated.sets[i].base_time);
    writePoseText(qldata, dir.file("new.txt"), generated.sets[i].base_time);
    const std::vector<ExpectedPoint> expected = expectedCopy(input_las, dir.file("old.txt"), dir.file("new.txt"));
    EXPECT_GT(expected.size(), generated.sets[i].points / 2);
    merge_test::expectLasCopy(input_las, las, expected, offsets);
  }
}
