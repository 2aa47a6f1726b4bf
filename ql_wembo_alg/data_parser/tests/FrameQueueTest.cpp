/*
 * Exercises the queue between a conversion, which decodes a capture and adds frames, and a reader
 * that takes them out. The conversion is held back once 101 frames wait, so long captures are
 * converted on a second thread while short ones run inline without a reader. Queue and stop state
 * are shared between tools, which is why the tests drain what they queued. An observer records the
 * room reports, making the limits testable without relying on timing. The last test checks the
 * printed time zone value instead.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "ql_test/RecordingTestSupport.h"
#include "platform_lidar_sdk/PandarGeneralSDK.h"
#include "platform_lidar_sdk_testkit/XtCaptureWriter.h"
#include "ql_fileworker_wembo/Qlslam_data_tool.h"

using namespace test_support;
using ql::fileworker_wembo::Qlslam_data_tool;
namespace lidar = ql::lidar;
namespace fs = std::filesystem;

namespace {

// `want` may be null when a test needs no expected points. The start time lets a test tell the
// frames of two captures apart by their timestamps.
std::string writeScene(const TempDir& dir, const std::string& name, int frames, lidar::testkit::XtSceneFrames* want,
                       std::int64_t start_s = 1797465600,
                       std::optional<lidar::XtAngleCorrection> angles = std::nullopt) {
  lidar::testkit::XtScene scene;
  scene.frames = frames;
  scene.firings_per_frame = 40;
  scene.start_epoch_s = start_s;
  scene.angles = std::move(angles);
  std::string error;
  const std::string path = dir.file(name);
  EXPECT_TRUE(lidar::testkit::writeXtCapture(path, scene, want, &error)) << error;
  return path;
}

// Records every room report the reader receives.
struct RoomReports {
  // Guards `reports`, which the converting thread can extend while the test thread reads it.
  std::mutex m;
  std::condition_variable cv;
  std::vector<bool> reports;
  RoomReports() {
    // The observer is registered statically and captures `this`, so it has to be in place before a
    // conversion starts and be replaced before this object goes away.
    PandarGeneralSDK::setRoomReportObserver([this](bool room) {
      std::lock_guard<std::mutex> lock(m);
      reports.push_back(room);
      cv.notify_all();
    });
  }
  ~RoomReports() { PandarGeneralSDK::setRoomReportObserver({}); }
  // Waits for at least n reports and gives false after 60 seconds. The predicate also covers
  // reports that arrived before the call.
  bool waitFor(std::size_t n) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return reports.size() >= n; });
  }
  // Returns a copy made under the lock, so the caller can index it while new reports come in.
  std::vector<bool> snapshot() {
    std::lock_guard<std::mutex> lock(m);
    return reports;
  }
};

// An empty cloud gives 0.0, so an empty frame after a filled one breaks the rising order checked
// below.
double firstTime(const pcl::PointCloud<PointXYZIT>& c) { return c.empty() ? 0.0 : c.front().timestamp; }

// GoogleTest permits one stdout capture at a time, so `f` must not start its own.
std::string runCaptured(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(FrameQueue, RoomReportsAtTheQueueBoundaries) {
  TempDir dir("room");
  // 103 frames are two more than the queue takes unread: 101 are queued, one is held back and one
  // is still to come.
  const std::string pcap = writeScene(dir, "r.pcap", 103, nullptr);
  RoomReports rooms;
  Qlslam_data_tool tool;
  auto conversion = std::async(std::launch::async, [&] { return tool.pcap2pcd(pcap, dir.str() + "/", "", "-16"); });

  // Nobody reads: frames 1..100 find 0..99 queued (room), frame 101 finds 100
  // (no room, still queued), frame 102 is then held back by the reader.
  ASSERT_TRUE(rooms.waitFor(101));
  auto reports = rooms.snapshot();
  // Exactly 101: a further report would mean that the held-back frame had been queued.
  ASSERT_EQ(reports.size(), 101u);
  struct Case {
    std::size_t report;  // 0-based
    bool room;
  };
  // Report 99 belongs to frame 100, which finds 99 queued and still has room; report 100 belongs
  // to frame 101, which finds 100 and has none.
  for (const Case& c : {Case{0, true}, Case{98, true}, Case{99, true}, Case{100, false}})
    EXPECT_EQ(reports[c.report], c.room) << "report " << c.report;

  // Taking from 101 leaves 100: no room; taking from 100 leaves 99: room.
  std::vector<pcl::PointCloud<PointXYZIT>> taken;
  taken.push_back(tool.return_cloud_frame_from_pcap());
  ASSERT_TRUE(rooms.waitFor(102));
  EXPECT_FALSE(rooms.snapshot()[101]);
  taken.push_back(tool.return_cloud_frame_from_pcap());
  // Waits for at least 103, since the resumed conversion may add reports of its own straight away.
  ASSERT_TRUE(rooms.waitFor(103));
  EXPECT_TRUE(rooms.snapshot()[102]);

  // The bounded wait comes first because get() has no time limit.
  ASSERT_EQ(conversion.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(conversion.get(), 1);
  while (tool.has_cloud_from_pcap()) taken.push_back(tool.return_cloud_frame_from_pcap());
  ASSERT_EQ(taken.size(), 103u);
  for (std::size_t i = 0; i < taken.size(); ++i) {
    // An unorganised PCL cloud has height 1 and its point count as width.
    EXPECT_EQ(taken[i].height, 1u);
    EXPECT_EQ(taken[i].width, taken[i].size());
    if (i > 0) EXPECT_GT(firstTime(taken[i]), firstTime(taken[i - 1])) << "frame " << i;
  }
}

TEST(FrameQueue, StopFromAnotherThreadEndsConversionAndQueuesNothingAfter) {
  TempDir dir("stop");
  // With 20 frames read and at most 101 waiting, 400 frames keep the conversion unfinished until
  // the stop.
  const std::string pcap = writeScene(dir, "s.pcap", 400, nullptr);
  Qlslam_data_tool tool;
  auto conversion = std::async(std::launch::async, [&] { return tool.pcap2pcd(pcap, dir.str() + "/", "", "-16"); });
  // A reader polls as the SLAM library's reader thread does, and takes 20 frames.
  std::size_t read = 0;
  // `read` is a plain counter written by this thread; the test looks at it only after join().
  std::thread reader([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read < 20 && std::chrono::steady_clock::now() < deadline) {
      if (tool.has_cloud_from_pcap()) {
        tool.return_cloud_frame_from_pcap();
        ++read;
      } else {
        std::this_thread::yield();
      }
    }
  });
  reader.join();
  ASSERT_EQ(read, 20u);

  Qlslam_data_tool other;  // stop through any tool: the state is shared
  other.stopAdvace();
  std::size_t drained = 0;
  while (tool.has_cloud_from_pcap()) {
    tool.return_cloud_frame_from_pcap();
    ++drained;
  }
  ASSERT_EQ(conversion.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  // A stopped conversion returns 1 just like a completed one.
  EXPECT_EQ(conversion.get(), 1);
  EXPECT_FALSE(tool.has_cloud_from_pcap());  // nothing queued after the stop
  EXPECT_LT(read + drained, 400u);
  other.stopAdvace();  // a second stop, with no instance, does nothing
}

TEST(FrameQueue, SecondConversionDropsEarlierFrames) {
  TempDir dir("again");
  const std::string first = writeScene(dir, "a.pcap", 3, nullptr, 1797465600);
  const std::string second = writeScene(dir, "b.pcap", 2, nullptr, 1797469200);
  Qlslam_data_tool tool;
  // Three and two frames stay far below the queue limit, so both conversions finish without a
  // reader.
  runCaptured([&] {
    tool.pcap2pcd(first, dir.str() + "/", "", "-16");
    tool.pcap2pcd(second, dir.str() + "/", "", "-16");
  });
  std::vector<pcl::PointCloud<PointXYZIT>> frames;
  while (tool.has_cloud_from_pcap()) frames.push_back(tool.return_cloud_frame_from_pcap());
  ASSERT_EQ(frames.size(), 2u);
  // The second capture starts 3600 seconds after the first, so a leftover frame would show an
  // earlier time.
  EXPECT_GE(firstTime(frames[0]), 1797469200.0);
}

// The printed value counts five-minute steps east of UTC. POSIX TZ strings have the opposite sign,
// so "CST-8" is 480 minutes east and gives 96, "NPT-5:45" is 345 minutes and gives 69, and
// "NST3:30" lies 210 minutes west and gives -42.
TEST(FrameQueue, TimeZoneStepsFollowTz) {
  struct Case {
    const char* tz;
    const char* line;
  };
  const Case cases[] = {{"UTC0", "[QLSLAM] tzRet = 0\n"},
                        {"CST-8", "[QLSLAM] tzRet = 96\n"},
                        {"NPT-5:45", "[QLSLAM] tzRet = 69\n"},
                        {"NST3:30", "[QLSLAM] tzRet = -42\n"}};
  TempDir dir("tz");
  const std::string pcap = writeScene(dir, "t.pcap", 1, nullptr);
  const char* old = std::getenv("TZ");
  // Copied because setenv may invalidate the string getenv returned; afterwards `old` serves only
  // as a null test.
  const std::string saved = old ? old : "";
  Qlslam_data_tool tool;
  for (const auto& c : cases) {
    ::setenv("TZ", c.tz, 1);
    const std::string printed = runCaptured([&] { tool.pcap2pcd(pcap, dir.str() + "/", "", "-16"); });
    EXPECT_NE(printed.find(c.line), std::string::npos) << c.tz << ": " << printed;
  }
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
}
