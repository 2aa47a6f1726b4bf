/*
 * Converts loop mark rows, each a time stamp and an angle, between a text part file and a binary
 * row block. All four transfer methods work on the row list dq_loop_markinfo_data; the shared row
 * helpers are given the list and a lambda that handles one row. The field order, time stamp then
 * angle, is the same in text and in binary, so a change to a reading lambda needs the same change
 * in its writing partner.
 */
#include "qldata_codec/Loop_markinfo_qldata_pack.h"

#include <QDataStream>
#include <QString>
#include <cmath>

#include "Part_file_text.h"
#include "Sub_pack_rows.h"

using namespace ql::qldata_codec;

Loop_markinfo_qldata_pack::Loop_markinfo_qldata_pack() {
  type = QLDATA_LOOP_MARKINFO;
  default_file_name = L"loop_markinfo.txt";
}

Loop_markinfo_qldata_pack::Loop_markinfo_qldata_pack(const Loop_markinfo_qldata_pack& other) = default;

Loop_markinfo_qldata_pack& Loop_markinfo_qldata_pack::operator=(const Loop_markinfo_qldata_pack& other) = default;

Loop_markinfo_qldata_pack::~Loop_markinfo_qldata_pack() = default;

void Loop_markinfo_qldata_pack::load_data(const std::wstring& path) {
  // Text after the second number is ignored: "12.5 90 x" gives 12.5 and 90.
  loadPartRows(path, dq_loop_markinfo_data, [](const std::string& line, Loop_markinfo_file_cell& c) {
    auto ls = numberStream(line);
    // A record needs both numbers.
    return static_cast<bool>(ls >> c.timestamp >> c.angle);
  });
}

void Loop_markinfo_qldata_pack::write_to_file(const std::wstring& path) const {
  // Text keeps six decimals, so 12.3456789 is written as 12.345679 and does not load back exactly.
  writePartRows(path, dq_loop_markinfo_data, [](std::string& text, const Loop_markinfo_file_cell& c) {
    appendFixed6(text, c.timestamp);
    text += ' ';
    appendFixed6(text, c.angle);
  });
}

void Loop_markinfo_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  readRowBlock(file, version, type, dq_loop_markinfo_data,
               [](QDataStream& in, Loop_markinfo_file_cell& c) { in >> c.timestamp >> c.angle; });
}

void Loop_markinfo_qldata_pack::toFile_MeOnly(QFile& file) {
  writeRowBlock(file, type, dq_loop_markinfo_data,
                [](QDataStream& out, const Loop_markinfo_file_cell& c) { out << c.timestamp << c.angle; });
}
