#include <gtest/gtest.h>

#include <pcl/io/pcd_io.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "TestPaths.h"
#include "ql_test/SampleData.h"
#include "platform_lidar_sdk/PandarGeneralSDK.h"
#include "platform_lidar_sdk/XtModel.h"
#include "platform_lidar_sdk_testkit/XtCaptureWriter.h"
#include "ql_test/RunCommand.h"

using namespace ql::lidar;
using ql::lidar::testkit::XtScene;
using ql::lidar::testkit::XtSceneFrames;

namespace {

using Cloud = pcl::PointCloud<PointXYZIT>;

std::vector<Cloud> decodeAll(const std::string& pcap, const std::string& model, const std::string& correction = {},
                             int* load_result = nullptr, std::uint16_t start_angle = 0) {
  std::vector<Cloud> frames;
  PandarGeneralSDK sdk(
      pcap, [&](boost::shared_ptr<Cloud> c, double) { frames.push_back(*c); }, start_angle, 8.0f, 1, model, "", "",
      false);
  if (!correction.empty()) {
    const int rc = sdk.LoadLidarCorrectionFile(correction);
    if (load_result) *load_result = rc;
  }
  sdk.Start();
  sdk.Stop();
  return frames;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every decoded point matches its scene point: position within 1 cm, time
// within 1 us, same ring and intensity; times never go backwards (the second
// block of a dual pair repeats its firing's times: time_slack_s).
void expectFramesMatchScene(const std::vector<Cloud>& got, const XtSceneFrames& want, double time_slack_s = 0.0) {
  ASSERT_EQ(got.size(), want.size());
  double last_t = 0.0;
  for (std::size_t f = 0; f < want.size(); ++f) {
    ASSERT_EQ(got[f].size(), want[f].size()) << "frame " << f;
    EXPECT_EQ(got[f].height, 1u);
    EXPECT_EQ(got[f].width, got[f].size());
    for (std::size_t i = 0; i < want[f].size(); ++i) {
      const auto& g = got[f][i];
      const auto& w = want[f][i];
      const double dist = std::sqrt((g.x - w.x) * (g.x - w.x) + (g.y - w.y) * (g.y - w.y) + (g.z - w.z) * (g.z - w.z));
      ASSERT_LT(dist, 0.01) << "frame " << f << " point " << i;
      ASSERT_NEAR(g.timestamp, w.t, 1e-6) << "frame " << f << " point " << i;
      ASSERT_EQ(g.ring, w.ring);
      ASSERT_EQ(g.intensity, static_cast<float>(w.intensity));
      ASSERT_GE(g.timestamp + time_slack_s, last_t) << "frame " << f << " point " << i;
      last_t = g.timestamp;
    }
  }
}

int tcpdumpPacketCount(const std::string& pcap) {
  const ql_test::CommandResult r = ql_test::runCommand({"tcpdump", "-n", "-r", pcap});
  return r.exitCode == 0 ? static_cast<int>(std::count(r.out.begin(), r.out.end(), '\n')) : -1;
}

}  // namespace

TEST(CaptureDecode, SyntheticCaptureOf250FramesDecodesInOrderWithinTolerance) {
  TempDir dir;
  const std::string pcap = dir.file("scene.pcap");
  XtScene scene;
  scene.model = XtModelId::XT16;
  scene.frames = 250;
  scene.firings_per_frame = 200;
  XtSceneFrames want;
  std::string error;
  ASSERT_TRUE(testkit::writeXtCapture(pcap, scene, &want, &error)) << error;

  // Independent reader: 25 point packets a frame, plus a GPS and an ARP frame
  // every 100 point packets.
  const int point_packets = 250 * 200 / 8;
  EXPECT_EQ(tcpdumpPacketCount(pcap), point_packets + 2 * ((point_packets + 99) / 100));

  // Decoding must not depend on the process's time zone.
  const char* old_tz = std::getenv("TZ");
  const std::string saved = old_tz ? old_tz : "";
  ::setenv("TZ", "NPT-5:45", 1);
  const auto frames = decodeAll(pcap, "PandarXT-16");
  if (old_tz)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  expectFramesMatchScene(frames, want);
}

TEST(CaptureDecode, ModelsReturnModesAndCorrectionTables) {
  XtAngleCorrection tilted;
  for (int n = 1; n <= 32; ++n) {
    tilted.elevation_deg.push_back(12.0 - 0.77 * (n - 1));
    tilted.azimuth_offset_deg.push_back((n % 2 ? 1.0 : -1.0) * (0.5 + 0.1 * n));
  }
  std::string csv = "Channel,Elevation,Azimuth\r\n";
  for (int n = 1; n <= 32; ++n) {
    char row[80];
    std::snprintf(row, sizeof row, "%d,%.3f,%.3f\r\n", n, tilted.elevation_deg[n - 1], tilted.azimuth_offset_deg[n - 1]);
    csv += row;
  }
  struct Case {
    const char* name;
    XtModelId model;
    const char* model_text;
    std::uint8_t return_mode;
    int firings_per_frame;
    bool corrected;
  };
  const Case cases[] = {
      {"xt32 dual last+strongest", XtModelId::XT32, "PandarXT-32", 0x39, 200, false},
      {"xt32 single with correction", XtModelId::XT32, "PandarXT-32", 0x38, 400, true},
      // 200 firings are 33 packets and 2 firings: frames wrap inside a packet.
      {"xt32_300 single, wrap inside packet", XtModelId::XT32_300, "PandarXTM", 0x37, 200, false},
      {"xt32_300 dual last+first", XtModelId::XT32_300, "PandarXTM", 0x3B, 240, true},
      {"xt16 dual first+strongest with correction", XtModelId::XT16, "PandarXT-16", 0x3C, 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    XtScene scene;
    scene.model = c.model;
    scene.frames = 3;
    scene.firings_per_frame = c.firings_per_frame;
    scene.return_mode = c.return_mode;
    if (c.corrected) scene.angles = tilted;
    XtSceneFrames want;
    std::string error;
    ASSERT_TRUE(testkit::writeXtCapture(dir.file("c.pcap"), scene, &want, &error)) << error;
    int load = 99;
    const auto frames = decodeAll(dir.file("c.pcap"), c.model_text, c.corrected ? csv : std::string(), &load);
    if (c.corrected) EXPECT_EQ(load, 0);
    expectFramesMatchScene(frames, want, XtModel::returnsPerFiring(c.return_mode) == 2 ? 60e-6 : 0.0);
  }
}

// Horizontal angle of a point decoded with design angles (no channel
// offset), 0.01 degree, 0..35999.
long horizontalAngleCdeg(const PointXYZIT& p) {
  const long a = std::lround(std::atan2(p.x, p.y) * 18000.0 / M_PI);
  return (a + 36000) % 36000;
}

TEST(CaptureDecode, FramesEndWithTheFiringAtTheStartAngle) {
  struct Case {
    const char* name;
    XtModelId model;
    const char* model_text;
    std::uint8_t return_mode;
    int firings_per_frame;
    std::uint16_t start_angle;
  };
  // Steps 1.8, 1.2 and 1.5 deg; 90.00 and 271.20 deg lie on their firing grids.
  const Case cases[] = {
      {"xt16 dual, start 0", XtModelId::XT16, "PandarXT-16", 0x39, 200, 0},
      {"xt32 single, start 90", XtModelId::XT32, "PandarXT-32", 0x37, 200, 9000},
      {"xt32_300 single, start 271.2", XtModelId::XT32_300, "PandarXTM", 0x38, 300, 27120},
      {"xt32_300 dual, start 90", XtModelId::XT32_300, "PandarXTM", 0x3B, 240, 9000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    XtScene scene;
    scene.model = c.model;
    scene.frames = 3;
    scene.firings_per_frame = c.firings_per_frame;
    scene.return_mode = c.return_mode;
    XtSceneFrames want;
    std::string error;
    ASSERT_TRUE(testkit::writeXtCapture(dir.file("c.pcap"), scene, &want, &error)) << error;
    const auto frames = decodeAll(dir.file("c.pcap"), c.model_text, {}, nullptr, c.start_angle);
    const long step = 36000 / c.firings_per_frame;
    std::size_t total = 0, want_total = 0;
    for (const auto& f : want) want_total += f.size();
    for (const auto& f : frames) total += f.size();
    EXPECT_EQ(total, want_total);
    ASSERT_EQ(frames.size(), c.start_angle == 0 ? 3u : 4u);
    for (std::size_t f = 0; f < frames.size(); ++f) {
      ASSERT_FALSE(frames[f].empty());
      // A frame spans (start, start + 360 deg], as the reference decodings of
      // real captures cut it: every frame but the capture's first opens one
      // firing past the start angle, every frame but the last closes on it.
      if (f > 0 || c.start_angle == 0)
        EXPECT_EQ(horizontalAngleCdeg(frames[f].front()), (c.start_angle + step) % 36000) << f;
      if (f + 1 < frames.size() || c.start_angle == 0) EXPECT_EQ(horizontalAngleCdeg(frames[f].back()), c.start_angle) << f;
    }
  }
}

TEST(CaptureDecode, RealXt16CaptureReproducesReferenceFrame) {
  const std::string samples = ql_test::samplesDir();
  int load = -1;
  const auto frames = decodeAll(samples + "xt16-real.pcap", "PandarXT-16",
                                readFile(samples + "xt16-angle-correction.csv"), &load);
  EXPECT_EQ(load, 0);
  ASSERT_GE(frames.size(), 3u);

  pcl::PointCloud<pcl::PointXYZ> reference;
  ASSERT_EQ(pcl::io::loadPCDFile(samples + "xt16-real-frame.pcd", reference), 0);
  ASSERT_EQ(reference.size(), 26287u);

  // Hash the decoded third frame into 1 cm cells; each reference point must
  // find a decoded point within 1 mm among its cell and the neighbours.
  const Cloud& frame = frames[2];
  auto key = [](long x, long y, long z) { return (x * 73856093) ^ (y * 19349663) ^ (z * 83492791); };
  std::unordered_multimap<long, std::size_t> cells;
  for (std::size_t i = 0; i < frame.size(); ++i)
    cells.emplace(key(std::lround(frame[i].x * 100), std::lround(frame[i].y * 100), std::lround(frame[i].z * 100)), i);
  std::size_t unmatched = 0;
  for (const auto& r : reference) {
    const long cx = std::lround(r.x * 100), cy = std::lround(r.y * 100), cz = std::lround(r.z * 100);
    bool found = false;
    for (long dx = -1; dx <= 1 && !found; ++dx)
      for (long dy = -1; dy <= 1 && !found; ++dy)
        for (long dz = -1; dz <= 1 && !found; ++dz) {
          auto range = cells.equal_range(key(cx + dx, cy + dy, cz + dz));
          for (auto it = range.first; it != range.second && !found; ++it) {
            const auto& p = frame[it->second];
            found = std::hypot(p.x - r.x, p.y - r.y, p.z - r.z) <= 0.001;
          }
        }
    if (!found) {
      ++unmatched;
      double best = 1e9;
      std::size_t bi = 0;
      for (std::size_t i = 0; i < frame.size(); ++i) {
        const double d = std::hypot(frame[i].x - r.x, frame[i].y - r.y, frame[i].z - r.z);
        if (d < best) {
          best = d;
          bi = i;
        }
      }
      std::printf("unmatched %f %f %f best %f ring %d idx %zu\n", r.x, r.y, r.z, best, frame[bi].ring, bi);
    }
  }
  EXPECT_EQ(unmatched, 0u);
  // Dual return: the decoded frame holds the reference's one return per firing and more.
  EXPECT_GE(frame.size(), reference.size());
  for (std::size_t i = 1; i < frame.size(); ++i) ASSERT_GE(frame[i].timestamp + 1e-4, frame[i - 1].timestamp);
  const double t = frame[0].timestamp;
  EXPECT_GT(t, 946684800.0);  // after 2000-01-01: an absolute time, not a packet offset
  // The reference frame closes with the firing at azimuth 0.00 of packet 1125
  // (counting from 0), so it opens with the next firing after the previous
  // wrap: packet 625, blocks 6 and 7 (azimuth 0.18), at the packet's time.
  EXPECT_NEAR(t - XtModel::get(XtModelId::XT16).channelDelayUs(frame[0].ring + 1) * 1e-6, 1564027949.399774, 1e-6);
  EXPECT_LT(frames[1].back().timestamp, t);
}

TEST(CaptureDecode, UnreadableCaptureDeliversNothing) {
  TempDir dir;
  std::ofstream(dir.file("junk.pcap")) << "not a capture";
  EXPECT_TRUE(decodeAll(dir.file("junk.pcap"), "PandarXT-16").empty());
  EXPECT_TRUE(decodeAll(dir.file("missing.pcap"), "PandarXT-16").empty());
}

TEST(CalendarTime, UtcFieldsConvertWithoutZone) {
  struct Case {
    int y, mo, d, h, mi, s;
    std::int64_t epoch;
  };
  // Values from Python's calendar.timegm.
  const Case cases[] = {{1970, 1, 1, 0, 0, 0, 0},
                        {2000, 2, 29, 23, 59, 59, 951868799},
                        {2026, 12, 17, 0, 0, 0, 1797465600},
                        {2017, 3, 1, 12, 0, 0, 1488369600}};
  for (const auto& c : cases) EXPECT_EQ(utcCalendarToEpoch(c.y, c.mo, c.d, c.h, c.mi, c.s), c.epoch);
}
