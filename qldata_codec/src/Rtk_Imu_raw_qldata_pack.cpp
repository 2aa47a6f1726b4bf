/*
 * Moves rows of a time and its values between memory, a text file and a binary block. Shared
 * helpers handle the whole table, while the functions passed to them define a single row. The text
 * form keeps the values in index order but the binary form puts values[9] first, so each reader
 * must change together with its writer.
 */
#include "qldata_codec/Rtk_Imu_raw_qldata_pack.h"

#include <QDataStream>

#include "Part_file_text.h"
#include "Sub_pack_rows.h"

using namespace ql::qldata_codec;

Rtk_Imu_raw_qldata_pack::Rtk_Imu_raw_qldata_pack() {
  type = QLDATA_RTK_IMU_RAW;
  default_file_name = L"rtk_imu_raw_data.txt";
}

Rtk_Imu_raw_qldata_pack::Rtk_Imu_raw_qldata_pack(const Rtk_Imu_raw_qldata_pack& other) = default;

Rtk_Imu_raw_qldata_pack& Rtk_Imu_raw_qldata_pack::operator=(const Rtk_Imu_raw_qldata_pack& other) = default;

Rtk_Imu_raw_qldata_pack::~Rtk_Imu_raw_qldata_pack() = default;

void Rtk_Imu_raw_qldata_pack::load_data(const std::wstring& path) {
  // Nothing is stripped from a line: a leading CR counts as white space.
  loadPartRows(path, dq_rtk_imu_data, [](const std::string& line, Rtk_imu_file_cell& c) {
    NumberCursor ls(line);
    // Only the time is required; a line without it is refused.
    if (!ls.read(c.timestamp)) return false;
    // Values a short row lacks are 0.
    for (auto& v : c.values)
      if (!ls.read(v)) v = 0.0;
    return true;
  });
}

void Rtk_Imu_raw_qldata_pack::write_to_file(const std::wstring& path) const {
  writePartRows(path, dq_rtk_imu_data, [](std::string& text, const Rtk_imu_file_cell& c) {
    // Six decimals are kept, so finer digits don't survive a trip through the text form.
    appendFixed6(text, c.timestamp);
    for (const double v : c.values) {
      text += ' ';
      appendFixed6(text, v);
    }
  });
}

void Rtk_Imu_raw_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  readRowBlock(file, version, type, dq_rtk_imu_data, [](QDataStream& in, Rtk_imu_file_cell& c) {
    // The last value stands second in the stream, directly after the time.
    in >> c.timestamp >> c.values[9];
    for (std::size_t i = 0; i < 9; ++i) in >> c.values[i];
  });
}

void Rtk_Imu_raw_qldata_pack::toFile_MeOnly(QFile& file) {
  writeRowBlock(file, type, dq_rtk_imu_data, [](QDataStream& out, const Rtk_imu_file_cell& c) {
    // Has to mirror fromFile_MeOnly: time, values[9], then values[0] to values[8]. The stream
    // carries no field names, so another order would silently swap values.
    out << c.timestamp << c.values[9];
    for (std::size_t i = 0; i < 9; ++i) out << c.values[i];
  });
}
