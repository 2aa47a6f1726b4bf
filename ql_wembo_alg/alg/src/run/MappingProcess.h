// The run object of one SLAM job. The job entry creates exactly one, hands a
// pointer to every thread of the job and deletes it after the last join. It
// holds the sensor queues the reader threads fill and the mapping thread
// drains, the flags through which the threads stop and report the outcome, the
// job's paths and output streams, the mapping state, the queues towards the
// dynamic-object and clean-up threads, and owns the per-model readers and the
// auxiliary objects of the run.
//
// Locks: buffer_mutex guards the sensor queues and the two last times;
// pose_lists_mutex the pose and key-frame lists (threads other than the
// mapping thread read them through the copy_* members); loop_queue_mutex the
// loop work queues; loop_pairs_mutex the pending loop pairs; dyn_queue_mutex
// the five dynamic-object queues; dyn_points_mutex dyn_points. Flags and
// progress_percent are atomics: other threads poll them without a lock.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Eigen/Core>
#include <Eigen/StdVector>
#include <pcl/filters/voxel_grid.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "frontend/EntropySampler.h"
#include "frontend/SyncedMeasurement.h"
#include "run/map_cells.h"
#include "util/mdetector/parallel_q.h"
#include "wembo_refine/GnssProcess.h"
#include "wembo_refine/ImuSample.h"
#include "wembo_refine/MarkInfo.h"
#include "wembo_refine/MarkPoseConstraint.h"
#include "wembo_refine/ParamServer.h"
#include "wembo_refine/las_file_writer.h"
#include "wembo_refine/point_types.h"
#include "wembo_refine_export.h"

class Preprocess;
class PoseGraph;
class LoopDescriptorDb;
class DynObjFilter;
class Control_Point;
class M2_data_wrapper;
class M4_data_wrapper;
class K7_data_wrapper;

class WEMBO_REFINE_EXPORT MappingProcess {
 public:
  using PoseList = std::vector<Eigen::Matrix4d, Eigen::aligned_allocator<Eigen::Matrix4d>>;
  using ScanCloudPtr = pcl::PointCloud<pcl::PointXYZINormal>::Ptr;
  using KeyCloudPtr = pcl::PointCloud<pcl::PointXYZI>::Ptr;

  // Rotation (sensor to world) and position of a scan pose.
  struct ScanPose {
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d position = Eigen::Vector3d::Zero();
  };

  // Builds the empty run (nothing on disk is touched) and runs init_run_objects once.
  MappingProcess();
  // Joins nothing: the job entry joins every thread of the job before it
  // deletes the run. Queued clean-up names are dropped, not deleted from disk.
  virtual ~MappingProcess();
  MappingProcess(const MappingProcess&) = delete;
  MappingProcess& operator=(const MappingProcess&) = delete;

  // Brings the run back to its empty state: empties the sensor queues, the pose,
  // key-frame and loop lists, the dynamic-object queues and the map cells
  // (map_clouds), resets the front-end scalars and the process-wide run
  // state, and creates anew the
  // Preprocess, the work clouds, the three per-model readers, the
  // Control_Point and the DynObjFilter. A replaced reader or Control_Point is
  // freed at once when no reader thread runs; otherwise it is kept until the
  // reader threads have ended (join_reader_threads, the next reset or the
  // destructor), because those threads still use it.
  void init_run_objects();

  // Starts a thread that uses the per-model readers or the Control_Point (the
  // source readers). While such a thread runs, init_run_objects does not free
  // the objects it replaces. The body's exceptions are caught and logged. The
  // caller joins the returned thread.
  std::thread start_reader_thread(std::function<void()> body);
  // Number of reader threads started through start_reader_thread whose body has not yet returned.
  int running_reader_threads() const { return running_reader_threads_.load(); }
  // Frees the readers and Control_Points replaced while reader threads ran,
  // once none runs any more; false (nothing freed) while one still runs.
  bool release_retired_readers();

  // Copies of the pose lists taken under pose_lists_mutex, for threads other
  // than the mapping thread (the mapping thread rewrites the lists in place).
  PoseList copy_lidar_poses() const;
  PoseList copy_lidar_key_poses() const;
  PoseList copy_poses() const;
  std::vector<double> copy_key_pose_times() const;
  // The four lists a loop-detection pass works on, copied under one hold of
  // pose_lists_mutex so they agree with each other.
  struct LoopLists {
    PoseList frame_poses;               // lidar_poses
    PoseList key_poses;                 // lidar_key_poses
    std::vector<std::int32_t> key_ids;  // key_frame_indices
    std::vector<double> key_times;      // key_pose_times, per pose id
  };
  LoopLists copy_loop_lists() const;

