#pragma once
// The one object of a legacy SLAM run: it owns the scan delivery, the key
// frames and their clouds, the local map that scans are matched against, the
// factor graph with its incremental solver, and the marker and control-point
// lists. The run entry constructs it after the parameters are loaded, runs
// localMapThread, loopThread and mappingThread on three threads, joins them
// and destroys it. mappingState ends all three: the local-map and loop
// threads end at 1, 3 or 4, the mapping thread at 3 or 4.
#include <pcl/filters/voxel_grid.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/ParamServer.h"
#include "gtsam/ISAM2.h"
#include "gtsam/NoiseModel.h"
#include "gtsam/NonlinearFactorGraph.h"
#include "gtsam/Pose3.h"
#include "gtsam/Values.h"
#include "input/DataPreprocess.h"
#include "input/qlslam_records.h"
#include "mapping/LegacyPointTypes.h"
#include "mapping/LoopIcp.h"
#include "qlslam_mapper_export.h"
#include "run/SharedTextMapping.h"
#include "scancontext/ScanContext.h"

namespace ql::qlslam_mapper {

class LocalMapSearch;
struct LocalMapMemos;

// The mark file: "%f %f %f" (x, y, z) and a line feed per pose, the file
// truncated; false when it cannot be opened or written.
QLSLAM_MAPPER_EXPORT bool saveMarkPoses(const std::string& path, const std::vector<PointXYZIRPYT>& poses);
// The container record of type 1: length 32 + 56 x rows, type 1, the base
// time, the row count, then per pose its time, x, y, z, roll, pitch, yaw as
// doubles; the file truncated. False when it cannot be written.
QLSLAM_MAPPER_EXPORT bool saveBasetimePart(const std::string& path, std::uint32_t baseTime,
                                           const pcl::PointCloud<PointXYZIRPYT>& poses);

// One ICP run of the RTK track (source) onto the antenna track (target):
// correspondence distance 1.0, 5000 iterations, epsilons 1e-8 and 0.01, from
// the identity; the fitness with a range of 1.0.
QLSLAM_MAPPER_EXPORT void gnssIcpAlign(Eigen::Matrix4d& result, const pcl::PointCloud<pcl::PointXYZ>& source,
                                       const pcl::PointCloud<pcl::PointXYZ>& target, double& fitness);
// Antenna-track time minus RTK time of the points that meet within 0.03 m
// (and 2 s): each antenna point against the RTK track filled in at 5 ms
// steps between records at most 0.2 s apart (interpolate), or each RTK point
// at least 0.5 m from the origin against the antenna track.
QLSLAM_MAPPER_EXPORT std::vector<double> gnssTimeDifferences(const pcl::PointCloud<pcl::PointXYZ>& rtk,
                                                             const std::vector<double>& rtkTimes,
                                                             const pcl::PointCloud<pcl::PointXYZ>& antenna,
                                                             const std::vector<double>& antennaTimes, bool interpolate);
// The clock offset from the time differences: the most frequent 0.01 s bin
// (roundf of 100 d), the lowest among equals, 0 without differences.
QLSLAM_MAPPER_EXPORT float gnssTimeOffsetFromDifferences(const std::vector<double>& differences);
// The point farthest from the first (the last point when none is farther
// than 0).
QLSLAM_MAPPER_EXPORT pcl::PointXYZ farthestPointFromFirst(const pcl::PointCloud<pcl::PointXYZ>& cloud);

class QLSLAM_MAPPER_EXPORT MAPOptimization {
 public:
  // Run states.
  static constexpr int kStateProcessing = 0;
  static constexpr int kStateSave = 1;
  static constexpr int kStateRunning = 2;
  static constexpr int kStateSaved = 3;
  static constexpr int kStateFailed = 4;

  // Needs the parameter record loaded; writes "5,1,0" as the shared status
  // text.
  MAPOptimization();
  // Deletes the solver and releases the status text; reads no parameter
  // (the entry releases the record first).
  virtual ~MAPOptimization();
  MAPOptimization(const MAPOptimization&) = delete;
  MAPOptimization& operator=(const MAPOptimization&) = delete;

