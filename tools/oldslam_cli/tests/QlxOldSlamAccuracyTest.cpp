// The legacy job's accuracy on the generator's default legacy surveys (30 s
// hand-held through the rooms) with the XT16 and the XT32 head, through
// qlx_oldslam and qlx_survey metrics: ATE RMSE below 5 cm and the
// cloud-to-scene median below 1 cm. On the XT16 run the outputs also go
// through readers of their own: a python walk of the container's records
// (types ascending, type 1 first), numpy and the LAS oracle of
// tools/oracles/las-js on both LAS files, and the trajectory LAS positions
// against the type-1 rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ql_test/DriverRun.h"
#include "ql_test/RunCommand.h"

namespace qlxoldslamaccuracy_test {

namespace fs = std::filesystem;

fs::path binDir() {
  // Without the variable the path is empty, and joining a program name to it gives the bare name.
  const char* dir = std::getenv("QLX_BIN_DIR");
  return dir ? fs::path(dir) : fs::path();
}

// A missing key gives -1, a value that none of the measured figures can take. Text that does not
// start with a number makes std::stod throw, which fails the test.
double valueOf(const std::string& output, const std::string& key) {
  const std::string v = ql_test::outputValue(output, key);
  return v.empty() ? -1.0 : std::stod(v);
}

// Walks the container and reads both LAS files; prints "records <types...>",
// "las <count> <format>" per file and "trajectory_vs_rows <rows> <max diff>".
const char* const kReaders = R"(import struct, sys, numpy as np
container, map_las, traj_las = sys.argv[1:4]
data = open(container, 'rb').read()
at = 0; kinds = []; rows = None
while at + 24 <= len(data):
    length, kind, third = struct.unpack_from('<QQQ', data, at)
    if length < 24 or at + length > len(data): break
    if kind == 1:
        n = struct.unpack_from('<Q', data, at + 24)[0]
        rows = np.frombuffer(data, '<f8', 7 * n, at + 32).reshape(n, 7)
    kinds.append(kind); at += length
print('records', ' '.join(str(k) for k in kinds), 'end', at, len(data))
def las(path):
    b = open(path, 'rb').read()
    assert b[:4] == b'LASF'
    offset = int(np.frombuffer(b, '<u4', 1, 96)[0]); length = int(np.frombuffer(b, '<u2', 1, 105)[0])
    count = int(np.frombuffer(b, '<u4', 1, 107)[0]); fmt = b[104]
    scale = np.frombuffer(b, '<f8', 3, 131); off = np.frombuffer(b, '<f8', 3, 155)
    rec = np.frombuffer(b, np.dtype([('xyz', '<i4', 3), ('rest', 'V%d' % (length - 12))]), count, offset)
    print('las', count, fmt)
    return rec['xyz'] * scale + off
las(map_las)
t = las(traj_las)
if rows is not None and len(rows) == len(t):
    print('trajectory_vs_rows', len(rows), float(np.abs(t - rows[:, 1:4]).max()))
else:
    print('trajectory_vs_rows', -1 if rows is None else len(rows), len(t))
)";

