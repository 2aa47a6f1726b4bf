/*
 * Builds point packets and computes the firing times and azimuths that a reader derives from them.
 * The constructor settles the timing once and nothing changes it later, so packets can be encoded
 * in any order. Packet time stamps come from one function, used both for the encoded bytes and for
 * the expected firing times, which keeps the two in step. The channel angles are chosen separately
 * and do not enter the packets.
 */
#include "platform_lidar_sdk_testkit/XtPacketEncoder.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "common/ByteOrder.h"

namespace ql::lidar::testkit {
namespace {

constexpr double kDistanceUnit_m = 0.004;
constexpr std::uint8_t kSingleStrongest = 0x37;

using ql::common::store_le;

}  // namespace

// Unusable timing is replaced, not rejected: 0 rpm becomes 600, and a step of 7000, which does not
// divide 36000, becomes 18. The period is computed from the corrected values; 0.18 deg at 600 rpm
// gives 50 us.
XtPacketEncoder::XtPacketEncoder(const XtTiming& timing)
    : model_(XtModel::get(timing.model)), timing_(timing) {
  if (timing_.rpm == 0) timing_.rpm = 600;
  if (timing_.azimuth_step_cdeg <= 0 || 36000 % timing_.azimuth_step_cdeg != 0) timing_.azimuth_step_cdeg = 18;
  returns_ = XtModel::returnsPerFiring(timing_.return_mode);
  // firingsPerPacket() divides by returns_, so it must not stay 0.
  if (returns_ == 0) {
    timing_.return_mode = kSingleStrongest;
    returns_ = 1;
  }
  // Same formula the reader applies to the azimuth advance in a packet.
  period_s_ = timing_.azimuth_step_cdeg / 100.0 / (timing_.rpm * 6.0);
}

// The stamp is the last firing's time less the block constant. For XT32, single return, 500 us
// period: 7 * 500 - 3.28 rounds to 3497 us after start_us.
std::int64_t XtPacketEncoder::packetTime_us(std::int64_t j) const {
  const std::int64_t F = firingsPerPacket();
  const std::int64_t last = j * F + F - 1;
  return timing_.start_us + std::llround(static_cast<double>(last) * period_s_ * 1e6 - model_.block_time_const_us);
}

// Starts from the rounded stamp, not from g * period, so the result carries the same rounding a
// reader sees. With 8 firings a packet, firing 10 is number 2 of packet 1, five periods before its
// last.
double XtPacketEncoder::firingTime(std::int64_t g) const {
  const std::int64_t F = firingsPerPacket();
  const std::int64_t j = g / F;
  const std::int64_t k = g % F;
  const std::int64_t t0_us = packetTime_us(j);
  const std::int64_t sec = t0_us / 1000000;
  const std::int64_t micros = t0_us - sec * 1000000;
  // Evaluated in the reader's order of operations, so both sides agree to
  // the last bit.
  const double t0 = static_cast<double>(sec) + micros * 1e-6;
  const double last_firing = t0 + model_.block_time_const_us * 1e-6;
  return last_firing - period_s_ * static_cast<double>(F - 1 - k);
}

// Stays within 0..35999: with first azimuth and step both 180, firing 199 reaches 36000 and wraps
// to 0.
std::uint16_t XtPacketEncoder::firingAzimuth(std::int64_t g) const {
  const std::int64_t az = (timing_.first_azimuth_cdeg + g * timing_.azimuth_step_cdeg) % 36000;
  return static_cast<std::uint16_t>(az < 0 ? az + 36000 : az);
}

std::vector<std::uint8_t> XtPacketEncoder::encode(std::int64_t j, const float* range_m,
                                                  const std::uint8_t* intensity) const {
  std::vector<std::uint8_t> p(model_.payload_bytes, 0);
  p[0] = 0xEE;
  p[1] = 0xFF;
  p[2] = 0x06;
  p[3] = 0x01;
  p[6] = static_cast<std::uint8_t>(model_.lasers);
  p[7] = static_cast<std::uint8_t>(model_.blocks);
  p[9] = 4;  // distance unit, mm
  p[10] = static_cast<std::uint8_t>(returns_);
  p[11] = 0x01;
  const int L = model_.lasers;
  const std::int64_t F = firingsPerPacket();
  for (int k = 0; k < model_.blocks; ++k) {
    std::uint8_t* block = p.data() + 12 + k * model_.blockBytes();
    // Both blocks of a dual-return firing share its azimuth: blocks 4 and 5 belong to firing 2.
    store_le<std::uint16_t>(block, firingAzimuth(j * F + k / returns_));
    for (int ch = 0; ch < L; ++ch) {
      const float r = range_m[k * L + ch];
      // Written as a negation so that NaN is skipped too; the zeroed bytes then mean no return.
      if (!(r > 0.0f)) continue;
      const long raw = std::lround(r / kDistanceUnit_m);
      if (raw <= 0 || raw > 65535) continue;
      std::uint8_t* u = block + 2 + 4 * ch;
      store_le<std::uint16_t>(u, static_cast<unsigned>(raw));
      u[2] = intensity[k * L + ch];
    }
  }
  const std::size_t tail = model_.tailOffset();
  p[tail + 10] = timing_.return_mode;
  store_le<std::uint16_t>(p.data() + tail + 11, timing_.rpm);
  const std::int64_t t0_us = packetTime_us(j);
  const std::int64_t sec = t0_us / 1000000;
  int cal[6];
  utcEpochToCalendar(sec, cal);
  // The year is stored less 1900 to fit one byte: 2026 becomes 126.
  for (int i = 0; i < 6; ++i) p[tail + 13 + i] = static_cast<std::uint8_t>(cal[i]);
  store_le<std::uint32_t>(p.data() + tail + 19, static_cast<std::uint32_t>(t0_us - sec * 1000000));
  p[tail + 23] = 0x42;
  store_le<std::uint32_t>(p.data() + tail + 24, static_cast<std::uint32_t>(j + 1));
  return p;
}

// A table is used whole or not at all: 32 rows serve a 16-channel model with their first 16, while
// too few rows give design elevations and zero offsets.
XtChannelAngles XtChannelAngles::of(const XtModel& model,
                                    const std::optional<XtAngleCorrection>& correction) {
  XtChannelAngles a;
  const bool use = correction && correction->channels() >= static_cast<std::size_t>(model.lasers);
  for (int n = 1; n <= model.lasers; ++n) {
    a.elevation_deg.push_back(use ? correction->elevation_deg[n - 1] : model.defaultElevationDeg(n));
    a.azimuth_offset_deg.push_back(use ? correction->azimuth_offset_deg[n - 1] : 0.0);
  }
  return a;
}

// Angles are rounded to 0.001 deg, so reading the text back can differ slightly from the values
// held here.
std::string XtChannelAngles::correctionCsv() const {
  std::string out = "Channel,Elevation,Azimuth\r\n";
  char line[96];
  for (std::size_t i = 0; i < elevation_deg.size(); ++i) {
    std::snprintf(line, sizeof line, "%zu,%.3f,%.3f\r\n", i + 1, elevation_deg[i], azimuth_offset_deg[i]);
    out += line;
  }
  return out;
}

}  // namespace ql::lidar::testkit
