#pragma once
// Code-page conversion shaped like the Windows calls that the libraries make.
// Text is UTF-16; the multi-byte side is one of the code pages below, converted
// through glibc's iconv. The "system ANSI code page" (code page 0) is UTF-8 on
// this platform unless the product setting "system_code_page" names another.
#include <cstdint>
#include <functional>

#include "platform_win_export.h"

namespace ql::platform::win {

inline constexpr unsigned int CP_ACP = 0;
inline constexpr unsigned int CP_GBK = 936;        // simplified Chinese (GBK)
inline constexpr unsigned int CP_EUC_KR = 51949;   // Korean (EUC-KR)
inline constexpr unsigned int CP_GB18030 = 54936;  // simplified Chinese (GB 18030)
inline constexpr unsigned int CP_UTF8 = 65001;

// Error codes kept for GetLastError, with their Windows values.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::uint32_t ERROR_INVALID_FLAGS = 1004;

// The code page that stands for CP_ACP: the injected source when one is set,
// else the product setting (65001 when the setting is not a supported page).
PLATFORM_WIN_EXPORT unsigned int GetACP();

// Replaces the answer of GetACP (tests, programs that emulate another locale);
// an empty function restores the product setting.
PLATFORM_WIN_EXPORT void setAnsiCodePageSource(std::function<unsigned int()> source);

// True for the code pages this stand-in converts (CP_ACP included).
PLATFORM_WIN_EXPORT bool IsValidCodePage(unsigned int codePage);

// Error of the last failed call on this thread.
PLATFORM_WIN_EXPORT std::uint32_t GetLastError();

// Converts cchWideChar UTF-16 units (-1: up to and including the terminating
// zero) into codePage. With cbMultiByte 0 returns the bytes needed; otherwise
// fills lpMultiByteStr and returns the bytes written, or 0 when the buffer is
// too small. Characters the code page lacks become the default character ('?'
// unless lpDefaultChar gives one) and set *lpUsedDefaultChar; for UTF-8 both
// must be null and unpaired surrogates become U+FFFD. dwFlags must be 0.
// Returns 0 on failure with GetLastError set.
PLATFORM_WIN_EXPORT int WideCharToMultiByte(unsigned int codePage, std::uint32_t dwFlags,
                                            const char16_t* lpWideCharStr, int cchWideChar,
                                            char* lpMultiByteStr, int cbMultiByte,
                                            const char* lpDefaultChar, bool* lpUsedDefaultChar);

}  // namespace ql::platform::win