  // Map cells first..last (inclusive) of map_clouds, each carried by its entry
  // of pose_list into one PointXYZI cloud and thinned to voxel centroids of
  // edge loop_descriptor_config.ds_size. Empty when first > last; frames
  // without a pose or a cell are skipped.
  KeyCloudPtr build_submap(const PoseList& pose_list, int first, int last) const;
  // ---- Loop verification ------------------------------------------------------
  // A loop hypothesis of the loop detection: key frame key_index (time
  // key_time) revisits key frame candidate_index; [rotation | translation]
  // carries the key frame's map-placed geometry onto the candidate's.
  struct LoopHypothesis {
    int key_index = -1;
    double key_time = 0.0;
    int candidate_index = -1;
    double score = 0.0;  // descriptor score, 0 for a distance candidate
    Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
    Eigen::Vector3d translation = Eigen::Vector3d::Zero();
    bool by_descriptor = false;
    bool in_gnss_area = false;
    KeyCloudPtr key_cloud;         // the key frame's points in the map frame
    KeyCloudPtr euclidean_submap;  // the candidate's submap of the distance search; may be null or empty
  };
  // Room above and below a position: floor and ceiling distances (20 m where
  // too few cells see them) and the vertical offset a loop may have there.
  struct VerticalClearance {
    double floor = 20.0;
    double ceiling = 20.0;
    double z_limit = 39.0;
  };
  // Whether the loop (M: pose of key frame b seen from key frame a) agrees
  // with the odometry of the key-frame poses: optionally the loop must put b
  // near its pose, and a pose graph of the chain plus the loop, once
  // optimised, may bend no odometry step by more than 0.01 rad / 5 cm (0.02
  // rad / 10 cm in a GNSS area). Indices outside the list fail.
  bool check_loop_consistency(const PoseList& key_poses, int a, int b, const Eigen::Matrix4d& loop,
                              bool distance_check, bool in_gnss_area) const;
  // Decides whether the hypothesis becomes a pending loop; on acceptance
  // appends it (under loop_pairs_mutex) and sets last_loop_time. frame_poses,
  // key_poses and key_ids are the caller's copies of lidar_poses,
  // lidar_key_poses and key_frame_indices. Indices outside them are rejected.
  bool verify_loop_candidate(const LoopHypothesis& hypothesis, const PoseList& frame_poses, const PoseList& key_poses,
                             const std::vector<std::int32_t>& key_ids);
  // Refines a descriptor loop's relative pose by point-to-plane matching of
  // the two key frames' plane clouds with the descriptor store's thresholds.
  // Unchanged when the store or a frame's plane cloud is missing.
  void refine_descriptor_loop(int key_index, int candidate_index, const PoseList& key_poses,
                              Eigen::Matrix3d& rotation, Eigen::Vector3d& translation) const;
  VerticalClearance estimate_vertical_clearance(const pcl::PointCloud<pcl::PointXYZI>& submap,
                                                const Eigen::Vector3d& position) const;
  // The run's LiDAR-to-body extrinsic as a 4x4 transform.
  Eigen::Matrix4d extrinsic_matrix() const;

  // Fills gaps between neighbouring points of a body-frame scan with
  // interpolated points (profile section ripples_up_sample); in place.
  void ripple_up_sample(pcl::PointCloud<pcl::PointXYZINormal>& cloud) const;
  // Logs what a 5 mm voxel filter would keep of the cloud; changes nothing.
  void ripple_up_sample_xyzi(const pcl::PointCloud<PointXYZIK>& cloud) const;

  // ---- Source readers as seen by the run ------------------------------------
  // Thread body of a K7 run: progress 2, the Control_Point told the model code
  // 2, then the K7 reader's capture reading into the sensor queues. Never
  // throws; the K7 reader's finished flag is set on every way out.
  static void k7_reader_thread(MappingProcess* run);
  // The mapping thread's wait for the first scan: true once lidar_scan_queue
  // holds a scan (woken by the readers). False when none will come: the M2
  // reader's IMU file was too short (stop_flag set, m2_ok_flag and k7_ok_flag
  // cleared), or the reader of product_type ended without queuing a scan
  // (stop_flag set, that model's ok flag cleared).
  bool wait_for_first_scan();
  // The reader of product_type has ended (K7 finished; M2 feed done; M4 feed
  // done or source thread ended before its feed): no further scan comes.
  bool source_has_ended_without_scans() const;

