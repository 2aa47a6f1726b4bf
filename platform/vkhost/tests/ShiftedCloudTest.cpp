// Global coordinates and true field values of shifted host clouds, against
// numpy's double arithmetic on the same stored floats.
#include "vkHObjectCaster.h"
#include "vkhost_testkit/CloudBuilder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "ql_test/PythonOracle.h"

namespace {

// Compares the cloud's way back from stored floats to global coordinates and true times with the
// same formulas in numpy. For each scale the test builds a cloud, writes its floats to files, lets
// Python compute in double, reads the results and compares them value by value. Exact equality is
// possible because both sides start from the same stored floats, so the rounding on storing
// affects them alike. The remaining tests cover unshifted clouds and checked field access and need
// no Python.
struct ShiftCase {
  double scale;
  CCVector3d shift;
  double timeShift;
};

class ShiftedCloud : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(ShiftedCloud, GlobalCoordinatesAndTrueTimesMatchNumpy) {
  const ShiftCase c = GetParam();
  // Survey coordinates near (500000, 4000000, 100), stored shifted and scaled.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> local(-300.0, 300.0);
  std::uniform_real_distribution<float> time(0.0f, 1800.0f);
  std::vector<CCVector3> pts;
  std::vector<float> times;
  for (int i = 0; i < 2000; ++i) {
    const CCVector3d global(500000.0 + local(rng), 4000000.0 + local(rng), 100.0 + local(rng) / 10.0);
    // Storing adds the shift and then scales; going back divides and then subtracts. With scale 2
    // and shift -500000, x = 500012.5 is stored as 25, and 25 / 2 + 500000 gives 500012.5 again.
    const CCVector3d stored = (global + c.shift) * c.scale;
    pts.emplace_back(static_cast<float>(stored.x), static_cast<float>(stored.y), static_cast<float>(stored.z));
    times.push_back(time(rng));
  }
  auto cloud = vkhost_testkit::CloudBuilder()
                   .points(pts)
                   .field("Intensity", {})
                   .field("GpsTime", times, c.timeShift)
                   .globalShift(c.shift.x, c.shift.y, c.shift.z)
                   .globalScale(c.scale)
                   .build();
  ASSERT_TRUE(cloud->isShifted());

  ql_test::PythonOracle oracle;
  {
    // Both streams close at the end of this block, which flushes them before Python opens the
    // files.
    std::ofstream f(oracle.path("stored.bin"), std::ios::binary);
    // Written as raw memory; the script's reshape(-1,3) relies on a point being exactly three
    // packed floats.
    f.write(reinterpret_cast<const char*>(pts.data()), static_cast<std::streamsize>(pts.size() * sizeof(CCVector3)));
    std::ofstream t(oracle.path("times.bin"), std::ios::binary);
    t.write(reinterpret_cast<const char*>(times.data()), static_cast<std::streamsize>(times.size() * sizeof(float)));
  }
  char params[256];
  // 17 significant digits carry a double through text without loss, so Python computes with the
  // same scale and shifts.
  std::snprintf(params, sizeof params, "scale=%.17g\nshift=np.array([%.17g,%.17g,%.17g])\ntshift=%.17g\n", c.scale,
                c.shift.x, c.shift.y, c.shift.z, c.timeShift);
  // The script widens to float64 before any arithmetic. In float32, values near 4000000 are 0.25
  // apart and the comparison would fail.
  ASSERT_EQ(0, oracle.run(std::string("import numpy as np\n") + params +
                          "p=np.fromfile('stored.bin',dtype=np.float32).reshape(-1,3).astype(np.float64)\n"
                          "(p/scale-shift).tofile('global.bin')\n"
                          "(np.fromfile('times.bin',dtype=np.float32).astype(np.float64)+tshift).tofile('true.bin')\n"))
      << oracle.log();
  // Zero-filled at full size. No expected x or time is 0, so a missing or short result file fails
  // the comparison below.
  std::vector<double> global(pts.size() * 3), truth(pts.size());
  std::ifstream(oracle.path("global.bin"), std::ios::binary)
      .read(reinterpret_cast<char*>(global.data()), static_cast<std::streamsize>(global.size() * sizeof(double)));
  std::ifstream(oracle.path("true.bin"), std::ios::binary)
      .read(reinterpret_cast<char*>(truth.data()), static_cast<std::streamsize>(truth.size() * sizeof(double)));

