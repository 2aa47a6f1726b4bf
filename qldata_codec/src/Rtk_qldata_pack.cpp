/*
 * Keeps positioning rows in dq_rtk_data and carries them between a text file and a binary block.
 * The lambdas here define one row's layout in each form and are handed to shared row helpers. Two
 * pack-wide flags, has_rtcm_cell and has_tail_values, tell whether the optional trailing columns
 * exist: loading sets them, text writing obeys them, and they are passed along with the binary
 * block.
 */
#include "qldata_codec/Rtk_qldata_pack.h"

#include <QDataStream>

#include "Part_file_text.h"
#include "Sub_pack_rows.h"

using namespace ql::qldata_codec;

Rtk_qldata_pack::Rtk_qldata_pack() {
  type = QLDATA_RTK;
  default_file_name = L"rtk.txt";
}

Rtk_qldata_pack::Rtk_qldata_pack(const Rtk_qldata_pack& other) = default;

Rtk_qldata_pack& Rtk_qldata_pack::operator=(const Rtk_qldata_pack& other) = default;

Rtk_qldata_pack::~Rtk_qldata_pack() = default;

void Rtk_qldata_pack::load_data(const std::wstring& path) {
  loadPartRows(path, dq_rtk_data, [this](const std::string& line, Rtk_file_cell& c) {
    auto ls = numberStream(line);
    if (!(ls >> c.timestamp)) return false;
    // Values after a failed read keep their defaults, and the token and the
    // tail are then not found either.
    ls >> c.x >> c.y >> c.z >> c.latitude >> c.longitude >> c.height >> c.status >> c.extra_int >> c.extra_real >>
        c.height_offset;
    std::string token;
    // Value and id form one word joined by a comma, such as 1.500000,7, so it is taken whole and
    // left to Rtk_rtcm_cell to split.
    if (ls >> token) {
      c.rtcm = Rtk_rtcm_cell(token);
      has_rtcm_cell = true;
    }
    double first = 0.0;
    if (ls >> first) {
      // A short tail is accepted: a lone 5 gives 5, -1, -1, because a failed read of v skips its
      // assignment.
      c.tail = {first, -1.0, -1.0};
      double v = 0.0;
      if (ls >> v) c.tail[1] = v;
      if (ls >> v) c.tail[2] = v;
      has_tail_values = true;
    } else {
      c.tail = {-1.0, -1.0, -1.0};
      has_tail_values = false;
    }
    return true;
  });
}

void Rtk_qldata_pack::write_to_file(const std::wstring& path) const {
  writePartRows(path, dq_rtk_data, [this](std::string& text, const Rtk_file_cell& c) {
    auto fixed = [&text](double v) {
      appendFixed6(text, v);
      text += ' ';
    };
    fixed(c.timestamp);
    fixed(c.x);
    fixed(c.y);
    fixed(c.z);
    text += double_to_string(c.latitude) + ' ';
    text += double_to_string(c.longitude) + ' ';
    fixed(c.height);
    text += std::to_string(c.status) + ' ' + std::to_string(c.extra_int) + ' ';
    fixed(c.extra_real);
    fixed(c.height_offset);
    if (has_rtcm_cell) {
      // No space may follow the comma, since load_data reads the pair back as a single token.
      appendFixed6(text, c.rtcm.value);
      text += ',' + std::to_string(c.rtcm.id) + ' ';
    }
    if (has_tail_values)
      for (const double v : c.tail) fixed(v);
  });
}

// The flags land in locals first, so a failed block read leaves both flag members as they were.
void Rtk_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  bool rtcm = false, tail = false;
  const auto read = [](QDataStream& in, Rtk_file_cell& c) {
    qint32 status = 0, extra_int = 0, id = 0;
    in >> c.timestamp >> c.latitude >> c.longitude >> c.height >> status >> extra_int >> c.extra_real >>
        c.height_offset >> c.x >> c.y >> c.z >> c.rtcm.value >> id >> c.tail[0] >> c.tail[1] >> c.tail[2];
    c.status = status;
    c.extra_int = extra_int;
    c.rtcm.id = id;
  };
  if (!readRowBlock(file, version, type, dq_rtk_data, read, rtcm, tail)) return;
  has_rtcm_cell = rtcm;
  has_tail_values = tail;
}

void Rtk_qldata_pack::toFile_MeOnly(QFile& file) {
  const auto write = [](QDataStream& out, const Rtk_file_cell& c) {
    // This order must match the reads in fromFile_MeOnly. It differs from the text form, where x,
    // y and z precede latitude. The casts fix each integer at 32 bits in the stream.
    out << c.timestamp << c.latitude << c.longitude << c.height << static_cast<qint32>(c.status)
        << static_cast<qint32>(c.extra_int) << c.extra_real << c.height_offset << c.x << c.y << c.z << c.rtcm.value
        << static_cast<qint32>(c.rtcm.id) << c.tail[0] << c.tail[1] << c.tail[2];
  };
  writeRowBlock(file, type, dq_rtk_data, write, has_rtcm_cell, has_tail_values);
}