  // ---- Live preview ----------------------------------------------------------
  // What the preview thread keeps between its passes; the two matrices are
  // fixed before the first block is shown.
  struct LiveViewState {
    int blocks_sent = 0;  // six-frame blocks already shown
    Eigen::Matrix4d yaw_correction = Eigen::Matrix4d::Identity();
    Eigen::Matrix4d breakpoint_matrix = Eigen::Matrix4d::Identity();
    bool breakpoint_flag = false;
  };
  // Outcome of one preview pass: the thread ends, waits one interval (nothing
  // new, or a block was shown), or goes on at once (a block had no point in
  // the map-save range).
  enum class LiveViewPass { ended,
                            idle,
                            shown,
                            skipped };
  // Thread body of the live preview: a pass every 20 ms until queue mode,
  // mapping_finished_flag or stop_flag. Never throws.
  static void live_view_thread(MappingProcess* run);
  // The same with another pause between passes.
  static void live_view_thread(MappingProcess* run, std::chrono::milliseconds pass_interval);
  // One pass: when the mapping loop has completed a further block of six
  // frames and its map cells exist, shows the newest cell of the last block
  // with send_preview. Appends the shown frame to live_view_chunk_frames.
  static LiveViewPass live_view_pass(MappingProcess* run, LiveViewState& state);
  // Sends the trajectory of the shown frames, the 0.2 m thinned and coloured
  // cell (already in the preview frame; consumed) and at most one pending set
  // of live_view_corrections, carried into the preview frame.
  static void send_preview(MappingProcess* run, ScanCloudPtr cell, bool breakpoint_flag,
                           const Eigen::Matrix4d& breakpoint_matrix, const Eigen::Matrix4d& yaw_correction);
  // Reads breakpoint / realtime_matrix (16 numbers, rows first) of the device
  // status file at status_path. False, with matrix unchanged, when the file
  // does not open or parse or the node is missing or not 16 numbers.
  static bool read_breakpoint_matrix(const std::string& status_path, Eigen::Matrix4d& matrix);

  // ---- Clean-up of single-frame PCD files ------------------------------------
  // Thread body: deletes the names queued in delete_pcd_queue (relative to
  // project_temp_path) until stop_flag is seen, waiting for a name while the
  // queue is empty; sets pcd_cleanup_ended when it returns. Never throws.
  static void delete_pcd_thread(MappingProcess* run);
  // The same with another bound on the wait while the queue is empty.
  static void delete_pcd_thread(MappingProcess* run, std::chrono::milliseconds idle_wait);
  // Takes the oldest queued name and removes that file or folder (with its
  // contents) from project_temp_path; false when the queue was empty. An
  // empty, absolute or ".." name, or one that leads outside the temp folder,
  // is refused; failures are logged, never thrown.
  bool delete_next_pcd();
  // Producer side (map saving): queues name, waiting while the queue is full.
  // Gives up (false, logged; the file stays) once the clean-up thread has
  // ended or stop_flag is set, or after max_wait without a free slot.
  bool queue_pcd_delete(const std::string& name,
                        std::chrono::milliseconds max_wait = std::chrono::seconds(60));

  // ---- Task file and parameter profile ---------------------------------------
  // Reads the task file (UTF-8 path), loads the parameter profile it names
  // into params and deletes the profile, takes over the project's names and
  // folders, prepares the run log folder and opens the two result streams.
  // False when the job cannot start (the reason is logged); never throws.
  bool profile_setup(std::string task_path);

  // ---- Loop-closure and dynamic-object threads --------------------------------
  // Thread body of loop closure: with loop_closure_enable_flag, runs
  // detect_loops until stop_flag or mapping_finished_flag is set, sleeping
  // 1000 / loop_closure_frequency ms after each call (no sleep for a frequency
  // of 0 or less). Sets loop_thread_done_flag on every way out; never throws.
  static void loop_thread(MappingProcess* run);
  // Takes the handed-off key frames one by one until the queue is empty:
  // descriptors generated and stored, a descriptor search and, failing that,
  // a distance search with registration, then the verification of a
  // candidate. After an accepted loop the next five key frames of the same
  // call are only stored.
  virtual void detect_loops();
  // Whether a GNSS fix, placed in the map by the aligner's transform, lies
  // within sqrt(5) m of position. False unless the GNSS relaxations are on and
  // the aligner has aligned; reads a copy taken under buffer_mutex.
  bool near_gnss_fix(const Eigen::Vector3d& position) const;
  // Thread body of the dynamic-object filter: while dyn_enble, takes the
  // handed-over key frames one by one (under dyn_queue_mutex, with its own
  // copy of dyn_obj_filter), filters each, hands the dynamic points back to
  // the odometry (remove_dyn_in_odom) and rewrites the frame's map cell
  // without them; waits for a hand-over while nothing is queued and returns
  // once stop_flag is set. The filter is left idle on every way out; never throws.
  static void dyn_thread(MappingProcess* run);
  // The same with another bound on the wait while nothing is queued.
  static void dyn_thread(MappingProcess* run, std::chrono::milliseconds idle_wait);
  // The map cell of a filtered frame: with more than one dynamic point, the
  // static points farther than rm_range from every dynamic point; otherwise
  // the static cloud itself.
  static ScanCloudPtr cell_without_dynamic_points(const DynObjFilter& filter);

