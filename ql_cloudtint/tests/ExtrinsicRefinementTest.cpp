/*
 * Tests a solver that finds the small rotation and translation bringing cloud points onto their
 * observed image pixels, for a panorama and a fisheye camera. The transform and the two projection
 * models are first compared with scipy and numpy. The solver is then given scenes built backwards:
 * points are moved by the inverse of a chosen increment, so a correct solve returns that
 * increment. Angle vectors hold yaw, pitch, roll, while the residual functors take roll, pitch,
 * yaw, so the order is reversed wherever the two meet.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "ExtrinsicRefinement.h"
#include "IntensityImage.h"
#include "NumericOracle.h"

using namespace cloudtint;

namespace {

constexpr double kStep = 6.2831852 / 5760.0;  // panorama radians per pixel

pcl::PointXYZRGBL pointAt(const Eigen::Vector3d& v) {
  pcl::PointXYZRGBL p;
  p.x = static_cast<float>(v.x());
  p.y = static_cast<float>(v.y());
  p.z = static_cast<float>(v.z());
  p.r = p.g = p.b = 128;
  return p;
}

// The camera-frame point at `range` that the panorama model puts on (row, col).
Eigen::Vector3d panoramaRay(int row, int col, double range) {
  // Column 0 looks along +y and column 1440 along +x. Row 0 points straight up and row 1440 is
  // level, since 1440 steps make 1.5707963.
  const double azimuth = col * kStep;
  const double elevation = 1.5707963 - row * kStep;
  return range * Eigen::Vector3d(std::cos(elevation) * std::sin(azimuth), std::cos(elevation) * std::cos(azimuth),
                                 std::sin(elevation));
}

// xi = 0.8, mild distortion, principal point near the middle of the second lens half.
cameraIntrinsics fisheyeLens() {
  cameraIntrinsics c;
  c.lens1.xi = 0.8;
  c.lens1.fx = 1500.0;
  c.lens1.fy = 1490.0;
  // The model subtracts 5952 and halves the result, so without offsets a point on the optical axis
  // lands on column 1400 / 2 = 700 and row 1380 / 2 = 690.
  c.lens1.cx = 5952.0 + 1400.0;
  c.lens1.cy = 1380.0;
  c.lens1.k1 = -0.05;
  c.lens1.k2 = 0.01;
  c.lens1.k3 = -0.002;
  c.lens1.p1 = 0.0004;
  c.lens1.p2 = -0.0003;
  return c;
}

// Predicted (row, column) of a point after the increment, through a functor
// with the observation (0, 0).
Eigen::Vector2d predicted(bool fisheye, const Eigen::Vector3d& p, const Eigen::Vector3d& t, const Eigen::Vector3d& ypr,
                          const cameraIntrinsics& camera, double offX, double offY) {
  const double tr[3] = {t.x(), t.y(), t.z()};
  // Reversed, because the functors read roll first while ypr holds yaw first.
  const double rpy[3] = {ypr.z(), ypr.y(), ypr.x()};
  double r[2];
  if (fisheye)
    x_RT_camera_external_txFishImg(p, 0.0, 0.0, camera, offX, offY)(tr, rpy, r);
  else
    x_RT_camera_external_tx(p, 0.0, 0.0)(tr, rpy, r);
  return Eigen::Vector2d(r[0], r[1]);
}

MatchCloud cloudOne(const pcl::PointXYZRGBL& p) {
  MatchCloud cloud;
  cloud.push_back(p);
  return cloud;
}

// The lists are paired by index: points[i] belongs to pixels[i], so both must grow together. A
// LinePixel is filled column first, then row.
struct Correspondences {
  MatchCloud points;
  LinePixelList pixels;
};

// Points on a spread of panorama pixels, moved so that the increment
// (yaw, pitch, roll, t) brings each back onto its pixel.
Correspondences panoramaScene(const Eigen::Vector3d& ypr, const Eigen::Vector3d& t) {
  const Eigen::Matrix4d inverse = isometryFromXyzYpr(ypr, t).inverse();
  Correspondences c;
  for (int row = 900; row <= 1900; row += 250)
    for (int col = 300; col <= 5500; col += 650) {
      // Ranges run from 4 to 10; row 900, column 300 gives 4 + 1200 % 7 = 7. A shift moves near
      // points by more pixels than far ones, which tells it apart from a turn. The columns keep
      // 260 pixels or more from the seam between 5760 and 0, where a small yaw would make the
      // column jump by a full width.
      const Eigen::Vector3d onPixel = panoramaRay(row, col, 4.0 + (row + col) % 7);
      c.points.push_back(pointAt((inverse * onPixel.homogeneous()).head<3>()));
      c.pixels.push_back(LinePixel{col, row});
    }
  return c;
}

struct RefineOut {
  // Start values that a solve would not leave: each translation component is bounded near 0.002
  // and a mean distance is not negative. A test can therefore see whether an output was written.
  Eigen::Vector3d t{7.0, 7.0, 7.0};
  Eigen::Vector3d ypr{7.0, 7.0, 7.0};
  double quality = -1.0;
};

RefineOut refine(const Correspondences& c, int iteration, bool fisheye = false,
                 const cameraIntrinsics& camera = cameraIntrinsics()) {
  RefineOut out;
  refineExtrinsics(c.points, c.pixels, out.t, out.ypr, fisheye, camera, 0.0, 0.0, iteration, out.quality);
  return out;
}

}  // namespace

TEST(ExtrinsicRefinement, IsometryFromXyzYpr) {
  // A quarter turn of yaw takes (1, 0, 0) to (0, 1, 0), and adding (1, 2, 3) gives (1, 3, 3). The
  // rotation comes before the translation.
  const Eigen::Matrix4d t = isometryFromXyzYpr(Eigen::Vector3d(M_PI / 2, 0, 0), Eigen::Vector3d(1, 2, 3));
  const Eigen::Vector3d moved = (t * Eigen::Vector4d(1, 0, 0, 1)).head<3>();
  EXPECT_NEAR((moved - Eigen::Vector3d(1, 3, 3)).norm(), 0.0, 1e-12);
  EXPECT_EQ(t.row(3), Eigen::RowVector4d(0, 0, 0, 1));

  // Rotation against scipy's intrinsic z-y'-x'' angles; the increment moves
  // points as the residual model does.
  std::mt19937 rng(89);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  std::vector<double> inputs;
  std::vector<Eigen::Matrix4d> transforms;
  for (int k = 0; k < 5; ++k) {
    const Eigen::Vector3d ypr(angle(rng), angle(rng) / 2, angle(rng));
    const Eigen::Vector3d tr(angle(rng), angle(rng), angle(rng));
    transforms.push_back(isometryFromXyzYpr(ypr, tr));
    inputs.insert(inputs.end(), {ypr.x(), ypr.y(), ypr.z()});

    const double p[3] = {angle(rng), angle(rng), angle(rng)};
    const double rpy[3] = {ypr.z(), ypr.y(), ypr.x()};
    double model[3];
    moveByIncrement(tr.data(), rpy, p, model);
    const Eigen::Vector3d byMatrix = (transforms.back() * Eigen::Vector4d(p[0], p[1], p[2], 1)).head<3>();
    EXPECT_NEAR((byMatrix - Eigen::Vector3d(model[0], model[1], model[2])).norm(), 0.0, 1e-12);
  }
  const std::vector<double> scipy = cloudtint_test::runNumericOracle(
      "from scipy.spatial.transform import Rotation\n"
      "for a in args.reshape(-1, 3):\n"
      "    print(' '.join('%.17g' % v for v in Rotation.from_euler('ZYX', a).as_matrix().ravel()))\n",
      inputs);
  ASSERT_EQ(scipy.size(), 9u * transforms.size());
  for (std::size_t k = 0; k < transforms.size(); ++k)
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(transforms[k](i / 3, i % 3), scipy[9 * k + i], 1e-12) << k << " " << i;
}

TEST(ExtrinsicRefinement, ResidualModelsFollowTheProjections) {
  // numpy computes the unrounded panorama and fisheye pixels of moved points
  // in double precision.
  const cameraIntrinsics lens = fisheyeLens();
  const double offX = 37.0, offY = 12.0;
  const Eigen::Vector3d t(0.01, -0.02, 0.015), ypr(0.03, -0.02, 0.01);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coord(-5.0, 5.0);
  std::vector<double> inputs = {t.x(), t.y(), t.z()};
  const Eigen::Matrix4d move = isometryFromXyzYpr(ypr, t);
  const Eigen::Matrix3d r = move.topLeftCorner<3, 3>();
  // Written row by row through (i / 3, i % 3), as numpy's reshape expects; Eigen stores this
  // matrix by columns, so copying its memory would pass the transpose.
  for (int i = 0; i < 9; ++i) inputs.push_back(r(i / 3, i % 3));
  const auto& l = lens.lens1;
  inputs.insert(inputs.end(), {l.xi, l.fx, l.fy, l.cx, l.cy, l.k1, l.k2, l.k3, l.p1, l.p2, offX, offY});
  std::vector<Eigen::Vector3d> points;
  for (int k = 0; k < 12; ++k) {
    Eigen::Vector3d p(coord(rng), coord(rng), coord(rng));
    if (k % 2) p.z() = std::abs(p.z()) + 1.0;  // in front of the fisheye lens
    points.push_back(p);
    inputs.insert(inputs.end(), {p.x(), p.y(), p.z()});
  }
  // The arguments are 3 translation, 9 rotation and 12 lens values, then three per point, hence
  // the slices at 3, 12 and 24. The arctangent covers half a turn, so the script picks the
  // quadrant: x = 1, y = -1 gives -0.785 + 3.142 = 2.356 rad, column 2160.
  const std::vector<double> oracle = cloudtint_test::runNumericOracle(
      "t = args[0:3]; R = args[3:12].reshape(3, 3)\n"
      "xi, fx, fy, cx, cy, k1, k2, k3, p1, p2, ox, oy = args[12:24]\n"
      "for p in args[24:].reshape(-1, 3):\n"
      "    x, y, z = R @ p + t\n"
      "    az = np.arctan(x / y)\n"
      "    az = (az if x >= 0 else az + 6.2831852) if y > 0 else az + 3.1415926\n"
      "    el = np.arctan(z / np.hypot(x, y))\n"
      "    step = 6.2831852 / 5760\n"
      "    d = np.sqrt(x * x + y * y + z * z); s = z / d + xi; u = x / d / s; v = y / d / s\n"
      "    r = u * u + v * v; rad = 1 + k1 * r + k2 * r * r + k3 * r ** 3\n"
      "    ud = rad * u + 2 * p1 * u * v + p2 * (r + 2 * u * u)\n"
      "    vd = rad * v + 2 * p2 * u * v + p1 * (r + 2 * v * v)\n"
      "    print('%.17g %.17g %.17g %.17g' % ((1.5707963 - el) / step, az / step,\n"
      "          (fy * vd + cy) * 0.5 - oy, (fx * ud + cx - 5952) * 0.5 - ox))\n",
      inputs);
  ASSERT_EQ(oracle.size(), 4 * points.size());
  for (std::size_t k = 0; k < points.size(); ++k) {
    const Eigen::Vector2d pano = predicted(false, points[k], t, ypr, lens, offX, offY);
    const Eigen::Vector2d fish = predicted(true, points[k], t, ypr, lens, offX, offY);
    EXPECT_NEAR(pano.x(), oracle[4 * k], 1e-8) << k;
    EXPECT_NEAR(pano.y(), oracle[4 * k + 1], 1e-8) << k;
    EXPECT_NEAR(fish.x(), oracle[4 * k + 2], 1e-8) << k;
    EXPECT_NEAR(fish.y(), oracle[4 * k + 3], 1e-8) << k;

    // Without an increment the render's whole pixels are these values rounded
    // (panorama, single-precision angles) or truncated (fisheye).
    const pcl::PointXYZRGBL drawn = pointAt(points[k]);
    // Taken back from the float point, so the model and the render start from the same position.
    // The rounding to float could otherwise move a value across a whole pixel and change the
    // truncated result.
    const Eigen::Vector3d p(drawn.x, drawn.y, drawn.z);
    const Eigen::Vector2d pano0 = predicted(false, p, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), lens, 0, 0);
    const PixelPair rendered = panoramaPixel(sphericalAngles(cloudOne(drawn))).front();
    EXPECT_NEAR(rendered.row, pano0.x(), 0.5 + 1e-3) << k;
    EXPECT_NEAR(rendered.col, pano0.y(), 0.5 + 1e-3) << k;
    if (p.z() > 0) {
      const Eigen::Vector2d fish0 = predicted(true, p, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), lens, offX, offY);
      const PixelPair renderedFish = fisheyePixel(lens, offX, offY, drawn);
      // Truncation goes towards zero, so -0.4 becomes 0, where floor would give -1.
      EXPECT_EQ(renderedFish.row, static_cast<int>(std::trunc(fish0.x()))) << k;
      EXPECT_EQ(renderedFish.col, static_cast<int>(std::trunc(fish0.y()))) << k;
    }
  }
}

TEST(ExtrinsicRefinement, ResidualsAreThePredictedMinusTheObservedPixel) {
  const Eigen::Vector3d p(1.0, 3.0, 0.5);
  const double zero[3] = {0, 0, 0};
  double base[2], shifted[2];
  x_RT_camera_external_tx(p, 0.0, 0.0)(zero, zero, base);
  // The observation is set 2.5 rows beyond and 1.5 columns short of the prediction, which fixes
  // the sign of both residuals.
  x_RT_camera_external_tx(p, base[0] + 2.5, base[1] - 1.5)(zero, zero, shifted);
  EXPECT_NEAR(shifted[0], -2.5, 1e-9);  // not truncated, not folded to its absolute value
  EXPECT_NEAR(shifted[1], 1.5, 1e-9);
}

TEST(ExtrinsicRefinement, RecoversAnIncrementFromExactCorrespondences) {
  struct Case {
    const char* name;
    Eigen::Vector3d ypr;
    Eigen::Vector3d t;
  };
  // The shifts stay below the solver's bound of about 0.002 per axis; a larger one could not be
  // recovered.
  const Case cases[] = {
      {"at rest", Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero()},
      {"yaw", Eigen::Vector3d(0.02, 0, 0), Eigen::Vector3d::Zero()},
      {"all angles and a small shift", Eigen::Vector3d(-0.01, 0.015, 0.008), Eigen::Vector3d(0.001, -0.0015, 0.0005)},
  };
  for (const Case& c : cases) {
    const RefineOut out = refine(panoramaScene(c.ypr, c.t), 3);
    EXPECT_NEAR((out.ypr - c.ypr).norm(), 0.0, 2e-6) << c.name;
    EXPECT_NEAR((out.t - c.t).norm(), 0.0, 2e-5) << c.name;
    EXPECT_EQ(out.quality, -1.0) << c.name << ": quality only in the last iteration";
  }
}

TEST(ExtrinsicRefinement, ACorrespondenceExactAtTheStartDoesNotStopTheSolve) {
  // A point on the y axis keeps column 0 exactly under any pitch, so its
  // column residual is zero at the start; the solve still finds the pitch.
  Correspondences c = panoramaScene(Eigen::Vector3d(0, 0.01, 0), Eigen::Vector3d::Zero());
  // Pitch turns about the y axis, so this point does not move at all. It is level and straight
  // ahead, hence column 0 and row 1440, and it fits whatever the pitch.
  c.points.push_back(pointAt(Eigen::Vector3d(0, 5, 0)));
  c.pixels.push_back(LinePixel{0, 1440});
  const RefineOut out = refine(c, 0);
  EXPECT_TRUE(out.ypr.allFinite());
  EXPECT_NEAR(out.ypr.y(), 0.01, 1e-4);
}

TEST(ExtrinsicRefinement, TranslationStaysWithinItsBound) {
  // 0.002f widened to double is slightly more than 0.002, so a component resting on the bound
  // would fail a comparison with the double literal.
  const double bound = static_cast<double>(0.002f);
  // The scene asks for shifts 250 to 1000 times the bound, so all three components should end
  // close to it.
  const RefineOut out = refine(panoramaScene(Eigen::Vector3d(0.01, 0, 0), Eigen::Vector3d(1.0, -2.0, 0.5)), 0);
  for (int k = 0; k < 3; ++k) {
    EXPECT_LE(std::abs(out.t[k]), bound) << k;
    EXPECT_GT(std::abs(out.t[k]), 0.9 * bound) << k << ": pushed to the bound";
  }
}

TEST(ExtrinsicRefinement, FisheyeModelRecoversAnIncrement) {
  const cameraIntrinsics lens = fisheyeLens();
  const Eigen::Vector3d ypr(0.01, -0.008, 0.012);
  const Eigen::Matrix4d inverse = isometryFromXyzYpr(ypr, Eigen::Vector3d::Zero()).inverse();
  Correspondences c;
  for (int k = 0; k < 40; ++k) {
    const Eigen::Vector3d p(-2.0 + 0.1 * k, 1.5 - 0.07 * k, 3.0 + 0.05 * (k % 5));
    const Eigen::Vector2d rowCol = predicted(true, p, Eigen::Vector3d::Zero(), Eigen::Vector3d::Zero(), lens, 0, 0);
    // Observations are whole pixels: place the point where it truly lands on one.
    c.pixels.push_back(LinePixel{static_cast<int>(std::lround(rowCol.y())), static_cast<int>(std::lround(rowCol.x()))});
    // The point keeps its exact place while its pixel was rounded, so a pair can be off by half a
    // pixel on each axis. That is why the angles are held to 1e-3 here and to 2e-6 in the panorama
    // test.
    c.points.push_back(pointAt((inverse * p.homogeneous()).head<3>()));
  }
  const RefineOut out = refine(c, 9, true, lens);
  EXPECT_NEAR((out.ypr - ypr).norm(), 0.0, 1e-3);
  EXPECT_LT(out.quality, 0.5);  // rounding to whole pixels only
}

TEST(ExtrinsicRefinement, QualityIsTheTrimmedMeanOfTheLastIteration) {
  struct Case {
    std::vector<double> distances;
    double mean;
  };
  const Case cases[] = {
      {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 4.0},  // the largest 3 of 10 are left out
      {{3, 1, 2}, 2.0},                        // floor(0.9) = 0: all three count
      {{6}, 6.0},
      {{}, 0.0},
  };
  // The distances need not come sorted. Without the 10, 9 and 8 the first case leaves 28 / 7 = 4,
  // and an empty list gives 0 instead of a division by zero.
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(trimmedMeanDistance(c.distances), c.mean);

  // Exact correspondences fit within a fraction of a pixel (float positions).
  const RefineOut out = refine(panoramaScene(Eigen::Vector3d(0.005, 0, 0), Eigen::Vector3d::Zero()), 9);
  // The value started at -1, so this also shows that iteration 9 wrote it.
  EXPECT_GE(out.quality, 0.0);
  EXPECT_LT(out.quality, 0.01);
}

TEST(ExtrinsicRefinement, NoCorrespondenceLeavesTheOutputs) {
  const RefineOut out = refine(Correspondences(), 9);
  // With no pairs nothing is written, so a caller keeps whatever it passed in.
  EXPECT_EQ(out.t, Eigen::Vector3d(7, 7, 7));
  EXPECT_EQ(out.ypr, Eigen::Vector3d(7, 7, 7));
  EXPECT_EQ(out.quality, -1.0);
}
