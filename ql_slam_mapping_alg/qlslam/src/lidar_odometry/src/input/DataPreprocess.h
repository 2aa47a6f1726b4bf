#pragma once
// The data side of the legacy run's mapping thread: it reads the recording's
// sensor section files (IMU samples, RTK fixes, motor angles and marks) and
// the control-point file, and attaches to each scan record the GNSS fix of
// its time. Every input file is complete before the mapping thread starts,
// and only that thread calls these members, so nothing takes a lock.
// Section files are named relative to the parameter project_tempPath.
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "config/ParamServer.h"
#include "input/Imu_data_saver.h"
#include "input/qlslam_records.h"
#include "qlslam_mapper_export.h"

namespace ql::qlslam_mapper {

class QLSLAM_MAPPER_EXPORT DataPreprocess {
 public:
  DataPreprocess();
  virtual ~DataPreprocess();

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
};

}  // namespace ql::qlslam_mapper
