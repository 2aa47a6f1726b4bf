#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "ColorLasOutput.h"
#include "ColoringInputLists.h"
#include "ColoringRunSteps.h"
#include "FramePoseAlignment.h"
#include "QldataFileIo.h"
#include "StandInNetworks.h"
#include "common/Utf8Path.h"
#include "ktwidgets/OrvikStyleManager.h"
#include "platform_win/DebugOutput.h"
#include "ql_cloudtint/ColoringRun.h"
#include "ql_test/RunCommand.h"
#include "qldata_codec/Cam_ini_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_codec/Video_info_qldata_pack.h"

using namespace cloudtint;
namespace fs = std::filesystem;

namespace {

std::wstring wide(const fs::path& p) { return ql::common::pathToWide(p); }
std::string utf8(const fs::path& p) { return ql::common::pathToUtf8(p); }

// A colouring kit of the survey generator, made once per build (and per
// generator binary) in the tests' temp folder and shared by every test
// process; an exclusive lock on a file beside it lets one process make it
// while the others wait for the lock. Without the generator (a build of some
// folders only) *skip says why; a kit that cannot be made sets *error.
fs::path sharedKit(const std::string& camera, const std::string& duration, std::string* skip, std::string* error) {
  const char* bin = std::getenv("QL_CLOUDTINT_BIN_DIR");
  const fs::path generator = fs::path(bin ? bin : "") / "qlx_survey";
  std::error_code ec;
  if (!bin || !fs::is_regular_file(generator, ec)) {
    *skip = "the survey generator qlx_survey is not built";
    return {};
  }
  // The generator's program and library name the kit, so a rebuilt
  // generator makes a new one.
  long long stamp = 0;
  for (const fs::path& part : {generator, generator.parent_path().parent_path() / "lib" / "libql_survey_synth.so"})
    if (fs::exists(part, ec))
      stamp = stamp * 31 + fs::last_write_time(part).time_since_epoch().count() +
              static_cast<long long>(fs::file_size(part));
  const std::string prefix = "coloring-run-kit-" + camera + "-" + duration + "-";
  const fs::path root = fs::temp_directory_path() / (prefix + std::to_string(stamp));
  const std::string lock = utf8(root) + ".lock";
  const int fd = ::open(lock.c_str(), O_CREAT | O_RDWR, 0644);
  if (fd < 0) {
    *error = "cannot open " + lock;
    return {};
  }
  if (::flock(fd, LOCK_EX) == 0) {
    if (!fs::exists(root / "made", ec)) {
      fs::remove_all(root, ec);
      const ql_test::CommandResult r =
          ql_test::runCommand({utf8(generator), "colour-kit", "--out", utf8(root), "--camera", camera, "--duration",
                               duration, "--threads", "2"});
      if (r.exitCode == 0)
        std::ofstream(root / "made") << "ok\n";
      else
        *error = "kit generation failed: " + r.err;
      // Kits of an earlier generator are not used again.
      for (const auto& e : fs::directory_iterator(root.parent_path(), ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0 && name.rfind(root.filename().string(), 0) != 0) fs::remove_all(e.path(), ec);
      }
    }
    ::flock(fd, LOCK_UN);
  } else {
    *error = "cannot lock " + lock;
  }
  ::close(fd);
  return error->empty() ? root : fs::path();
}

// Coverage and correctness of a coloured cloud against the kit's truth, by
// the generator's own metrics; exit code 0 when both targets are met.
ql_test::CommandResult colourMetrics(const fs::path& result, const fs::path& kit, const std::string& minCoverage,
                                     const std::string& minCorrect) {
  const fs::path generator = fs::path(std::getenv("QL_CLOUDTINT_BIN_DIR")) / "qlx_survey";
  return ql_test::runCommand({utf8(generator), "colour-metrics", "--result", utf8(result), "--truth",
                              utf8(kit / "truth" / "colour_truth.las"), "--min-coverage", minCoverage,
                              "--min-correct", minCorrect});
}

// One run's own folder: the run folder with its parameters, a copy of the
// kit's container, the output and work folders and the task file; the large
// inputs (cloud, video, calibration) stay in the shared kit.
struct RunFolder {
  fs::path root, kit;
  std::map<std::string, std::string> task;
  YAML::Node config;
  std::string log;       // debugger output of the last run
  std::string rawLines;  // appended to the task file as they stand

