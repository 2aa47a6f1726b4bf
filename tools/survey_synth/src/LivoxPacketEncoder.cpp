/*
 * Turns lidar points and IMU samples into fixed-size little-endian byte packets. Both builders
 * start from a zeroed buffer, have header() fill the shared first 36 bytes and then write their
 * records from byte 36 on. Data type 1 marks a point packet and 0 an IMU packet, and the sequence
 * number comes from the caller.
 */
#include "survey_synth/LivoxPacketEncoder.h"

#include <cstring>

#include "common/ByteOrder.h"

namespace ql::survey {
namespace {

using ql::common::store_le;

// Header layout: 0 version, 1-2 length, 3-4 time interval (0.1 us), 5-6 dot
// count, 7-8 udp counter, 9 frame counter, 10 data type, 11 time type,
// 12-27 reserved and CRC fields, 28-35 time stamp (ns).
void header(std::uint8_t* h, std::uint16_t length, std::uint16_t interval, std::uint16_t count,
            std::uint16_t sequence, std::uint8_t data_type, std::uint64_t stamp_ns) {
  // Byte 9 and bytes 12-27 are not written here, so they are zero only because the callers pass a
  // zeroed buffer.
  h[0] = 0;
  store_le<std::uint16_t>(h + 1, length);
  store_le<std::uint16_t>(h + 3, interval);
  store_le<std::uint16_t>(h + 5, count);
  store_le<std::uint16_t>(h + 7, sequence);
  h[10] = data_type;
  h[11] = 0;  // time stamp on the head's own clock
  store_le<std::uint64_t>(h + 28, stamp_ns);
}

}  // namespace

std::vector<std::uint8_t> LivoxPacketEncoder::pointPacket(
    std::uint64_t stamp_ns, std::uint16_t interval_100ns,
    const std::array<LivoxPointRecord, kPointsPerPacket>& records, std::uint16_t sequence) {
  std::vector<std::uint8_t> p(kPointPayloadBytes, 0);
  header(p.data(), static_cast<std::uint16_t>(p.size()), interval_100ns, kPointsPerPacket, sequence, 1, stamp_ns);
  for (int i = 0; i < kPointsPerPacket; ++i) {
    // Record 2 starts at 36 + 28 = 64, so kPointPayloadBytes must cover 36 + 14 *
    // kPointsPerPacket.
    std::uint8_t* r = p.data() + 36 + 14 * i;
    store_le<std::uint32_t>(r, static_cast<std::uint32_t>(records[i].x_mm));
    store_le<std::uint32_t>(r + 4, static_cast<std::uint32_t>(records[i].y_mm));
    store_le<std::uint32_t>(r + 8, static_cast<std::uint32_t>(records[i].z_mm));
    r[12] = records[i].reflectivity;
    r[13] = records[i].tag;
  }
  return p;
}

std::vector<std::uint8_t> LivoxPacketEncoder::imuPacket(std::uint64_t stamp_ns, const std::array<float, 6>& values,
                                                        std::uint16_t sequence) {
  std::vector<std::uint8_t> p(kImuPayloadBytes, 0);
  header(p.data(), static_cast<std::uint16_t>(p.size()), 0, 1, sequence, 0, stamp_ns);
  for (int i = 0; i < 6; ++i) {
    std::uint32_t bits;
    // Takes over the float's bit pattern, 1.0f giving 0x3f800000; a cast would convert the value
    // to 1 instead.
    std::memcpy(&bits, &values[i], 4);
    store_le<std::uint32_t>(p.data() + 36 + 4 * i, bits);
  }
  return p;
}

}  // namespace ql::survey
