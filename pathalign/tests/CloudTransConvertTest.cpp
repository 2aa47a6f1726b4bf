// The alignment applied: host clouds in memory with the global shift, LAS
// files, the trajectory LAS and the transform file the container reads.
#include <gtest/gtest.h>

#include <QtCore/QString>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PathalignInputs.h"
#include "common/AppDataPath.h"
#include "pathalign/Cloud_trans_convert.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"
#include "ql_test/RunCommand.h"
#include "vkGlobalShiftManager.h"
#include "vkPointCloud.h"

#include "CloudTransTestAccess.h"

namespace {

using pathalign_test::Inputs;
namespace fs = std::filesystem;

// Written as the first line of basetime.txt. SLAM rows carry seconds relative to it and RTK rows
// the absolute sum, so SLAM row 5 and the fix at 1700000005 describe the same instant.
constexpr double kConvertBase = 1700000000.0;

// A curved walk relative to its start, and the rotation the RTK sees it by.
Eigen::Vector3d convertWalk(double t) { return Eigen::Vector3d(0.9 * t, 8.0 * std::sin(t / 12.0), 0.2 * std::sin(t / 9.0)); }
// A turn about Z alone, so heights pass through the alignment unchanged and only x and y mix.
Eigen::Matrix3d rtkTurn() { return Eigen::AngleAxisd(0.6, Eigen::Vector3d::UnitZ()).toRotationMatrix(); }

// SLAM rows from the SLAM origin, RTK fixes from the RTK origin, both at 1 Hz.
void writeConvertInputs(Inputs& in, const Eigen::Vector3d& slam_origin, const Eigen::Vector3d& rtk_origin) {
  std::vector<pathalign_test::SlamRow> slam;
  std::vector<pathalign_test::RtkRow> rtk;
  // 57 pairs, s = 0 to 56. The walk is zero at s = 0, so the first row of each file is exactly the
  // given origin. In every pair the RTK offset is rtkTurn() times the SLAM offset, which gives the
  // alignment an exact solution without noise.
  for (int s = 0; s <= 56; ++s) {
    const Eigen::Vector3d p = slam_origin + convertWalk(s);
    const Eigen::Vector3d r = rtk_origin + rtkTurn() * convertWalk(s);
    slam.push_back({static_cast<double>(s), p.x(), p.y(), p.z(), 0, 0, 0});
    rtk.push_back({kConvertBase + s, r.x(), r.y(), r.z()});
  }
  in.writeSlam(kConvertBase, slam);
  in.writeRtk(rtk);
}

// Builds the converter from file paths. With both LAS names left empty a save has no cloud file to
// move, which is enough for tests that look only at the transform.
Cloud_trans_convert pathConverter(const Inputs& in, const std::string& input_las = {}, const std::string& output_las = {}) {
  return Cloud_trans_convert(in.path("unused1"), in.path("basetime.txt"), in.path("rtk.txt"), input_las, "", output_las,
                             in.path("rtk_outfile.txt"), in.path("loop_markinfo.txt"), in.path("rtk_pos_per.txt"),
                             in.path("new_rtk_pos_per.txt"), in.path("slam_status_log.yaml"),
                             in.path("rtk_part_trans.txt"), 0, 0, 0);
}

// Widens to double, so that taking a large global shift off afterwards does not round in float.
Eigen::Vector3d toEigen(const CCVector3* p) { return Eigen::Vector3d(p->x, p->y, p->z); }

// Turns p about the SLAM origin and then adds t_added. The translation comes from the caller
// because a save changes the one inside c; only the rotation is read from c, and that is the same
// before and after.
Eigen::Vector3d expectedGlobal(const Cloud_trans_convert& c, const Eigen::Vector3d& p, const Eigen::Vector3d& t_added) {
  return c.transform().topLeftCorner<3, 3>() * (p - c.slam_origin()) + t_added;
}

// The save has two effects checked here: it adds the RTK origin to the translation held by the
// converter, and it writes that transform as text. The text is checked by row and blank first,
// then through the container library that has to parse it.
TEST(CloudTransConvert, TransformFileReadsBackThroughTheContainerLibrary) {
  Inputs in("convert_file");
  // Origins with many decimals, so a writer that prints too few digits fails the exact comparison
  // of slam_shift below.
  const Eigen::Vector3d slam_origin(12345.6789, -2345.678, 12.3456);
  writeConvertInputs(in, slam_origin, Eigen::Vector3d(500000, 4000000, 100));
  Cloud_trans_convert c = pathConverter(in);
  EXPECT_EQ(c.slam_origin(), slam_origin);
  // Copied before the save, which changes the transform in place. At this point the translation is
  // still relative to the RTK origin.
  const Eigen::Vector3d t = c.transform().topRightCorner<3, 1>();
  c.save_cloud_and_trajectory_convert_in_ram();
  EXPECT_EQ(Eigen::Vector3d(c.transform().topRightCorner<3, 1>()), t + c.rtk_origin());

  const std::string text = test_support::readBytes(in.path("rtk_part_trans.txt"));
  std::istringstream lines(text);
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);) rows.push_back(line);
  // Four matrix rows, then a fifth row from which the SLAM origin is read back.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[3], "0 0 0 1 ");
  for (int r = 0; r < 4; ++r) {
    std::istringstream values(rows[static_cast<std::size_t>(r)]);
    double v = 0;
    int n = 0;
    while (values >> v) ++n;
    EXPECT_EQ(n, 4);
    EXPECT_EQ(rows[static_cast<std::size_t>(r)].back(), ' ');
  }
  Qldata_sub_trans_wrapper container;
  Eigen::Vector3d global_shift, slam_shift;
  container.get_rtk_trans_global_shift_and_slam_shift(global_shift, slam_shift,
                                                      fs::u8path(in.path("rtk_part_trans.txt")).wstring());
  EXPECT_EQ(slam_shift, slam_origin);  // bit for bit
  Eigen::Affine3d affine;
  container.get_rtk_trans_result_affine3(affine, fs::u8path(in.path("rtk_part_trans.txt")).wstring());
  const Eigen::Matrix3d r = c.transform().topLeftCorner<3, 3>();
  // The transform applies to p - slam_origin, the container's affine to p itself. R * (p - s) + t
  // equals R * p + (t - R * s), so the affine's translation is t - R * s, with t already holding
  // the RTK origin.
  EXPECT_LT((affine.translation() - (c.transform().topRightCorner<3, 1>() - r * slam_origin)).norm(), 1e-6);

  // A second save adds the RTK origin again.
  c.save_cloud_and_trajectory_convert_in_ram();
  EXPECT_LT((Eigen::Vector3d(c.transform().topRightCorner<3, 1>()) - (t + 2 * c.rtk_origin())).norm(), 1e-6);
}

