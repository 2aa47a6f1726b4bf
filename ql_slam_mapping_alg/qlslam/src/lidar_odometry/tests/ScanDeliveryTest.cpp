// The scan delivery on frames in a temporary folder: frames that a writer
// thread adds while the run goes on (paced by the consumer's waits, never by
// sleeps), each loaded once in number order and within the queue bounds,
// and one table of the frames and samples that a scan attempt refuses or
// corrects. The IMU interpolation of the first fetch has its own table.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QlslamMessageCapture.h"
#include "config/ParamServer.h"
#include "input/DataPreprocess.h"
#include "platform_lidar_sdk_testkit/XtCaptureWriter.h"
#include "ql_fileworker/Qlslam_data_tool.h"
#include "ql_test/RecordingTestSupport.h"

namespace delivery_test {

using ql::qlslam_mapper::Cloud_Info;
using ql::qlslam_mapper::DataPreprocess;
using ql::qlslam_mapper::ParamServer;
using ql::qlslam_mapper::ScanPose;

constexpr double kFirstFrame_s = 200.0;  // first point time of frame 1
constexpr double kGravity = 9.80665;

struct FrameSpec {
  int points = 200;      // below 0: a file that is no PCD
  double start_s = 0.0;  // time of the first point; the others follow over 0.1 s
};

// Frames 1 .. n, one every 0.1 s.
std::vector<FrameSpec> deliveryFrames(int n) {
  std::vector<FrameSpec> frames(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) frames[static_cast<std::size_t>(k)].start_s = kFirstFrame_s + 0.1 * k;
  return frames;
}

// A binary PCD frame of the conversion's fields: a ring of points 10 m
// around the LiDAR, one line after another.
std::string deliveryPcdBytes(const FrameSpec& f) {
  std::string bytes =
      "VERSION 0.7\nFIELDS x y z intensity timestamp ring\nSIZE 4 4 4 4 8 2\nTYPE F F F F F U\n"
      "COUNT 1 1 1 1 1 1\nWIDTH " +
      std::to_string(f.points) + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " +
      std::to_string(f.points) + "\nDATA binary\n";
  for (int j = 0; j < f.points; ++j) {
    const double a = 2.0 * M_PI * j / f.points;
    const float xyzi[4] = {static_cast<float>(10.0 * std::cos(a)), static_cast<float>(10.0 * std::sin(a)), 0.5f, 9.0f};
    const double t = f.start_s + 0.1 * j / f.points;
    const std::uint16_t ring = static_cast<std::uint16_t>(j % 16);
    bytes.append(reinterpret_cast<const char*>(xyzi), sizeof xyzi);
    bytes.append(reinterpret_cast<const char*>(&t), sizeof t);
    bytes.append(reinterpret_cast<const char*>(&ring), sizeof ring);
  }
  return bytes;
}

// IMU text at 200 Hz over [from, to]: level and still.
std::string deliveryImuText(double from_s, double to_s) {
  std::string text;
  char line[160];
  for (long k = 0;; ++k) {
    const double t = from_s + k * 0.005;
    if (t > to_s + 1e-9) break;
    std::snprintf(line, sizeof line, "%.6f 0 0 0 1 0 0 0 0 0 %.5f\r\n", t, kGravity);
    text += line;
  }
  return text;
}

// The pose handed back after a record: where the scan was, level at the
// origin (the body does not move in these frames).
ScanPose deliveryPose(const Cloud_Info& record) {
  ScanPose pose;
  pose.timestamp = record.scanTime;
  pose.orientation.w = 1.0;
  return pose;
}

// Writes the frames one step at a time, each step on a request of the
// consumer (its wait for a frame), and after the last frame sets
// pcdConversionDone. The consumer thus always finds the writer behind it.
class DeliveryPacedWriter {
 public:
  DeliveryPacedWriter(std::function<void(int)> writeFrame, int frames, ParamServer* params)
      : writeFrame_(std::move(writeFrame)), frames_(frames), params_(params), thread_([this] { run(); }) {}
  ~DeliveryPacedWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  // One step of the writer; returns once it is done (bounded).
  void advance() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished_) return;
    const int target = ++requested_;
    cv_.notify_all();
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return steps_ >= target || finished_; })) timed_out_ = true;
  }
  bool timedOut() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return timed_out_;
  }
  int waits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    int written = 0;
    while (true) {
      cv_.wait(lock, [&] { return stop_ || requested_ > steps_; });
      if (stop_) return;
      lock.unlock();
      bool last = false;
      if (written < frames_)
        writeFrame_(++written);
      else {
        params_->setPcdConversionDone(true);
        last = true;
      }
      lock.lock();
      ++steps_;
      finished_ = last;
      cv_.notify_all();
    }
  }

  std::function<void(int)> writeFrame_;
  int frames_;
  ParamServer* params_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int requested_ = 0, steps_ = 0;
  bool stop_ = false, finished_ = false, timed_out_ = false;
  std::thread thread_;
};

