/*
 * Keeps a list of named points and moves it between a text file and a binary row block. The shared
 * row helpers deal with the file, while the lambdas passed to them define a single row. The two
 * stream lambdas must keep the same field order: name, x, y, z.
 */
#include "qldata_codec/Alg_out_mark_points_qldata_pack.h"

#include <QDataStream>
#include <QString>
#include <cmath>

#include "Part_file_text.h"
#include "Sub_pack_rows.h"

using namespace ql::qldata_codec;

Alg_out_mark_points_qldata_pack::Alg_out_mark_points_qldata_pack() {
  type = QLDATA_ALG_OUT_MARK_POINTS;
  default_file_name = L"alg_out_mark_point_coords.txt";
}

Alg_out_mark_points_qldata_pack::Alg_out_mark_points_qldata_pack(const Alg_out_mark_points_qldata_pack& other) = default;

Alg_out_mark_points_qldata_pack& Alg_out_mark_points_qldata_pack::operator=(const Alg_out_mark_points_qldata_pack& other) = default;

Alg_out_mark_points_qldata_pack::~Alg_out_mark_points_qldata_pack() = default;

void Alg_out_mark_points_qldata_pack::load_data(const std::wstring& path) {
  loadPartRows(path, dq_control_point_data, [](const std::string& line, Control_point_file_cell& c) {
    if (line.empty()) return false;
    // One comma anywhere makes the comma the only separator, so names in such a line may hold
    // spaces.
    const auto fields = splitFields(line, line.find(',') != std::string::npos ? ',' : ' ');
    const std::size_t n = fields.size();
    // A record needs three fields for its position.
    if (n < 3) return false;
    // The position is taken from the end, so that a name may itself span several fields: "A B 1 2
    // 3" gives the name "A B" and the point 1, 2, 3.
    c.x = atofClassic(fields[n - 3]);
    c.y = atofClassic(fields[n - 2]);
    c.z = atofClassic(fields[n - 1]);
    for (std::size_t i = 0; i + 3 < n; ++i) {
      if (i) c.name += ' ';
      // Name parts are joined with a space even if commas separated them, so "a,b,1,2,3" is
      // written back with the name "a b".
      c.name += fields[i];
    }
    return true;
  });
}

void Alg_out_mark_points_qldata_pack::write_to_file(const std::wstring& path) const {
  writePartRows(path, dq_control_point_data, [](std::string& text, const Control_point_file_cell& c) {
    // Without a name the row is just three numbers, which load_data accepts as a nameless point.
    if (!c.name.empty()) text += c.name + ',';
    appendFixed6(text, c.x);
    text += ',';
    appendFixed6(text, c.y);
    text += ',';
    appendFixed6(text, c.z);
  });
}

void Alg_out_mark_points_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  readRowBlock(file, version, type, dq_control_point_data, [](QDataStream& in, Control_point_file_cell& c) {
    QString name;
    in >> name >> c.x >> c.y >> c.z;
    c.name = utf8Of(name);
  });
}

void Alg_out_mark_points_qldata_pack::toFile_MeOnly(QFile& file) {
  writeRowBlock(file, type, dq_control_point_data, [](QDataStream& out, const Control_point_file_cell& c) {
    out << streamText(c.name) << c.x << c.y << c.z;
  });
}
