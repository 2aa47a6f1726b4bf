#pragma once
// Global memory status and the process working set, shaped like the Windows
// calls and answered from the kernel's /proc/meminfo and /proc/self/status.
// The texts read can be replaced (tests, other hosts).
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

// Memory counters of one process (sizes in bytes).
struct PROCESS_MEMORY_COUNTERS {
  std::uint32_t cb = sizeof(PROCESS_MEMORY_COUNTERS);
  std::uint32_t PageFaultCount = 0;
  std::uint64_t PeakWorkingSetSize = 0;  // VmHWM
  std::uint64_t WorkingSetSize = 0;      // VmRSS
  std::uint64_t QuotaPeakPagedPoolUsage = 0;
  std::uint64_t QuotaPagedPoolUsage = 0;
  std::uint64_t QuotaPeakNonPagedPoolUsage = 0;
  std::uint64_t QuotaNonPagedPoolUsage = 0;
  std::uint64_t PagefileUsage = 0;  // VmSwap
  std::uint64_t PeakPagefileUsage = 0;
};

using ProcessHandle = void*;

// Pseudo handle of the calling process; the only handle the query accepts.
PLATFORM_WIN_EXPORT ProcessHandle GetCurrentProcess();

// Fills the counters of the calling process from its status text. False
// (counters untouched) for another handle, a null pointer, a size below the
// structure's, or a text without a VmRSS line.
PLATFORM_WIN_EXPORT bool K32GetProcessMemoryInfo(ProcessHandle process,
                                                 PROCESS_MEMORY_COUNTERS* counters,
                                                 std::uint32_t cb);

// Replaces the reader of /proc/self/status; an empty function restores it. The
// source returns the whole text, or an empty text when it cannot be read.
PLATFORM_WIN_EXPORT void setProcessStatusSource(std::function<std::string()> source);

// Parses status text ("VmRSS:   value kB" lines) into the counters; the same
// rules as K32GetProcessMemoryInfo.
PLATFORM_WIN_EXPORT bool parseProcessStatus(const std::string& text,
                                            PROCESS_MEMORY_COUNTERS* counters);

}  // namespace ql::platform::win
