// qlx_colour on generated colouring kits, one kit per camera set-up (the
// plain panorama and fisheye kits made once and shared by the cases): each case runs the driver on the kit as generated or with one thing changed
// (a parameter, the calibration, a container part, the detection networks)
// and judges the written files from outside: the LAS files with numpy, the
// container through the container library, the colours against the kit's
// truth. Where a mode has a convention (motor version, big-coordinate flag,
// lens offsets, camera angle), the same kit with the convention broken must
// colour clearly worse. The programs come from QLX_BIN_DIR.
#include <gtest/gtest.h>
#include <unistd.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/imgcodecs.hpp>

#include "common/Utf8Path.h"
#include "qldata_codec/Cam_ini_qldata_pack.h"
#include "qldata_codec/Qldata_codec.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "ql_test/DriverRun.h"
#include "ql_test/RunCommand.h"
#include "survey_synth/ColourKit.h"

namespace fs = std::filesystem;
using ql::survey::ColourKitOptions;
using ql::survey::ColourKitResult;
using ql::survey::ColourMetrics;
using ql::survey::KitCamera;

namespace {

constexpr double kPi = 3.14159265358979323846;
const double kFiveDegrees = 5.0 * kPi / 180.0;

fs::path envPath(const char* name) {
  const char* v = std::getenv(name);
  return v ? fs::path(v) : fs::path();
}

std::string readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Files below a folder, as paths relative to it.
std::string readText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> filesBelow(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_directory()) names.push_back(fs::relative(e.path(), dir).u8string());
  std::sort(names.begin(), names.end());
  return names;
}

// One run of the driver on a kit, possibly changed.
struct Change {
  std::string name;  // folder of the run below the kit's "runs" folder
  std::function<void(YAML::Node&)> parameters;
  std::function<void(Qldata_pack&)> container;
  std::function<void(YAML::Node&)> calibration;
  std::vector<std::string> arguments;     // after the task file
  fs::path program;                       // qlx_colour of QLX_BIN_DIR when empty
  std::size_t cut_container_percent = 0;  // the run's container cut to this share of its bytes (0: whole)
  bool stale_work_folder = false;         // a "new_folder" left beside the run's copy of the container
  fs::path working;                       // working folder; the run's own, with its parameters, when empty
  fs::path tmpdir;                        // TMPDIR of the run; the test's when empty
  bool full_disk_output = false;          // the coloured cloud's part file is /dev/full
};

struct Outcome {
  ql_test::CommandResult run;
  fs::path folder, task, save, container_in, container_out, output, work;
  std::optional<ColourMetrics> metrics;
  std::string metrics_error;
};

void printFigure(const std::string& label, const Outcome& o) {
  if (o.metrics)
    std::cout << "figure: " << label << " coverage " << o.metrics->coverage << " correct " << o.metrics->correct
              << " key_share " << o.metrics->key_share << "\n";
}

std::wstring wide(const fs::path& p) { return ql::common::pathToWide(p); }

// Loads a container, lets `edit` change it and writes it to `out`.
bool rewriteContainer(const fs::path& in, const fs::path& out, const std::function<void(Qldata_pack&)>& edit) {
  const fs::path work = out.parent_path() / "edit_work";
  fs::remove_all(work);
  fs::create_directories(work / "read");
  fs::create_directories(work / "write");
  Qldata_pack pack;
  pack.reload_data_from_qldata_file(wide(in), wide(work / "read"));
  edit(pack);
  const bool ok = pack.encode_to_qldata(wide(out), wide(work / "write"));
  fs::remove_all(work);
  return ok;
}

YAML::Node& statusNode(Qldata_pack& pack) {
  auto* status = dynamic_cast<Slam_status_yaml_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_SLAM_STATUS_YAML));
  if (!status) throw std::runtime_error("the kit's container has no status part");
  return status->node;
}

// The camera part of a container; empty when it has none.
std::deque<Cam_ini_file_frame_cell> cameraRecords(const fs::path& container) {
  const fs::path work = container.parent_path() / "camera_read";
  fs::remove_all(work);
  fs::create_directories(work);
  Qldata_pack pack(wide(container), wide(work));
  std::deque<Cam_ini_file_frame_cell> records;
  if (auto* cam = dynamic_cast<Cam_ini_qldata_pack*>(pack.get_sub_data_ptr_by_type(QLDATA_CAM_INI)))
    records = cam->dq_cam_ini_frame_data;
  fs::remove_all(work);
  return records;
}

