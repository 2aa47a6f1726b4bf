// The control-point and mark correction of one SLAM run.
//
// What the run set-up hands it: the control points (profile set-up), the
// product code (product check), the motor samples, the recording's mark list
// "markinfo.txt" and the mount transforms (run preparation). The mapping
// thread then places the marks on its scans and, at the end, recomputes them
// from the final poses. No lock: the run's call order keeps the callers apart.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>

#include "wembo_refine/AttachedMark.h"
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

  using PoseList = std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>;

  // Stores enable and automatic_sorting; when enabled, reads the surveyed
  // control points from control_file (UTF-8 path; ".txt" or ".xlsx", letter
  // case counts) into truth_values, relative to the first point read (origin).
  // With automatic sorting a point within 0.01 of a kept one in x, y and z is
  // dropped. Builds truth_distances. False with status 2 for another
  // extension, an unreadable file or 3 points or fewer. Disabled: reads
  // nothing, leaves status alone and returns true.
  bool loadControlPoints(std::string control_file, bool enable, bool automatic_sorting);
  // Text control points: one point per line of at least four pieces split at
  // commas, tabs and blanks (name, x, y, z). Appends to points relative to
  // the first point of the file, which sets origin. False when the file does
  // not open (status 2) or yields no point.
  bool readControlPointsTxt(const std::string& path, std::vector<Eigen::Vector3f>& points);
  // Spreadsheet control points: every row of the first sheet's used range,
  // read from the range's own first cell, is one point when the range is at
  // least four columns wide (name, x, y, z in its first four columns).
  // Appends and sets origin as the text reader. False when no point was read
  // (also for a missing or damaged workbook).
  bool readControlPointsXlsx(const std::string& path, std::vector<Eigen::Vector3f>& points);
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

  // Ties the next mark of the file to the scan when its time (relative to
  // base_time) lies strictly between the previous scan time and time: the
  // last pose, the one before it, the last scan time (relative) and the last
  // pose's index. At most one mark per call; the caller's poses stay as they
  // are. Runs the mark matching after each attached mark while enabled.
  void attachMarksToScan(const Eigen::Matrix4d& last_pose, const Eigen::Matrix4d& previous_pose, double time,
                         int index);
  // Places every attached mark again from the given (final) pose list, with
  // its stored indices, factor and motor angles, refits the correction once a
  // correspondence exists, and logs each mark position. The list must hold
  // every stored index; a mark whose indices it lacks keeps its position.
  void computeMarksPose(PoseList poses);
  // names: every mark's name in file order; points: the attached marks'
  // positions (position i belongs to name i). True when a mark was attached.
  bool getMarksResult(std::vector<Eigen::Vector3f>& points, std::vector<std::string>& names) const;

  // Degrees into [-180, 180] by one step of 360.
  static double wrapAngle(double angle);
  // pose := pose x T_imu_lidar.
  void applyLidarExtrinsic(Eigen::Matrix4d& pose) const;
  // Turns the pose's rotation about its y axis by -angle degrees (the motor),
  // then pose := pose x T_pedestal.
  void applyMotorAndPedestal(Eigen::Matrix4d& pose, double angle) const;

  // Matching of marks to control points after each attached mark, and the
  // fit of trans_PEDESTALtoControlPoints to matched pairs. Not built yet:
  // both do nothing.
  void updateMarkMatching();
  void estimateTransform(std::vector<MarkPointPair> pairs, Eigen::Matrix4d& result);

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
  // Map position of each attached mark, in mark order.
  std::vector<Eigen::Vector3f> marks_pose;
  // Previous scan time given to attachMarksToScan, s relative to base_time.
  double last_scan_time = 0.0;
  // Control points relative to origin, and the distances between them.
  std::vector<Eigen::Vector3f> truth_values;
  std::vector<std::vector<double>> truth_distances;
  // One per marks_pose entry.
  std::vector<AttachedMark, Eigen::aligned_allocator<AttachedMark>> attached_marks;
  // Per measured mark the index of its truth value, -1 for none.
  std::vector<int> index_TruthValue;
  Eigen::Matrix4d trans_PEDESTALtoControlPoints = Eigen::Matrix4d::Identity();
  std::vector<MarkPoseConstraint, Eigen::aligned_allocator<MarkPoseConstraint>> constraints;
  bool constraints_ready = false;
  bool correspondence_ready = false;
  // Absolute coordinates of the first control point read.
  Eigen::Vector3d origin = Eigen::Vector3d::Zero();
  // Marks are matched to control points by geometry (true) or file order.
  bool automatic_sorting = false;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};