  // Thread bodies. None lets an exception out: one is logged and ends the
  // run as a failed save (state 4, one "finish").
  void mappingThread();
  void localMapThread();
  void loopThread();

  // --- Loop closure (MAPOptimization_loop.cpp); the loop thread alone uses
  // these members except the pending lists (appended under mapMutex, drained
  // by the key-frame step) ---
  // One cycle: the newest key frame, a candidate by distance and time, moved
  // along the route where the passes run opposite, refined by the
  // descriptors and the height gate, then verified.
  void detectLoopCandidate();
  // Registers the local map of cur onto the local map of cand and queues the
  // loop when the registration converged below the threshold.
  virtual void performLoopClosure(int cur, int cand);
  // The local map around key: key frames key - span ... key + span, their
  // points under 40 m from the sensor, in the map frame, thinned to the leaf
  // mappingSurfLeafSize. Reads the key-frame clouds taken with the snapshot.
  void buildLoopSubmap(const pcl::PointCloud<PointXYZIRPYT>& snapshot, pcl::PointCloud<pcl::PointXYZI>::Ptr out,
                       int key, int span);
  static gtsam::Pose3 keyPoseToPose3(const PointXYZIRPYT& pose);
  // The registration of a loop: score and convergence of LoopIcp on the two
  // local maps (T receives the motion of the source).
  virtual float alignLoop(const LoopIcpParams& settings, pcl::PointCloud<pcl::PointXYZI>::Ptr source,
                          pcl::PointCloud<pcl::PointXYZI>::Ptr target, Eigen::Matrix4f& T, bool& converged);
  // Current key index to candidate key index of every accepted loop.
  std::map<int, int> closedLoops;
  int loopCandidateMode = 2;
  double loopSearchRadius = 0.0;  // metres
  pcl::VoxelGrid<pcl::PointXYZI> loopDownSizeFilter;
  pcl::KdTreeFLANN<pcl::PointXYZI>::Ptr kdtreeKeyPositions{new pcl::KdTreeFLANN<pcl::PointXYZI>};
  // The key-frame clouds and the point range of transformKeyFrameCloud as
  // the verification's snapshot took them (under mapMutex).
  std::vector<pcl::PointCloud<pcl::PointXYZI>::Ptr> loopKeyFrameClouds;
  double loopSubmapRangeMax = 40.0;
  // Descriptor searches made by the detection.
  int loopScanContextSearches = 0;

  void rebuildLocalMap();
  void extractCloud(pcl::PointCloud<pcl::PointXYZI>::Ptr keyPositions, int count);
  // The points within submapRangeMax of the sensor, moved by the pose.
  pcl::PointCloud<pcl::PointXYZI>::Ptr transformKeyFrameCloud(pcl::PointCloud<pcl::PointXYZI>::Ptr cloud,
                                                              const PointXYZIRPYT& pose);
  // The same with the range limit given.
  static pcl::PointCloud<pcl::PointXYZI>::Ptr transformKeyFrameCloud(pcl::PointCloud<pcl::PointXYZI>::Ptr cloud,
                                                                     const PointXYZIRPYT& pose, double rangeMax);

  // The per-scan step on cloudInfo (the fetched record): the end of the data
  // asks for the save; any other record is guessed, down-sampled, matched
  // against the local map and handed to the key-frame and GNSS steps
  // (MAPOptimization_scan.cpp).
  void mappingProcess();
  // The map saving at the end of the run: the final corrections, the key
  // poses in the output frame and thinned, the map assembled cell by cell,
  // filtered and coloured, the key poses of weak key frames removed, the map
  // and trajectory LAS files, the mark file and the result container. True
  // when both writers succeeded and both LAS files exist
  // (MAPOptimization_mapSave.cpp).
  bool autoMapSave();

  // Sets the run state; once it is 1, 3 or 4 it never goes back to 0 or 2,
  // and 3 or 4 are final.
  void setMappingState(int state);
  static bool isEndState(int state) { return state == kStateSave || state == kStateSaved || state == kStateFailed; }

