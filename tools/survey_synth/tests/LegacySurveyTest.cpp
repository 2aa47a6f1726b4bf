// Legacy surveys (generate --legacy): the streams in the forms the legacy run
// reads, the marks and control points against the truth, determinism and the
// refused models; and the metrics on a legacy run's container, which holds
// only the base-time table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "SurveyWorld.h"
#include "TestFolder.h"
#include "common/Utf8Path.h"
#include "qldata_codec/Basetime_qldata_pack.h"
#include "qldata_codec/Qldata_pack.h"
#include "qldata_codec/Trajectory_info_qldata_pack.h"
#include "qldata_record/RecordWriter.h"
#include "survey_synth/GenerateCommand.h"
#include "survey_synth/LegacySurvey.h"
#include "survey_synth/Metrics.h"
#include "survey_synth/ResultsGenerator.h"
#include "survey_synth/RtkSynth.h"
#include "survey_synth/SurveyGenerator.h"
#include "survey_synth/Truth.h"

namespace {

namespace fs = std::filesystem;
namespace sv = ql::survey;
using survey_test::TestFolder;

// Splits at each single separator, so two separators in a row give an empty field and an empty
// line gives one empty field. The field counts checked in the tests are therefore strict: a
// doubled or trailing separator makes a line one field too long. A line feed at the end of the
// text adds no extra line.
std::vector<std::vector<std::string>> legacyLines(const std::string& text, char separator) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // With CR LF line ends getline leaves the CR, which would otherwise end up in the last field.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
      const std::size_t at = line.find(separator, start);
      // For the last field at is npos; the length is then far larger than the rest of the line and
      // substr cuts it at the end. "1 2.5 7" gives two fields this way and the third just before
      // the break.
      fields.push_back(line.substr(start, at - start));
      if (at == std::string::npos) break;
      start = at + 1;
    }
    lines.push_back(fields);
  }
  return lines;
}

// strtod reads the longest number at the front and ignores what follows, which the metrics test
// uses to read a figure from the middle of a report. Text without a number gives 0 and no error.
double legacyNumber(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// The options shared by the legacy tests. The first test also builds its World from them, so the
// files and the truth they are held against describe the same survey. It reads the separate
// streams from sections_dir, hence keep_sections.
sv::SurveyOptions legacyOptions(const TestFolder& dir) {
  sv::SurveyOptions o;
  o.output_dir = dir.str("survey");
  o.legacy = true;
  o.truth_spacing_m = 0.0;
  o.threads = 3;
  o.keep_sections = true;
  return o;
}

// Every file below folder by its relative name, with its bytes.
std::map<std::string, std::string> legacyTree(const fs::path& folder) {
  // Ordered by name and holding whole contents, so comparing two such maps finds a missing file,
  // an extra file and a changed byte alike.
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) files[fs::relative(e.path(), folder).u8string()] = survey_test::readBytes(e.path());
  return files;
}

}  // namespace

