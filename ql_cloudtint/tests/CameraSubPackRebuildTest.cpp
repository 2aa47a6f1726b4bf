/*
 * Checks how rebuildCameraSubPack turns frame poses and preparation results into camera records
 * with a matching pose list, and how writeFisheyePoseList writes such a list as text. Frames
 * supplies parallel inputs with one entry per frame, which a test may adjust before it rebuilds.
 * Expected values are worked out by hand, except for the full transform chain, which a Python
 * script computes separately. The fixture collects debug output and owns a temporary folder, so
 * messages and leftover files can be checked too. The last test sends records through a written
 * and reloaded container.
 */
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "CameraSubPackRebuild.h"
#include "ExtrinsicRefinement.h"
#include "NumericOracle.h"
#include "QldataFileIo.h"
#include "common/Utf8Path.h"
#include "platform_win/DebugOutput.h"
#include "ql_test/RecordingTestSupport.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"

using namespace cloudtint;
namespace fs = std::filesystem;

namespace {

// The position sits in slots 1 to 3, which is where the record test reads it back from.
std::vector<double> poseAt(double x, double y, double z) { return {0.0, x, y, z, 1.0, 0.0, 0.0, 0.0}; }

// n frames at the given camera positions, frame numbers 10 k + 3, identity
// rotations, no corrections, heights 1.5.
struct Frames {
  FramePoseList poses;
  FrameNumberList numbers;
  FramePreparationResults prepared;

  // The results are sized before the loop because heights is filled by index, while poses and
  // numbers grow with push_back. All three must end up with one entry per position.
  explicit Frames(const std::vector<Eigen::Vector3d>& positions) : prepared(positions.size()) {
    for (std::size_t k = 0; k < positions.size(); ++k) {
      poses.push_back(poseAt(positions[k].x(), positions[k].y(), positions[k].z()));
      numbers.push_back(static_cast<std::int32_t>(10 * k + 3));
      prepared.heights[k] = 1.5;
    }
  }
  // The identity extrinsic and zero lever arm leave the camera at the pose position, so expected
  // distances and heights can be read straight off the inputs.
  RebuiltCameraSubPack rebuild(bool fisheye, bool motor = false) const {
    return rebuildCameraSubPack(poses, numbers, prepared, Eigen::Matrix4d::Identity(), Eigen::Vector3d::Zero(), motor,
                                fisheye);
  }
};

// The numbers come out in record order, so one comparison checks both which frames were kept and
// how they are ordered. A record's number is the input number plus one: input 3 is expected as 4.
std::vector<std::int64_t> frameNumbers(const RebuiltCameraSubPack& r) {
  std::vector<std::int64_t> out;
  for (const Cam_ini_file_frame_cell& c : r.subPack.dq_cam_ini_frame_data) out.push_back(c.frame_number);
  return out;
}

class CameraSubPackRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this, so TearDown has to replace it before the fixture is destroyed;
    // otherwise later debug output would write into a dead object.
    ql::platform::win::setDebugOutputSink([this](const std::string& t) { debug_ += t; });
  }
  void TearDown() override { ql::platform::win::setDebugOutputSink({}); }
  // Text from successive calls is appended, so a test that checks a second failure clears it
  // first.
  std::string debug_;
  test_support::TempDir dir_{"cam_rebuild"};
};

}  // namespace

