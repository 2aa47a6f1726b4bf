#pragma once
// The 64-byte header of a .qlslam device recording: the lengths of the
// sections that follow it back to back (see Qlslam_sections.h), and whether a
// .qldata container follows the last section. Bytes 54 and 55 of this form:
//   54 u8 pre_blank_data_4_len_in_byte (moves no section)
//   55 u8 flag_qldata_followed (0x11: a container follows)
#include <array>
#include <cstdint>
#include <string>

#include "qldata_record/Qlslam_sections.h"

namespace ql::qldata_record {

struct Qlslam_header_info : Qlslam_header_common {
  static constexpr std::size_t kBytes = kQlslamHeaderBytes;
  static constexpr std::uint8_t kQldataFollowed = 0x11;

  std::uint8_t pre_blank_data_4_len_in_byte = 0;
  std::uint8_t flag_qldata_followed = 0;

  bool qldata_followed() const { return flag_qldata_followed == kQldataFollowed; }

  // Reads the header from 64 bytes (a shorter file's missing bytes are zero).
  static Qlslam_header_info from_bytes(const std::array<std::uint8_t, kBytes>& b) {
    Qlslam_header_info h;
    h.read_common(b.data());
    h.pre_blank_data_4_len_in_byte = b[54];
    h.flag_qldata_followed = b[55];
    return h;
  }

  std::array<std::uint8_t, kBytes> to_bytes() const {
    std::array<std::uint8_t, kBytes> b{};
    write_common(b.data());
    b[54] = pre_blank_data_4_len_in_byte;
    b[55] = flag_qldata_followed;
    return b;
  }

  // The fourteen "> label: value" lines of the header description.
  std::string to_text() const {
    std::string t = text_lines(0, kQlslamRtkimu);
    line(t, "flag_qldata_followed", qldata_followed() ? 1 : 0);
    line(t, "pre_blank_data_4_len_in_byte", pre_blank_data_4_len_in_byte);
    return t + text_lines(kQlslamRtkimu, kQlslamSectionCount);
  }
};

}  // namespace ql::qldata_record