  // ---- Product check, run preparation and initial map ----------------------
  // Hands the run's queues and settings to the reader of product_type (0 K7,
  // 1 M2, 3 M4), lets it check (K7: split) the recording and prepares the
  // model's geometry. Unusable data log the model's message and clear its ok
  // flag, set source_error and stop_flag. Other types are left alone. Returns
  // product_type; never throws.
  std::int32_t check_product_data(std::string task_path);
  // Splits the K7 recording into temp_path (ends with a separator), points
  // the reader at its parts and takes over the IMU calibration rotation when
  // the recording carries a well-formed one. Returns the splitter's code:
  // 100 or more usable, -1 damaged, 51 missing, other values not K7 data.
  std::int64_t decode_source_data(K7_data_wrapper& reader, const std::string& recording_path,
                                  const std::string& temp_path);
  // The mapping thread's preparation, once the first scan is queued: pose
  // graph, map-cell cache, extrinsics, filter set-up, range limits, control
  // points, the three base-time files, GNSS buffer, loop store and voxel map.
  // False exactly when control points are enabled and the mark file could
  // not be read. The filters get 400 ms to settle after their set-up.
  bool prepare_run();
  // The same with another settling pause.
  bool prepare_run(std::chrono::milliseconds filter_settle_pause);
  // Seeds the voxel map from motor_init_cloud_down turned so that the mean
  // of the first 100 queued IMU accelerations points against params' gravity;
  // sets gravity_init_done_flag once init_map_size points are gathered.
  void build_initial_map_gravity_aligned();
  // Gathers the current scan (M4: plus the plane-check cloud) in world
  // coordinates until init_map_size points are there, then builds the voxel
  // map and sets init_map_ready_flag.
  void build_initial_map();

