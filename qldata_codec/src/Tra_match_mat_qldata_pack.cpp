/*
 * Holds a 4x4 matrix and a three-value shift and converts them to and from a text part file and a
 * data-stream block. The text has the matrix first and the block has the shift first, so each form
 * needs its own reader and writer order. return_af_3d folds both values into one transform.
 */
#include "qldata_codec/Tra_match_mat_qldata_pack.h"

#include <QDataStream>

#include "Part_file_text.h"

using namespace ql::qldata_codec;

Tra_match_mat_qldata_pack::Tra_match_mat_qldata_pack() {
  type = QLDATA_TRA_MATCH_MAT;
  default_file_name = L"rtk_tra_match_result.txt";
}

Tra_match_mat_qldata_pack::Tra_match_mat_qldata_pack(const Tra_match_mat_qldata_pack& other) = default;

Tra_match_mat_qldata_pack& Tra_match_mat_qldata_pack::operator=(const Tra_match_mat_qldata_pack& other) = default;

Tra_match_mat_qldata_pack::~Tra_match_mat_qldata_pack() = default;

void Tra_match_mat_qldata_pack::load_data(const std::wstring& path) {
  // Zeroed before the file is opened, so an unreadable file leaves zeros and not the values of an
  // earlier load.
  rt_matrix.setZero();
  slam_shift.setZero();
  std::string text;
  if (!readPartFile(path, text)) return;
  // The file is read as a stream of numbers: sixteen matrix entries row by
  // row, then up to three shift values. Reading stops at the first value that
  // is not a number; everything from there on stays 0.
  auto in = numberStream(text);
  for (int i = 0; i < 19; ++i) {
    double v = 0.0;
    if (!(in >> v)) return;
    // Entry i goes to row i / 4, column i % 4: i = 7 fills row 1, column 3, and i = 17 fills the
    // second shift value.
    if (i < 16)
      rt_matrix(i / 4, i % 4) = v;
    else
      slam_shift[i - 16] = v;
  }
}

void Tra_match_mat_qldata_pack::write_to_file(const std::wstring& path) const {
  // An all-zero matrix counts as no result: no file is written, even when the shift is not zero.
  if ((rt_matrix.array() == 0.0).all()) return;
  std::string text;
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 3; ++c) {
      appendFixed6(text, rt_matrix(r, c));
      text += ' ';
    }
    appendFixed6(text, rt_matrix(r, 3));
    text += "\r\n";
  }
  for (int i = 0; i < 3; ++i) {
    if (i) text += ' ';
    appendFixed6(text, slam_shift[i]);
  }
  text += "\r\n";
  writePartFile(path, text);
}

void Tra_match_mat_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < kFirstStreamVersion) return;
  QDataStream in(&file);
  qint64 t = 0;
  in >> t;
  if (in.status() != QDataStream::Ok) return;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  // Read into locals first, so that shift and matrix are replaced together or not at all.
  Eigen::Vector3d shift;
  Eigen::Matrix4d m;
  in >> shift[0] >> shift[1] >> shift[2];
  for (int i = 0; i < 16; ++i) in >> m(i / 4, i % 4);
  // A block cut by the end of the stream changes nothing.
  if (in.status() != QDataStream::Ok) return;
  slam_shift = shift;
  rt_matrix = m;
}

void Tra_match_mat_qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint64>(type) << slam_shift[0] << slam_shift[1] << slam_shift[2];
  for (int i = 0; i < 16; ++i) out << rt_matrix(i / 4, i % 4);
}

Eigen::Affine3d Tra_match_mat_qldata_pack::return_af_3d() const {
  const Eigen::Matrix3d r = rt_matrix.topLeftCorner<3, 3>();
  const Eigen::Vector3d t = rt_matrix.topRightCorner<3, 1>();
  Eigen::Affine3d af = Eigen::Affine3d::Identity();
  af.linear() = r;
  // The result maps p to r * (p - slam_shift) + t; the matrix's bottom row is not used. With r the
  // identity, t = (10, 0, 0) and a shift of (4, 0, 0), the translation is (6, 0, 0).
  af.translation() = t - r * slam_shift;
  return af;
}
