/*
 * Describes the display adapters of the machine as text lines, taken from a replaceable source or,
 * without one, from the PCI device directories in sysfs. Each device directory is filtered by its
 * class code, and its vendor and device numbers then become one description, in address order.
 */
#include "platform_win/DisplayAdapters.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <system_error>

namespace ql::platform::win {
namespace {

// A number of a sysfs file ("0x10de\n"); false when unreadable.
bool readHex(const std::filesystem::path& file, unsigned long& value) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return false;
  try {
    std::size_t used = 0;
    value = std::stoul(text, &used, 16);
    // The whole word has to be used up: "0x10de" parses all 6 characters, whereas "0x10dez" stops
    // after 6 of 7 and is refused.
    return used == text.size();
  } catch (const std::exception&) {
    return false;
  }
}

const char* vendorName(unsigned long vendor) {
  switch (vendor) {
    case 0x10de: return "NVIDIA";
    case 0x8086: return "Intel";
    case 0x1002: return "AMD";
    case 0x102b: return "Matrox";
    case 0x1a03: return "ASPEED";
    case 0x15ad: return "VMware";
    case 0x1234: return "QEMU";
    case 0x1af4: return "Red Hat VirtIO";
    case 0x1414: return "Microsoft";
    default: return "PCI";
  }
}

struct Source {
  std::mutex mutex;
  DisplayAdapterSource source;
};

Source& source() {
  static Source instance;
  return instance;
}

}  // namespace

std::vector<std::string> readPciDisplayAdapters(const std::filesystem::path& devicesDir) {
  std::error_code ec;
  std::vector<std::filesystem::path> devices;
  for (std::filesystem::directory_iterator it(devicesDir, ec), end; !ec && it != end; it.increment(ec))
    devices.push_back(it->path());
  // Addresses "dddd:bb:dd.f" in fixed-width hex: text order is address order.
  std::sort(devices.begin(), devices.end());
  std::vector<std::string> descriptions;
  for (const auto& device : devices) {
    unsigned long classCode = 0, vendor = 0, id = 0;
    // The class code holds base class, subclass and interface in one byte each, so 0x030000 >> 16
    // is 0x03, a display controller, while a network card with 0x020000 is skipped.
    if (!readHex(device / "class", classCode) || (classCode >> 16) != 0x03) continue;
    // A missing vendor or device file does not drop the adapter: the number stays 0 and the text
    // becomes "PCI display adapter 0000:0000".
    readHex(device / "vendor", vendor);
    readHex(device / "device", id);
    char numbers[16];
    // The masks limit both numbers to four digits, so the text is 9 characters and fits the buffer
    // with its terminator.
    std::snprintf(numbers, sizeof numbers, "%04lx:%04lx", vendor & 0xffff, id & 0xffff);
    descriptions.push_back(std::string(vendorName(vendor)) + " display adapter " + numbers);
  }
  return descriptions;
}

std::vector<std::string> EnumDisplayAdapterDescriptions() {
  DisplayAdapterSource injected;
  {
    std::lock_guard<std::mutex> lock(source().mutex);
    // The copy lets the source run without the lock held.
    injected = source().source;
  }
  if (injected) return injected();
  return readPciDisplayAdapters("/sys/bus/pci/devices");
}

void setDisplayAdapterSource(DisplayAdapterSource replacement) {
  std::lock_guard<std::mutex> lock(source().mutex);
  source().source = std::move(replacement);
}

}  // namespace ql::platform::win