// Types whose raw part differs between two containers (a part present in one
// only differs too).
std::vector<int> differingParts(const fs::path& a, const fs::path& b) {
  std::vector<int> differ;
  const fs::path work = b.parent_path() / "parts";
  fs::create_directories(work);
  Qldata_codec codec;
  for (int type = QLDATA_BASETIME; type <= QLDATA_CALIB_PARAMS; ++type) {
    const fs::path pa = work / ("a" + std::to_string(type)), pb = work / ("b" + std::to_string(type));
    const bool ha = codec.get_single_file_from_qldata(static_cast<std::uint64_t>(type), wide(pa), wide(a));
    const bool hb = codec.get_single_file_from_qldata(static_cast<std::uint64_t>(type), wide(pb), wide(b));
    if (ha != hb || (ha && readBytes(pa) != readBytes(pb))) differ.push_back(type);
  }
  fs::remove_all(work);
  return differ;
}

class ColourRunEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (envPath("QLX_BIN_DIR").empty()) GTEST_SKIP() << "QLX_BIN_DIR is not set";
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // A non-ASCII folder: every path of the run goes through the text helpers.
    root_ = fs::temp_directory_path() /
            fs::u8path(std::string("colour_e2e_") + info->name() + "_" + std::to_string(::getpid()) + "_\xc3\xa9t\xc3\xa9");
    fs::remove_all(root_);
    fs::create_directories(root_);
    stamp_ = "e2e" + std::to_string(::getpid());
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }

  // An 8 s kit of the camera set-up, generated in-process on two threads.
  ColourKitResult kit(KitCamera camera, const std::function<void(ColourKitOptions&)>& more = {}) {
    ColourKitOptions o;
    o.output_dir = (root_ / "kit").u8string();
    o.camera = camera;
    o.duration_s = 8.0;
    o.threads = 2;
    if (more) more(o);
    ColourKitResult r;
    std::string error;
    EXPECT_TRUE(ql::survey::generateColourKit(o, &r, &error)) << error;
    return r;
  }

  // The plain 8 s kit of the camera (panorama or fisheye) that the
  // executable's fixture generated once for every case (QL_COLOUR_KITS_DIR,
  // read back from the generator's lines in <camera>.txt), or, run outside
  // CTest, an in-process one as kit() makes it. Runs only read it.
  ColourKitResult sharedKit(KitCamera camera) {
    const fs::path dir = envPath("QL_COLOUR_KITS_DIR");
    if (dir.empty()) return kit(camera);
    const std::string name = camera == KitCamera::Panorama ? "panorama" : "fisheye";
    std::ifstream lines(dir / (name + ".txt"));
    std::map<std::string, std::string> v;
    for (std::string line; std::getline(lines, line);) {
      const std::size_t colon = line.find(": ");
      if (colon != std::string::npos) v[line.substr(0, colon)] = line.substr(colon + 2);
    }
    ColourKitResult r;
    for (const char* key : {"folder", "task", "las", "qldata", "calibration", "video", "work", "output", "run_folder",
                            "truth", "poses", "camera_truth", "sample", "points", "frames", "samples"})
      if (!v.count(key)) {
        ADD_FAILURE() << "the shared " << name << " kit lacks its " << key << " in " << (dir / (name + ".txt")).u8string();
        return r;
      }
    r.folder = v["folder"];
    r.task_path = v["task"];
    r.las_path = v["las"];
    r.qldata_path = v["qldata"];
    r.calibration_path = v["calibration"];
    r.video_path = v["video"];
    r.work_folder = v["work"];
    r.output_folder = v["output"];
    r.run_folder = v["run_folder"];
    r.truth_las_path = v["truth"];
    r.poses_path = v["poses"];
    r.camera_path = v["camera_truth"];
    r.sample_path = v["sample"];
    r.points = std::stoul(v["points"]);
    r.frames = std::stoi(v["frames"]);
    r.samples = std::stoul(v["samples"]);
    return r;
  }

  // Runs qlx_colour on a copy of the kit's task with the change applied: a
  // run folder of its own (parameters), an output and a work folder of its
  // own, a copy of the container (the job makes its work folder beside it,
  // and kits are shared between cases) and, when changed, its own
  // calibration.
  Outcome run(const ColourKitResult& k, const Change& c, const std::optional<std::array<int, 3>>& key = {}) {
    Outcome o;
    o.folder = root_ / "runs" / c.name;
    fs::remove_all(o.folder);
    const fs::path run_folder = o.folder / "run", config_dir = run_folder / "share" / "algorithmConfiguration";
    o.output = o.folder / "output";
    o.work = o.folder / "work";
    for (const fs::path& d : {config_dir, o.output, o.work}) fs::create_directories(d);

    YAML::Node parameters = YAML::LoadFile((fs::u8path(k.run_folder) / "share/algorithmConfiguration/coloringConfig.yaml").string());
    parameters["Image"]["fish_eye_pose_save_path"] = o.output.u8string();
    if (c.parameters) c.parameters(parameters);
    std::ofstream(config_dir / "coloringConfig.yaml") << YAML::Dump(parameters) << "\n";

    YAML::Node task = YAML::LoadFile(k.task_path);
    fs::create_directories(o.folder / "input");
    o.container_in = o.folder / "input" / fs::u8path(k.qldata_path).filename();
    if (c.container)
      EXPECT_TRUE(rewriteContainer(fs::u8path(k.qldata_path), o.container_in, c.container));
    else
      fs::copy_file(fs::u8path(k.qldata_path), o.container_in, fs::copy_options::overwrite_existing);
    if (c.cut_container_percent > 0)
      fs::resize_file(o.container_in, fs::file_size(o.container_in) * c.cut_container_percent / 100);
    if (c.stale_work_folder) fs::create_directories(o.folder / "input" / "new_folder" / "old");
    task["qlInfoPath"] = o.container_in.u8string();
    if (c.calibration) {
      YAML::Node cal = YAML::LoadFile(k.calibration_path);
      c.calibration(cal);
      const fs::path cal_path = o.folder / "calibration.yaml";
      std::ofstream(cal_path) << YAML::Dump(cal) << "\n";
      task["caliYamlPath"] = cal_path.u8string();
    }
    o.save = o.output / fs::u8path(task["savePath"].as<std::string>()).filename();
    o.container_out = o.save;
    o.container_out.replace_extension(".qldata");
    // /dev/full takes the open and fails every write, as a full disk does.
    if (c.full_disk_output) fs::create_symlink("/dev/full", o.save.u8string() + ".part");
    task["savePath"] = o.save.u8string();
    task["tempPath"] = o.work.u8string();
    o.task = o.folder / "cfg.yaml";
    // Every value quoted, as the host writes them: a plain null would not be
    // the text "null".
    YAML::Emitter text;
    text << YAML::BeginMap;
    for (const auto& entry : task)
      text << YAML::Key << entry.first.as<std::string>() << YAML::Value << YAML::DoubleQuoted
           << entry.second.as<std::string>();
    text << YAML::EndMap;
    std::ofstream(o.task) << text.c_str() << "\n";

    const fs::path program = c.program.empty() ? envPath("QLX_BIN_DIR") / "qlx_colour" : c.program;
    std::vector<std::string> argv{program.string(), o.task.u8string()};
    // A TMPDIR of the run's own comes with an application-data folder of its
    // own: the stored temporary folder of config.ini is then that TMPDIR.
    if (!c.tmpdir.empty())
      argv.insert(argv.begin(), {"/usr/bin/env", "TMPDIR=" + c.tmpdir.u8string(),
                                 "XDG_DATA_HOME=" + c.tmpdir.u8string() + "-home"});
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // A stamp of this test process unless the case gives its own.
    if (std::find(argv.begin(), argv.end(), "--project-stamp") == argv.end()) {
      argv.push_back("--project-stamp");
      argv.push_back(stamp_);
    }
    o.run = ql_test::runCommand(argv, c.working.empty() ? run_folder : c.working);
    if (o.run.exitCode == 0)
      o.metrics = ql::survey::compareColours(o.save.u8string(), k.truth_las_path, key, &o.metrics_error);
    return o;
  }

  // Code 0, a coloured cloud and its container; shares above the targets.
  void expectColoured(const Outcome& o, double min_coverage, double min_correct) {
    ASSERT_EQ(o.run.exitCode, 0) << o.run.out << o.run.err;
    ASSERT_TRUE(o.metrics) << o.metrics_error;
    EXPECT_GE(o.metrics->coverage, min_coverage);
    EXPECT_GE(o.metrics->correct, min_correct);
    EXPECT_TRUE(fs::is_regular_file(o.container_out));
  }

  // Not 0: neither a cloud nor a container, nothing in the output folder.
  static void expectNothingWritten(const Outcome& o, int code) {
    EXPECT_EQ(o.run.exitCode, code) << o.run.out << o.run.err;
    EXPECT_EQ(filesBelow(o.output), std::vector<std::string>{});
  }

  // The same kit with its convention broken colours at least 20 points worse.
  void expectConventionMatters(const ColourKitResult& k, const std::string& label, const Change& broken,
                               const Outcome& good) {
    const Outcome bad = run(k, broken);
    printFigure(label + " broken", bad);
    ASSERT_EQ(bad.run.exitCode, 0) << bad.run.out << bad.run.err;
    ASSERT_TRUE(good.metrics && bad.metrics);
    EXPECT_GE(good.metrics->correct - bad.metrics->correct, 20.0) << label;
  }

  ql_test::CommandResult python(const std::string& script, const std::vector<std::string>& args) {
    return ql_test::runPython(envPath("QL_COLOUR_TESTS_DIR") / script, args);
  }

  fs::path root_;
  std::string stamp_;
};