  ParamServer* params;
  std::unique_ptr<DataPreprocess> preprocess;
  Cloud_Info cloudInfo;
  std::atomic<int> mappingState{kStateRunning};
  double scanTime = 0.0;
  float scanMeanRange = 0.0f;
  // Roll, pitch, yaw (radians), x, y, z (metres).
  float currentPose[6] = {0, 0, 0, 0, 0, 0};
  float transformBefore[6] = {0, 0, 0, 0, 0, 0};

  pcl::PointCloud<pcl::PointXYZI>::Ptr cloudKeyPositions;
  pcl::PointCloud<PointXYZIRPYT>::Ptr cloudKeyPoses6D;
  std::vector<pcl::PointCloud<pcl::PointXYZI>::Ptr> keyFrameClouds;
  std::vector<std::int32_t> localMapKeyIndices;
  pcl::PointCloud<pcl::PointXYZI>::Ptr laserCloudLast;
  pcl::PointCloud<pcl::PointXYZI>::Ptr laserCloudFarLast;
  pcl::PointCloud<pcl::PointXYZI>::Ptr laserCloudLastDS;
  std::int32_t laserCloudLastDSNum = 0;
  pcl::PointCloud<pcl::PointXYZI>::Ptr laserCloudSurfFromMap;
  pcl::PointCloud<pcl::PointXYZI>::Ptr laserCloudSurfFromMapDS;
  pcl::KdTreeFLANN<pcl::PointXYZI>::Ptr kdtreeSurfFromMap;
  // Shared by the per-scan step, the preview and the local-map thread, always
  // under mapMutex and always through downsampleShared.
  pcl::VoxelGrid<pcl::PointXYZI> downSizeFilter;
  double submapRangeMax = 40.0;  // metres

  gtsam::NonlinearFactorGraph newFactors;
  gtsam::Values initialValues;
  std::unique_ptr<gtsam::ISAM2> isamSolver;
  gtsam::Values currentEstimate;
  bool poseCorrectionPending = false;
  std::vector<std::pair<int, int>> pendingLoopPairs;
  std::vector<gtsam::Pose3> pendingLoopPoses;
  std::vector<gtsam::SharedNoiseModel> pendingLoopNoises;

  std::uint32_t baseTime = 0;
  std::vector<motor_DATA> MarksInfo;
  std::int32_t markCount = 0;
  std::vector<PointXYZIRPYT> MarkPoses;
  std::vector<Position_DATA> ControlPoints_TruthValue;
  std::vector<std::vector<double>> controlPointDistances;
  // One per marker: its time, the surveyed point assigned to it and its
  // measured position (from MarkPoses).
  struct ControlPointPair {
    double markTime = 0.0;  // seconds, absolute
    float truthX = 0.0f, truthY = 0.0f, truthZ = 0.0f;
    float measuredX = 0.0f, measuredY = 0.0f, measuredZ = 0.0f;
  };
  std::vector<ControlPointPair> controlPointPairs;

  // The pose handed back with every later fetch; the zero pose until a scan
  // has been mapped.
  ScanPose mappedPoseFeedback;
  double lastProcessedTime = -1.0;
  bool mapRefreshPending = true;             // guarded by mapMutex
  std::atomic<bool> localMapRunning{false};  // localMapThread is in its body
  bool resetInitialGuess = false;
  std::int32_t correctionCount = 0;
  std::mutex mapMutex;
  std::mutex loopMutex;

  SharedTextMapping sharedStatusText;
  // Key-frame descriptors for loop closure; appended and searched under
  // mapMutex.
  ScanContextStore scanContext;