  // ---- Steps of the mapping loop (Auto_saveMap) ------------------------------
  // What the scan step left for the rest of the cycle: a scan ready for the
  // filters, a cycle to start again at once, or no complete scan yet.
  enum class ScanStep { filter,
                        next_cycle,
                        no_scan };
  // Takes the oldest buffered scan through acceptance, the IMU stage and the
  // down-sampling, with the sampler settings the loop keeps between cycles
  // (adaptive sampling changes them for later cycles). A scan that starts
  // before the previous one or lasts more than 0.2 s is dropped.
  virtual ScanStep run_scan_acceptance(EntropySampler::Settings& sampler_settings);
  // The reduction of undistorted_scan by product type and settings into a new
  // cloud; writes the diagnostic segment of the sampled paths.
  ScanCloudPtr reduce_accepted_scan(EntropySampler::Settings& sampler_settings);
  // Turns the reduced scan into the filter's input: the Estimator's scan_body
  // (thinned, time-sorted, dynamic points removed), its time_groups and
  // scan_point_count; sorts undistorted_scan and sizes world_scan.
  void prepare_filter_input(const ScanCloudPtr& reduced);
  // Reduction of the M2/M4 default path into out, then its diagnostic segment.
  void reduce_scan_m2m4(const ScanCloudPtr& out);
  // Filter mode 2 by the key-frame count n; with many key frames and a small
  // input, out becomes the input itself.
  void ring_spacing_filter(const ScanCloudPtr& in, ScanCloudPtr& out, std::size_t n);
  // Under buffer_mutex: while time is later than imu_next's (or there is no
  // imu_next yet) and a sample is queued, imu_last = imu_next and imu_next =
  // the oldest queued sample, which leaves the queue.
  void advance_imu_cursor(double time);
  // One such step without the time test (buffer_mutex held by the caller);
  // false, cursor unchanged, when no sample is queued.
  bool step_imu_cursor_locked();
  // Filters the accepted scan and hands it on; false when the scan was
  // rejected and the filters restored. For now nothing is filtered (true).
  virtual bool run_filter_pass();
  // GNSS fixes before the next IMU sample into the output filter; stale
  // fixes, fixes more than 5 ms from that sample and fixes the aligner cannot
  // convert are dropped (the last two end the step). buffer_mutex held.
  void run_gnss_step_locked();
  // Everything after the groups of a filtered scan: attitude record, jump
  // rejection (false, filters restored from their backups), result line, map
  // cell, hand-offs and back-end steps.
  bool finish_filtered_scan();
  // Back-end factor step of a filtered scan (mapping thread): pose P of the
  // body, the scan's registered points in the world frame (consumed) and the
  // caller's flag (unused). Makes the scan a pose-graph vertex, records still
  // events, decides whether it is a key frame; a key frame gets the GNSS,
  // loop and hand factors, an optimisation, the optimised pose fed back into
  // the odometry filter and (with loop closure on) the hand-off of its submap
  // to the loop thread. Every scan extends the pose lists by one entry, under
  // pose_lists_mutex.
  virtual void add_constraint_factors(const Eigen::Matrix4d& pose, ScanCloudPtr scan_world, int flag);
  // Adds the Estimator's world-frame scan to its voxel map: points without a
  // near map point, or whose nearest one lies far from their voxel centre,
  // always; the others only when no near point lies in their voxel box.
  virtual void add_scan_to_map();
  // Moves the loop pairs found by the loop-closure thread into the pose
  // graph, in order; counts one loop per flush that added pairs.
  virtual void flush_loop_pairs();
  // Levels the frame's pose by the gravity the first 200 samples measured
  // while standing still (a rotation prior); fewer samples add nothing.
  virtual void add_gravity_factor(std::uint64_t frame_index, const std::deque<ImuSample>& imu_samples);
  // When the graph changed: rewrites the pose lists from the optimised
  // vertices, queues the live-view corrections of the shown chunks, rebuilds
  // the voxel map at most once per interval, clears pose_graph_dirty_flag and
  // gnss_factor_added_flag. The pose lists are rewritten under pose_lists_mutex.
  virtual void reconstruct_map();
  // GNSS factor of the key frame being processed at scan_time (LiDAR clock);
  // each early exit is logged and changes nothing.
  void add_gps_factor(double scan_time);
  // Position prior of hand entry k: the frame "hand_id"[k] pinned at its
  // current position plus the entry's offsets.
  void add_hand_factor(std::size_t k);
  // Clears the voxel map and refills it from the map cells of the frames
  // (vehicleMode) or key frames near the newest pose, under their poses.
  void rebuild_voxel_map();
  // Positions in the searched pose list (lidar_poses with vehicleMode, else
  // lidar_key_poses) of at most max_count poses within radius of pose's
  // translation, the nearest first.
  std::vector<std::uint64_t> find_near_key_frames(const Eigen::Matrix4d& pose, double radius, int max_count) const;
  // Writes the run's map outputs; may throw (the loop reports it as
  // insufficient memory). A cancel from the host ends it between its stages,
  // before the next file is written.
  virtual void save_map();
  // Whether the host has asked to cancel; sets cancel_flag (logged once) when so.
  bool save_cancelled();
  // The first result file map saving could not write, with the system's
  // reason ("<path>: No space left on device"); empty while every write
  // succeeded. A job with such a failure does not end as "finish".
  std::string output_write_error;
  // Logs that path could not be written and why (errno as the failed write
  // left it) and keeps the first such failure in output_write_error.
  void note_write_failure(const std::string& what, const std::string& path);

  // ---- Map output ------------------------------------------------------------
  // What the map pass leaves for the map LAS writer.
  struct SavedMap {
    pcl::PointCloud<PointXYZRGBTime>::Ptr full_map{new pcl::PointCloud<PointXYZRGBTime>};  // coloured, in memory
    ColoredSpillQueue spill;                                                               // coloured chunks already on disk, in map order
    Eigen::Vector3d max_corner{-999999.0, -999999.0, -999999.0};
    Eigen::Vector3d min_corner{999999.0, 999999.0, 999999.0};
    std::chrono::steady_clock::time_point filter_start = std::chrono::steady_clock::now();  // start of the map pass
  };
  // Lays out the cells along the longer axis of the trajectory's extent
  // (along_x: the x axis), slam_max_dis of room on both ends.
  void Global_feature_chunking(const pcl::PointCloud<pcl::PointXYZI>& trajectory,
                               std::vector<MapCloudCell>& cells, MapCellInfo& info, bool& along_x);
  // Sorts every frame's points into the cells of the trajectory's layout,
  // then filters and colours the cells into out (spilling to disk while
  // memory is short). Reads the corrected lidar_poses; progress 13 to 96.
  void build_saved_map(const pcl::PointCloud<pcl::PointXYZI>& trajectory, SavedMap& out);
  // Sorts the points of frames 0 .. m - 2 (m = entries of poses), posed by
  // lidar_poses and inside the slam_min_dis .. slam_max_dis range, into the
  // cells; queues each frame's page file for deletion. While memory is short
  // (checked every 1500 frames with points) or the sorted points exceed their
  // budget, big cell clouds are spilled to the temp folder. Progress 15 to 35.
  void sort_frames_into_cells(std::vector<MapCloudCell>& cells, const MapCellInfo& info, bool along_x,
                              MapHeightRange& heights);
  // Consumes the cells into out: unfiltered without setFilterFlag, otherwise
  // filtered as one piece (at most 2000 frames, or fewer than three cells) or
  // in overlapping windows of three cells. Progress 37 to 95.
  void run_map_pass(std::vector<MapCloudCell>& cells, const MapCellInfo& info, bool along_x,
                    const MapHeightRange& heights, std::size_t frame_count, SavedMap& out);
  // Queues a file name of the temp folder for the clean-up thread through
  // queue_pcd_delete. After one name was given up on during a map build, later
  // names are tried once without waiting, so a stalled clean-up thread cannot
  // hold map saving for the whole bound per file.
  bool queue_map_file_delete(const std::string& name);
  bool map_delete_queue_stalled = false;         // reset by build_saved_map
  std::vector<std::int32_t> excluded_time_tags;  // time tags the map colouring leaves out
  // project_save_path + project_name + ".MARK.txt".
  std::string mark_txt_path() const;
  // Writes the result container project_save_path + project_name + ".qldata".
  void saveQldata();
  // Last loop search between the first and the last key frames of the run
  // (head and tail submaps of 2 near_key_frame_num + 1 key frames): by
  // descriptors, else by registration from three yaw guesses; a loop that
  // passes the consistency and overlap checks is appended to the pending
  // lists. Runs on the mapping thread after the loop-closure thread ended.
  virtual void detect_head_tail_loop();

