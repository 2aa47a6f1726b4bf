/*
 * Reads and writes whole text part files and takes their text apart into lines, fields and
 * numbers. Reading hands back the raw bytes, line ends included, for the split helpers to cut up
 * afterwards. Writing goes through PartFileOut, where a caller has to call close() to learn
 * whether the writes succeeded. Number parsing does not depend on the process locale, so the
 * decimal sign is a point everywhere.
 */
#include "Part_file_text.h"

#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <locale>

#include "common/Utf8Path.h"
#include "qldata_record/BasetimeText.h"

namespace ql::qldata_codec {

bool readPartFile(const std::wstring& path, std::string& text) {
  text.clear();
  std::ifstream in(ql::common::pathFromWide(path), std::ios::in | std::ios::binary);
  if (!in.is_open()) return false;
  // Sized once from the file's length, then read in place; whatever a
  // stream without a known length (or a file that grew) holds beyond that is
  // appended in chunks.
  const auto file = ql::common::pathFromWide(path);
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::is_regular_file(file, ec) ? std::filesystem::file_size(file, ec) : 0;
  // A failed size query returns the largest possible value, so ec must be tested before the size
  // is used for the resize.
  if (!ec && size > 0) {
    text.resize(static_cast<std::size_t>(size));
    in.read(text.data(), static_cast<std::streamsize>(size));
    // Cuts the text back to the bytes really read, in case the file shrank after its size was
    // taken.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // A short read sets the fail flag, and with it set the loop below would read nothing.
    in.clear();
  }
  char chunk[65536];
  while (in.read(chunk, sizeof(chunk)) || in.gcount() > 0) text.append(chunk, static_cast<std::size_t>(in.gcount()));
  return true;
}

PartFileOut::PartFileOut(const std::wstring& path)
    : path_(ql::common::pathFromWide(path)), out_(path_, std::ios::out | std::ios::binary | std::ios::trunc) {}

bool PartFileOut::close() {
  if (!out_.is_open()) return false;
  out_.flush();
  out_.close();
  // Error flags stay set through close(), so this one test covers every write before it.
  if (out_.fail()) {
    // Only a regular file is taken away again; a device or other special
    // path stays as it was.
    std::error_code ec;
    if (std::filesystem::is_regular_file(path_, ec)) std::filesystem::remove(path_, ec);
    return false;
  }
  return true;
}

bool writePartFile(const std::wstring& path, const std::string& text) {
  PartFileOut out(path);
  if (!out.isOpen()) return false;
  out.write(text);
  return out.close();
}

std::istringstream numberStream(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  return in;
}

bool readNumbers(const std::string& line, double* values, int count) {
  auto in = numberStream(line);
  // When a number is missing, the values read before it are already stored in the caller's array.
  for (int i = 0; i < count; ++i)
    if (!(in >> values[i])) return false;
  return true;
}

void appendFixed6(std::string& out, double value) { ql::qldata_record::appendFixed6(out, value); }

std::vector<std::string> splitLfLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  forEachLfLine(text, line, [&] { lines.push_back(line); });
  return lines;
}

std::vector<std::string> splitFields(const std::string& line, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t end = line.find(separator, start);
    if (end == std::string::npos) end = line.size();
    fields.push_back(line.substr(start, end - start));
    // Steps past the separator: "a,,b" split at commas gives "a", "" and "b", while "a," gives
    // only "a".
    start = end + 1;
  }
  return fields;
}

double atofClassic(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // from_chars accepts no plus sign, so one is skipped here. It stays in front of a minus, so that
  // "+-5" gives 0 and not -5.
  if (i + 1 < text.size() && text[i] == '+' && text[i + 1] != '-') ++i;
  double value = 0.0;
  const auto res = std::from_chars(text.data() + i, text.data() + text.size(), value, std::chars_format::general);
  return res.ec == std::errc() ? value : 0.0;
}

}  // namespace ql::qldata_codec