class ScanDelivery : public testing::Test {
 protected:
  void SetUp() override {
    ParamServer::releaseInstance();
    ParamServer& p = *ParamServer::instance();
    p.project_tempPath = dir.str() + "/";
    p.N_SCAN = 16;
    p.Horizon_SCAN = 1800;
    p.Frequency_Lidar = 10;
    p.lidar_min_dis = 0.5f;
    p.lidar_max_dis = 100.0f;
    p.farPointsTH = 30.0f;
    p.scan_match_mindis = 1.0f;
    p.scan_match_maxdis = 40.0f;
    p.lbRotation = Eigen::Matrix3d::Identity();
    p.imuAberrationFlag = true;
    p.imu_tp = 0.005f;
    p.imuGravity = static_cast<float>(kGravity);
    p.imuAccNoise = 2.0e-3f;
    p.imuGyrNoise = 1.7e-4f;
    p.imuAccBiasN = 1.0e-4f;
    p.imuGyrBiasN = 2.0e-6f;
    p.imuPreKey = 100;
    params = &p;
  }
  void TearDown() override { ParamServer::releaseInstance(); }

  void writeFrame(int number, const FrameSpec& f) const {
    test_support::writeBytes(dir.file(std::to_string(number) + ".pcd"),
                             f.points < 0 ? std::string("not a frame\n") : deliveryPcdBytes(f));
  }
  void writeImu(double from_s, double to_s) const {
    test_support::writeBytes(dir.file("post_data.imudata.txt"), deliveryImuText(from_s, to_s));
  }

  test_support::TempDir dir{"scan_delivery"};
  ParamServer* params = nullptr;
  qlslam_test::QlslamMessageCapture log;
};

