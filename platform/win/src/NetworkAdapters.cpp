/*
 * Lists the network adapters with name, type, description and hardware address, from a replaceable
 * source or from the network class directory in sysfs. Each entry is resolved to its place in the
 * device tree, classified by its hardware type and put in interface index order.
 */
#include "platform_win/NetworkAdapters.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

namespace ql::platform::win {
namespace {

struct AdapterListSource {
  std::mutex mutex;
  NetworkAdapterSource source;
};

AdapterListSource& adapterListSourceHolder() {
  static AdapterListSource instance;
  return instance;
}

// Returns an empty string when the file is missing or blank, which callers treat as "no value".
std::string firstWord(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  in >> text;
  return text;
}

// Turns "00:1a:2b:3c:4d:5e" into six bytes. Any part that is empty, longer than two characters or
// not hex makes the whole result empty, and so does an address of zeros only, such as that of the
// loopback interface.
std::vector<std::uint8_t> parseAddress(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::size_t i = 0;
  bool nonZero = false;
  while (i < text.size()) {
    const std::size_t colon = text.find(':', i);
    const std::string part = text.substr(i, colon == std::string::npos ? std::string::npos : colon - i);
    if (part.empty() || part.size() > 2) return {};
    char* end = nullptr;
    const unsigned long value = std::strtoul(part.c_str(), &end, 16);
    if (*end != '\0') return {};
    bytes.push_back(static_cast<std::uint8_t>(value));
    nonZero = nonZero || value != 0;
    if (colon == std::string::npos) break;
    i = colon + 1;
  }
  return nonZero ? bytes : std::vector<std::uint8_t>{};
}

// Where the device sits, from its resolved path in the device tree.
std::string placeOf(const std::string& devicePath, const std::string& uevent) {
  // The order of the tests decides: a USB adapter usually hangs off a PCI controller, so its path
  // holds both "/pci" and "/usb", and testing PCI first would hide the USB part.
  if (devicePath.find("/devices/virtual/") != std::string::npos) return "virtual";
  if (devicePath.find("/usb") != std::string::npos) return "USB";
  if (uevent.find("DEVTYPE=bluetooth") != std::string::npos || devicePath.find("/bluetooth/") != std::string::npos)
    return "Bluetooth";
  if (devicePath.find("/pci") != std::string::npos) return "PCI";
  return "platform";
}

std::string wholeFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<NetworkAdapter> readSysClassNet(const std::filesystem::path& classNetDir) {
  struct Found {
    long index;
    NetworkAdapter adapter;
  };
  std::vector<Found> found;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(classNetDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path entry = it->path();
    std::error_code resolveError;
    // The class directory holds links; the resolved path shows the bus that placeOf looks for. An
    // entry that cannot be resolved is skipped.
    const std::string devicePath = std::filesystem::canonical(entry, resolveError).generic_string();
    if (resolveError) continue;
    const std::string arpType = firstWord(entry / "type");
    // An entry without a type, such as a plain control file in the directory, is not an interface.
    if (arpType.empty()) continue;
    std::error_code probe;
    // Wireless interfaces also report hardware type 1, so these two entries tell them from wired
    // ones.
    const bool wireless = std::filesystem::exists(entry / "wireless", probe) ||
                          std::filesystem::exists(entry / "phy80211", probe);
    NetworkAdapter adapter;
    adapter.name = entry.filename().string();
    std::string kind = "adapter";
    // The values are the kernel's ARP hardware types: 1 is Ethernet, 772 is loopback. Others keep
    // the default type and the plain word "adapter".
    if (arpType == "1") {
      adapter.type = wireless ? kAdapterTypeWireless : kAdapterTypeEthernet;
      kind = wireless ? "wireless adapter" : "Ethernet adapter";
    } else if (arpType == "772") {
      adapter.type = kAdapterTypeLoopback;
      kind = "loopback adapter";
    }
    // Gives, for example, "PCI Ethernet adapter eth0".
    adapter.description = placeOf(devicePath, wholeFile(entry / "device" / "uevent") + wholeFile(entry / "uevent")) +
                          " " + kind + " " + adapter.name;
    adapter.address = parseAddress(firstWord(entry / "address"));
    const std::string index = firstWord(entry / "ifindex");
    // The index is compared as a number, so 10 sorts after 2; a missing one counts as 0 and comes
    // first.
    found.push_back({index.empty() ? 0 : std::strtol(index.c_str(), nullptr, 10), std::move(adapter)});
  }
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    // The name breaks ties because directory order is unspecified.
    return a.index != b.index ? a.index < b.index : a.adapter.name < b.adapter.name;
  });
  std::vector<NetworkAdapter> adapters;
  for (Found& f : found) adapters.push_back(std::move(f.adapter));
  return adapters;
}

std::vector<NetworkAdapter> GetAdaptersInfo() {
  NetworkAdapterSource injected;
  {
    std::lock_guard<std::mutex> lock(adapterListSourceHolder().mutex);
    // Copied so that the source runs outside the lock.
    injected = adapterListSourceHolder().source;
  }
  if (injected) return injected();
  return readSysClassNet("/sys/class/net");
}

void setNetworkAdapterSource(NetworkAdapterSource replacement) {
  std::lock_guard<std::mutex> lock(adapterListSourceHolder().mutex);
  adapterListSourceHolder().source = std::move(replacement);
}

}  // namespace ql::platform::win
