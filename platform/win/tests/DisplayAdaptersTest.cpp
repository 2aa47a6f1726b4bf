/*
 * Checks the list of display adapters read from a folder laid out like the PCI device tree in
 * sysfs, and the source that can replace it. The first test builds fake devices in a temporary
 * folder, so its result does not depend on the machine's hardware.
 */
#include "platform_win/DisplayAdapters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ql_test/RecordingTestSupport.h"

namespace win = ql::platform::win;
namespace fs = std::filesystem;

namespace {

// An empty `classCode` leaves the `class` file out, which stands for a device whose class cannot
// be read.
void device(const fs::path& root, const std::string& address, const std::string& classCode, const std::string& vendor,
            const std::string& id) {
  fs::create_directories(root / address);
  if (!classCode.empty()) std::ofstream(root / address / "class") << classCode << "\n";
  std::ofstream(root / address / "vendor") << vendor << "\n";
  std::ofstream(root / address / "device") << id << "\n";
}

}  // namespace

TEST(DisplayAdapters, DisplayClassDevicesInAddressOrder) {
  test_support::TempDir dir("pci_devices");
  device(dir.path, "0000:01:00.0", "0x030000", "0x10de", "0x2684");  // display (VGA)
  device(dir.path, "0000:00:02.0", "0x030000", "0x8086", "0x4680");
  device(dir.path, "0000:00:1f.3", "0x040300", "0x8086", "0xa0c8");  // audio
  device(dir.path, "0000:0a:00.0", "0x038000", "0x1b36", "0x0100");  // other display controller
  device(dir.path, "0000:00:01.0", "", "0x10de", "0x1111");          // class unreadable
  device(dir.path, "0000:00:03.0", "garbage", "0x10de", "0x1111");
  // Created out of order, the devices come back by address: 00:02.0, 01:00.0, 0a:00.0. Both 0x0300
  // and 0x0380 classes count as display, and a vendor without a known name is described as "PCI".
  EXPECT_EQ(win::readPciDisplayAdapters(dir.path),
            (std::vector<std::string>{"Intel display adapter 8086:4680", "NVIDIA display adapter 10de:2684",
                                      "PCI display adapter 1b36:0100"}));
  EXPECT_TRUE(win::readPciDisplayAdapters(dir.path / "missing").empty());
}

TEST(DisplayAdapters, InjectedSourceIsAskedAtEachCall) {
  int calls = 0;
  win::setDisplayAdapterSource([&calls] {
    ++calls;
    return std::vector<std::string>{"Intel UHD", "NVIDIA RTX"};
  });
  EXPECT_EQ(win::EnumDisplayAdapterDescriptions(), (std::vector<std::string>{"Intel UHD", "NVIDIA RTX"}));
  win::EnumDisplayAdapterDescriptions();
  EXPECT_EQ(calls, 2);
  win::setDisplayAdapterSource({});
}