Change turnCameraNode(const std::string& name) {
  return {name, {}, [](Qldata_pack& p) {
            YAML::Node n = statusNode(p)["camera_node"];
            n["FAI"] = n["FAI"].as<double>() + kFiveDegrees;
          }};
}

TEST_F(ColourRunEndToEnd, ReadyMadePanoramaOfTheRooms) {
  const ColourKitResult k = sharedKit(KitCamera::Panorama);
  ASSERT_FALSE(k.task_path.empty());

  const Outcome o = run(k, {"plain", {}, {}, {}, {"--verbose"}, {}});
  printFigure("panorama", o);
  ASSERT_NO_FATAL_FAILURE(expectColoured(o, 99.7, 97.5));
  // The job's progress reached standard error through --verbose.
  EXPECT_NE(o.run.err.find('\n'), std::string::npos);
  EXPECT_NE(o.run.out.find("code: 0"), std::string::npos) << o.run.out;
  // Standard output holds the driver's lines only; the job's go to its log.
  EXPECT_EQ(ql_test::jobLogLinesIn(o.run.out), std::vector<std::string>{}) << o.run.out;
  const fs::path log = o.folder / "cfg.qlx_colour.log";
  EXPECT_EQ(ql_test::outputValue(o.run.out, "log"), log.u8string());
  EXPECT_NE(readText(log).find("colour"), std::string::npos);
  // The decode folder of the run's stamp is gone.
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "configdatadecodetemp" / stamp_));

  // The cloud: LAS 1.2 format 3, 227 + 34 n bytes, the input's points in order.
  const ql_test::CommandResult order = python("colour_run_check.py", {"order", k.las_path, o.save.u8string()});
  EXPECT_EQ(order.exitCode, 0) << order.out << order.err;
  EXPECT_EQ(fs::file_size(o.save), 227 + 34 * k.points);

  // The container: only the camera part changed; one record per kept frame,
  // each at the camera's place at its frame's time.
  EXPECT_EQ(differingParts(o.container_in, o.container_out), std::vector<int>{QLDATA_CAM_INI});
  const std::deque<Cam_ini_file_frame_cell> records = cameraRecords(o.container_out);
  ASSERT_GE(records.size(), 1u);
  const YAML::Node cal = YAML::LoadFile(k.calibration_path);
  const Eigen::Matrix3d re = (Eigen::AngleAxisd(cal["FAI"].as<double>(), Eigen::Vector3d::UnitZ()) *
                              Eigen::AngleAxisd(cal["OMI"].as<double>(), Eigen::Vector3d::UnitY()) *
                              Eigen::AngleAxisd(cal["KA"].as<double>(), Eigen::Vector3d::UnitX()))
                                 .toRotationMatrix();
  const Eigen::Vector3d lever(cal["XS"].as<double>(), cal["YS"].as<double>(), cal["ZS"].as<double>());
  std::map<int, std::pair<Eigen::Vector3d, Eigen::Quaterniond>> poses;  // by tenth of a second
  std::ifstream poses_in(fs::u8path(k.poses_path));
  for (std::string line; std::getline(poses_in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    double t, x, y, z, qw, qx, qy, qz;
    s >> t >> x >> y >> z >> qw >> qx >> qy >> qz;
    poses[static_cast<int>(std::lround(t * 10))] = {{x, y, z}, Eigen::Quaterniond(qw, qx, qy, qz).normalized()};
  }
  std::int64_t previous = 0;
  for (const Cam_ini_file_frame_cell& r : records) {
    SCOPED_TRACE("frame " + std::to_string(r.frame_number));
    EXPECT_GT(r.frame_number, previous);
    EXPECT_LE(r.frame_number, k.frames);
    previous = r.frame_number;
    // Video frame f shows the time 1.0 + 0.2 (f - 1) s of the trajectory.
    const auto pose = poses.find(10 + 2 * static_cast<int>(r.frame_number - 1));
    ASSERT_NE(pose, poses.end());
    const Eigen::Vector3d centre = pose->second.first - pose->second.second * (re.transpose() * lever);
    EXPECT_LT((r.position - centre).norm(), 1e-3);
  }
  for (std::size_t i = 0; i < records.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const Eigen::Vector3d gi(records[i].position.x(), records[i].position.y(), records[i].height);
      const Eigen::Vector3d gj(records[j].position.x(), records[j].position.y(), records[j].height);
      EXPECT_GE((gi - gj).norm(), 0.5) << i << " " << j;
    }
  EXPECT_EQ(filesBelow(o.output).size(), 2u);

  // From a folder without share/ and with a TMPDIR of its own: the
  // parameters beside the program (the build's), or those --params names;
  // nothing is left under that TMPDIR, also when the task file is missing.
  const fs::path bare = root_ / "bare", tmp = root_ / "tmp";
  fs::create_directories(bare);
  fs::create_directories(tmp);
  Change from_program{"from-program"};
  from_program.working = bare;
  from_program.tmpdir = tmp;
  const Outcome shipped = run(k, from_program);
  ASSERT_EQ(shipped.run.exitCode, 0) << shipped.run.out << shipped.run.err;
  EXPECT_EQ(fs::path(ql_test::outputValue(shipped.run.out, "parameters")),
            envPath("QLX_BIN_DIR") / "share" / "algorithmConfiguration" / "coloringConfig.yaml");
  EXPECT_TRUE(fs::is_empty(tmp)) << filesBelow(tmp).size();
  Change named{"named"};
  named.working = bare;
  named.tmpdir = tmp;
  const fs::path kit_parameters = fs::u8path(k.run_folder) / "share/algorithmConfiguration/coloringConfig.yaml";
  named.arguments = {"--params", kit_parameters.u8string()};
  const Outcome given = run(k, named);
  ASSERT_EQ(given.run.exitCode, 0) << given.run.out << given.run.err;
  EXPECT_EQ(fs::path(ql_test::outputValue(given.run.out, "parameters")), kit_parameters);
  EXPECT_TRUE(fs::is_empty(tmp));
  const ql_test::CommandResult missing = ql_test::runCommand(
      {"/usr/bin/env", "TMPDIR=" + tmp.u8string(), "XDG_DATA_HOME=" + tmp.u8string() + "-home",
       (envPath("QLX_BIN_DIR") / "qlx_colour").string(), "absent.yaml"},
      bare);
  EXPECT_EQ(missing.exitCode, 6) << missing.out << missing.err;
  EXPECT_EQ(missing.err, "qlx_colour: the task file " + (bare / "absent.yaml").u8string() + " is missing\n");
  EXPECT_TRUE(fs::is_empty(tmp));

  // The camera turned by 5 degrees in the container's calibration.
  expectConventionMatters(k, "panorama FAI+5", turnCameraNode("turned"), o);

  // Without --verbose the job's progress stays off the terminal.
  const Outcome dynamic = run(k, {"dynamic", [](YAML::Node& p) { p["DynamicMatch"]["use_dynamic_match"] = 1; }});
  printFigure("panorama dynamic match", dynamic);
  expectColoured(dynamic, 99.7, 97.5);
  EXPECT_EQ(dynamic.run.err, "");
  // Nothing moves in the kit and the calibration is right: the match must
  // not make the colours worse.
  if (dynamic.metrics && o.metrics) {
    std::cout << "figure: dynamic match minus off " << dynamic.metrics->correct - o.metrics->correct << "\n";
    EXPECT_NEAR(dynamic.metrics->correct, o.metrics->correct, 0.5);
  }

  // A container cut short is refused, naming it and the record it lacks;
  // nothing is written.
  Change cut{"cut"};
  cut.cut_container_percent = 50;
  const Outcome halved = run(k, cut);
  expectNothingWritten(halved, 5);
  // The failure line reaches the terminal without --verbose.
  EXPECT_NE(halved.run.err.find("qlx_colour: colouring ended with code 5: container cut short: " +
                                halved.container_in.u8string() + ": record of type"),
            std::string::npos)
      << halved.run.out << halved.run.err;

  // A full disk under the coloured cloud: code 4, the line names the file
  // and the system's reason, and the container written before it goes too.
  Change full{"full"};
  full.full_disk_output = true;
  const Outcome no_room = run(k, full);
  expectNothingWritten(no_room, 4);
  EXPECT_NE(no_room.run.err.find("qlx_colour: colouring ended with code 4: coloured cloud not written: " +
                                 no_room.save.u8string() + ": writing LAS points failed: No space left on device"),
            std::string::npos)
      << no_room.run.out << no_room.run.err;

  // A work folder left beside the container is named, and left alone.
  Change stale{"stale"};
  stale.stale_work_folder = true;
  const Outcome blocked = run(k, stale);
  expectNothingWritten(blocked, 5);
  const fs::path work_folder = blocked.container_in.parent_path() / "new_folder";
  EXPECT_NE(blocked.run.err.find("container not loaded: its work folder " + work_folder.u8string() + " is in use"),
            std::string::npos)
      << blocked.run.err;
  EXPECT_TRUE(fs::exists(work_folder / "old"));

  // A status value with ':' before a carriage return, which the YAML emitter
  // writes plain and cannot read back: the container loads, copies and is
  // written again with the value intact.
  const Change odd_status{"odd-status", {}, [](Qldata_pack& p) { statusNode(p)["note"] = "b:\r"; }};
  const Outcome odd = run(k, odd_status);
  expectColoured(odd, 80.0, 0.0);
  if (fs::is_regular_file(odd.container_out)) {
    const fs::path work = odd.folder / "status_read";
    fs::create_directories(work);
    Qldata_pack written(wide(odd.container_out), wide(work));
    EXPECT_EQ(statusNode(written)["note"].as<std::string>(), "b:\r");
  }

  // An empty project stamp leaves the job without its networks.
  const Outcome unstamped = run(k, {"unstamped", {}, {}, {}, {"--project-stamp", ""}});
  expectNothingWritten(unstamped, 5);

  // The wide-angle conversion: 1, the converted cloud and nothing else.
  const fs::path converted = root_ / "converted" / "wide.las";
  fs::create_directories(converted.parent_path());
  const Outcome widened = run(k, {"wide", [&](YAML::Node& p) {
                                    p["Image"]["use_wideangle"] = true;
                                    p["Image"]["ori_wideangle_las_savepath"] = k.las_path;
                                    p["Image"]["wideangle_caliyaml_path"] = k.calibration_path;
                                    p["Image"]["convert_wideangle_las_savepath"] = converted.u8string();
                                  }});
  expectNothingWritten(widened, 1);
  EXPECT_EQ(filesBelow(widened.work), std::vector<std::string>{});
  EXPECT_EQ(filesBelow(converted.parent_path()), std::vector<std::string>{"wide.las"});
  const ql_test::CommandResult check =
      python("colour_run_check.py", {"wideangle", k.las_path, k.calibration_path, converted.u8string()});
  EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

TEST_F(ColourRunEndToEnd, LensFilesAreStitchedBesideTheFirstLens) {
  const ColourKitResult k = kit(KitCamera::Lenses);
  ASSERT_EQ(k.lens_paths.size(), 2u);
  const Outcome o = run(k, {"lenses"});
  printFigure("lenses", o);
  expectColoured(o, 99.7, 97.0);
  const fs::path first = fs::u8path(k.lens_paths[0]);
  EXPECT_TRUE(fs::is_regular_file(first.parent_path() / (first.stem().u8string() + "_model.mp4")))
      << "beside " << first.u8string();
}

TEST_F(ColourRunEndToEnd, PersonCrossingTheRoomsIsMaskedByTheDetector) {
  const ColourKitResult k = kit(KitCamera::Panorama, [](ColourKitOptions& o) { o.person_behind = true; });
  ASSERT_FALSE(k.task_path.empty());
  // The driver copied beside networks whose detector never fires: the
  // program finds its networks below its own folder.
  const fs::path blind = root_ / "blind" / "bin";
  fs::create_directories(blind / "share");
  fs::copy_file(envPath("QLX_BIN_DIR") / "qlx_colour", blind / "qlx_colour");
  // The copy finds the libraries as every program of the build does: in ../lib.
  fs::create_directory_symlink(fs::canonical(envPath("QLX_BIN_DIR") / ".." / "lib"), root_ / "blind" / "lib");
  const ql_test::CommandResult nets =
      python("never_firing_networks.py", {(envPath("QL_SCRIPTS_DIR") / "make-colouring-networks.py").string(),
                                          (blind / "share" / "modelfile").string()});
  ASSERT_EQ(nets.exitCode, 0) << nets.out << nets.err;

  const std::array<int, 3> person = ql::survey::kKitPersonRgb;
  const Outcome seen = run(k, {"detector"}, person);
  const Outcome unseen = run(k, {"no_detector", {}, {}, {}, {}, blind / "qlx_colour"}, person);
  printFigure("person, stand-in detector", seen);
  printFigure("person, never-firing detector", unseen);
  ASSERT_EQ(seen.run.exitCode, 0) << seen.run.out << seen.run.err;
  ASSERT_EQ(unseen.run.exitCode, 0) << unseen.run.out << unseen.run.err;
  ASSERT_TRUE(seen.metrics && unseen.metrics);
  EXPECT_LT(seen.metrics->key_share * seen.metrics->coloured, unseen.metrics->key_share * unseen.metrics->coloured);
}

// The frame records a run writes on request, judged by the kit's diagnosis:
// the share of right points agrees with the metrics, every wrong point has a
// cause, and each frame record gives a picture (the first of each kit is
// saved under the build folder's screenshots/ for a person to look at).
TEST_F(ColourRunEndToEnd, FrameRecordsGiveTheDiagnosisAndItsPictures) {
  for (const KitCamera camera : {KitCamera::Panorama, KitCamera::Fisheye}) {
    const std::string name = camera == KitCamera::Panorama ? "panorama" : "fisheye";
    SCOPED_TRACE(name);
    const ColourKitResult k = sharedKit(camera);
    ASSERT_FALSE(k.task_path.empty());
    const fs::path records = root_ / ("records_" + name), pictures = root_ / ("pictures_" + name);
    ::setenv("QLX_COLOUR_FRAME_RECORDS", records.c_str(), 1);
    const Outcome o = run(k, {name});
    ::unsetenv("QLX_COLOUR_FRAME_RECORDS");
    ASSERT_NO_FATAL_FAILURE(expectColoured(o, 99.7, 0.0));
    const std::vector<std::string> written = filesBelow(records);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.front(), "pass1_00000.txt");
    // The run's output folder holds its two results only.
    EXPECT_EQ(filesBelow(o.output).size(), camera == KitCamera::Fisheye ? 3u : 2u);

    const ql_test::CommandResult d = ql_test::runCommand(
        {(envPath("QLX_BIN_DIR") / "qlx_survey").string(), "colour-diagnose", "--out", k.folder, "--camera", name,
         "--duration", "8", "--records", records.u8string(), "--result", o.save.u8string(), "--pictures",
         pictures.u8string()});
    ASSERT_EQ(d.exitCode, 0) << d.out << d.err;
    std::cout << d.out;
    std::istringstream lines(d.out);
    std::size_t coloured = 0, right = 0, wrong = 0;
    double share = -1.0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream s(line);
      std::string word;
      s >> word;
      if (word == "coloured:") s >> coloured;
      if (word == "right:") {
        s >> right >> word;
        share = std::stod(word.substr(1));
      }
      // "  <cause>: <count> (<share> %; ...)"
      if (line.rfind("  ", 0) == 0) wrong += std::stoul(line.substr(line.find(": ") + 2));
    }
    ASSERT_TRUE(o.metrics);
    EXPECT_EQ(coloured, o.metrics->coloured);
    EXPECT_NEAR(share, o.metrics->correct, 0.01);
    EXPECT_EQ(wrong, coloured - right);
    // One picture per record.
    std::vector<std::string> shown = filesBelow(pictures);
    ASSERT_EQ(shown.size(), written.size());
    const cv::Mat first = cv::imread((pictures / "pass1_00000.png").string());
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.cols, camera == KitCamera::Panorama ? 1440 : 695);
    const fs::path screenshots = envPath("QL_SCREENSHOT_DIR");
    if (!screenshots.empty()) {
      fs::create_directories(screenshots);
      fs::copy_file(pictures / "pass1_00000.png",
                    screenshots / ("ColourRunEndToEnd_FrameRecordsGiveTheDiagnosisAndItsPictures_" + name + ".png"),
                    fs::copy_options::overwrite_existing);
    }
    fs::remove_all(root_ / "kit");
  }
}

