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

TEST(NumberCursor, PlainDecimalsOfEveryLengthReadAsTheStreamReadsThem) {
  // Decimals without an exponent, the tables' own form: 1 to 20 digits with
  // the point anywhere (or none), signs, leading zeros, and values around
  // 2^53, where a shortcut through integer arithmetic would stop being exact.
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  const auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::string line;
  for (int i = 0; i < 60000; ++i) {
    std::string digits = i % 4 == 0 ? std::to_string(9007199254740992ull - 3 + next() % 7) : std::string();
    const std::size_t length = digits.empty() ? 1 + next() % 20 : digits.size();
    while (digits.size() < length) digits += static_cast<char>('0' + next() % 10);
    if (next() % 8 == 0) digits.insert(0, std::string(1 + next() % 3, '0'));
    const std::size_t point = next() % (digits.size() + 2);
    if (point <= digits.size()) digits.insert(point, ".");
    const char* sign = next() % 3 == 0 ? "-" : next() % 5 == 0 ? "+"
                                                               : "";
    line += sign + digits + ' ';
  }
  std::istringstream stream(line);
  stream.imbue(std::locale::classic());
  NumberCursor cursor(line);
  int count = 0, differences = 0;
  for (double expected = 0, got = 0; stream >> expected; ++count) {
    if (!cursor.read(got) || std::memcmp(&expected, &got, sizeof got) != 0) ++differences;
  }
  EXPECT_EQ(count, 60000);
  EXPECT_EQ(differences, 0);
}