  // --- Key frames and the factor graph (MAPOptimization_keyframes.cpp);
  // all of it runs with mapMutex held by the per-scan step ---
  // Decides whether the scan at currentPose becomes a key frame and, if so,
  // adds its factors, updates the solver, stores the optimised pose and the
  // cloud, feeds the descriptor store, sends the track and the preview to
  // the host and records the pose of a mark just passed.
  void saveKeyFramesAndFactor();
  // True for a key frame; clears admit when it lies too close to the key
  // frame last admitted to the local map. May advance markCount.
  bool isKeyFrame(bool& admit);
  void addOdometryFactor();
  // The queued loops into the graph, in queue order; the queues emptied.
  void addLoopClosureFactors();
  static gtsam::Pose3 toGtsamPose(const float pose[6]);
  // The points taken out of the LiDAR mounting, kept within the
  // reconstruction range and moved by the pose.
  pcl::PointCloud<pcl::PointXYZI>::Ptr transformScanForPreview(pcl::PointCloud<pcl::PointXYZI>::Ptr cloud,
                                                               const PointXYZIRPYT& pose) const;
  // Appends every input point to output, coloured by its height over the
  // input's own z range.
  static void colorPreviewByHeight(pcl::PointCloud<pcl::PointXYZI>::Ptr input,
                                   pcl::PointCloud<pcl::PointXYZRGB>::Ptr output);
  // --- Control points (MAPOptimization_control.cpp) ---
  // The measured positions of the marks passed, their surveyed points and,
  // at the third mark, the rigid correction.
  void getControlPoints_lidar_all();
  // Assigns surveyed points: the triangle of the first three marks, then one
  // distance test per later mark. False on no or several assignments.
  bool getCorrespondingPoints();
  // The weighted-centroid rigid fit of the first three pairs into
  // controlCorrection.
  void estimateControlCorrection(std::vector<ControlPointPair> pairs);
  // Solver updates made so far (one per key frame, six after a correction).
  std::size_t solverUpdateCount = 0;

  // Map output: the map cells, the colouring by height and the LAS writers
  // (MAPOptimization_mapOutput.cpp).
  struct MapCellInfo {
    std::int32_t cellCount = 0;
    float cellStart = 0.0f;   // metres
    float cellSize = 0.0f;    // metres
    bool cellAlongX = false;  // strips along x, else along y
  };
  // The grid over the longer horizontal extent of cloudKeyPositions, with
  // reconstruction_scope_max beyond each end; every cell an empty cloud.
  void setupMapCells();
  // The key frame's points within the reconstruction range (both ends kept),
  // taken out of the LiDAR mounting and moved by the key pose into their cell.
  void transformPointCloud_saveMap_cell(pcl::PointCloud<pcl::PointXYZI>::Ptr cloud, const PointXYZIRPYT& pose);
  // Colour by height over the input's own z range (ColorByHeight) or over
  // mapMinZ ... mapMaxZ (ColorByHeight_block); append to output and empty
  // the input chunk by chunk. Points of a removed key pose are skipped.
  bool ColorByHeight(pcl::PointCloud<PointXYZIK>::Ptr input, pcl::PointCloud<pcl::PointXYZRGBA>::Ptr output);
  bool ColorByHeight_block(pcl::PointCloud<PointXYZIK>::Ptr input, pcl::PointCloud<pcl::PointXYZRGBA>::Ptr output);
  // LAS 1.2, point format 3 at the UTF-8 path; both empty their input.
  // False when the file cannot be opened or written.
  bool saveLAS(const std::string& path, pcl::PointCloud<PointXYZIK>::Ptr cloud);
  bool global_map_saveLAS(const std::string& path, pcl::PointCloud<pcl::PointXYZRGBA>::Ptr cloud);
  std::vector<pcl::PointCloud<PointXYZIK>::Ptr> globalMapCloudCells;
  MapCellInfo mapCell_info;
  float mapMinZ = 0.0f;
  float mapMaxZ = 0.0f;
  // Time keys (relative time x 100, truncated) of removed key poses.
  std::vector<std::int32_t> removedKeyTimes;

