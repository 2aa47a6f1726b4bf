#pragma once
// The 64-byte .qlslam header in the earlier form that the standard build
// reads: bytes 54 and 55 are one 16-bit pre_blank_data_4_len_in_byte, so this
// form knows of no following container. The other fields and the sections
// are those of Qlslam_sections.h.
#include <array>
#include <cstdint>
#include <string>

#include "common/ByteOrder.h"
#include "qldata_record/Qlslam_sections.h"

namespace ql::fileworker {

struct Qlslam_header_info : ql::qldata_record::Qlslam_header_common {
  static constexpr std::size_t kBytes = ql::qldata_record::kQlslamHeaderBytes;

  std::uint16_t pre_blank_data_4_len_in_byte = 0;

  static Qlslam_header_info from_bytes(const std::array<std::uint8_t, kBytes>& b) {
    Qlslam_header_info h;
    h.read_common(b.data());
    h.pre_blank_data_4_len_in_byte = ql::common::load_le<std::uint16_t>(b.data() + 54);
    return h;
  }

  std::array<std::uint8_t, kBytes> to_bytes() const {
    std::array<std::uint8_t, kBytes> b{};
    write_common(b.data());
    ql::common::store_le(b.data() + 54, pre_blank_data_4_len_in_byte);
    return b;
  }

  // The thirteen "> label: value" lines of the header description.
  std::string to_text() const {
    using ql::qldata_record::kQlslamRtkimu;
    std::string t = text_lines(0, kQlslamRtkimu);
    line(t, "pre_blank_data_4_len_in_byte", pre_blank_data_4_len_in_byte);
    return t + text_lines(kQlslamRtkimu, ql::qldata_record::kQlslamSectionCount);
  }
};

}  // namespace ql::fileworker
