// Colouring kits, checked from outside: the container through the container
// library, the videos through ffprobe and Python's OpenCV (camera model), the
// LAS files through a JavaScript reader, the lens files through the metadata
// parser and the stitching stand-in, the metrics on doctored results.
#include <gtest/gtest.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <set>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "TestFolder.h"
#include "common/Utf8Path.h"
#include "ins_media/VideoStitcher.h"
#include "ins_metadata/MetaDataParser.h"
#include "las/LasReader.h"
#include "las/LasWriter.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Loop_markinfo_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Rtk_qldata_pack.h"
#include "qldata_codec/Slam_status_yaml_qldata_pack.h"
#include "qldata_codec/Tra_match_mat_qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_codec/Video_info_qldata_pack.h"
#include "ql_test/RunCommand.h"
#include "stitch_kit_testkit/LensPair.h"
#include "survey_synth/ColourKit.h"

namespace fs = std::filesystem;
using namespace ql::survey;

namespace {

// Short kits keep the tests quick: 3 s give 12 panorama frames.
ColourKitOptions shortKit(const survey_test::TestFolder& dir, const std::string& sub) {
  ColourKitOptions o;
  o.output_dir = dir.str(sub);
  o.duration_s = 3.0;
  o.threads = 2;
  return o;
}

ColourKitResult generate(const ColourKitOptions& o) {
  ColourKitResult r;
  std::string error;
  EXPECT_TRUE(generateColourKit(o, &r, &error)) << error;
  return r;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Share of the sample the Python check finds within 20 of the truth.
double cameraModelShare(const ColourKitResult& r) {
  const ql_test::CommandResult c =
      ql_test::runPython(fs::path(env("QL_SURVEY_TESTS_DIR")) / "colour_kit_check.py", {r.folder});
  EXPECT_EQ(c.exitCode, 0) << c.out << c.err;
  std::istringstream in(c.out);
  std::string word;
  std::size_t checked = 0;
  double share = 0.0;
  in >> word >> checked >> word >> word >> word >> share;
  EXPECT_EQ(checked, r.samples) << c.out;
  return share;
}

struct Reloaded {
  explicit Reloaded(const ColourKitResult& r) {
    const fs::path work = fs::u8path(r.folder) / "reload";
    fs::create_directories(work);
    pack.reload_data_from_qldata_file(ql::common::utf8ToWide(r.qldata_path), ql::common::pathToWide(work));
    fs::remove_all(work);
  }
  template <typename T>
  const T* get(QLDATA_SUB_FILE_TYPE type) const {
    return dynamic_cast<const T*>(pack.get_sub_data_ptr_by_type(type));
  }
  Qldata_pack pack;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string readAll(const std::string& path) { return survey_test::readBytes(fs::u8path(path)); }

// Rewrites the colours of a LAS file through `recolour`.
void recolourLas(const std::string& from, const std::string& to, const std::function<void(std::uint16_t*)>& recolour) {
  std::ifstream in(fs::u8path(from), std::ios::binary);
  ql::las::LasReader reader;
  ASSERT_TRUE(reader.open(in)) << reader.error();
  std::ofstream out(fs::u8path(to), std::ios::binary | std::ios::trunc);
  ql::las::LasWriter writer;
  ASSERT_TRUE(writer.open(out, reader.header()));
  ql::las::LasPoint p;
  while (reader.readPoint(p)) {
    recolour(p.rgb);
    writer.addToInventory(p);
    ASSERT_TRUE(writer.writePoint(p));
  }
  ASSERT_TRUE(writer.close());
}

}  // namespace

// What a colouring run and the batch driver read: the sub-packs of each mode,
// the files of input/, the task and the parameters; videos and LAS files as
// outside readers see them.
TEST(ColourKit, ReadBackOfEveryMode) {
  survey_test::TestFolder dir;
  struct Case {
    KitCamera camera;
    int motor;
    bool alignment, big;
  } cases[] = {{KitCamera::Panorama, 1, true, false}, {KitCamera::Fisheye, 2, true, true}, {KitCamera::Lenses, 0, false, false}};
  for (const Case& c : cases) {
    ColourKitOptions o = shortKit(dir, "kit" + std::to_string(int(c.camera)));
    o.camera = c.camera;
    o.motor_version = c.motor;
    o.alignment = c.alignment;
    o.big_coord = c.big;
    o.render_width = 360;
    o.lens_side = 256;
    o.sample_size = 10;
    SCOPED_TRACE(o.output_dir);
    const ColourKitResult r = generate(o);

    const Reloaded pack(r);
    const auto* ti = pack.get<Trajectory_info_qldata_pack>(QLDATA_TRAJECTORY_INFO);
    const auto* vi = pack.get<Video_info_qldata_pack>(QLDATA_VIDEO_INFO);
    const auto* st = pack.get<Slam_status_yaml_qldata_pack>(QLDATA_SLAM_STATUS_YAML);
    const auto* bt = pack.get<Basetime_qldata_pack>(QLDATA_BASETIME);
    ASSERT_TRUE(ti && vi && st && bt);
    EXPECT_EQ(ti->base_time, 1797465600u);
    EXPECT_EQ(bt->base_time, 1797465600u);
    EXPECT_EQ(bt->dq_basetime_data.size(), ti->dq_trajectory_info_data.size());
    ASSERT_EQ(ti->dq_trajectory_info_data.size(), 31u);  // 10 Hz over 3 s, both ends
    EXPECT_DOUBLE_EQ(ti->dq_trajectory_info_data.back().timestamp, 3.0);
    // The start stamp (o = 1 s) in the cell a run reads in the kit's mode.
    EXPECT_EQ(c.motor ? vi->x3_info.number : vi->x3_k7_info.second_number, 1797465601000u);
    EXPECT_EQ(st->node["motor_version"].as<int>(), c.motor);
    EXPECT_EQ(st->node["post_proc"]["already_convert_to_big_coord"].as<bool>(), c.big);
    for (const char* key : {"XS", "YS", "ZS", "FAI", "OMI", "KA"}) EXPECT_TRUE(st->node["camera_node"][key].IsScalar());
    EXPECT_EQ(pack.get<Loop_markinfo_qldata_pack>(QLDATA_LOOP_MARKINFO) != nullptr, c.motor != 0);
    EXPECT_EQ(pack.get<Rtk_qldata_pack>(QLDATA_RTK) != nullptr, c.alignment);
    const auto* tm = pack.get<Tra_match_mat_qldata_pack>(QLDATA_TRA_MATCH_MAT);
    ASSERT_EQ(tm != nullptr, c.alignment);
    // Large coordinates: the trajectory table only with --big-coord.
    const double x0 = ti->dq_trajectory_info_data.front().x;
    EXPECT_EQ(std::abs(x0) > 100000.0, c.big) << x0;
    if (tm) EXPECT_NEAR(tm->rt_matrix(0, 3), 500000.0, 1000.0);

    // Task: eight keys naming the kit's files; work and output folders exist.
    const YAML::Node task = YAML::LoadFile(r.task_path);
    EXPECT_EQ(task.size(), 8u);
    EXPECT_EQ(task["lasPath"].as<std::string>(), r.las_path);
    EXPECT_EQ(task["videoPath"].as<std::string>(), c.camera == KitCamera::Lenses ? "null" : r.video_path);
    EXPECT_EQ(task["insvPath1"].as<std::string>(), r.lens_paths.empty() ? "null" : r.lens_paths[0]);
    EXPECT_TRUE(fs::is_directory(fs::u8path(task["tempPath"].as<std::string>())));
    EXPECT_TRUE(fs::is_directory(fs::u8path(task["savePath"].as<std::string>()).parent_path()));
    const YAML::Node config =
        YAML::LoadFile(r.run_folder + "/share/algorithmConfiguration/coloringConfig.yaml");
    EXPECT_EQ(config["Image"]["use_fish_eye"].as<int>(), c.camera == KitCamera::Fisheye ? 1 : 0);
    const YAML::Node cal = YAML::LoadFile(r.calibration_path);
    EXPECT_EQ(cal["COLD"].IsDefined(), c.camera == KitCamera::Fisheye);

    // input/ holds the data set only.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(fs::u8path(r.folder) / "input")) names.insert(e.path().filename().u8string());
    std::set<std::string> expected = {"kit.las", "kit.qldata", "kit.yaml"};
    if (c.camera != KitCamera::Lenses) expected.insert("kit.mp4");
    if (c.camera != KitCamera::Panorama)
      for (const char* lens : {"kit_00_001.insv", "kit_10_001.insv"}) {
        expected.insert(lens);
        expected.insert(std::string(lens) + ".meta.yaml");
      }
    EXPECT_EQ(names, expected);

    const int frames = c.camera == KitCamera::Fisheye ? 10 : 12;
    EXPECT_EQ(r.frames, frames);
    if (!r.video_path.empty()) {
      const std::string size = c.camera == KitCamera::Fisheye ? "2780,2780" : "5760,2880";
      EXPECT_EQ(stitch_kit_testkit::probeVideo(r.video_path), "mjpeg," + size + "," + std::to_string(frames) + "\n");
      const ql_test::CommandResult rate = ql_test::runCommand(
          {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate", "-of", "csv=p=0",
           r.video_path});
      EXPECT_EQ(rate.out, "5/1\n");
    }
    for (const std::string& lens : r.lens_paths) {
      EXPECT_EQ(stitch_kit_testkit::probeVideo(lens), "mjpeg,256,256," + std::to_string(frames) + "\n");
      ins_metadata::MetaDataParser parser;
      ASSERT_TRUE(parser.Parse(lens));
      EXPECT_EQ(parser.GetV3Offset(), stitch_kit_testkit::lensOffsetText());
      std::vector<ins_metadata::TimelapsePtsData> stamps;
      parser.GetTimelapsePtsData(stamps);
      ASSERT_EQ(stamps.size(), static_cast<std::size_t>(frames));
      EXPECT_EQ(stamps[1].pts - stamps[0].pts, 200000);
    }
    if (!r.lens_paths.empty()) EXPECT_NE(fs::file_size(fs::u8path(r.lens_paths[0])), fs::file_size(fs::u8path(r.lens_paths[1])));

    // Both LAS files through @loaders.gl/las: same points, the truth coloured.
    const std::string oracle = env("QL_LAS_ORACLE_DIR");
    if (&c != &cases[0] || !fs::exists(fs::path(oracle) / "node_modules/@loaders.gl/las/package.json")) continue;
    std::vector<std::string> read[2];
    for (int i = 0; i < 2; ++i) {
      const ql_test::CommandResult js =
          ql_test::runCommand({"/usr/bin/node", oracle + "/read-las.mjs", i ? r.truth_las_path : r.las_path});
      ASSERT_EQ(js.exitCode, 0) << js.err;
      read[i] = lines(js.out);
    }
    ASSERT_EQ(read[0].size(), r.points + 5);
    ASSERT_EQ(read[1].size(), read[0].size());
    EXPECT_NE(read[0][0].find("count " + std::to_string(r.points)), std::string::npos) << read[0][0];
    for (std::size_t i = 5; i < read[0].size(); i += 997) {
      std::istringstream a(read[0][i]), b(read[1][i]);
      std::string word;
      double xyz[2][3];
      int rgb[3];
      a >> word >> xyz[0][0] >> xyz[0][1] >> xyz[0][2];
      b >> word >> xyz[1][0] >> xyz[1][1] >> xyz[1][2] >> rgb[0] >> rgb[1] >> rgb[2];
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(xyz[0][k], xyz[1][k]);
        EXPECT_GE(rgb[k], 95);
        EXPECT_LE(rgb[k], 185);
      }
      EXPECT_EQ(std::abs(xyz[0][0]) > 100000.0, c.alignment) << read[0][i];
    }
  }
}

// Every rendered colour above the target stays in the limits that keep the
// brightness step in its last bin and the exposure check quiet, and clear of
// the detection keys unless it is sky or a person; the target spans 0..255.
TEST(ColourKit, RenderedColoursStayInLimits) {
  survey_test::TestFolder dir;
  ColourKitOptions o = shortKit(dir, "w");
  o.preset = "street";
  o.moving = true;
  o.duration_s = 60.0;
  std::string error;
  const std::optional<ColourKitWorld> world = ColourKitWorld::create(o, &error);
  ASSERT_TRUE(world) << error;
  std::size_t sky = 0, person = 0;
  for (double t : {5.0, 20.0, 31.5, 47.0}) {
    const cv::Mat pano = world->renderPanorama(t, 720);
    for (int row = 0; row < pano.rows; ++row) {
      for (int col = 0; col < pano.cols; ++col) {
        const cv::Vec3b c = pano.at<cv::Vec3b>(row, col);
        const int b = c[0], g = c[1], r = c[2];
        // The target: 86.25 degrees or more below the horizon.
        if ((row + 0.5) * 180.0 / pano.rows >= 176.25) {
          ASSERT_TRUE((r == 0 && g == 0 && b == 0) || (r == 255 && g == 255 && b == 255)) << row;
          continue;
        }
        const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
        ASSERT_TRUE(std::min({r, g, b}) >= 60 && std::max({r, g, b}) <= 230 && luma >= 90 && luma <= 190)
            << r << " " << g << " " << b << " at " << row << "," << col;
        const int to_sky = std::abs(r - 135) + std::abs(g - 190) + std::abs(b - 235);
        const int to_person = std::abs(r - 230) + std::abs(g - 50) + std::abs(b - 180);
        if (to_sky < 34) {
          ++sky;
        } else if (to_person < 85) {
          ++person;
        } else {
          ASSERT_GE(to_sky, 55);
          ASSERT_GE(to_person, 95);
        }
      }
    }
    cv::Mat grey;
    cv::cvtColor(pano, grey, cv::COLOR_BGR2GRAY);
    double lo = 0, hi = 0;
    cv::minMaxLoc(grey, &lo, &hi);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 255.0);
  }
  EXPECT_GT(sky, 1000u);
  EXPECT_GT(person, 0u);
}

