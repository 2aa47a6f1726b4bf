// Short generated surveys of every model, read back through the project's own
// readers: the recording splitters, the XT frame decoder, the M4 motor
// conversion, the K7 capture reader, the IMU, motor and RTK readers, the
// status, profile and calibration loaders. Every decoded point must be the
// point the generator meant (time to 1 us) and lie within 1 cm of the scene
// surface it hit; every record must equal what was written.
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "SurveyWorld.h"
#include "TestFolder.h"
#include "common/ProductSettings.h"
#include "ht_zephrin/HtZephrin.h"
#include "platform_lidar_sdk/XtFrameDecoder.h"
#include "ql_fileworker_wembo/Qlslam_data_tool.h"
#include "survey_synth/GenerateCommand.h"
#include "survey_synth/ImuSynth.h"
#include "survey_synth/RecordingPackager.h"
#include "survey_synth/RtkSynth.h"
#include "survey_synth/Scene.h"
#include "survey_synth/SurveyGenerator.h"
#include "survey_synth/Truth.h"
#include "wembo_refine/GnssProcess.h"
#include "wembo_refine/K7_data_wrapper.h"
#include "wembo_refine/M2_data_wrapper.h"
#include "wembo_refine/M4_data_wrapper.h"
#include "wembo_refine/ParamServer.h"
#include "wembo_refine/Preprocess.h"
#include "wembo_refine/k7_data_tool.h"
#include "wembo_refine/mapping_run_state.h"
#include "wembo_refine/slam_status_log.h"

