/*
 * Checks two memory queries, one for the whole machine and one for this process. For each, the
 * parser is tested on fixed texts in the format of `/proc/meminfo` or `/proc/self/status`, and the
 * full call is tested with an injected source and against a separate reading of the real file.
 * Sources are process-wide, so guard objects restore the default at the end of a test.
 */
#include "platform_win/Memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace win = ql::platform::win;

namespace {

// Restores the default source even when a failed ASSERT leaves the test early.
struct MemInfoSourceGuard {
  ~MemInfoSourceGuard() { win::setMemInfoSource({}); }
};

}  // namespace

TEST(MemoryStatus, ParsesMemInfoCases) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::uint64_t total;
    std::uint64_t avail;
  };
  // Values in kB become bytes: 600 kB gives 614400. Without a `MemAvailable` line the figure is
  // estimated as free plus buffers plus cached, here 100 + 50 + 250 = 400 kB, or 409600 bytes.
  const Case cases[] = {
      {"available line", "MemTotal:  1000 kB\nMemFree:  100 kB\nMemAvailable:  600 kB\n", true,
       1024000, 614400},
      {"old kernel estimate", "MemTotal: 1000 kB\nMemFree: 100 kB\nBuffers: 50 kB\nCached: 250 kB\n",
       true, 1024000, 409600},
      {"CR LF lines", "MemTotal: 2000 kB\r\nMemAvailable: 1000 kB\r\n", true, 2048000, 1024000},
      {"no total", "MemFree: 100 kB\nMemAvailable: 50 kB\n", false, 0, 0},
      {"empty text", "", false, 0, 0},
      {"garbage", "MemTotal: lots\n", false, 0, 0},
  };
  for (const auto& c : cases) {
    win::MEMORYSTATUSEX status;
    // A marker value: a failed parse must leave the field as it was.
    status.ullAvailPhys = 7;
    EXPECT_EQ(win::parseMemInfo(c.text, &status), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(status.ullTotalPhys, c.total) << c.name;
      EXPECT_EQ(status.ullAvailPhys, c.avail) << c.name;
      // The load is the used share in whole percent; the first case gives (1024000 - 614400) * 100
      // / 1024000 = 40.
      EXPECT_EQ(status.dwMemoryLoad, (c.total - c.avail) * 100 / c.total) << c.name;
    } else {
      EXPECT_EQ(status.ullAvailPhys, 7u) << c.name;
    }
  }
}

TEST(MemoryStatus, InjectedSourceIsUsedAndRestored) {
  MemInfoSourceGuard guard;
  win::setMemInfoSource([] { return std::string("MemTotal: 4 kB\nMemAvailable: 3 kB\n"); });
  win::MEMORYSTATUSEX status;
  ASSERT_TRUE(win::GlobalMemoryStatusEx(&status));
  EXPECT_EQ(status.ullAvailPhys, 3072u);
  // One of 4 kB is in use, hence 25 percent.
  EXPECT_EQ(status.dwMemoryLoad, 25u);

  win::setMemInfoSource([] { return std::string(); });
  EXPECT_FALSE(win::GlobalMemoryStatusEx(&status));

  win::setMemInfoSource({});
  ASSERT_TRUE(win::GlobalMemoryStatusEx(&status));
  // More than the 3 kB of the injected text, so the figure must come from the real machine.
  EXPECT_GT(status.ullTotalPhys, 3072u);
}

TEST(MemoryStatus, AvailableMatchesProcMemInfo) {
  // Independent reading of the kernel's figure.
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kb = 0;
  std::uint64_t expected = 0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    // The key keeps its colon because the stream splits at white space only.
    fields >> key >> kb;
    if (key == "MemAvailable:")
      expected = kb * 1024;
  }
  ASSERT_GT(expected, 0u);
  win::MEMORYSTATUSEX status;
  ASSERT_TRUE(win::GlobalMemoryStatusEx(&status));
  // Free memory changes between the two readings, so they are compared within 5 percent and not
  // for equality.
  const double ratio = static_cast<double>(status.ullAvailPhys) / static_cast<double>(expected);
  EXPECT_NEAR(ratio, 1.0, 0.05);
}