// The person behind the camera: a wide block of person colour in the middle
// columns of the panorama (azimuth 90 to 270 degrees) while it crosses, and
// gone once it has.
TEST(ColourKit, PersonBehindCrossesTheMiddleOfTheFirstFrames) {
  survey_test::TestFolder dir;
  ColourKitOptions o = shortKit(dir, "p");
  o.person_behind = true;
  std::string error;
  const std::optional<ColourKitWorld> world = ColourKitWorld::create(o, &error);
  ASSERT_TRUE(world) << error;
  struct Case {
    double t_s;
    int min_columns;                                       // of 720
  } cases[] = {{0.2, 48}, {1.0, 72}, {2.6, 1}, {3.2, 0}};  // 72 columns: 36 degrees
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t_s);
    const cv::Mat pano = world->renderPanorama(c.t_s, 720);
    int columns = 0, outside = 0;
    for (int col = 0; col < pano.cols; ++col) {
      bool person = false;
      for (int row = 0; row < pano.rows && !person; ++row) {
        const cv::Vec3b p = pano.at<cv::Vec3b>(row, col);
        person = std::abs(p[2] - kKitPersonRgb[0]) + std::abs(p[1] - kKitPersonRgb[1]) + std::abs(p[0] - kKitPersonRgb[2]) < 30;
      }
      if (!person) continue;
      ++columns;
      if (col < 180 || col > 540) ++outside;
    }
    if (c.min_columns == 0) EXPECT_EQ(columns, 0);
    EXPECT_GE(columns, c.min_columns);
    EXPECT_EQ(outside, 0);
  }
}

