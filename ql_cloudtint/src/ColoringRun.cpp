// The colouring job: inputs and up-front checks, frame matching and poses,
// refinement, frame preparation, the two colouring passes and the outputs, in
// that order. Every failure is a ColoringRunFailure carrying its result code;
// the entry maps anything else to code 4 and lets nothing escape.
#include "ql_cloudtint/ColoringRun.h"

#include <omp.h>
#include <yaml-cpp/yaml.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "CameraCalibration.h"
#include "CameraSubPackRebuild.h"
#include "ColoringConfig.h"
#include "ColoringInputLists.h"
#include "ColoringPasses.h"
#include "ColoringRunSteps.h"
#include "ColoringTaskFile.h"
#include "ExtrinsicRefinement.h"
#include "FramePoseAlignment.h"
#include "FramePreparation.h"
#include "FrameReader.h"
#include "MotorRotation.h"
#include "QldataFileIo.h"
#include "ZeroInitMatchRecord.h"
#include "common/Utf8Path.h"
#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/DetectionModels.h"
#include "ql_cloudtint/Insv2Mp4.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "qldata_codec/Tra_match_mat_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_codec/Video_info_qldata_pack.h"

namespace cloudtint {
namespace {

namespace fs = std::filesystem;

// Largest distance between the video's end and the trajectory's end, seconds.
constexpr double kMaxEndGap = 10.0;
// Frame interval of the panorama matches.
constexpr std::int32_t kPanoramaInterval = 5;
// Thread count of the frame preparation and the parallel loops after it.
constexpr int kThreadsMotor = 5;
// Applies when the container has no motor record; runColoring picks one of the two counts just
// before prepareFrames.
constexpr int kThreads = 6;

// Appends no line end, so callers put "\n" into the text themselves.
void debugLine(const std::string& text) { ql::platform::win::OutputDebugStringA(text.c_str()); }

// Being noreturn, it lets a caller use a pointer or value straight after the check that guards it,
// without an else branch.
[[noreturn]] void fail(std::int32_t code, const std::string& why) { throw ColoringRunFailure(code, why); }

// The task file can mark an unused path with the word null as well as with an empty text. The
// comparison is exact, so "NULL" would be taken for a path.
bool absentPath(const std::string& text) { return text.empty() || text == "null"; }

// The sub-pack of `type` when it has the expected class, else null.
template <typename Pack>
Pack* subPack(const Qldata_pack& pack, QLDATA_SUB_FILE_TYPE type) {
  // A dynamic_cast of a null pointer gives null too, so an absent sub-pack and one of another
  // class look the same to the caller and need a single test.
  return dynamic_cast<Pack*>(pack.get_sub_data_ptr_by_type(type));
}

// The typed parameters the run reads; a missing key or a value of another type
// is an unusable parameter file.
struct RunParameters {
  bool fisheye = false;
  // When this is set, readParameters returns early and the fields below keep their defaults.
  bool wideAngle = false;
  // Read from the parameters for a fisheye camera only; a panorama run keeps the default of 5.
  std::int32_t interval = kPanoramaInterval;
  Eigen::Vector3d cropIndoor = Eigen::Vector3d::Zero();
  Eigen::Vector3d cropOutdoor = Eigen::Vector3d::Zero();
  bool dynamicMatch = false;
  // Stays empty unless the camera is a fisheye.
  std::string fisheyePoseFolder;
};

// The prefix selects three keys of the K7 section: "crop_range_indoor" reads crop_range_indoor_x,
// crop_range_indoor_y and crop_range_indoor_z.
Eigen::Vector3d readCrop(const YAML::Node& config, const char* prefix) {
  const std::string p = prefix;
  return {readConfigDouble(config, "K7", p + "_x"), readConfigDouble(config, "K7", p + "_y"),
          readConfigDouble(config, "K7", p + "_z")};
}

// Reads the keys in an order that depends on the camera type, so a key that belongs to another
// type may be absent. An exception from a read becomes kColoringBadTask, with the reader's own
// message appended.
RunParameters readParameters(const YAML::Node& config) {
  RunParameters p;
  try {
    p.fisheye = readConfigInt32(config, "Image", "use_fish_eye") != 0;
    p.wideAngle = readConfigBool(config, "Image", "use_wideangle");
    if (p.wideAngle) return p;  // the conversion reads its own keys
    if (p.fisheye) {
      p.interval = readConfigInt32(config, "Coloring", "coloring_interval");
      p.fisheyePoseFolder = readConfigText(config, "Image", "fish_eye_pose_save_path");
    }
    p.cropIndoor = readCrop(config, "crop_range_indoor");
    p.cropOutdoor = readCrop(config, "crop_range_outdoor");
    p.dynamicMatch = readConfigInt32(config, "DynamicMatch", "use_dynamic_match") != 0;
  } catch (const std::exception& e) {
    fail(kColoringBadTask, std::string("colouring parameters unusable: ") + e.what());
  }
  // An interval of 0 or below is refused here, before it reaches the frame matching; 1 is the
  // smallest accepted value.
  if (p.interval < 1) fail(kColoringBadTask, "colouring parameters: coloring_interval below 1");
  return p;
}

// The task's paths in wide form.
struct TaskPaths {
  // widePaths fills these members by position. They all have the same type, so a changed order
  // here compiles without complaint and sends the paths to the wrong members; change both places
  // together.
  std::wstring las, container, video, calibration, save, lens1, lens2, temp;
};

TaskPaths widePaths(const ColoringTask& task) {
  return {widePath(task.lasPath, "lasPath"), widePath(task.qlInfoPath, "qlInfoPath"),
          widePath(task.videoPath, "videoPath"), widePath(task.caliYamlPath, "caliYamlPath"),
          widePath(task.savePath, "savePath"), widePath(task.insvPath1, "insvPath1"),
          widePath(task.insvPath2, "insvPath2"), widePath(task.tempPath, "tempPath")};
}

// What can be told before any work: the container is there, the work folder
// exists and may be emptied, the output has a folder to go to, the cloud is
// there.
void checkTaskFolders(const ColoringTask& task, const TaskPaths& paths) {
  // The error_code overloads keep a failed query from throwing: a path that cannot be examined
  // gives false from the tests below and ends in the same failure as one that does not exist.
  std::error_code ec;
  const fs::path container = ql::common::pathFromWide(paths.container);
  if (task.qlInfoPath.empty() || !fs::is_regular_file(container, ec))
    fail(kColoringBadContainer, "no container file at \"" + task.qlInfoPath + "\"");

  const fs::path temp = ql::common::pathFromWide(paths.temp);
  if (task.tempPath.empty() || !fs::is_directory(temp, ec))
    fail(kColoringBadTask, "the work folder \"" + task.tempPath + "\" does not exist");
  // The work folder is emptied before the container is written: it must hold
  // none of the inputs, the output or the parameters of the working folder.
  std::vector<fs::path> kept{ql::common::pathFromWide(paths.las), container, ql::common::pathFromWide(paths.save)};
  // The working folder is left out of the list when it cannot be determined, rather than adding an
  // empty path.
  const fs::path working = fs::current_path(ec);
  if (!ec) kept.push_back(working);
  // These four paths are optional in the task. Entries that are empty or "null" are skipped, so
  // that the word null is not checked as if it were a file name.
  for (const std::string* text : {&task.videoPath, &task.caliYamlPath, &task.insvPath1, &task.insvPath2})
    if (!absentPath(*text)) kept.push_back(ql::common::pathFromUtf8(*text));
  if (!isSafeWorkFolder(temp, kept))
    fail(kColoringBadTask, "the work folder \"" + task.tempPath + "\" holds an input or the output");

  // A bare name such as "out.las" has no parent of its own, so it is made absolute first and its
  // folder becomes the working folder. A path ending in a separator has an empty file name and is
  // refused. The condition tests ec from fs::absolute before is_directory reuses the variable.
  const fs::path save = ql::common::pathFromWide(paths.save);
  const fs::path saveFolder = fs::absolute(save, ec).parent_path();
  if (task.savePath.empty() || save.filename().empty() || ec || !fs::is_directory(saveFolder, ec))
    fail(kColoringBadTask, "no folder for the output \"" + task.savePath + "\"");
  if (task.lasPath.empty() || !fs::is_regular_file(ql::common::pathFromWide(paths.las), ec))
    fail(kColoringBadTask, "no LAS cloud at \"" + task.lasPath + "\"");
}

// The sub-packs the run reads, tested for their class.
struct ContainerParts {
  // Optional. A non-null pointer is what switches the run to motor mode.
  Loop_markinfo_qldata_pack* motorRows = nullptr;
  Slam_status_yaml_qldata_pack* status = nullptr;
  Video_info_qldata_pack* videoInfo = nullptr;
  // Optional. Only its presence is used: it turns on alignment mode.
  Rtk_qldata_pack* rtk = nullptr;
  Trajectory_info_qldata_pack* trajectory = nullptr;
  // Optional. Its presence turns on alignment mode, while its matrix is applied only if the status
  // does not say that the coordinates are already converted.
  Tra_match_mat_qldata_pack* alignment = nullptr;
};

// Collects the pointers first and then refuses a container that lacks a required part, so the
// callers dereference trajectory, videoInfo and status without testing them. The motor, RTK and
// alignment pointers may still be null.
ContainerParts containerParts(const Qldata_pack& pack) {
  ContainerParts c;
  c.motorRows = subPack<Loop_markinfo_qldata_pack>(pack, QLDATA_LOOP_MARKINFO);
  c.status = subPack<Slam_status_yaml_qldata_pack>(pack, QLDATA_SLAM_STATUS_YAML);
  c.videoInfo = subPack<Video_info_qldata_pack>(pack, QLDATA_VIDEO_INFO);
  c.rtk = subPack<Rtk_qldata_pack>(pack, QLDATA_RTK);
  c.trajectory = subPack<Trajectory_info_qldata_pack>(pack, QLDATA_TRAJECTORY_INFO);
  c.alignment = subPack<Tra_match_mat_qldata_pack>(pack, QLDATA_TRA_MATCH_MAT);
  // Without these the run has no poses, no video time, no calibration node,
  // and the new container could not be written.
  if (!subPack<Basetime_qldata_pack>(pack, QLDATA_BASETIME)) fail(kColoringBadContainer, "container without basetime");
  if (!c.trajectory || c.trajectory->dq_trajectory_info_data.empty())
    fail(kColoringBadContainer, "container without trajectory poses");
  if (!c.videoInfo) fail(kColoringBadContainer, "container without video information");
  if (!c.status) fail(kColoringBadContainer, "container without device status");
  // No motor record at all is accepted, but an empty one is not: the pointer alone selects motor
  // mode, and there would be no rows to interpolate from.
  if (c.motorRows && c.motorRows->dq_loop_markinfo_data.empty())
    fail(kColoringBadContainer, "container with an empty motor record");
  return c;
}

// The video to colour from: the fisheye video with the lens calibration, the
// given panorama, or one stitched from the lens files.
std::wstring chooseVideo(const ColoringTask& task, const TaskPaths& paths, bool fisheye, cameraIntrinsics& intrinsics) {
  // The calibration is read from the larger of the two lens files. With sizes of 1 GB and 3 GB the
  // names are swapped and the 3 GB file is parsed; with equal sizes, or when either size cannot be
  // read, the task's order stands.
  if (fisheye) {
    std::wstring first = paths.lens1, second = paths.lens2;
    std::error_code e1, e2;
    const auto size1 = fs::file_size(ql::common::pathFromWide(first), e1);
    const auto size2 = fs::file_size(ql::common::pathFromWide(second), e2);
    if (!e1 && !e2 && size1 < size2) {
      std::swap(first, second);
      debugLine("insv文件顺序反转\n");
    }
    try {
      // intrinsics is written on the fisheye path only; a panorama run leaves it as the caller set
      // it up.
      intrinsics = Insv2Mp4::getCameraDistort(Insv2Mp4::parsingInsvFile(first));
    } catch (const std::exception& e) {
      fail(kColoringNoCalibration, std::string("no lens calibration in the first lens file: ") + e.what());
    }
    return paths.video;
  }
  // A given panorama takes precedence, and the lens files are then not looked at. Stitching needs
  // both of them.
  if (!absentPath(task.videoPath)) return paths.video;
  if (absentPath(task.insvPath1) || absentPath(task.insvPath2))
    fail(kColoringVideoProblem, "neither a panorama video nor two lens files");
  int adapter = 0;
  const bool nvidia = Insv2Mp4::isNVIDIA(adapter);
  std::wstring stitched;
  // A result other than zero means failure; on success the path to colour from is the one left in
  // stitched.
  if (Insv2Mp4::insv2mp4({paths.lens1, paths.lens2}, nvidia, adapter, true, stitched))
    fail(kColoringVideoProblem, "the lens files could not be stitched");
  return stitched;
}

// The calibration list: six values, plus COLD and ROWD for a fisheye camera.
CalibrationList findCalibration(const ContainerParts& parts, const TaskPaths& paths, bool fisheye) {
  // A fisheye run goes straight to the calibration file. A panorama run prefers the camera node of
  // the device status and falls back to the file only when that gives no value at all: a node with
  // 3 values is not completed from the file but refused.
  CalibrationList values;
  if (!fisheye) values = readCameraNodeCalibration(*parts.status);
  if (values.empty()) values = readCalibrationYaml(paths.calibration);
  if (values.size() < 6) fail(kColoringNoCalibration, "no camera calibration");
  if (fisheye && values.size() < 8) fail(kColoringNoCalibration, "fisheye calibration without COLD and ROWD");
  return values;
}

// Tells whether the stored poses already lie in the large coordinate system. A post_proc map
// without the key counts as false; a value that does not read as a bool ends the run with
// kColoringBadContainer.
bool bigCoordinateFlag(const Slam_status_yaml_qldata_pack& status) {
  try {
    const YAML::Node flag = status.node["post_proc"]["already_convert_to_big_coord"];
    return flag.IsDefined() && flag.as<bool>();
  } catch (const YAML::Exception& e) {
    fail(kColoringBadContainer, std::string("status post_proc/already_convert_to_big_coord unusable: ") + e.what());
  }
}

// One matching of video frames to trajectory poses. The lists run in parallel, so entry i of each
// belongs to the same frame, and a step that drops entries must do so in all of them.
// motorRotations is filled in motor mode only.
struct Match {
  PoseIndexList poseIndices;
  FrameNumberList frames;
  FramePoseList poses;
  std::vector<Quaternion4> motorRotations;
};

// Orientation (x, y, z, w) of a trajectory entry (t, x, y, z, qw, qx, qy, qz).
Quaternion4 orientationOf(const std::vector<double>& entry) {
  // The scalar part moves from index 4 to the end. The at() calls throw std::out_of_range for an
  // entry with fewer than eight values.
  return {entry.at(5), entry.at(6), entry.at(7), entry.at(4)};
}

// Used while another failure is about to be reported, so an error here, or a file that was never
// created, is ignored in order not to hide the first one.
void removeQuietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Writes the new container and the coloured cloud; removes the container
// again when either write fails, so a failed run leaves neither.
void writeOutputs(const Qldata_pack& loaded, const Cam_ini_qldata_pack& camera, const std::vector<ColoringPoint>& cloud,
                  const TaskPaths& paths) {
  // The camera sub-pack is added to a copy, so the loaded container stays as it was read.
  Qldata_pack copy(loaded);
  copy.readd_sub_data_by_copy(&camera);
  const fs::path container = qldataPathForLas(paths.save);
  std::string error;
  bool written = false;
  // An exception and a plain false result lead to the same cleanup below; only the exception adds
  // a text to the message.
  try {
    written = writeQldataFile(paths.save, paths.temp, &copy);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!written) {
    removeQuietly(container);
    fail(kColoringWriteFailed, "container not written " + error);
  }
  bool saved = false;
  try {
    // The cloud is written only once the container exists, which is why the failure branch below
    // has a container to remove.
    saved = coloredLasWriter()(cloud, paths.save, &error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!saved) {
    removeQuietly(container);
    fail(kColoringWriteFailed, "coloured cloud not written: " + error);
  }
}

// Runs the whole job in one sequence. Failures leave through fail(), so each step may rely on what
// the steps before it have checked.
std::int32_t runColoring(const std::wstring& taskPath) {
  // Inputs.
  ColoringTask task;
  if (!readColoringTask(taskPath, task)) fail(kColoringBadTask, "the task file gives no usable task");
  const TaskPaths paths = widePaths(task);
  checkTaskFolders(task, paths);

  Qldata_pack loaded;
  bool reloaded = false;
  // The container is read through a work folder beside it, which the job
  // must be able to make there.
  const std::string work_folder =
      (ql::common::pathFromWide(paths.container).parent_path() / "new_folder").u8string();
  try {
    // Has to stand before the std::exception handler, which would also match this type and lose
    // the mention of the work folder.
    reloaded = reloadQldataFile(paths.container, &loaded);
  } catch (const std::filesystem::filesystem_error& e) {
    fail(kColoringBadContainer, "container not loaded: its work folder " + work_folder +
                                    " (made beside the container) could not be made: " + e.code().message());
  } catch (const std::exception& e) {
    fail(kColoringBadContainer, std::string("container not loaded: ") + e.what());
  }
  // The parameters are loaded before the reload result is tested, so an unreadable parameter file
  // is reported ahead of a container whose work folder is in use.
  YAML::Node config;
  try {
    loadColoringConfig(config);
  } catch (const std::exception& e) {
    fail(kColoringBadTask, std::string("colouring parameters unreadable: ") + e.what());
  }
  if (!reloaded) fail(kColoringBadContainer, "container not loaded: its work folder " + work_folder + " is in use");
  // A container cut short would give a cloud coloured from part of its
  // frames and a container written back without the parts it lost.
  if (!loaded.reload_problem().empty()) fail(kColoringBadContainer, "container cut short: " + loaded.reload_problem());
  const RunParameters params = readParameters(config);
  const ContainerParts parts = containerParts(loaded);

  std::vector<ColoringPoint> cloud;
  std::string error;
  if (!loadColoringPoints(paths.las, cloud, &error)) fail(kColoringBadTask, "LAS cloud unreadable: " + error);
  if (cloud.empty()) fail(kColoringBadTask, "the LAS cloud holds no point");
  // White is the starting colour, and a point that no frame colours goes to the output with it.
  setAllPointColors(cloud, 255, 255, 255);

  ColoringCamera camera;
  // Must come before chooseVideo, which fills the intrinsics for a fisheye camera; clearing them
  // later would wipe the lens calibration.
  zero_init_match_record(camera.intrinsics);
  camera.fisheye = params.fisheye;
  // Frame records for checking the colouring against a known scene, on
  // request only: the folder the environment names (the work folder is
  // emptied before the container is written).
  if (const char* records = std::getenv("QLX_COLOUR_FRAME_RECORDS"); records && *records) {
    std::error_code ec;
    camera.frameRecords = ql::common::pathFromUtf8(records);
    fs::create_directories(camera.frameRecords, ec);
    // The records are an extra: if their folder cannot be made, the path is cleared, which turns
    // them off, and the colouring goes on.
    if (ec) {
      debugLine("frame records: cannot create " + std::string(records) + "\n");
      camera.frameRecords.clear();
    }
  }
  if (params.wideAngle) {
    convertWideAngleCloud(config);
    return kColoringVideoProblem;
  }
  const std::wstring video = chooseVideo(task, paths, params.fisheye, camera.intrinsics);

  // Entry 0 of the list supplies the time base, cut to whole seconds, while entry 1 supplies the
  // first pose further down.
  const TrajectoryList trajectory = buildTrajectoryList(*parts.trajectory);
  const auto baseSecond = static_cast<std::int32_t>(trajectory.at(0).at(0));
  const bool motorMode = parts.motorRows != nullptr;
  const bool alignmentMode = parts.rtk != nullptr || parts.alignment != nullptr;
  FrameMaskInputs masks;
  // Alignment mode outranks motor mode: a container with both kinds of record gives 2, one with
  // motor records alone 0, and one with neither 1.
  masks.deviceType = alignmentMode ? 2 : motorMode ? 0
                                                   : 1;
  if (callTargetDeductInit(masks.classNames, masks.nets, false) == 0)
    fail(kColoringBadContainer, "the detection networks could not be loaded");

  const CalibrationList calibration = findCalibration(parts, paths, params.fisheye);
  // findCalibration has made sure that a fisheye list has at least eight values. The casts drop
  // the fraction, so 12.9 becomes 12.
  if (params.fisheye)
    camera.calibrationOffsets = {static_cast<std::int32_t>(calibration[6]), static_cast<std::int32_t>(calibration[7])};

  // Milliseconds to seconds, relative to the base second. The subtraction is done in double before
  // the cast: a float near 345681 moves in steps of 1/32 s, while the small difference keeps far
  // finer steps. A start stamp of 345681500 with base 345678 gives 3.5.
  const float offset = static_cast<float>(getVideoStartStamp(*parts.videoInfo, motorMode) / 1000.0 - baseSecond);
  const std::string narrowVideo = Insv2Mp4::wstringToString(video);
  const std::int32_t frameCount = getVideoFrameCount(narrowVideo);
  if (frameCount == 0) fail(kColoringVideoProblem, "the video has no frames");
  // Counts 0.2 s per frame: 1500 frames with an offset of 3.5 end at 303.5. A trajectory ending at
  // 296 is then 7.5 s away and accepted, one ending at 293 is 10.5 s away and refused. The gap
  // counts in both directions.
  const float videoEnd = static_cast<float>(frameCount * 0.2 + offset);
  const double trajectoryEnd = trajectory.back().at(0);
  if (std::abs(videoEnd - trajectoryEnd) > kMaxEndGap)
    fail(kColoringVideoProblem,
         "the video ends " + std::to_string(videoEnd - trajectoryEnd) + " s away from the trajectory");

  // Frame matching and poses.
  Match a, b;
  // Match a feeds the refinement, the frame preparation and the first pass; match b feeds the
  // second pass. For a fisheye camera both use the configured interval. For a panorama, a is
  // matched in groups and then thinned by distance, while b stays unthinned.
  if (params.fisheye) {
    a.poses = matchFramesToPoses(trajectory, offset, frameCount, a.poseIndices, a.frames, params.interval);
    b.poses = matchFramesToPoses(trajectory, offset, frameCount, b.poseIndices, b.frames, params.interval);
  } else {
    a.poses = matchFramesToPosesGrouped(trajectory, offset, frameCount, a.poseIndices, a.frames, kPanoramaInterval);
    b.poses = matchFramesToPoses(trajectory, offset, frameCount, b.poseIndices, b.frames, kPanoramaInterval);
    filterFramesByDistance(trajectory, a.poses, a.poseIndices, a.frames);
  }
  // Stays the identity without motor records; otherwise the interpolation for match a sets it for
  // the refinement.
  Quaternion4 firstMotor{0.0, 0.0, 0.0, 1.0};
  if (motorMode) {
    // Follows the distance filter on purpose: the rotations are interpolated for the poses that
    // remain, so the two lists keep equal lengths.
    a.motorRotations =
        interpolateMotorRotations(trajectory, a.poses, *parts.motorRows, baseSecond, a.frames, firstMotor);
    try {
      camera.motorVersion = getMotorVersion(*parts.status);
    } catch (const std::exception& e) {
      fail(kColoringBadContainer, std::string("no usable motor_version: ") + e.what());
    }
    // Takes the first rotation of match b, which nothing reads; the refinement uses the one from
    // match a.
    Quaternion4 unused{0.0, 0.0, 0.0, 1.0};
    b.motorRotations = interpolateMotorRotations(trajectory, b.poses, *parts.motorRows, baseSecond, b.frames, unused);
  }
  camera.motorMode = motorMode;

  Eigen::Matrix4d alignment = Eigen::Matrix4d::Identity();
  // The matrix and the rotation are set together or both stay the identity. If only one changed,
  // the camera positions and viewing directions would refer to different coordinate systems.
  if (!bigCoordinateFlag(*parts.status) && parts.alignment) {
    buildAlignmentTransform(parts.alignment->rt_matrix, parts.alignment->slam_shift, alignment);
    const Eigen::Quaterniond q(Eigen::Matrix3d(parts.alignment->rt_matrix.topLeftCorner<3, 3>()));
    camera.alignmentRotation = {q.x(), q.y(), q.z(), q.w()};
  }
  const std::vector<double>& first = trajectory.at(1);
  Eigen::Vector3d p0(first.at(1), first.at(2), first.at(3));
  // Each transformPoses call gets its own copy of P0, because the call aligns that argument in
  // place. Passing p0 twice would apply the alignment to it twice, and the refinement below reads
  // it.
  Eigen::Vector3d p0Copy = p0;
  const FramePoseList posesA = transformPoses(a.poses, alignment, p0);
  const FramePoseList posesB = transformPoses(b.poses, alignment, p0Copy);
  camera.extrinsic = isometryFromXyzYpr(Eigen::Vector3d(calibration[3], calibration[4], calibration[5]),
                                        Eigen::Vector3d(calibration[0], calibration[1], calibration[2]));
  // One slot per pose of the first match, as runFirstColoringPass demands; it throws when the
  // lengths differ.
  FramePreparationResults prepared(posesA.size());

  // Refinement.
  if (params.dynamicMatch) {
    // The position is the aligned P0, but the orientation is the raw one from the trajectory: the
    // refinement multiplies the alignment rotation in itself.
    ExtrinsicRefinementInputs in;
    in.firstPosition = p0;
    in.firstOrientation = orientationOf(first);
    in.firstMotorRotation = firstMotor;
    in.cropIndoor = params.cropIndoor;
    in.cropOutdoor = params.cropOutdoor;
    in.videoPath = video;
    in.config = config;
    const std::int32_t refined = refineExtrinsicGlobally(cloud, in, camera);
    // An error inside the matching and a video without a usable first frame get different result
    // codes, so both outcomes are tested separately.
    if (refined == kRefinementFailed) fail(kColoringMatchFailed, "the extrinsic refinement raised an error");
    if (refined != kRefinementDone) fail(kColoringVideoProblem, "no usable first frame for the refinement");
  }

  // Frame preparation.
  omp_set_num_threads(motorMode ? kThreadsMotor : kThreads);
  FramePreparationInputs inputs;
  inputs.poses = posesA;
  inputs.frames = a.frames;
  inputs.extrinsicRotation = camera.alignmentRotation;
  // Copied after the refinement, so the preparation works with the corrected extrinsic; filling
  // these inputs earlier would hand it the uncorrected one.
  inputs.extrinsic = camera.extrinsic;
  inputs.motorMode = motorMode;
  inputs.motorVersion = camera.motorVersion;
  inputs.motorRotations = a.motorRotations;
  inputs.cropIndoor = params.cropIndoor;
  inputs.cropOutdoor = params.cropOutdoor;
  inputs.useDynamicMatch = params.dynamicMatch;
  inputs.useFishEye = params.fisheye;
  inputs.videoPath = video;
  inputs.intrinsics = camera.intrinsics;
  inputs.calibrationOffsets = camera.calibrationOffsets;
  inputs.config = config;
  const FramePreparationOutcome outcome = prepareFrames(cloud, inputs, prepared);
  // An error in the dynamic match gets its own code; other preparation errors share the code of
  // the write failures.
  if (outcome.failed())
    fail(outcome.errorInDynamicMatch ? kColoringMatchFailed : kColoringWriteFailed,
         "frame " + std::to_string(outcome.failedFrame) + " could not be prepared: " + outcome.error);

  // The two passes share one reader.
  {
    const std::unique_ptr<FrameReader> reader =
        makeSizeCheckedReader(makeForwardReadingReader(makeVideoFrameReader()), params.fisheye);
    if (!reader->open(narrowVideo)) fail(kColoringVideoProblem, "the video cannot be opened");
    // The order matters: the second pass fills only points whose colour flag is still 0 after the
    // first.
    runFirstColoringPass(cloud, posesA, a.frames, prepared, camera, alignmentMode, masks, *reader);
    // posesB gives the aligned viewpoints, b.poses the capture-time slots as matched. The size of
    // the first match serves only the progress text.
    runSecondColoringPass(cloud, posesB, b.poses, b.frames, b.motorRotations, posesA.size(), camera, *reader);
    if (camera.sightTest) {
      // Every frame of the video, for the points that no frame of the two
      // passes showed.
      Match c;
      // Interval 1 matches frame by frame, where the two passes used wider steps. This runs last
      // so that it sees which points are still without a final colour.
      c.poses = matchFramesToPoses(trajectory, offset, frameCount, c.poseIndices, c.frames, 1);
      if (motorMode) {
        Quaternion4 unused{0.0, 0.0, 0.0, 1.0};
        c.motorRotations =
            interpolateMotorRotations(trajectory, c.poses, *parts.motorRows, baseSecond, c.frames, unused);
      }
      // Started afresh from the trajectory, since p0 and p0Copy have already been through the
      // alignment.
      Eigen::Vector3d p0Again(first.at(1), first.at(2), first.at(3));
      const FramePoseList posesC = transformPoses(c.poses, alignment, p0Again);
      colourUnseenPoints(cloud, posesC, c.poses, c.frames, c.motorRotations, camera, *reader);
    }
    // The video is given back before the outputs are written.
    reader->release();
  }

  // Outputs.
  const Eigen::Vector3d leverArm(calibration[0], calibration[1], calibration[2]);
  // The rebuilt sub-pack describes the frames of the first match only; matches b and c leave no
  // camera entries in the container.
  const RebuiltCameraSubPack rebuilt =
      rebuildCameraSubPack(posesA, a.frames, prepared, camera.extrinsic, leverArm, motorMode, params.fisheye);
  if (params.fisheye) writeFisheyePoseList(params.fisheyePoseFolder, rebuilt.poseList, prepared.scores);
  writeOutputs(loaded, rebuilt.subPack, cloud, paths);
  return kColoringDone;
}

}  // namespace
}  // namespace cloudtint

// Turns each way out of the job into a result code and a debug line. The path is taken by value
// and only read.
std::int32_t startPointCloudColoring(std::wstring taskPath) {
  using namespace cloudtint;
  try {
    const std::int32_t code = runColoring(taskPath);
    debugLine("colouring finished with code " + std::to_string(code) + "\n");
    return code;
  } catch (const ColoringRunFailure& e) {
    // This handler comes first so that a failure keeps its own code instead of falling into the
    // general handlers, which lead to the common code at the end.
    debugLine("colouring ended with code " + std::to_string(e.code()) + ": " + e.what() + "\n");
    return e.code();
  } catch (const std::exception& e) {
    debugLine(std::string("colouring ended by an unexpected error: ") + e.what() + "\n");
  } catch (...) {
    debugLine("colouring ended by an unexpected error\n");
  }
  // Reached only from the two general handlers, as the other paths have returned by then.
  return kColoringWriteFailed;
}
