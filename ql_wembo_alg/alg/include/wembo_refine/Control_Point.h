// The control-point and mark correction of one SLAM run.
//
// What the run set-up hands it: the control points (profile set-up), the
// product code (product check), the motor samples, the recording's mark list
// "markinfo.txt" and the mount transforms (run preparation). The mapping
// thread then places the marks on its scans and, at the end, recomputes them
// from the final poses. No lock: the run's call order keeps the callers apart.
#pragma once

#include <array>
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

  // Most points a control-point file may hold; a file with more is refused.
  static constexpr int kMaxControlPoints = 1000;

  // Stores enable and automatic_sorting; when enabled, reads the surveyed
  // control points from control_file (UTF-8 path; ".txt" or ".xlsx", letter
  // case counts) into truth_values, relative to the first point read (origin).
  // With automatic sorting a point within 0.01 of a kept one in x, y and z is
  // dropped. Builds truth_distances. False with status 2 for another
  // extension, an unreadable file, 3 points or fewer or more than
  // kMaxControlPoints. Disabled: reads nothing, leaves status alone and
  // returns true.
  bool loadControlPoints(std::string control_file, bool enable, bool automatic_sorting);
  // Text control points: one point per line of at least four pieces split at
  // commas, tabs and blanks (name, x, y, z). Appends to points relative to
  // the first point of the file, which sets origin. False when the file does
  // not open (status 2), yields no point or more than kMaxControlPoints.
  bool readControlPointsTxt(const std::string& path, std::vector<Eigen::Vector3f>& points);
  // Spreadsheet control points: every row of the first sheet's used range,
  // read from the range's own first cell, is one point when the range is at
  // least four columns wide (name, x, y, z in its first four columns).
  // Appends and sets origin as the text reader. False when no point was read
  // (also for a missing or damaged workbook) or the range holds more than
  // kMaxControlPoints rows.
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
  // Builds the corrected poses of the matched marks (buildMarkConstraints)
  // and copies every record so far into out; true when a build happened
  // since the last call (always after a build, also with no record).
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

  // A candidate triangle: measured marks i, j, k, then the control points
  // A, B, C proposed for them (i-A, j-B, k-C).
  using Triangle = std::array<int, 6>;

  // After each attached mark: copies every mark position into point_pairs,
  // extends the correspondence, refits trans_PEDESTALtoControlPoints from
  // the matched pairs once more than two marks are measured, and sets status
  // 1 when the last mark is in without any correspondence.
  void updateMarkMatching();
  // Extends index_TruthValue for the newest mark: file order (mark n takes
  // control point n, -1 beyond the last), or by geometry (a triangle of
  // marks first, then each new mark by its distances). True when the newest
  // mark (or, at the start, a first set of marks) got a control point.
  bool findCorrespondences();
  // First correspondence by geometry: the triangle of the newest mark with
  // every earlier pair against the triangles of control points. One
  // candidate is taken as it is; several must agree after the orientation
  // test. Sets index_TruthValue (one entry per mark) on success.
  bool matchTriangle();
  // Keeps the candidates whose measured and surveyed normals are less than
  // 60 degrees apart; a degenerate triangle is dropped.
  std::vector<Triangle> filterByOrientation(std::vector<Triangle> candidates) const;
  // The control points whose distances to the matched control points agree
  // with mark's distances to their marks, within a tolerance that grows with
  // the number of marks in between. True when exactly one fits (found[0]).
  bool matchSinglePoint(int mark, std::vector<int>& found) const;

  // Weighted rigid fit (earlier marks weigh more; with four pairs or more
  // the last is left out) of measured onto truth positions. Fewer than three
  // pairs leave result unchanged (logged): no rotation can be fitted.
  void estimateTransform(std::vector<MarkPointPair> pairs, Eigen::Matrix4d& result);
  // Refits trans_PEDESTALtoControlPoints from the matched pairs, in mark
  // order, and prints it.
  void refitCorrection();
  // pose := trans_PEDESTALtoControlPoints x pose.
  void applyCorrection(Eigen::Matrix4d& pose) const;
  // Undoes applyMotorAndPedestal with the same angle (degrees).
  void removeMotorAndPedestal(Eigen::Matrix4d& pose, double angle) const;
  // Appends per matched mark the earlier scan's body pose moved so that the
  // mark lands on its control point; sets constraints_ready.
  void buildMarkConstraints();
  // The correction for the outputs: false, outputs untouched, when disabled
  // or before any correspondence. Else adds origin to the translation of
  // trans_PEDESTALtoControlPoints itself (absolute coordinates from then on)
  // and copies it and index_TruthValue out. Call it once.
  bool getCorrection(Eigen::Matrix4d& transform, std::vector<int>& indices);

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
