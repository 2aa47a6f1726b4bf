/*
 * Checks how the seven-entry header table is read from its setting, both built in and overridden
 * through the environment. The tests point the settings file at a path that does not exist, so a
 * product.conf on the machine cannot influence the result, and they reload the cache before and
 * after.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/ProductSettings.h"

using namespace ql::common;

namespace {

using Table = std::array<std::int32_t, 7>;
const Table kBuiltin{0x9E, 0xB3, 0xC5, 0xD7, 0xA1, 0xF2, 0x8C};

// Runs with the environment override set to `value` (and no settings file),
// then removes it again.
Table tableWithEnvironment(const char* value) {
  ::setenv("QLX_SETTINGS_FILE", "/nonexistent/ql_common_header_table.conf", 1);
  reloadProductSettingsFile();
  ::setenv(productSettingEnvName(settings::kQlxslamHeaderTable.key).c_str(), value, 1);
  // The result is kept in a local so that the environment is restored before the caller's check
  // can fail.
  const Table t = qlxslamHeaderTable();
  ::unsetenv(productSettingEnvName(settings::kQlxslamHeaderTable.key).c_str());
  ::unsetenv("QLX_SETTINGS_FILE");
  reloadProductSettingsFile();
  return t;
}

}  // namespace

TEST(HeaderTableSetting, BuiltinTableHasSevenEntriesThatNeverScrambleAsciiToLineFeed) {
  ::unsetenv(productSettingEnvName(settings::kQlxslamHeaderTable.key).c_str());
  ::setenv("QLX_SETTINGS_FILE", "/nonexistent/ql_common_header_table.conf", 1);
  reloadProductSettingsFile();
  const Table t = qlxslamHeaderTable();
  ::unsetenv("QLX_SETTINGS_FILE");
  reloadProductSettingsFile();
  EXPECT_EQ(t, kBuiltin);
  EXPECT_EQ(productSettingEnvName(settings::kQlxslamHeaderTable.key), "QLX_QLXSLAM_HEADER_TABLE");
  for (std::int32_t entry : t) {
    for (int ascii = 0; ascii < 0x80; ++ascii) {
      // An entry could turn an ASCII byte into a line feed only if its low byte were below 0x80.
      // The built-in entries all have the top bit set, and XOR with ASCII leaves that bit in
      // place.
      ASSERT_NE(ascii ^ (entry & 0xFF), 0x0A) << "entry " << entry << " byte " << ascii;
    }
  }
}

TEST(HeaderTableSetting, OverrideParsesSevenIntegersOrFallsBackToBuiltin) {
  struct Case {
    const char* text;
    Table expected;
  };
  // In the second row -1 and 4294967295 both give -1, as they share one 32-bit pattern. A single
  // bad entry discards the whole override; the valid ones are not merged with the built-in table.
  const Case cases[] = {
      {"1,2,3,4,5,6,7", {1, 2, 3, 4, 5, 6, 7}},
      {"0x10 0x20, 0x30 48 -1 4294967295 0x7FFFFFFF", {0x10, 0x20, 0x30, 48, -1, -1, 0x7FFFFFFF}},
      {"-2147483648,0,0,0,0,0,0", {INT32_MIN, 0, 0, 0, 0, 0, 0}},
      {"1,2,3,4,5,6", kBuiltin},             // six entries
      {"1,2,3,4,5,6,7,8", kBuiltin},         // eight entries
      {"1,2,3,4,5,6,x", kBuiltin},           // not a number
      {"1,2,3,4,5,6,4294967296", kBuiltin},  // does not fit in 32 bits
      {"1,2,3,4,5,6,-2147483649", kBuiltin},
      {"", kBuiltin},
  };
  for (const auto& c : cases) EXPECT_EQ(tableWithEnvironment(c.text), c.expected) << c.text;
}