// Runs the converter on clouds in memory, where a save can also write the settings file and the
// registry of shifts. The data folder is redirected to a temporary one and the registry, which is
// shared by the whole process, is emptied before and after a test. Without this a shift stored by
// one test could be reused by the next.
class CloudTransConvertInMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_DATA_HOME", data_.str().c_str(), 1);
    vkGlobalShiftManager::Reset();
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    vkGlobalShiftManager::Reset();
  }
  // The caller owns the returned cloud. With n = 0 it is a valid cloud without points, which one
  // case below relies on.
  static vkPointCloud* cloudNearTheWalk(const Eigen::Vector3d& slam_origin, int n) {
    auto* cloud = new vkPointCloud(QStringLiteral("cloud"));
    for (int i = 0; i < n; ++i) {
      // Steps of 0.005 s along the walk, so 10000 points cover 50 of its 56 s. The added terms
      // spread the points around the path, with heights in seven layers from 0 to 0.6.
      const Eigen::Vector3d p = slam_origin + convertWalk(0.005 * i) + Eigen::Vector3d(0.3 * std::sin(i), 1.5, 0.1 * (i % 7));
      // Points are stored in float. Near 4000000 neighbouring floats are 0.25 apart, which is why
      // coordinates that far out need a global shift to keep millimetres.
      cloud->addPoint(CCVector3(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())));
    }
    return cloud;
  }
  std::string settingsFile() const {
    return (ql::common::productDataFolder() + QStringLiteral("/config/config.ini")).toStdString();
  }
  test_support::TempDir data_{"convert_data"};
};

