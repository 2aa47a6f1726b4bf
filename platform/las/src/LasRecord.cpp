/*
 * Translates between the little-endian bytes of a LAS file and the header, variable length record
 * and point structures. The header functions work at fixed byte offsets, and each encoder has to
 * mirror its decoder. Points go through functions instantiated per set of optional fields;
 * pointDecoder and pointEncoder pick one by format number, so a caller can choose once and use it
 * for a whole file. Callers must supply whole headers, and records at least as long as the
 * format's own fields.
 */
#include "LasRecord.h"

#include <algorithm>

#include "las/LasFormat.h"

namespace ql::las::detail {

namespace {

// The optional fields of each point data format, looked up once per record
// instead of asked of the format functions field by field.
struct FormatFields {
  bool extended, gps, rgb, nir, wave;
};
// Rows follow the format number, columns the member order above. They have to agree with the
// formatHas functions and with kDecoders: row 7 has extended, gps and rgb, as the decoder of
// format 7 does.
constexpr FormatFields kFormatFields[kMaxPointFormat + 1] = {
    {false, false, false, false, false}, {false, true, false, false, false}, {false, false, true, false, false}, {false, true, true, false, false}, {false, true, false, false, true}, {false, true, true, false, true}, {true, true, false, false, false}, {true, true, true, false, false}, {true, true, true, true, false}, {true, true, false, false, true}, {true, true, true, true, true}};

const FormatFields& fieldsOf(std::uint8_t format) {
  static const FormatFields kNone = {false, false, false, false, false};
  return format <= kMaxPointFormat ? kFormatFields[format] : kNone;
}

}  // namespace

// d must hold at least the 227 bytes of a LAS 1.2 header; size tells how much was read and gates
// the later fields.
void decodeHeader(const char* d, std::size_t size, LasHeader& h) {
  // Resets first, so that fields not read here, the vlrs among them, do not survive from an
  // earlier file.
  h = LasHeader{};
  h.file_source_ID = load_le<std::uint16_t>(d + 4);
  h.global_encoding = load_le<std::uint16_t>(d + 6);
  h.project_ID_GUID_data_1 = load_le<std::uint32_t>(d + 8);
  h.project_ID_GUID_data_2 = load_le<std::uint16_t>(d + 12);
  h.project_ID_GUID_data_3 = load_le<std::uint16_t>(d + 14);
  std::memcpy(h.project_ID_GUID_data_4, d + 16, 8);
  h.version_major = static_cast<std::uint8_t>(d[24]);
  h.version_minor = static_cast<std::uint8_t>(d[25]);
  std::memcpy(h.system_identifier, d + 26, 32);
  std::memcpy(h.generating_software, d + 58, 32);
  h.file_creation_day = load_le<std::uint16_t>(d + 90);
  h.file_creation_year = load_le<std::uint16_t>(d + 92);
  h.header_size = load_le<std::uint16_t>(d + 94);
  h.offset_to_point_data = load_le<std::uint32_t>(d + 96);
  h.number_of_variable_length_records = load_le<std::uint32_t>(d + 100);
  h.point_data_format = static_cast<std::uint8_t>(d[104]);
  h.point_data_record_length = load_le<std::uint16_t>(d + 105);
  h.number_of_point_records = load_le<std::uint32_t>(d + 107);
  for (int i = 0; i < 5; ++i) h.number_of_points_by_return[i] = load_le<std::uint32_t>(d + 111 + 4 * i);
  h.x_scale_factor = load_le<double>(d + 131);
  h.y_scale_factor = load_le<double>(d + 139);
  h.z_scale_factor = load_le<double>(d + 147);
  h.x_offset = load_le<double>(d + 155);
  h.y_offset = load_le<double>(d + 163);
  h.z_offset = load_le<double>(d + 171);
  h.max_x = load_le<double>(d + 179);
  h.min_x = load_le<double>(d + 187);
  h.max_y = load_le<double>(d + 195);
  h.min_y = load_le<double>(d + 203);
  h.max_z = load_le<double>(d + 211);
  h.min_z = load_le<double>(d + 219);
  // Both tests are needed: a 1.3 file may declare a header of only 227 bytes, and a 1.2 file may
  // have other bytes after them. Otherwise the field keeps its default.
  if (h.version_minor >= 3 && size >= kLas13HeaderSize) {
    h.start_of_waveform_data_packet_record = load_le<std::uint64_t>(d + 227);
  }
  if (h.version_minor >= 4 && size >= kLas14HeaderSize) {
    h.start_of_first_extended_variable_length_record = load_le<std::uint64_t>(d + 235);
    h.number_of_extended_variable_length_records = load_le<std::uint32_t>(d + 243);
    h.extended_number_of_point_records = load_le<std::uint64_t>(d + 247);
    for (int i = 0; i < 15; ++i) h.extended_number_of_points_by_return[i] = load_le<std::uint64_t>(d + 255 + 8 * i);
  }
}

// Fills exactly the first 227 bytes, mirroring decodeHeader up to min_z. Version, header size,
// offset and counts are written as h holds them, so the caller sets them beforehand; the fields of
// LAS 1.3 and 1.4 are not stored.
void encodeHeader12(const LasHeader& h, char* d) {
  std::memset(d, 0, kLas12HeaderSize);
  std::memcpy(d, "LASF", 4);
  store_le<std::uint16_t>(d + 4, h.file_source_ID);
  store_le<std::uint16_t>(d + 6, h.global_encoding);
  store_le<std::uint32_t>(d + 8, h.project_ID_GUID_data_1);
  store_le<std::uint16_t>(d + 12, h.project_ID_GUID_data_2);
  store_le<std::uint16_t>(d + 14, h.project_ID_GUID_data_3);
  std::memcpy(d + 16, h.project_ID_GUID_data_4, 8);
  d[24] = static_cast<char>(h.version_major);
  d[25] = static_cast<char>(h.version_minor);
  std::memcpy(d + 26, h.system_identifier, 32);
  std::memcpy(d + 58, h.generating_software, 32);
  store_le<std::uint16_t>(d + 90, h.file_creation_day);
  store_le<std::uint16_t>(d + 92, h.file_creation_year);
  store_le<std::uint16_t>(d + 94, h.header_size);
  store_le<std::uint32_t>(d + 96, h.offset_to_point_data);
  store_le<std::uint32_t>(d + 100, h.number_of_variable_length_records);
  d[104] = static_cast<char>(h.point_data_format);
  store_le<std::uint16_t>(d + 105, h.point_data_record_length);
  store_le<std::uint32_t>(d + 107, h.number_of_point_records);
  for (int i = 0; i < 5; ++i) store_le<std::uint32_t>(d + 111 + 4 * i, h.number_of_points_by_return[i]);
  store_le<double>(d + 131, h.x_scale_factor);
  store_le<double>(d + 139, h.y_scale_factor);
  store_le<double>(d + 147, h.z_scale_factor);
  store_le<double>(d + 155, h.x_offset);
  store_le<double>(d + 163, h.y_offset);
  store_le<double>(d + 171, h.z_offset);
  store_le<double>(d + 179, h.max_x);
  store_le<double>(d + 187, h.min_x);
  store_le<double>(d + 195, h.max_y);
  store_le<double>(d + 203, h.min_y);
  store_le<double>(d + 211, h.max_z);
  store_le<double>(d + 219, h.min_z);
}

// Leaves out the payload length at byte 20, as the size of data stands for it; the reader gets it
// from vlrPayloadLength and reads the payload itself.
void decodeVlrHeader(const char* d, LasVlr& v) {
  v.reserved = load_le<std::uint16_t>(d);
  std::memcpy(v.user_id, d + 2, 16);
  v.record_id = load_le<std::uint16_t>(d + 18);
  std::memcpy(v.description, d + 22, 32);
}

std::uint16_t vlrPayloadLength(const char* d) { return load_le<std::uint16_t>(d + 20); }

void encodeVlrHeader(const LasVlr& v, char* d) {
  store_le<std::uint16_t>(d, v.reserved);
  std::memcpy(d + 2, v.user_id, 16);
  store_le<std::uint16_t>(d + 18, v.record_id);
  // The length field has 16 bits, so data must not exceed 65535 bytes; 65536 would be stored as 0.
  store_le<std::uint16_t>(d + 20, static_cast<std::uint16_t>(v.data.size()));
  std::memcpy(d + 22, v.description, 32);
}

namespace {

// One record of a format whose optional fields are fixed at compile time, so
// that a file's records are decoded in place without asking per field which
// fields the format has.
template <bool kExtended, bool kGps, bool kRgb, bool kNir, bool kWave>
void decodeFormat(const char* r, std::uint16_t length, LasPoint& p) {
  p.X = load_le<std::int32_t>(r);
  p.Y = load_le<std::int32_t>(r + 4);
  p.Z = load_le<std::int32_t>(r + 8);
  p.intensity = load_le<std::uint16_t>(r + 12);
  const auto b14 = static_cast<std::uint8_t>(r[14]);
  const auto b15 = static_cast<std::uint8_t>(r[15]);
  std::size_t at;
  if constexpr (!kExtended) {
    // Byte 14 packs four fields: 0x51 gives return 1, 2 returns, scan direction 1 and edge 0.
    p.return_number = b14 & 0x07;
    p.number_of_returns = (b14 >> 3) & 0x07;
    p.scan_direction_flag = (b14 >> 6) & 0x01;
    p.edge_of_flight_line = (b14 >> 7) & 0x01;
    p.classification = b15 & 0x1F;
    p.synthetic_flag = (b15 >> 5) & 0x01;
    p.keypoint_flag = (b15 >> 6) & 0x01;
    p.withheld_flag = (b15 >> 7) & 0x01;
    p.scan_angle_rank = static_cast<std::int8_t>(r[16]);
    p.user_data = static_cast<std::uint8_t>(r[17]);
    p.point_source_ID = load_le<std::uint16_t>(r + 18);
    // Offset of the next optional field. Those present follow in the order gps, rgb, nir, wave
    // packet, and each one moves it on.
    at = 20;
    if constexpr (kGps) {
      p.gps_time = load_le<double>(r + at);
      at += 8;
    } else {
      p.gps_time = 0.0;
    }
  } else {
    const auto b16 = static_cast<std::uint8_t>(r[16]);
    p.extended_return_number = b14 & 0x0F;
    p.extended_number_of_returns = (b14 >> 4) & 0x0F;
    // The legacy fields are filled too, as encodeFormat reads only those. They have three bits in
    // a legacy record, hence the cap: return 9 of 10 becomes 7 of 7.
    p.return_number = std::min<std::uint8_t>(p.extended_return_number, 7);
    p.number_of_returns = std::min<std::uint8_t>(p.extended_number_of_returns, 7);
    p.extended_classification_flags = b15 & 0x0F;
    p.synthetic_flag = b15 & 0x01;
    p.keypoint_flag = (b15 >> 1) & 0x01;
    p.withheld_flag = (b15 >> 2) & 0x01;
    p.extended_scanner_channel = (b15 >> 4) & 0x03;
    p.scan_direction_flag = (b15 >> 6) & 0x01;
    p.edge_of_flight_line = (b15 >> 7) & 0x01;
    p.extended_classification = b16;
    // A legacy class has five bits; a larger one such as 40 becomes 0 instead of being cut to 8, a
    // different class.
    p.classification = b16 < 32 ? b16 : 0;
    p.user_data = static_cast<std::uint8_t>(r[17]);
    p.extended_scan_angle = load_le<std::int16_t>(r + 18);
    // 0.006 degree units to whole degrees, as the legacy field holds them.
    const double deg = p.extended_scan_angle * 0.006;
    // Adding half away from zero before the truncating cast rounds: 2600 is 15.6 degrees and gives
    // 16. The clamp is needed because 30000 is 180 degrees, more than an int8_t holds; it gives
    // 127.
    p.scan_angle_rank = static_cast<std::int8_t>(std::clamp(deg < 0 ? deg - 0.5 : deg + 0.5, -128.0, 127.0));
    p.point_source_ID = load_le<std::uint16_t>(r + 20);
    p.gps_time = load_le<double>(r + 22);
    at = 30;
  }
  if constexpr (kRgb) {
    p.rgb[0] = load_le<std::uint16_t>(r + at);
    p.rgb[1] = load_le<std::uint16_t>(r + at + 2);
    p.rgb[2] = load_le<std::uint16_t>(r + at + 4);
    at += 6;
  } else {
    // Set to 0 when absent, since the caller may pass the same point for record after record.
    p.rgb[0] = p.rgb[1] = p.rgb[2] = 0;
  }
  if constexpr (kNir) {
    p.rgb[3] = load_le<std::uint16_t>(r + at);
    at += 2;
  } else {
    p.rgb[3] = 0;
  }
  if constexpr (kWave) {
    std::memcpy(p.wave_packet, r + at, kWavePacketSize);
    at += kWavePacketSize;
  }
  // Whatever lies past the format's own fields is kept: format 1 with length 32 gives 4 extra
  // bytes. With none, those of the previous record have to go.
  if (length > at) {
    p.extra_bytes.assign(r + at, r + length);
  } else if (!p.extra_bytes.empty()) {
    p.extra_bytes.clear();
  }
}

// Decoders of formats 0 to 10, in the order of kFormatFields.
constexpr PointDecoder kDecoders[kMaxPointFormat + 1] = {
    decodeFormat<false, false, false, false, false>, decodeFormat<false, true, false, false, false>,
    decodeFormat<false, false, true, false, false>, decodeFormat<false, true, true, false, false>,
    decodeFormat<false, true, false, false, true>, decodeFormat<false, true, true, false, true>,
    decodeFormat<true, true, false, false, false>, decodeFormat<true, true, true, false, false>,
    decodeFormat<true, true, true, true, false>, decodeFormat<true, true, false, false, true>,
    decodeFormat<true, true, true, true, true>};

// A format beyond 10 has only the fields every format has.
constexpr PointDecoder kBaseDecoder = decodeFormat<false, false, false, false, false>;

}  // namespace

// The returned function suits every record of the format, so LasReader::open fetches it once per
// file.
PointDecoder pointDecoder(std::uint8_t format) {
  return format <= kMaxPointFormat ? kDecoders[format] : kBaseDecoder;
}

void decodePoint(const char* r, std::uint8_t format, std::uint16_t length, LasPoint& p) {
  pointDecoder(format)(r, length, p);
}

namespace {

// One record of format 0-3 with its optional fields fixed at compile time.
template <bool kGps, bool kRgb>
void encodeFormat(const LasPoint& p, std::uint16_t length, char* r) {
  // Only legacy fields are read, so a point decoded from an extended record is written with its
  // reduced values.
  store_le<std::int32_t>(r, p.X);
  store_le<std::int32_t>(r + 4, p.Y);
  store_le<std::int32_t>(r + 8, p.Z);
  store_le<std::uint16_t>(r + 12, p.intensity);
  // The masks keep a value too large for its bits from spilling into its neighbours: a return
  // number of 9 is stored as 1.
  r[14] = static_cast<char>((p.return_number & 0x07) | ((p.number_of_returns & 0x07) << 3) |
                            ((p.scan_direction_flag & 0x01) << 6) | ((p.edge_of_flight_line & 0x01) << 7));
  r[15] = static_cast<char>((p.classification & 0x1F) | ((p.synthetic_flag & 0x01) << 5) |
                            ((p.keypoint_flag & 0x01) << 6) | ((p.withheld_flag & 0x01) << 7));
  r[16] = static_cast<char>(p.scan_angle_rank);
  r[17] = static_cast<char>(p.user_data);
  store_le<std::uint16_t>(r + 18, p.point_source_ID);
  std::size_t at = 20;
  if constexpr (kGps) {
    store_le<double>(r + at, p.gps_time);
    at += 8;
  }
  if constexpr (kRgb) {
    store_le<std::uint16_t>(r + at, p.rgb[0]);
    store_le<std::uint16_t>(r + at + 2, p.rgb[1]);
    store_le<std::uint16_t>(r + at + 4, p.rgb[2]);
    at += 6;
  }
  // Fills the record up to length: with 6 bytes to fill, 4 extra bytes are copied and followed by
  // 2 zeroes, while of 8 the last 2 are dropped. The zeroes matter because the writer allocates
  // its buffer without a fill.
  if (length > at) {
    const std::size_t extra = std::min<std::size_t>(length - at, p.extra_bytes.size());
    if (extra > 0) std::memcpy(r + at, p.extra_bytes.data(), extra);
    std::memset(r + at + extra, 0, length - at - extra);
  }
}

// The writer writes formats 0 to 3 only; any other format is encoded with
// the fields its number says it has among these.
constexpr PointEncoder kEncoders[4] = {encodeFormat<false, false>, encodeFormat<true, false>,
                                       encodeFormat<false, true>, encodeFormat<true, true>};

}  // namespace

PointEncoder pointEncoder(std::uint8_t format) {
  if (format < 4) return kEncoders[format];
  const FormatFields& f = fieldsOf(format);
  // Bit 0 of the index is gps and bit 1 is rgb, matching the order of kEncoders: format 6 takes
  // entry 1, format 7 entry 3, and a number above 10 entry 0.
  return kEncoders[(f.gps ? 1 : 0) + (f.rgb ? 2 : 0)];
}

void encodePoint(const LasPoint& p, std::uint8_t format, std::uint16_t length, char* r) {
  pointEncoder(format)(p, length, r);
}

}  // namespace ql::las::detail