  fs::path input() const { return root / "input"; }
  fs::path container() const { return input() / "kit.qldata"; }
  fs::path save() const { return root / "output" / "kit_color.las"; }
  fs::path savedContainer() const { return root / "output" / "kit_color.qldata"; }
  fs::path work() const { return root / "work"; }

  RunFolder(const fs::path& kitRoot, const std::string& name) : kit(kitRoot) {
    root = fs::temp_directory_path() / ("ColoringRun-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const fs::path& f : {input(), root / "output", work(), root / "run" / "share" / "algorithmConfiguration"})
      fs::create_directories(f);
    fs::copy_file(kit / "input" / "kit.qldata", container());
    const YAML::Node kitTask = YAML::LoadFile(utf8(kit / "cfg.yaml"));
    for (const auto& entry : kitTask) task[entry.first.as<std::string>()] = entry.second.as<std::string>();
    task["qlInfoPath"] = utf8(container());
    task["savePath"] = utf8(save());
    task["tempPath"] = utf8(work());
    config = YAML::LoadFile(utf8(kit / "run" / "share" / "algorithmConfiguration" / "coloringConfig.yaml"));
    config["Image"]["fish_eye_pose_save_path"] = utf8(root / "output");
  }

  // Writes the task and the parameters and runs the job from the run folder.
  std::int32_t run() {
    YAML::Emitter out;
    out << YAML::BeginMap;
    for (const auto& [key, value] : task) out << YAML::Key << key << YAML::Value << YAML::DoubleQuoted << value;
    out << YAML::EndMap;
    std::ofstream(root / "cfg.yaml") << out.c_str() << "\n"
                                     << rawLines;
    std::ofstream(root / "run" / "share" / "algorithmConfiguration" / "coloringConfig.yaml") << YAML::Dump(config);
    const fs::path previous = fs::current_path();
    fs::current_path(root / "run");
    log.clear();
    ql::platform::win::setDebugOutputSink([this](const std::string& text) { log += text; });
    const std::int32_t code = startPointCloudColoring(wide(root / "cfg.yaml"));
    ql::platform::win::setDebugOutputSink({});
    fs::current_path(previous);
    return code;
  }

  // Loads the container copy, lets `edit` change it and writes it back.
  void editContainer(const std::function<void(Qldata_pack&)>& edit) const {
    const fs::path in = root / "edit-in", out = root / "edit-out";
    fs::create_directories(in);
    fs::create_directories(out);
    Qldata_pack pack(wide(container()), wide(in));
    edit(pack);
    ASSERT_TRUE(pack.encode_to_qldata(wide(container()), wide(out)));
    fs::remove_all(in);
    fs::remove_all(out);
  }

  // Sets the video start stamp so that the video's end lies `gap` seconds
  // after the trajectory's end, exactly as the run computes it.
  void setEndGap(double gap) const {
    editContainer([&](Qldata_pack& pack) {
      auto* video = dynamic_cast<Video_info_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_VIDEO_INFO));
      auto* poses = dynamic_cast<Trajectory_info_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO));
      ASSERT_TRUE(video && poses);
      const TrajectoryList trajectory = buildTrajectoryList(*poses);
      const auto b = static_cast<std::int32_t>(trajectory[0][0]);
      const double t = trajectory.back()[0];
      const std::int32_t n = getVideoFrameCount(utf8(kit / "input" / "kit.mp4"));
      ASSERT_GT(n, 0);
      const auto guess = static_cast<std::int64_t>(std::llround((t + gap - n * 0.2 + b) * 1000.0));
      for (std::int64_t ms = guess - 5; ms <= guess + 5; ++ms) {
        const float o = static_cast<float>(static_cast<double>(ms) / 1000.0 - b);
        if (static_cast<double>(static_cast<float>(n * 0.2 + o)) - t == gap) {
          video->x3_k7_info.second_number = static_cast<std::uint64_t>(ms);
          return;
        }
      }
      FAIL() << "no start stamp gives an end gap of exactly " << gap << " s";
    });
  }

  bool outputsLeft() const { return fs::exists(save()) || fs::exists(savedContainer()); }
};

class ColoringRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cloudtint_test::ensureApplication();
    KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(
        QStringLiteral("coloring-run-%1").arg(::getpid()));
  }
  void SetUp() override {
    // Under CTest the 8 s panorama kit comes from the test run's fixture,
    // generated once with the same arguments for this suite and the colouring
    // command's tests (QL_CLOUDTINT_PANORAMA_KIT); the cases only read it.
    if (const char* made = std::getenv("QL_CLOUDTINT_PANORAMA_KIT")) {
      std::error_code ec;
      if (fs::is_regular_file(fs::u8path(made) / "cfg.yaml", ec)) {
        panorama_ = fs::u8path(made);
        return;
      }
    }
    std::string skip, error;
    panorama_ = sharedKit("panorama", "8", &skip, &error);
    if (!error.empty()) GTEST_FAIL() << error;
    if (!skip.empty()) GTEST_SKIP() << skip;
  }
  void TearDown() override { setColoredLasWriterForTesting({}); }
  fs::path panorama_;
};

struct CodeCase {
  const char* name;
  std::int32_t code;
  std::function<void(RunFolder&)> prepare;
  bool noProjectStamp = false;
};

}  // namespace

// Every failing run: its code, no cloud and no container left, the container's
// work folder gone again (a stale one stays untouched), nothing thrown; and a
// later run in the same process still works (the end-gap case runs last but
// one and succeeds).
TEST_F(ColoringRun, CodesOfUnusableInputs) {
  const auto useDynamicMatchWithoutZoom = [](RunFolder& f) {
    f.config["DynamicMatch"]["use_dynamic_match"] = 1;
    f.config["DynamicMatch"].remove("zoom_out_factor");
  };
  const std::vector<CodeCase> cases = {
      {"MissingTaskKey", 6, [](RunFolder& f) { f.task.erase("savePath"); }},
      {"ParameterMissing", 6, [](RunFolder& f) { f.config["K7"].remove("crop_range_outdoor_z"); }},
      {"ParameterOfWrongType", 6, [](RunFolder& f) { f.config["Image"]["use_fish_eye"] = "fisheye"; }},
      {"CloudMissing", 6, [](RunFolder& f) { f.task["lasPath"] = utf8(f.input() / "absent.las"); }},
      {"CloudNotLas", 6,
       [](RunFolder& f) {
         std::ofstream(f.input() / "text.las") << "no LAS\n";
         f.task["lasPath"] = utf8(f.input() / "text.las");
       }},
      {"StaleNewFolder", 5,
       [](RunFolder& f) {
         fs::create_directories(f.input() / "new_folder");
         std::ofstream(f.input() / "new_folder" / "other.txt") << "another run\n";
       }},
      {"MissingContainer", 5, [](RunFolder& f) { f.task["qlInfoPath"] = utf8(f.input() / "absent.qldata"); }},
      {"ForeignContainer", 5,
       [](RunFolder& f) { fs::copy_file(f.kit / "input" / "kit.yaml", f.container(), fs::copy_options::overwrite_existing); }},
      {"NoTrajectory", 5,
       [](RunFolder& f) { f.editContainer([](Qldata_pack& p) { p.remove_sub_data_by_type(QLDATA_TRAJECTORY_INFO); }); }},
      {"NoVideoInfo", 5,
       [](RunFolder& f) { f.editContainer([](Qldata_pack& p) { p.remove_sub_data_by_type(QLDATA_VIDEO_INFO); }); }},
      {"NoCalibration", 2,
       [](RunFolder& f) {
         f.editContainer([](Qldata_pack& p) {
           auto* status = dynamic_cast<Slam_status_yaml_qldata_pack*>(p.get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
           ASSERT_TRUE(status);
           status->node.remove("camera_node");
         });
         f.task["caliYamlPath"] = utf8(f.input() / "absent.yaml");
       }},
      {"OneLensPathNull", 1,
       [](RunFolder& f) {
         f.task["videoPath"] = "null";
         f.task["insvPath1"] = "null";
         f.task["insvPath2"] = utf8(f.kit / "input" / "kit.mp4");
       }},
      {"VideoWithoutFrames", 1,
       [](RunFolder& f) {
         std::ofstream(f.input() / "empty.mp4").flush();
         f.task["videoPath"] = utf8(f.input() / "empty.mp4");
       }},
      {"EndGapAboveTenSeconds", 1, [](RunFolder& f) { f.setEndGap(10.5); }},
      {"SmallVideo", 1,
       [](RunFolder& f) {
         // Frames of 1920 x 1080, as many as the kit's video, so only their
         // size is wrong.
         const std::int32_t n = getVideoFrameCount(utf8(f.kit / "input" / "kit.mp4"));
         const fs::path small = f.input() / "small.avi";
         cv::VideoWriter writer(utf8(small), cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 5.0, cv::Size(1920, 1080));
         ASSERT_TRUE(writer.isOpened());
         const cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(90, 120, 150));
         for (std::int32_t i = 0; i < n; ++i) writer.write(frame);
         writer.release();
         f.task["videoPath"] = utf8(small);
       }},
      {"MatchWithoutZoomFactor", 3, useDynamicMatchWithoutZoom},
      {"MatchWithoutZoomFactorFirstPoseAway", 3,
       [&](RunFolder& f) {
         // No cloud around the first pose: the refinement is skipped and the
         // error comes from the frame loop.
         useDynamicMatchWithoutZoom(f);
         f.editContainer([](Qldata_pack& p) {
           auto* poses = dynamic_cast<Trajectory_info_qldata_pack*>(p.get_sub_data_ptr_by_type(QLDATA_TRAJECTORY_INFO));
           ASSERT_TRUE(poses && !poses->dq_trajectory_info_data.empty());
           poses->dq_trajectory_info_data.front().x += 5000.0;
         });
       }},
      {"EmptyProjectStamp", 5, [](RunFolder&) {}, true},
      {"MissingSaveFolder", 6,
       [](RunFolder& f) { f.task["savePath"] = utf8(f.root / "absent" / "kit_color.las"); }},
      {"MalformedUtf8", 6,
       [](RunFolder& f) {
         f.task.erase("savePath");
         f.rawLines = "savePath: \"" + utf8(f.root / "output") + "/\xff\xfe.las\"\n";
       }},
      {"WorkFolderHoldsTheCloud", 6,
       [](RunFolder& f) {
         fs::copy_file(f.kit / "input" / "kit.las", f.input() / "kit.las");
         f.task["lasPath"] = utf8(f.input() / "kit.las");
         f.task["tempPath"] = utf8(f.input());
       }},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunFolder f(panorama_, c.name);
    c.prepare(f);
    if (::testing::Test::HasFatalFailure()) return;
    if (c.noProjectStamp) KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(QString());
    EXPECT_EQ(f.run(), c.code) << f.log;
    if (c.noProjectStamp)
      KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(
          QStringLiteral("coloring-run-%1").arg(::getpid()));
    EXPECT_FALSE(f.outputsLeft());
    EXPECT_TRUE(fs::exists(f.container()) || std::string(c.name) == "MissingContainer");
    EXPECT_EQ(fs::exists(f.input() / "new_folder"), std::string(c.name) == "StaleNewFolder");
    if (std::string(c.name) == "StaleNewFolder") EXPECT_TRUE(fs::exists(f.input() / "new_folder" / "other.txt"));
    if (std::string(c.name) == "WorkFolderHoldsTheCloud") EXPECT_TRUE(fs::exists(f.input() / "kit.las"));
    fs::remove_all(f.root);
  }

  // A video that ends exactly 10 s after the trajectory passes the end check;
  // no frame then lies on the trajectory, so the cloud stays white.
  RunFolder f(panorama_, "EndGapOfTenSeconds");
  f.setEndGap(10.0);
  EXPECT_EQ(f.run(), kColoringDone) << f.log;
  EXPECT_TRUE(fs::exists(f.save()));
  EXPECT_TRUE(fs::exists(f.savedContainer()));
  fs::remove_all(f.root);
}