  const int timeIndex = cloud->getScalarFieldIndexByName("GpsTime");
  // Intensity was added first, so the name must lead to the second field and not just to index 0.
  ASSERT_EQ(1, timeIndex);
  const vkScalarField* sf = cloud->getScalarField(timeIndex);
  ASSERT_EQ(c.timeShift, sf->getGlobalShift());
  for (unsigned i = 0; i < cloud->size(); ++i) {
    const CCVector3d g = cloud->toGlobal3d(*cloud->getPoint(i));
    // The results are a flat list of x, y, z per point, so point i starts at 3 * i. Equality is
    // exact, with no tolerance.
    ASSERT_EQ(global[3 * i], g.x) << i;
    ASSERT_EQ(global[3 * i + 1], g.y) << i;
    ASSERT_EQ(global[3 * i + 2], g.z) << i;
    ASSERT_EQ(truth[i], sf->trueValue(i)) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, ShiftedCloud,
                         ::testing::Values(ShiftCase{1.0, {-500000.0, -4000000.0, -100.0}, 100.5},
                                           ShiftCase{2.0, {-500000.0, -4000000.0, -100.0}, 100.5}),
                         [](const ::testing::TestParamInfo<ShiftCase>& info) {
                           // Test names must be unique and may hold no decimal point, hence the
                           // cast: 2.0 becomes Scale2. Two scales with the same whole part would
                           // clash.
                           return "Scale" + std::to_string(static_cast<int>(info.param.scale));
                         });

TEST(ShiftedCloudRules, UnshiftedCloudAndMissingFieldAnswerPlainly) {
  auto cloud = vkhost_testkit::CloudBuilder().point(1.5f, -2.0f, 3.25f).field("Intensity", {7.0f}).build();
  EXPECT_FALSE(cloud->isShifted());
  EXPECT_EQ(1.0, cloud->getGlobalScale());
  EXPECT_EQ(-1, cloud->getScalarFieldIndexByName("GpsTime"));
  EXPECT_EQ(-1, cloud->getScalarFieldIndexByName("intensity"));  // exact match only
  // The only field has index 0; an index on either side of the range gives null instead of
  // throwing.
  EXPECT_EQ(nullptr, cloud->getScalarField(1));
  EXPECT_EQ(nullptr, cloud->getScalarField(-1));
  const CCVector3d g = cloud->toGlobal3d(*cloud->getPoint(0));
  // All three coordinates are exact in float, so the comparison needs no tolerance.
  EXPECT_EQ(CCVector3d(1.5, -2.0, 3.25), g);

  cloud->setGlobalScale(0.5);
  EXPECT_TRUE(cloud->isShifted());  // a scale alone is a shift
}

TEST(ScalarFieldAccess, IsCheckedAndNewFieldsAreZeroFilled) {
  auto cloud = vkhost_testkit::CloudBuilder().point(0, 0, 0).point(1, 1, 1).point(2, 2, 2).build();
  const int index = cloud->addScalarField("Classification");
  ASSERT_EQ(0, index);
  vkScalarField* sf = cloud->getScalarField(index);
  EXPECT_EQ(std::vector<float>({0.0f, 0.0f, 0.0f}), sf->values());
  EXPECT_THROW(sf->getValue(3), std::out_of_range);
  EXPECT_THROW(sf->setValue(3, 1.0f), std::out_of_range);
  // The refused write must not have changed any value.
  EXPECT_EQ(std::vector<float>({0.0f, 0.0f, 0.0f}), sf->values());

  cloud->addPoint(CCVector3(3, 3, 3));  // every field grows with the cloud
  // A field has to stay as long as its cloud, or the new point would have no value to read.
  EXPECT_EQ(4u, sf->size());
  EXPECT_EQ(nullptr, cloud->getPoint(4));
}

}  // namespace