// The video shows each sample point where the camera model puts it, checked
// by a script that knows only the kit's files: a panorama kit with a motor of
// version 1 and aligned large coordinates, and a fisheye kit with version 2,
// the trajectory in large coordinates and moving objects.
TEST(ColourKit, VideosFollowTheCameraModel) {
  survey_test::TestFolder dir;
  ColourKitOptions pano = shortKit(dir, "pano");
  pano.motor_version = 1;
  pano.alignment = true;
  const ColourKitResult p = generate(pano);
  EXPECT_EQ(p.samples, 2000u);
  EXPECT_GE(cameraModelShare(p), 0.98);

  ColourKitOptions fish = shortKit(dir, "fish");
  fish.camera = KitCamera::Fisheye;
  fish.preset = "street";
  fish.motor_version = 2;
  fish.alignment = true;
  fish.big_coord = true;
  fish.moving = true;
  const ColourKitResult f = generate(fish);
  EXPECT_EQ(f.samples, 2000u);
  EXPECT_GE(cameraModelShare(f), 0.98);
}

// The stand-in stitching of the lens pair gives the panorama the kit renders
// directly, outside the seams' blend band.
TEST(ColourKit, StitchedLensPairMatchesThePanorama) {
  survey_test::TestFolder dir;
  ColourKitOptions o = shortKit(dir, "lens");
  o.camera = KitCamera::Lenses;
  o.lens_side = 768;
  o.sample_size = 0;
  const ColourKitResult r = generate(o);
  ASSERT_EQ(r.lens_paths.size(), 2u);

  const std::string out = dir.str("stitched.mp4");
  ins_media::VideoStitcher s;
  std::mutex m;
  std::condition_variable cv;
  bool done = false, failed = false;
  s.SetInputPath(r.lens_paths);
  s.SetOutputPath(out);
  s.EnableStitchFusion(true);
  s.SetOutputSize(1440, 720);
  s.SetStitchProgressCallback([&](int percent, int) {
    std::lock_guard<std::mutex> lock(m);
    done = done || percent == 100;
    cv.notify_all();
  });
  s.SetStitchStateCallback([&](int, const std::string&) {
    std::lock_guard<std::mutex> lock(m);
    failed = true;
    cv.notify_all();
  });
  s.StartStitch();
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::minutes(5), [&] { return done || failed; }));
  }
  ASSERT_FALSE(failed);

  std::string error;
  const std::optional<ColourKitWorld> world = ColourKitWorld::create(o, &error);
  ASSERT_TRUE(world) << error;
  cv::VideoCapture video(out);
  for (int k = 0; k < r.frames; ++k) {
    cv::Mat frame;
    ASSERT_TRUE(video.read(frame));
    if (k % 5 != 1) continue;
    // Frame k shows 0.2 (k - 1) + 1 s.
    const cv::Mat expected = world->renderPanorama(0.2 * (k - 1) + 1.0, 1440);
    EXPECT_GE(stitch_kit_testkit::psnrOutsideSeam(frame, expected, 1.0), 30.0) << k;
  }
}

