// The control-point result files: the marks text, the trajectory table (read
// back by scipy and by the container library) and the post_proc values (read
// back by Python's yaml).
#include "backend/control_point_outputs.h"

#include <sys/resource.h>

#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "InputTestSupport.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"
#include "ql_test/PythonOracle.h"
#include "util/file_utils.h"

using input_test::LogCapture;
using input_test::ScratchDir;
namespace fs = std::filesystem;

namespace {

using PoseList = std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>;

// Binary mode keeps the line ends as written, so texts can be compared byte for byte. A file that
// cannot be opened reads as an empty string.
std::string readText(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The axis may have any length except zero; it is normalised here because AngleAxisd expects a
// unit vector.
Eigen::Matrix4d pose(double angle, const Eigen::Vector3d& axis, const Eigen::Vector3d& t) {
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix();
  m.topRightCorner<3, 1>() = t;
  return m;
}

}  // namespace

TEST(ControlPointOutputs, MarkTextNamesAndCoordinates) {
  ScratchDir dir("标记");
  const std::vector<Eigen::Vector3f> points = {{1.5f, -2.25f, 0.125f}, {10.0f, 20.0f, 30.0f}};
  // One name more than there are points; the surplus name must not produce a line.
  const std::vector<std::string> names = {"P 1", "Q", "unused"};
  struct Case {
    const char* what;
    Eigen::Matrix4d transform;
    std::string text;
  };
  // A quarter turn about z maps (x, y) to (-y, x). The point (1.5, -2.25) becomes (2.25, 1.5), and
  // with the offset 500002.25 and 4000001.5, as in the expected text.
  Eigen::Matrix4d absolute = pose(M_PI / 2, Eigen::Vector3d::UnitZ(), {500000.0, 4000000.0, 50.0});
  const Case cases[] = {
      {"control points off: map frame", Eigen::Matrix4d::Identity(),
       "P 1,1.500000,-2.250000,0.125000\nQ,10.000000,20.000000,30.000000\n"},
      {"with a correction: absolute coordinates", absolute,
       "P 1,500002.250000,4000001.500000,50.125000\nQ,499980.000000,4000010.000000,80.000000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("job.MARK.txt");
    ASSERT_TRUE(write_mark_txt(path, points, names, c.transform));
    EXPECT_EQ(readText(path), c.text);
    // The temporary file beside the target must be gone once the write has succeeded.
    EXPECT_FALSE(fs::exists(fs::u8path(path + ".tmp")));
  }
  // Fewer names than points: the line keeps its place with an empty name.
  const std::string path = dir.file("short.MARK.txt");
  ASSERT_TRUE(write_mark_txt(path, points, {"A"}, Eigen::Matrix4d::Identity()));
  EXPECT_EQ(readText(path), "A,1.500000,-2.250000,0.125000\n,10.000000,20.000000,30.000000\n");
}

TEST(ControlPointOutputs, FailedWritesSayFalseAndLeaveTheOldFile) {
  ScratchDir dir;
  const std::string missing_folder = dir.file("no/such/trajectory_info.txt");
  // The parent folder does not exist, and the writers are expected to report that instead of
  // creating it.
  EXPECT_FALSE(write_mark_txt(missing_folder, {{1, 2, 3}}, {"A"}, Eigen::Matrix4d::Identity()));
  EXPECT_FALSE(write_trajectory_info(missing_folder, 1, {0.0}, {Eigen::Matrix4d::Identity()},
                                     Eigen::Matrix4d::Identity(), {{1, 2}}, {3}));
  EXPECT_FALSE(fs::exists(fs::u8path(missing_folder)));
  // The target is a folder: nothing replaces it, nothing is left beside it.
  const std::string folder_target = dir.file("trajectory_info.txt");
  // The entry inside makes the target a folder that is not empty, so moving a finished file onto
  // it has to fail.
  fs::create_directories(fs::u8path(folder_target) / "keep");
  EXPECT_FALSE(write_trajectory_info(folder_target, 1, {0.0}, {Eigen::Matrix4d::Identity()},
                                     Eigen::Matrix4d::Identity(), {{1, 2}}, {3}));
  EXPECT_TRUE(fs::exists(fs::u8path(folder_target) / "keep"));
  EXPECT_FALSE(fs::exists(fs::u8path(folder_target + ".tmp")));

  // A write that fails midway (file-size limit of 64 bytes): false, and no
  // partial file is left for the container writer to pack.
  const std::string table = dir.file("limited/trajectory_info.txt");
  const std::string marks = dir.file("limited/job.MARK.txt");
  fs::create_directories(fs::u8path(table).parent_path());
  // Eight of the eleven numbers in a row have six decimals, at least 8 characters each, so a
  // single row with its separators already exceeds 64 bytes.
  const PoseList poses(10, Eigen::Matrix4d::Identity());
  const std::vector<double> times(10, 1.0);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  // Exceeding the file-size limit raises SIGXFSZ, which ends the process by default. When it is
  // ignored, the write call fails with an error that the writers can report.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = previous;
  // Lowers the soft limit alone. The hard limit stays, so the old value can be restored without
  // privileges.
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The results are kept and checked after the limit is restored, since the limit holds for the
  // whole process and would also hit test output that goes to a file.
  const bool table_ok = write_trajectory_info(table, 1, times, poses, Eigen::Matrix4d::Identity(), {}, {});
  const bool marks_ok = write_mark_txt(marks, std::vector<Eigen::Vector3f>(10), {}, Eigen::Matrix4d::Identity());
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previous_handler);
  EXPECT_FALSE(table_ok);
  EXPECT_FALSE(marks_ok);
  // An empty folder shows that neither a target nor a temporary file survived the failed writes.
  EXPECT_TRUE(fs::is_empty(fs::u8path(table).parent_path()));
}

TEST(ControlPointOutputs, TrajectoryTableAgainstScipyAndTheContainerReader) {
  ql_test::PythonOracle oracle;
  const int n = 5;
  PoseList poses;
  std::vector<double> times;
  std::vector<std::pair<int, int>> counters;
  for (int i = 0; i < n; ++i) {
    // Angle, axis and position all change from row to row, with angles from 0.4 to 3.2 rad, so
    // mixed-up rows or quaternion components would show.
    poses.push_back(pose(0.4 + 0.7 * i, Eigen::Vector3d(0.2 * i, 1.0, -0.3 * i + 0.5), {1.0 * i, -2.0, 0.5 * i}));
    times.push_back(0.1 * i + 0.05);
    counters.emplace_back(100 + i, 7 * i);
  }
  const Eigen::Matrix4d transform = pose(2.5, Eigen::Vector3d(1, -1, 2), {300.0, -20.0, 4.0});
  const std::uint64_t base_time = 1700000123;

  const std::string table = oracle.path("trajectory_info.txt").u8string();
  // The filter counts run backwards, 4 - k in row k, so that they cannot be confused with the two
  // rising counter columns.
  ASSERT_TRUE(write_trajectory_info(table, base_time, times, poses, transform, counters, {4, 3, 2, 1, 0}));
  {
    // The extra block closes the stream, and so flushes it, before Python opens the file.
    std::ofstream in(oracle.path("input.txt"));
    // 17 significant digits reproduce a double exactly, so scipy starts from the same matrices as
    // the writer. The default of 6 digits would spoil a comparison to six decimals.
    in.precision(17);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) in << transform(i, j) << ' ';
    in << '\n';
    for (int k = 0; k < n; ++k) {
      in << times[k] << ' ';
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) in << poses[k](i, j) << ' ';
      in << '\n';
    }
  }
  // Every table number against scipy's rotation of transform x pose (either
  // sign of the quaternion), to the printed six decimals.
  const std::string script = R"(
