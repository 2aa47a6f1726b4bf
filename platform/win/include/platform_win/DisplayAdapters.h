#pragma once
// The machine's display adapters, in the role of the adapter enumeration of
// the Windows graphics infrastructure: one description text per adapter, in
// enumeration order. Answered from the PCI display-class devices under
// /sys/bus/pci/devices, read anew at each call; tests and other hosts can
// inject their own list.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform_win_export.h"

namespace ql::platform::win {

using DisplayAdapterSource = std::function<std::vector<std::string>()>;

// Descriptions (UTF-8) of the display adapters, adapter 0 first. Empty when
// there is none or the device list cannot be read.
PLATFORM_WIN_EXPORT std::vector<std::string> EnumDisplayAdapterDescriptions();

// Replaces the source of the descriptions; an empty function restores the
// reader of /sys/bus/pci/devices.
PLATFORM_WIN_EXPORT void setDisplayAdapterSource(DisplayAdapterSource source);

// Descriptions of the PCI devices of the display class (class code 0x03xxxx)
// in `devicesDir` (one folder per device, named by its address, holding the
// "class", "vendor" and "device" files), in address order. A description is
// the vendor's name, "display adapter" and the vendor and device numbers, as
// "NVIDIA display adapter 10de:2684"; vendors without a name here read "PCI".
// Devices whose class cannot be read are left out.
PLATFORM_WIN_EXPORT std::vector<std::string> readPciDisplayAdapters(const std::filesystem::path& devicesDir);

}  // namespace ql::platform::win