namespace {

namespace fs = std::filesystem;
using namespace ql::survey;
using survey_test::TestFolder;
using survey_test::World;

constexpr double kDuration_s = 2.0;

SurveyOptions shortSurvey(const TestFolder& dir, DeviceModel device, LidarType lidar) {
  SurveyOptions o;
  o.output_dir = dir.str("survey");
  o.name = "site";
  o.device = device;
  o.lidar = lidar;
  o.duration_s = kDuration_s;
  o.static_start_s = 0.4;
  o.static_end_s = 0.2;
  o.range_noise_m = 0.0;
  o.imu_noise = false;
  o.truth_spacing_m = 0.5;
  o.moving_objects = true;
  o.keep_sections = true;
  return o;
}

// The options with command-line words applied on top (the words need not
// repeat --out, which the options already hold).
SurveyOptions withArgs(SurveyOptions o, std::vector<std::string> args) {
  args.insert(args.begin(), {"--out", o.output_dir});
  std::string error;
  EXPECT_TRUE(parseGenerateArgs(args, &o, &error)) << error;
  return o;
}

// The recording's sections split out into temp by the model's own splitter
// (M2 or M4).
void splitRecording(const SurveyResult& r, DeviceModel device, const fs::path& temp) {
  fs::create_directories(temp);
  if (device == DeviceModel::M2) {
    ql::fileworker_wembo::Qlslam_data_tool tool;
    const fs::path recording = fs::u8path(r.recording_path);
    ASSERT_TRUE(tool.decode(recording.stem().u8string(), recording.parent_path().u8string(), temp.u8string()));
  } else {
    HtZephrin file(fs::u8path(r.recording_path), HT_ZEPHRIN_OPEN_READ, temp, nullptr);
    ASSERT_TRUE(file.opened);
    EXPECT_GE(file.decode_for_slam(temp), 7);
    file.close();
  }
}

std::vector<EmittedPoint> generate(const SurveyOptions& o, SurveyResult* r) {
  std::vector<EmittedPoint> emitted;
  std::string error;
  EXPECT_TRUE(generateSurvey(o, r, &error, [&](const EmittedPoint& e) { emitted.push_back(e); })) << error;
  return emitted;
}

// All XT points of a capture, in capture order, through the project's decoder.
std::vector<::PointXYZIT> decodeXt(const fs::path& pcap_path, const fs::path& correction) {
  ql::lidar::XtFrameDecoder decoder;
  decoder.setCorrection(ql::lidar::XtAngleCorrection::parse(survey_test::readBytes(correction)));
  std::vector<::PointXYZIT> points;
  auto sink = [&](std::shared_ptr<ql::lidar::XtFrameDecoder::Cloud> c, double) {
    points.insert(points.end(), c->points.begin(), c->points.end());
  };
  char err[PCAP_ERRBUF_SIZE];
  pcap_t* p = pcap_open_offline(pcap_path.c_str(), err);
  EXPECT_NE(p, nullptr) << err;
  if (!p) return points;
  pcap_pkthdr* h;
  const u_char* data;
  while (pcap_next_ex(p, &h, &data) == 1) {
    EXPECT_GT(h->caplen, 42u);
    decoder.addPacket(data + 42, h->caplen - 42, sink);
  }
  pcap_close(p);
  decoder.flush(sink);
  return points;
}

// A decoded point against the point meant: same channel and time, same
// LiDAR-frame position to 1 cm, and its world position (truth pose at its own
// time) within 1 cm of the scene point hit and of a scene surface.
void expectSamePoint(const World& w, const EmittedPoint& meant, const Eigen::Vector3d& lidar, double t,
                     const Eigen::Isometry3d& world_T_lidar, std::size_t i) {
  ASSERT_NEAR(t, meant.t, 1e-6) << i;
  ASSERT_LT((lidar - meant.lidar.cast<double>()).norm(), 0.01) << i;
  const Eigen::Vector3d world = world_T_lidar * lidar;
  ASSERT_LT((world - meant.world).norm(), 0.01) << i;
  if (!meant.dynamic) ASSERT_LT(w.scene->distanceToSurface(world), 0.01) << i;
}

std::string yamlCheck(const fs::path& p) {
  return "/usr/bin/python3 -c \"import sys,yaml; d=yaml.safe_load(open(sys.argv[1],'rb')); "
         "sys.exit(0 if isinstance(d, dict) and d else 1)\" " +
         survey_test::quote(p.u8string());
}

TEST(SurveyRoundTrip, PackedQlxslamSplitsBackThroughTheK7Reader) {
  TestFolder dir;
  fs::create_directories(dir.path() / "out");
  ql::survey::NamedParts parts;
  const char* names[] = {"post_data.lidar.pcap", "imu_calibration.txt", "empty.txt", "slam_status_log.yaml"};
  const std::size_t sizes[] = {1048577, 30, 0, 50};
  for (int i = 0; i < 4; ++i) {
    survey_test::writeBytes(dir.path() / names[i], survey_test::pattern(sizes[i], 7 + i));
    parts.emplace_back(names[i], (dir.path() / names[i]).u8string());
  }
  // The status part must be YAML for the reader.
  survey_test::writeBytes(dir.path() / "slam_status_log.yaml", "lidar_type: MID360\nmotor_status: 2\n");
  std::string error;
  ASSERT_TRUE(ql::survey::writeQlxslam(dir.str("rec.qlxslam"), parts, &error)) << error;

  // The header line unscrambles to the part list.
  const std::string bytes = survey_test::readBytes(dir.path() / "rec.qlxslam");
  const auto nl = bytes.find('\n');
  ASSERT_NE(nl, std::string::npos);
  std::string line = bytes.substr(0, nl);
  ql::survey::scrambleQlxslamHeader(line, ql::common::qlxslamHeaderTable());
  EXPECT_EQ(line, ql::survey::qlxslamHeaderYaml({names[0], names[1], names[2], names[3]},
                                                {1048577, 30, 0, fs::file_size(dir.path() / names[3])}));

  Qlslam_k7_data_tool tool;
  EXPECT_EQ(tool.extract_source_files(dir.str("rec.qlxslam"), dir.str("out") + "/"), 500);
  EXPECT_TRUE(tool.has_imu_calibration);
  for (const char* n : names) EXPECT_EQ(survey_test::readBytes(dir.path() / "out" / n), survey_test::readBytes(dir.path() / n)) << n;
}

TEST(SurveyRoundTrip, M2RecordingsReadBackThroughTheReaders) {
  for (LidarType lidar : {LidarType::XT16, LidarType::XT32, LidarType::XT32_300}) {
    SCOPED_TRACE(lidarTypeName(lidar));
    TestFolder dir;
    SurveyOptions o = shortSurvey(dir, DeviceModel::M2, lidar);
    // Noisy samples: the reader turns runs of identical accelerations (a
    // held sensor value) into ramps, which exact samples at rest would be.
    o.imu_noise = true;
    SurveyResult r;
    const auto emitted = generate(o, &r);
    ASSERT_FALSE(emitted.empty());
    const World w(o);

    const fs::path temp = dir.path() / "split";
    fs::create_directories(temp);
    ql::fileworker_wembo::Qlslam_data_tool tool;
    ASSERT_TRUE(tool.decode("site", (dir.path() / "survey").u8string(), temp.u8string()));

    const auto decoded = decodeXt(temp / "post_data.lidar.pcap", temp / "correction.csv");
    ASSERT_EQ(decoded.size(), emitted.size());
    std::size_t dynamic = 0;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      const auto& d = decoded[i];
      ASSERT_EQ(d.ring, emitted[i].ring) << i;
      const Eigen::Isometry3d T = w.worldTBody(d.timestamp) * w.rig.body_T_base;
      expectSamePoint(w, emitted[i], Eigen::Vector3d(d.x, d.y, d.z), d.timestamp, T, i);
      dynamic += emitted[i].dynamic;
    }
    EXPECT_EQ(dynamic, r.lidar.dynamic_points);

    // IMU and motor records through the M2 readers.
    M2_data_wrapper m2;
    double last_imu = -1.0;
    M2_data_wrapper::ImuQueue imu;
    m2.last_imu_time = &last_imu;
    m2.read_post_imu_data((temp / "post_data.imudata.txt").u8string(), imu);
    ImuOptions io;
    io.noise = defaultImuNoise();
    io.seed = o.seed;
    const auto meant_imu = ImuSynth(*w.trajectory, io).generate();
    ASSERT_EQ(imu.size(), meant_imu.size());
    const double g = io.gravity_m_s2;
    for (std::size_t i = 0; i < imu.size(); ++i) {
      ASSERT_NEAR(imu[i]->time, w.epoch + meant_imu[i].t_s, 1e-6) << i;
      for (int a = 0; a < 3; ++a) {
        ASSERT_NEAR(imu[i]->gyro[a], meant_imu[i].gyro_rad_s[a], 1e-5) << i;
        ASSERT_NEAR(imu[i]->acc[a], meant_imu[i].accel_m_s2[a] / g, 1e-5) << i;
      }
    }
    M2_data_wrapper::MarkQueue motor;
    m2.read_motor_data((temp / "loop_markinfo.txt").u8string(), motor);
    ASSERT_EQ(motor.size(), r.motor_samples);
    for (std::size_t i = 0; i < motor.size(); i += 37) {
      const double t = static_cast<double>(i) / o.motor_rate_hz;
      EXPECT_NEAR(motor[i].time, w.epoch + t, 1e-6);
      EXPECT_NEAR(motor[i].value, w.rig.motor.angleDeg(t), 1e-5);
    }

    // RTK fixes through the GNSS reader: the positions written, relative to
    // the first fix.
    GnssProcess gnss;
    gnss.data_path = temp.u8string() + "/";
    ASSERT_TRUE(gnss.read_gps_data());
    RtkOptions ro;
    ro.antenna_b = w.rig.body_T_base.translation();
    const auto fixes = synthesizeRtk(*w.trajectory, ro);
    ASSERT_EQ(gnss.gps_buffer.size(), fixes.size());
    for (std::size_t i = 0; i < fixes.size(); ++i) {
      EXPECT_NEAR(gnss.gps_buffer[i].time, w.epoch + fixes[i].t_s, 1e-6);
      EXPECT_NEAR(gnss.gps_buffer[i].x, fixes[i].easting_m - fixes[0].easting_m, 1e-3);
      EXPECT_NEAR(gnss.gps_buffer[i].y, fixes[i].northing_m - fixes[0].northing_m, 1e-3);
    }

    Slam_status_loader status(temp.u8string());
    EXPECT_EQ(status.get_lidar_type_code(), lidar == LidarType::XT16 ? 0 : lidar == LidarType::XT32 ? 1
                                                                                                    : 2);
    EXPECT_TRUE(Slam_status_loader(temp.u8string()).is_motor_running());
  }
}

