#pragma once
// Conversions between wide strings, UTF-8 and std::filesystem::path that never
// depend on the C locale (the process may run with LANG unset).
#include <filesystem>
#include <string>

namespace ql::common {

// Wide (UTF-32 on this platform) to UTF-8. Invalid code points become U+FFFD.
std::string wideToUtf8(const std::wstring& text);
// UTF-8 to wide. Malformed sequences become U+FFFD.
std::wstring utf8ToWide(const std::string& text);
// UTF-8 to wide, strictly: throws std::range_error (naming the fault) at the
// first malformed, overlong or surrogate sequence.
std::wstring utf8ToWideStrict(const std::string& text);
// UTF-16 (as the original platform's wide strings) to UTF-8 and back.
std::string utf16ToUtf8(const std::u16string& text);
std::u16string utf8ToUtf16(const std::string& text);

// A path built from UTF-8 bytes; backslashes are taken as separators so stored
// paths written with either separator open the same file.
std::filesystem::path pathFromUtf8(const std::string& utf8);
std::filesystem::path pathFromWide(const std::wstring& wide);
std::string pathToUtf8(const std::filesystem::path& path);
std::wstring pathToWide(const std::filesystem::path& path);

// Replaces every backslash by a slash.
std::string normalizeSeparators(std::string text);

}  // namespace ql::common
