#pragma once
// The data side of the legacy run's mapping thread: it reads the recording's
// sensor section files (IMU samples, RTK fixes, motor angles and marks) and
// the control-point file once, loads the numbered PCD frames that the
// conversion writes into the temporary folder while the run goes on, and
// turns each frame into one scan record: de-skewed by the IMU orientations
// (and, on straight fast motion, the IMU odometry), projected into a range
// image and split into a near and a far cloud, with the GNSS fix and the
// motor angle of its time. Only the mapping thread calls these members, so
// nothing takes a lock; the one value shared with the conversion thread is
// the parameter record's pcdConversionDone. Files are named relative to the
// parameter project_tempPath.
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "config/ParamServer.h"
#include "input/Imu_data_saver.h"
#include "input/qlslam_records.h"
#include "preprocess/ImuOdometry.h"
#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

class IMUPreintegration;

// One IMU orientation of the current scan.
struct ImuOrientation {
  double timestamp = 0.0;
  double x = 0.0, y = 0.0, z = 0.0, w = 1.0;
};

class QLSLAM_MAPPER_EXPORT DataPreprocess {
 public:
  // Needs the parameter record loaded (N_SCAN, Horizon_SCAN, Frequency_Lidar
  // and the IMU values are read here). Sets PCL's console verbosity to
  // errors only, for the whole process: the legacy run owns its process.
  DataPreprocess();
  virtual ~DataPreprocess();
  DataPreprocess(const DataPreprocess&) = delete;
  DataPreprocess& operator=(const DataPreprocess&) = delete;

  // The first fetch: the sensor files, up to 50 frames and the first scan.
  // Later calls only return the record.
  Cloud_Info getPreData();
  // Every later fetch: stores the pose, loads at most one frame and prepares
  // the next scan (nothing but the pose before getPreData).
  Cloud_Info getNextData(const ScanPose& pose);

  // The per-scan step: up to ten attempts on the frames at the front of the
  // queue; false when none gave a scan.
  bool processNextScan();
  // Takes the front frame as the scan; false when it cannot be one.
  bool cachePointCloud();
  bool setReturnClouds();
  // The motor angle of the scan, from the samples within 0.005 s of its start.
  void tagMotorAngle();

  // Frame n is project_tempPath + n + ".pcd".
  std::string framePath(std::int32_t n) const;
  // True when no frame is left; waits while the conversion is running.
  bool waitForFrame(const std::string& current, const std::string& next);
  bool checkAndReadLidarData();
  bool refillFrameQueue();
  // The samples inserted between a and b at the step s (seconds) are
  // appended to imuQueue (a and b are not).
  void interpolateImu(const IMU_DATA& a, const IMU_DATA& b, double step_s);
  // imuQueue rebuilt from imuOptQueue with the gaps of imu_tp filled.
  void interpolateImuQueue();

  // De-skew and projection of the scan in laserCloudIn.
  void resetScanState();
  void collectImuOrientation();
  bool odomMotionIsLinear() const;
  void odomDeskewInfo();
  void projectScan();
  // The body-frame point q at time t, moved into the pose of the scan's first
  // undistorted point.
  pcl::PointXYZI undistortPoint(const pcl::PointXYZI& q, double t);

  // IMU: every well-formed line of post_data.imudata.txt into imuOptQueue,
  // the file stored unchanged as the raw-IMU part temp_2.qldata, and the
  // times of the first and last sample. False when the file does not open,
  // or opens but holds no sample (then nothing else changes but the part).
  bool readImuData();

  // RTK: every fixed (status 4) line of post_data.rtk.txt into gpsQueue,
  // relative to the first fixed line of the file. False when it does not open.
  bool readGpsData();
  // Attaches to cloudInfo the fix of timeScanCur, the nearest one or one
  // interpolated between two (gpsOptInterpolationFlag); always true.
  bool extractGpsData();
  // The fixed lines of the file between start - 0.05 and end + 0.05 (file
  // times, no offset), relative to the first fixed line of the whole file;
  // reading stops at the first fixed line after the window.
  std::list<gpsOdom_DATA> obtain_all_gps_data(double start, double end) const;
  // Offset added to every queued fix time before it meets a scan time.
  void set_gps_time_offset(float offset_s);

  // Motor: every pair of loop_markinfo.txt into motorQueue, mirrored for
  // motor versions 2 and 3, and the first sweep (motor_time, motor_wa).
  bool readMotorData();
  // The pairs between start - 0.005 and end + 0.005; reading stops at the
  // first pair after the window.
  std::list<motor_DATA> obtain_all_motor_data(double start, double end) const;
  // The operator's marks of markinfo.txt, angles mirrored per motor version.
  std::vector<motor_DATA> getMarksInfo();
  // The control points of the file ControlFilePath, relative to its first.
  std::vector<Position_DATA> get_markinfo_pose();
  // Reads the control-point file again on every call.
  std::vector<Position_DATA> getMarkPoses();

  // The motor version of the status file in project_tempPath: its integer
  // "motor_version", 1 when the file, the key or an integer value is missing.
  int motorVersion() const;

  ParamServer* paramServer;

  std::deque<IMU_DATA> imuOptQueue;
  double imuFirstTime = 0.0;
  double imuLastTime = 0.0;
  Imu_data_saver imuDataSaver;

  std::deque<gpsOdom_DATA> gpsQueue;
  float gps_time_offset = 0.0f;  // seconds
  double timeScanCur = 0.0;
  Cloud_Info cloudInfo;

  std::deque<motor_DATA> motorQueue;
  double motor_time = 0.0;  // seconds
  double motor_wa = 0.0;    // rad/s

  std::deque<IMU_DATA> imuQueue;
  std::deque<ImuOdometry> odomQueue;
  std::deque<ImuOrientation> imuOrientationQueue;
  std::deque<QueuedScan> frameQueue;
  std::unique_ptr<IMUPreintegration> imuPreintegration;

  bool awaitingFirstPoint = true;
  bool firstFetch = true;
  bool noMoreFrames = false;
  Eigen::Affine3f scanStartInverse = Eigen::Affine3f::Identity();
  // Orientation of the scan's first undistorted point: it takes the odometry
  // shift, which is in the frame of the scan start, into the frame of the
  // IMU orientations.
  Eigen::Matrix3f scanStartRotation = Eigen::Matrix3f::Identity();
  pcl::PointCloud<PointXYZIRT>::Ptr laserCloudIn;
  // N_SCAN x Horizon_SCAN; a cell holds the range of its point, FLT_MAX
  // while empty.
  Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor> rangeImage;
  bool odomShiftValid = false;
  float odomShiftX = 0.0f, odomShiftY = 0.0f, odomShiftZ = 0.0f;  // metres, in the frame of the scan start
  double timeScanNext = 0.0;
  double scanPeriod = 0.0;  // seconds
  ScanPose currentPose;
  std::int32_t nextPcdIndex = 2;
  std::int32_t curPcdIndex = 2;
  std::int32_t runPercent = 1;  // 1 .. 100

  // The pause between two looks for a frame that the conversion has not
  // written yet (5 and 600 ms): the frames arrive as files, so there is
  // nothing to wait on. Tests put a hook here that paces their writer.
  std::function<void(int ms)> frameWaitSleep;
};

}  // namespace ql::qlslam_mapper
