// The control-point and mark correction of one SLAM run.
//
// What the run set-up hands it: the product code (product check), the motor
// samples, the recording's mark list "markinfo.txt" and the mount transforms
// (run preparation). No lock: the run's call order keeps the callers apart.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "wembo_refine/MarkInfo.h"
#include "wembo_refine/MarkPointPair.h"
#include "wembo_refine/MarkPoseConstraint.h"
#include "wembo_refine_export.h"

class WEMBO_REFINE_EXPORT Control_Point {
 public:
  Control_Point() = default;
  virtual ~Control_Point() = default;
  Control_Point(const Control_Point&) = delete;
  Control_Point& operator=(const Control_Point&) = delete;

  // Loads the true coordinates of the control points from control_file (a
  // spreadsheet or a text file) and the marks-pose file when enable is set,
  // with the automatic-sorting switch. The run does not use the result.
  bool loadControlPoints(std::string control_file, bool enable, bool automatic_sorting);
  // 1 M2, 2 K7, 3 M4; decides the line format of readMarksInfoData.
  void setProductType(int code) { product_type = code; }
  // Keeps a copy of the motor samples, in order.
  void setMotorData(std::deque<MarkInfo> samples);
  // Reads the mark list (UTF-8 path). False with status 3 when the file does
  // not open, false when it opens but cannot be read. Three marks or fewer
  // set status 3 and still return true. Lines are "name words, time, value"
  // for M2 and "[name words] time" for K7 (a bare time is named P<index>);
  // for M4 and other codes each line gives a mark with an empty name. Empty
  // lines and M2 lines without a time and a value are skipped.
  bool readMarksInfoData(const std::string& dataSource_path);
  // T_imu_lidar from the rotation extrinsic_R (nine values, row by row) and
  // the translation extrinsic_T (three); T_pedestal from the translation
  // extrinsic_T_PEDESTAL (three). A list with fewer values leaves the
  // transform it feeds unchanged and is logged.
  void setMountTransforms(std::vector<double> extrinsic_T, std::vector<double> extrinsic_R,
                          std::vector<double> extrinsic_T_PEDESTAL);
  // The run's base time in whole seconds.
  void setBaseTime(int seconds) { base_time = seconds; }
  bool isEnabled() const { return enabled; }
  // Hands out a pending status code once: when status is non-zero while the
  // control points are enabled, disables them for the rest of the run and
  // returns status; else 0. status itself is kept.
  int takeStatus();
  // The corrected poses of the matched marks; true when they are new. No
  // pose is corrected yet: out is emptied and the result is false.
  bool computeMarkConstraints(std::vector<MarkPoseConstraint>& out);

  // Ties the marks that fall between two consecutive scans to them: the last
  // pose, the one before it, the last scan time and the last pose's index.
  // For now no mark is attached.
  void attachMarksToScan(const Eigen::Matrix4d& last_pose, const Eigen::Matrix4d& previous_pose, double time,
                         int index);
  // Recomputes each mark's pose from the two frame poses (IMU frame) that
  // bracket its time. For now no mark is moved.
  void computeMarksPose(std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>> poses);

  // Status codes: 0 nothing to report, 1 no correspondence found, 2 control
  // point file unusable, 3 mark list missing or of three marks or fewer.
  int status = 0;
  int product_type = 1;
  int base_time = 0;                       // whole seconds
  bool enabled = false;                    // control points in use for this run
  std::vector<MarkInfo> marks;             // file order
  std::deque<MarkInfo> motor_data;         // motor samples still ahead of the current scan
  std::vector<MarkPointPair> point_pairs;  // one per mark
  Eigen::Matrix4d T_imu_lidar = Eigen::Matrix4d::Identity();
  Eigen::Matrix4d T_pedestal = Eigen::Matrix4d::Identity();

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};
