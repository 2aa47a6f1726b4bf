/*
 * Wraps UDP payloads in Ethernet and IPv4 headers and appends them to a capture file through
 * libpcap. A time in seconds is split into whole seconds and microseconds, the headers are built
 * around the payload, and the finished frame goes to writeFrame, where each record is written and
 * counted. Writes do nothing unless open() has succeeded. They report no I/O failure themselves,
 * so a full disk shows up only in the result of close().
 */
#include "platform_lidar_sdk_testkit/PcapWriter.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace ql::lidar::testkit {
namespace {

constexpr std::size_t kMaxUdpPayload = 65535 - 20 - 8;  // IPv4 total length less the IP and UDP headers

// Network byte order, high byte first: 0x0800 is stored as 08 00.
void put16be(std::uint8_t* p, unsigned v) {
  p[0] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
  p[1] = static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

// Drops the result, so call close() first where a write failure matters.
PcapWriter::~PcapWriter() { close(nullptr); }

bool PcapWriter::open(const std::string& path, std::string* error) {
  close(nullptr);
  path_ = path;
  frames_ = 0;
  pcap_t* dead = pcap_open_dead(DLT_EN10MB, 65535);
  if (!dead) {
    if (error) *error = "pcap_open_dead failed";
    return false;
  }
  pcap_dumper_t* dumper = pcap_dump_open(dead, path.c_str());
  if (!dumper) {
    // The error text belongs to the handle, so it is copied before pcap_close frees it.
    if (error) *error = "cannot create " + path + ": " + pcap_geterr(dead);
    pcap_close(dead);
    return false;
  }
  dead_ = dead;
  dumper_ = dumper;
  return true;
}

void PcapWriter::writeUdp(const std::uint8_t* payload, std::size_t length, const UdpEndpoints& endpoints,
                          double time_s) {
  // Rounding comes before the split so that the microseconds stay below 1000000: 1.9999997 s gives
  // 2 s and 0 us.
  std::int64_t us = std::llround(time_s * 1e6);
  std::int64_t sec = us / 1000000;
  std::int64_t rem = us % 1000000;
  // Division truncates toward zero, so -0.25 s first gives 0 and -250000, then -1 s and 750000 us.
  if (rem < 0) {
    rem += 1000000;
    --sec;
  }
  writeUdpAt(payload, length, endpoints, sec, static_cast<std::int32_t>(rem));
}

void PcapWriter::writeUdpAt(const std::uint8_t* payload, std::size_t length, const UdpEndpoints& ep,
                            std::int64_t sec, std::int32_t usec, std::size_t captured) {
  if (!dumper_) return;
  if (length > kMaxUdpPayload) throw std::invalid_argument("PcapWriter: a UDP payload holds at most 65507 bytes");
  // Ethernet, IPv4 and UDP headers (42 bytes), then the payload.
  std::array<std::uint8_t, 42> head{};
  std::fill_n(head.begin(), 6, std::uint8_t{0xFF});
  std::copy_n(ep.src_mac.begin(), 6, head.begin() + 6);
  put16be(head.data() + 12, 0x0800);
  std::uint8_t* ip = head.data() + 14;
  ip[0] = 0x45;
  put16be(ip + 2, static_cast<unsigned>(20 + 8 + length));
  put16be(ip + 6, 0x4000);
  ip[8] = 64;
  ip[9] = 17;
  std::copy_n(ep.src_ip.begin(), 4, ip + 12);
  std::copy_n(ep.dst_ip.begin(), 4, ip + 16);
  // Sums the header while its checksum field is still zero, so every other IP field must be set by
  // now. Carries fold back in: 0x1C46A becomes 0xC46B.
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += static_cast<std::uint32_t>((ip[i] << 8) | ip[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  put16be(ip + 10, ~sum & 0xFFFF);
  // The UDP checksum stays zero, which over IPv4 means that none was computed.
  std::uint8_t* udp = ip + 20;
  put16be(udp, ep.src_port);
  put16be(udp + 2, ep.dst_port);
  put16be(udp + 4, static_cast<unsigned>(8 + length));
  std::vector<std::uint8_t> f(head.size() + length);
  std::copy(head.begin(), head.end(), f.begin());
  if (length > 0) std::copy_n(payload, length, f.begin() + static_cast<std::ptrdiff_t>(head.size()));
  writeFrame(f.data(), f.size(), sec, usec, captured);
}

void PcapWriter::writeFrame(const std::uint8_t* frame, std::size_t length, std::int64_t sec, std::int32_t usec,
                            std::size_t captured) {
  if (!dumper_) return;
  pcap_pkthdr h{};
  h.ts.tv_sec = static_cast<time_t>(sec);
  h.ts.tv_usec = static_cast<suseconds_t>(usec);
  h.len = static_cast<bpf_u_int32>(length);
  // With captured = 60, a 1000-byte frame stores 60 bytes but still records 1000. kWholeFrame is
  // the largest size_t, so it selects length.
  h.caplen = static_cast<bpf_u_int32>(captured < length ? captured : length);
  pcap_dump(reinterpret_cast<u_char*>(dumper_), &h, frame);
  ++frames_;
}

bool PcapWriter::close(std::string* error) {
  bool ok = true;
  if (dumper_) {
    auto* d = static_cast<pcap_dumper_t*>(dumper_);
    // Flushing first brings out errors on buffered data; both checks need the dumper that
    // pcap_dump_close frees.
    if (pcap_dump_flush(d) != 0 || std::ferror(pcap_dump_file(d))) ok = false;
    pcap_dump_close(d);
    dumper_ = nullptr;
    if (!ok && error) *error = "write error on " + path_;
  }
  if (dead_) {
    pcap_close(static_cast<pcap_t*>(dead_));
    dead_ = nullptr;
  }
  return ok;
}

}  // namespace ql::lidar::testkit
