// Seeding the voxel map: from the first scans in world coordinates, and from
// the first scan turned so that the measured gravity meets the configured one.
#include <cmath>
#include <memory>
#include <string>

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "frontend/Estimator.h"
#include "run/MappingProcess.h"
#include "wembo_refine/Ivox.h"

using input_test::LogCapture;

namespace {

using Cloud = pcl::PointCloud<pcl::PointXYZINormal>;

// Fields not named here, such as curvature, keep the value the point's constructor gives them.
pcl::PointXYZINormal point(float x, float y, float z, float intensity = 1.0f) {
  pcl::PointXYZINormal p;
  p.x = x;
  p.y = y;
  p.z = z;
  p.intensity = intensity;
  return p;
}

// Puts a scan of n points into the estimator's work set, as the mapping loop does.
void set_scan(MappingProcess& run, int n, float offset) {
  // The estimator is one object for the whole process, so its scan is emptied and refilled in
  // place.
  Estimator& e = estimator_instance();
  e.scan_body->clear();
  for (int i = 0; i < n; ++i) e.scan_body->push_back(point(offset + i, 2.0f * i, 1.0f));
  // The run keeps its own count of scan points, which must match the cloud that was just filled.
  run.scan_point_count = n;
}

// The estimator outlives every run, so each case needs a new map; otherwise points of the case
// before would be counted too.
void fresh_map(const MappingProcess& run) { estimator_instance().ivox = std::make_shared<Ivox>(run.params.ivox_options); }

std::size_t map_points() {
  std::size_t n = 0;
  for (const auto& cell : estimator_instance().ivox->cell_list) n += cell.second.points.size();
  return n;
}

}  // namespace

// The map is built in the call where the gathered points reach init_map_size, equality included,
// and receives all of them at once.
TEST(InitialMap, BuiltOnceTheGatheredPointsReachTheConfiguredSize) {
  struct Case {
    int init_map_size;
    int ready_after_call;  // scans of 4 points each
  };
  // Each call gathers 4 points: size 8 is met by the second call, 9 only by the third with 12
  // points, and 0 still takes one call.
  const Case cases[] = {{8, 2}, {9, 3}, {4, 1}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.init_map_size);
    MappingProcess run;
    run.product_type = 0;
    run.params.init_map_size = c.init_map_size;
    fresh_map(run);
    for (int call = 1; call <= c.ready_after_call; ++call) {
      // The offset grows by 10 with each call, so x runs 10 to 13, then 20 to 23, and no point
      // repeats.
      set_scan(run, 4, 10.0f * call);
      run.build_initial_map();
      EXPECT_EQ(run.init_feats_world->size(), 4u * call);
      const bool ready = call == c.ready_after_call;
      EXPECT_EQ(run.init_map_ready_flag.load(), ready) << "call " << call;
      EXPECT_EQ(run.gravity_init_done_flag.load(), ready) << "call " << call;
      // Until the size is reached the points wait in init_feats_world and the voxel map stays
      // empty.
      EXPECT_EQ(map_points(), ready ? 4u * call : 0u) << "call " << call;
    }
  }
}

