#include "qldata_codec/Imu_raw_qldata_pack.h"

#include <QDataStream>

#include "Part_file_text.h"

using namespace ql::qldata_codec;

Imu_raw_qldata_pack::Imu_raw_qldata_pack() {
  type = QLDATA_IMU_RAW;
  default_file_name = L"imu_raw_data.txt";
}

Imu_raw_qldata_pack::Imu_raw_qldata_pack(const Imu_raw_qldata_pack& other) = default;

Imu_raw_qldata_pack& Imu_raw_qldata_pack::operator=(const Imu_raw_qldata_pack& other) {
  if (this == &other) return *this;
  Base_qldata_sub_pack::operator=(other);
  dq_imu_raw_data = other.dq_imu_raw_data;
  return *this;
}

Imu_raw_qldata_pack::~Imu_raw_qldata_pack() = default;

namespace {

// Value i of a row in file order: time, quat, vec_a, vec_b.
template <class Cell>
auto imuValues(Cell& c, std::size_t i) -> decltype(&c.timestamp) {
  if (i == 0) return &c.timestamp;
  if (i < 5) return &c.quat[static_cast<Eigen::Index>(i - 1)];
  if (i < 8) return &c.vec_a[static_cast<Eigen::Index>(i - 5)];
  return &c.vec_b[static_cast<Eigen::Index>(i - 8)];
}

}  // namespace

void Imu_raw_qldata_pack::load_data(const std::wstring& path) {
  dq_imu_raw_data.clear();
  std::string text;
  if (!readPartFile(path, text)) return;
  for (const auto& raw : splitLfLines(text)) {
    std::size_t start = 0;
    while (start < raw.size() && (raw[start] == '\r' || raw[start] == '\n')) ++start;
    auto ls = numberStream(raw.substr(start));
    Imu_raw_file_cell c;
    if (!(ls >> c.timestamp)) continue;
    for (std::size_t i = 1; i < 11; ++i)
      if (!(ls >> *imuValues(c, i))) *imuValues(c, i) = 0.0;
    dq_imu_raw_data.push_back(c);
  }
}

void Imu_raw_qldata_pack::write_to_file(const std::wstring& path) const {
  if (dq_imu_raw_data.empty()) return;
  std::string text;
  for (const auto& c : dq_imu_raw_data) {
    for (std::size_t i = 0; i < 11; ++i) {
      if (i) text += ' ';
      appendFixed6(text, *imuValues(c, i));
    }
    text += "\r\n";
  }
  writePartFile(path, text);
}

void Imu_raw_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < kFirstStreamVersion) return;
  QDataStream in(&file);
  qint64 t = 0;
  qint32 count = 0;
  in >> t >> count;
  if (in.status() != QDataStream::Ok) return;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  // The stored count is not trusted: reading stops where the stream ends.
  for (qint32 r = 0; r < count; ++r) {
    Imu_raw_file_cell c;
    for (std::size_t i = 0; i < 11; ++i) in >> *imuValues(c, i);
    if (in.status() != QDataStream::Ok) break;
    dq_imu_raw_data.push_back(c);
  }
}

void Imu_raw_qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint64>(type) << static_cast<qint32>(dq_imu_raw_data.size());
  for (const auto& c : dq_imu_raw_data)
    for (std::size_t i = 0; i < 11; ++i) out << *imuValues(c, i);
}