// Generates one survey, builds the world again from the same options and holds each written stream
// against it. The marks are read before the control points, because the LiDAR positions worked out
// at the mark times are what the control points are compared with.
TEST(LegacySurvey, StreamsMarksAndControlPointsFollowTheLegacyForms) {
  TestFolder dir;
  const sv::SurveyOptions o = legacyOptions(dir);
  sv::SurveyResult r;
  std::string error;
  ASSERT_TRUE(sv::generateSurvey(o, &r, &error)) << error;
  const survey_test::World world(o);
  const sv::SensorRig rig = sv::legacyRig(sv::LidarType::XT16);
  const fs::path sections = fs::u8path(r.sections_dir);
  // The files carry absolute seconds, while the trajectory and the motor model count from the
  // survey's start, so the epoch comes off each time before a lookup and goes unused only where
  // two file times are compared.
  const double epoch = static_cast<double>(o.epoch_s);

  // IMU: specific force in m/s^2 (the norm at rest is gravity within three
  // sigmas of one sample: 2e-3 m/s^2/sqrt(Hz) at 200 Hz), attitude = truth.
  const double sigma = 2.0e-3 * std::sqrt(o.imu_rate_hz);
  double rest_norm = 0.0;
  int rest = 0, imu_lines = 0;
  double worst_angle = 0.0;
  for (const auto& f : legacyLines(survey_test::readBytes(sections / "post_data.imudata.txt"), ' ')) {
    // Field 0 is the time, 1 to 4 the quaternion as x, y, z, w and 8 to 10 the specific force.
    // Fields 5 to 7 are counted but not compared.
    ASSERT_EQ(f.size(), 11u);
    const double t = legacyNumber(f[0]) - epoch;
    // Eigen's constructor takes w first, the file has it last, hence field 4 before 1, 2 and 3.
    const Eigen::Quaterniond q(legacyNumber(f[4]), legacyNumber(f[1]), legacyNumber(f[2]), legacyNumber(f[3]));
    // The angle is in radians and the same for q and -q, so the sign the writer picks does not
    // matter. Only the largest is kept, which gives one failure instead of thousands.
    worst_angle = std::max(worst_angle, q.angularDistance(world.trajectory->pose(t).orientation));
    // The 0.2 s margin keeps samples next to the start of the motion out of the mean, which is
    // meant for the rig at rest.
    if (t < o.static_start_s - 0.2) {
      rest_norm += Eigen::Vector3d(legacyNumber(f[8]), legacyNumber(f[9]), legacyNumber(f[10])).norm();
      ++rest;
    }
    ++imu_lines;
  }
  // Both ends are included: 6000 steps at 200 Hz are 30 s, plus the first sample.
  EXPECT_EQ(imu_lines, 6001);
  // Also guards the division below. More than 300 samples means over 1.5 s of rest at 200 Hz.
  ASSERT_GT(rest, 300);
  EXPECT_NEAR(rest_norm / rest, 9.80665, 3.0 * sigma);
  EXPECT_LT(worst_angle, 1e-6);

  // RTK: fixed solutions at 10 Hz.
  const auto rtk = legacyLines(survey_test::readBytes(sections / "post_data.rtk.txt"), ' ');
  // 300 steps of 0.1 s cover the same 30 s as the IMU stream, again with a sample at both ends.
  ASSERT_EQ(rtk.size(), 301u);
  for (std::size_t i = 0; i < rtk.size(); ++i) {
    EXPECT_EQ(rtk[i][7], "4") << i;
    if (i) EXPECT_NEAR(legacyNumber(rtk[i][0]) - legacyNumber(rtk[i - 1][0]), 0.1, 1e-6) << i;
  }

  // Motor: a stream of time and angle pairs.
  std::istringstream motor(survey_test::readBytes(sections / "loop_markinfo.txt"));
  std::vector<double> numbers;
  // Reads pairs without regard to line breaks and stops at the first token that is no number. A
  // stream broken early then shows as an odd or too small count.
  for (double v; motor >> v;) numbers.push_back(v);
  ASSERT_EQ(numbers.size() % 2, 0u);
  ASSERT_GT(numbers.size(), 2000u);
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
    // The angles are compared as plain numbers without wrapping, so the stream must use the same
    // range as angleDeg: 359.9 against -0.1 would fail.
    ASSERT_NEAR(numbers[i + 1], rig.motor.angleDeg(numbers[i] - epoch), 1e-5) << i;
    // numbers[i - 2] is the time of the pair before. Times must rise strictly; a repeated time
    // fails.
    if (i) ASSERT_GT(numbers[i], numbers[i - 2]);
  }

  // Marks: "index time angle", during the walk, with their LiDAR positions
  // on a triangle whose sides are at least 2 m and differ by at least 2 m.
  const auto marks = legacyLines(survey_test::readBytes(sections / "markinfo.txt"), ' ');
  // Has to stop the test on failure, since the sides below index three positions.
  ASSERT_EQ(marks.size(), 3u);
  std::vector<Eigen::Vector3d> lidar;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    ASSERT_EQ(marks[i].size(), 3u);
    EXPECT_EQ(marks[i][0], std::to_string(i + 1));
    const double t = legacyNumber(marks[i][1]) - epoch;
    // A mark keeps at least 1 s away from both rest periods.
    EXPECT_GE(t, o.static_start_s + 1.0);
    EXPECT_LE(t, o.duration_s - o.static_end_s - 1.0);
    EXPECT_NEAR(legacyNumber(marks[i][2]), rig.motor.angleDeg(t), 1e-5);
    // The translation of body_T_base is the LiDAR origin in the body frame; the body pose at the
    // mark time carries it into the world frame.
    lidar.push_back(world.trajectory->pose(t).isometry() * rig.body_T_base.translation());
  }
  const double sides[3] = {(lidar[0] - lidar[1]).norm(), (lidar[1] - lidar[2]).norm(), (lidar[2] - lidar[0]).norm()};
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(sides[i], 2.0) << i;
    // The modulo closes the ring: sides 0 and 1, 1 and 2, 2 and 0, which are all three pairs. The
    // triangle's height is left to legacyMarkTriangleValid and its own test.
    EXPECT_GE(std::abs(sides[i] - sides[(i + 1) % 3]), 2.0) << i;
  }

  // Control points: the LiDAR origins at the mark times, projected frame.
  const auto control = legacyLines(survey_test::readBytes(fs::u8path(r.legacy_dir) / "control_points.txt"), ',');
  ASSERT_EQ(control.size(), 3u);
  // The control points are in projected coordinates, so the default RTK origin has to come off
  // before they compare with world positions. This holds as long as the survey is generated with
  // that default.
  const Eigen::Vector3d origin = sv::RtkOptions().origin_enh;
  for (std::size_t i = 0; i < control.size(); ++i) {
    ASSERT_EQ(control[i].size(), 4u);
    // Names count from one in the order of the marks, so M1 belongs to the mark with index 1.
    EXPECT_EQ(control[i][0], "M" + std::to_string(i + 1));
    const Eigen::Vector3d p(legacyNumber(control[i][1]), legacyNumber(control[i][2]), legacyNumber(control[i][3]));
    EXPECT_LT((p - origin - lidar[i]).norm(), 1e-4) << i;
  }

  // The truth follows the rig: the LiDAR trajectory carries the legacy
  // mounting.
  const auto lidar_truth = sv::readTrajectoryText(fs::u8path(r.truth_lidar_trajectory_path));
  ASSERT_TRUE(lidar_truth);
  // One pose from the middle of the file is enough: a wrong mounting rotation turns every LiDAR
  // pose by the same angle. Only the orientation is compared here.
  const sv::Pose mid = (*lidar_truth)[lidar_truth->size() / 2];
  const Eigen::Isometry3d expected = world.trajectory->pose(mid.t_s - epoch).isometry() * rig.body_T_base;
  EXPECT_LT(mid.orientation.angularDistance(Eigen::Quaterniond(expected.linear())), 1e-5);
  // rfind with position 0 looks at the start of the text only, so this asks whether the file
  // begins with that line, ended by a bare line feed.
  EXPECT_EQ(survey_test::readBytes(sections / "slam_status_log.yaml").rfind("lidar_type: XT16\n", 0), 0u);
}

