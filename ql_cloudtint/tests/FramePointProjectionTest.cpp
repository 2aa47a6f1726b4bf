/*
 * Checks the path from cloud points to image pixels: selecting the points of a frame by time or by
 * box, moving them into the camera frame and projecting them as a panorama or through a fisheye
 * lens. Projections are compared with hand-computed axis cases and with Python scripts that repeat
 * the formulas. Data passes to and from those scripts as raw binary files, so the element type and
 * matrix storage order must agree on both sides. The remaining tests cover values no pixel can
 * hold and the limits of the selections.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "FramePointProjection.h"
#include "ql_test/PythonOracle.h"

using namespace cloudtint;

namespace {

// The pixel value that stands for "no pixel". Being the most negative 32-bit number, it lies
// outside every image, so an ordinary bounds check rejects it.
constexpr std::int32_t kOff = std::numeric_limits<std::int32_t>::min();

// The defaults, time 1 and flag 0, suit the projection tests, which look at neither.
// FrameTimeSlots sets them on purpose.
ColoringPoint pointAt(double x, double y, double z, double gpsTime = 1.0, int flag = 0) {
  ColoringPoint p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.gpsTime = gpsTime;
  p.colorFlag = flag;
  return p;
}

// A lens in an image of twice the fisheye frame's resolution; the second
// lens half starts at column 5952.
cameraIntrinsics lens(double k3) {
  // Only k3 varies between tests, because the OpenCV model used for comparison has no such term.
  cameraIntrinsics c;
  c.lens1.xi = 1.35;
  c.lens1.fx = 1620.5;
  c.lens1.fy = 1618.25;
  c.lens1.cx = 5952 + 2870.3;
  c.lens1.cy = 2885.7;
  c.lens1.k1 = -0.061;
  c.lens1.k2 = 0.0123;
  c.lens1.k3 = k3;
  c.lens1.p1 = 3.1e-4;
  c.lens1.p2 = -2.2e-4;
  return c;
}

// The temporary stream closes the file at the end of the statement, so a script started afterwards
// sees all of it.
template <typename T>
void writeBinary(const std::filesystem::path& path, const std::vector<T>& values) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
}

// The values start as zero, so a file shorter than expected leaves zeros at the end instead of
// undefined numbers.
template <typename T>
std::vector<T> readBinary(const std::filesystem::path& path, std::size_t count) {
  std::vector<T> values(count);
  std::ifstream(path, std::ios::binary)
      .read(reinterpret_cast<char*>(values.data()), std::streamsize(values.size() * sizeof(T)));
  return values;
}

// A cloud point q becomes E * (R * (q - C), 1), so C is subtracted in cloud coordinates before
// either rotation is applied.
struct RandomPose {
  Eigen::Vector3d C;
  Eigen::Matrix3d R;
  Eigen::Matrix4d E;
};

RandomPose randomPose(std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  RandomPose pose;
  pose.C = Eigen::Vector3d(u(rng), u(rng), u(rng)) * 5.0;
  // Normalising the four numbers makes a unit quaternion, which yields a proper rotation. C++ does
  // not fix the order in which the arguments are evaluated, so one seed may give different poses
  // on different compilers; the tests therefore compute their expectations from the pose itself.
  pose.R = Eigen::Quaterniond(Eigen::Vector4d(u(rng), u(rng), u(rng), u(rng)).normalized()).toRotationMatrix();
  // Starting from the identity keeps the bottom row at 0, 0, 0, 1, so the fourth coordinate of a
  // transformed point stays 1.
  pose.E = Eigen::Matrix4d::Identity();
  pose.E.topLeftCorner<3, 3>() =
      Eigen::Quaterniond(Eigen::Vector4d(u(rng), u(rng), u(rng), u(rng)).normalized()).toRotationMatrix();
  pose.E.topRightCorner<3, 1>() = Eigen::Vector3d(u(rng), u(rng), u(rng)) * 0.2;
  return pose;
}

}  // namespace

TEST(FramePointProjection, PanoramaAxes) {
  struct Case {
    const char* name;
    Eigen::Vector3d p;
    PixelPair expected;  // row, column
  };
  // Columns count the azimuth from +y towards +x, 5760 to a full turn, so +x is a quarter turn at
  // 1440. Rows count down from straight up, with the horizon at 1440. Straight up gives a tiny
  // negative row, because 1.5707963 is slightly less than the true right angle, and truncation
  // towards zero makes it 0. At the camera centre the elevation is 0 / 0, so no row exists.
  const Case cases[] = {
      {"+y in the horizontal plane", {0, 5, 0}, {1440, 0}},
      {"+x: azimuth 1.5707963", {5, 0, 0}, {1440, 1440}},
      {"-x: azimuth 4.7123889", {-5, 0, 0}, {1440, 4320}},
      {"-y", {0, -5, 0}, {1440, 2880}},
      {"straight up", {0, 0, 5}, {0, 1440}},
      {"straight down: one past the last row", {0, 0, -5}, {2880, 1440}},
      {"the camera centre: no row", {0, 0, 0}, {kOff, 1440}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(projectPanoramaPoint(c.p), c.expected);
  }
}

TEST(FramePointProjection, PanoramaAgreesWithNumpyOnRandomPoints) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-30.0, 30.0);
  const RandomPose pose = randomPose(rng);
  std::vector<ColoringPoint> cloud;
  std::vector<double> xyz;
  for (int i = 0; i < 10000; ++i) {
    cloud.push_back(pointAt(u(rng), u(rng), u(rng)));
    xyz.insert(xyz.end(), {cloud.back().x, cloud.back().y, cloud.back().z});
  }
  SelectedIndexList all(cloud.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int32_t>(i);
  // The last argument selects the panorama, whose expected pixels depend on neither lens nor
  // offsets, so both are left at their defaults.
  const PixelList pixels = projectFramePoints(cloud, all, pose.C, pose.R, pose.E, cameraIntrinsics{}, {}, false);

  ql_test::PythonOracle oracle;
  writeBinary(oracle.path("xyz"), xyz);
  // Eigen stores matrices column by column, which is why the script reshapes R and E with
  // order='F'. Reading them row by row would transpose them.
  writeBinary(oracle.path("C"), std::vector<double>(pose.C.data(), pose.C.data() + 3));
  writeBinary(oracle.path("R"), std::vector<double>(pose.R.data(), pose.R.data() + 9));
  writeBinary(oracle.path("E"), std::vector<double>(pose.E.data(), pose.E.data() + 16));
  // The script keeps the shortened constants, such as 3.1415926, because the pixels must match
  // exactly. For x = -1, y = 2 the arctangent is -0.4636476; adding 6.2831852 gives 5.8195376, and
  // dividing by the step gives 5334.96, so column 5334. The assertion stops the test if the script
  // fails, before its output is read.
  ASSERT_EQ(oracle.run(R"(
import math, numpy as np
P = np.fromfile('xyz').reshape(-1, 3)
C = np.fromfile('C')
R = np.fromfile('R').reshape(3, 3, order='F')
E = np.fromfile('E').reshape(4, 4, order='F')
step = 0.0010908307638888889
out = []
for q in P:
    r = R @ (q - C)
    x, y, z = (E @ np.append(r, 1.0))[:3]
    if y == 0:
        az = 1.5707963 if x >= 0 else 4.7123889
    else:
        a = math.atan(x / y)
        az = a if (x >= 0 and y > 0) else (a + 3.1415926 if y < 0 else a + 6.2831852)
    e = math.atan(z / math.sqrt(x * x + y * y))
    out += [int((1.5707963 - e) / step), int(az / step)]
np.array(out, dtype=np.int32).tofile('pixels')
)"),
            0)
      << oracle.log();
  const std::vector<std::int32_t> expected = readBinary<std::int32_t>(oracle.path("pixels"), 2 * cloud.size());
  // Mismatches are counted and checked once, so a systematic error gives one failure instead of
  // thousands.
  int mismatches = 0;
  for (std::size_t i = 0; i < pixels.size(); ++i)
    mismatches += !(pixels[i] == PixelPair{expected[2 * i], expected[2 * i + 1]});
  EXPECT_EQ(mismatches, 0);
}

TEST(FramePointProjection, FisheyeAgreesWithOpenCvOmnidirAndNumpy) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> xyz;
  std::vector<Eigen::Vector3d> points;
  while (points.size() < 2000) {
    // z lies between -1.5 and 4.5, so some points are behind the lens. They still project, since z
    // / d is at least -1 and xi is 1.35, which keeps the divisor at 0.35 or more.
    const Eigen::Vector3d p(u(rng) * 4, u(rng) * 4, u(rng) * 3 + 1.5);  // mostly in front of the lens
    points.push_back(p);
    xyz.insert(xyz.end(), {p.x(), p.y(), p.z()});
  }
  // Offsets are subtracted after halving, the first from the column and the second from the row. A
  // point on the lens axis lands at x = 8822.3, y = 2885.7, so its column is (8822.3 - 5952) / 2 -
  // 37 = 1398.15 and its row 2885.7 / 2 + 12 = 1454.85, giving pixel (1454, 1398).
  const FisheyeOffsets offsets{37, -12};
  ql_test::PythonOracle oracle;
  writeBinary(oracle.path("xyz"), xyz);
  const cameraLensBlock l = lens(0.0).lens1;
  const double k3 = 0.0071;
  // k3 is written into this text as 0.0071 and must be kept equal to the constant above, as
  // nothing links the two.
  const std::string params = "xi, fx, fy, cx, cy, k1, k2, p1, p2, k3 = " + std::to_string(l.xi) + "," +
                             std::to_string(l.fx) + "," + std::to_string(l.fy) + "," + std::to_string(l.cx) + "," +
                             std::to_string(l.cy) + "," + std::to_string(l.k1) + "," + std::to_string(l.k2) + "," +
                             std::to_string(l.p1) + "," + std::to_string(l.p2) + ", 0.0071\n";
  // Writes two references: `cv` from OpenCV's own projection without k3, and `k3` from the
  // written-out formulas. The formulas keep a fixed order of operations because their pixels are
  // compared exactly.
  ASSERT_EQ(oracle.run("import numpy as np, cv2\n" + params + R"(
P = np.fromfile('xyz').reshape(-1, 3)
K = np.array([[fx, 0, cx], [0, fy, cy], [0, 0, 1]], dtype=np.float64)
D = np.array([[k1, k2, p1, p2]], dtype=np.float64)
img, _ = cv2.omnidir.projectPoints(P.reshape(1, -1, 3), np.zeros(3), np.zeros(3), K, xi, D)
img = img.reshape(-1, 2)
np.stack([np.trunc(img[:, 1] * 0.5 + 12), np.trunc((img[:, 0] - 5952) * 0.5 - 37)], 1).astype(np.int32).tofile('cv')
# The same model with k3, in the order of its formulas.
x, y, z = P[:, 0], P[:, 1], P[:, 2]
d = np.sqrt(x * x + y * y + z * z)
s = z / d + xi
u = x / d / s
v = y / d / s
r = u * u + v * v
f = 1.0 + k1 * r + k2 * r * r + k3 * r * r * r
ud = f * u + 2.0 * p1 * u * v + p2 * (r + 2.0 * u * u)
vd = f * v + 2.0 * p2 * u * v + p1 * (r + 2.0 * v * v)
np.stack([np.trunc((fy * vd + cy) * 0.5 + 12), np.trunc((fx * ud + cx - 5952.0) * 0.5 - 37)], 1).astype(np.int32).tofile('k3')
)"),
            0)
      << oracle.log();
  // The parameters as the script read them (six decimals).
  cameraIntrinsics withoutK3 = lens(0.0);
  cameraLensBlock& w = withoutK3.lens1;
  // Sends each parameter through the same six-decimal text the script received, so both sides
  // compute with identical doubles. Without it, a last-digit difference could move a pixel across
  // a whole number.
  for (double* v : {&w.xi, &w.fx, &w.fy, &w.cx, &w.cy, &w.k1, &w.k2, &w.p1, &w.p2}) *v = std::stod(std::to_string(*v));
  cameraIntrinsics withK3 = withoutK3;
  withK3.lens1.k3 = k3;
  const auto cvPixels = readBinary<std::int32_t>(oracle.path("cv"), 2 * points.size());
  const auto k3Pixels = readBinary<std::int32_t>(oracle.path("k3"), 2 * points.size());
  int farFromOpenCv = 0, differentWithK3 = 0, changedByK3 = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const PixelPair a = projectFisheyePoint(withoutK3, points[i], offsets);
    // OpenCV may round intermediate steps differently, and a tiny difference next to a whole
    // number changes the truncated pixel by one, so one pixel of difference is accepted.
    farFromOpenCv += std::abs(a.row - cvPixels[2 * i]) > 1 || std::abs(a.col - cvPixels[2 * i + 1]) > 1;
    const PixelPair b = projectFisheyePoint(withK3, points[i], offsets);
    differentWithK3 += !(b == PixelPair{k3Pixels[2 * i], k3Pixels[2 * i + 1]});
    changedByK3 += !(a == b);
  }
  EXPECT_EQ(farFromOpenCv, 0);
  EXPECT_EQ(differentWithK3, 0);
  // Shows that k3 has a visible effect; otherwise the exact comparison would also pass if the term
  // were ignored.
  EXPECT_GT(changedByK3, 100);
}

TEST(FramePointProjection, KeepCameraFillsTheCameraFrameList) {
  std::mt19937 rng(3);
  const RandomPose pose = randomPose(rng);
  const std::vector<ColoringPoint> cloud = {pointAt(1, 2, 3), pointAt(-4, 5, 0.5), pointAt(7, -1, -2),
                                            pointAt(0.1, 0.2, 9)};
  // Index 1 is left out, so results that followed the cloud position instead of the position in
  // this list would be noticed.
  const SelectedIndexList indices = {0, 2, 3};
  CameraPointList camera = {{9, 9, 9}, {1}};  // resized and overwritten
  for (const bool fisheye : {false, true}) {
    SCOPED_TRACE(fisheye ? "fisheye" : "panorama");
    const PixelList kept =
        projectFramePointsKeepCamera(cloud, indices, pose.C, pose.R, pose.E, camera, fisheye, lens(0.01), {3, 4});
    EXPECT_EQ(kept, projectFramePoints(cloud, indices, pose.C, pose.R, pose.E, lens(0.01), {3, 4}, fisheye));
    ASSERT_EQ(camera.size(), indices.size());
    for (std::size_t i = 0; i < indices.size(); ++i) {
      const ColoringPoint& q = cloud[static_cast<std::size_t>(indices[i])];
      // Repeats the transformation point by point. The coordinates are compared with a small
      // tolerance for rounding, but the pixels must be identical.
      const Eigen::Vector4d p = pose.E * (pose.R * (Eigen::Vector3d(q.x, q.y, q.z) - pose.C)).homogeneous();
      ASSERT_EQ(camera[i].size(), 3u);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(camera[i][static_cast<std::size_t>(k)], p[k], 1e-12);
      const PixelPair alone = fisheye ? projectFisheyePoint(lens(0.01), p.head<3>(), {3, 4})
                                      : projectPanoramaPoint(p.head<3>());
      EXPECT_EQ(kept[i], alone);
    }
  }
  // An empty selection must also empty the camera list, which still holds three entries from the
  // loop above.
  EXPECT_TRUE(projectFramePointsKeepCamera(cloud, {}, pose.C, pose.R, pose.E, camera, false, lens(0), {}).empty());
  EXPECT_TRUE(camera.empty());
}

TEST(FramePointProjection, UnrepresentablePixelsLeaveEveryImage) {
  struct Case {
    const char* name;
    double value;
    std::int32_t expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The fraction is cut off before the range matters, so 2147483647.9 still fits and gives the
  // largest 32-bit value. -2147483648.9 fits as well, but its result is the same number as the "no
  // pixel" value, so the two cannot be told apart.
  const Case cases[] = {
      {"NaN", nan, kOff},
      {"+inf", inf, kOff},
      {"-inf", -inf, kOff},
      {"3e9", 3e9, kOff},
      {"-3e9", -3e9, kOff},
      {"2147483647.9", 2147483647.9, 2147483647},
      {"-2147483648.9", -2147483648.9, kOff + 0},
      {"-7.9", -7.9, -7},
      {"2879.99", 2879.99, 2879},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(truncateToPixel(c.value), c.expected);
  }
  // A ray the lens model divides by zero: z / d + xi = 0.
  cameraIntrinsics unitXi = lens(0);
  unitXi.lens1.xi = 1.0;
  // Here d is 2 and z / d is -1, so the divisor is 0. With x and y also 0 the quotient is 0 / 0, a
  // NaN that reaches both row and column.
  EXPECT_EQ(projectFisheyePoint(unitXi, {0, 0, -2}, {}), (PixelPair{kOff, kOff}));
  // Rays so far out that the pixel exceeds 32 bits.
  cameraIntrinsics grazing = lens(0);
  grazing.lens1.xi = 1.0;
  // The squares of 1e-9 are lost when added to 1, so d comes out as exactly 1 and the divisor as
  // 0. Unlike the case above the numerators are not zero, so the division gives infinity.
  EXPECT_EQ(projectFisheyePoint(grazing, {1e-9, 1e-9, -1}, {}).row, kOff);
}

// The first number of each pose entry is its time. Each slot leaves out its lower limit and
// includes its upper one, so with three entries the slots 0 to 5, 6 to 7 and 8 share out the
// unflagged points without overlap or gap. Points 9 and 10 fit by time but carry a colour flag, so
// no case selects them.
TEST(FramePointProjection, FrameTimeSlots) {
  const std::vector<std::vector<double>> three = {{10, 0, 0, 0, 1, 0, 0, 0}, {20}, {30}};
  const std::vector<std::vector<double>> one = {{10}};
  // GPS times and colour flags of the cloud; the same cloud for every case.
  const std::vector<ColoringPoint> cloud = {
      pointAt(0, 0, 0, -5), pointAt(0, 0, 0, 0), pointAt(0, 0, 0, 0.5), pointAt(0, 0, 0, 10),
      pointAt(0, 0, 0, 15), pointAt(0, 0, 0, 20), pointAt(0, 0, 0, 20.5), pointAt(0, 0, 0, 30),
      pointAt(0, 0, 0, 99), pointAt(0, 0, 0, 15, 1), pointAt(0, 0, 0, 25, 1)};
  struct Case {
    const char* name;
    const std::vector<std::vector<double>>* poses;
    int c;
    SelectedIndexList expected;
  };
  // With three entries, the point at exactly 20 belongs to the first slot and the one at 20.5 to
  // the second. The first slot has no lower limit and even takes time -5, whereas a single entry
  // requires a time above 0.
  const Case cases[] = {
      {"single entry: g > 0", &one, 0, {2, 3, 4, 5, 6, 7, 8}},
      {"first: g <= t(1)", &three, 0, {0, 1, 2, 3, 4, 5}},
      {"middle: t(c) < g <= t(c + 1)", &three, 1, {6, 7}},
      {"last: g > t(c)", &three, 2, {8}},
      {"no such position", &three, 3, {}},
      {"negative position", &three, -1, {}},
  };
  const int saved = omp_get_max_threads();
  // The lists are compared element by element, so the indices must come out in ascending order
  // even when several threads do the selecting.
  for (const int threads : {1, 4}) {
    omp_set_num_threads(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      EXPECT_EQ(selectFramePoints(cloud, *c.poses, c.c), c.expected);
    }
  }
  omp_set_num_threads(saved);
}

TEST(FramePointProjection, BoxCropKeepsPointsOnItsFaces) {
  const std::vector<ColoringPoint> cloud = {pointAt(1, 2, 3), pointAt(3, 2, 3), pointAt(-1, 2, 3),
                                            pointAt(1, 2.5, 3.25), pointAt(1, 4.5, 3), pointAt(1, 2, 3.2500001),
                                            pointAt(1, -0.5, 2.75), pointAt(1, 4.5000001, 3)};
  // The second triple holds half sizes, so the box spans x -1 to 3, y -0.5 to 4.5 and z 2.75 to
  // 3.25. These limits are exact in binary, which makes points on a face a reliable test. Points 5
  // and 7 miss a face by 0.0000001 and are left out.
  EXPECT_EQ(cropIndicesInBox(cloud, {1, 2, 3}, {2, 2.5, 0.25}), (SelectedIndexList{0, 1, 2, 3, 4, 6}));
  EXPECT_TRUE(cropIndicesInBox(cloud, {100, 0, 0}, {1, 1, 1}).empty());
}
