/*
 * Converts synthetic captures to point frames and compares the queued points with the scene, to
 * show which correction table a conversion applied. A helper writes the capture together with its
 * expected frames, pcap2pcd fills the queue, and another helper drains and compares it. The
 * printed text is captured as well, because it names the table that was opened. The second test
 * runs encode, convert, decode and convert on one tool, and that order matters: the tool carries
 * the decoded table over to the next conversion.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ql_test/RecordingTestSupport.h"
#include "platform_lidar_sdk_testkit/XtCaptureWriter.h"
#include "ql_fileworker_wembo/Qlslam_data_tool.h"

using namespace test_support;
using ql::fileworker_wembo::Qlslam_data_tool;
using ql::fileworker_wembo::Qlslam_header_info;
namespace lidar = ql::lidar;
namespace fs = std::filesystem;

namespace {

// Elevations fall from 10.0 to -9.5 degrees (10.0 - 1.3 * 15) over 16 channels, with azimuth
// offsets alternating between 1.5 and -1.5. Points computed with another table therefore land
// visibly elsewhere.
lidar::XtAngleCorrection tiltedAngles() {
  lidar::XtAngleCorrection t;
  for (int n = 1; n <= 16; ++n) {
    t.elevation_deg.push_back(10.0 - 1.3 * (n - 1));
    t.azimuth_offset_deg.push_back(n % 2 ? 1.5 : -1.5);
  }
  return t;
}

// Rows number the channels from 1 and carry six decimals, as std::to_string prints them: the
// second row of tiltedAngles() is "2,8.700000,-1.500000".
std::string csvOf(const lidar::XtAngleCorrection& t) {
  std::string csv = "Channel,Elevation,Azimuth\r\n";
  for (std::size_t i = 0; i < t.channels(); ++i)
    csv += std::to_string(i + 1) + "," + std::to_string(t.elevation_deg[i]) + "," +
           std::to_string(t.azimuth_offset_deg[i]) + "\r\n";
  return csv;
}

// All queued frames, compared with the scene within 1 cm.
void expectQueueMatches(Qlslam_data_tool& tool, const lidar::testkit::XtSceneFrames& want) {
  std::size_t f = 0;
  while (tool.has_cloud_from_pcap()) {
    const auto frame = tool.return_cloud_frame_from_pcap();
    // Checked before want[f] is touched, so a surplus frame fails here instead of indexing past
    // the end. A failed ASSERT leaves this helper only; the calling test goes on.
    ASSERT_LT(f, want.size());
    ASSERT_EQ(frame.size(), want[f].size());
    for (std::size_t i = 0; i < frame.size(); ++i) {
      const auto& p = frame[i];
      const auto& w = want[f][i];
      ASSERT_LT(std::hypot(p.x - w.x, p.y - w.y, p.z - w.z), 0.01) << "frame " << f << " point " << i;
    }
    ++f;
  }
  // The loop alone would accept a queue that ran dry early, or held nothing at all.
  EXPECT_EQ(f, want.size());
}

// Passing std::nullopt gives the scene no angles of its own. A failed write is reported but the
// path is still returned, so later checks fail too.
std::string writeScene(const TempDir& dir, const std::string& name, std::optional<lidar::XtAngleCorrection> angles,
                       lidar::testkit::XtSceneFrames* want) {
  lidar::testkit::XtScene scene;
  scene.frames = 4;
  scene.firings_per_frame = 40;
  scene.angles = std::move(angles);
  std::string error;
  EXPECT_TRUE(lidar::testkit::writeXtCapture(dir.file(name), scene, want, &error)) << error;
  return dir.file(name);
}

}  // namespace

TEST(CorrectionChoice, MissingTableIsReportedAndDesignAnglesAreUsed) {
  TempDir dir("nocorr");
  lidar::testkit::XtSceneFrames want;
  const std::string pcap = writeScene(dir, "x.pcap", std::nullopt, &want);
  Qlslam_data_tool tool;
  testing::internal::CaptureStdout();
  // A missing table does not change the result: the conversion still returns 1.
  EXPECT_EQ(tool.pcap2pcd(pcap, dir.str() + "/", "", "-16"), 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("Open correction file " + dir.str() + "/correction.csv failed\n"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("mapconfig_path = " + dir.str() + "/\n"), std::string::npos);
  expectQueueMatches(tool, want);
}

TEST(CorrectionChoice, DecodedTableWinsAndIsDeletedAfterTheRun) {
  TempDir dir("deccorr");
  lidar::testkit::XtSceneFrames want;
  const auto angles = tiltedAngles();
  const std::string pcap = writeScene(dir, "x.pcap", angles, &want);
  // The recording carries the head's table; the task folder holds a table of
  // another head, which must not be used.
  fs::create_directories(dir.path / "src");
  fs::create_directories(dir.path / "task");
  fs::copy_file(pcap, dir.file("src/rec.lidar.pcap"));
  writeBytes(dir.file("src/rec.imudata.txt"), "imu\n");
  writeBytes(dir.file("src/correction.csv"), csvOf(angles));
  // An all-zero table is far from the tilted one: on channel 1 the 10 degree difference moves a
  // point 1 m away by about 0.17 m, well over the 1 cm limit.
  lidar::XtAngleCorrection other;
  for (int n = 1; n <= 16; ++n) {
    other.elevation_deg.push_back(0.0);
    other.azimuth_offset_deg.push_back(0.0);
  }
  writeBytes(dir.file("task/correction.csv"), csvOf(other));

  Qlslam_data_tool tool;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(tool.encode("rec", dir.file("src"), dir.str()));
  // A run right after encode must not take (or delete) the source folder's table.
  tool.pcap2pcd(pcap, dir.file("task") + "/", "", "-16");
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(fs::exists(dir.file("src/correction.csv")));
  EXPECT_NE(printed.find("[QLSLAM] Open correction file " + dir.file("task") + "/correction.csv succeed\n"),
            std::string::npos)
      << printed;
  while (tool.has_cloud_from_pcap()) tool.return_cloud_frame_from_pcap();

  fs::create_directories(dir.path / "out");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(tool.decode("rec", dir.str(), dir.file("out")));
  const std::string decoded = dir.file("out") + "/correction.csv";
  ASSERT_TRUE(fs::exists(decoded));
  // The same task folder is passed as before, yet the table that decode wrote takes precedence
  // over the one lying there.
  EXPECT_EQ(tool.pcap2pcd(dir.file("out/post_data.lidar.pcap"), dir.file("task") + "/", "", "-16"), 1);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("[QLSLAM] Open correction file " + decoded + " succeed\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Load correction file from " + decoded + " succeed\n"), std::string::npos);
  EXPECT_NE(printed.find("[QLSLAM] Correction file " + decoded + " delete ok\n"), std::string::npos);
  // Deletion touches the decoded copy; the task folder's own table has to survive.
  EXPECT_FALSE(fs::exists(decoded));
  EXPECT_TRUE(fs::exists(dir.file("task/correction.csv")));
  expectQueueMatches(tool, want);
}