TEST(SurveyRoundTrip, M4DeviceFileFramesLandOnTheSceneThroughTheMotorConversion) {
  TestFolder dir;
  const SurveyOptions o = shortSurvey(dir, DeviceModel::M4, LidarType::XT32);
  SurveyResult r;
  const auto emitted = generate(o, &r);
  ASSERT_FALSE(emitted.empty());
  const World w(o);

  const fs::path temp = dir.path() / "split";
  HtZephrin file(fs::u8path(r.recording_path), HT_ZEPHRIN_OPEN_READ, temp, nullptr);
  ASSERT_TRUE(file.opened);
  EXPECT_GE(file.decode_for_slam(temp), 7);
  file.close();

  // The mount and extrinsic as the run takes them from the calibration file.
  ParamServer params;
  Eigen::Matrix4d mount = Eigen::Matrix4d::Identity();
  params.load_calib_params((temp / "calib_params.yaml").u8string(), mount);
  EXPECT_TRUE(mount.isApprox(w.rig.motorTLidar().matrix(), 1e-9));
  ASSERT_EQ(params.extrinsic_R.size(), 9u);
  Eigen::Isometry3d body_T_base = Eigen::Isometry3d::Identity();
  for (int i = 0; i < 9; ++i) body_T_base.linear()(i / 3, i % 3) = params.extrinsic_R[i];
  for (int i = 0; i < 3; ++i) body_T_base.translation()[i] = params.extrinsic_T[i];

  M4_data_wrapper m4;
  M4_data_wrapper::MarkQueue motor;
  m4.read_motor_data((temp / "loop_markinfo.txt").u8string(), motor);
  ASSERT_EQ(motor.size(), r.motor_samples);

  const auto decoded = decodeXt(temp / "post_data.lidar.pcap", temp / "correction.csv");
  ASSERT_EQ(decoded.size(), emitted.size());
  // Convert in frames of one packet's points, as the reader converts its
  // frames (each within the motor record's span).
  // Emitted points by channel and 10 us time bucket (points of one channel
  // are a firing period, 25 us or more, apart).
  std::map<std::pair<int, std::int64_t>, std::size_t> by_ring_time;
  for (std::size_t i = 0; i < emitted.size(); ++i)
    by_ring_time[{emitted[i].ring, std::llround(emitted[i].t * 1e5)}] = i;
  auto find = [&](int ring, double t) -> const EmittedPoint* {
    const std::int64_t b = std::llround(t * 1e5);
    for (std::int64_t k : {b, b - 1, b + 1}) {
      const auto it = by_ring_time.find({ring, k});
      if (it != by_ring_time.end() && std::abs(emitted[it->second].t - t) < 1e-6) return &emitted[it->second];
    }
    return nullptr;
  };
  pcl::PointCloud<PointXYZIT> frame;
  std::size_t checked = 0;
  for (std::size_t i = 0; i <= decoded.size(); ++i) {
    if (i < decoded.size()) frame.push_back(decoded[i]);
    if (frame.size() < 2000 && i < decoded.size()) continue;
    const auto converted = convert_frame_with_motor_angle(frame, motor, mount);
    ASSERT_EQ(converted.size(), frame.size());
    for (const auto& p : converted.points) {
      const EmittedPoint* found = find(p.ring, p.timestamp);
      ASSERT_NE(found, nullptr);
      const EmittedPoint& meant = *found;
      const Eigen::Vector3d world = w.worldTBody(p.timestamp) * body_T_base * Eigen::Vector3d(p.x, p.y, p.z);
      ASSERT_LT((world - meant.world).norm(), 0.01);
      if (!meant.dynamic) ASSERT_LT(w.scene->distanceToSurface(world), 0.01);
      ++checked;
    }
    frame.clear();
  }
  EXPECT_EQ(checked, emitted.size());
}

