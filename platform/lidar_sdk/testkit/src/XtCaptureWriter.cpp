/*
 * Samples a box-shaped room firing by firing, encodes the ranges into point packets and writes
 * them to a capture. The same loop records the expected points, taking firing times and channel
 * delays from the encoder, so capture and expectation come from one calculation. Firings are
 * numbered through the whole capture; packet and frame numbers are both derived from that count.
 * Buffers are filled for one packet, encoded, written, then reused for the next.
 */
#include "platform_lidar_sdk_testkit/XtCaptureWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform_lidar_sdk_testkit/PcapWriter.h"
#include "platform_lidar_sdk_testkit/XtPacketEncoder.h"

namespace ql::lidar::testkit {
namespace {

// Mirrors the encoder's distance unit. If only one of them changed, the range test below could
// keep a point that the packet leaves out.
constexpr double kUnit_m = 0.004;

// Range from the room centre to the box walls (x +-9 m, y +-14 m, floor -1.6 m,
// ceiling 3.1 m) along a unit direction.
double roomRange(double dx, double dy, double dz) {
  // From inside the box, the wall that is hit is the nearest one ahead, so the smallest quotient
  // wins. Straight along +y only the y wall counts, giving 14 m.
  double r = 1e9;
  auto wall = [&](double d, double lo, double hi) {
    // A component near zero runs parallel to its walls and is skipped, which also avoids dividing
    // by zero. A negative one meets the low wall: dz = -0.5 gives -1.6 / -0.5 = 3.2 m.
    if (d > 1e-9) r = std::min(r, hi / d);
    if (d < -1e-9) r = std::min(r, lo / d);
  };
  wall(dx, -9.0, 9.0);
  wall(dy, -14.0, 14.0);
  wall(dz, -1.6, 3.1);
  return r;
}

}  // namespace

// The scene is checked before the file is opened, so a rejected scene leaves an existing file at
// path untouched.
bool writeXtCapture(const std::string& path, const XtScene& scene, XtSceneFrames* frames, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const XtModel& m = XtModel::get(scene.model);
  const int returns = XtModel::returnsPerFiring(scene.return_mode);
  if (returns == 0) return fail("unknown return mode");
  const int per_packet = m.blocks / returns;
  if (scene.firings_per_frame <= 0 || 36000 % scene.firings_per_frame != 0) return fail("bad firings per frame");
  const long total = static_cast<long>(scene.frames) * scene.firings_per_frame;
  // The last packet must be full: 3 frames of 200 firings fill 100 packets of 6, but a single such
  // frame would leave 2 firings over.
  if (total % per_packet != 0) return fail("frames do not fill whole packets");
  const int step = 36000 / scene.firings_per_frame;

  XtTiming timing;
  timing.model = scene.model;
  timing.rpm = scene.rpm;
  timing.azimuth_step_cdeg = step;
  // A frame runs from one step past 0 deg round to 0 deg inclusive.
  timing.first_azimuth_cdeg = step;
  timing.start_us = scene.start_epoch_s * 1000000 + scene.start_us;
  timing.return_mode = scene.return_mode;
  const XtPacketEncoder enc(timing);
  const XtChannelAngles angles = XtChannelAngles::of(m, scene.angles);

  PcapWriter out;
  if (!out.open(path, error)) return false;
  UdpEndpoints points;
  points.src_mac = {0x00, 0x0C, 0x29, 0x12, 0x34, 0x56};
  UdpEndpoints gps = points;
  gps.dst_port = 10110;
  // Every frame gets its entry up front, so a silent frame stays in the list as an empty one.
  if (frames) frames->assign(scene.frames, {});

  const int L = m.lasers;
  std::vector<float> ranges(static_cast<std::size_t>(m.blocks) * L);
  std::vector<std::uint8_t> intensities(ranges.size());
  const long packets = total / per_packet;
  for (long j = 0; j < packets; ++j) {
    // Channels skipped below must read 0, meaning no return, and not keep the previous packet's
    // values.
    std::fill(ranges.begin(), ranges.end(), 0.0f);
    std::fill(intensities.begin(), intensities.end(), 0);
    for (int k = 0; k < per_packet; ++k) {
      // A frame can change inside a packet: with 6 firings a packet and 200 a frame, packet 33
      // holds firings 198 to 203, two of frame 0 and four of frame 1.
      const long g = j * per_packet + k;
      const int frame = static_cast<int>(g / scene.firings_per_frame);
      if (std::find(scene.silent_frames.begin(), scene.silent_frames.end(), frame) != scene.silent_frames.end())
        continue;
      const int az = enc.firingAzimuth(g);
      const double firing_t = enc.firingTime(g);
      for (int r = 0; r < returns; ++r) {
        const std::size_t block = static_cast<std::size_t>(k * returns + r) * L;
        for (int ch = 0; ch < L; ++ch) {
          // The test ignores r, so both returns of a channel are missing together.
          if ((g + ch) % 11 == 0) continue;  // no return
          const double h = (az / 100.0 + angles.azimuth_offset_deg[ch]) * M_PI / 180.0;
          const double e = angles.elevation_deg[ch] * M_PI / 180.0;
          // Azimuth 0 points along +y and 90 deg along +x.
          const double dx = std::cos(e) * std::sin(h), dy = std::cos(e) * std::cos(h), dz = std::sin(e);
          double range = roomRange(dx, dy, dz);
          std::uint8_t intensity = static_cast<std::uint8_t>((g * 7 + ch * 13) % 256);
          // Second return: a farther echo on every third channel, else a
          // repeat of the first (one echo only).
          const bool repeat = (r == 1 && (g + ch) % 3 != 0);
          if (r == 1 && !repeat) {
            range += 0.52;
            intensity = static_cast<std::uint8_t>(intensity ^ 0x55);
          }
          const long raw = std::lround(range / kUnit_m);
          if (raw <= 0 || raw > 65535) continue;
          ranges[block + ch] = static_cast<float>(range);
          intensities[block + ch] = intensity;
          // A repeated echo is encoded in the packet but not expected as a point, so a decoder has
          // to drop it to match.
          if (frames && !repeat) {
            (*frames)[frame].push_back({dx * range, dy * range, dz * range, firing_t + enc.channelDelay_s(ch),
                                        static_cast<std::uint16_t>(ch), intensity});
          }
        }
      }
    }
    const std::vector<std::uint8_t> payload = enc.encode(j, ranges.data(), intensities.data());
    const std::int64_t t_us = enc.packetTime_us(j);
    const std::int64_t sec = t_us / 1000000;
    const std::int32_t usec = static_cast<std::int32_t>(t_us % 1000000);
    out.writeUdpAt(payload.data(), payload.size(), points, sec, usec);
    if (scene.extra_traffic && j % 100 == 0) {
      // Starts with FF EE where a point packet has EE FF, so XtModel::identify turns it down.
      std::vector<std::uint8_t> position(512, 0xDF);
      position[0] = 0xFF;
      position[1] = 0xEE;
      out.writeUdpAt(position.data(), position.size(), gps, sec, usec);
      // EtherType 0x0806 marks ARP, a frame without IP or UDP headers, hence writeFrame.
      std::vector<std::uint8_t> arp(42, 0);
      std::memset(arp.data(), 0xFF, 6);
      arp[12] = 0x08;
      arp[13] = 0x06;
      out.writeFrame(arp.data(), arp.size(), sec, usec);
    }
  }
  return out.close(error);
}

}  // namespace ql::lidar::testkit
