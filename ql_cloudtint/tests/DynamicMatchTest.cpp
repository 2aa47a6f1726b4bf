#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <future>
#include <vector>

#include "DynamicMatch.h"
#include "ExtrinsicRefinement.h"
#include "MatchRecord.h"
#include "ql_cloudtint/dynamicMatchEntrance.h"

using namespace cloudtint;

namespace {

constexpr double kStep = 6.2831852 / 5760.0;

const char* const kConfig = R"(Image:
  use_fish_eye: 0
DynamicMatch:
  zoom_out_factor: 4
  img_delta_rgb_threshold: 20
  img_line_length_threshold: 40
  pts_delta_rgb_threshold: 15
  pts_line_length_threshold: 40
  angle_delta_threshold_f: 10
  radius_search_f: 40
  angle_delta_threshold_s: 8
  radius_search_s: 20
  angle_delta_threshold_t: 6
  radius_search_t: 10
)";

// Four walls 4 m around the camera (3 m wide, 2 m tall) painted in a
// three-level checkerboard of 0.5 m cells.
struct Wall {
  Eigen::Vector3d origin;  // lower left corner
  Eigen::Vector3d across;  // unit vector along the width
};

const Wall kWalls[] = {
    {{-1.5, 4.0, -1.0}, {1, 0, 0}},
    {{4.0, 1.5, -1.0}, {0, -1, 0}},
    {{1.5, -4.0, -1.0}, {-1, 0, 0}},
    {{-4.0, -1.5, -1.0}, {0, 1, 0}},
};

std::uint8_t cellIntensity(double u, double v, int wall) {
  const int level = (static_cast<int>(std::floor(u / 0.5)) + static_cast<int>(std::floor(v / 0.5)) + wall) % 3;
  return static_cast<std::uint8_t>(50 + 70 * level);
}

// A cloud point at p with its intensity in the red byte.
pcl::PointXYZRGBL wallPoint(const Eigen::Vector3d& p, std::uint8_t intensity) {
  pcl::PointXYZRGBL q;
  q.x = static_cast<float>(p.x());
  q.y = static_cast<float>(p.y());
  q.z = static_cast<float>(p.z());
  q.r = intensity;
  q.g = q.b = 0;
  q.a = 255;
  return q;
}

// The wall points every centimetre with their intensity in the red byte, turned by `yaw`.
MatchCloud wallCloud(double yaw) {
  const Eigen::Matrix3d turn = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  MatchCloud cloud;
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 300; ++i)
      for (int j = 0; j < 200; ++j) {
        const double u = (i + 0.5) * 0.01, v = (j + 0.5) * 0.01;
        const Eigen::Vector3d p = turn * (kWalls[w].origin + u * kWalls[w].across + v * Eigen::Vector3d::UnitZ());
        cloud.push_back(wallPoint(p, cellIntensity(u, v, w)));
      }
  return cloud;
}

// The ray through the centre of panorama pixel (row, col) of a camera at the origin.
Eigen::Vector3d panoramaRay(int row, int col) {
  const double azimuth = col * kStep, elevation = 1.5707963 - row * kStep;
  return Eigen::Vector3d(std::cos(elevation) * std::sin(azimuth), std::cos(elevation) * std::cos(azimuth),
                         std::sin(elevation));
}

// The first wall (in wall order) the ray meets, with the point hit and its
// coordinates (u, v) on that wall; -1 when the ray meets none.
int hitWall(const Eigen::Vector3d& ray, Eigen::Vector3d& hit, double& u, double& v) {
  for (int w = 0; w < 4; ++w) {
    const Eigen::Vector3d normal = kWalls[w].across.cross(Eigen::Vector3d::UnitZ());
    const double along = ray.dot(normal);
    if (std::abs(along) < 1e-9) continue;
    const double t = kWalls[w].origin.dot(normal) / along;
    if (t <= 0) continue;
    hit = t * ray;
    u = (hit - kWalls[w].origin).dot(kWalls[w].across);
    v = hit.z() - kWalls[w].origin.z();
    if (u < 0 || u >= 3.0 || v < 0 || v >= 2.0) continue;
    return w;
  }
  return -1;
}