// At --imu-rate 100 the IMU file holds a sample every 10 ms, each with the
// white noise of that rate (density x sqrt(100 Hz)); the profile stays the
// device's, for 200 Hz, and its IMU measurement noise is the variance of one
// generated sample at that rate, so that the run, which scales it to the
// recording's rate, weighs each sample by the spread it really has.
TEST(SurveyRoundTrip, ImuRateReachesTheImuRecordsAndTheProfile) {
  TestFolder dir;
  SurveyOptions o = shortSurvey(dir, DeviceModel::M2, LidarType::XT16);
  o.moving_objects = false;
  o.imu_noise = true;
  o = withArgs(o, {"--imu-rate", "100", "--no-rtk", "--truth-spacing", "0"});
  SurveyResult r;
  generate(o, &r);
  const World w(o);
  const fs::path temp = dir.path() / "split";
  splitRecording(r, DeviceModel::M2, temp);

  M2_data_wrapper m2;
  M2_data_wrapper::ImuQueue imu;
  m2.read_post_imu_data((temp / "post_data.imudata.txt").u8string(), imu);
  ASSERT_EQ(imu.size(), 201u);  // 0 s to 2 s inclusive
  EXPECT_EQ(r.imu_samples, imu.size());
  EXPECT_NEAR(imu.front()->time, w.epoch, 1e-6);
  for (std::size_t i = 1; i < imu.size(); ++i) ASSERT_NEAR(imu[i]->time - imu[i - 1]->time, 0.01, 2e-6) << i;

  // Sample minus the exact value is bias (nearly constant over 2 s) plus
  // white noise: its spread about the mean is the per-sample sigma, which at
  // 200 Hz would be 41 % larger.
  ImuOptions io;
  io.rate_hz = o.imu_rate_hz;
  const ImuSynth exact(*w.trajectory, io);
  const ImuNoise nz = defaultImuNoise();
  ParamServer params;
  ASSERT_TRUE(params.load_yaml_params(r.profile_path));
  // The profile is the device's, stated for its 200 Hz IMU, whatever the recording's rate.
  EXPECT_DOUBLE_EQ(params.filter_params.imu_time_inte, 0.005);
  const double to_recording_rate = 100.0 * params.filter_params.imu_time_inte;
  struct Channel {
    const char* name;
    bool gyro;
    double density;
    double stated_variance;
  };
  for (const Channel& c : {Channel{"gyro", true, nz.gyro_noise_density, params.filter_params.imu_meas_omg_cov},
                           Channel{"accel", false, nz.accel_noise_density, params.filter_params.imu_meas_acc_cov}}) {
    std::vector<double> residual[3];
    for (const auto& s : imu) {
      const ql::survey::ImuSample e = exact.exact(s->time - w.epoch);
      for (int a = 0; a < 3; ++a)
        residual[a].push_back(c.gyro ? s->gyro[a] - e.gyro_rad_s[a] : s->acc[a] * io.gravity_m_s2 - e.accel_m_s2[a]);
    }
    double squares = 0.0;
    std::size_t n = 0;
    for (const auto& v : residual) {
      double mean = 0.0;
      for (double x : v) mean += x / static_cast<double>(v.size());
      for (double x : v) squares += (x - mean) * (x - mean);
      n += v.size() - 1;
    }
    const double sigma = c.density * std::sqrt(100.0);
    const double variance = squares / static_cast<double>(n);
    EXPECT_NEAR(std::sqrt(variance), sigma, 0.1 * sigma) << c.name;
    const double stated = c.stated_variance * to_recording_rate;
    EXPECT_NEAR(variance, stated, 0.2 * stated) << c.name;
  }
}