// The RTK origin lies far beyond 10 km, so the save has to pick a shift and record it in four
// places that must agree: the cloud, its LAS.offset metadata, the settings file and the registry.
// The second half checks that a stored shift wins over a fresh one.
TEST_F(CloudTransConvertInMemory, FarCloudsGetAShiftTheSettingsAndTheRegistry) {
  Inputs in("convert_far");
  const Eigen::Vector3d slam_origin(10, 20, 1), rtk_origin(500000, 4000000, 100);
  writeConvertInputs(in, slam_origin, rtk_origin);
  std::unique_ptr<vkPointCloud> target(cloudNearTheWalk(slam_origin, 10000));
  std::unique_ptr<vkPointCloud> reference(cloudNearTheWalk(slam_origin, 1));
  // The save moves the target's points in place, so their old positions are kept here to compute
  // the expected ones.
  const std::vector<Eigen::Vector3d> before = [&] {
    std::vector<Eigen::Vector3d> v;
    for (unsigned i = 0; i < target->size(); ++i) v.push_back(toEigen(target->getPoint(i)));
    return v;
  }();
  Cloud_trans_convert c(nullptr, in.path("basetime.txt"), in.path("rtk.txt"), reference.get(), nullptr, target.get(),
                        "", in.path("loop_markinfo.txt"), "", "", in.path("slam_status_log.yaml"),
                        in.path("rtk_part_trans.txt"), 0, 0, 0);
  const Eigen::Vector3d t = c.transform().topRightCorner<3, 1>();
  c.save_cloud_and_trajectory_convert_in_ram();

  const CCVector3d shift = target->getGlobalShift();
  EXPECT_TRUE(target->isShifted());
  EXPECT_EQ(shift.z, 0.0);
  EXPECT_GT(std::fabs(shift.x), 10000.0);
  double worst = 0;
  for (unsigned i = 0; i < target->size(); ++i) {
    // A stored point is the global position plus the shift, so the shift is taken off to get back
    // to global coordinates.
    const Eigen::Vector3d global = toEigen(target->getPoint(i)) - Eigen::Vector3d(shift.x, shift.y, shift.z);
    worst = std::max(worst, (global - expectedGlobal(c, before[i], t + rtk_origin)).norm());
  }
  EXPECT_LT(worst, 1e-3);
  // The offset is the magnitude of the shift: a shift of -500000 would give an offset of 500000.
  EXPECT_EQ(target->getMetaData(QStringLiteral("LAS.offset.x")).toDouble(), std::fabs(shift.x));
  EXPECT_EQ(target->getMetaData(QStringLiteral("LAS.offset.y")).toDouble(), std::fabs(shift.y));
  EXPECT_EQ(target->getMetaData(QStringLiteral("LAS.offset.z")).toDouble(), 0.0);
  // Python's configparser reads the file, so the check does not depend on the code that wrote it.
  // The x and y values are compared exactly further down, which requires the file to keep all
  // digits of the doubles.
  const ql_test::CommandResult ini = ql_test::runPythonCode(
      "import configparser,sys; c=configparser.ConfigParser(); c.read(sys.argv[1]); s=c['EntityPointShift'];"
      "print(s['x'], s['y'], s['z'], s['scale'])",
      {settingsFile()});
  std::istringstream read(ini.out);
  double x = 0, y = 0, z = 1, scale = 0;
  ASSERT_TRUE(read >> x >> y >> z >> scale) << ini.err;
  EXPECT_EQ(x, shift.x);
  EXPECT_EQ(y, shift.y);
  EXPECT_EQ(z, 0.0);
  EXPECT_EQ(scale, 1.0);
  ASSERT_FALSE(vkGlobalShiftManager::GetLast().empty());
  EXPECT_EQ(vkGlobalShiftManager::GetLast().front().shift.x, shift.x);
  EXPECT_TRUE(target->isFirstChanged());
  // One notice for the whole cloud, not one for each of the 10000 points.
  EXPECT_EQ(target->positionChangeCount(), 1u);
  EXPECT_GE(target->boundingBoxInvalidations(), 1u);

  // A stored shift within 10 km of the next cloud's origin is reused, its z
  // included.
  vkGlobalShiftManager::StoreShift(CCVector3d(shift.x + 50, shift.y, -7), 1.0, true);
  std::unique_ptr<vkPointCloud> second(cloudNearTheWalk(slam_origin, 100));
  // A new converter starts from a translation without the RTK origin; saving with the first one
  // again would add that origin twice.
  Cloud_trans_convert again(nullptr, in.path("basetime.txt"), in.path("rtk.txt"), reference.get(), nullptr,
                            second.get(), "", in.path("loop_markinfo.txt"), "", "", in.path("slam_status_log.yaml"),
                            in.path("rtk_part_trans2.txt"), 0, 0, 0);
  again.save_cloud_and_trajectory_convert_in_ram();
  // The stored shift was set 50 off in x and to -7 in z, while a fresh one had z = 0 above. Both
  // values therefore show that the stored shift was taken.
  EXPECT_EQ(second->getGlobalShift().x, shift.x + 50);
  EXPECT_EQ(second->getGlobalShift().z, -7.0);
  EXPECT_EQ(second->getMetaData(QStringLiteral("LAS.offset.z")).toDouble(), 7.0);
}

