#pragma once
// The skeleton every row-holding sub-pack shares: reading a part file into
// rows, writing rows as CR LF lines, and the data-stream block of a type, a
// few fields of the class's own, a row count and the rows. Each sub-pack
// supplies only the conversion of one line and of one row.
#include <QDataStream>
#include <QFile>
#include <QString>

#include <deque>
#include <string>
#include <utility>

#include "Part_file_text.h"
#include "qldata_codec/Base_qldata_sub_pack.h"

namespace ql::qldata_codec {

// Text of a row as the data stream stores it (a QString), and back.
inline QString streamText(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}
inline std::string utf8Of(const QString& text) { return text.toUtf8().toStdString(); }

// Clears rows and adds a row for each line of the part file that
// parse(line, row) accepts. False when the file cannot be read.
template <class Cell, class ParseLine>
bool loadPartRows(const std::wstring& path, std::deque<Cell>& rows, ParseLine parse) {
  rows.clear();
  // The lines of splitLfLines, read in blocks and taken one at a time into
  // one reused string: the text is never held whole.
  std::string line;
  return forEachPartFileLine(path, [&](const char* begin, const char* end) {
    line.assign(begin, end);
    Cell c;
    if (parse(line, c)) rows.push_back(std::move(c));
  });
}

// Writes `text` followed by one line per row (format(text, row) appends the
// row, CR LF ends it); no file for no row.
template <class Cell, class FormatRow>
void writePartRows(const std::wstring& path, const std::deque<Cell>& rows, FormatRow format, std::string text = {}) {
  if (rows.empty()) return;
  // Written in pieces of about 1 MiB: a long table is never held whole as
  // text beside its rows.
  constexpr std::size_t kPieceBytes = 1 << 20;
  PartFileOut out(path);
  if (!out.isOpen()) return;
  text.reserve(kPieceBytes + 4096);
  for (const auto& c : rows) {
    format(text, c);
    text += "\r\n";
    if (text.size() >= kPieceBytes) {
      out.write(text);
      text.clear();
    }
  }
  out.write(text);
  out.close();
}

// Reads the block: the type, the class's own `head` fields, the row count and
// the rows (read(in, row) reads one). Nothing is changed, and false returned,
// when the version has no stream form or the block ends inside its head. The
// stored count is not trusted: reading stops where the stream ends.
template <class Cell, class ReadRow, class... Head>
bool readRowBlock(QFile& file, short version, QLDATA_SUB_FILE_TYPE& type, std::deque<Cell>& rows, ReadRow read,
                  Head&... head) {
  if (version < Base_qldata_sub_pack::kFirstStreamVersion) return false;
  QDataStream in(&file);
  qint64 t = 0;
  qint32 count = 0;
  in >> t;
  (void)(in >> ... >> head);
  in >> count;
  if (in.status() != QDataStream::Ok) return false;
  type = static_cast<QLDATA_SUB_FILE_TYPE>(t);
  for (qint32 r = 0; r < count; ++r) {
    Cell c;
    read(in, c);
    if (in.status() != QDataStream::Ok) break;
    rows.push_back(std::move(c));
  }
  return true;
}

// Writes the block readRowBlock reads.
template <class Cell, class WriteRow, class... Head>
void writeRowBlock(QFile& file, QLDATA_SUB_FILE_TYPE type, const std::deque<Cell>& rows, WriteRow write,
                   const Head&... head) {
  QDataStream out(&file);
  out << static_cast<qint64>(type);
  (void)(out << ... << head);
  out << static_cast<qint32>(rows.size());
  for (const auto& c : rows) write(out, c);
}

}  // namespace ql::qldata_codec