// The panorama a camera at the origin takes of the walls: grey following the
// intensities, mid grey where no wall is.
cv::Mat wallPanorama() {
  cv::Mat image(2880, 5760, CV_8UC3, cv::Scalar(90, 90, 90));
  image.forEach<cv::Vec3b>([](cv::Vec3b& pixel, const int* pos) {
    Eigen::Vector3d hit;
    double u = 0, v = 0;
    const int w = hitWall(panoramaRay(pos[0], pos[1]), hit, u, v);
    if (w < 0) return;
    const std::uint8_t g = cellIntensity(u, v, w);
    pixel = cv::Vec3b(g, g, g);
  });
  return image;
}

const cv::Mat& scenePanorama() {
  static const cv::Mat image = wallPanorama();
  return image;
}

struct MatchOut {
  std::vector<std::vector<double>> result;
  double quality = -7.0;
};

MatchOut runMatch(const MatchCloud& cloud, const cv::Mat& image, const YAML::Node& config, bool callerFisheye = false) {
  PtsIntensityandImageMatchParam param;
  param.config = config;
  param.useFishEye = callerFisheye;
  MatchOut out;
  dynamicMatchEntrance().pointCloudImageMatch(param, cloud, image, out.result, out.quality);
  return out;
}

}  // namespace

TEST(DynamicMatch, FindsTheTurnOfTheCloud) {
  struct Case {
    const char* name;
    double turn;
    bool callerFisheye;  // overruled by Image/use_fish_eye: 0
  };
  const Case cases[] = {{"turned by 0.02 rad of yaw", 0.02, false}, {"caller asks for fisheye", 0.02, true}};
  const YAML::Node config = YAML::Load(kConfig);
  for (const Case& c : cases) {
    const MatchOut out = runMatch(wallCloud(c.turn), scenePanorama(), config, c.callerFisheye);
    ASSERT_EQ(out.result.size(), 1u) << c.name;
    ASSERT_EQ(out.result[0].size(), 6u) << c.name;
    const std::vector<double>& r = out.result[0];
    std::printf("%s: yaw %.5f pitch %.5f roll %.5f t (%.5f %.5f %.5f) quality %.3f px\n", c.name, r[0], r[1], r[2],
                r[3], r[4], r[5], out.quality);
    EXPECT_NEAR(r[0], -c.turn, 0.003) << c.name;
    EXPECT_NEAR(r[1], 0.0, 0.003) << c.name;
    EXPECT_NEAR(r[2], 0.0, 0.003) << c.name;
    EXPECT_GE(out.quality, 0.0) << c.name;
    EXPECT_LT(out.quality, 2.0) << c.name;
  }
}

TEST(DynamicMatch, NothingToMatchGivesSixZeros) {
  struct Case {
    const char* name;
    cv::Mat image;
    MatchCloud cloud;
  };
  const Case cases[] = {
      {"edgeless image", cv::Mat(2880, 5760, CV_8UC3, cv::Scalar(90, 90, 90)), wallCloud(0.01)},
      {"image smaller than the panorama", cv::Mat(100, 200, CV_8UC3, cv::Scalar(90, 90, 90)), wallCloud(0.01)},
      // The camera has lines but the cloud draws none: no iteration, the
      // last included, finds a correspondence, so nothing is measured.
      {"cloud that draws nothing", scenePanorama(), MatchCloud()},
  };
  const YAML::Node config = YAML::Load(kConfig);
  for (const Case& c : cases) {
    const MatchCloud& cloud = c.cloud;
    // A result without a first list gets one; a short one is grown to six.
    const MatchOut out = runMatch(cloud, c.image, config);
    EXPECT_EQ(out.result, std::vector<std::vector<double>>({std::vector<double>(6, 0.0)})) << c.name;
    EXPECT_EQ(out.quality, -7.0) << c.name;

    PtsIntensityandImageMatchParam param;
    param.config = config;
    std::vector<std::vector<double>> result = {{1.0, 2.0}, {3.0}};
    double quality = -7.0;
    dynamicMatchEntrance().pointCloudImageMatch(param, cloud, c.image, result, quality);
    EXPECT_EQ(result, std::vector<std::vector<double>>({std::vector<double>(6, 0.0), {3.0}})) << c.name;
  }
}

