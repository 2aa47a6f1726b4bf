#pragma once
// The records of the legacy run: the sensor samples read from the recording's
// section files, the point of the PCD frames, the per-scan record every fetch
// returns, the pose the map optimisation hands back, and the frame queue's
// entry. Times are seconds on the one clock of the LiDAR points; quaternions
// are stored x, y, z, w.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/register_point_struct.h>

#include <cstdint>

namespace ql::qlslam_mapper {

// One IMU sample.
struct IMU_DATA {
  double timestamp = 0.0;
  double orientation[4] = {0.0, 0.0, 0.0, 0.0};       // x, y, z, w
  float angular_velocity[3] = {0.0f, 0.0f, 0.0f};     // rad/s
  float linear_acceleration[3] = {0.0f, 0.0f, 0.0f};  // in the unit of imuGravity
};

// One GNSS fix, relative to the origin fix of its reading.
struct gpsOdom_DATA {
  double timestamp = 0.0;
  float x = 0.0f, y = 0.0f, z = 0.0f;              // metres
  float cov_x = 0.0f, cov_y = 0.0f, cov_z = 0.0f;  // variances set by the readers
};

// One motor angle sample, or one mark (index set only for marks).
struct motor_DATA {
  std::int32_t index = 0;
  double timestamp = 0.0;
  double angle = 0.0;  // degrees, after the motor-version mirroring
};

// One control point, metres, relative to the first of its file.
struct Position_DATA {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};

// The point of a PCD frame; PCD fields map onto it by name, and a field
// missing from a file leaves its member unset.
struct EIGEN_ALIGN16 PointXYZIRT {
  PCL_ADD_POINT4D;  // x, y, z in the LiDAR frame, metres
  float intensity;
  std::uint16_t ring;  // laser line, 0 .. N_SCAN - 1
  double timestamp;    // absolute time of the point
  PCL_MAKE_ALIGNED_OPERATOR_NEW
};

// The record of one prepared scan. Its constructor makes three new empty
// clouds; a copy shares them, so a fetched record shares its clouds with the
// producer's, which empties them on its next scan.
struct Cloud_Info {
  Cloud_Info()
      : cloudSpare(new pcl::PointCloud<pcl::PointXYZI>),
        cloudNear(new pcl::PointCloud<pcl::PointXYZI>),
        cloudFar(new pcl::PointCloud<pcl::PointXYZI>) {}

  double scanTime = 0.0;
  std::int32_t imuOrientationValid = 0;  // 0 or 1
  std::int32_t odomStartValid = 0;       // 0 or 1
  float meanRange = 0.0f;
  std::int32_t reservedCount = 0;
  bool reservedFlag = false;
  bool fewScansLeft = false;
  bool scanValid = false;
  std::int32_t pcdIndex = 0;
  bool gpsAvailable = false;
  bool motorAvailable = false;
  double motorAngle = 0.0;  // degrees
  std::int32_t bandPointCount = 0;
  gpsOdom_DATA gpsData;
  double odomStartOrientation[4] = {0.0, 0.0, 0.0, 0.0};  // x, y, z, w
  float odomStartPosition[3] = {0.0f, 0.0f, 0.0f};
  double imuStartOrientation[4] = {0.0, 0.0, 0.0, 0.0};  // x, y, z, w
  double reservedValues[3] = {0.0, 0.0, 0.0};
  bool reservedValid = false;
  pcl::PointCloud<pcl::PointXYZI>::Ptr cloudSpare;
  pcl::PointCloud<pcl::PointXYZI>::Ptr cloudNear;  // range up to farPointsTH
  pcl::PointCloud<pcl::PointXYZI>::Ptr cloudFar;   // range beyond farPointsTH
};

// The pose the map optimisation estimated for a scan.
struct ScanPose {
  struct Orientation {
    double x = 0.0, y = 0.0, z = 0.0, w = 0.0;
  };
  double timestamp = 0.0;              // scanTime of the scan
  float x = 0.0f, y = 0.0f, z = 0.0f;  // map frame, metres
  Orientation orientation;
  bool movedFromOrigin = false;  // |(x, y, z)| > 1
  std::uint8_t resetMarker = 0;  // 1 once the poses were corrected
};

// One entry of the frame queue.
struct QueuedScan {
  std::int32_t pcdIndex = 0;
  pcl::PointCloud<PointXYZIRT>::Ptr cloud;
};

}  // namespace ql::qlslam_mapper

POINT_CLOUD_REGISTER_POINT_STRUCT(ql::qlslam_mapper::PointXYZIRT,
                                  (float, x, x)(float, y, y)(float, z, z)(float, intensity, intensity)(
                                      std::uint16_t, ring, ring)(double, timestamp, timestamp))
