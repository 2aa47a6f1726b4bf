#pragma once
// Whole-file text helpers of the sub-packs' part files.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/Utf8Path.h"
#include "qldata_record/FileLines.h"
#include "qldata_record/NumberCursor.h"

namespace ql::qldata_codec {

// Calls visit(begin, end) for each line of the file as splitLfLines would
// split its text, reading it in blocks; false when it cannot be opened.
template <class Visit>
bool forEachPartFileLine(const std::wstring& path, Visit visit) {
  return ql::qldata_record::forEachFileLine(ql::common::pathFromWide(path), visit);
}

// Reads the whole file; false when it cannot be opened.
bool readPartFile(const std::wstring& path, std::string& text);
// Writes (truncating) the text; a write that fails removes the file again, so
// that a caller testing for the file never takes a half-written part.
bool writePartFile(const std::wstring& path, const std::string& text);

// A part file written piece by piece (truncated when opened). close() tells
// whether every piece was written; a file whose write failed is removed again,
// as writePartFile does.
class PartFileOut {
 public:
  explicit PartFileOut(const std::wstring& path);
  bool isOpen() const { return out_.is_open(); }
  void write(const std::string& text) { out_.write(text.data(), static_cast<std::streamsize>(text.size())); }
  bool close();

 private:
  std::filesystem::path path_;
  std::ofstream out_;
};

// A string stream that reads numbers in the C locale whatever the process
// locale is.
std::istringstream numberStream(const std::string& text);

// Reads `count` numbers from the line; false when it holds fewer.
bool readNumbers(const std::string& line, double* values, int count);

using ql::qldata_record::NumberCursor;

// Appends the value in "%f" form (fixed, six decimals).
void appendFixed6(std::string& out, double value);

// The lines of a text split at line feeds, each without its LF and without
// one CR before it; no empty last line for a text that ends with a LF.
std::vector<std::string> splitLfLines(const std::string& text);

// Calls visit() once for each line of splitLfLines(text), with that line in
// `line` (one string reused for every line).
template <class Visit>
void forEachLfLine(const std::string& text, std::string& line, Visit visit) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    line.assign(text, start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    visit();
    start = end + 1;
  }
}

// The fields of a line split at every `separator`: adjacent separators give
// an empty field between them, a separator at the end adds no field.
std::vector<std::string> splitFields(const std::string& line, char separator);

// The C library's atof, independent of the process locale: the longest
// leading decimal number after white space, 0 when there is none.
double atofClassic(const std::string& text);

}  // namespace ql::qldata_codec