TEST(InitialMap, WorldPointsOfTheScanAndOfTheM4SeedAreGathered) {
  struct Case {
    const char* what;
    std::int32_t type;
    bool seeded;
    std::size_t gathered;
  };
  const Case cases[] = {
      {"M4 with its seed cloud", 3, true, 7},
      {"M4 before the seed is delivered", 3, false, 4},
      {"K7 ignores a seed cloud", 0, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MappingProcess run;
    run.product_type = c.type;
    // Far more than the 7 points on offer, so the call only gathers and the cloud can be inspected
    // before any map is built.
    run.params.init_map_size = 1000;
    fresh_map(run);
    run.m4_plane_cloud = std::make_shared<Cloud>();
    for (int i = 0; i < 3; ++i) run.m4_plane_cloud->push_back(point(-1.0f - i, 0.5f, 3.0f, 7.0f));
    // For M4 this flag tells that the seed cloud has been delivered; while it is false the cloud
    // is left alone even though it is filled.
    run.gravity_init_done_flag = c.seeded;
    set_scan(run, 4, 1.0f);
    run.build_initial_map();
    ASSERT_EQ(run.init_feats_world->size(), c.gathered);
    EXPECT_FALSE(run.init_map_ready_flag);
    const Estimator& e = estimator_instance();
    for (std::size_t i = 0; i < c.gathered; ++i) {
      // Scan points come first, the seed after them: index 4 is the seed's point 0.
      const auto& body = i < 4 ? e.scan_body->points[i] : run.m4_plane_cloud->points[i - 4];
      pcl::PointXYZINormal expected;
      // The expected position comes from the estimator's own transform, so this checks that it was
      // applied to every point, seed included, and exact equality holds.
      e.body_point_to_world(body, expected);
      EXPECT_EQ(run.init_feats_world->points[i].x, expected.x) << i;
      EXPECT_EQ(run.init_feats_world->points[i].z, expected.z) << i;
      EXPECT_EQ(run.init_feats_world->points[i].intensity, body.intensity) << i;
    }
  }
}

// Once the gravity seed is done the M2 map counts as ready without more points. The scan's 4
// points are not gathered and nothing is inserted here, so the cloud keeps its single point and
// the empty voxel map stays empty.
TEST(InitialMap, M2GravitySeedIsTheMap) {
  MappingProcess run;
  run.product_type = 1;
  run.params.init_map_size = 1;
  fresh_map(run);
  run.gravity_init_done_flag = true;
  run.init_feats_world->push_back(point(1, 2, 3));
  set_scan(run, 4, 0.0f);
  run.build_initial_map();
  EXPECT_TRUE(run.init_map_ready_flag);
  EXPECT_EQ(run.init_feats_world->size(), 1u);
  EXPECT_EQ(map_points(), 0u);
}

// Each case simulates a flat floor and a resting IMU in a known attitude. The result must be level
// along the configured gravity and must come from a true rotation. In the upside-down cases the
// measured and the wanted direction are exactly opposite, so their cross product is zero and gives
// no turning axis.
TEST(InitialMap, GravityAlignedSeedIsLevelAndProperlyTurned) {
  const double kPi = std::acos(-1.0);
  struct Case {
    const char* what;
    Eigen::Vector3d gravity;
    Eigen::Matrix3d device;  // device (IMU) attitude in the gravity frame
  };
  const Eigen::Vector3d tilted_g(1.0, -2.0, -9.0);
  const Case cases[] = {
      {"level device", {0, 0, -9.81}, Eigen::Matrix3d::Identity()},
      {"tilted device", {0, 0, -9.81}, Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 0.3, 0).normalized()).matrix()},
      {"gravity along -y", {0, -9.81, 0}, Eigen::AngleAxisd(-0.7, Eigen::Vector3d(0.2, 1, 0.5).normalized()).matrix()},
      {"upside down: measured gravity opposite", {0, 0, -9.81}, Eigen::AngleAxisd(kPi, Eigen::Vector3d::UnitX()).matrix()},
      {"upside down, oblique gravity", tilted_g,
       Eigen::AngleAxisd(kPi, tilted_g.unitOrthogonal()).matrix()},
  };
  // LiDAR mounted on the IMU with a small turn and offset.
  const Eigen::Matrix3d mount = Eigen::AngleAxisd(0.2, Eigen::Vector3d::UnitZ()).matrix();
  const Eigen::Vector3d mount_offset(0.05, -0.02, 0.1);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Eigen::Vector3d up = -c.gravity.normalized();
    // e1 and e2 span the horizontal plane, whatever direction the gravity of the case has.
    const Eigen::Vector3d e1 = up.unitOrthogonal();
    const Eigen::Vector3d e2 = up.cross(e1);
    const double floor_height = -1.5;  // along up

    MappingProcess run;
    run.product_type = 1;
    run.params.filter_params.gravity = {c.gravity.x(), c.gravity.y(), c.gravity.z()};
    run.extrinsic_rot = mount;
    run.extrinsic_t = mount_offset;
    fresh_map(run);

    // LiDAR points of a floor, then four markers spanning a right-handed frame.
    auto to_lidar = [&](const Eigen::Vector3d& in_gravity_frame) {
      // Undo the device attitude first, then the mounting. The mounting maps LiDAR to IMU as mount
      // * p + mount_offset, so its inverse subtracts the offset before turning back.
      const Eigen::Vector3d imu = c.device.transpose() * in_gravity_frame;
      return Eigen::Vector3d(mount.transpose() * (imu - mount_offset));
    };
    Cloud& body = *run.motor_init_cloud_down;
    // 9 by 9 floor points, half a metre apart, from -2 to 2 along both directions.
    for (int i = -4; i <= 4; ++i) {
      for (int j = -4; j <= 4; ++j) {
        const Eigen::Vector3d p = to_lidar(0.5 * i * e1 + 0.5 * j * e2 + floor_height * up);
        body.push_back(point(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())));
      }
    }
    const Eigen::Vector3d corner(0.3, -0.2, 0.4);
    const Eigen::Vector3d axes[] = {Eigen::Vector3d::Zero(), Eigen::Vector3d::UnitX(), Eigen::Vector3d::UnitY(),
                                    Eigen::Vector3d::UnitZ()};
    // Corner and three unit axes, given directly in the LiDAR frame. Intensities 100 to 103 tell
    // them from the floor, which has 1.
    for (int k = 0; k < 4; ++k) {
      const Eigen::Vector3d p = corner + axes[k];
      body.push_back(point(static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()), 100.0f + k));
    }
    // 81 floor points and 4 markers make 85, so a single call reaches the size and builds the map.
    run.params.init_map_size = static_cast<int>(body.size());

    // 100 readings of the reaction to gravity (in g) with noise that cancels,
    // then readings the mean must not include.
    const Eigen::Vector3d reaction = c.device.transpose() * up;
    for (int i = 0; i < 120; ++i) {
      auto s = std::make_shared<ImuSample>();
      // Of the first 100 samples 50 get +0.05 and 50 get -0.05, so their mean is the clean
      // reaction. The 20 after them are far off and would tilt the result if they were averaged
      // in.
      const double noise = (i % 2 == 0 ? 0.05 : -0.05);
      const Eigen::Vector3d a = i < 100 ? Eigen::Vector3d(reaction + Eigen::Vector3d::Constant(noise))
                                        : Eigen::Vector3d(50.0, -30.0, 0.0);
      s->acc = {static_cast<float>(a.x()), static_cast<float>(a.y()), static_cast<float>(a.z())};
      run.imu_queue.push_back(s);
    }

    LogCapture log;
    run.build_initial_map_gravity_aligned();
    EXPECT_EQ(log.count("mean_acc_1: "), 1);
    EXPECT_EQ(run.imu_queue.size(), 120u);  // the samples stay queued
    ASSERT_EQ(run.init_feats_world->size(), body.size());
    EXPECT_TRUE(run.gravity_init_done_flag);
    EXPECT_EQ(map_points(), body.size());

    const Eigen::Vector3d g_unit = c.gravity.normalized();
    double first_level = 0.0;
    Eigen::Vector3d markers[4];
    for (std::size_t i = 0; i < body.size(); ++i) {
      const auto& q = run.init_feats_world->points[i];
      const Eigen::Vector3d w(q.x, q.y, q.z);
      EXPECT_EQ(q.intensity, body.points[i].intensity);
      EXPECT_EQ(q.curvature, 0.0f);
      if (q.intensity >= 100.0f) {
        // The intensity passes through unchanged and so gives back the marker's number.
        markers[static_cast<int>(q.intensity) - 100] = w;
        continue;
      }
      // The floor was added first, so point 0 is a floor point and sets the level for the rest.
      if (i == 0) first_level = g_unit.dot(w);
      EXPECT_NEAR(g_unit.dot(w), first_level, 1e-6) << "point " << i;
    }
    // The floor lies 1.5 from the IMU origin, not from the LiDAR, so the mounting offset must be
    // part of the transform.
    EXPECT_NEAR(std::abs(first_level), 1.5, 1e-5);
    Eigen::Matrix3d spanned;
    // The three edge vectors become the columns. A rotation keeps their determinant at +1, while a
    // mirrored solution would give -1 even though the floor came out just as level.
    spanned << markers[1] - markers[0], markers[2] - markers[0], markers[3] - markers[0];
    EXPECT_NEAR(spanned.determinant(), 1.0, 1e-5) << "a reflection turns the frame left-handed";
  }
}

