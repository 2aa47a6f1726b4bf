// The coloured trajectory LAS, read back by the container library's reader of
// the trajectory part (the file becomes that part of the result container).
#include "map/colorize_for_las.h"

#include <filesystem>

#include <Eigen/Geometry>

#include <gtest/gtest.h>

#include "InputTestSupport.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Trajectory_las_qldata_pack.h"

TEST(SaveColoredLas, TheContainerReaderGetsEveryTrajectoryPointBack) {
  input_test::ScratchDir dir("项目");
  constexpr int kPoses = 60;
  pcl::PointCloud<PointXYZIK>::Ptr trajectory(new pcl::PointCloud<PointXYZIK>);
  for (int k = 0; k < kPoses; ++k) {
    PointXYZIK p;
    p.x = 0.37f * k;
    p.y = -1.5f + 0.11f * k;
    p.z = 0.05f * k;
    p.intensity = float(k * 7);  // the key pose's number; 7k goes past 255
    p.time = 0.1f * k + 3.0f;
    p.keyframe_index = k;
    trajectory->push_back(p);
  }
  // The colours the writer must carry, from a colouring of a copy.
  pcl::PointCloud<PointXYZIK>::Ptr copy(new pcl::PointCloud<PointXYZIK>(*trajectory));
  pcl::PointCloud<PointXYZRGBTime>::Ptr expected(new pcl::PointCloud<PointXYZRGBTime>);
  ASSERT_TRUE(colorize_cloud_for_las(copy, expected, {}));
  ASSERT_EQ(expected->size(), std::size_t(kPoses));

  // A control-point transform: a turn about z and a translation beyond 10 km.
  Eigen::Matrix4d transform = Eigen::Matrix4d::Identity();
  transform.topLeftCorner<3, 3>() = Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  transform.topRightCorner<3, 1>() = Eigen::Vector3d(20000.25, 5.0, -2.0);
  const std::string path = dir.file("run.trajectory.las");
  const pcl::PointCloud<PointXYZIK> original = *trajectory;
  ASSERT_TRUE(save_colored_las(path, trajectory, {}, transform));
  EXPECT_TRUE(trajectory->empty());

  Trajectory_las_qldata_pack pack;
  pack.load_data(ql::common::utf8ToWide(path));
  ASSERT_EQ(pack.dq_point_cell.size(), std::size_t(kPoses));
  EXPECT_EQ(pack.offset_x, 20000.25);
  EXPECT_EQ(pack.offset_y, 5.0);
  EXPECT_EQ(pack.offset_z, -2.0);
  EXPECT_EQ(pack.scale_x, 0.0001);
  for (int k = 0; k < kPoses; ++k) {
    SCOPED_TRACE(k);
    const Point_qldata_cell& cell = pack.dq_point_cell[k];
    const PointXYZIK& p = original[k];
    const Eigen::Vector3d moved = (transform * Eigen::Vector4d(p.x, p.y, p.z, 1.0)).head<3>();
    // Quantised to 0.0001: half a step is the largest error.
    EXPECT_NEAR(pack.offset_x + cell.x, moved.x(), 0.5e-4 + 1e-9);
    EXPECT_NEAR(pack.offset_y + cell.y, moved.y(), 0.5e-4 + 1e-9);
    EXPECT_NEAR(pack.offset_z + cell.z, moved.z(), 0.5e-4 + 1e-9);
    EXPECT_EQ(cell.gps_time, double(p.time));
    EXPECT_EQ(cell.intensity, double((k * 7) & 0xFF));
    EXPECT_EQ(cell.red, double((*expected)[k].r));
    EXPECT_EQ(cell.green, double((*expected)[k].g));
    EXPECT_EQ(cell.blue, double((*expected)[k].b));
  }
}
