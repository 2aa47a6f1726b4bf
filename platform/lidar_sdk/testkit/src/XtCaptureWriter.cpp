#include "platform_lidar_sdk_testkit/XtCaptureWriter.h"

#include <pcap/pcap.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "common/ByteOrder.h"

namespace ql::lidar::testkit {
namespace {

constexpr double kUnit_m = 0.004;

using ql::common::store_le;

void put16be(std::uint8_t* p, unsigned v) {
  p[0] = (v >> 8) & 0xFF;
  p[1] = v & 0xFF;
}

// Range from the room centre to the box walls (x +-9 m, y +-14 m, floor -1.6 m,
// ceiling 3.1 m) along a unit direction.
double roomRange(double dx, double dy, double dz) {
  double r = 1e9;
  auto wall = [&](double d, double lo, double hi) {
    if (d > 1e-9) r = std::min(r, hi / d);
    if (d < -1e-9) r = std::min(r, lo / d);
  };
  wall(dx, -9.0, 9.0);
  wall(dy, -14.0, 14.0);
  wall(dz, -1.6, 3.1);
  return r;
}

std::vector<std::uint8_t> frameAround(const std::vector<std::uint8_t>& payload, std::uint16_t dst_port) {
  std::vector<std::uint8_t> f(42 + payload.size(), 0);
  std::memset(f.data(), 0xFF, 6);
  const std::uint8_t src_mac[6] = {0x00, 0x0C, 0x29, 0x12, 0x34, 0x56};
  std::memcpy(f.data() + 6, src_mac, 6);
  put16be(f.data() + 12, 0x0800);
  std::uint8_t* ip = f.data() + 14;
  ip[0] = 0x45;
  put16be(ip + 2, static_cast<unsigned>(20 + 8 + payload.size()));
  put16be(ip + 6, 0x4000);  // don't fragment
  ip[8] = 64;
  ip[9] = 17;
  const std::uint8_t src_ip[4] = {192, 168, 1, 201};
  std::memcpy(ip + 12, src_ip, 4);
  std::memset(ip + 16, 0xFF, 4);
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += (ip[i] << 8) | ip[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  put16be(ip + 10, ~sum & 0xFFFF);
  std::uint8_t* udp = ip + 20;
  put16be(udp, 10000);
  put16be(udp + 2, dst_port);
  put16be(udp + 4, static_cast<unsigned>(8 + payload.size()));
  std::memcpy(udp + 8, payload.data(), payload.size());
  return f;
}

}  // namespace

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
  if (total % per_packet != 0) return fail("frames do not fill whole packets");
  const int step = 36000 / scene.firings_per_frame;
  const double period_s = step / 100.0 / (scene.rpm * 6.0);

  std::unique_ptr<pcap_t, void (*)(pcap_t*)> dead(pcap_open_dead(DLT_EN10MB, 65535), pcap_close);
  if (!dead) return fail("pcap_open_dead failed");
  std::unique_ptr<pcap_dumper_t, void (*)(pcap_dumper_t*)> dump(pcap_dump_open(dead.get(), path.c_str()),
                                                                pcap_dump_close);
  if (!dump) return fail(std::string("pcap_dump_open: ") + pcap_geterr(dead.get()));

  std::vector<double> el(m.lasers), off(m.lasers);
  for (int n = 1; n <= m.lasers; ++n) {
    const bool corr = scene.angles && scene.angles->channels() >= static_cast<std::size_t>(m.lasers);
    el[n - 1] = corr ? scene.angles->elevation_deg[n - 1] : m.defaultElevationDeg(n);
    off[n - 1] = corr ? scene.angles->azimuth_offset_deg[n - 1] : 0.0;
  }
  if (frames) frames->assign(scene.frames, {});

  auto write = [&](const std::vector<std::uint8_t>& frame, double time_s) {
    pcap_pkthdr h{};
    h.ts.tv_sec = static_cast<time_t>(std::floor(time_s));
    h.ts.tv_usec = static_cast<suseconds_t>((time_s - std::floor(time_s)) * 1e6);
    h.caplen = h.len = static_cast<bpf_u_int32>(frame.size());
    pcap_dump(reinterpret_cast<u_char*>(dump.get()), &h, frame.data());
  };

