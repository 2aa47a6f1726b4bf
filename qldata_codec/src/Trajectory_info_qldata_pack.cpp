/*
 * Keeps a base time and a list of timed poses, each with three extra integers, and converts them
 * to and from text and a data-stream block. The text goes through the line reader and the row
 * writer, the block through the shared row-block templates, so only the row layouts are defined
 * here. Those layouts differ in field order, and a change to one side of a form must be made to
 * its other side too.
 */
#include "qldata_codec/Trajectory_info_qldata_pack.h"

#include <QDataStream>

#include "Part_file_text.h"
#include "Sub_pack_rows.h"

using namespace ql::qldata_codec;

Trajectory_info_qldata_pack::Trajectory_info_qldata_pack() {
  type = QLDATA_TRAJECTORY_INFO;
  default_file_name = L"trajectory_info.txt";
}

Trajectory_info_qldata_pack::Trajectory_info_qldata_pack(const Trajectory_info_qldata_pack& other) = default;

Trajectory_info_qldata_pack& Trajectory_info_qldata_pack::operator=(const Trajectory_info_qldata_pack& other) = default;

Trajectory_info_qldata_pack::~Trajectory_info_qldata_pack() = default;

void Trajectory_info_qldata_pack::load_data(const std::wstring& path) {
  dq_trajectory_info_data.clear();
  // Read in blocks, line by line: the first line holds the base time, every
  // further line a row.
  bool first = true;
  // The flag lives outside the lambda because the lambda runs once per line. When no line arrives,
  // the rows are empty and the base time keeps its old value.
  forEachPartFileLine(path, [&](const char* begin, const char* end) {
    if (first) {
      first = false;
      auto in = numberStream(std::string(begin, end));
      // A blank first line leaves the base time; other text makes it 0.
      if ((in >> std::ws) && !in.eof()) {
        std::uint64_t value = 0;
        in >> value;
        base_time = in.fail() ? 0 : value;
      }
      return;
    }
    NumberCursor ls(begin, end);
    Trajectory_info_file_cell c;
    // The timestamp is the one required field: a line without a leading number adds no row.
    if (!ls.read(c.timestamp)) return;
    double w = 1.0, qx = 0.0, qy = 0.0, qz = 0.0;
    double* reals[] = {&c.x, &c.y, &c.z, &w, &qx, &qy, &qz};
    // A value that cannot be read becomes 0, w included, so the starting values above do not
    // survive a short line.
    for (double* v : reals)
      if (!ls.read(*v)) *v = 0.0;
    c.quat = Eigen::Quaterniond(w, qx, qy, qz);
    std::int32_t* ints[] = {&c.aux_int1, &c.aux_int2, &c.aux_int3};
    for (std::int32_t* v : ints)
      if (!ls.read(*v)) *v = 0;
    dq_trajectory_info_data.push_back(c);
  });
}

void Trajectory_info_qldata_pack::write_to_file(const std::wstring& path) const {
  // The base time is passed as leading text, which writePartRows drops along with the file when
  // there are no rows.
  writePartRows(
      path, dq_trajectory_info_data,
      [](std::string& text, const Trajectory_info_file_cell& c) {
        // The quaternion stands w first in the text file.
        const double values[] = {c.timestamp, c.x, c.y, c.z, c.quat.w(), c.quat.x(), c.quat.y(), c.quat.z()};
        for (std::size_t i = 0; i < 8; ++i) {
          if (i) text += ' ';
          appendFixed6(text, values[i]);
        }
        text += ' ' + std::to_string(c.aux_int1) + ' ' + std::to_string(c.aux_int2) + ' ' + std::to_string(c.aux_int3);
      },
      std::to_string(base_time) + "\r\n");
}

void Trajectory_info_qldata_pack::fromFile_MeOnly(QFile& file, short version) {
  qint64 bt = 0;
  // The block stores aux_int3 first and the quaternion as x, y, z, w, while Eigen's constructor
  // takes w first; hence the locals.
  const auto read = [](QDataStream& in, Trajectory_info_file_cell& c) {
    qint32 aux1 = 0, aux2 = 0, aux3 = 0;
    double qx = 0, qy = 0, qz = 0, qw = 1;
    in >> aux3 >> c.timestamp >> qx >> qy >> qz >> qw >> c.x >> c.y >> c.z >> aux1 >> aux2;
    c.quat = Eigen::Quaterniond(qw, qx, qy, qz);
    c.aux_int1 = aux1;
    c.aux_int2 = aux2;
    c.aux_int3 = aux3;
  };
  // Rows are added behind those already held. A row cut by the end of the stream is dropped, and
  // the base time is taken only when the block's head was complete.
  if (readRowBlock(file, version, type, dq_trajectory_info_data, read, bt)) base_time = static_cast<std::uint64_t>(bt);
}

void Trajectory_info_qldata_pack::toFile_MeOnly(QFile& file) {
  const auto write = [](QDataStream& out, const Trajectory_info_file_cell& c) {
    out << static_cast<qint32>(c.aux_int3) << c.timestamp << c.quat.x() << c.quat.y() << c.quat.z() << c.quat.w()
        << c.x << c.y << c.z << static_cast<qint32>(c.aux_int1) << static_cast<qint32>(c.aux_int2);
  };
  // The unsigned base time travels as a qint64 head field, and the cast back in fromFile_MeOnly
  // restores the same value.
  writeRowBlock(file, type, dq_trajectory_info_data, write, static_cast<qint64>(base_time));
}
