/*
 * Converts UTF-16 text to a multi-byte code page in two steps: the units first become UTF-8, which
 * is already the result for page 65001 and is the input to iconv for the other pages.
 * WideCharToMultiByte checks its arguments, resolves page 0 through GetACP, converts the whole
 * text even for a size query, and copies it out only when it fits. The error code is kept per
 * thread, while the injected page source is shared by the process under a mutex.
 */
#include "platform_win/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "common/ProductSettings.h"
#include "common/Utf8Path.h"

namespace ql::platform::win {
namespace {

// Also reset to ERROR_SUCCESS by a conversion or size query that succeeds.
thread_local std::uint32_t t_lastError = ERROR_SUCCESS;

std::mutex g_acpSourceMutex;
std::function<unsigned int()> g_acpSource;

int fail(std::uint32_t error) {
  t_lastError = error;
  return 0;
}

// glibc names of the multi-byte code pages; UTF-8 is converted without iconv.
const char* iconvName(unsigned int codePage) {
  switch (codePage) {
    case CP_GBK: return "CP936";
    case CP_EUC_KR: return "EUC-KR";
    case CP_GB18030: return "GB18030";
    default: return nullptr;
  }
}

bool isConvertible(unsigned int codePage) { return codePage == CP_UTF8 || iconvName(codePage) != nullptr; }

// Length of the UTF-8 sequence led by b; the input comes from our own encoder,
// so it is well formed.
std::size_t sequenceLength(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// UTF-8 to a multi-byte code page; characters the page lacks become
// defaultChar. nullopt when iconv cannot serve the page at all.
std::optional<std::string> encode(const char* name, const std::string& utf8, char defaultChar, bool& usedDefault) {
  iconv_t cd = iconv_open(name, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buffer[512];
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  bool ok = true;
  while (inLeft > 0) {
    char* o = buffer;
    std::size_t oLeft = sizeof buffer;
    const std::size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (r != static_cast<std::size_t>(-1)) continue;
    // The buffer is full: its bytes are already in out and iconv has advanced in and inLeft, so
    // the next round resumes there.
    if (errno == E2BIG) continue;
    if (errno == EILSEQ || errno == EINVAL) {
      // Skips the whole character, so one default character replaces it however long it is: a
      // surrogate pair is one 4-byte sequence and yields a single '?'.
      const std::size_t n = std::min(sequenceLength(static_cast<unsigned char>(*in)), inLeft);
      in += n;
      inLeft -= n;
      out.push_back(defaultChar);
      usedDefault = true;
      continue;
    }
    ok = false;
    break;
  }
  char* o = buffer;
  std::size_t oLeft = sizeof buffer;
  iconv(cd, nullptr, nullptr, &o, &oLeft);  // end any shift state
  out.append(buffer, static_cast<std::size_t>(o - buffer));
  iconv_close(cd);
  if (!ok) return std::nullopt;
  return out;
}

unsigned int codePageFromSetting() {
  const std::string text = common::productSetting(common::settings::kSystemCodePage);
  char* end = nullptr;
  const unsigned long value = std::strtoul(text.c_str(), &end, 10);
  // Empty text, trailing characters and values above 65535 fall back to UTF-8: "936" is accepted,
  // "936x" is not. A setting of 0 falls back below, so GetACP never answers 0.
  if (end == text.c_str() || *end != '\0' || value > 0xFFFFu) return CP_UTF8;
  const auto page = static_cast<unsigned int>(value);
  return isConvertible(page) ? page : CP_UTF8;
}

}  // namespace

unsigned int GetACP() {
  std::function<unsigned int()> source;
  {
    std::lock_guard<std::mutex> lock(g_acpSourceMutex);
    // Copied so that the source runs without the lock; it may then replace itself without a
    // deadlock.
    source = g_acpSource;
  }
  if (source) {
    const unsigned int page = source();
    return isConvertible(page) ? page : CP_UTF8;
  }
  return codePageFromSetting();
}

void setAnsiCodePageSource(std::function<unsigned int()> source) {
  std::lock_guard<std::mutex> lock(g_acpSourceMutex);
  g_acpSource = std::move(source);
}

bool IsValidCodePage(unsigned int codePage) { return codePage == CP_ACP || isConvertible(codePage); }

std::uint32_t GetLastError() { return t_lastError; }

int WideCharToMultiByte(unsigned int codePage, std::uint32_t dwFlags, const char16_t* lpWideCharStr,
                        int cchWideChar, char* lpMultiByteStr, int cbMultiByte, const char* lpDefaultChar,
                        bool* lpUsedDefaultChar) {
  if (lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
      (cbMultiByte > 0 && lpMultiByteStr == nullptr))
    return fail(ERROR_INVALID_PARAMETER);
  if (dwFlags != 0) return fail(ERROR_INVALID_FLAGS);
  const unsigned int page = codePage == CP_ACP ? GetACP() : codePage;
  if (!isConvertible(page)) return fail(ERROR_INVALID_PARAMETER);
  // Tests the resolved page, so CP_ACP with a default character fails too while the ANSI page is
  // UTF-8.
  if (page == CP_UTF8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr))
    return fail(ERROR_INVALID_PARAMETER);

  std::size_t units = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[units] != 0) ++units;
    ++units;  // the terminating zero is converted too
  } else {
    // An explicit count adds no terminator: "ab" with 2 gives 2 bytes, with -1 it gives 3.
    units = static_cast<std::size_t>(cchWideChar);
  }
  const std::string utf8 = common::utf16ToUtf8(std::u16string(lpWideCharStr, units));

  std::string bytes;
  bool usedDefault = false;
  if (page == CP_UTF8) {
    bytes = utf8;
  } else {
    auto encoded = encode(iconvName(page), utf8, lpDefaultChar ? *lpDefaultChar : '?', usedDefault);
    if (!encoded) return fail(ERROR_INVALID_PARAMETER);
    bytes = std::move(*encoded);
  }
  // Set before the size checks, so a size query or a too small buffer reports it as well.
  if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault;
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return fail(ERROR_INVALID_PARAMETER);
  const int needed = static_cast<int>(bytes.size());
  if (cbMultiByte == 0) {
    t_lastError = ERROR_SUCCESS;
    return needed;
  }
  // Nothing is written when the text does not fit; there is no partial result.
  if (needed > cbMultiByte) return fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(lpMultiByteStr, bytes.data(), bytes.size());
  t_lastError = ERROR_SUCCESS;
  return needed;
}

}  // namespace ql::platform::win