  // ---- Flags and counters -------------------------------------------------
  // Sets stop_flag and wakes every wait of the job's threads.
  void raise_stop();
  // Wakes every wait of the job's threads (run_signal and the loop hand-off),
  // after a flag they look at has changed; no lock of the run may be held.
  void wake_waiters();
  std::atomic<bool> first_scan_flag{true};
  std::atomic<bool> reset_flag{false};
  std::int32_t status_round_count = 0;      // progress writer only
  std::atomic<bool> stop_flag{false};       // goes true once, never back; set through raise_stop
  std::int32_t last_percent_written = 111;  // progress writer only
  std::atomic<std::int32_t> progress_percent{0};
  std::atomic<std::int32_t> product_type{1};  // 0 K7, 1 M2, 3 M4
  std::atomic<bool> m2_ok_flag{true};
  std::atomic<bool> k7_ok_flag{true};
  std::atomic<bool> m4_ok_flag{true};
  std::atomic<bool> source_error{false};  // set by the product check on a failed source check
  std::atomic<bool> prepare_ok_flag{true};
  std::atomic<bool> insufficient_memory_flag{false};
  std::atomic<bool> cancel_flag{false};
  std::atomic<bool> loop_thread_run_flag{true};
  std::atomic<bool> loop_thread_done_flag{false};
  std::atomic<bool> m4_plane_found_flag{false};
  std::atomic<bool> m4_plane_check_pending_flag{true};
  std::atomic<bool> init_map_ready_flag{false};
  std::atomic<bool> gravity_init_done_flag{false};
  std::chrono::steady_clock::time_point run_start_time = std::chrono::steady_clock::now();

  // ---- Scalars of the mapping loop and the result container --------------
  std::int32_t next_hand_index = 0;
  double group_time = 0.0;
  double cov_predict_time = 0.0;
  double input_predict_time = 0.0;
  double state_predict_time = 0.0;
  std::int32_t scan_point_count = 0;
  bool pose_graph_dirty_flag = false;
  bool gnss_factor_added_flag = false;
  double last_scan_start = 0.0;
  bool gnss_usage_flag = false;
  double gnss_init_fusion_time = 0.0;
  std::int32_t gnss_fusion_num = 0;
  bool mark_usage_flag = false;
  Eigen::Matrix4d mark_transform = Eigen::Matrix4d::Identity();
  std::vector<std::int32_t> mark_indices;
  bool loop_usage_flag = false;
  std::int32_t loop_count = 0;
  double last_loop_time = 0.0;  // key time of the last accepted loop (loop closure)

  // ---- Paths and streams (filled from the task file) ---------------------
  std::string project_name;
  std::string project_save_path;  // prefix, ends with a separator
  std::string project_temp_path;  // prefix, ends with a separator; root of the clean-up deletions
  std::string recording_path;
  std::string log_dir;  // ends with "/"
  std::string las_path;
  std::string trajectory_las_path;
  std::string trajectory_txt_path;
  std::string calib_params_path;
  std::ofstream trajectory_txt_stream;
  std::ofstream basetime_stream;
  std::ofstream time_record_stream;