// Motor, alignment, fisheye and street: code 0, coverage of 99.7 %, the
// correctness the mode reaches on its 8 s kit (the share of wrong points that
// remains is put down to its causes by the kit's diagnosis: mostly points the
// camera never shows, points hidden behind surfaces the cloud lacks, and
// colour edges), and at least 20 points above the same kit with the mode's
// convention broken.
struct ModeCase {
  const char* name;
  KitCamera camera;
  std::function<void(ColourKitOptions&)> options;
  Change broken;
  double min_correct = 0.0;
};

Change statusChange(const std::string& name, const std::function<void(YAML::Node&)>& edit) {
  return {name, {}, [edit](Qldata_pack& p) {
            YAML::Node n = statusNode(p);
            edit(n);
          }};
}

class ColourRunModes : public ColourRunEndToEnd {
 protected:
  // The kit of the case and the run on it as generated.
  std::pair<ColourKitResult, Outcome> runMode(const ModeCase& c) {
    const ColourKitResult k = c.options ? kit(c.camera, c.options) : sharedKit(c.camera);
    if (k.task_path.empty()) return {k, {}};
    const Outcome o = run(k, {c.name});
    printFigure(c.name, o);
    expectColoured(o, 99.7, c.min_correct);
    if (HasFatalFailure()) return {k, o};
    if (c.camera == KitCamera::Fisheye) {
      const fs::path list = o.output / "pose.txt";
      EXPECT_TRUE(fs::is_regular_file(list));
      const std::string text = readBytes(list);
      EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')),
                2 * cameraRecords(o.container_out).size());
    }
    expectConventionMatters(k, c.name, c.broken, o);
    return {k, o};
  }
};

