/*
 * Supplies the default behaviour of a sub pack: text loading and saving do nothing, and the binary
 * form is the type alone, held as a 64-bit integer.
 */
#include "qldata_codec/Base_qldata_sub_pack.h"

#include <QDataStream>
#include <locale>
#include <sstream>

Base_qldata_sub_pack::Base_qldata_sub_pack() : type(static_cast<QLDATA_SUB_FILE_TYPE>(0)) {}

Base_qldata_sub_pack::Base_qldata_sub_pack(const Base_qldata_sub_pack& other) = default;

Base_qldata_sub_pack& Base_qldata_sub_pack::operator=(const Base_qldata_sub_pack& other) {
  type = other.type;
  if (this != &other) default_file_name = other.default_file_name;
  return *this;
}

Base_qldata_sub_pack::~Base_qldata_sub_pack() = default;

void Base_qldata_sub_pack::load_data(const std::wstring& /*path*/) {}

void Base_qldata_sub_pack::write_to_file(const std::wstring& /*path*/) const {}

void Base_qldata_sub_pack::fromFile_MeOnly(QFile& file, short version) {
  // For an older version nothing is consumed from the file.
  if (version < kFirstStreamVersion) return;
  QDataStream in(&file);
  qint64 t = 0;
  in >> t;
  // A short read leaves the type as it was.
  if (in.status() == QDataStream::Ok) type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
}

void Base_qldata_sub_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint64>(type);
}

std::string Base_qldata_sub_pack::double_to_string(const double& value) const {
  std::ostringstream s;
  // The classic locale keeps the decimal point a '.'; with 15 significant digits 0.1 prints as
  // "0.1" and one third as "0.333333333333333".
  s.imbue(std::locale::classic());
  s.precision(15);
  s << value;
  return s.str();
}