TEST(InitialMap, GravitySeedKeepsGatheringBelowTheSizeAndNeedsHundredSamples) {
  MappingProcess run;
  run.product_type = 1;
  run.params.filter_params.gravity = {0, 0, -9.81};
  run.params.init_map_size = 100;
  fresh_map(run);
  for (int i = 0; i < 10; ++i) run.motor_init_cloud_down->push_back(point(i, 0, 0));
  // One sample short of the 100 that the mean needs.
  for (int i = 0; i < 99; ++i) {
    auto s = std::make_shared<ImuSample>();
    s->acc = {0.0f, 0.0f, 1.0f};
    run.imu_queue.push_back(s);
  }
  run.build_initial_map_gravity_aligned();  // 99 samples: nothing to average
  EXPECT_TRUE(run.init_feats_world->empty());

  // Queueing the first sample again brings the count to exactly 100.
  run.imu_queue.push_back(run.imu_queue.front());
  // Each call adds the 10 seed points again, so two calls give 20. That is below 100, so neither
  // the flag nor the voxel map may change yet.
  run.build_initial_map_gravity_aligned();
  run.build_initial_map_gravity_aligned();
  EXPECT_EQ(run.init_feats_world->size(), 20u);
  EXPECT_FALSE(run.gravity_init_done_flag);
  EXPECT_EQ(map_points(), 0u);
}