// --motor-start sets the angle of the first motor record, and the records and
// (on the M4, whose LiDAR rides the motor) the LiDAR points follow from it.
TEST(SurveyRoundTrip, MotorStartIsTheFirstMotorRecordAndTheLidarFollows) {
  for (DeviceModel device : {DeviceModel::M2, DeviceModel::M4}) {
    SCOPED_TRACE(deviceModelName(device));
    TestFolder dir;
    SurveyOptions o = shortSurvey(dir, device, LidarType::XT16);
    o.moving_objects = false;
    o = withArgs(o, {"--motor-start", "90", "--no-rtk", "--truth-spacing", "0"});
    // Short either way: no still start for the run's M4 map seeding.
    o.static_start_s = 0.4;
    o.duration_s = kDuration_s;
    SurveyResult r;
    const auto emitted = generate(o, &r);
    const World w(o);
    const fs::path temp = dir.path() / "split";
    splitRecording(r, device, temp);

    Rotating_head_data_wrapper::MarkQueue motor;
    if (device == DeviceModel::M2)
      M2_data_wrapper().read_motor_data((temp / "loop_markinfo.txt").u8string(), motor);
    else
      M4_data_wrapper().read_motor_data((temp / "loop_markinfo.txt").u8string(), motor);
    ASSERT_EQ(motor.size(), r.motor_samples);
    EXPECT_NEAR(motor.front().time, w.epoch, 1e-6);
    EXPECT_NEAR(motor.front().value, 90.0, 1e-6);
    const double rate = SensorRig::standard(device, LidarType::XT16).motor.rateDegPerSec();
    const double t_last = static_cast<double>(motor.size() - 1) / o.motor_rate_hz;
    EXPECT_NEAR(motor.back().value, std::fmod(90.0 + rate * t_last, 360.0), 1e-5);

    if (!w.rig.lidar_on_motor) continue;
    ASSERT_FALSE(emitted.empty());
    for (std::size_t i = 0; i < emitted.size(); ++i) {
      const EmittedPoint& e = emitted[i];
      const Eigen::Vector3d world = w.worldTBody(e.t) * w.rig.bodyTLidar(e.t - w.epoch) * e.lidar.cast<double>();
      ASSERT_LT((world - e.world).norm(), 0.01) << i;
    }
  }
}