// Truth against itself, shifted by 30, and all white; counts that differ;
// the command's targets and exit codes.
TEST(ColourKit, ColourMetrics) {
  survey_test::TestFolder dir;
  ColourKitOptions o = shortKit(dir, "m");
  o.render_width = 360;
  o.sample_size = 0;
  const ColourKitResult r = generate(o);
  const std::string shifted = dir.str("shifted.las"), white = dir.str("white.las");
  recolourLas(r.truth_las_path, shifted, [](std::uint16_t* c) {
    for (int i = 0; i < 3; ++i) c[i] = static_cast<std::uint16_t>(c[i] + 30);
  });
  recolourLas(r.truth_las_path, white, [](std::uint16_t* c) { c[0] = c[1] = c[2] = 255; });
  struct Case {
    std::string result;
    double coverage, correct;
  } cases[] = {{r.truth_las_path, 100.0, 100.0}, {shifted, 100.0, 0.0}, {white, 0.0, 0.0}};
  for (const Case& c : cases) {
    std::string error;
    const auto m = compareColours(c.result, r.truth_las_path, std::nullopt, &error);
    ASSERT_TRUE(m) << error;
    EXPECT_EQ(m->points, r.points);
    EXPECT_EQ(m->coverage, c.coverage) << c.result;
    EXPECT_EQ(m->correct, c.correct) << c.result;
  }
  // A key colour: the truth never comes near the person key.
  const auto keyed = compareColours(r.truth_las_path, r.truth_las_path, std::array<int, 3>{225, 62, 178});
  ASSERT_TRUE(keyed);
  EXPECT_EQ(keyed->key_share, 0.0);
  EXPECT_FALSE(compareColours(r.truth_las_path, r.las_path + ".missing", std::nullopt));

  std::ostringstream out, err;
  auto run = [&](std::vector<std::string> args) { return runColourMetricsCommand(args, out, err); };
  EXPECT_EQ(run({"--result", shifted, "--truth", r.truth_las_path, "--min-coverage", "99"}), 0);
  EXPECT_EQ(run({"--result", shifted, "--truth", r.truth_las_path, "--min-correct", "1"}), 3);
  EXPECT_EQ(run({"--result", white, "--truth", r.truth_las_path, "--min-coverage", "1"}), 3);
  EXPECT_EQ(run({"--result", white, "--truth", r.truth_las_path, "--key", "255,255"}), 2);
  EXPECT_EQ(run({"--result", white}), 2);

  // A result with one point fewer cannot be compared.
  ColourKitOptions other = shortKit(dir, "m2");
  other.render_width = 360;
  other.sample_size = 0;
  other.seed = 2;
  const ColourKitResult r2 = generate(other);
  ASSERT_NE(r2.points, r.points);
  EXPECT_EQ(run({"--result", r2.truth_las_path, "--truth", r.truth_las_path}), 1);
}

