#pragma once
// Writer of synthetic K7 (Livox Mid-360) packet captures for the reader tests,
// through libpcap's dump functions.
#include <pcap/pcap.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ByteOrder.h"

namespace k7_test {

struct PointRecord {
  std::int32_t x_mm = 0, y_mm = 0, z_mm = 0;
  std::uint8_t reflectivity = 0;
  std::uint8_t tag = 0;
};

class CaptureWriter {
 public:
  explicit CaptureWriter(const std::string& path) {
    dead_ = pcap_open_dead(DLT_EN10MB, 65535);
    dumper_ = dead_ ? pcap_dump_open(dead_, path.c_str()) : nullptr;
    if (!dumper_)
      throw std::runtime_error("cannot create capture " + path);
  }
  ~CaptureWriter() { close(); }
  void close() {
    if (dumper_)
      pcap_dump_close(dumper_);
    if (dead_)
      pcap_close(dead_);
    dumper_ = nullptr;
    dead_ = nullptr;
  }

  // A point packet of 96 records; the capture time is sec.usec.
  void points(long sec, long usec, std::uint64_t stamp_ns, const std::vector<PointRecord>& records,
              std::uint16_t interval = 1000, std::uint8_t version = 0, std::uint16_t count = 96) {
    std::vector<std::uint8_t> data(1344, 0);
    for (std::size_t i = 0; i < records.size() && i < 96; ++i) {
      std::uint8_t* r = data.data() + 14 * i;
      ql::common::store_le<std::uint32_t>(r, static_cast<std::uint32_t>(records[i].x_mm));
      ql::common::store_le<std::uint32_t>(r + 4, static_cast<std::uint32_t>(records[i].y_mm));
      ql::common::store_le<std::uint32_t>(r + 8, static_cast<std::uint32_t>(records[i].z_mm));
      r[12] = records[i].reflectivity;
      r[13] = records[i].tag;
    }
    packet(sec, usec, version, interval, count, 1, stamp_ns, data);
  }

  void imu(long sec, long usec, std::uint64_t stamp_ns, const std::array<float, 6>& values, std::uint8_t version = 0) {
    std::vector<std::uint8_t> data(24, 0);
    std::memcpy(data.data(), values.data(), 24);
    packet(sec, usec, version, 0, 1, 0, stamp_ns, data);
  }

  // A packet cut after `keep` bytes (a capture truncated per packet).
  void truncated(long sec, long usec, std::size_t keep) {
    std::vector<std::uint8_t> data(1344, 0);
    packet(sec, usec, 0, 1000, 96, 1, 1, data, keep);
  }

  int packets() const { return packets_; }

 private:
  void packet(long sec, long usec, std::uint8_t version, std::uint16_t interval, std::uint16_t count,
              std::uint8_t type, std::uint64_t stamp_ns, const std::vector<std::uint8_t>& data,
              std::size_t keep = SIZE_MAX) {
    std::vector<std::uint8_t> p(14 + 20 + 8 + 36, 0);
    p[12] = 0x08;  // IPv4
    std::uint8_t* ip = p.data() + 14;
    ip[0] = 0x45;
    const std::uint16_t ip_len = static_cast<std::uint16_t>(20 + 8 + 36 + data.size());
    ip[2] = ip_len >> 8;
    ip[3] = ip_len & 0xFF;
    ip[8] = 64;
    ip[9] = 17;  // UDP
    ip[12] = 192, ip[13] = 168, ip[14] = 1, ip[15] = 12;
    ip[16] = 192, ip[17] = 168, ip[18] = 1, ip[19] = 50;
    std::uint8_t* udp = ip + 20;
    udp[0] = 0xDE, udp[1] = 0x9E;  // 56990
    udp[2] = 0xDE, udp[3] = 0xA8;  // 57000
    const std::uint16_t udp_len = static_cast<std::uint16_t>(8 + 36 + data.size());
    udp[4] = udp_len >> 8;
    udp[5] = udp_len & 0xFF;
    std::uint8_t* lh = udp + 8;
    lh[0] = version;
    ql::common::store_le<std::uint16_t>(lh + 1, static_cast<std::uint16_t>(36 + data.size()));
    ql::common::store_le<std::uint16_t>(lh + 3, interval);
    ql::common::store_le<std::uint16_t>(lh + 5, count);
    lh[9] = 0;
    lh[10] = type;
    lh[11] = 0;
    ql::common::store_le<std::uint64_t>(lh + 28, stamp_ns);
    p.insert(p.end(), data.begin(), data.end());
    pcap_pkthdr h{};
    h.ts.tv_sec = sec;
    h.ts.tv_usec = usec;
    h.len = static_cast<bpf_u_int32>(p.size());
    h.caplen = static_cast<bpf_u_int32>(keep < p.size() ? keep : p.size());
    pcap_dump(reinterpret_cast<u_char*>(dumper_), &h, p.data());
    ++packets_;
  }

  pcap_t* dead_ = nullptr;
  pcap_dumper_t* dumper_ = nullptr;
  int packets_ = 0;
};

// 96 records at about 10 m, spread so that no two consecutive points coincide.
inline std::vector<PointRecord> far_records(int packet) {
  std::vector<PointRecord> r(96);
  for (int i = 0; i < 96; ++i) {
    r[i].x_mm = 10000 + i * 7;
    r[i].y_mm = -3000 + packet % 500 + i * 11;
    r[i].z_mm = 500 + i;
    r[i].reflectivity = static_cast<std::uint8_t>(i + 1);
  }
  return r;
}

}  // namespace k7_test
