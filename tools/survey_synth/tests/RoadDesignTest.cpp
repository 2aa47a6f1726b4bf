// The road designs' truth against independent closed forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "ql_test/RunCommand.h"
#include "survey_synth/RoadDesign.h"

namespace fs = std::filesystem;

TEST(RoadDesignTruth, TransitionsFollowFresnelAndTangentPointsLieOnTheLegs) {
  const char* tests = std::getenv("QL_SURVEY_TESTS_DIR");
  for (const char* preset : {"s-curve", "chains", "profile"}) {
    SCOPED_TRACE(preset);
    const fs::path dir = fs::temp_directory_path() / (std::string("road_truth_") + preset);
    fs::remove_all(dir);
    std::ostringstream out, err;
    ASSERT_EQ(ql::survey::runRoadCommand({"--out", dir.string(), "--preset", preset}, out, err), 0) << err.str();
    const auto r = ql_test::runPython(fs::path(tests ? tests : ".") / "road_truth_check.py", {dir.string()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    std::cout << preset << ": " << r.out;
    fs::remove_all(dir);
  }
}

TEST(RoadDesignTruth, ClothoidSeriesAndPresets) {
  // With A² = 1/π the clothoid's end at s = 1 is (C(1), S(1)) of the Fresnel
  // integrals, as scipy.special.fresnel gives them; s = 0 is the origin.
  double x = 0, y = 0;
  ql::survey::clothoidLocal(1, 1 / M_PI, &x, &y);
  EXPECT_NEAR(x, 0.7798934003768228, 1e-14);
  EXPECT_NEAR(y, 0.4382591473903548, 1e-14);
  ql::survey::clothoidLocal(0, 100, &x, &y);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  ql::survey::RoadDesign d;
  EXPECT_FALSE(ql::survey::roadPreset("loop", &d));
  ASSERT_TRUE(ql::survey::roadPreset("s-curve", &d));
  const ql::survey::RoadTruth truth(d);
  EXPECT_GT(truth.length(), 2000);
  // Before the first grade point and after the profile's end, no elevation.
  double z = 0;
  EXPECT_TRUE(truth.elevation(0, &z));
  EXPECT_EQ(z, 100);
  EXPECT_FALSE(truth.elevation(truth.length() + 1, &z));
}
