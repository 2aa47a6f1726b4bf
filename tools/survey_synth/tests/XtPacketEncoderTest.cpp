// Packets written by the XT encoder decode, through the project's XT frame
// decoder, to the ranges, directions and firing times they were meant to
// carry.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <vector>

#include "ql_test/SampleData.h"
#include "platform_lidar_sdk/XtAngleCorrection.h"
#include "platform_lidar_sdk/XtFrameDecoder.h"
#include "platform_lidar_sdk_testkit/XtPacketEncoder.h"

namespace {

using ql::lidar::XtModelId;
using ql::lidar::testkit::XtChannelAngles;
using ql::lidar::testkit::XtPacketEncoder;
using ql::lidar::testkit::XtTiming;

TEST(XtPacketEncoder, DecodesToIntendedPointsAndTimes) {
  struct Case {
    XtModelId model;
    std::uint16_t rpm;
    int step_cdeg;
  };
  // At 600 rpm the sensor turns 3600 degrees a second, so a step of 0.18 degrees takes 50 us; at
  // 1200 rpm a step of 0.36 degrees takes the same 50 us.
  const Case cases[] = {{XtModelId::XT16, 600, 18}, {XtModelId::XT32, 600, 18}, {XtModelId::XT32_300, 1200, 36}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.model));
    XtTiming timing;
    timing.model = c.model;
    timing.rpm = c.rpm;
    timing.azimuth_step_cdeg = c.step_cdeg;
    timing.first_azimuth_cdeg = c.step_cdeg;
    timing.start_us = 1797465600LL * 1000000 + 999990;  // crosses a second inside the first packets
    const XtPacketEncoder enc(timing);
    const XtChannelAngles angles = XtChannelAngles::of(enc.model(), std::nullopt);
    const int F = enc.firingsPerPacket(), L = enc.lasers();

    ql::lidar::XtFrameDecoder decoder;
    std::vector<::PointXYZIT> decoded;
    // The decoder may hand over its points in several clouds; they are appended in the order of
    // delivery, because the checks below compare decoded and meant points by index.
    auto sink = [&](std::shared_ptr<ql::lidar::XtFrameDecoder::Cloud> cloud, double) {
      decoded.insert(decoded.end(), cloud->points.begin(), cloud->points.end());
    };
    struct Meant {
      double x, y, z, t;
      int ring;
    };
    std::vector<Meant> meant;
    const int packets = 40;
    for (int j = 0; j < packets; ++j) {
      std::vector<float> range(F * L);
      std::vector<std::uint8_t> inten(F * L);
      for (int k = 0; k < F; ++k)
        for (int ch = 0; ch < L; ++ch) {
          const int i = k * L + ch;
          // Every seventh unit has no return; ranges sweep 0.5..80 m.
          range[i] = ((j + k + ch) % 7 == 0) ? 0.0f : 0.5f + static_cast<float>((j * 131 + k * 17 + ch * 5) % 7950) * 0.01f;
          inten[i] = static_cast<std::uint8_t>(1 + (i * 13) % 250);
          // A range of zero means no return. The decoder is to leave such units out, so they get
          // no entry in meant, or the counts would differ.
          if (range[i] == 0.0f) continue;
          // Firings are numbered through all packets: firing k of packet j is j * F + k, from
          // which its azimuth and time follow.
          const std::int64_t g = static_cast<std::int64_t>(j) * F + k;
          // The packet carries ranges in steps of 4 mm, so the expected range is rounded too: 0.52
          // m is 130 steps, 0.53 m falls between 132 and 133. A point one step off would miss the
          // 2 mm tolerance in at least one axis.
          const double q = std::lround(range[i] / 0.004) * 0.004;
          // Azimuth 0 points along y and grows towards x, hence the sine for x and the cosine for
          // y below.
          const double h = enc.firingAzimuth(g) / 100.0 * M_PI / 180.0;
          const double e = angles.elevation_deg[ch] * M_PI / 180.0;
          meant.push_back({q * std::cos(e) * std::sin(h), q * std::cos(e) * std::cos(h), q * std::sin(e),
                           enc.firingTime(g) + enc.channelDelay_s(ch), ch});
        }
      const auto payload = enc.encode(j, range.data(), inten.data());
      const ql::lidar::XtModel* identified = ql::lidar::XtModel::identify(payload.data(), payload.size());
      ASSERT_NE(identified, nullptr);
      ASSERT_EQ(identified->id, c.model);
      ASSERT_TRUE(decoder.addPacket(payload.data(), payload.size(), sink));
    }
    // Hands over the points the decoder still holds; without it the last ones could be missing
    // from the count.
    decoder.flush(sink);
    ASSERT_EQ(decoded.size(), meant.size());
    for (std::size_t i = 0; i < meant.size(); ++i) {
      EXPECT_NEAR(decoded[i].x, meant[i].x, 0.002) << i;
      EXPECT_NEAR(decoded[i].y, meant[i].y, 0.002) << i;
      EXPECT_NEAR(decoded[i].z, meant[i].z, 0.002) << i;
      EXPECT_NEAR(decoded[i].timestamp, meant[i].t, 1e-6) << i;
      EXPECT_EQ(decoded[i].ring, meant[i].ring);
    }
    // Firings are evenly spaced by the period the packets announce.
    EXPECT_NEAR(enc.firingTime(F * 3 + 1) - enc.firingTime(F * 3), enc.firingPeriod_s(), 1e-6);
  }
}

TEST(XtPacketEncoder, Xt16TableMatchesRealCorrectionSample) {
  std::ifstream in(ql_test::samplesDir() + "xt16-angle-correction.csv", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const auto real = ql::lidar::XtAngleCorrection::parse(text.str());
  ASSERT_TRUE(real);
  const auto ours = XtChannelAngles::of(ql::lidar::XtModel::get(XtModelId::XT16), std::nullopt);
  // The built-in table goes through its own CSV text and the same parser as the sample, so the
  // comparison covers the written form as well as the angles.
  const auto reparsed = ql::lidar::XtAngleCorrection::parse(ours.correctionCsv());
  ASSERT_TRUE(reparsed);
  ASSERT_EQ(reparsed->channels(), real->channels());
  for (std::size_t i = 0; i < real->channels(); ++i) {
    EXPECT_NEAR(reparsed->elevation_deg[i], real->elevation_deg[i], 1e-9);
    EXPECT_NEAR(reparsed->azimuth_offset_deg[i], real->azimuth_offset_deg[i], 1e-9);
  }
}

}  // namespace