// The walls sampled once per panorama pixel, each point on the ray through its
// pixel's centre, so that it projects onto that pixel to float precision.
MatchCloud pixelExactWallCloud() {
  MatchCloud cloud;
  for (int row = 0; row < 2880; ++row)
    for (int col = 0; col < 5760; ++col) {
      Eigen::Vector3d hit;
      double u = 0, v = 0;
      const int w = hitWall(panoramaRay(row, col), hit, u, v);
      if (w < 0) continue;
      cloud.push_back(wallPoint(hit, cellIntensity(u, v, w)));
    }
  return cloud;
}

TEST(DynamicMatch, ExactCorrespondencesInEveryIterationGiveSixZeros) {
  // The camera image is the blurred render of the cloud itself, and both
  // sides extract lines with the same settings: every cloud line pixel pairs
  // with itself, and its point projects onto it up to float rounding.
  MatchCloud cloud = pixelExactWallCloud();
  equaliseIntensity(cloud);  // the match equalises again; three levels stay put
  YAML::Node config = YAML::Load(kConfig);
  config["DynamicMatch"]["img_delta_rgb_threshold"] = config["DynamicMatch"]["pts_delta_rgb_threshold"].as<int>();

  PtsIntensityandImageMatchParam render;
  render.cameraImage = cv::Mat(2880, 5760, CV_8UC3);
  render.cloudInCamera = cloud;
  render.renderIntensityImage();
  cv::Mat image;
  cv::blur(render.intensityImage, image, cv::Size(9, 9), cv::Point(-1, -1), cv::BORDER_REFLECT_101);

  const MatchOut out = runMatch(cloud, image, config);
  ASSERT_EQ(out.result.size(), 1u);
  ASSERT_EQ(out.result[0].size(), 6u);
  const std::vector<double>& r = out.result[0];
  std::printf("exact correspondences: yaw %.3g pitch %.3g roll %.3g t (%.3g %.3g %.3g) quality %.3g px\n", r[0],
              r[1], r[2], r[3], r[4], r[5], out.quality);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(r[static_cast<std::size_t>(k)], 0.0, 1e-6) << k;
  EXPECT_GE(out.quality, 0.0);  // measured: the last iteration had correspondences
  EXPECT_LT(out.quality, 1e-3);
}

TEST(DynamicMatch, ConfigurationErrorsLeaveTheOutputs) {
  const MatchCloud cloud = wallCloud(0.02);
  std::vector<std::vector<double>> result = {std::vector<double>(6, 5.0)};
  double quality = -7.0;

  YAML::Node missingStage = YAML::Load(kConfig);
  missingStage["DynamicMatch"].remove("angle_delta_threshold_s");
  PtsIntensityandImageMatchParam param;
  param.config = missingStage;
  EXPECT_THROW(dynamicMatchEntrance().pointCloudImageMatch(param, cloud, scenePanorama(), result, quality),
               YAML::InvalidNode);

  YAML::Node fraction = YAML::Load(kConfig);
  fraction["DynamicMatch"]["zoom_out_factor"] = 2.5;
  param.config = fraction;
  EXPECT_THROW(dynamicMatchEntrance().pointCloudImageMatch(param, cloud, scenePanorama(), result, quality),
               YAML::BadConversion);

  EXPECT_EQ(result, std::vector<std::vector<double>>({std::vector<double>(6, 5.0)}));
  EXPECT_EQ(quality, -7.0);
}

