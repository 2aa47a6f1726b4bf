/*
 * Fills Windows-style memory structures for the system and for the current process from the text
 * of two proc files. The text comes from a replaceable source or from the file, is split into a
 * map of byte values, and the two parse functions pick their keys from that map. They write to the
 * caller's structure only once the required key is found, so it stays unchanged on failure.
 */
#include "platform_win/Memory.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace ql::platform::win {
namespace {

// Guards both g_source and g_statusSource.
std::mutex g_memorySourceMutex;
std::function<std::string()> g_source;

std::function<std::string()> g_statusSource;

// An unreadable file gives empty text, which the parsers then reject because their required key is
// missing.
std::string readWholeFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text of a replaceable source, or of the file when none is set. The
// source is copied under the lock and called outside it.
std::string readThroughSource(const std::function<std::string()>& slot, const char* path) {
  std::function<std::string()> source;
  {
    std::lock_guard<std::mutex> lock(g_memorySourceMutex);
    // The slot arrives by reference so that it is first read here, under the lock; reading it at
    // the call would race with the setters.
    source = slot;
  }
  return source ? source() : readWholeFile(path);
}

// Values of the "Key: number [kB]" lines, in bytes.
std::map<std::string, std::uint64_t> parseLines(const std::string& text) {
  std::map<std::string, std::uint64_t> values;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
      continue;
    std::size_t first = line.find_first_not_of(" \t", colon + 1);
    if (first == std::string::npos)
      continue;
    std::uint64_t number = 0;
    const char* begin = line.data() + first;
    const char* stop = line.data() + line.size();
    // from_chars does not skip blanks, hence the search for the first other character above; ptr
    // is left just behind the digits, where the unit begins.
    auto [ptr, ec] = std::from_chars(begin, stop, number);
    if (ec != std::errc())
      continue;
    std::string unit(ptr, stop);
    const std::size_t unitStart = unit.find_first_not_of(" \t\r");
    unit = unitStart == std::string::npos ? std::string() : unit.substr(unitStart);
    while (!unit.empty() && (unit.back() == '\r' || unit.back() == ' '))
      unit.pop_back();
    std::uint64_t scale = 1;
    if (unit == "kB")
      scale = 1024;
    else if (!unit.empty())
      continue;
    // Dividing the limit instead of multiplying the number detects overflow before it can happen.
    if (number > UINT64_MAX / scale)
      continue;
    values[line.substr(0, colon)] = number * scale;
  }
  return values;
}

}  // namespace

bool parseMemInfo(const std::string& text, MEMORYSTATUSEX* status) {
  if (status == nullptr)
    return false;
  const auto values = parseLines(text);
  const auto total = values.find("MemTotal");
  // A zero total is refused as well, as the load below divides by it.
  if (total == values.end() || total->second == 0)
    return false;
  std::uint64_t available = 0;
  const auto avail = values.find("MemAvailable");
  if (avail != values.end()) {
    available = avail->second;
  } else {
    // Without MemAvailable the sum of free and cache memory serves as an estimate: 100 free, 20 in
    // buffers and 30 cached give 150. Missing keys add nothing.
    for (const char* key : {"MemFree", "Buffers", "Cached"}) {
      const auto it = values.find(key);
      if (it != values.end())
        available += it->second;
    }
  }
  // The estimate could exceed the total, and the unsigned subtraction below would then wrap
  // around.
  if (available > total->second)
    available = total->second;
  MEMORYSTATUSEX result;
  // The whole structure is replaced at the end, so the caller's length field has to be carried
  // over.
  result.dwLength = status->dwLength;
  result.ullTotalPhys = total->second;
  result.ullAvailPhys = available;
  // Percentage in use, rounded down: 8000 in total with 2000 available gives 6000 * 100 / 8000 =
  // 75.
  result.dwMemoryLoad =
      static_cast<std::uint32_t>((total->second - available) * 100 / total->second);
  const auto swapTotal = values.find("SwapTotal");
  const auto swapFree = values.find("SwapFree");
  // The page file figures are physical memory plus swap, so without swap they equal the physical
  // ones.
  result.ullTotalPageFile = total->second + (swapTotal != values.end() ? swapTotal->second : 0);
  result.ullAvailPageFile = available + (swapFree != values.end() ? swapFree->second : 0);
  // A 64-bit process: the whole user address space (47 bits) is virtual memory.
  result.ullTotalVirtual = std::uint64_t(1) << 47;
  result.ullAvailVirtual = result.ullTotalVirtual;
  *status = result;
  return true;
}

bool GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  return parseMemInfo(readThroughSource(g_source, "/proc/meminfo"), status);
}

void setMemInfoSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(g_memorySourceMutex);
  g_source = std::move(source);
}

bool parseProcessStatus(const std::string& text, PROCESS_MEMORY_COUNTERS* counters) {
  if (counters == nullptr)
    return false;
  const auto values = parseLines(text);
  const auto rss = values.find("VmRSS");
  if (rss == values.end())
    return false;
  PROCESS_MEMORY_COUNTERS result;
  result.cb = counters->cb;
  result.WorkingSetSize = rss->second;
  const auto hwm = values.find("VmHWM");
  // The peak is never reported below the current size, even if the text says so or has no VmHWM
  // line.
  result.PeakWorkingSetSize = hwm != values.end() ? std::max(hwm->second, rss->second) : rss->second;
  const auto swap = values.find("VmSwap");
  result.PagefileUsage = swap != values.end() ? swap->second : 0;
  // No peak is read for swap, so the current use stands in for it.
  result.PeakPagefileUsage = result.PagefileUsage;
  *counters = result;
  return true;
}

ProcessHandle GetCurrentProcess() {
  // The Windows pseudo handle of the current process is (HANDLE)-1.
  return reinterpret_cast<ProcessHandle>(~std::uintptr_t(0));
}

bool K32GetProcessMemoryInfo(ProcessHandle process, PROCESS_MEMORY_COUNTERS* counters,
                             std::uint32_t cb) {
  // Only the pseudo handle of the current process is accepted, and cb must cover the whole
  // structure because all of it is written.
  if (process != GetCurrentProcess() || counters == nullptr || cb < sizeof(PROCESS_MEMORY_COUNTERS))
    return false;
  return parseProcessStatus(readThroughSource(g_statusSource, "/proc/self/status"), counters);
}

void setProcessStatusSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(g_memorySourceMutex);
  g_statusSource = std::move(source);
}

}  // namespace ql::platform::win
