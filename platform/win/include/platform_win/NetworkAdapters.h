#pragma once
// The machine's network adapters, in the role of the adapter list of the IP
// helper: name, description, type and hardware address of each adapter, in
// interface-index order. Answered from /sys/class/net, read anew at each
// call; tests and other hosts can inject their own list.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform_win_export.h"

namespace ql::platform::win {

// Adapter types of the IP helper's list.
inline constexpr int kAdapterTypeOther = 1;
inline constexpr int kAdapterTypeEthernet = 6;
inline constexpr int kAdapterTypeLoopback = 24;
inline constexpr int kAdapterTypeWireless = 71;

struct NetworkAdapter {
  std::string name;         // interface name ("eth0")
  std::string description;  // where the device sits: "PCI …", "USB …", "virtual …", "Bluetooth …"
  int type = kAdapterTypeOther;
  std::vector<std::uint8_t> address;  // hardware address bytes, empty when none
};

using NetworkAdapterSource = std::function<std::vector<NetworkAdapter>()>;

// The adapters of the machine (or of the injected source).
PLATFORM_WIN_EXPORT std::vector<NetworkAdapter> GetAdaptersInfo();

// Replaces the source; an empty function restores the reader of /sys/class/net.
PLATFORM_WIN_EXPORT void setNetworkAdapterSource(NetworkAdapterSource source);

// The adapters of a sysfs network-class folder: one entry (normally a link
// into the device tree) per interface, holding "type" (the ARP hardware
// type), "address" ("aa:bb:…"), "ifindex" and, for a wireless device, a
// "wireless" or "phy80211" entry. ARP type 1 is Ethernet (type 6) unless the
// device is wireless (type 71); ARP type 772 is the loopback (type 24);
// anything else is type 1. The description says where the device sits: under
// devices/virtual "virtual", below a USB bus "USB", a Bluetooth device
// "Bluetooth", on a PCI bus "PCI", else "platform"; followed by the kind and
// the interface name, as "PCI Ethernet adapter eth0". An all-zero address
// counts as none.
PLATFORM_WIN_EXPORT std::vector<NetworkAdapter> readSysClassNet(const std::filesystem::path& classNetDir);

}  // namespace ql::platform::win
