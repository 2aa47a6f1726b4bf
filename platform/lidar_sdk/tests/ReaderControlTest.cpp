/*
 * Checks how PandarGeneralSDK's reader obeys its control calls while it replays a capture, and
 * which angle correction tables are accepted. The control tests write a capture into a TempDir and
 * count the frames that reach the callback. In two of them Start runs on its own thread while
 * another thread reports room or asks for exit; the third calls Stop first. The last test feeds
 * table text to XtAngleCorrection::parse and to LoadLidarCorrectionFile, and starts no reader.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "TestPaths.h"
#include "platform_lidar_sdk/PandarGeneralSDK.h"
#include "platform_lidar_sdk/XtAngleCorrection.h"
#include "platform_lidar_sdk_testkit/XtCaptureWriter.h"

using namespace ql::lidar;
using Cloud = pcl::PointCloud<PointXYZIT>;

namespace {
std::string writeScene(const TempDir& dir, int frames) {
  testkit::XtScene scene;
  scene.frames = frames;
  std::string error;
  const std::string path = dir.file("s.pcap");
  // EXPECT rather than ASSERT, since ASSERT returns without a value and would not compile here;
  // the path is returned even when writing failed.
  EXPECT_TRUE(testkit::writeXtCapture(path, scene, nullptr, &error)) << error;
  return path;
}
}  // namespace

TEST(ReaderControl, NoRoomHoldsFramesBackUntilExit) {
  TempDir dir;
  const std::string pcap = writeScene(dir, 5);
  std::mutex m;
  std::condition_variable cv;
  int delivered = 0;
  PandarGeneralSDK* self = nullptr;
  PandarGeneralSDK sdk(
      pcap,
      [&](boost::shared_ptr<Cloud>, double) {
        // Reported before the count goes up, so once the main thread sees one delivery the reader
        // has already been told there is no room.
        self->get_dq_free_flag(false);  // the consumer's queue is full
        std::lock_guard<std::mutex> lock(m);
        ++delivered;
        cv.notify_all();
      },
      0, 0.0f, 1, "PandarXT-16", "", "", false);
  // The callback reaches the SDK through self, so this must be set before the reader thread
  // starts.
  self = &sdk;
  std::thread reader([&] { sdk.Start(); });
  {
    std::unique_lock<std::mutex> lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return delivered >= 1; }));
  }
  sdk.get_exit_flag(true);
  // The join also makes the unlocked read of delivered below well ordered.
  reader.join();
  EXPECT_EQ(delivered, 1);
}

TEST(ReaderControl, RoomReportReleasesHeldFrames) {
  TempDir dir;
  const std::string pcap = writeScene(dir, 4);
  int delivered = 0;
  PandarGeneralSDK* self = nullptr;
  std::atomic<bool> full{false};
  PandarGeneralSDK sdk(
      pcap,
      [&](boost::shared_ptr<Cloud>, double) {
        ++delivered;
        // This must come before full is set: otherwise the consumer could report room first, and
        // this call would then cancel it and leave the reader waiting.
        self->get_dq_free_flag(false);
        full = true;
      },
      0, 0.0f, 1, "PandarXT-16", "", "", false);
  self = &sdk;
  std::thread reader([&] { sdk.Start(); });
  // Consumer: each time the queue is reported full, take a frame and report room.
  bool done = false;
  std::thread consumer([&] {
    while (!done) {
      if (full.exchange(false)) sdk.get_dq_free_flag(true);
      std::this_thread::yield();
    }
  });
  reader.join();
  done = true;
  consumer.join();
  EXPECT_EQ(delivered, 4);
}

TEST(ReaderControl, ExitBeforeStartDeliversNothing) {
  TempDir dir;
  const std::string pcap = writeScene(dir, 2);
  int delivered = 0;
  PandarGeneralSDK sdk(
      pcap, [&](boost::shared_ptr<Cloud>, double) { ++delivered; }, 0, 0.0f, 1, "PandarXT-16", "",
      "", false);
  sdk.Stop();
  sdk.Start();
  EXPECT_EQ(delivered, 0);
}

TEST(AngleCorrection, ParsesVendorCsvAndRejectsMalformedTables) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::size_t channels;
  };
  // The byte-order mark has a literal of its own because a hex escape takes in every hex digit
  // after it, the 1 of the first row included.
  const Case cases[] = {
      {"label line, CRLF, trailing blanks", "Channel,Elevation,Azimuth\r\n1,15,0.5\r\n2, -1.25 ,0\r\n\r\n\r\n", true, 2},
      {"byte-order mark, no label",
       "\xEF\xBB\xBF"
       "1,15,0\n2,13,0\n",
       true, 2},
      {"non-numeric data row", "Channel,Elevation,Azimuth\n1,15,0\n2,abc,0\n", false, 0},
      {"channel numbers with a gap", "1,15,0\n3,13,0\n", false, 0},
      {"missing field", "1,15\n", false, 0},
      {"label only", "Channel,Elevation,Azimuth\n", false, 0},
      {"empty", "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string why;
    const auto t = XtAngleCorrection::parse(c.text, &why);
    ASSERT_EQ(t.has_value(), c.ok) << why;
    if (t) {
      EXPECT_EQ(t->channels(), c.channels);
    } else {
      EXPECT_FALSE(why.empty());
    }
  }
  const auto t = XtAngleCorrection::parse("Channel,Elevation,Azimuth\r\n1,15,0.5\r\n2, -1.25 ,0\r\n");
  ASSERT_TRUE(t);
  // Index 1 is channel 2, whose value has blanks around it in the text.
  EXPECT_DOUBLE_EQ(t->elevation_deg[1], -1.25);
  EXPECT_DOUBLE_EQ(t->azimuth_offset_deg[0], 0.5);

  // A 16-row table is refused by an XT32 reader, taken by an XT16 reader.
  std::string rows16 = "Channel,Elevation,Azimuth\n";
  // Elevations fall by 2 degrees a row: n = 1 gives 15, n = 16 gives 15 - 30 = -15.
  for (int n = 1; n <= 16; ++n) rows16 += std::to_string(n) + "," + std::to_string(15 - 2 * (n - 1)) + ",0\n";
  PandarGeneralSDK xt32("x.pcap", {}, 0, 0.0f, 1, "PandarXT-32", "", "", false);
  PandarGeneralSDK xt16("x.pcap", {}, 0, 0.0f, 1, "PandarXT-16", "", "", false);
  EXPECT_NE(xt32.LoadLidarCorrectionFile(rows16), 0);
  EXPECT_EQ(xt16.LoadLidarCorrectionFile(rows16), 0);
  EXPECT_NE(xt16.LoadLidarCorrectionFile("garbage"), 0);
}
