#pragma once
// Numbers of a text read as a C-locale std::istream's operator>> reads them.
#include <cstdint>
#include <string>

namespace ql::qldata_record {

// Reads the numbers of one line as a C-locale std::istream's operator>> does
// (white space skipped, the same characters taken, the same results,
// overflow and failure alike), without building a stream per line. As with
// a stream, a failed read makes every later read fail too.
class NumberCursor {
 public:
  NumberCursor(const char* begin, const char* end) : p_(begin), end_(end) {}
  explicit NumberCursor(const std::string& text) : NumberCursor(text.data(), text.data() + text.size()) {}
  // On failure `value` is what the stream leaves: unchanged when nothing is
  // left to read, else 0, or the bound of the sign for a number out of range.
  bool read(double& value);
  bool read(std::int32_t& value);
  bool failed() const { return failed_; }
  // Skips white space; true when a character is left to read (and no read
  // has failed).
  bool more() { return !failed_ && skipSpace(); }

 private:
  bool skipSpace();

  const char* p_;
  const char* end_;
  bool failed_ = false;
};

// The first token of [begin, end), after white space, read as a C-locale
// stream reads an unsigned 64-bit integer from it. False when the range is
// blank. Otherwise `number` tells whether the read succeeded, `value` holds
// what the stream stored (0 for no number, the largest value for one out of
// range) and `rest` points after the characters the stream took.
bool readLeadingUnsigned(const char* begin, const char* end, std::uint64_t& value, bool& number, const char*& rest);

}  // namespace ql::qldata_record