  // ---- Sensor hand-off (buffer_mutex) -------------------------------------
  std::deque<ScanCloudPtr> lidar_scan_queue;  // pre-processed scans, oldest first
  std::deque<double> scan_time_queue;         // start time of each queued scan
  std::deque<std::shared_ptr<ImuSample>> imu_queue;
  std::deque<MarkInfo> mark_queue;  // motor records of the M2 reader (text, time, angle in degrees)
  std::deque<GpsData> gnss_queue;   // GNSS fixes, oldest first
  double last_lidar_time = -1.0;    // -1: no scan yet
  double last_imu_time = -1.0;      // -1: no IMU sample yet
  double first_lidar_time = 0.0;
  // Scans taken off the queue without processing because no IMU sample
  // covers their end (mapping thread).
  std::uint64_t scans_beyond_imu = 0;
  mutable std::mutex buffer_mutex;

  // ---- Measurement synchronisation (mapping thread) -----------------------
  // Takes the oldest queued scan into meas with its end time and, while the
  // IMU stage needs them, the IMU samples up to that time; true when meas holds
  // a scan for the IMU stage, false when nothing is ready or the scan was dropped.
  bool sync_measurement(SyncedMeasurement& meas);
  // Removes the oldest queued scan unprocessed, counted in scans_beyond_imu:
  // the end of data, where no IMU sample is left to cover it.
  void drop_oldest_scan_beyond_imu();
  double last_imu_time_locked() const;
  SyncedMeasurement synced_measurement;
  double scan_end_time = 0.0;
  bool scan_taken = false;
  ImuSample imu_prev_sample;
  ImuSample imu_latest_sample;
  ImuSample imu_carry_sample;
  std::shared_ptr<ImuSample> imu_last;
  std::shared_ptr<ImuSample> imu_next;
  bool first_lidar_flag = true;
  // Profile switches copied after the profile is loaded.
  bool imu_en = true;
  bool use_imu_as_input = false;
  bool prop_at_freq_of_imu = false;

  // ---- Mapping state --------------------------------------------------------
  ParamServer params;
  GnssProcess gnss_process;
  GpsData last_gnss_record{};
  std::int32_t last_gnss_frame_count = 0;
  PoseList poses;            // pose of every processed scan (frame)
  PoseList lidar_poses;      // LiDAR-frame pose of every frame
  PoseList lidar_key_poses;  // LiDAR poses of the key frames
  PoseList lidar_poses_raw;  // poses before loop correction, read by the preview
  std::vector<std::int32_t> key_frame_indices;
  std::vector<double> key_pose_times;
  std::deque<KeyCloudPtr> key_frame_clouds;  // most recent key-frame clouds, map coordinates
  std::vector<std::pair<int, int>> pending_loop_pairs;
  PoseList pending_loop_poses;
  std::vector<double> pending_loop_scores;
  std::vector<std::pair<int, int>> loop_pairs;
  std::deque<int> loop_frame_queue;
  std::deque<KeyCloudPtr> loop_submap_queue;
  // Lock-step of the loop search with the mapping thread (loop_queue_mutex,
  // loop_queue_cv): frames handed over, frames whose pose lists the loop
  // thread has copied, and frames it has finished. The mapping thread waits
  // for the copy after each hand-over and for the finish before it applies
  // loop pairs at the next key frame, so which pairs join the graph at which
  // key frame depends on the data alone, never on thread timing.
  std::uint64_t loop_frames_handed = 0;
  std::uint64_t loop_frames_taken = 0;
  std::uint64_t loop_frames_done = 0;
  std::condition_variable loop_queue_cv;
  // After an accepted loop the next few key frames are only stored; kept
  // from frame to frame (loop thread only).
  bool loop_recently_accepted = false;
  int loop_frames_skipped = 0;
  // Waits (mapping thread) until the loop thread has finished every handed
  // frame, or has ended.
  void wait_for_loop_search();
  std::unique_ptr<PoseGraph> pose_graph;                 // made by the run preparation
  std::unique_ptr<LoopDescriptorDb> loop_descriptor_db;  // null until the run preparation
  pcl::VoxelGrid<pcl::PointXYZINormal> voxel_filter_a;   // thins each scan
  pcl::VoxelGrid<pcl::PointXYZINormal> voxel_filter_b;
  pcl::VoxelGrid<pcl::PointXYZINormal> voxel_filter_c;  // map rebuild
  pcl::KdTreeFLANN<pcl::PointXYZ> kdtree{true};
  // Work clouds, re-created by init_run_objects.
  ScanCloudPtr undistorted_scan;
  ScanCloudPtr world_scan;
  ScanCloudPtr motor_init_cloud;
  ScanCloudPtr motor_init_cloud_down;
  ScanCloudPtr scan_body_aux;
  ScanCloudPtr init_feats_world;
  ScanCloudPtr m4_plane_cloud;  // null until the M4 plane check
  pcl::PointCloud<PointXYZIK>::Ptr trajectory_cloud;
  std::vector<std::int32_t> key_frame_point_counts;
  std::array<std::int32_t, 2> frame_stats{};
  std::vector<std::array<std::int32_t, 2>> frame_stats_list;
  Eigen::Matrix3d filter_attitude = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d imu_attitude_correction = Eigen::Matrix3d::Identity();
  std::deque<MarkInfo> motor_queue;
  double motor_angle_sum = 0.0;
  // The (cursor, buffered scans) last logged while the motor sweep waits for
  // scans: the wait logs its line when these change, not on every pass.
  std::int32_t sweep_wait_logged_cursor = -1;
  std::size_t sweep_wait_logged_scans = 0;
  Eigen::Vector3d extrinsic_t = Eigen::Vector3d::Zero();
  Eigen::Matrix3d extrinsic_rot = Eigen::Matrix3d::Identity();
  ScanPose dyn_scan_pose;
  // Live preview: pose corrections after loop closure (key-frame index to pose).
  std::vector<std::shared_ptr<std::map<int, Eigen::Matrix4d>>> live_view_corrections;
  std::size_t pose_updates_sent = 0;  // corrections already sent by the preview
  std::vector<int> preview_key_indices;
  std::vector<int> live_view_chunk_frames;
  double last_loop_rebuild_time = 0.0;
  double last_gnss_rebuild_time = 0.0;
  std::vector<KeyCloudPtr> pending_scan_clouds;  // down-sampled scans since the last key frame
  std::int32_t frames_since_key_frame = 0;
  std::deque<Eigen::Vector3d> still_position_window;
  Eigen::Vector3d still_position_mean = Eigen::Vector3d::Zero();
  Eigen::Vector3d last_still_position = Eigen::Vector3d::Zero();
  mutable std::mutex loop_queue_mutex;
  mutable std::mutex loop_pairs_mutex;
  mutable std::mutex pose_lists_mutex;

