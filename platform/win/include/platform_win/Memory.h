#pragma once
// Global memory status shaped like the Windows call, answered from the
// kernel's /proc/meminfo. The text read can be replaced (tests, other hosts).
#include <cstdint>
#include <functional>
#include <string>

#include "platform_win_export.h"

namespace ql::platform::win {

struct MEMORYSTATUSEX {
  std::uint32_t dwLength = sizeof(MEMORYSTATUSEX);
  std::uint32_t dwMemoryLoad = 0;  // percent of physical memory in use
  std::uint64_t ullTotalPhys = 0;  // bytes
  std::uint64_t ullAvailPhys = 0;  // bytes
  std::uint64_t ullTotalPageFile = 0;
  std::uint64_t ullAvailPageFile = 0;
  std::uint64_t ullTotalVirtual = 0;
  std::uint64_t ullAvailVirtual = 0;
  std::uint64_t ullAvailExtendedVirtual = 0;
};

// Fills the status from the meminfo text. False (status untouched) when the
// text cannot be read or holds no total; a missing MemAvailable line (old
// kernels) is estimated as MemFree + Buffers + Cached.
PLATFORM_WIN_EXPORT bool GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

// Replaces the reader of /proc/meminfo; an empty function restores it. The
// source returns the whole text, or an empty text when it cannot be read.
PLATFORM_WIN_EXPORT void setMemInfoSource(std::function<std::string()> source);

// Parses meminfo text ("Key:   value kB" lines) into the status; the same
// rules as GlobalMemoryStatusEx.
PLATFORM_WIN_EXPORT bool parseMemInfo(const std::string& text, MEMORYSTATUSEX* status);

}  // namespace ql::platform::win
