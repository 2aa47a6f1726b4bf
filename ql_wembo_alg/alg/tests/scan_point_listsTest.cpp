/*
 * Checks how an Estimator takes scan points from the body frame to the IMU frame and on to the
 * world. The first step uses the fixed calibration or, with extrinsic_est_en set, the extrinsic
 * held in a filter state; the second uses that filter's pose. prepare_scan_lists derives the
 * per-point lists from scan_body, so the scan and the flags have to be set before it is called.
 */
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include "frontend/Estimator.h"

namespace {

ScanPoint scan_point(float x, float y, float z) {
  ScanPoint p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = 7.0f;
  p.normal_x = p.normal_y = p.normal_z = 0.0f;
  p.curvature = 3.0f;
  return p;
}

}  // namespace

TEST(ScanPointLists, BodyPointToWorldUsesTheActiveStateNormalised) {
  auto e = std::make_unique<Estimator>();
  const Eigen::Quaterniond q = Eigen::Quaterniond(Eigen::AngleAxisd(0.8, Eigen::Vector3d(1, 2, 3).normalized()));
  const Eigen::Quaterniond qe = Eigen::Quaterniond(Eigen::AngleAxisd(-0.3, Eigen::Vector3d::UnitY()));
  const Eigen::Vector3d t(1, -2, 3), te(0.1, 0.2, -0.05);
  e->lidar_R_wrt_imu = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  e->lidar_T_wrt_imu = Eigen::Vector3d(-0.3, 0.0, 0.2);
  const ScanPoint body = scan_point(4.0f, -1.5f, 0.75f);
  const Eigen::Vector3d pb(4.0, -1.5, 0.75);

  struct Case {
    bool input;
    bool ext_est;
  };
  for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
    e->use_imu_as_input = c.input;
    e->extrinsic_est_en = c.ext_est;
    // Both states are reset because every case uses the same pose: one left over from an earlier
    // case would hide a read from the wrong filter.
    e->kf_input.x_ = InputState();
    e->kf_output.x_ = OutputState();
    // Non-unit quaternions of the same rotations.
    const Eigen::Quaterniond q3(q.coeffs() * 3.0), qe3(qe.coeffs() * 0.5);
    if (c.input) {
      // Eigen's quaternion-vector product assumes unit length, so using this scaled value without
      // normalising it would distort the point.
      e->kf_input.x_.rot = q3;
      e->kf_input.x_.pos = t;
      e->kf_input.x_.ext_rot = qe3;
      e->kf_input.x_.ext_pos = te;
    } else {
      e->kf_output.x_.rot = q3;
      e->kf_output.x_.pos = t;
      e->kf_output.x_.ext_rot = qe3;
      e->kf_output.x_.ext_pos = te;
    }
    // Reference result in double precision, from the unit quaternions: extrinsic first, then pose.
    const Eigen::Vector3d pi = c.ext_est ? Eigen::Vector3d(qe * pb + te)
                                         : Eigen::Vector3d(e->lidar_R_wrt_imu * pb + e->lidar_T_wrt_imu);
    const Eigen::Vector3d expect = q * pi + t;
    ScanPoint world = scan_point(0, 0, 0);
    // Differs from the body point's 0 and 3, so copying the whole point would show.
    world.normal_x = 0.5f;
    world.curvature = 9.0f;
    e->body_point_to_world(body, world);
    // The world point stores floats, spaced less than 1e-6 apart at this size, so 1e-5 leaves room
    // for rounding.
    EXPECT_NEAR(world.x, expect.x(), 1e-5);
    EXPECT_NEAR(world.y, expect.y(), 1e-5);
    EXPECT_NEAR(world.z, expect.z(), 1e-5);
    EXPECT_EQ(world.intensity, 7.0f);
    EXPECT_EQ(world.normal_x, 0.5f);  // other fields untouched
    EXPECT_EQ(world.curvature, 9.0f);
  }
}

TEST(ScanPointLists, PrepareSizesTheListsAndSkewsInTheImuFrame) {
  auto e = std::make_unique<Estimator>();
  e->prepare_scan_lists();
  EXPECT_TRUE(e->scan_world->empty());
  EXPECT_TRUE(e->plane_list->empty());
  EXPECT_TRUE(e->nearest_points.empty());
  EXPECT_TRUE(e->body_points.empty());
  EXPECT_TRUE(e->body_point_skews.empty());

  e->scan_body->push_back(scan_point(1, 2, 3));
  e->scan_body->push_back(scan_point(-4, 0.5f, 2));
  // Identity calibration: the skew of the body point itself.
  e->prepare_scan_lists();
  // Stops the test here on a wrong size, since the lists are indexed below.
  ASSERT_EQ(e->body_points.size(), 2u);
  EXPECT_EQ(e->scan_world->size(), 2u);
  EXPECT_EQ(e->plane_list->size(), 2u);
  EXPECT_EQ(e->nearest_points.size(), 2u);
  // Exact comparison works because -4, 0.5 and 2 have exact float representations.
  EXPECT_EQ(e->body_points[1], Eigen::Vector3d(-4, 0.5, 2));
  EXPECT_EQ(e->body_point_skews[0], skew_symmetric3(Eigen::Vector3d(1, 2, 3)));

  // Fixed calibration.
  e->lidar_R_wrt_imu = Eigen::AngleAxisd(0.5, Eigen::Vector3d::UnitX()).toRotationMatrix();
  e->lidar_T_wrt_imu = Eigen::Vector3d(0.1, 0.2, 0.3);
  // The scan is unchanged, so this call has to recompute the skews from the new calibration.
  e->prepare_scan_lists();
  EXPECT_TRUE(e->body_point_skews[1].isApprox(
      skew_symmetric3(e->lidar_R_wrt_imu * Eigen::Vector3d(-4, 0.5, 2) + Eigen::Vector3d(0.1, 0.2, 0.3))));

  // Estimated extrinsic of the output filter's state (normalised).
  e->extrinsic_est_en = true;
  const Eigen::Quaterniond qe(Eigen::AngleAxisd(-0.7, Eigen::Vector3d::UnitZ()));
  e->kf_output.x_.ext_rot = Eigen::Quaterniond(qe.coeffs() * 2.0);
  e->kf_output.x_.ext_pos = Eigen::Vector3d(1, 1, 1);
  e->prepare_scan_lists();
  EXPECT_TRUE(e->body_point_skews[0].isApprox(skew_symmetric3(qe * Eigen::Vector3d(1, 2, 3) + Eigen::Vector3d(1, 1, 1))));
}

TEST(ScanPointLists, ScanBeyondTheFlagListIsTruncatedWithALogLine) {
  std::ostringstream log;
  // The default logger is process-wide, and the sink keeps a reference to the local stream, so the
  // old logger is put back before the stream goes away.
  auto old = spdlog::default_logger();
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("QLSLAM", std::make_shared<spdlog::sinks::ostream_sink_mt>(log)));
  auto e = std::make_unique<Estimator>();
  e->scan_body->resize(Estimator::kMaxScanPoints + 5, scan_point(1, 1, 1));
  e->prepare_scan_lists();
  spdlog::set_default_logger(old);
  // The scan itself is cut along with the lists, so one index stays valid in all of them.
  EXPECT_EQ(e->scan_body->size(), Estimator::kMaxScanPoints);
  EXPECT_EQ(e->body_points.size(), Estimator::kMaxScanPoints);
  EXPECT_EQ(e->point_matched.size(), Estimator::kMaxScanPoints);
  EXPECT_NE(log.str().find("truncated"), std::string::npos) << log.str();
}
