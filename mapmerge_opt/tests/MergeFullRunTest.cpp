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

using merge_test::expectedCopy;
using merge_test::ExpectedPoint;
using merge_test::ScratchDir;
using merge_test::writePoseText;

}  // namespace

// Method 0 (independent maps) with "set1.optimized.las" already in the output
// folder: 1, progress 100, "set1.optimized1" and "set2.optimized" outputs.
TEST(MergeFullRun, PathRunWritesCorrectedCopiesOfGeneratedDataSets) {
  ScratchDir dir("full_run");
  ql::survey::ResultsSummary generated;
  merge_test::generateTwoGeoSets(dir.file("sets"), generated);
  // The loops below index both sets, so a short result has to stop the test here.
  ASSERT_EQ(generated.sets.size(), 2u);

  const fs::path out = dir.file("out");
  fs::create_directories(out);
  // Occupies the first set's default output name, which forces the "1" suffix, while set2 keeps
  // its plain name. The temporary stream closes at the end of the statement, so the file exists
  // before the run starts.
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
  // The run replaces the entries of containers and clouds with its output paths, so the input
  // paths are taken from generated afterwards.
  ASSERT_EQ(merge.start_mapmerge_opt_2(0, &progress, containers, clouds, data_paths, indices,
                                       dir.file("run.log").wstring(), out.wstring()),
            1)
      << merge_test::unscrambledLog(dir.file("run.log"));
  EXPECT_EQ(progress.percents().back(), 100.f);
  ASSERT_TRUE(merge.get_has_first_global_shift());
  // The copies are expected to carry the negated global shift as their offsets.
  const Eigen::Vector3d offsets = -merge.get_global_shift();

  const char* names[] = {"set1.optimized1", "set2.optimized"};
  for (std::size_t k = 0; k < 2; ++k) {
    // Slot k of the vectors belongs to data set indices[k]. Names and inputs are looked up through
    // i, so the checks do not depend on the order of the slots.
    const std::size_t i = static_cast<std::size_t>(indices[k]);
    SCOPED_TRACE(i);
    const fs::path las = out / (std::string(names[i]) + ".las");
    const fs::path qldata = out / (std::string(names[i]) + ".qldata");
    EXPECT_EQ(clouds[k], las.wstring());
    EXPECT_EQ(containers[k], qldata.wstring());
    const fs::path input_las = generated.sets[i].las_path;
    // Poses before and after the run are written against the same base time, which keeps the two
    // trajectories on one time scale for expectedCopy.
    writePoseText(generated.sets[i].qldata_path, dir.file("old.txt"), generated.sets[i].base_time);
    writePoseText(qldata, dir.file("new.txt"), generated.sets[i].base_time);
    const std::vector<ExpectedPoint> expected = expectedCopy(input_las, dir.file("old.txt"), dir.file("new.txt"));
    // Guards against a hollow pass: if expectedCopy yielded few or no points, the comparison below
    // would prove little. More than half of the generated points must remain.
    EXPECT_GT(expected.size(), generated.sets[i].points / 2);
    merge_test::expectLasCopy(input_las, las, expected, offsets);
  }
}
