// Row converters of the transformation wrapper and the rewrite of a
// container's trajectory parts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <sstream>

#include "TransTestSupport.h"
#include "qldata_codec/Qldata_sub_trans_wrapper.h"
#include "qldata_codec/Rtk_qldata_pack.h"

using namespace qltest;

namespace {

// acos(-1) gives pi to double precision without relying on the M_PI macro, which is not standard
// C++.
const double kPi = std::acos(-1.0);

// Eigen's comma initialiser fills row by row, so this maps (x, y, z) to (-y, x, z). The entries
// are exact 0, 1 and -1, which lets the tests compare rotated positions with EXPECT_EQ.
Eigen::Matrix3d rotZ90() {
  Eigen::Matrix3d r;
  r << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  return r;
}

// Maps (x, y, z) to (x, -z, y): the old y becomes the new z, which is what moves the camera height
// below.
Eigen::Matrix3d rotX90() {
  Eigen::Matrix3d r;
  r << 1, 0, 0, 0, 0, -1, 0, 1, 0;
  return r;
}

// Starting from Identity fills the bottom row; linear() and translation() then set just the upper
// three rows.
Eigen::Affine3d affine(const Eigen::Matrix3d& r, const Eigen::Vector3d& t) {
  Eigen::Affine3d a = Eigen::Affine3d::Identity();
  a.linear() = r;
  a.translation() = t;
  return a;
}

// Roll acts first and yaw last: Rz(yaw) * Ry(pitch) * Rx(roll). The tests compare these matrices
// where two different angle triples may stand for the same orientation.
Eigen::Matrix3d matrixOfRpy(double roll, double pitch, double yaw) {
  return (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

double angleDiff(double a, double b) { return std::remainder(a - b, 2 * kPi); }

}  // namespace

// (1, 0, 0) turns to (0, 1, 0), and adding (1, 2, 3) gives (1, 3, 3). The rotation is handed over
// twice, inside the transform and as a matrix of its own, and a caller has to keep the two equal.
TEST(TransWrapperConvert, BasetimeRotationByNinetyDegreesGivesTheNamedRow) {
  Qldata_sub_trans_wrapper w;
  std::deque<Basetime_file_cell> rows{{5, 1, 0, 0, 0, 0, 0}};
  w.convert_basetime_content(rows, affine(rotZ90(), {1, 2, 3}), rotZ90());
  const auto& r = rows[0];
  EXPECT_EQ(r.timestamp, 5);
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(r.y, 3);
  EXPECT_EQ(r.z, 3);
  EXPECT_EQ(r.roll, 0);
  EXPECT_EQ(r.pitch, 0);
  EXPECT_DOUBLE_EQ(r.yaw, kPi / 2);
}

TEST(TransWrapperConvert, IdentityKeepsAnglesAndBringsThemIntoRange) {
  struct Case {
    double roll, pitch, yaw;
  };
  // The second and third cases leave the range by a full turn: 4.0 becomes about -2.283 and 7.0
  // about 0.717. The last has a pitch beyond 90 degrees, so the same orientation needs another
  // triple: pitch pi - 2.0, with roll and yaw each moved by pi to about -2.842 and -3.042.
  const Case cases[] = {{0.1, 0.2, 0.3}, {4.0, 0.2, -3.5}, {-2.0, 1.2, 7.0}, {0.3, 2.0, 0.1}};
  Qldata_sub_trans_wrapper w;
  for (const Case& c : cases) {
    std::deque<Basetime_file_cell> rows{{0, 7, 8, 9, c.roll, c.pitch, c.yaw}};
    w.convert_basetime_content(rows, Eigen::Affine3d::Identity(), Eigen::Matrix3d::Identity());
    const auto& r = rows[0];
    EXPECT_EQ((std::vector<double>{r.x, r.y, r.z}), (std::vector<double>{7, 8, 9}));
    // The range is half open, so a half turn has one spelling, +pi. Pitch below may touch both of
    // its ends.
    EXPECT_GT(r.roll, -kPi);
    EXPECT_LE(r.roll, kPi);
    EXPECT_GT(r.yaw, -kPi);
    EXPECT_LE(r.yaw, kPi);
    EXPECT_GE(r.pitch, -kPi / 2);
    EXPECT_LE(r.pitch, kPi / 2);
    // Same orientation, whatever the angles became.
    EXPECT_TRUE(matrixOfRpy(r.roll, r.pitch, r.yaw).isApprox(matrixOfRpy(c.roll, c.pitch, c.yaw), 1e-12))
        << c.roll << " " << c.pitch << " " << c.yaw;
  }
  // Angles that are already in range must come back as themselves, not merely as some triple for
  // the same orientation.
  std::deque<Basetime_file_cell> rows{{0, 0, 0, 0, 0.1, 0.2, 0.3}};
  w.convert_basetime_content(rows, Eigen::Affine3d::Identity(), Eigen::Matrix3d::Identity());
  EXPECT_NEAR(rows[0].roll, 0.1, 1e-14);
  EXPECT_NEAR(rows[0].pitch, 0.2, 1e-14);
  EXPECT_NEAR(rows[0].yaw, 0.3, 1e-14);
}

TEST(TransWrapperConvert, PitchAtNinetyDegreesPutsTheHeadingIntoRoll) {
  Qldata_sub_trans_wrapper w;
  // At a pitch of 90 degrees roll and yaw turn about the same axis, and the matrix depends on roll
  // - yaw alone. With yaw fixed at 0, the roll has to carry the difference, 0.2 - 0.5 = -0.3.
  std::deque<Basetime_file_cell> rows{{0, 0, 0, 0, 0.2, kPi / 2, 0.5}};
  w.convert_basetime_content(rows, Eigen::Affine3d::Identity(), Eigen::Matrix3d::Identity());
  const auto& r = rows[0];
  EXPECT_EQ(r.yaw, 0);
  // The sine is flat near 90 degrees: a rounding error of 1e-16 in a matrix entry moves the angle
  // by about 1.5e-8, hence 1e-7 here instead of 1e-12.
  EXPECT_NEAR(r.pitch, kPi / 2, 1e-7);
  EXPECT_NE(r.roll, 0.2);
  EXPECT_TRUE(matrixOfRpy(r.roll, r.pitch, r.yaw).isApprox(matrixOfRpy(0.2, kPi / 2, 0.5), 1e-7));
}

// 1000 random rotations of random orientations against scipy's Rotation:
// basetime angles through the Z-Y-X Euler angles, trajectory-info
// quaternions through the quaternion product.
TEST(TransWrapperConvert, RandomRotationsAgreeWithScipy) {
  ScratchDir dir;
  // The fixed seed makes a failing row reproducible with the same standard library.
  std::mt19937_64 rng(20261217);
  std::uniform_real_distribution<double> u(-1, 1);
  const int n = 1000;
  std::vector<Eigen::Matrix3d> rs;
  std::deque<Basetime_file_cell> rows;
  std::deque<Trajectory_info_file_cell> infos;
  std::ostringstream input;
  // 17 significant digits bring a double back unchanged from text, so scipy starts from the same
  // inputs as the converter.
  input.precision(17);
  for (int i = 0; i < n; ++i) {
    // The order in which the constructor arguments draw from rng is unspecified. That does no
    // harm, because the oracle is given the finished matrix and not the draws.
    const Eigen::Matrix3d r = Eigen::Quaterniond(Eigen::Vector4d(u(rng), u(rng), u(rng), u(rng)).normalized())
                                  .toRotationMatrix();
    rs.push_back(r);
    // The factor 1.5 keeps the input pitch below pi / 2 (about 1.571), within the span where the
    // angle triple is unique.
    Basetime_file_cell c{0, u(rng), u(rng), u(rng), u(rng) * kPi, u(rng) * 1.5, u(rng) * kPi};
    rows.push_back(c);
    Trajectory_info_file_cell t;
    t.quat = Eigen::Quaterniond(Eigen::Vector4d(u(rng), u(rng), u(rng), u(rng)).normalized());
    infos.push_back(t);
    // Writes the matrix row by row: k = 5 is row 1, column 2. The script reads these as v[0:9],
    // the angles as v[9] to v[11], and the quaternion as v[12:16] with w last, the order from_quat
    // expects.
    for (int k = 0; k < 9; ++k) input << r(k / 3, k % 3) << ' ';
    input << c.roll << ' ' << c.pitch << ' ' << c.yaw << ' ' << t.quat.x() << ' ' << t.quat.y() << ' '
          << t.quat.z() << ' ' << t.quat.w() << '\n';
  }
  writeFile(dir / "in.txt", input.str());
  // Upper-case 'ZYX' means intrinsic rotations in scipy, which matches matrixOfRpy. It takes and
  // returns yaw, pitch, roll, so the script reverses the order on the way in and again when
  // printing. repr keeps full precision.
  writeFile(dir / "oracle.py", R"(import sys
import numpy as np
from scipy.spatial.transform import Rotation
for line in open(sys.argv[1]):
    v = [float(x) for x in line.split()]
    r = Rotation.from_matrix(np.array(v[0:9]).reshape(3, 3))
    e = (r * Rotation.from_euler('ZYX', [v[11], v[10], v[9]])).as_euler('ZYX')
    q = (r * Rotation.from_quat(v[12:16])).as_quat()
    print(' '.join(repr(float(x)) for x in [e[2], e[1], e[0], q[0], q[1], q[2], q[3]]))
)");
  const std::string out =
      run("/usr/bin/python3 " + quote(dir / "oracle.py") + " " + quote(dir / "in.txt"));
  std::istringstream oracle(out);

  Qldata_sub_trans_wrapper w;
  double worst = 0;
  for (int i = 0; i < n; ++i) {
    // The converters change their rows in place, so they get one-row copies and the inputs stay as
    // they were written for the oracle.
    std::deque<Basetime_file_cell> one{rows[i]};
    std::deque<Trajectory_info_file_cell> info{infos[i]};
    w.convert_basetime_content(one, affine(rs[i], {0, 0, 0}), rs[i]);
    w.convert_trajectory_info_content(info, affine(rs[i], {0, 0, 0}), rs[i]);
    double e[7];
    // If Python or scipy is not available, the read fails at row 0, and the message shows the
    // start of whatever the script printed.
    for (double& v : e) ASSERT_TRUE(oracle >> v) << "oracle output ends at row " << i << ": " << out.substr(0, 200);
    // Roll and yaw are compared across the seam at pi; pitch stays within a quarter turn and needs
    // no wrapping.
    worst = std::max({worst, std::fabs(angleDiff(one[0].roll, e[0])), std::fabs(one[0].pitch - e[1]),
                      std::fabs(angleDiff(one[0].yaw, e[2]))});
    // q and -q are the same rotation.
    const Eigen::Vector4d mine = info[0].quat.coeffs(), theirs(e[3], e[4], e[5], e[6]);
    // coeffs() yields x, y, z, w, the order the script prints. The largest component error is
    // taken for both signs, and the smaller of the two counts.
    worst = std::max(worst, std::min((mine - theirs).cwiseAbs().maxCoeff(), (mine + theirs).cwiseAbs().maxCoeff()));
  }
  EXPECT_LT(worst, 1e-12);
}

TEST(TransWrapperConvert, TrajectoryInfoQuaternionIsNotNormalised) {
  Qldata_sub_trans_wrapper w;
  Trajectory_info_file_cell c;
  c.x = 1;
  // The constructor takes w first, so this is the identity rotation with length 2. The length must
  // survive the product with the unit rotation; (1, 0, 0) turns to (0, 1, 0) and is lifted by 1.
  c.quat = Eigen::Quaterniond(2, 0, 0, 0);
  c.aux_int1 = 4;
  std::deque<Trajectory_info_file_cell> rows{c};
  w.convert_trajectory_info_content(rows, affine(rotZ90(), {0, 0, 1}), rotZ90());
  EXPECT_NEAR(rows[0].quat.norm(), 2.0, 1e-15);
  EXPECT_NEAR(rows[0].y, 1.0, 1e-15);
  EXPECT_EQ(rows[0].z, 1.0);
  EXPECT_EQ(rows[0].aux_int1, 4);
}

TEST(TransWrapperConvert, CameraFrameUnderTranslationAndRotation) {
  Qldata_sub_trans_wrapper w;
  Cam_ini_file_frame_cell f;
  f.position = Eigen::Vector3d(1, 2, 3);
  f.orientation = Eigen::Quaterniond(0.5, 0.5, 0.5, 0.5);
  f.height = 1.7;
  f.frame_number = 42;
  // Distinct values 10, 11, 12 and so on make an entry that was changed or swapped by mistake show
  // up.
  for (std::size_t i = 0; i < f.value_list.size(); ++i) f.value_list[i] = 10.0 + i;
  f.value_list[3] = 1;  // second orientation w, x, y, z
  f.value_list[4] = f.value_list[5] = f.value_list[6] = 0;

  std::deque<Cam_ini_file_frame_cell> moved{f};
  w.convert_cam_ini_content(moved, affine(Eigen::Matrix3d::Identity(), {0, 0, 5}), Eigen::Matrix3d::Identity());
  const auto& m = moved[0];
  EXPECT_EQ(m.position, Eigen::Vector3d(1, 2, 8));
  EXPECT_EQ(m.height, 1.7 + 5);
  // Entry 2 follows the z shift just as the height does, while entry 0 ignores this translation.
  EXPECT_EQ(m.value_list[2], 12.0 + 5);
  EXPECT_EQ(m.value_list[0], 10.0);
  EXPECT_EQ(m.orientation.coeffs(), f.orientation.coeffs());
  EXPECT_EQ((std::vector<double>(m.value_list.begin() + 3, m.value_list.end())),
            (std::vector<double>(f.value_list.begin() + 3, f.value_list.end())));
  EXPECT_EQ(m.frame_number, 42);

  // About x by 90 degrees: (x, y, z) -> (x, -z, y), so the height becomes y0.
  std::deque<Cam_ini_file_frame_cell> turned{f};
  w.convert_cam_ini_content(turned, affine(rotX90(), {0, 0, 0}), rotX90());
  EXPECT_EQ(turned[0].height, 2.0);
  EXPECT_EQ(turned[0].position, Eigen::Vector3d(1, -3, 2));
  // The second orientation (identity) becomes the rotation itself, w first.
  EXPECT_NEAR(turned[0].value_list[3], std::sqrt(0.5), 1e-15);
  // A turn by 90 degrees has the quaternion w = cos 45 and x = sin 45, both sqrt(0.5), about
  // 0.7071.
  EXPECT_NEAR(turned[0].value_list[4], std::sqrt(0.5), 1e-15);
  EXPECT_EQ(turned[0].value_list[14], 24.0);

  // A frame with a short value list keeps it.
  Cam_ini_file_frame_cell s = f;
  // Three entries leave no room for the second orientation, so the list is skipped as a whole:
  // even entry 2, which took the shift above, stays. The position is still converted: (1, -3, 2)
  // plus 1 in z.
  s.value_list.resize(3);
  std::deque<Cam_ini_file_frame_cell> shortList{s};
  w.convert_cam_ini_content(shortList, affine(rotX90(), {0, 0, 1}), rotX90());
  EXPECT_EQ(shortList[0].value_list, s.value_list);
  EXPECT_EQ(shortList[0].position, Eigen::Vector3d(1, -3, 3));
}

TEST(TransWrapperConvert, ControlPointKeepsItsName) {
  Qldata_sub_trans_wrapper w;
  // (1, 0, 2) turns to (0, 1, 2) and moves to (100, 201, 302). The space in the name must not
  // split it.
  std::deque<Control_point_file_cell> rows{{"GCP 7", 1, 0, 2}};
  w.convert_alg_out_control_point_coord(rows, affine(rotZ90(), {100, 200, 300}));
  EXPECT_EQ(rows[0].name, "GCP 7");
  EXPECT_EQ((std::vector<double>{rows[0].x, rows[0].y, rows[0].z}), (std::vector<double>{100, 201, 302}));
}

// The height conversion goes through the shared part rewrite: on a source
// without a trajectory LAS only basetime and trajectory info are replaced,
// every other part is carried over, and the work folders are gone.
TEST(TransWrapperConvert, PartRewriteReplacesOnlyTheTrajectoryParts) {
  ScratchDir dir;
  Qldata_pack src;
  Basetime_qldata_pack base = sampleBasetime();
  src.readd_sub_data_by_copy(&base);
  Trajectory_info_qldata_pack info = sampleTrajectoryInfo();
  src.readd_sub_data_by_copy(&info);
  Rtk_qldata_pack rtk;
  Rtk_file_cell cell;
  cell.timestamp = 3.5;
  rtk.dq_rtk_data.push_back(cell);
  src.readd_sub_data_by_copy(&rtk);
  const std::wstring s = writeContainer(dir, "src.qldata", src);
  const std::wstring d = dir.w("dst.qldata");

  Qldata_sub_trans_wrapper w;
  // The value is subtracted from z: 3.5 becomes 2.0 in the basetime row and 30 becomes 28.5 in the
  // trajectory info.
  w.convert_Z_infodata(s, d, {1.5});
  ASSERT_TRUE(fs::exists(dir / "dst.qldata"));
  EXPECT_FALSE(fs::exists(dir / "dst.qldatadecode_empty_path"));
  EXPECT_FALSE(fs::exists(dir / "dst.qldatadecode_empty_path2"));
  Qldata_pack out = readContainer(dir, d);
  EXPECT_EQ(typesOf(out), (std::vector<std::uint64_t>{1, 3, 10}));
  // dynamic_cast gives null for an absent part as well as for one of another class, so the ASSERT
  // below has to come before the pointers are used.
  const auto* ob = dynamic_cast<Basetime_qldata_pack*>(out.get_sub_data_ptr_by_type(QLDATA_BASETIME));
  const auto* ot = dynamic_cast<Trajectory_info_qldata_pack*>(out.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO));
  ASSERT_TRUE(ob && ot);
  EXPECT_EQ(ob->base_time, base.base_time);
  EXPECT_NEAR(ob->dq_basetime_data[1].z, 3.5 - 1.5, 1e-9);
  EXPECT_NEAR(ot->dq_trajectory_info_data[0].z, 30 - 1.5, 1e-9);
  const auto* ortk = dynamic_cast<Rtk_qldata_pack*>(out.get_sub_data_ptr_by_type(QLDATA_RTK));
  ASSERT_TRUE(ortk);
  ASSERT_EQ(ortk->dq_rtk_data.size(), 1u);
  EXPECT_EQ(ortk->dq_rtk_data[0].timestamp, 3.5);
}