namespace {

struct StatusSourceGuard {
  ~StatusSourceGuard() { win::setProcessStatusSource({}); }
};

// Returns the resident size in bytes, or 0 if there is no such line. `substr(6)` cuts off the
// "VmRSS:" label; `stoull` skips the blanks before the number and stops at the unit.
std::uint64_t vmRssBytesReadDirectly() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace

TEST(ProcessMemory, ParsesStatusCases) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::uint64_t workingSet;
    std::uint64_t peak;
  };
  // The peak is never below the working set: where its line is absent or smaller, as with 5 kB
  // against 10 kB, the working set is used for both. A text without a usable `VmRSS` line fails.
  const Case cases[] = {
      {"rss and peak", "Name:\tx\nVmHWM:\t  300 kB\nVmRSS:\t  200 kB\n", true, 204800, 307200},
      {"no peak line", "VmRSS: 10 kB\n", true, 10240, 10240},
      {"peak below rss", "VmHWM: 5 kB\nVmRSS: 10 kB\n", true, 10240, 10240},
      {"no rss line", "VmHWM: 5 kB\nVmSize: 10 kB\n", false, 0, 0},
      {"rss not a number", "VmRSS: lots\n", false, 0, 0},
      {"empty text", "", false, 0, 0},
  };
  for (const auto& c : cases) {
    win::PROCESS_MEMORY_COUNTERS counters;
    counters.WorkingSetSize = 7;
    EXPECT_EQ(win::parseProcessStatus(c.text, &counters), c.ok) << c.name;
    EXPECT_EQ(counters.WorkingSetSize, c.ok ? c.workingSet : 7u) << c.name;
    if (c.ok)
      EXPECT_EQ(counters.PeakWorkingSetSize, c.peak) << c.name;
  }
}

TEST(ProcessMemory, WorkingSetMatchesVmRss) {
  win::PROCESS_MEMORY_COUNTERS counters;
  ASSERT_TRUE(
      win::K32GetProcessMemoryInfo(win::GetCurrentProcess(), &counters, sizeof(counters)));
  const std::uint64_t expected = vmRssBytesReadDirectly();
  ASSERT_GT(expected, 0u);
  const double ratio = static_cast<double>(counters.WorkingSetSize) / static_cast<double>(expected);
  EXPECT_NEAR(ratio, 1.0, 0.05);
  // Holds even though the two figures come from a live process, because the parser raises a lower
  // peak to the working set.
  EXPECT_GE(counters.PeakWorkingSetSize, counters.WorkingSetSize);
}

TEST(ProcessMemory, RejectsBadArgumentsAndFailedSource) {
  StatusSourceGuard guard;
  win::PROCESS_MEMORY_COUNTERS counters;
  int other = 0;
  // A handle other than the current process's is refused, as are a null result pointer and a size
  // of 8, too small for the structure.
  EXPECT_FALSE(win::K32GetProcessMemoryInfo(&other, &counters, sizeof(counters)));
  EXPECT_FALSE(win::K32GetProcessMemoryInfo(win::GetCurrentProcess(), nullptr, sizeof(counters)));
  EXPECT_FALSE(win::K32GetProcessMemoryInfo(win::GetCurrentProcess(), &counters, 8));

  win::setProcessStatusSource([] { return std::string("VmRSS: 4 kB\n"); });
  ASSERT_TRUE(
      win::K32GetProcessMemoryInfo(win::GetCurrentProcess(), &counters, sizeof(counters)));
  EXPECT_EQ(counters.WorkingSetSize, 4096u);
  // An empty text stands for a source that could not be read, and the call reports failure.
  win::setProcessStatusSource([] { return std::string(); });
  EXPECT_FALSE(
      win::K32GetProcessMemoryInfo(win::GetCurrentProcess(), &counters, sizeof(counters)));
}
