// The alignment driver's command line, its inputs and the angles it prints.
#include <gtest/gtest.h>

#include <cmath>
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
  ASSERT_TRUE(folder.lever);
  EXPECT_EQ(*folder.lever, Eigen::Vector3d(0.08, -0.05, 0.3));
  EXPECT_EQ(folder.truth, "t.txt");
  EXPECT_TRUE(folder.keep_work);

  Options set;
  ASSERT_TRUE(parseArguments({"--set", "a.qldata", "a.las"}, set, error)) << error;
  ASSERT_TRUE(set.set);
  EXPECT_EQ(set.set->container, "a.qldata");
  EXPECT_EQ(set.set->las, "a.las");
  EXPECT_EQ(outputFolder(set).filename(), std::filesystem::absolute("a.qldata").parent_path().filename());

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
    Options o;
    EXPECT_FALSE(parseArguments(args, o, error)) << ::testing::PrintToString(args);
    EXPECT_FALSE(error.empty());
  }
}

// Angles of R = Rz(yaw) Ry(pitch) Rx(roll), in degrees.
TEST(PathalignCliSummary, AnglesOfTheTransformRoundTrip) {
  const double cases[][3] = {{30.0, 0.0, 0.0}, {-120.0, 5.0, -3.0}, {179.0, -40.0, 20.0}};
  for (const auto& c : cases) {
    const Eigen::Matrix3d R = (Eigen::AngleAxisd(c[0] * M_PI / 180, Eigen::Vector3d::UnitZ()) *
                               Eigen::AngleAxisd(c[1] * M_PI / 180, Eigen::Vector3d::UnitY()) *
                               Eigen::AngleAxisd(c[2] * M_PI / 180, Eigen::Vector3d::UnitX()))
                                  .toRotationMatrix();
    const Eigen::Vector3d ypr = yawPitchRollDeg(R);
    EXPECT_NEAR(ypr.x(), c[0], 1e-9);
    EXPECT_NEAR(ypr.y(), c[1], 1e-9);
    EXPECT_NEAR(ypr.z(), c[2], 1e-9);
  }
}

}  // namespace
