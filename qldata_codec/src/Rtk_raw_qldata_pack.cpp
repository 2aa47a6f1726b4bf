/*
 * Keeps each raw line as an uninterpreted string in dq_rtk_raw_data and carries the lines between
 * a text file and a binary block, where they travel as Qt strings.
 */
#include "qldata_codec/Rtk_raw_qldata_pack.h"

#include <QDataStream>
#include <QString>

#include "Part_file_text.h"
#include "Sub_pack_rows.h"

using namespace ql::qldata_codec;

Rtk_raw_qldata_pack::Rtk_raw_qldata_pack() {
  type = QLDATA_RTK_RAW;
  default_file_name = L"rtk_raw_data.txt";
}

Rtk_raw_qldata_pack::Rtk_raw_qldata_pack(const Rtk_raw_qldata_pack& other) = default;

Rtk_raw_qldata_pack& Rtk_raw_qldata_pack::operator=(const Rtk_raw_qldata_pack& other) = default;

Rtk_raw_qldata_pack::~Rtk_raw_qldata_pack() = default;

void Rtk_raw_qldata_pack::load_data(const std::wstring& path) {
  // Trailing line-end characters are stripped, so "abc\r" is kept as "abc". A line made of nothing
  // else becomes empty and is answered with false.
  loadPartRows(path, dq_rtk_raw_data, [](std::string line, std::string& row) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    row = std::move(line);
    return !row.empty();
  });
}

void Rtk_raw_qldata_pack::write_to_file(const std::wstring& path) const {
  writePartRows(path, dq_rtk_raw_data, [](std::string& text, const std::string& line) { text += line; });
}

void Rtk_raw_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  readRowBlock(file, version, type, dq_rtk_raw_data, [](QDataStream& in, std::string& row) {
    QString line;
    in >> line;
    // Undoes the streamText conversion made in toFile_MeOnly, so the two must change together.
    row = utf8Of(line);
  });
}

void Rtk_raw_qldata_pack::toFile_MeOnly(QFile& file) {
  writeRowBlock(file, type, dq_rtk_raw_data,
                [](QDataStream& out, const std::string& line) { out << streamText(line); });
}