TEST_F(ColoringRun, FisheyeNeedsPixelOffsetsAndWritesItsPoseList) {
  std::string skip, error;
  const fs::path fisheye = sharedKit("fisheye", "3", &skip, &error);
  ASSERT_TRUE(error.empty()) << error;
  if (!skip.empty()) GTEST_SKIP() << skip;
  RunFolder f(fisheye, "FisheyeSixValues");
  YAML::Node calibration = YAML::LoadFile(utf8(fisheye / "input" / "kit.yaml"));
  ASSERT_TRUE(calibration["COLD"] && calibration["ROWD"]);
  calibration.remove("COLD");
  calibration.remove("ROWD");
  std::ofstream(f.input() / "six.yaml") << YAML::Dump(calibration);
  f.task["caliYamlPath"] = utf8(f.input() / "six.yaml");
  EXPECT_EQ(f.run(), kColoringNoCalibration) << f.log;
  EXPECT_FALSE(f.outputsLeft());

  // With its offsets the fisheye kit colours and writes the pose list.
  f.task["caliYamlPath"] = utf8(fisheye / "input" / "kit.yaml");
  EXPECT_EQ(f.run(), kColoringDone) << f.log;
  EXPECT_TRUE(fs::exists(f.save()) && fs::exists(f.savedContainer()));
  EXPECT_TRUE(fs::exists(f.root / "output" / "pose.txt"));
  const ql_test::CommandResult metrics = colourMetrics(f.save(), fisheye, "80", "30");
  EXPECT_EQ(metrics.exitCode, 0) << metrics.out << metrics.err;
  fs::remove_all(f.root);
}