// Frames 1 .. n written while the delivery runs: the first scan is frame 2,
// then every (1 + cloud_add)-th; the first fetch holds at most 50 frames and
// later fetches fewer than 20; at the end four queued frames give a record
// with fewScansLeft and five one without; every frame is loaded once.
TEST_F(ScanDelivery, FramesWrittenDuringTheRunAreDeliveredOnceInOrder) {
  struct Case {
    int cloud_add;
    int frames;
  };
  for (const Case c : {Case{0, 70}, Case{2, 180}}) {
    SCOPED_TRACE(c.cloud_add);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) std::filesystem::remove(entry.path());
    log.clear();
    params->cloud_add = c.cloud_add;
    params->setPcdConversionDone(false);
    const std::vector<FrameSpec> frames = deliveryFrames(c.frames);
    writeImu(kFirstFrame_s - 0.5, frames.back().start_s + 0.5);
    const int stride = 1 + c.cloud_add;

    DataPreprocess dp;
    std::size_t later_wait_max = 0;
    bool first_fetch = true;
    DeliveryPacedWriter writer([&](int n) { writeFrame(n, frames[static_cast<std::size_t>(n - 1)]); }, c.frames,
                               params);
    dp.frameWaitSleep = [&](int) {
      if (!first_fetch) later_wait_max = std::max(later_wait_max, dp.frameQueue.size());
      writer.advance();
    };
    Cloud_Info record = dp.getPreData();
    first_fetch = false;
    ASSERT_TRUE(record.scanValid);
    EXPECT_EQ(record.pcdIndex, 2);
    // Frames loaded so far, from the numbering.
    const auto loaded = [&] { return (dp.nextPcdIndex - 2) / stride; };
    EXPECT_EQ(loaded(), 50);
    EXPECT_EQ(dp.frameQueue.size(), 49u);

    std::vector<int> delivered = {record.pcdIndex};
    bool below_20 = false, saw_four = false, saw_five = false;
    while (record.scanValid && !record.fewScansLeft && delivered.size() < 200) {
      const bool ended = dp.noMoreFrames;
      const std::size_t queued = dp.frameQueue.size();
      const int loaded_before = loaded();
      record = dp.getNextData(deliveryPose(record));
      ASSERT_TRUE(record.scanValid) << "after frame " << delivered.back();
      delivered.push_back(record.pcdIndex);
      EXPECT_LE(loaded() - loaded_before, 1);
      below_20 = below_20 || dp.frameQueue.size() < 20;
      if (below_20) EXPECT_LT(dp.frameQueue.size(), 20u);
      if (ended && queued == 4) {
        saw_four = true;
        EXPECT_TRUE(record.fewScansLeft);
      }
      if (ended && queued == 5) {
        saw_five = true;
        EXPECT_FALSE(record.fewScansLeft);
      }
    }
    EXPECT_TRUE(saw_four);
    EXPECT_TRUE(saw_five);
    EXPECT_TRUE(record.fewScansLeft);
    EXPECT_LE(later_wait_max, 19u);
    EXPECT_FALSE(writer.timedOut());
    EXPECT_GT(writer.waits(), c.frames / 2) << "the writer was not paced by the waits";
    EXPECT_TRUE(dp.noMoreFrames);

    // Delivered and still queued: each frame of the numbering once.
    std::vector<int> seen = delivered;
    for (const auto& q : dp.frameQueue) seen.push_back(q.pcdIndex);
    std::vector<int> expected;
    for (int n = 2; n <= c.frames; n += stride) expected.push_back(n);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(dp.frameQueue.size(), 3u);
    EXPECT_EQ(log.text().find("no_pcd_file!"), std::string::npos);
  }
}