// --speed 2 walks twice as far in the same moving time. The walk is whole
// laps of the route (34.8 m round the rooms), its speed adjusted to fit them:
// a 30 s survey reaches 0.95 laps at the hand-held 1.2 m/s and so walks one
// lap, and 1.9 laps at twice that speed and so walks two.
TEST(SurveyRoundTrip, SpeedFactorScalesThePathWalked) {
  TestFolder dir;
  struct Case {
    const char* factor;
    double laps;
  };
  double lap_m = 0.0;
  for (const Case& c : {Case{"1", 1.0}, Case{"2", 2.0}}) {
    SCOPED_TRACE(c.factor);
    SurveyOptions o = shortSurvey(dir, DeviceModel::M2, LidarType::XT16);
    o.output_dir = dir.str(std::string("survey") + c.factor);
    o.moving_objects = false;
    o = withArgs(o, {"--speed", c.factor, "--duration", "30", "--no-rtk", "--truth-spacing", "0", "--threads", "4"});
    SurveyResult r;
    generate(o, &r);
    std::string error;
    const auto truth = readTrajectoryText(fs::u8path(r.truth_trajectory_path), &error);
    ASSERT_TRUE(truth) << error;
    double walked = 0.0;
    for (std::size_t i = 1; i < truth->size(); ++i)
      walked += ((*truth)[i].position - (*truth)[i - 1].position).head<2>().norm();
    EXPECT_LT((truth->back().position - truth->front().position).head<2>().norm(), 1e-3);
    if (lap_m == 0.0) lap_m = walked / c.laps;
    EXPECT_NEAR(walked, c.laps * lap_m, 0.002 * walked);
  }
}