// The same seed writes byte-identical LAS files and containers.
TEST(ColourKit, SameSeedSameFiles) {
  survey_test::TestFolder dir;
  ColourKitResult r[2];
  for (int i = 0; i < 2; ++i) {
    ColourKitOptions o = shortKit(dir, "s" + std::to_string(i));
    o.render_width = 360;
    o.sample_size = 50;
    o.motor_version = 1;
    o.alignment = true;
    o.threads = 1 + i;
    r[i] = generate(o);
  }
  EXPECT_EQ(readAll(r[0].las_path), readAll(r[1].las_path));
  EXPECT_EQ(readAll(r[0].truth_las_path), readAll(r[1].truth_las_path));
  EXPECT_EQ(readAll(r[0].qldata_path), readAll(r[1].qldata_path));
  EXPECT_EQ(readAll(r[0].sample_path), readAll(r[1].sample_path));
  EXPECT_GT(readAll(r[0].qldata_path).size(), 1000u);
}

// Options the command refuses.
TEST(ColourKit, CommandRefusesBadArguments) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--out"},
      {"--out", "x", "--camera", "stereo"},
      {"--out", "x", "--motor", "3"},
      {"--out", "x", "--big-coord"},
      {"--out", "x", "--duration", "2"},
      {"--out", "x", "--preset", "forest"},
      {"--out", "x", "--frobnicate", "1"},
  };
  for (const auto& args : bad) {
    std::ostringstream out, err;
    EXPECT_EQ(runColourKitCommand(args, out, err), 2) << (args.empty() ? "" : args.back());
  }
  ColourKitOptions o;
  std::string error;
  ASSERT_TRUE(parseColourKitArgs({"--out", "k", "--camera", "fisheye", "--motor", "2", "--alignment", "--big-coord",
                                  "--moving", "--person-behind", "--duration", "7.5", "--seed", "9", "--preset", "street"},
                                 &o, &error))
      << error;
  EXPECT_EQ(o.camera, KitCamera::Fisheye);
  EXPECT_EQ(o.motor_version, 2);
  EXPECT_TRUE(o.alignment && o.big_coord && o.moving && o.person_behind);
  EXPECT_EQ(o.duration_s, 7.5);
  EXPECT_EQ(o.seed, 9u);
  EXPECT_EQ(o.preset, "street");
}
