/*
 * Converts text between UTF-8, UTF-16 and wide strings, and builds filesystem paths from it.
 * Encoding goes through appendUtf8 and decoding through one decodeUtf8 template, which hands code
 * points to a sink and malformed input to a fault handler. The lenient converters ignore faults
 * and keep the replacement characters, while utf8ToWideStrict throws at the first fault.
 */
#include "common/Utf8Path.h"

#include <algorithm>
#include <stdexcept>

namespace ql::common {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Appends one code point as one to four bytes. A surrogate or a value above 0x10FFFF has no valid
// UTF-8 form and is replaced first. For example, U+00E9 takes the two-byte branch and gives C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

enum class Utf8Fault { none,
                       lead_byte,
                       truncated,
                       continuation,
                       code_point };

const char* describe(Utf8Fault fault) {
  switch (fault) {
    case Utf8Fault::lead_byte: return "invalid UTF-8 lead byte";
    case Utf8Fault::truncated: return "truncated UTF-8 sequence";
    case Utf8Fault::continuation: return "invalid UTF-8 continuation";
    default: return "invalid code point";
  }
}

// Decodes UTF-8 into code points. Each malformed or overlong sequence goes to
// fault(kind), then yields one replacement character, and decoding resumes
// at the next byte.
template <typename Sink, typename Fault>
void decodeUtf8(const std::string& text, Sink sink, Fault fault) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    int extra = 0;
    char32_t cp = 0;
    // The smallest value that needs this sequence length; a smaller result means an overlong form.
    char32_t minimum = 0;
    if (c < 0x80) {
      sink(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
      minimum = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
      minimum = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
      minimum = 0x10000;
    } else {
      fault(Utf8Fault::lead_byte);
      sink(kReplacement);
      ++i;
      continue;
    }
    // The last byte needed is at i + extra, so that index must lie inside the text. For E4 B8
    // alone, 0 + 2 < 2 is false and the sequence is truncated.
    Utf8Fault problem = i + static_cast<std::size_t>(extra) < n ? Utf8Fault::none : Utf8Fault::truncated;
    for (int k = 1; problem == Utf8Fault::none && k <= extra; ++k) {
      const unsigned char cc = s[i + k];
      if ((cc & 0xC0) != 0x80)
        problem = Utf8Fault::continuation;
      else
        cp = (cp << 6) | (cc & 0x3F);
    }
    // C0 AF shows the need for the minimum: its bits give 0x2F, below 0x80, so it is refused
    // instead of passing as '/'.
    if (problem == Utf8Fault::none && (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
      problem = Utf8Fault::code_point;
    if (problem != Utf8Fault::none) {
      fault(problem);
      sink(kReplacement);
      // Only the lead byte is skipped. Continuation bytes left behind then fail as lead bytes, so
      // a truncated E4 B8 yields two replacement characters.
      ++i;
      continue;
    }
    sink(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
}

template <typename Sink>
void decodeUtf8(const std::string& text, Sink sink) {
  decodeUtf8(text, sink, [](Utf8Fault) {});
}

}  // namespace

std::string wideToUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  // Each wchar_t is taken as a whole code point, which fits the 32-bit wchar_t of Linux; surrogate
  // pairs are not joined here.
  for (wchar_t wc : text) appendUtf8(out, static_cast<char32_t>(wc));
  return out;
}

std::wstring utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  decodeUtf8(text, [&out](char32_t cp) { out.push_back(static_cast<wchar_t>(cp)); });
  return out;
}

std::wstring utf8ToWideStrict(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  // The fault handler throws before the sink receives a replacement character, so no partly
  // decoded string is returned.
  decodeUtf8(
      text, [&out](char32_t cp) { out.push_back(static_cast<wchar_t>(cp)); },
      [](Utf8Fault fault) { throw std::range_error(describe(fault)); });
  return out;
}

std::string utf16ToUtf8(const std::u16string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. An
      // unpaired half skips this step and becomes a replacement character in appendUtf8.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    appendUtf8(out, cp);
  }
  return out;
}

std::u16string utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  decodeUtf8(text, [&out](char32_t cp) {
    if (cp >= 0x10000) {
      // The reverse split: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D and lower bits
      // 0x200 give D83D DE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  });
  return out;
}

// Every backslash becomes a slash, so a path built through pathFromUtf8 cannot name a file with a
// backslash in its name.
std::string normalizeSeparators(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::filesystem::path pathFromUtf8(const std::string& utf8) {
  // On Linux a path is a byte string: the UTF-8 bytes are used as they are.
  return std::filesystem::path(normalizeSeparators(utf8));
}

std::filesystem::path pathFromWide(const std::wstring& wide) { return pathFromUtf8(wideToUtf8(wide)); }

std::string pathToUtf8(const std::filesystem::path& path) { return path.string(); }

// Decoding is lenient, so a path whose bytes are not valid UTF-8 does not survive a round trip
// through the wide form.
std::wstring pathToWide(const std::filesystem::path& path) { return utf8ToWide(path.string()); }

}  // namespace ql::common
