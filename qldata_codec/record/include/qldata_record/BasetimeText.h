#pragma once
// The text form of the basetime part: a base time (unsigned decimal, first
// whitespace-separated token) followed by seven numbers per row.
#include <cstdint>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

namespace ql::qldata_record {

struct BasetimeData {
  std::uint64_t base_time = 0;
  std::uint64_t rows = 0;
  // rows * values-per-row values, row after row.
  std::vector<double> values;
};

// Reads the basetime text. A row is counted as soon as its first number is
// read; values of a last, incomplete row that could not be read are 0. A first
// token that is not a number gives base time 0 and no rows. Never depends on
// the process locale.
// `values_per_row` is 7 for the basetime part.
BasetimeData parseBasetimeText(std::istream& in, int values_per_row = 7);
BasetimeData parseBasetimeText(const std::string& text, int values_per_row = 7);
// The same reading fed line by line (each line without its line end), as
// a file is read in blocks.
class BasetimeTextParser {
 public:
  BasetimeTextParser(BasetimeData& data, int values_per_row = 7);
  void line(const char* begin, const char* end);
  // Completes a started last row with zeros.
  void finish();

 private:
  BasetimeData& data_;
  std::size_t per_row_;
  enum class State { kBaseTime,
                     kRows,
                     kDone } state_ = State::kBaseTime;
  std::size_t in_row_ = 0;
};

// Same from a file, read in blocks; false (and empty data) when the file
// cannot be opened.
bool readBasetimeTextFile(const std::filesystem::path& path, BasetimeData& data);

// The extraction form: base time, a lone CR, then per row the seven values in
// "%f" form joined by single blanks and ended by CR LF.
std::string formatBasetimeText(const BasetimeData& data);

// A double in the form of printf's "%f" (fixed, six decimals), independent of
// the process locale.
std::string formatFixed6(double value);
// Appends formatFixed6(value) to `out` without a temporary string.
void appendFixed6(std::string& out, double value);

}  // namespace ql::qldata_record