import numpy as np
from scipy.spatial.transform import Rotation
rows = [list(map(float, l.split())) for l in open('input.txt')]
T = np.array(rows[0]).reshape(4, 4)
lines = open('trajectory_info.txt').read().split('\n')
assert lines[-1] == '', 'ends with a line feed'
lines = lines[:-1]
assert len(lines) == len(rows), (len(lines), len(rows))
assert lines[0] == '1700000123', lines[0]
for k, r in enumerate(rows[1:]):
    M = T @ np.array(r[1:]).reshape(4, 4)
    x, y, z, w = Rotation.from_matrix(M[:3, :3]).as_quat()
    got = lines[k + 1].split(' ')
    assert len(got) == 11, got
    head = ['%f' % v for v in [r[0], M[0, 3], M[1, 3], M[2, 3]]]
    assert got[:4] == head, (got, head)
    q = np.array([w, x, y, z])
    options = [['%f' % v for v in q], ['%f' % v for v in -q]]
    assert got[4:8] in options, (got, options)
    assert got[8:] == [str(100 + k), str(7 * k), str(4 - k)], got
print('ok')
)";
  // A failed assert in the script ends Python with a nonzero exit code, and the log then shows the
  // values that differed.
  EXPECT_EQ(oracle.run(script), 0) << oracle.log();

  // The container library reads the same rows back.
  Qldata_sub_trans_wrapper wrapper;
  std::uint64_t read_base = 0;
  std::deque<Trajectory_info_file_cell> rows;
  wrapper.get_trajectory_info_content(read_base, rows, utf8_to_wstring(table));
  EXPECT_EQ(read_base, base_time);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const Eigen::Affine3d M(transform * poses[i]);
    // Printing six decimals rounds by at most 5e-7, which stays inside this tolerance.
    EXPECT_NEAR(rows[i].timestamp, times[i], 1e-6);
    EXPECT_NEAR(rows[i].x, M.translation().x(), 1e-6);
    EXPECT_NEAR(rows[i].z, M.translation().z(), 1e-6);
    // The angular distance is the same for q and -q, so the sign that the writer picked does not
    // matter.
    EXPECT_NEAR(rows[i].quat.angularDistance(Eigen::Quaterniond(M.rotation())), 0.0, 1e-5);
    EXPECT_EQ(rows[i].aux_int1, 100 + i);
    EXPECT_EQ(rows[i].aux_int2, 7 * i);
    EXPECT_EQ(rows[i].aux_int3, 4 - i);
  }
}

