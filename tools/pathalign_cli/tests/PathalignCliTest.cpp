// The alignment driver's command line, its inputs and the angles it prints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "pathalign_cli/PathalignCli.h"

using namespace ql::pathalign_cli;

namespace {

TEST(PathalignCliArguments, AcceptsBothInputFormsAndRefusesBadUse) {
  Options folder;
  std::string error;
  ASSERT_TRUE(parseArguments({"results", "--out", "o", "--lever", "0.08,-0.05,0.3", "--truth", "t.txt", "--keep-work"},
                             folder, error))
      << error;
  EXPECT_EQ(folder.folder, "results");
  EXPECT_EQ(folder.out, "o");
  // A missing lever must stop the test here, since the next line dereferences it.
  ASSERT_TRUE(folder.lever);
  EXPECT_EQ(*folder.lever, Eigen::Vector3d(0.08, -0.05, 0.3));
  EXPECT_EQ(folder.truth, "t.txt");
  EXPECT_TRUE(folder.keep_work);

  Options set;
  ASSERT_TRUE(parseArguments({"--set", "a.qldata", "a.las"}, set, error)) << error;
  ASSERT_TRUE(set.set);
  EXPECT_EQ(set.set->container, "a.qldata");
  EXPECT_EQ(set.set->las, "a.las");
  // With no --out, the output folder is the container's own. The bare name a.qldata has no parent
  // until it is made absolute, so the expected folder is the current directory.
  EXPECT_EQ(outputFolder(set).filename(), std::filesystem::absolute("a.qldata").parent_path().filename());

  // Each row breaks one rule: an input is needed, one folder or one complete --set but not both, a
  // lever of three finite numbers, a non-empty value after an option, and no unknown option.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"a", "b"},
      {"a", "--set", "c.qldata", "c.las"},
      {"--set", "c.qldata"},
      {"--set", "c.qldata", "c.las", "--set", "d.qldata", "d.las"},
      {"a", "--lever", "1,2"},
      {"a", "--lever", "1,2,x"},
      {"a", "--lever", "1,2,nan"},
      {"a", "--out"},
      {"a", "--truth", ""},
      {"a", "--bogus"},
  };
  for (const auto& args : bad) {
    // Fresh options for each row, so that nothing parsed from one row can cause the refusal of the
    // next.
    Options o;
    EXPECT_FALSE(parseArguments(args, o, error)) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
}

// A results folder gives its data sets, not what an earlier run wrote into
// it; an aligned output named on its own is still taken (and refused by the
// run as aligned already).
TEST(PathalignCliInputs, FolderLeavesOutEarlierOutputs) {
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("pathalign_cli_inputs_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  // set1.rtk lies one level above its source set1/set1 and must still be recognised as its output.
  // other.rtk has no plain "other" beside it, so it counts as an input.
  for (const char* f : {"set1/set1.qldata", "set1/set1.las", "set2/set2.qldata", "set2/set2.las", "set1.rtk.qldata",
                        "set1.rtk.las", "other.rtk.qldata", "other.rtk.las"}) {
    fs::create_directories((dir / f).parent_path());
    // One byte is enough, because collecting the inputs must succeed without valid container or
    // LAS content.
    std::ofstream(dir / f) << "x";
  }
  Options o;
  o.folder = dir.string();
  std::vector<DataSet> sets;
  std::string error;
  ASSERT_TRUE(collectInputs(o, sets, error)) << error;
  std::vector<std::string> names;
  for (const DataSet& s : sets) names.push_back(s.container.filename().string());
  // The comparison also fixes the order of the sets.
  EXPECT_EQ(names, (std::vector<std::string>{"other.rtk.qldata", "set1.qldata", "set2.qldata"}));
  EXPECT_EQ(outputFolder(o), fs::absolute(dir));

  Options missing;
  missing.folder = (dir / "none").string();
  EXPECT_FALSE(collectInputs(missing, sets, error));
  fs::remove_all(dir);
}

// Angles of R = Rz(yaw) Ry(pitch) Rx(roll), in degrees.
TEST(PathalignCliSummary, AnglesOfTheTransformRoundTrip) {
  // The pitches stay inside ±90 degrees, where the three angles are unique. Yaw -120 needs the
  // right quadrant and 179 lies just short of the wrap at 180.
  const double cases[][3] = {{30.0, 0.0, 0.0}, {-120.0, 5.0, -3.0}, {179.0, -40.0, 20.0}};
  for (const auto& c : cases) {
    const Eigen::Matrix3d R = (Eigen::AngleAxisd(c[0] * M_PI / 180, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(c[1] * M_PI / 180, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(c[2] * M_PI / 180, Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
    // The result is ordered yaw, pitch, roll, so x() is the turn about Z: -120, 5, -3 for the
    // second case.
    const Eigen::Vector3d ypr = yawPitchRollDeg(R);
    EXPECT_NEAR(ypr.x(), c[0], 1e-9);
    EXPECT_NEAR(ypr.y(), c[1], 1e-9);
    EXPECT_NEAR(ypr.z(), c[2], 1e-9);
  }
}

}  // namespace