// One table: a scan of frame 3 after the first fetch (frame 2), with the
// frames or samples each case changes.
TEST_F(ScanDelivery, ScanAttemptsRefuseOrCorrectWhatTheRecordingGives) {
  struct Setup {
    std::vector<FrameSpec> frames = deliveryFrames(12);
    double imu_end_s = 0.0;  // 0: past the last frame
  };
  struct Case {
    const char* name;
    std::function<void(Setup&)> edit;
    std::function<void(DataPreprocess&)> before_fetch;
    std::function<void(DataPreprocess&, const Cloud_Info&, const std::string&)> check;
    bool first_fetch = true;
  };
  const auto shiftFrom = [](Setup& s, int frame, double by_s) {
    for (std::size_t k = static_cast<std::size_t>(frame - 1); k < s.frames.size(); ++k) s.frames[k].start_s += by_s;
  };
  const auto motorSample = [](double t, double angle) {
    ql::qlslam_mapper::motor_DATA m;
    m.timestamp = t;
    m.angle = angle;
    return m;
  };
  const double t3 = kFirstFrame_s + 0.2;
  const std::vector<Case> cases = {
      {"a 99-point frame goes with the next",
       [](Setup& s) {
         s.frames[2].points = 99;
         s.frames[3].points = 150;
       },
       {},
       [](DataPreprocess&, const Cloud_Info& r, const std::string& text) {
         EXPECT_TRUE(r.scanValid);
         EXPECT_EQ(r.pcdIndex, 5);
         EXPECT_NE(text.find("lasercloud__in__size: 150"), std::string::npos) << text;
       }},
      {"a frame without points goes with the next",
       [](Setup& s) { s.frames[2].points = 0; },
       {},
       [](DataPreprocess&, const Cloud_Info& r, const std::string& text) {
         EXPECT_TRUE(r.scanValid);
         EXPECT_EQ(r.pcdIndex, 5);
         EXPECT_NE(text.find("lasercloud__in__size: 200"), std::string::npos) << text;
       }},
      {"a scan before a frame without points lasts one period",
       [](Setup& s) { s.frames[3].points = 0; },
       {},
       [=](DataPreprocess& dp, const Cloud_Info& r, const std::string& text) {
         EXPECT_TRUE(r.scanValid);
         EXPECT_EQ(r.pcdIndex, 3);
         EXPECT_NEAR(dp.timeScanNext, t3 + 0.1, 1e-9);
         EXPECT_NE(text.find("next pcd without points: 4"), std::string::npos) << text;
       }},
      {"a 100-point frame is a scan",
       [](Setup& s) { s.frames[2].points = 100; },
       {},
       [](DataPreprocess&, const Cloud_Info& r, const std::string&) {
         EXPECT_TRUE(r.scanValid);
         EXPECT_EQ(r.pcdIndex, 3);
       }},
      {"equal first-point times",
       [](Setup& s) { s.frames[3].start_s = s.frames[2].start_s; },
       {},
       [](DataPreprocess&, const Cloud_Info& r, const std::string& text) {
         EXPECT_TRUE(r.scanValid);
         EXPECT_EQ(r.pcdIndex, 4);
         EXPECT_NE(text.find("Pcd time is error!!!"), std::string::npos);
       }},
      {"a 0.5 s gap lasts one period",
       [&](Setup& s) { shiftFrom(s, 4, 0.4); },
       {},
       [=](DataPreprocess& dp, const Cloud_Info& r, const std::string&) {
         EXPECT_EQ(r.pcdIndex, 3);
         EXPECT_NEAR(dp.timeScanCur, t3, 1e-9);
         EXPECT_NEAR(dp.timeScanNext, t3 + 0.1, 1e-9);
         EXPECT_NEAR(dp.scanPeriod, 0.1, 1e-9);
       }},
      {"a 0.35 s gap stays",
       [&](Setup& s) { shiftFrom(s, 4, 0.25); },
       {},
       [=](DataPreprocess& dp, const Cloud_Info& r, const std::string&) {
         EXPECT_EQ(r.pcdIndex, 3);
         EXPECT_NEAR(dp.timeScanNext, t3 + 0.35, 1e-9);
         EXPECT_NEAR(dp.scanPeriod, 0.35, 1e-9);
       }},
      {"IMU samples end before timeScanNext",
       [=](Setup& s) { s.imu_end_s = t3 + 0.05; },
       {},
       [](DataPreprocess&, const Cloud_Info& r, const std::string& text) {
         EXPECT_FALSE(r.scanValid);
         EXPECT_NE(text.find("imuQueue.back().timestamp < timeScanNext"), std::string::npos);
       }},
      {"a motor sample 0.004 s after tags the scan, and later scans keep it",
       {},
       [=](DataPreprocess& dp) { dp.motorQueue = {motorSample(t3 + 0.004, 33.0)}; },
       [](DataPreprocess& dp, const Cloud_Info& r, const std::string&) {
         EXPECT_TRUE(r.motorAvailable);
         EXPECT_EQ(r.motorAngle, 33.0);
         EXPECT_TRUE(dp.motorQueue.empty());
         const Cloud_Info next = dp.getNextData(deliveryPose(r));
         EXPECT_EQ(next.pcdIndex, 4);
         EXPECT_TRUE(next.motorAvailable);
         EXPECT_EQ(next.motorAngle, 33.0);
       }},
      {"a motor sample 0.006 s after stays queued",
       {},
       [=](DataPreprocess& dp) { dp.motorQueue = {motorSample(t3 + 0.006, 33.0)}; },
       [](DataPreprocess& dp, const Cloud_Info& r, const std::string&) {
         EXPECT_FALSE(r.motorAvailable);
         EXPECT_EQ(dp.motorQueue.size(), 1u);
       }},
      {"a motor sample 0.006 s before is dropped",
       {},
       [=](DataPreprocess& dp) { dp.motorQueue = {motorSample(t3 - 0.006, 33.0)}; },
       [](DataPreprocess& dp, const Cloud_Info& r, const std::string&) {
         EXPECT_FALSE(r.motorAvailable);
         EXPECT_TRUE(dp.motorQueue.empty());
       }},
      {"a frame that never reads stops the loading at its number",
       [](Setup& s) { s.frames[7].points = -1; },
       {},
       [](DataPreprocess& dp, const Cloud_Info& r, const std::string& text) {
         EXPECT_EQ(r.pcdIndex, 3);
         EXPECT_FALSE(r.fewScansLeft);
         EXPECT_EQ(dp.nextPcdIndex, 8);
         EXPECT_NE(text.find("no_pcd_file!"), std::string::npos);
         const Cloud_Info last = dp.getNextData(deliveryPose(r));
         EXPECT_TRUE(last.scanValid);
         EXPECT_EQ(last.pcdIndex, 4);
         EXPECT_TRUE(last.fewScansLeft);
         EXPECT_EQ(dp.nextPcdIndex, 8);
       }},
      {"getNextData before getPreData",
       {},
       {},
       [](DataPreprocess& dp, const Cloud_Info& r, const std::string&) {
         EXPECT_FALSE(r.scanValid);
         EXPECT_EQ(dp.currentPose.timestamp, 123.0);
         EXPECT_EQ(dp.nextPcdIndex, 2);
         EXPECT_TRUE(dp.frameQueue.empty());
         EXPECT_TRUE(dp.imuOptQueue.empty());
         EXPECT_TRUE(dp.firstFetch);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) std::filesystem::remove(entry.path());
    Setup s;
    if (c.edit) c.edit(s);
    for (std::size_t k = 0; k < s.frames.size(); ++k) writeFrame(static_cast<int>(k + 1), s.frames[k]);
    writeImu(kFirstFrame_s - 0.5, s.imu_end_s > 0.0 ? s.imu_end_s : s.frames.back().start_s + 0.5);
    params->setPcdConversionDone(true);
    DataPreprocess dp;
    Cloud_Info record;
    if (c.first_fetch) {
      record = dp.getPreData();
      ASSERT_TRUE(record.scanValid);
      ASSERT_EQ(record.pcdIndex, 2);
    } else {
      record.scanTime = 123.0;
    }
    log.clear();
    if (c.before_fetch) c.before_fetch(dp);
    const Cloud_Info next = dp.getNextData(deliveryPose(record));
    c.check(dp, next, log.text());
  }
}

// A capture with a frame in which no laser returns: the decoder writes that
// frame as a header alone, and the delivery drops it with the frame after it
// and goes on with the rest.
TEST_F(ScanDelivery, ADecodedFrameWithoutPointsIsDroppedAndTheRestDelivered) {
  ql::lidar::testkit::XtScene scene;
  scene.frames = 14;
  scene.silent_frames = {5};  // file 6.pcd
  std::string error;
  const std::string pcap = dir.file("c.pcap");
  ASSERT_TRUE(ql::lidar::testkit::writeXtCapture(pcap, scene, nullptr, &error)) << error;
  std::filesystem::create_directories(dir.path / "task");
  {
    ql::fileworker::Qlslam_data_tool tool;
    tool.indexReset();
    tool.setPcdPath(params->project_tempPath);
    testing::internal::CaptureStdout();
    EXPECT_EQ(tool.pcap2pcd(pcap, dir.file("task") + "/", "", "16"), 1);
    testing::internal::GetCapturedStdout();
    tool.indexReset();
  }
  ASSERT_TRUE(std::filesystem::exists(dir.file("6.pcd")));
  const double start_s = static_cast<double>(scene.start_epoch_s) + scene.start_us * 1e-6;
  writeImu(start_s - 0.5, start_s + 0.1 * scene.frames + 0.5);
  params->setPcdConversionDone(true);

  DataPreprocess dp;
  Cloud_Info record = dp.getPreData();
  std::vector<int> delivered;
  while (record.scanValid) {
    delivered.push_back(record.pcdIndex);
    if (record.fewScansLeft) break;
    record = dp.getNextData(deliveryPose(record));
  }
  // 5 ends one period after its start; 6 goes with 7.
  EXPECT_EQ(delivered, (std::vector<int>{2, 3, 4, 5, 8, 9, 10, 11}));
  EXPECT_NE(log.text().find("next pcd without points: 6"), std::string::npos);
  EXPECT_EQ(log.text().find("no_pcd_file!"), std::string::npos);
}

// The interpolation of the first fetch: gaps of imu_tp or more get samples
// at equal steps (imu_tp a float widened to double), shorter gaps none, and
// the last raw sample stays last; both queues hold the result.
TEST_F(ScanDelivery, ImuInterpolationFillsGapsAtTheStep) {
  struct Case {
    float imu_tp;
    std::vector<double> raw_s;
    std::vector<double> expected_s;
  };
  const std::vector<Case> cases = {
      {0.25f, {1.0, 2.0, 2.25}, {1.0, 1.25, 1.5, 1.75, 2.0, 2.25}},
      {0.005f, {1.0, 1.005, 1.025}, {1.0, 1.0025, 1.005, 1.009, 1.013, 1.017, 1.021, 1.025}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.imu_tp);
    params->imu_tp = c.imu_tp;
    params->imuInterpolationFlag = true;
    params->setPcdConversionDone(true);
    // A quarter turn about z from the first to the second sample; rates and
    // accelerations that differ between the two.
    std::string text;
    for (std::size_t k = 0; k < c.raw_s.size(); ++k) {
      const double yaw = k == 0 ? 0.0 : M_PI / 2;
      char line[200];
      std::snprintf(line, sizeof line, "%.6f 0 0 %.12f %.12f 0 0 %d 0 0 %d\n", c.raw_s[k], std::sin(yaw / 2),
                    std::cos(yaw / 2), k == 0 ? 1 : 3, k == 0 ? 9 : 11);
      text += line;
    }
    test_support::writeBytes(dir.file("post_data.imudata.txt"), text);
    DataPreprocess dp;
    dp.getPreData();
    ASSERT_EQ(dp.imuQueue.size(), c.expected_s.size());
    ASSERT_EQ(dp.imuOptQueue.size(), c.expected_s.size());
    for (std::size_t k = 0; k < c.expected_s.size(); ++k) {
      EXPECT_NEAR(dp.imuQueue[k].timestamp, c.expected_s[k], 1e-9) << k;
      EXPECT_EQ(dp.imuOptQueue[k].timestamp, dp.imuQueue[k].timestamp) << k;
    }
    // The first inserted sample: the yaw a fraction 1/n of the way, the
    // means of the two samples' rates and accelerations.
    const std::size_t gap_samples = c.imu_tp == 0.25f ? 4 : 2;
    const double yaw = M_PI / 2 / static_cast<double>(gap_samples);
    EXPECT_NEAR(dp.imuQueue[1].orientation[2], std::sin(yaw / 2), 1e-12);
    EXPECT_NEAR(dp.imuQueue[1].orientation[3], std::cos(yaw / 2), 1e-12);
    EXPECT_EQ(dp.imuQueue[1].angular_velocity[2], 2.0f);
    EXPECT_EQ(dp.imuQueue[1].linear_acceleration[2], 10.0f);
    EXPECT_NE(log.text().find("imu__data__imuInterpolation__ok!!!"), std::string::npos);
  }
}

}  // namespace delivery_test