TEST_F(ColourRunModes, MotorVersion1) {
  runMode({"motor 1", KitCamera::Panorama, [](ColourKitOptions& o) { o.motor_version = 1; },
           statusChange("motor 1 as 2", [](YAML::Node& n) { n["motor_version"] = 2; }), 98.5});
}

TEST_F(ColourRunModes, MotorVersion2) {
  runMode({"motor 2", KitCamera::Panorama, [](ColourKitOptions& o) { o.motor_version = 2; },
           statusChange("motor 2 as 1", [](YAML::Node& n) { n["motor_version"] = 1; }), 98.5});
}

TEST_F(ColourRunModes, AlignmentOfASmallTrajectory) {
  runMode({"alignment, small trajectory", KitCamera::Panorama, [](ColourKitOptions& o) { o.alignment = true; },
           statusChange("alignment flag set", [](YAML::Node& n) { n["post_proc"]["already_convert_to_big_coord"] = true; }),
           97.5});
}

TEST_F(ColourRunModes, AlignmentOfALargeTrajectoryAndRtkOnly) {
  const auto [k, o] = runMode({"alignment, large trajectory", KitCamera::Panorama,
                               [](ColourKitOptions& o) {
                                 o.alignment = true;
                                 o.big_coord = true;
                               },
                               statusChange("alignment flag cleared", [](YAML::Node& n) { n["post_proc"]["already_convert_to_big_coord"] = false; }),
                               97.5});
  ASSERT_FALSE(k.task_path.empty());
  // RTK only: without the trajectory-match part the run keeps M at identity
  // whatever the flag says, and the large trajectory fits the cloud.
  const Outcome rtk = run(k, {"rtk only", {}, [](Qldata_pack& p) {
                                p.remove_sub_data_by_type(QLDATA_TRA_MATCH_MAT);
                                statusNode(p)["post_proc"]["already_convert_to_big_coord"] = false;
                              }});
  printFigure("RTK only", rtk);
  expectColoured(rtk, 99.7, 97.5);
  ASSERT_TRUE(rtk.metrics && o.metrics);
  EXPECT_NEAR(rtk.metrics->correct, o.metrics->correct, 5.0);
}

TEST_F(ColourRunModes, Fisheye) {
  Change broken{"fisheye COLD+100"};
  broken.calibration = [](YAML::Node& cal) { cal["COLD"] = cal["COLD"].as<int>() + 100; };
  // The 8 s walk shows the fisheye less of the rooms than a longer one does:
  // about 16 % of the points are never in its view.
  runMode({"fisheye", KitCamera::Fisheye, {}, broken, 81.0});
}

TEST_F(ColourRunModes, Street) {
  runMode({"street", KitCamera::Panorama, [](ColourKitOptions& o) { o.preset = "street"; }, turnCameraNode("street FAI+5"),
           92.5});
}

}  // namespace