// A cloud write that fails ends with 4 and takes the container it wrote with
// it; the next run in the process writes both: the cloud in the input's
// order, one 34-byte record per point, most of it coloured as the truth says.
TEST_F(ColoringRun, FailedCloudWriteLeavesNothingAndTheNextRunColours) {
  RunFolder f(panorama_, "Colours");
  bool containerWritten = false;
  setColoredLasWriterForTesting([&](const std::vector<ColoringPoint>&, std::wstring, std::string* error) {
    containerWritten = fs::exists(qldataPathForLas(wide(f.save())));
    *error = "disk full";
    return false;
  });
  EXPECT_EQ(f.run(), kColoringWriteFailed) << f.log;
  EXPECT_TRUE(containerWritten);
  EXPECT_FALSE(f.outputsLeft());

  setColoredLasWriterForTesting({});
  ASSERT_EQ(f.run(), kColoringDone) << f.log;
  std::vector<ColoringPoint> input, result;
  ASSERT_TRUE(loadColoringPoints(wide(panorama_ / "input" / "kit.las"), input));
  ASSERT_TRUE(loadColoringPoints(wide(f.save()), result));
  EXPECT_EQ(fs::file_size(f.save()), 227u + 34u * input.size());
  ASSERT_EQ(result.size(), input.size());
  std::size_t misplaced = 0;
  for (std::size_t i = 0; i < input.size(); ++i)
    if (std::abs(result[i].x - input[i].x) > 1e-3 || std::abs(result[i].y - input[i].y) > 1e-3 ||
        std::abs(result[i].z - input[i].z) > 1e-3)
      ++misplaced;
  EXPECT_EQ(misplaced, 0u);
  const ql_test::CommandResult metrics = colourMetrics(f.save(), panorama_, "80", "70");
  EXPECT_EQ(metrics.exitCode, 0) << metrics.out << metrics.err;

  // The container beside the cloud: the kit's parts and the rebuilt camera
  // sub-pack with a record per kept frame.
  const fs::path in = f.root / "check";
  fs::create_directories(in);
  Qldata_pack written(wide(f.savedContainer()), wide(in));
  Qldata_pack original;
  fs::remove_all(in);
  fs::create_directories(in);
  original.reload_data_from_qldata_file(wide(f.container()), wide(in));
  auto* camera = dynamic_cast<Cam_ini_qldata_pack*>(written.get_sub_data_ptr_by_type(QLDATA_CAM_INI));
  ASSERT_TRUE(camera);
  EXPECT_FALSE(camera->dq_cam_ini_frame_data.empty());
  for (const auto& [type, part] : original.sub_packs)
    if (type != QLDATA_CAM_INI) EXPECT_TRUE(written.get_sub_data_ptr_by_type(type)) << type;
  fs::remove_all(f.root);
}

