#include "qldata_codec/Rtk_raw_qldata_pack.h"

#include <QDataStream>
#include <QString>

#include "Part_file_text.h"

using namespace ql::qldata_codec;

Rtk_raw_qldata_pack::Rtk_raw_qldata_pack() {
  type = QLDATA_RTK_RAW;
  default_file_name = L"rtk_raw_data.txt";
}

Rtk_raw_qldata_pack::Rtk_raw_qldata_pack(const Rtk_raw_qldata_pack& other) = default;

Rtk_raw_qldata_pack& Rtk_raw_qldata_pack::operator=(const Rtk_raw_qldata_pack& other) {
  if (this == &other) return *this;
  Base_qldata_sub_pack::operator=(other);
  dq_rtk_raw_data = other.dq_rtk_raw_data;
  return *this;
}

Rtk_raw_qldata_pack::~Rtk_raw_qldata_pack() = default;

void Rtk_raw_qldata_pack::load_data(const std::wstring& path) {
  dq_rtk_raw_data.clear();
  std::string text;
  if (!readPartFile(path, text)) return;
  for (auto line : splitLfLines(text)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (!line.empty()) dq_rtk_raw_data.push_back(std::move(line));
  }
}

void Rtk_raw_qldata_pack::write_to_file(const std::wstring& path) const {
  if (dq_rtk_raw_data.empty()) return;
  std::string text;
  for (const auto& line : dq_rtk_raw_data) text += line + "\r\n";
  writePartFile(path, text);
}

void Rtk_raw_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  if (version < kFirstStreamVersion) return;
  QDataStream in(&file);
  qint64 t = 0;
  qint32 count = 0;
  in >> t >> count;
  if (in.status() != QDataStream::Ok) return;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  // The stored count is not trusted: reading stops where the stream ends.
  for (qint32 r = 0; r < count; ++r) {
    QString line;
    in >> line;
    if (in.status() != QDataStream::Ok) break;
    dq_rtk_raw_data.push_back(line.toUtf8().toStdString());
  }
}

void Rtk_raw_qldata_pack::toFile_MeOnly(QFile& file) {
  QDataStream out(&file);
  out << static_cast<qint64>(type) << static_cast<qint32>(dq_rtk_raw_data.size());
  for (const auto& line : dq_rtk_raw_data) out << QString::fromUtf8(line.data(), static_cast<int>(line.size()));
}
