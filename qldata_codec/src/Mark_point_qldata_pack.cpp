/*
 * Converts mark points, each a name, a time stamp and an optional angle, between a text part file
 * and a binary row block. The text form leaves out a missing angle, so loading works from the end
 * of the line and decides from the last number which form it has. In the rows a missing angle is
 * NaN, and the two text lambdas depend on that. The binary form stores all three fields in a fixed
 * order.
 */
#include "qldata_codec/Mark_point_qldata_pack.h"

#include <QDataStream>
#include <QString>
#include <cmath>

#include "Part_file_text.h"
#include "Sub_pack_rows.h"

using namespace ql::qldata_codec;

Mark_point_qldata_pack::Mark_point_qldata_pack() {
  type = QLDATA_MARK_POINT;
  default_file_name = L"mark_point.txt";
}

Mark_point_qldata_pack::Mark_point_qldata_pack(const Mark_point_qldata_pack& other) = default;

Mark_point_qldata_pack& Mark_point_qldata_pack::operator=(const Mark_point_qldata_pack& other) = default;

Mark_point_qldata_pack::~Mark_point_qldata_pack() = default;

namespace {

std::string joinFields(const std::vector<std::string>& fields, std::size_t count) {
  std::string name;
  // Empty fields bring back repeated spaces: "a", "" and "b" give "a" and "b" with two spaces
  // between them.
  for (std::size_t i = 0; i < count; ++i) {
    if (i) name += ' ';
    name += fields[i];
  }
  return name;
}

}  // namespace

void Mark_point_qldata_pack::load_data(const std::wstring& path) {
  loadPartRows(path, dq_mark_point_data, [](const std::string& line, Mark_point_file_cell& c) {
    if (line.empty()) return false;
    // Every single space separates, so a name keeps repeated spaces.
    const auto fields = splitFields(line, ' ');
    const std::size_t n = fields.size();
    if (n == 0) return false;
    const double last = atofClassic(fields[n - 1]);
    // A time stamp is told from an angle by its magnitude only.
    if (n == 1 || std::fabs(last) > 361.0) {
      // "gate 2 1700.5" ends in a value above 361, so the name is "gate 2", the time stamp 1700.5
      // and the angle missing.
      c.angle = std::nan("");
      c.timestamp = last;
      c.name = joinFields(fields, n - 1);
    } else {
      // "gate 2 1700.5 90" ends in 90, so that is the angle, the field before it the time stamp,
      // and "gate 2" the name.
      c.angle = last;
      c.timestamp = atofClassic(fields[n - 2]);
      c.name = joinFields(fields, n - 2);
    }
    return true;
  });
}

void Mark_point_qldata_pack::write_to_file(const std::wstring& path) const {
  writePartRows(path, dq_mark_point_data, [](std::string& text, const Mark_point_file_cell& c) {
    // A row without a name starts right at its time stamp.
    if (!c.name.empty()) text += c.name + ' ';
    appendFixed6(text, c.timestamp);
    // Leaving NaN out keeps the time stamp as the last field of the line.
    if (!std::isnan(c.angle)) {
      text += ' ';
      appendFixed6(text, c.angle);
    }
  });
}

void Mark_point_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  readRowBlock(file, version, type, dq_mark_point_data, [](QDataStream& in, Mark_point_file_cell& c) {
    QString name;
    in >> name >> c.timestamp >> c.angle;
    c.name = utf8Of(name);
  });
}

void Mark_point_qldata_pack::toFile_MeOnly(QFile& file) {
  writeRowBlock(file, type, dq_mark_point_data, [](QDataStream& out, const Mark_point_file_cell& c) {
    out << streamText(c.name) << c.timestamp << c.angle;
  });
}