TEST(DynamicMatch, ResetRuleComparesSignedAnglesStrictly) {
  struct Case {
    Eigen::Vector3d ypr;
    bool reset;
  };
  const Case cases[] = {
      {{0, 0, 0.1}, true},
      {{0.1, 0, 0}, true},
      {{0, 0.0900001, 0}, true},
      {{0, 0, 0.09}, false},
      {{0, 0, -0.5}, false},
      {{-0.3, -0.2, 0.05}, false},
  };
  for (const Case& c : cases) {
    PtsIntensityandImageMatchParam param;
    param.correctionYawPitchRoll = c.ypr;
    param.correctionTranslation = Eigen::Vector3d(0.1, 0.2, 0.3);
    param.correction = isometryFromXyzYpr(c.ypr, param.correctionTranslation);
    EXPECT_EQ(resetLargeCorrection(param), c.reset) << c.ypr.transpose();
    EXPECT_EQ(param.correctionYawPitchRoll, c.reset ? Eigen::Vector3d::Zero() : c.ypr);
    EXPECT_EQ(param.correctionTranslation, c.reset ? Eigen::Vector3d::Zero() : Eigen::Vector3d(0.1, 0.2, 0.3));
    EXPECT_EQ(param.correction.isIdentity(), c.reset);
  }
}

TEST(DynamicMatch, EulerAnglesOfTheCorrection) {
  const Eigen::Vector3d cases[] = {{0.3, -0.2, 0.1}, {-2.5, 1.2, 3.0}, {0.0, 0.0, 0.0}};
  for (const Eigen::Vector3d& ypr : cases) {
    const Eigen::Matrix3d r = isometryFromXyzYpr(ypr, Eigen::Vector3d::Zero()).topLeftCorner<3, 3>();
    EXPECT_NEAR((eulerFromRotation(r) - ypr).norm(), 0.0, 1e-12) << ypr.transpose();
  }
  // Pitch of +-pi/2: the asin argument reaches +-1 and is clamped.
  for (double sign : {1.0, -1.0}) {
    const Eigen::Matrix3d r = isometryFromXyzYpr(Eigen::Vector3d(0, sign * M_PI / 2, 0), Eigen::Vector3d::Zero())
                                  .topLeftCorner<3, 3>();
    const Eigen::Vector3d ypr = eulerFromRotation(r);
    EXPECT_TRUE(ypr.allFinite());
    EXPECT_NEAR(ypr.y(), sign * M_PI / 2, 1e-6);
  }
}

TEST(DynamicMatch, EqualisationMakesTheCloudGrey) {
  MatchCloud cloud;
  for (std::uint8_t v : {10, 10, 20, 200}) {
    pcl::PointXYZRGBL p;
    p.r = v;
    p.g = 7;
    p.b = 9;
    cloud.push_back(p);
  }
  equaliseIntensity(cloud);
  // OpenCV's mapping: round((cdf - cdf_min) * 255 / (n - cdf_min)).
  const std::uint8_t expected[] = {0, 0, 128, 255};
  for (std::size_t i = 0; i < cloud.size(); ++i) {
    EXPECT_EQ(cloud[i].r, expected[i]) << i;
    EXPECT_EQ(cloud[i].g, expected[i]) << i;
    EXPECT_EQ(cloud[i].b, expected[i]) << i;
  }
}

TEST(DynamicMatch, ConcurrentCallsEqualSequentialOnes) {
  // Six calls at once on three frames (each twice) against one call per
  // frame on its own; a match takes seconds, so the frames are shared.
#if defined(__SANITIZE_THREAD__)
  // OpenCV runs its own parallel loops on TBB, whose synchronisation lives in
  // an uninstrumented library the sanitizer cannot see; its workers would be
  // reported against the caller's stack. Under the sanitizer OpenCV runs
  // sequentially, so what is checked is the concurrency of the calls.
  cv::setNumThreads(0);
#endif
  const YAML::Node config = YAML::Load(kConfig);
  const MatchCloud clouds[] = {wallCloud(0.02), wallCloud(-0.015), wallCloud(0.0)};
  std::vector<MatchOut> sequential;
  for (const MatchCloud& c : clouds) sequential.push_back(runMatch(c, scenePanorama(), config));
  std::vector<std::future<MatchOut>> parallel;
  for (int k = 0; k < 6; ++k)
    parallel.push_back(std::async(std::launch::async, [&, k] { return runMatch(clouds[k % 3], scenePanorama(), config); }));
  for (std::size_t k = 0; k < parallel.size(); ++k) {
    const MatchOut out = parallel[k].get();
    EXPECT_EQ(out.result, sequential[k % 3].result) << k;
    EXPECT_EQ(out.quality, sequential[k % 3].quality) << k;
  }
}