TEST(ControlPointOutputs, TrajectoryTableShortLists) {
  ScratchDir dir;
  const std::string path = dir.file("trajectory_info.txt");
  const PoseList poses(3, Eigen::Matrix4d::Identity());
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> counters;
    std::vector<int> filter_counts;
    std::string tail;  // last three numbers of the three lines
    int log_lines;
  };
  // The two lists are treated differently. Filter counts apply only if there is one per row,
  // otherwise the whole column is zero. Counter pairs are used as far as they go: with one pair
  // for three rows, the last two rows get 0 0 but keep their filter counts 8 and 9.
  const Case cases[] = {
      {"filter counts too short: all zero", {{1, 2}, {3, 4}, {5, 6}}, {9, 9}, "1 2 0|3 4 0|5 6 0|", 0},
      {"filter counts too long: all zero", {{1, 2}, {3, 4}, {5, 6}}, {9, 9, 9, 9}, "1 2 0|3 4 0|5 6 0|", 0},
      {"counter pairs short: zeros, logged", {{1, 2}}, {7, 8, 9}, "1 2 7|0 0 8|0 0 9|", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log;
    ASSERT_TRUE(write_trajectory_info(path, 42, {0.0, 1.0, 2.0}, poses, Eigen::Matrix4d::Identity(), c.counters,
                                      c.filter_counts));
    std::istringstream lines(readText(path));
    std::string line, tail;
    std::getline(lines, line);
    EXPECT_EQ(line, "42");
    while (std::getline(lines, line)) {
      std::istringstream numbers(line);
      std::vector<std::string> pieces;
      for (std::string p; numbers >> p;) pieces.push_back(p);
      // Time, three coordinates, four quaternion numbers and three integers make eleven; the tail
      // is taken from the last three.
      ASSERT_EQ(pieces.size(), 11u) << line;
      tail += pieces[8] + " " + pieces[9] + " " + pieces[10] + "|";
    }
    EXPECT_EQ(tail, c.tail);
    // The message comes once per table and not once per missing pair: two rows lack a pair in the
    // last case, yet one line is expected.
    EXPECT_EQ(log.count("counter pairs for 3 rows"), c.log_lines);
  }
}

TEST(ControlPointOutputs, PostProcValuesReadBackByPython) {
  ql_test::PythonOracle oracle;
  Eigen::Matrix4d transform;
  transform << 0.5, -0.25, 0, 500000.125, 0.25, 0.5, 0, 4000000.5, 0, 0, 1, 50, 0, 0, 0, 1;
  for (const bool flag : {true, false}) {
    SCOPED_TRACE(flag);
    YAML::Node doc = YAML::Load("lidar_type: XT16\npost_proc:\n  other: 1\n");
    // A yaml-cpp node is a handle to shared data, so values set through this temporary end up in
    // doc. The entry other: 1 is there to show that existing keys survive.
    set_mark_post_proc(doc["post_proc"], flag, transform, {2, -1, 0, -1});
    YAML::Emitter out;
    out << doc;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the script reads it.
    std::ofstream(oracle.path("slam_status_log.yaml")) << out.c_str();
    const std::string script = R"(
import yaml
d = yaml.safe_load(open('slam_status_log.yaml'))['post_proc']
print(repr(d.get('UsageFlag_mark')), repr(d.get('trans_mark_slam')), repr(d.get('index_mark')), d['other'])
)";
    ASSERT_EQ(oracle.run(script), 0) << oracle.log();
    // With the flag off, only the flag itself is written; None stands for a key that is absent.
    if (!flag) {
      EXPECT_EQ(oracle.log(), "False None None 1\n");
      continue;
    }
    // Matrix and indices are stored as text, not as YAML lists. The matrix goes row by row, so its
    // fourth number is the x offset 500000.125, and two spaces follow each number, the last one
    // included.
    EXPECT_EQ(oracle.log(),
              "True '0.500000  -0.250000  0.000000  500000.125000  0.250000  0.500000  0.000000  4000000.500000  "
              "0.000000  0.000000  1.000000  50.000000  0.000000  0.000000  0.000000  1.000000  ' "
              "'2  -1  0  -1  ' 1\n");
  }
}