// Cases in which the save moves the points but leaves no shift, metadata, settings file or
// registry entry behind.
TEST_F(CloudTransConvertInMemory, NearOriginsAndNonCloudReferencesSetNoShift) {
  const struct {
    const char* what;
    Eigen::Vector3d rtk_origin;
    int reference;  // 0 none, 1 an empty cloud, 2 a cloud
    // Tells which frame the points end in. With the origin at (100, 200, 5) it is added to the
    // points directly, since they stay small. With a far origin and no usable reference cloud the
    // points are turned but remain relative to the RTK origin.
    bool origin_added;
  } cases[] = {
      {"origin within 10 km", {100, 200, 5}, 2, true},
      {"reference with no points", {500000, 4000000, 100}, 1, false},
      {"reference that is no cloud", {500000, 4000000, 100}, 0, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Inputs in("convert_near");
    const Eigen::Vector3d slam_origin(10, 20, 1);
    writeConvertInputs(in, slam_origin, k.rtk_origin);
    std::unique_ptr<vkPointCloud> target(cloudNearTheWalk(slam_origin, 50));
    const Eigen::Vector3d p0 = toEigen(target->getPoint(0));
    // Only cases 1 and 2 use this cloud; case 0 passes the plain group object instead.
    std::unique_ptr<vkPointCloud> cloud_ref(cloudNearTheWalk(slam_origin, k.reference == 2 ? 1 : 0));
    vkHObject group(QStringLiteral("group"));
    vkHObject* reference = k.reference == 0 ? &group : static_cast<vkHObject*>(cloud_ref.get());
    Cloud_trans_convert c(nullptr, in.path("basetime.txt"), in.path("rtk.txt"), reference, nullptr, target.get(), "",
                          in.path("loop_markinfo.txt"), "", "", in.path("slam_status_log.yaml"),
                          in.path("rtk_part_trans.txt"), 0, 0, 0);
    const Eigen::Vector3d t = c.transform().topRightCorner<3, 1>();
    c.save_cloud_and_trajectory_convert_in_ram();
    EXPECT_FALSE(target->isShifted());
    EXPECT_FALSE(target->hasMetaData(QStringLiteral("LAS.offset.x")));
    // The registry is not reset between the cases of this loop, so an entry stored by one case
    // would also fail the ones after it.
    EXPECT_TRUE(vkGlobalShiftManager::GetLast().empty());
    EXPECT_FALSE(fs::exists(settingsFile()));
    const Eigen::Vector3d expected = expectedGlobal(c, p0, t + (k.origin_added ? k.rtk_origin : Eigen::Vector3d::Zero()));
    EXPECT_LT((toEigen(target->getPoint(0)) - expected).norm(), 1e-3);
    // The target is still marked as changed, once, although no shift was set.
    EXPECT_TRUE(target->isFirstChanged());
    EXPECT_EQ(target->positionChangeCount(), 1u);
  }
}

}  // namespace
