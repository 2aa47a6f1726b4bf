// The part readers' number cursor against the C-locale string stream it
// stands in for: the same values, the same failures, read for read.
#include <gtest/gtest.h>

#include <cstring>
#include <locale>
#include <sstream>

#include "qldata_record/NumberCursor.h"

using ql::qldata_record::NumberCursor;

namespace {

// Reads `line` with both readers following `kinds` ('d' a double, 'i' a
// 32-bit integer, repeated) until the stream fails; returns a description of
// the first difference, empty when there is none.
std::string compareWithStream(const std::string& line, const std::string& kinds) {
  std::istringstream stream(line);
  stream.imbue(std::locale::classic());
  NumberCursor cursor(line);
  for (std::size_t k = 0; k < 24; ++k) {
    const char kind = kinds[k % kinds.size()];
    bool expectedOk, gotOk;
    std::string what;
    if (kind == 'd') {
      double expected = 7.25, got = 7.25;  // a read that finds nothing leaves it
      expectedOk = static_cast<bool>(stream >> expected);
      gotOk = cursor.read(got);
      if (std::memcmp(&expected, &got, sizeof(got)) != 0)
        what = "value " + std::to_string(expected) + " vs " + std::to_string(got);
    } else {
      std::int32_t expected = 7, got = 7;
      expectedOk = static_cast<bool>(stream >> expected);
      gotOk = cursor.read(got);
      if (expected != got) what = "value " + std::to_string(expected) + " vs " + std::to_string(got);
    }
    if (expectedOk != gotOk) what += " success " + std::to_string(expectedOk) + " vs " + std::to_string(gotOk);
    if (!what.empty()) return "read " + std::to_string(k) + " (" + kind + "): " + what;
    if (!expectedOk) break;
  }
  return {};
}

}  // namespace

TEST(NumberCursor, ReadsWhatTheStreamReads) {
  const char* const lines[] = {
      "1.5 +2 -3 4e2 .5 6. 7E-1 8e+1 0x10 9",
      "1e 3",
      "1e+ 3",
      "1e999 2",
      "-1e999 2",
      "1e-400 2",
      "nan 1",
      "inf 1",
      "- 1",
      "+-1 2",
      "--1 2",
      "1.2.3 4",
      "1e5x 2",
      ".e1 2",
      "0e5 5. e3",
      "-.5 +.5e1 1.e2",
      "\t2\v3\f4\r5\n6",
      "12345678901234567890123 0.000000000000000000000000000001 -99999999999.9999995",
      "   ",
      "",
      "7 2147483647 -2147483648 2147483648",
      "7 -2147483649 1",
      "7 99999999999999999999 1",
      "7 9223372036854775808 1",
      "7 -9223372036854775809 1",
      "7 00 0012 -0 +8 12.5",
      "7 1e3 5",
  };
  for (const char* line : lines) {
    EXPECT_EQ(compareWithStream(line, "d"), "") << '"' << line << '"';
    EXPECT_EQ(compareWithStream(line, "di"), "") << '"' << line << '"';
  }
}

TEST(NumberCursor, RandomLinesReadAsTheStreamReadsThem) {
  // Lines drawn from the characters numbers are made of, white space and a
  // few letters, read as doubles only and as doubles and integers in turn.
  const char alphabet[] = "0123456789.+-eE \t\rx9 1 5";
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int failures = 0;
  for (int i = 0; i < 40000 && failures < 5; ++i) {
    std::string line(next() % 24, ' ');
    for (char& c : line) c = alphabet[next() % (sizeof(alphabet) - 1)];
    const char* kinds = i % 2 ? "d" : "ddi";
    const std::string difference = compareWithStream(line, kinds);
    if (!difference.empty()) {
      ++failures;
      ADD_FAILURE() << '"' << line << "\" as " << kinds << ": " << difference;
    }
  }
}
