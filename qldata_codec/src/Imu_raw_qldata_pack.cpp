/*
 * Keeps rows of 11 numbers (a time, four quaternion values and two vectors of three) and moves
 * them between text and a binary row block. Loading, saving and both stream directions reach the
 * fields through imuValues, so that one function sets the order for both forms. Changing it would
 * make existing files read into the wrong fields.
 */
#include "qldata_codec/Imu_raw_qldata_pack.h"

#include <QDataStream>

#include "Part_file_text.h"
#include "Sub_pack_rows.h"

using namespace ql::qldata_codec;

Imu_raw_qldata_pack::Imu_raw_qldata_pack() {
  type = QLDATA_IMU_RAW;
  default_file_name = L"imu_raw_data.txt";
}

Imu_raw_qldata_pack::Imu_raw_qldata_pack(const Imu_raw_qldata_pack& other) = default;

Imu_raw_qldata_pack& Imu_raw_qldata_pack::operator=(const Imu_raw_qldata_pack& other) = default;

Imu_raw_qldata_pack::~Imu_raw_qldata_pack() = default;

namespace {

// Value i of a row in file order: time, quat, vec_a, vec_b.
template <class Cell>
auto imuValues(Cell& c, std::size_t i) -> decltype(&c.timestamp) {
  // Index 0 is the time, 1 to 4 go to quat, 5 to 7 to vec_a and 8 to 10 to vec_b; 6, for example,
  // is vec_a[1]. Callers must keep i below 11. A const cell yields a pointer to const, so the
  // writers share this with the readers.
  if (i == 0) return &c.timestamp;
  if (i < 5) return &c.quat[static_cast<Eigen::Index>(i - 1)];
  if (i < 8) return &c.vec_a[static_cast<Eigen::Index>(i - 5)];
  return &c.vec_b[static_cast<Eigen::Index>(i - 8)];
}

}  // namespace

void Imu_raw_qldata_pack::load_data(const std::wstring& path) {
  // CRs that begin a line are white space to the numbers.
  loadPartRows(path, dq_imu_raw_data, [](const std::string& line, Imu_raw_file_cell& c) {
    NumberCursor ls(line);
    // A row without a leading time is dropped, while one with nothing but a time is kept.
    if (!ls.read(c.timestamp)) return false;
    // Values a short row lacks are 0.
    for (std::size_t i = 1; i < 11; ++i)
      if (!ls.read(*imuValues(c, i))) *imuValues(c, i) = 0.0;
    return true;
  });
}

void Imu_raw_qldata_pack::write_to_file(const std::wstring& path) const {
  writePartRows(path, dq_imu_raw_data, [](std::string& text, const Imu_raw_file_cell& c) {
    for (std::size_t i = 0; i < 11; ++i) {
      if (i) text += ' ';
      appendFixed6(text, *imuValues(c, i));
    }
  });
}

void Imu_raw_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  readRowBlock(file, version, type, dq_imu_raw_data, [](QDataStream& in, Imu_raw_file_cell& c) {
    for (std::size_t i = 0; i < 11; ++i) in >> *imuValues(c, i);
  });
}

void Imu_raw_qldata_pack::toFile_MeOnly(QFile& file) {
  writeRowBlock(file, type, dq_imu_raw_data, [](QDataStream& out, const Imu_raw_file_cell& c) {
    for (std::size_t i = 0; i < 11; ++i) out << *imuValues(c, i);
  });
}