// Tests the triangle rule on its own with known shapes, then a whole survey whose walk leaves no
// room for such a triangle.
TEST(LegacySurvey, MarkTriangleRulesAndRoutesThatAllowNone) {
  struct Case {
    const char* what;
    Eigen::Vector3d b, c;  // a at the origin
    bool valid;
  };
  // The last case passes both side rules and fails on its shape: the sides are 5, 7.02 and 12.01
  // m, the area is 5 * 0.5 / 2 = 1.25 m^2, and the height over the longest side is 2 * 1.25 /
  // 12.01 = 0.21 m.
  const Case cases[] = {
      {"sides 3, 4.7, 6.3: two 1.7 m apart", {3, 0, 0}, {-1.5, 4.46, 0}, false},
      {"sides 4, 6.3, 8.5, height 2.8", {4, 0, 0}, {-2.0, 6.0, 0}, true},
      {"a side under 2 m", {1.5, 0, 0}, {0, 6, 0}, false},
      {"two sides 1 m apart", {5, 0, 0}, {2.5, 5, 0}, false},
      {"sides 5, 7, 12 but height 0.2", {5, 0, 0}, {12, 0.5, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Eigen::Vector3d a = Eigen::Vector3d::Zero();
    EXPECT_EQ(sv::legacyMarkTriangleValid(a, c.b, c.c), c.valid);
  }

  // An 8 s survey walks 5 s, too short for such a triangle: refused, and no
  // project folder claims a survey.
  TestFolder dir;
  sv::SurveyOptions o = legacyOptions(dir);
  // The rest periods take 3 of the 8 s, and marks keep 1 s from each end of the walk, so all three
  // would have to fall within 3 s.
  o.duration_s = 8.0;
  std::string error;
  // The result pointer may be null when only the verdict matters.
  EXPECT_FALSE(sv::generateSurvey(o, nullptr, &error));
  EXPECT_NE(error.find("marks"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(fs::u8path(o.output_dir) / "legacy" / "mapconfig.yaml"));
}

// Runs the command twice into one folder, so the second run also has to cope with the files of the
// first. After that come the devices and the rate that the legacy mode turns down.
TEST(LegacySurvey, SameSeedAndFolderGiveTheSameFilesAndOtherDevicesAreRefused) {
  TestFolder dir;
  const std::string out = dir.str("survey");
  std::map<std::string, std::string> first;
  for (int run = 0; run < 2; ++run) {
    std::ostringstream printed, err;
    ASSERT_EQ(sv::runGenerateCommand({"--out", out, "--legacy", "--truth-spacing", "0"}, printed, err), 0)
        << err.str();
    std::map<std::string, std::string> files = legacyTree(fs::u8path(out) / "legacy");
    // The recording lies beside the legacy folder and not in it, so legacyTree does not pick it
    // up.
    files["survey.qlslam"] = survey_test::readBytes(fs::u8path(out) / "survey.qlslam");
    if (run == 0) {
      first = files;
      for (const char* name : {"mapconfig.yaml", "qlslam.yaml", "control_points.txt", "temp/survey.qlslam"})
        EXPECT_EQ(first.count(name), 1u) << name;
      // The recording in the temporary folder is a link of the survey's.
      EXPECT_TRUE(fs::equivalent(fs::u8path(out) / "survey.qlslam", fs::u8path(out) / "legacy/temp/survey.qlslam"));
      // No standard job files.
      EXPECT_FALSE(fs::exists(fs::u8path(out) / "survey.task.yaml"));
      EXPECT_FALSE(fs::exists(fs::u8path(out) / "survey.profile.yaml"));
    } else {
      // Compared as a bool, because EXPECT_EQ would print the contents of the files on a mismatch.
      EXPECT_TRUE(files == first);
    }
  }

  // Each entry is a list of extra arguments. The last one gives a model and a LiDAR type together,
  // so naming a model does not get the refused LiDAR type through.
  const std::vector<std::vector<std::string>> refused = {
      {"--model", "K7"}, {"--model", "M4"}, {"--lidar", "XT32_300"}, {"--model", "M2", "--lidar", "XT32_300"}};
  for (const auto& words : refused) {
    const std::string other = dir.str("refused");
    std::vector<std::string> args = {"--out", other, "--legacy"};
    args.insert(args.end(), words.begin(), words.end());
    std::ostringstream printed, err;
    EXPECT_EQ(sv::runGenerateCommand(args, printed, err), 2) << words[1];
    EXPECT_NE(err.str().find("--legacy needs"), std::string::npos) << err.str();
    // The refusal has to come before anything is created. The loop relies on this too, as each
    // entry uses the same folder name.
    EXPECT_FALSE(fs::exists(fs::u8path(other))) << words[1];
  }
  std::ostringstream printed, err;
  // Without an RTK rate the legacy mode is refused with the same exit code, 2.
  EXPECT_EQ(sv::runGenerateCommand({"--out", dir.str("rate"), "--legacy", "--rtk-rate", "0"}, printed, err), 2);
}

// A legacy run's container holds the key poses only as the base-time table.
TEST(LegacyContainerMetrics, BaseTimeTableAloneGivesZeroAteAndATrajectoryTableStillWins) {
  TestFolder dir;
  sv::SurveyOptions o;
  o.duration_s = 12.0;
  const survey_test::World world(o);
  std::vector<sv::Pose> truth = world.trajectory->sample(10.0);
  // From here on the poses carry absolute times, as the truth text and the poses read from a
  // container do. The tables below store times relative to base_time, so the epoch comes off again
  // there.
  for (sv::Pose& p : truth) p.t_s += static_cast<double>(o.epoch_s);
  const fs::path truth_text = dir.path() / "truth.txt";
  ASSERT_TRUE(sv::writeTrajectoryText(truth_text, truth, 0.0));
  // Shows that the truth text can be read before the metrics command depends on it. The
  // comparisons below use the poses in memory.
  const auto written_truth = sv::readTrajectoryText(truth_text);
  ASSERT_TRUE(written_truth);

  ql::qldata_record::BasetimeData table;
  table.base_time = static_cast<std::uint64_t>(o.epoch_s);
  for (const sv::Pose& p : truth) {
    // Rz(yaw) Ry(pitch) Rx(roll).
    const Eigen::Vector3d ypr = p.orientation.toRotationMatrix().eulerAngles(2, 1, 0);
    // A row is time, x, y, z, roll, pitch, yaw, so the angles go in backwards from ypr. Several
    // angle triples can describe one rotation; the check below compares orientations, so whichever
    // triple Eigen returns will do.
    for (double v : {p.t_s - static_cast<double>(o.epoch_s), p.position.x(), p.position.y(), p.position.z(), ypr[2],
                     ypr[1], ypr[0]})
      table.values.push_back(v);
    // The values are one flat list, so rows has to grow by one for each seven values.
    ++table.rows;
  }
  const fs::path legacy_container = dir.path() / "legacy.qldata";
  ASSERT_TRUE(ql::qldata_record::writeBasetimeRecord(legacy_container, table));

  std::string error;
  const auto poses = sv::readContainerTrajectory(legacy_container, &error);
  ASSERT_TRUE(poses) << error;
  ASSERT_EQ(poses->size(), truth.size());
  // The container's decoder passes the table through its six-decimal text
  // form.
  for (std::size_t i = 0; i < truth.size(); ++i) {
    EXPECT_NEAR((*poses)[i].t_s, truth[i].t_s, 1e-6);
    // Rounding to six decimals moves each coordinate by at most 0.5e-6 m, together 0.87e-6 m,
    // which leaves room below the limit.
    EXPECT_LT(((*poses)[i].position - truth[i].position).norm(), 2e-6);
    EXPECT_LT((*poses)[i].orientation.angularDistance(truth[i].orientation), 2e-6);
  }
  std::ostringstream printed, err;
  ASSERT_EQ(sv::runMetricsCommand({"--truth", truth_text.u8string(), "--result", legacy_container.u8string()},
                                  printed, err),
            0)
      << err.str();
  const std::string figures = printed.str();
  const std::size_t at = figures.find("ate_rmse_m: ");
  ASSERT_NE(at, std::string::npos) << figures;
  // 12 is the length of "ate_rmse_m: ". The number is read up to the end of its line.
  EXPECT_LT(legacyNumber(figures.substr(at + 12)), 1e-5) << figures;

  // With both tables the trajectory table is read, as before: here it holds
  // the truth and the base-time table a copy 5 m off.
  Qldata_pack pack;
  Basetime_qldata_pack bt;
  bt.base_time = table.base_time;
  Trajectory_info_qldata_pack ti;
  ti.base_time = table.base_time;
  for (const sv::Pose& p : truth) {
    const double rel = p.t_s - static_cast<double>(o.epoch_s);
    // The shift makes the two tables tell themselves apart: reading this one would miss the truth
    // by 5 m, against a limit of 1e-6 m below. Its angles can stay zero, since only positions are
    // compared.
    bt.dq_basetime_data.push_back({rel, p.position.x() + 5.0, p.position.y(), p.position.z(), 0.0, 0.0, 0.0});
    Trajectory_info_file_cell c;
    c.timestamp = rel;
    c.x = p.position.x();
    c.y = p.position.y();
    c.z = p.position.z();
    c.quat = p.orientation;
    ti.dq_trajectory_info_data.push_back(c);
  }
  pack.readd_sub_data_by_copy(&bt);
  pack.readd_sub_data_by_copy(&ti);
  const fs::path both = dir.path() / "both.qldata";
  fs::create_directories(dir.path() / "work");
  ASSERT_TRUE(pack.encode_to_qldata(ql::common::pathToWide(both), ql::common::pathToWide(dir.path() / "work")));
  const auto read = sv::readContainerTrajectory(both, &error);
  ASSERT_TRUE(read) << error;
  ASSERT_EQ(read->size(), truth.size());
  for (std::size_t i = 0; i < truth.size(); ++i) EXPECT_LT(((*read)[i].position - truth[i].position).norm(), 1e-6);
  // A container with neither table is still refused.
  const fs::path empty = dir.path() / "empty.qldata";
  // The container exists and holds a record, so the refusal is about the tables it lacks and not
  // about a file that cannot be opened.
  ASSERT_TRUE(ql::qldata_record::appendRecordFromBytes(empty, 2, "imu", true));
  EXPECT_FALSE(sv::readContainerTrajectory(empty, &error));
}