TEST(SurveyRoundTrip, K7RecordingReadsThroughTheK7Readers) {
  TestFolder dir;
  const SurveyOptions o = shortSurvey(dir, DeviceModel::K7, LidarType::Mid360);
  SurveyResult r;
  const auto emitted = generate(o, &r);
  ASSERT_FALSE(emitted.empty());
  const World w(o);

  const fs::path temp = dir.path() / "split";
  fs::create_directories(temp);
  Qlslam_k7_data_tool tool;
  ASSERT_EQ(tool.extract_source_files(r.recording_path, temp.u8string() + "/"), 500);
  EXPECT_TRUE(tool.has_imu_calibration);

  K7_data_wrapper k7;
  k7.post_data_dir = temp.u8string() + "/";
  k7.lidar_pcap_path = k7.post_data_dir + "post_data.lidar.pcap";
  k7.imu_data_path = k7.post_data_dir + "post_data.imudata.txt";
  k7.lidar_byte_count = fs::file_size(temp / "post_data.lidar.pcap");
  k7.preprocess = std::make_shared<Preprocess>();
  std::deque<K7_data_wrapper::ScanCloudPtr> scans;
  std::deque<double> scan_times;
  std::deque<std::shared_ptr<::ImuSample>> imu;
  std::mutex mutex;
  std::atomic<std::int32_t> progress{0};
  double last_lidar = -1.0, last_imu = -1.0;
  lidar_base_time.store(0.0);
  k7.read_pcap_lidar_data(scans, scan_times, imu, mutex, progress, last_lidar, last_imu);
  ASSERT_TRUE(k7.finished);

  // Each scan point is an emitted point (same millimetres, time to 1 us).
  std::unordered_map<std::uint64_t, std::size_t> by_mm;
  auto key = [](long x, long y, long z) {
    return (static_cast<std::uint64_t>(x & 0x1FFFFF) << 42) | (static_cast<std::uint64_t>(y & 0x1FFFFF) << 21) |
           static_cast<std::uint64_t>(z & 0x1FFFFF);
  };
  for (std::size_t i = 0; i < emitted.size(); ++i)
    by_mm[key(std::lround(emitted[i].lidar.x() * 1000), std::lround(emitted[i].lidar.y() * 1000),
              std::lround(emitted[i].lidar.z() * 1000))] = i;
  ASSERT_GE(scans.size(), 15u);
  std::size_t checked = 0;
  for (std::size_t s = 0; s < scans.size(); ++s) {
    for (const auto& p : scans[s]->points) {
      const auto it = by_mm.find(key(std::lround(p.x * 1000), std::lround(p.y * 1000), std::lround(p.z * 1000)));
      ASSERT_NE(it, by_mm.end());
      const EmittedPoint& meant = emitted[it->second];
      const double t = scan_times[s] + p.curvature / 1000.0;
      const Eigen::Isometry3d T = w.worldTBody(t) * w.rig.body_T_base;
      expectSamePoint(w, meant, Eigen::Vector3d(p.x, p.y, p.z), t, T, checked);
      ++checked;
    }
  }
  EXPECT_GT(checked, emitted.size() / 2);

  // IMU packets: every sample, on the recording clock, in units of g.
  ImuOptions io;
  const auto meant_imu = ImuSynth(*w.trajectory, io).generate();
  ASSERT_EQ(imu.size(), meant_imu.size());
  for (std::size_t i = 0; i < imu.size(); ++i) {
    ASSERT_NEAR(imu[i]->time, w.epoch + meant_imu[i].t_s, 1e-6) << i;
    for (int a = 0; a < 3; ++a) {
      ASSERT_FLOAT_EQ(imu[i]->gyro[a], static_cast<float>(meant_imu[i].gyro_rad_s[a]));
      ASSERT_NEAR(imu[i]->acc[a], meant_imu[i].accel_m_s2[a] / io.gravity_m_s2, 1e-6);
    }
  }
}