TEST_F(CameraSubPackRebuild, PanoramaFramesCloserThanHalfAMetreToAnyKeptOneAreLeftOut) {
  struct Case {
    const char* name;
    std::vector<Eigen::Vector3d> positions;
    bool fisheye;
    std::vector<std::int64_t> kept;  // frame numbers of the records
  };
  // The limit is exclusive: 0.49 drops the second frame and exactly 0.5 keeps it. Height counts as
  // well, since a 0.6 rise at the same x and y is enough. In the fifth case the frame at x = 0.2
  // is 0.8 from the last kept frame but only 0.2 from the first, so it goes, and the frame at x =
  // 2 keeps its own number, 10 * 3 + 3 + 1 = 34.
  const Case cases[] = {
      {"0.49 apart", {{0, 0, 2}, {0.49, 0, 2}}, false, {4}},
      {"0.5 apart", {{0, 0, 2}, {0.5, 0, 2}}, false, {4, 14}},
      {"ground below differs", {{0, 0, 2}, {0, 0, 2.6}}, false, {4, 14}},
      {"first frame always kept", {{5, 5, 2}, {5, 5, 2}}, false, {4}},
      {"compared with every kept frame", {{0, 0, 2}, {1, 0, 2}, {0.2, 0, 2}, {2, 0, 2}}, false, {4, 14, 34}},
      {"fisheye keeps all frames", {{0, 0, 2}, {0.49, 0, 2}, {0, 0, 2}}, true, {4, 14, 24}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RebuiltCameraSubPack r = Frames(c.positions).rebuild(c.fisheye);
    EXPECT_EQ(frameNumbers(r), c.kept);
    // The pose list is thinned together with the records, so the two stay parallel.
    EXPECT_EQ(r.poseList.size(), c.kept.size());
  }
}

TEST_F(CameraSubPackRebuild, RecordsInFrameOrderWithHeightsAndZeroValues) {
  // The records follow the frame order of the match whatever order the first
  // pass painted in (alignment mode runs it backwards); a frame the pass
  // skipped (no visible points) gets its record like any other.
  Frames f({{0, 0, 2}, {3, 0, 2.5}, {6, 0, 1}});
  // Unsorted numbers show that records follow list position and are not sorted by frame number.
  f.numbers = {7, 3, 9};
  f.prepared.heights = {1.5, 0.0, 0.25};
  f.prepared.visible[1] = {};
  f.prepared.visible[0] = {4, 5};
  const RebuiltCameraSubPack r = f.rebuild(false);
  ASSERT_EQ(r.subPack.dq_cam_ini_frame_data.size(), 3u);
  EXPECT_EQ(frameNumbers(r), (std::vector<std::int64_t>{8, 4, 10}));
  const double heights[] = {0.5, 2.5, 0.75};  // c.z - height; height 0 gives c.z
  for (std::size_t k = 0; k < 3; ++k) {
    const Cam_ini_file_frame_cell& cell = r.subPack.dq_cam_ini_frame_data[k];
    EXPECT_DOUBLE_EQ(cell.height, heights[k]);
    EXPECT_EQ(cell.value_list, std::vector<double>(15, 0.0));
    EXPECT_TRUE(cell.position.isApprox(Eigen::Vector3d(f.poses[k][1], f.poses[k][2], f.poses[k][3])));
  }
}

TEST_F(CameraSubPackRebuild, PositionAndOrientationMatchTheComposedTransforms) {
  // A frame with its own correction, an extrinsic whose linear part is not a
  // pure rotation, and a lever arm, in the three axis conventions.
  const Eigen::Vector3d c(12.5, -3.25, 4.0);
  // The script uses the first three values as Z, Y, X angles and the last three as a translation.
  const std::vector<double> correction = {0.03, -0.02, 0.05, 0.1, -0.2, 0.15};
  Eigen::Matrix4d E = isometryFromXyzYpr(Eigen::Vector3d(0.4, -0.3, 1.2), Eigen::Vector3d(0.05, 0.1, -0.08));
  // Scaling the columns makes the linear part non-orthonormal, so the result is right only if a
  // proper rotation is extracted from it first.
  E.topLeftCorner<3, 3>() *= Eigen::Vector3d(1.02, 0.97, 1.01).asDiagonal();
  const Eigen::Vector3d lever(0.12, -0.05, 0.31);
  const Quaternion4 rotation = {0.2, -0.4, 0.1, 0.85};  // x, y, z, w; not unit

  struct Case {
    const char* name;
    bool motor;
    bool fisheye;
    int axes;  // 0 identity, 1 Ry(-90) Rz(90), 2 Rz(90) Rx(-90)
  };
  // The fisheye case sets motor as well and still expects the identity axes, so fisheye takes
  // precedence over motor.
  const Case cases[] = {{"fisheye", true, true, 0}, {"motor", true, false, 1}, {"plain", false, false, 2}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Frames f({c});
    f.prepared.rotations[0] = rotation;
    f.prepared.corrections[0] = {correction};
    f.prepared.heights[0] = 1.25;
    const RebuiltCameraSubPack r = rebuildCameraSubPack(f.poses, f.numbers, f.prepared, E, lever, k.motor, k.fisheye);
    ASSERT_EQ(r.poseList.size(), 1u);

    // Eigen stores the matrix by columns, hence order='F' in the script. The argument layout is
    // fixed: 0-15 extrinsic, 16-21 correction, 22-24 position, 25-27 lever arm, 28-31 quaternion,
    // 32 axis choice. Any change here must be matched by the slices in the script.
    std::vector<double> in(E.data(), E.data() + 16);
    in.insert(in.end(), correction.begin(), correction.end());
    in.insert(in.end(), {c.x(), c.y(), c.z(), lever.x(), lever.y(), lever.z()});
    in.insert(in.end(), rotation.begin(), rotation.end());
    in.push_back(k.axes);
    // rot takes the nearest rotation by SVD, and the determinant factor keeps it from becoming a
    // reflection. The position is the pose position plus the negated lever arm, turned first by
    // the rotation of the inverted transform and then by the frame rotation. from_quat normalises
    // the non-unit quaternion. The output is three position values, then x, y, z, w.
    const std::vector<double> expected = cloudtint_test::runNumericOracle(
        "from scipy.spatial.transform import Rotation as R\n"
        "E = args[0:16].reshape(4, 4, order='F')\n"
        "a = args[16:22]; c = args[22:25]; lever = args[25:28]; q = args[28:32]; axes = int(args[32])\n"
        "T = np.eye(4); T[:3, :3] = R.from_euler('ZYX', a[0:3]).as_matrix(); T[:3, 3] = a[3:6]\n"
        "Ti = T @ E\n"
        "def rot(L):\n"
        "    U, S, Vt = np.linalg.svd(L)\n"
        "    return U @ np.diag([1, 1, np.linalg.det(U @ Vt)]) @ Vt\n"
        "Rq = R.from_quat(q).as_matrix()\n"
        "p = c + Rq @ rot(np.linalg.inv(Ti)[:3, :3]) @ (-lever)\n"
        "A = [R.identity(), R.from_euler('YZ', [-np.pi / 2, np.pi / 2]),\n"
        "     R.from_euler('ZX', [np.pi / 2, -np.pi / 2])][axes]\n"
        "O = R.from_matrix(rot(Ti[:3, :3])) * R.from_matrix(Rq).inv() * A\n"
        "print(*p, *O.as_quat())\n",
        in);
    ASSERT_EQ(expected.size(), 7u);
    const CameraPoseEntry& e = r.poseList[0];
    // A pose entry holds w, x, y, z and then the position from slot 4, while the script prints the
    // position first with w last, so the indices differ on each side.
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(e[4 + j], expected[j], 1e-9) << j;
    // q and -q are one rotation; the record's is unit length.
    const Eigen::Vector4d got(e[1], e[2], e[3], e[0]);
    const Eigen::Vector4d want(expected[3], expected[4], expected[5], expected[6]);
    EXPECT_NEAR(std::min((got - want).norm(), (got + want).norm()), 0.0, 1e-9);
    EXPECT_NEAR(got.norm(), 1.0, 1e-12);
    const Cam_ini_file_frame_cell& cell = r.subPack.dq_cam_ini_frame_data[0];
    // Exact equality is intended: the record and the pose list entry must carry the same values,
    // not two separate computations.
    EXPECT_EQ(cell.orientation.coeffs(), Eigen::Vector4d(e[1], e[2], e[3], e[0]));
    EXPECT_EQ(cell.position, Eigen::Vector3d(e[4], e[5], e[6]));
    // The height starts from the pose's own z, before the lever arm moves the camera: 4.0 - 1.25 =
    // 2.75.
    EXPECT_DOUBLE_EQ(cell.height, c.z() - 1.25);
  }
}

TEST_F(CameraSubPackRebuild, PoseListTextIsExact) {
  // The values exercise the five-decimal format: 12.3456789 rounds to 12.34568, -7.000004 keeps
  // its sign as -7.00000, and 1e6 must not switch to exponent notation.
  const std::vector<CameraPoseEntry> poses = {{1.0, 0.0, -0.123456, 0.5, 12.3456789, -7.000004, 0.0},
                                              {0.70710678, 0.70710678, 0.0, 0.0, -1.5, 2.25, 1e6}};
  // A space and non-ASCII characters in the folder name check that the UTF-8 path reaches the file
  // system intact.
  const fs::path folder = dir_.path / "位姿 out";
  fs::create_directories(folder);
  ASSERT_TRUE(writeFisheyePoseList(folder.u8string(), poses, {0.0, 3.141592653}));
  EXPECT_EQ(test_support::readBytes((folder / "pose.txt").string()),
            "0 1.00000 0.00000 -0.12346 0.50000 12.34568 -7.00000 0.00000 1 00000.jpg 0.00000\n"
            "\n"
            "1 0.70711 0.70711 0.00000 0.00000 -1.50000 2.25000 1000000.00000 1 00001.jpg 3.14159\n"
            "\n");
  // pose.txt must be the only entry, so no temporary file may stay beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // An empty match: no records, and an empty list replaces the old one.
  const RebuiltCameraSubPack none = Frames({}).rebuild(true);
  EXPECT_TRUE(none.subPack.dq_cam_ini_frame_data.empty());
  ASSERT_TRUE(writeFisheyePoseList(folder.u8string(), none.poseList, {}));
  EXPECT_EQ(fs::file_size(folder / "pose.txt"), 0u);
  EXPECT_TRUE(debug_.empty()) << debug_;
}

TEST_F(CameraSubPackRebuild, PoseListThatCannotBeWrittenIsNamedAndTheRunGoesOn) {
  const fs::path missing = dir_.path / "no such folder";
  // The writer does not create the folder; it reports failure through its return value and the
  // debug text.
  EXPECT_FALSE(writeFisheyePoseList(missing.u8string(), {{1, 0, 0, 0, 1, 2, 3}}, {0.5}));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_NE(debug_.find((missing / "pose.txt").u8string()), std::string::npos) << debug_;
  EXPECT_NE(debug_.find("No such file or directory"), std::string::npos) << debug_;

  // A folder in place of the file: the old entry stays, nothing is left over.
  const fs::path blocked = dir_.path / "blocked";
  // The inner folder keeps pose.txt non-empty, so a plain remove could not clear it out of the
  // way.
  fs::create_directories(blocked / "pose.txt" / "inner");
  debug_.clear();
  EXPECT_FALSE(writeFisheyePoseList(blocked.u8string(), {{1, 0, 0, 0, 1, 2, 3}}, {0.5}));
  EXPECT_TRUE(fs::is_directory(blocked / "pose.txt" / "inner"));
  EXPECT_EQ(std::distance(fs::directory_iterator(blocked), fs::directory_iterator()), 1);
  EXPECT_NE(debug_.find((blocked / "pose.txt").u8string()), std::string::npos) << debug_;

  // One pose with no matching time is a caller error, so it throws instead of returning false, and
  // it does so before any file appears.
  EXPECT_THROW(writeFisheyePoseList(dir_.path.u8string(), {{1, 0, 0, 0, 1, 2, 3}}, {}), std::invalid_argument);
  EXPECT_FALSE(fs::exists(dir_.path / "pose.txt"));
}

TEST_F(CameraSubPackRebuild, RebuiltSubPackSurvivesAContainerWriteAndReload) {
  // The positions lie metres apart, so the half-metre thinning keeps all three records.
  Frames f({{1.2345678, -2.5, 3.0}, {4.0, 0.25, 3.5}, {9.75, 1.0, 2.0}});
  f.prepared.rotations = {{0.1, 0.2, 0.3, 0.9}, {0, 0, 0.7071, 0.7071}, {0.0, 0.0, 0.0, 1.0}};
  f.prepared.corrections[1] = {{0.01, 0.02, -0.03, 0.05, 0.0, -0.1}};
  const RebuiltCameraSubPack r = rebuildCameraSubPack(
      f.poses, f.numbers, f.prepared, isometryFromXyzYpr({0.1, 0.2, 0.3}, {0.0, 0.1, 0.2}), {0.1, 0.2, 0.3}, false, false);
  ASSERT_EQ(r.subPack.dq_cam_ini_frame_data.size(), 3u);

  Qldata_pack pack;
  Basetime_qldata_pack basetime;
  basetime.base_time = 1700000000123;
  pack.readd_sub_data_by_copy(&basetime);
  pack.readd_sub_data_by_copy(&r.subPack);
  const fs::path temp = dir_.path / "temp";
  fs::create_directories(temp);
  const fs::path las = dir_.path / "out_color.las";
  // The call is given the .las name, yet the container is reloaded from the same stem with the
  // .qldata extension.
  ASSERT_TRUE(writeQldataFile(ql::common::pathToWide(las), ql::common::pathToWide(temp), &pack));

  Qldata_pack reread;
  ASSERT_TRUE(reloadQldataFile(ql::common::pathToWide(dir_.path / "out_color.qldata"), &reread));
  const auto* camera =
      dynamic_cast<const Cam_ini_qldata_pack*>(reread.get_sub_data_ptr_by_type(QLDATA_SUB_FILE_TYPE(13)));
  // The cast gives null when the part is absent or of another class, so this must stop the test
  // before the pointer is used.
  ASSERT_NE(camera, nullptr);
  ASSERT_EQ(camera->dq_cam_ini_frame_data.size(), 3u);
  // The camera part file holds six decimals.
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    const Cam_ini_file_frame_cell& a = r.subPack.dq_cam_ini_frame_data[k];
    const Cam_ini_file_frame_cell& b = camera->dq_cam_ini_frame_data[k];
    // Rounding to six decimals moves a value by at most half a unit in the last place, 0.0000005.
    // Frame numbers are integers and must match exactly.
    EXPECT_LE((a.position - b.position).cwiseAbs().maxCoeff(), 5.0e-7);
    EXPECT_LE((a.orientation.coeffs() - b.orientation.coeffs()).cwiseAbs().maxCoeff(), 5.0e-7);
    EXPECT_EQ(a.frame_number, b.frame_number);
    EXPECT_NEAR(a.height, b.height, 5.0e-7);
    EXPECT_EQ(b.value_list, std::vector<double>(15, 0.0));
  }
}