  // ---- Queues towards the dynamic-object and clean-up threads ------------
  std::deque<Eigen::Matrix3d> dyn_pose_queue;      // sensor-to-world rotations
  std::deque<Eigen::Vector3d> dyn_position_queue;  // positions
  std::deque<double> dyn_time_queue;               // frame times
  std::deque<ScanCloudPtr> dyn_cloud_queue;        // frame clouds, sensor frame
  std::deque<std::int64_t> dyn_cell_queue;         // map-cell indices
  mutable std::mutex dyn_queue_mutex;
  pcl::PointCloud<pcl::PointXYZINormal> dyn_points;
  mutable std::mutex dyn_points_mutex;
  std::shared_ptr<DynObjFilter> dyn_obj_filter;
  BoundedQueue delete_pcd_queue{1001};
  std::atomic<bool> pcd_cleanup_ended{false};  // set when delete_pcd_thread returns
  std::atomic<bool> dyn_thread_ended{false};   // set by the job entry when dyn_thread has returned
  std::ofstream lidar_frame_info_stream;
  std::ofstream match_result_stream;

  // ---- Per-model readers and auxiliary objects ------------------------------
  std::unique_ptr<M2_data_wrapper> m2_wrapper;
  std::unique_ptr<M4_data_wrapper> m4_wrapper;
  std::unique_ptr<K7_data_wrapper> k7_wrapper;
  std::unique_ptr<Control_Point> control_point;
  std::shared_ptr<Preprocess> preprocess;

 private:
  struct RetiredReaders;

  std::atomic<int> running_reader_threads_{0};
  std::mutex retired_mutex_;
  std::vector<std::unique_ptr<RetiredReaders>> retired_;
};

// Filter mode 1: every fifth point of in (index 0, 5, ...) into out; while
// fewer than two key frames exist (n < 2), only those nearer than 10 m.
WEMBO_REFINE_EXPORT void select_every_fifth(const MappingProcess::ScanCloudPtr& in,
                                            const MappingProcess::ScanCloudPtr& out, std::size_t n);

// Range gate of the first scans: the points of in farther than 2 m and nearer
// than the larger of in's mean range and 10 m, in order, into out.
WEMBO_REFINE_EXPORT void gate_by_mean_range(const pcl::PointCloud<pcl::PointXYZINormal>& in,
                                            pcl::PointCloud<pcl::PointXYZINormal>& out);

// Adds the corrected positions of the control points to the run's pose graph
// as position priors (printing each with the frame's current position) and
// empties corrections (its storage released); marks the graph for another
// optimisation.
WEMBO_REFINE_EXPORT void print_transform_list(MappingProcess& run, std::vector<MarkPoseConstraint>& corrections);