TEST(SurveyRoundTrip, JobFilesLoadAndIndependentToolsReadTheOutput) {
  TestFolder dir;
  const SurveyOptions o = shortSurvey(dir, DeviceModel::M4, LidarType::XT16);
  SurveyResult r;
  generate(o, &r);
  const World w(o);

  ParamServer params;
  ASSERT_TRUE(params.load_yaml_params(r.profile_path));
  ASSERT_EQ(params.extrinsic_T.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(params.extrinsic_T[i], w.rig.body_T_base.translation()[i], 1e-9);
  ASSERT_EQ(params.dangle_lidar_motor.size(), 3u);
  EXPECT_NEAR(params.dangle_lidar_motor[2], w.rig.mount_angles_deg.z(), 1e-9);

  // An independent YAML reader takes every YAML file, the task file's keys
  // among them; tcpdump reads the capture.
  const fs::path sections = fs::u8path(r.sections_dir);
  for (const fs::path& p : {fs::u8path(r.task_path), fs::u8path(r.profile_path), sections / "slam_status_log.yaml",
                            sections / "calib_params.yaml"})
    EXPECT_EQ(survey_test::run(yamlCheck(p)), 0) << p;
  EXPECT_EQ(survey_test::run("/usr/bin/python3 -c \"import sys,yaml; d=yaml.safe_load(open(sys.argv[1],'rb')); "
                             "sys.exit(0 if d['product_type']==3 and d['QLXOrvikK7QlSlamPath']==sys.argv[2] else 1)\" " +
                             survey_test::quote(r.task_path) + " " + survey_test::quote(r.recording_path)),
            0);
  EXPECT_EQ(survey_test::run("tcpdump -nn -r " + survey_test::quote((sections / "post_data.lidar.pcap").u8string()) +
                             " udp dst port 2368 > /dev/null 2>&1"),
            0);
}

TEST(SurveyRoundTrip, K7CaptureAndHeaderReadWithIndependentTools) {
  TestFolder dir;
  const SurveyOptions o = shortSurvey(dir, DeviceModel::K7, LidarType::Mid360);
  SurveyResult r;
  generate(o, &r);
  const fs::path sections = fs::u8path(r.sections_dir);
  EXPECT_EQ(survey_test::run("tcpdump -nn -r " + survey_test::quote((sections / "post_data.lidar.pcap").u8string()) +
                             " > /dev/null 2>&1"),
            0);
  // The recording's header line, unscrambled, is YAML listing the parts.
  std::string bytes = survey_test::readBytes(fs::u8path(r.recording_path));
  std::string line = bytes.substr(0, bytes.find('\n'));
  scrambleQlxslamHeader(line, ql::common::qlxslamHeaderTable());
  survey_test::writeBytes(dir.path() / "header.yaml", line);
  EXPECT_EQ(survey_test::run("/usr/bin/python3 -c \"import sys,yaml; d=yaml.safe_load(open(sys.argv[1],'rb')); "
                             "sys.exit(0 if d['file_list'][0]=='post_data.lidar.pcap' and "
                             "len(d['file_list'])==len(d['file_size_list']) else 1)\" " +
                             survey_test::quote((dir.path() / "header.yaml").u8string())),
            0);
}

TEST(SurveyRoundTrip, SameSeedSameRecordingOtherSeedOther) {
  TestFolder dir;
  auto make = [&](const std::string& sub, std::uint64_t seed) {
    SurveyOptions o = shortSurvey(dir, DeviceModel::M2, LidarType::XT16);
    o.output_dir = dir.str(sub);
    o.duration_s = 1.0;
    o.seed = seed;
    o.range_noise_m = 0.01;
    o.imu_noise = true;
    o.keep_sections = false;
    o.threads = sub == "b" ? 3 : 1;
    SurveyResult r;
    std::string error;
    EXPECT_TRUE(generateSurvey(o, &r, &error)) << error;
    return survey_test::readBytes(fs::u8path(r.recording_path));
  };
  const std::string a = make("a", 5), b = make("b", 5), c = make("c", 6);
  EXPECT_FALSE(a.empty());
  EXPECT_EQ(a, b);  // also with more threads
  EXPECT_NE(a, c);
  EXPECT_FALSE(fs::exists(dir.path() / "a" / "sections"));
}

TEST(SurveyRoundTrip, RefusesOptionsItCannotHonour) {
  TestFolder dir;
  struct Case {
    const char* what;
    std::function<void(SurveyOptions&)> change;
  };
  const Case cases[] = {
      {"no output folder", [](SurveyOptions& o) { o.output_dir.clear(); }},
      {"name with a separator", [](SurveyOptions& o) { o.name = "../x"; }},
      {"zero duration", [](SurveyOptions& o) { o.duration_s = 0.0; }},
      {"unknown preset", [](SurveyOptions& o) { o.preset = "moon"; }},
  };
  for (const auto& c : cases) {
    SurveyOptions o = shortSurvey(dir, DeviceModel::M2, LidarType::XT16);
    c.change(o);
    std::string error;
    EXPECT_FALSE(generateSurvey(o, nullptr, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

}  // namespace
