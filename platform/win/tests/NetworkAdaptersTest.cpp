/*
 * Checks how network adapters are read from a tree laid out like `/sys/class/net`, and that an
 * injected source can replace the machine's list. The fake tree has both device folders and links
 * to them, because an adapter's description depends on where its device sits. The second test ends
 * on the real machine and relies only on the loopback adapter being there.
 */
#include "platform_win/NetworkAdapters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ql_test/RecordingTestSupport.h"

namespace win = ql::platform::win;
namespace fs = std::filesystem;

namespace {

// One interface of a fake sysfs tree: the device folder at devicePath (below
// root/devices) and the class entry root/class/net/<name> linking to it.
void iface(const fs::path& root, const std::string& devicePath, const std::string& name, const std::string& arpType,
           const std::string& address, int index, bool wireless = false) {
  const fs::path dev = root / "devices" / devicePath / "net" / name;
  fs::create_directories(dev);
  std::ofstream(dev / "type") << arpType << "\n";
  std::ofstream(dev / "address") << address << "\n";
  std::ofstream(dev / "ifindex") << index << "\n";
  // The mere presence of this folder marks the adapter as wireless; its ARP type stays 1, the same
  // as for Ethernet.
  if (wireless) fs::create_directories(dev / "wireless");
  fs::create_directories(root / "class" / "net");
  // The target is relative to the folder holding the link, as in sysfs, so it resolves wherever
  // the temporary folder lies.
  fs::create_symlink(fs::relative(dev, root / "class" / "net"), root / "class" / "net" / name);
}

}  // namespace

TEST(NetworkAdapters, TypeDescriptionAndAddressFromTheDeviceTree) {
  test_support::TempDir dir("class_net");
  iface(dir.path, "virtual", "lo", "772", "00:00:00:00:00:00", 1);
  iface(dir.path, "pci0000:00/0000:00:1f.6", "eno1", "1", "3c:ec:ef:01:02:0a", 3);
  iface(dir.path, "pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0", "enx1", "1", "00:e0:4c:68:00:01", 2);
  iface(dir.path, "pci0000:00/0000:00:14.3", "wlp0s20f3", "1", "a4:c3:f0:00:00:02", 4, true);
  iface(dir.path, "virtual", "veth0", "1", "02:42:ac:11:00:02", 5);
  iface(dir.path, "virtual", "tun0", "65534", "", 6);

  struct Expected {
    const char* name;
    int type;
    const char* description;
    std::vector<std::uint8_t> address;
  };
  // Adapters are expected by interface index, not by name or creation: enx1 with index 2 comes
  // before eno1 with index 3. The enx1 device sits on a USB bus below a PCI controller and is
  // described by the nearer one, USB. The all-zero loopback address and the empty one of tun0 both
  // give an empty list.
  const std::vector<Expected> expected{
      {"lo", win::kAdapterTypeLoopback, "virtual loopback adapter lo", {}},
      {"enx1", win::kAdapterTypeEthernet, "USB Ethernet adapter enx1", {0x00, 0xe0, 0x4c, 0x68, 0x00, 0x01}},
      {"eno1", win::kAdapterTypeEthernet, "PCI Ethernet adapter eno1", {0x3c, 0xec, 0xef, 0x01, 0x02, 0x0a}},
      {"wlp0s20f3", win::kAdapterTypeWireless, "PCI wireless adapter wlp0s20f3", {0xa4, 0xc3, 0xf0, 0, 0, 2}},
      {"veth0", win::kAdapterTypeEthernet, "virtual Ethernet adapter veth0", {0x02, 0x42, 0xac, 0x11, 0, 2}},
      {"tun0", win::kAdapterTypeOther, "virtual adapter tun0", {}},
  };
  const std::vector<win::NetworkAdapter> adapters = win::readSysClassNet(dir.path / "class" / "net");
  // Fatal on purpose, since the loop below indexes `adapters` by the expected count.
  ASSERT_EQ(adapters.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(adapters[i].name, expected[i].name);
    EXPECT_EQ(adapters[i].type, expected[i].type);
    EXPECT_EQ(adapters[i].description, expected[i].description);
    EXPECT_EQ(adapters[i].address, expected[i].address);
  }
  EXPECT_TRUE(win::readSysClassNet(dir.path / "missing").empty());
}

TEST(NetworkAdapters, InjectedSourceReplacesTheMachineList) {
  win::setNetworkAdapterSource([] { return std::vector<win::NetworkAdapter>{{"x", "PCI", 6, {1, 2, 3, 4, 5, 6}}}; });
  ASSERT_EQ(win::GetAdaptersInfo().size(), 1u);
  EXPECT_EQ(win::GetAdaptersInfo()[0].name, "x");
  win::setNetworkAdapterSource({});
  // The machine's own list always holds the loopback adapter.
  bool loopback = false;
  // Any position will do, since the rest of the list depends on the machine.
  for (const auto& a : win::GetAdaptersInfo()) loopback = loopback || a.type == win::kAdapterTypeLoopback;
  EXPECT_TRUE(loopback);
}
