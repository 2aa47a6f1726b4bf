/*
 * Builds capture files packet by packet: point, IMU and cut packets all pass through one private
 * routine, which puts a 36-byte header before the data and hands the datagram to a PcapWriter.
 * Capture time and Livox timestamp are separate arguments, so a test can let the two clocks run
 * apart. The constructor opens the file and throws if it cannot; close() or the destructor ends
 * it, which has to happen before a reader opens the capture. far_records supplies predictable
 * point data for points().
 */
#pragma once
// Writer of synthetic K7 (Livox Mid-360) packet captures for the reader tests.
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ByteOrder.h"
#include "platform_lidar_sdk_testkit/PcapWriter.h"

namespace k7_test {

// Coordinates are signed millimetres. In a packet each record takes 14 bytes: three 32-bit
// integers, then reflectivity and tag.
struct PointRecord {
  std::int32_t x_mm = 0, y_mm = 0, z_mm = 0;
  std::uint8_t reflectivity = 0;
  std::uint8_t tag = 0;
};

class CaptureWriter {
 public:
  explicit CaptureWriter(const std::string& path) {
    std::string error;
    if (!out_.open(path, &error)) throw std::runtime_error("cannot create capture " + path + ": " + error);
    ep_.src_ip = {192, 168, 1, 12};
    ep_.dst_ip = {192, 168, 1, 50};
    ep_.src_port = 56990;
    ep_.dst_port = 57000;
  }
  ~CaptureWriter() { close(); }
  void close() { out_.close(); }

  // A point packet of 96 records; the capture time is sec.usec.
  void points(long sec, long usec, std::uint64_t stamp_ns, const std::vector<PointRecord>& records,
              std::uint16_t interval = 1000, std::uint8_t version = 0, std::uint16_t count = 96) {
    // The block is 96 * 14 = 1344 bytes whatever `count` says, so a header count of 0 can go with
    // full data. Records not supplied stay zero, and those past 96 are ignored.
    std::vector<std::uint8_t> data(1344, 0);
    for (std::size_t i = 0; i < records.size() && i < 96; ++i) {
      std::uint8_t* r = data.data() + 14 * i;
      // The cast keeps the two's complement bits: -3000 mm is stored as 48 F4 FF FF.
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

  // A packet cut after `keep` bytes of its frame (a capture truncated per
  // packet).
  void truncated(long sec, long usec, std::size_t keep) {
    std::vector<std::uint8_t> data(1344, 0);
    packet(sec, usec, 0, 1000, 96, 1, 1, data, keep);
  }

  // Cut packets count too, so the number matches the records in the file.
  int packets() const { return packets_; }

 private:
  // One UDP datagram: the 36-byte Livox header, then the data.
  void packet(long sec, long usec, std::uint8_t version, std::uint16_t interval, std::uint16_t count,
              std::uint8_t type, std::uint64_t stamp_ns, const std::vector<std::uint8_t>& data,
              std::size_t keep = ql::lidar::testkit::PcapWriter::kWholeFrame) {
    std::vector<std::uint8_t> p(36, 0);
    p[0] = version;
    // The length covers header and data, 36 + 1344 = 1380 for points, and keeps that value when
    // `keep` cuts the frame.
    ql::common::store_le<std::uint16_t>(p.data() + 1, static_cast<std::uint16_t>(36 + data.size()));
    ql::common::store_le<std::uint16_t>(p.data() + 3, interval);
    ql::common::store_le<std::uint16_t>(p.data() + 5, count);
    p[10] = type;
    ql::common::store_le<std::uint64_t>(p.data() + 28, stamp_ns);
    p.insert(p.end(), data.begin(), data.end());
    out_.writeUdpAt(p.data(), p.size(), ep_, sec, static_cast<std::int32_t>(usec), keep);
    ++packets_;
  }

  ql::lidar::testkit::PcapWriter out_;
  ql::lidar::testkit::UdpEndpoints ep_;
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
