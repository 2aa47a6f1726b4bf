/*
 * Looks up product settings by key: an environment variable comes first, then the settings file,
 * then the built-in default. The file is read on the first lookup that needs it and kept in a map
 * guarded by g_fileMutex until reloadProductSettingsFile is called. The typed readers parse the
 * text found this way and fall back to the built-in text when it does not fit.
 */
#include "common/ProductSettings.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "common/CrLf.h"

namespace ql::common {
namespace {

std::mutex g_fileMutex;
bool g_fileLoaded = false;
std::map<std::string, std::string> g_fileValues;

std::string trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// The first variable that is set and not empty decides the path; a file missing there does not
// lead on to the next candidate. With none set there is no settings file.
std::string settingsFilePath() {
  if (const char* p = std::getenv("QLX_SETTINGS_FILE"); p && *p) return p;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return std::string(x) + "/QLXOrvikModel/product.conf";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.config/QLXOrvikModel/product.conf";
  return {};
}

// Reads "key=value" lines; blank lines and lines starting with '#' or ';' are
// ignored, as are section headers.
void loadFileLocked() {
  // The caller must hold g_fileMutex, which guards both the flag and the map.
  if (g_fileLoaded) return;
  // Set before reading, so a missing or unreadable file is not tried again on every lookup.
  g_fileLoaded = true;
  g_fileValues.clear();
  const std::string path = settingsFilePath();
  if (path.empty()) return;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (getLineNoCr(in, line)) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';' || t[0] == '[') continue;
    const auto eq = t.find('=');
    if (eq == std::string::npos) continue;
    // Only the first '=' separates, so a value may contain more of them. A repeated key keeps its
    // last value.
    g_fileValues[trim(t.substr(0, eq))] = trim(t.substr(eq + 1));
  }
}

}  // namespace

// Maps a key to its variable name: "a.b-c" becomes "QLX_A_B_C". Keys that differ only in case or
// in these separators share one variable.
std::string productSettingEnvName(const std::string& key) {
  std::string name = "QLX_";
  for (char c : key) {
    if (c == '.' || c == '-' || c == ' ')
      name.push_back('_');
    else
      name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return name;
}

std::string productSetting(const std::string& key, const std::string& builtin) {
  // The environment is read on each call, so a change there needs no reload. A variable that is
  // set but empty still wins.
  if (const char* v = std::getenv(productSettingEnvName(key).c_str()); v != nullptr) return v;
  std::lock_guard<std::mutex> lock(g_fileMutex);
  loadFileLocked();
  if (auto it = g_fileValues.find(key); it != g_fileValues.end()) return it->second;
  return builtin;
}

std::string productSetting(const ProductSetting& setting) { return productSetting(setting.key, setting.builtin); }

void reloadProductSettingsFile() {
  std::lock_guard<std::mutex> lock(g_fileMutex);
  // Only marks the cache as stale; the next lookup that reaches the file clears the map and reads
  // again.
  g_fileLoaded = false;
}

std::optional<std::vector<std::uint8_t>> parseByteList(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::string token;
  auto flush = [&]() -> bool {
    if (token.empty()) return true;
    char* end = nullptr;
    // Base 0 accepts prefixes, so "0x10" is 16 and "010" is 8.
    const long v = std::strtol(token.c_str(), &end, 0);
    if (end == token.c_str() || *end != '\0' || v < 0 || v > 255) return false;
    bytes.push_back(static_cast<std::uint8_t>(v));
    token.clear();
    return true;
  };
  for (char c : text) {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (!flush()) return std::nullopt;
    } else {
      token.push_back(c);
    }
  }
  // The last token has no separator after it and must be flushed here.
  if (!flush()) return std::nullopt;
  return bytes;
}

std::vector<std::uint8_t> scrambleKeyBytes() {
  auto bytes = parseByteList(productSetting(settings::kScrambleKey));
  // The built-in text must itself parse, because the result is dereferenced without another check.
  if (!bytes || bytes->size() != 2) bytes = parseByteList(settings::kScrambleKey.builtin);
  return *bytes;
}

std::string productFolderWord() {
  const std::string word = productSetting(settings::kProductFolder);
  // The explicit length of 3 keeps the NUL in the set of forbidden characters; a plain literal
  // would end before it.
  const bool plain = !word.empty() && word != "." && word != ".." && word.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
  return plain ? word : settings::kProductFolder.builtin;
}

namespace {

std::optional<std::array<std::int32_t, 7>> parseHeaderTable(const std::string& text) {
  std::array<std::int32_t, 7> table{};
  std::size_t count = 0;
  std::string token;
  auto flush = [&]() -> bool {
    if (token.empty()) return true;
    // strtoll reports overflow only through errno and does not reset it on success, so an old
    // value must be cleared first.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(token.c_str(), &end, 0);
    const bool whole = end != token.c_str() && *end == '\0' && errno == 0;
    token.clear();
    // The range covers signed and unsigned 32-bit notation. Both -1 and 4294967295 are stored as
    // -1, while an eighth entry is refused before it could be written.
    if (!whole || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX) || count == table.size()) return false;
    table[count++] = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return true;
  };
  for (char c : text) {
    if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
      if (!flush()) return std::nullopt;
    } else {
      token.push_back(c);
    }
  }
  if (!flush() || count != table.size()) return std::nullopt;
  return table;
}

}  // namespace

std::array<std::int32_t, 7> qlxslamHeaderTable() {
  auto table = parseHeaderTable(productSetting(settings::kQlxslamHeaderTable));
  if (!table) table = parseHeaderTable(settings::kQlxslamHeaderTable.builtin);
  return *table;
}

}  // namespace ql::common