  const long packets = total / per_packet;
  const std::int64_t start_us = scene.start_epoch_s * 1000000 + scene.start_us;
  std::uint32_t sequence = 1;
  for (long j = 0; j < packets; ++j) {
    std::vector<std::uint8_t> p(m.payload_bytes, 0);
    p[0] = 0xEE;
    p[1] = 0xFF;
    p[2] = 0x06;
    p[3] = 0x01;
    p[6] = static_cast<std::uint8_t>(m.lasers);
    p[7] = static_cast<std::uint8_t>(m.blocks);
    p[9] = 4;
    p[10] = static_cast<std::uint8_t>(returns);
    p[11] = 0x01;
    // Packet time: the trigger of its last firing, less the model constant.
    const long last = j * per_packet + per_packet - 1;
    const std::int64_t t0_us =
        start_us + std::llround(last * period_s * 1e6 - m.block_time_const_us);
    const std::size_t tail = m.tailOffset();
    p[tail + 10] = scene.return_mode;
    store_le<std::uint16_t>(p.data() + tail + 11, scene.rpm);
    int cal[6];
    std::int64_t sec = t0_us / 1000000;
    ql::lidar::utcEpochToCalendar(sec, cal);
    for (int i = 0; i < 6; ++i) p[tail + 13 + i] = static_cast<std::uint8_t>(cal[i]);
    store_le<std::uint32_t>(p.data() + tail + 19, static_cast<std::uint32_t>(t0_us - sec * 1000000));
    p[tail + 23] = 0x42;
    store_le<std::uint32_t>(p.data() + tail + 24, sequence++);
    const double t0 = static_cast<double>(sec) + (t0_us - sec * 1000000) * 1e-6;

    for (int k = 0; k < per_packet; ++k) {
      const long g = j * per_packet + k;
      const int frame = static_cast<int>(g / scene.firings_per_frame);
      // A frame runs from one step past 0 deg round to 0 deg inclusive.
      const int az = static_cast<int>((g % scene.firings_per_frame + 1) * step) % 36000;
      const double firing_t = t0 + m.block_time_const_us * 1e-6 - period_s * (per_packet - 1 - k);
      for (int r = 0; r < returns; ++r) {
        std::uint8_t* block = p.data() + 12 + (k * returns + r) * m.blockBytes();
        store_le<std::uint16_t>(block, static_cast<unsigned>(az));
        for (int ch = 0; ch < m.lasers; ++ch) {
          std::uint8_t* u = block + 2 + 4 * ch;
          if ((g + ch) % 11 == 0) continue;  // no return
          const double h = (az / 100.0 + off[ch]) * M_PI / 180.0;
          const double e = el[ch] * M_PI / 180.0;
          const double dx = std::cos(e) * std::sin(h), dy = std::cos(e) * std::cos(h), dz = std::sin(e);
          double range = roomRange(dx, dy, dz);
          std::uint8_t intensity = static_cast<std::uint8_t>((g * 7 + ch * 13) % 256);
          if (r == 1) {
            // Second return: a farther echo on every third channel, else a
            // repeat of the first (one echo only).
            if ((g + ch) % 3 == 0) {
              range += 0.52;
              intensity = static_cast<std::uint8_t>(intensity ^ 0x55);
            }
          }
          const long raw = std::lround(range / kUnit_m);
          if (raw <= 0 || raw > 65535) continue;
          store_le<std::uint16_t>(u, static_cast<unsigned>(raw));
          u[2] = intensity;
          const bool repeat = (r == 1 && (g + ch) % 3 != 0);
          if (frames && !repeat) {
            (*frames)[frame].push_back(
                {dx * range, dy * range, dz * range, firing_t + m.channelDelayUs(ch + 1) * 1e-6,
                 static_cast<std::uint16_t>(ch), intensity});
          }
        }
      }
    }
    write(frameAround(p, 2368), t0);
    if (scene.extra_traffic && j % 100 == 0) {
      std::vector<std::uint8_t> gps(512, 0xDF);
      gps[0] = 0xFF;
      gps[1] = 0xEE;
      write(frameAround(gps, 10110), t0);
      std::vector<std::uint8_t> arp(42, 0);
      std::memset(arp.data(), 0xFF, 6);
      put16be(arp.data() + 12, 0x0806);
      write(arp, t0);
    }
  }
  pcap_dump_flush(dump.get());
  if (std::ferror(pcap_dump_file(dump.get()))) return fail("write error on " + path);
  return true;
}

}  // namespace ql::lidar::testkit