  // --- Map saving (MAPOptimization_mapSave.cpp) and its point filter
  // (MAPOptimization_mapFilter.cpp) ---
  struct KeyFrameCount {
    std::int32_t keyIndex = 0;
    std::int32_t pointCount = 0;  // points of the key-frame cloud
    std::int32_t keptCount = 0;   // of those, kept by the point filter
  };
  struct QlcloudFilterParams {
    std::int32_t searchK = 70;
    float maxCentroidDist = 0.0f;  // metres
    // The search must find more than this; also the rank of the neighbour of
    // the near density test.
    std::int32_t minNeighbours = 5;
    float nearDistSqTh = 0.15f;   // square metres
    float farDistSqTh = 0.4f;     // square metres
    float refHeight = 0.0f;       // metres
    float heightBand = 20.0f;     // points less than this above refHeight take the density test
    float absorbDistSqTh = 0.0f;  // square metres
    bool useBand = false;         // only points with bandMin <= v <= bandMax
    bool bandAlongX = true;       // v is x, else y
    float bandMin = 0.0f, bandMax = 0.0f;
  };
  // Filters input into output (its content replaced; an empty input changes
  // nothing) and adds each output point to its key frame's keptCount.
  void qlCloud_filter_opt(pcl::PointCloud<PointXYZIK>::Ptr input, pcl::PointCloud<PointXYZIK>::Ptr output,
                          QlcloudFilterParams params);
  // At map saving: one tight position factor per matched mark on the key
  // frame before it, moved so that the mark lands on its surveyed point; six
  // solver updates (MAPOptimization_control.cpp).
  void CorrectPosesbyControlPoints();
  std::vector<KeyFrameCount> keyFrameCounts;
  // Worker threads of the point filter: 0 lets the parallel runtime decide
  // (tests set 1 for a fixed order).
  int mapFilterThreads = 0;
  // Per mark in order, the index of its surveyed point, or -1.
  std::vector<std::int32_t> index_TruthValue;
  // When the run began, for the save's closing log line.
  std::chrono::steady_clock::time_point runStart = std::chrono::steady_clock::now();
  // --- Per-scan step (MAPOptimization_scan.cpp) ---
  // Predicts currentPose from the record's IMU orientation, odometry and GNSS
  // position.
  void initialGuessFromImu();
  // laserCloudLast (and the far points) into laserCloudLastDS.
  void downsampleCurrentScan(std::int32_t matchPointCount);
  // Filters input into output with downSizeFilter at the leaf (all three
  // axes). The grid lets go of input afterwards, so it never holds a cloud of
  // one thread until another thread's next use releases it.
  void downsampleShared(const pcl::PointCloud<pcl::PointXYZI>::Ptr& input, float leaf,
                        pcl::PointCloud<pcl::PointXYZI>& output);
  // Point-to-plane matches of laserCloudLastDS against the local map at
  // currentPose, into matchedPoints and matchedCoefficients.
  void matchScanToMap();
  // One guarded Gauss-Newton step on the matches; true when it was small
  // enough to stop.
  bool gaussNewtonStep(int iteration);
  void updatePoseTransform();
  pcl::PointXYZI pointToMap(const pcl::PointXYZI& point) const;
  // Appends the point and its coefficient, and `extraCopies` more copies.
  void addMatchedPoint(const pcl::PointXYZI& point, const pcl::PointXYZI& coefficient, int extraCopies = 0);
  static Eigen::Affine3f poseArrayToAffine(const float pose[6]);
  // The GNSS-to-LiDAR match, tried once per scan until it succeeds
  // (MAPOptimization_gnssMatch.cpp).
  void obtain_gps_2_lidar_transform();
  // One sample of the LiDAR trajectory in the IMU body frame.
  struct cloud_traj_info {
    double time = 0.0;  // seconds, absolute
    bool motorValid = false;
    double motorAngle = 0.0;  // degrees
    Eigen::Quaterniond orientation = Eigen::Quaterniond::Identity();
    float x = 0.0f, y = 0.0f, z = 0.0f;
  };
  // True when the RTK positions lie close to one straight line.
  bool gnssTrackIsLine(const std::list<gpsOdom_DATA>& track);
  // The RTK track aligned to the antenna track predicted from the samples:
  // heading from the main directions, then ICP; also sets the time offset of
  // the input stage. True with the GNSS-to-LiDAR transform in result.
  bool gps_2_lidar_traj_match(const std::vector<cloud_traj_info>& samples, Eigen::Matrix4d& result);
  // surf_num and scan_s_search_n below 5 are raised to 5 (the plane check
  // reads five neighbours), with one log line.
  void raiseNeighbourCounts();

