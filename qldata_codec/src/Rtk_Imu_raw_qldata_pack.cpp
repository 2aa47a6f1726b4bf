#include "qldata_codec/Rtk_Imu_raw_qldata_pack.h"

#include <QDataStream>

#include "Part_file_text.h"

using namespace ql::qldata_codec;

Rtk_Imu_raw_qldata_pack::Rtk_Imu_raw_qldata_pack() {
  type = QLDATA_RTK_IMU_RAW;
  default_file_name = L"rtk_imu_raw_data.txt";
}

Rtk_Imu_raw_qldata_pack::Rtk_Imu_raw_qldata_pack(const Rtk_Imu_raw_qldata_pack& other) = default;

Rtk_Imu_raw_qldata_pack& Rtk_Imu_raw_qldata_pack::operator=(const Rtk_Imu_raw_qldata_pack& other) {
  if (this == &other) return *this;
  Base_qldata_sub_pack::operator=(other);
  dq_rtk_imu_data = other.dq_rtk_imu_data;
  return *this;
}

Rtk_Imu_raw_qldata_pack::~Rtk_Imu_raw_qldata_pack() = default;

void Rtk_Imu_raw_qldata_pack::load_data(const std::wstring& path) {
  dq_rtk_imu_data.clear();
  std::string text;
  if (!readPartFile(path, text)) return;
  // Nothing is stripped from a line: a leading CR counts as white space.
  for (const auto& line : splitLfLines(text)) {
    auto ls = numberStream(line);
    Rtk_imu_file_cell c;
    if (!(ls >> c.timestamp)) continue;
    for (auto& v : c.values)
      if (!(ls >> v)) v = 0.0;
    dq_rtk_imu_data.push_back(c);
  }
}

void Rtk_Imu_raw_qldata_pack::write_to_file(const std::wstring& path) const {
  if (dq_rtk_imu_data.empty()) return;
  std::string text;
  for (const auto& c : dq_rtk_imu_data) {
    appendFixed6(text, c.timestamp);
    for (const double v : c.values) {
      text += ' ';
      appendFixed6(text, v);
    }
    text += "\r\n";
  }
  writePartFile(path, text);
}

void Rtk_Imu_raw_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < kFirstStreamVersion) return;
  QDataStream in(&file);
  qint64 t = 0;
  qint32 count = 0;
  in >> t >> count;
  if (in.status() != QDataStream::Ok) return;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  // The stored count is not trusted: reading stops where the stream ends.
  for (qint32 r = 0; r < count; ++r) {
    Rtk_imu_file_cell c;
    // The last value stands second in the stream, directly after the time.
    in >> c.timestamp >> c.values[9];
    for (std::size_t i = 0; i < 9; ++i) in >> c.values[i];
    if (in.status() != QDataStream::Ok) break;
    dq_rtk_imu_data.push_back(c);
  }
}

void Rtk_Imu_raw_qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint64>(type) << static_cast<qint32>(dq_rtk_imu_data.size());
  for (const auto& c : dq_rtk_imu_data) {
    out << c.timestamp << c.values[9];
    for (std::size_t i = 0; i < 9; ++i) out << c.values[i];
  }
}