// Generates a survey, runs the job on it and measures the result against the survey's truth. Each
// ASSERT returns from this function at once, because every later step reads files that the step
// before it wrote.
void runHead(const std::string& head, bool readers) {
  // Head name and process id together keep the two tests, and parallel runs of them, out of each
  // other's folders.
  const fs::path dir = fs::temp_directory_path() / ("ql_oldslam_acc_" + head + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  const fs::path survey = dir / "survey";
  const ql_test::DriverOutcome generated = ql_test::runDriver(
      {(binDir() / "qlx_survey").string(), "generate", "--legacy", "--lidar", head, "--out", survey.string(),
       "--threads", "2", "--truth-spacing", "0"});
  ASSERT_EQ(generated.exit_code, 0) << generated.output;
  const ql_test::DriverOutcome job = ql_test::runDriver({(binDir() / "qlx_oldslam").string(), survey.string()});
  ASSERT_EQ(job.exit_code, 0) << job.output;
  // The survey folder is new, so the job without --out or --name lands in the first numbered
  // folder, survey-1.
  const fs::path result = survey / "jobs" / "survey-1" / "result";
  const ql_test::DriverOutcome metrics = ql_test::runDriver(
      {(binDir() / "qlx_survey").string(), "metrics", "--truth", (survey / "truth" / "lidar_trajectory.txt").string(),
       "--result", (result / "survey.info.qldata").string(), "--cloud", (result / "survey.las").string()});
  ASSERT_EQ(metrics.exit_code, 0) << metrics.output;
  const std::string& m = metrics.standard_output;
  // Printed before the limits are checked, so the figures are also there for a run that fails
  // them. A figure that the metrics did not print appears as -1.
  std::printf(
      "%s: ATE rmse %.4f m, median %.4f m, max %.4f m; RPE %.3f %% per %.0f m; cloud p50 %.4f m, p95 %.4f m, "
      "p99 %.4f m; %g poses\n",
      head.c_str(), valueOf(m, "ate_rmse_m"), valueOf(m, "ate_median_m"), valueOf(m, "ate_max_m"),
      valueOf(m, "rpe_translation_mean_percent"), valueOf(m, "rpe_segment_m"), valueOf(m, "cloud_p50_m"),
      valueOf(m, "cloud_p95_m"), valueOf(m, "cloud_p99_m"), valueOf(m, "poses_matched"));
  // The lower bound catches a missing figure: valueOf would give -1, which passes the upper limit
  // of 0.05 by itself.
  EXPECT_GE(valueOf(m, "ate_rmse_m"), 0.0);
  EXPECT_LT(valueOf(m, "ate_rmse_m"), 0.05);
  // Strictly above zero, so a missing figure fails here, and so does a median of exactly 0.
  EXPECT_GT(valueOf(m, "cloud_p50_m"), 0.0);
  EXPECT_LT(valueOf(m, "cloud_p50_m"), 0.01);

  if (readers) {
    // The argument order is fixed by the script: container, map LAS, trajectory LAS. The checks
    // below read its output in that same order.
    const ql_test::CommandResult py =
        ql_test::runPythonCode(kReaders, {(result / "survey.info.qldata").string(), (result / "survey.las").string(),
                                          (result / "survey.trajectory.las").string()});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    std::istringstream lines(py.out);
    std::string word;
    lines >> word;
    ASSERT_EQ(word, "records");
    std::vector<long> kinds;
    while (lines >> word && word != "end") kinds.push_back(std::stol(word));
    long at = 0, size = 0;
    lines >> at >> size;
    // The walk stops at a record that is too short or runs past the end of the data. Ending
    // exactly at the file size therefore proves that the records fill the container without a gap
    // or a remainder.
    EXPECT_EQ(at, size);
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), 1);
    // The comparison is strict, so a type that occurs twice fails as well as one out of order.
    for (std::size_t i = 1; i < kinds.size(); ++i) EXPECT_LT(kinds[i - 1], kinds[i]);
    long counts[2] = {0, 0};
    // The script reads the map first and the trajectory second, so counts[0] belongs to the map
    // and counts[1] to the trajectory.
    for (long& count : counts) {
      int format = 0;
      lines >> word >> count >> format;
      EXPECT_EQ(word, "las");
      EXPECT_EQ(format, 3);
      EXPECT_GT(count, 10);
    }
    long rows = 0;
    double diff = 0.0;
    // The last number has two meanings. With equal counts it is the largest coordinate difference;
    // otherwise the script prints the trajectory's point count there, and the row check fails,
    // with -1 rows when there was no type-1 record.
    lines >> word >> rows >> diff;
    EXPECT_EQ(word, "trajectory_vs_rows");
    EXPECT_EQ(rows, counts[1]);
    EXPECT_LT(diff, 0.01) << py.out;

    // The variable itself is required and its absence fails the test. Only a missing node program
    // or package skips the second reader.
    const char* oracle = std::getenv("QL_LAS_ORACLE_DIR");
    ASSERT_NE(oracle, nullptr);
    if (!fs::exists("/usr/bin/node") || !fs::exists(fs::path(oracle) / "node_modules/@loaders.gl/las/package.json")) {
      std::printf("@loaders.gl/las is not installed in %s: the second LAS reader is skipped\n", oracle);
    } else {
      int k = 0;
      // The names must stay in the order in which counts was filled, since k walks through both
      // together.
      for (const char* name : {"survey.las", "survey.trajectory.las"}) {
        const ql_test::CommandResult js =
            ql_test::runCommand({"/usr/bin/node", (fs::path(oracle) / "read-las.mjs").string(), (result / name).string()});
        ASSERT_EQ(js.exitCode, 0) << js.err;
        std::istringstream head(js.out);
        std::string a, b, c, d, e, f, g;
        long count = 0;
        // Takes the line apart by position: the fourth word is compared with the point format and
        // the eighth is the point count. The words between them are read just to step over them.
        head >> a >> b >> c >> d >> e >> f >> g >> count;
        EXPECT_EQ(a, "points_offset");
        EXPECT_EQ(d, "3");
        EXPECT_EQ(count, counts[k++]) << name;
      }
    }
  }
  // Reached when no ASSERT has returned earlier, so a run that stops at one leaves its folder on
  // disk.
  fs::remove_all(dir);
}

// The separate readers run for this head alone; the XT32 test checks just the metrics.
TEST(QlxOldSlamAccuracy, XT16) { runHead("XT16", true); }
TEST(QlxOldSlamAccuracy, XT32) { runHead("XT32", false); }

}  // namespace qlxoldslamaccuracy_test