  // The matching's search on laserCloudSurfFromMapDS, rebuilt when the local
  // map's version changes (extractCloud counts it up).
  std::shared_ptr<LocalMapSearch> localMapSearch;
  std::uint64_t localMapVersion = 0;
  // The matching's per-cell counts of matched points, kept zero between
  // calls (each call clears only the cells it counted in).
  std::unique_ptr<std::atomic<int>[]> matchDensity;
  std::size_t matchDensitySize = 0;
  // The order in which the matching visits the points of laserCloudLastDS:
  // by 1 m cells along a Z-order curve, so that neighbouring queries share
  // tree nodes and map points in the cache; cleared for every scan.
  std::vector<std::uint32_t> matchOrder;
  // What each point's last full search left for its next iterations (by
  // place in matchOrder, so they are read in turn; a memo checks itself
  // against the query and the tree, a plane against its neighbours).
  std::shared_ptr<LocalMapMemos> matchMemos;
  Eigen::Affine3f mapTransform = Eigen::Affine3f::Identity();
  pcl::PointCloud<pcl::PointXYZI>::Ptr matchedPoints{new pcl::PointCloud<pcl::PointXYZI>};
  pcl::PointCloud<pcl::PointXYZI>::Ptr matchedCoefficients{new pcl::PointCloud<pcl::PointXYZI>};
  bool isDegenerate = false;
  Eigen::Matrix<float, 6, 6> degeneracyProjection = Eigen::Matrix<float, 6, 6>::Zero();
  float lastRotationStep = 0.0f;     // degrees
  float lastTranslationStep = 0.0f;  // metres
  // Guess state of the run.
  Eigen::Affine3f prevImuTransform = Eigen::Affine3f::Identity();
  Eigen::Affine3f prevOdometryTransform = Eigen::Affine3f::Identity();
  bool prevOdometryAvailable = false;
  Eigen::Matrix3d imuRotationAtGuess = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d mapRotationAtGuess = Eigen::Matrix3d::Identity();

  // --- Pose conversions, GNSS factor and pose correction
  // (MAPOptimization_gnss.cpp) ---
  void lidarPoseToImuPose(PointXYZIRPYT& pose) const;
  void imuPoseToLidarPose(PointXYZIRPYT& pose) const;
  void addMarkOffset(PointXYZIRPYT& pose, const motor_DATA& motor) const;
  void removeMarkOffset(PointXYZIRPYT& pose, const motor_DATA& motor) const;
  void applyControlCorrection(PointXYZIRPYT& pose) const;
  // Position interpolated in double, orientation by slerp; intensity and
  // time are left zero.
  static PointXYZIRPYT interpolatePose(const PointXYZIRPYT& first, const PointXYZIRPYT& second, double t);
  // The RTK sample of cloudInfo in the LiDAR map frame; zeros when GNSS is
  // off, the scan has no fix or no motor angle, or the transform is unknown.
  void getGpsAntennaPosition(double& x, double& y, double& z);
  void addGPSFactor();
  void correctPoses();

  bool gnssInitialised = false;
  Eigen::Matrix4d gnssToLidar = Eigen::Matrix4d::Identity();
  pcl::PointXYZ lastGnssPoint{0.0f, 0.0f, 0.0f};
  double lastGnssTime = 0.0;
  Eigen::Affine3f controlCorrection = Eigen::Affine3f::Identity();
  std::vector<PointXYZIRPYT> ControlPoints_imu;
  // The key frame of each entry's factor (filled with ControlPoints_imu).
  std::vector<gtsam::Key> controlPointKeys;
  bool controlPointsCorrected = false;
  // What the last GNSS factor was built from (key, measurement, variances).
  struct GpsFactorRecord {
    gtsam::Key key = 0;
    Eigen::Vector3d measurement = Eigen::Vector3d::Zero();
    Eigen::Vector3d variances = Eigen::Vector3d::Zero();
  };
  GpsFactorRecord lastGpsFactor;

 private:
  bool colorByHeightOver(float zlo, float zhi, pcl::PointCloud<PointXYZIK>& input,
                         pcl::PointCloud<pcl::PointXYZRGBA>& output);
  // The markers and, when control points are on, their records, the
  // surveyed points and the distances between them.
  void readMarksAndControlPoints();
  // A thread body's exception: logged; the run ends as a failed save.
  void failRun(const char* thread, const char* why);
  // "finish" to the host, once per run.
  void sendFinish();
  std::atomic<bool> finishSent{false};
};

}  // namespace ql::qlslam_mapper
