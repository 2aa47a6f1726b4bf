#pragma once
// Classic pcap file of Ethernet frames, written through libpcap's dump
// functions (so any pcap reader, tcpdump included, reads it): IPv4/UDP frames
// around a payload, or frames given whole.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ql::lidar::testkit {

struct UdpEndpoints {
  std::array<std::uint8_t, 6> src_mac{{0x00, 0x0C, 0x29, 0x5A, 0x11, 0x02}};  // sent to the broadcast MAC
  std::array<std::uint8_t, 4> src_ip{{192, 168, 1, 201}};
  std::array<std::uint8_t, 4> dst_ip{{255, 255, 255, 255}};
  std::uint16_t src_port = 10000;
  std::uint16_t dst_port = 2368;
};

class PcapWriter {
 public:
  // Keeps a whole frame in the capture.
  static constexpr std::size_t kWholeFrame = static_cast<std::size_t>(-1);

  PcapWriter() = default;
  ~PcapWriter();
  PcapWriter(const PcapWriter&) = delete;
  PcapWriter& operator=(const PcapWriter&) = delete;

  // Creates or truncates the capture. False and *error when it cannot.
  bool open(const std::string& path, std::string* error = nullptr);
  bool isOpen() const { return dumper_ != nullptr; }
  // Appends one frame carrying the payload, stamped with capture time
  // time_s (seconds since 1970, rounded to the microsecond).
  void writeUdp(const std::uint8_t* payload, std::size_t length, const UdpEndpoints& endpoints, double time_s);
  // Same with the capture time given exactly. The capture keeps the first
  // `captured` bytes of the frame (a capture cut short per packet) and
  // records the whole frame's length.
  void writeUdpAt(const std::uint8_t* payload, std::size_t length, const UdpEndpoints& endpoints,
                  std::int64_t sec, std::int32_t usec, std::size_t captured = kWholeFrame);
  // Appends a frame given whole (Ethernet header included).
  void writeFrame(const std::uint8_t* frame, std::size_t length, std::int64_t sec, std::int32_t usec,
                  std::size_t captured = kWholeFrame);
  // Flushes and closes; false and *error when any write failed.
  bool close(std::string* error = nullptr);
  std::uint64_t framesWritten() const { return frames_; }

 private:
  void* dead_ = nullptr;    // pcap_t
  void* dumper_ = nullptr;  // pcap_dumper_t
  std::string path_;
  std::uint64_t frames_ = 0;
};

}  // namespace ql::lidar::testkit