// The wide-angle conversion writes (z, -x, -y) of T p for every point of its
// own cloud and ends with 1; a calibration of five values ends with 2 and
// writes nothing. Neither writes the coloured cloud or a container.
TEST_F(ColoringRun, WideAngleConversion) {
  RunFolder f(panorama_, "WideAngle");
  const std::vector<ColoringPoint> points = {
      {1.0, 2.0, 3.0}, {-4.5, 0.25, 7.0}, {100.125, -50.5, 0.0}, {0.0, 0.0, -2.0}};
  ASSERT_TRUE(saveColorLas(points, wide(f.input() / "wide.las")));
  std::ofstream(f.input() / "wide.yaml") << "XS: 0.5\nYS: -1.25\nZS: 2.0\nFAI: 0.3\nOMI: -0.2\nKA: 1.1\n";
  std::ofstream(f.input() / "five.yaml") << "XS: 0.5\nYS: -1.25\nZS: 2.0\nFAI: 0.3\nOMI: -0.2\n";
  const fs::path converted = f.root / "output" / "converted.las";
  f.config["Image"]["use_wideangle"] = true;
  f.config["Image"]["ori_wideangle_las_savepath"] = utf8(f.input() / "wide.las");
  f.config["Image"]["convert_wideangle_las_savepath"] = utf8(converted);

  f.config["Image"]["wideangle_caliyaml_path"] = utf8(f.input() / "five.yaml");
  EXPECT_EQ(f.run(), kColoringNoCalibration) << f.log;
  EXPECT_FALSE(fs::exists(converted));

  f.config["Image"]["wideangle_caliyaml_path"] = utf8(f.input() / "wide.yaml");
  EXPECT_EQ(f.run(), kColoringVideoProblem) << f.log;
  EXPECT_FALSE(f.outputsLeft());
  const ql_test::CommandResult oracle = ql_test::runPythonCode(R"(
import struct, sys, numpy as np, yaml
def read_las(path):
    b = open(path, 'rb').read()
    start, = struct.unpack_from('<I', b, 96)
    size, count = struct.unpack_from('<HI', b, 105)
    scale = np.array(struct.unpack_from('<3d', b, 131)); offset = np.array(struct.unpack_from('<3d', b, 155))
    xyz = [struct.unpack_from('<3i', b, start + i * size) for i in range(count)]
    return np.array(xyz) * scale + offset
c = yaml.safe_load(open(sys.argv[2]))
def rot(axis, a):
    m = np.eye(3); i, j = [(1, 2), (0, 2), (0, 1)][axis]; s = -1 if axis == 1 else 1
    m[i, i] = m[j, j] = np.cos(a); m[i, j] = -s * np.sin(a); m[j, i] = s * np.sin(a); return m
r = rot(2, c['FAI']) @ rot(1, c['OMI']) @ rot(0, c['KA'])
moved = read_las(sys.argv[1]) @ r.T + np.array([c['XS'], c['YS'], c['ZS']])
expected = np.stack([moved[:, 2], -moved[:, 0], -moved[:, 1]], axis=1)
print(np.abs(read_las(sys.argv[3]) - expected).max())
)",
                                                               {utf8(f.input() / "wide.las"), utf8(f.input() / "wide.yaml"),
                                                                utf8(converted)});
  ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
  EXPECT_LT(std::stod(oracle.out), 2e-4) << oracle.out;
  fs::remove_all(f.root);
}
