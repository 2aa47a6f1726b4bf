// The machine identifier: the UUID command's output and its checks, the
// adapter list (PCI adapters first) and the interface list.
#include "patchpilot/MachineId.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "PatchPilotTestSupport.h"
#include "platform_win/NetworkAdapters.h"

namespace win = ql::platform::win;
using namespace patchpilot_test;

namespace {

// Makes the UUID command print a header line "UUID" and then the text, as
// the management command does; the command line ends in "uuid".
class UuidCommand {
 public:
  // The text is pasted between single quotes in the shell script, so it must hold no single quote
  // itself. It is an argument of printf and not its format, so a percent sign in it would be
  // printed as it stands.
  UuidCommand(const fs::path& folder, const std::string& printed) {
    script_ = folder / "print-uuid.sh";
    // The doubled backslashes leave \r and \n for the shell's printf to turn into line breaks. The
    // trailing spaces and the blank last line give runCommand something to strip after the value
    // as well as before it.
    writeFile(script_, "#!/bin/sh\nprintf 'UUID  \\r\\n%s  \\r\\n\\r\\n' '" + printed + "'\n");
    const std::string command = "/bin/sh " + script_.string() + " uuid";
    ::setenv("QLX_MACHINE_UUID_COMMAND", command.c_str(), 1);
  }
  // The variable belongs to the whole process, so two of these objects must not overlap: the first
  // to go would take away the command of the other.
  ~UuidCommand() { ::unsetenv("QLX_MACHINE_UUID_COMMAND"); }

 private:
  fs::path script_;
};

// kA and kB differ in the last byte alone, 0x0a against 0x0b, so a result shows at once which of
// the two came first.
const std::vector<std::uint8_t> kA{0x3c, 0xec, 0xef, 0x00, 0x00, 0x0a};
const std::vector<std::uint8_t> kB{0x3c, 0xec, 0xef, 0x00, 0x00, 0x0b};
const std::vector<std::uint8_t> kC{0x00, 0xe0, 0x4c, 0x00, 0x00, 0x0c};

}  // namespace

class MachineIdTest : public UpdaterTest {
 protected:
  // Both sources are set outside the fixture object and would outlast the test, so they are
  // replaced with empty ones before the next test starts.
  void TearDown() override {
    win::setNetworkAdapterSource({});
    patchpilot::setInterfaceListSource({});
    UpdaterTest::TearDown();
  }
};

TEST_F(MachineIdTest, UuidChecks) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Either letter case passes. All zeros and all f are refused, the latter in mixed case too. The
  // rest break the form: no text, 35 characters instead of 36, text after the end, no hyphens, and
  // a g that is no hex digit.
  const std::vector<Case> cases{
      {"4c4c4544-0042-3510-8052-b4c04f4e4d32", true},
      {"4C4C4544-0042-3510-8052-B4C04F4E4D32", true},
      {"00000000-0000-0000-0000-000000000000", false},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", false},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", false},
      {"FFFFFFFF-ffff-FFFF-ffff-FFFFFFFFFFFF", false},
      {"", false},
      {"4c4c4544-0042-3510-8052-b4c04f4e4d3", false},
      {"4c4c4544-0042-3510-8052-b4c04f4e4d32 x", false},
      {"4c4c4544004235108052b4c04f4e4d32", false},
      {"gc4c4544-0042-3510-8052-b4c04f4e4d32", false},
  };
  for (const Case& c : cases) EXPECT_EQ(patchpilot::isValidUuid(QString::fromLatin1(c.text)), c.valid) << c.text;
}

TEST_F(MachineIdTest, CommandOutputLosesHeaderLineBreaksAndSpaces) {
  UuidCommand command(root.path, "4c4c4544-0042-3510-8052-b4c04f4e4d32");
  // The command is read back from the environment, so this runs the very line that UuidCommand
  // built. Header, carriage returns and spaces must all be gone.
  EXPECT_EQ(patchpilot::runCommand(QString::fromLocal8Bit(std::getenv("QLX_MACHINE_UUID_COMMAND"))),
            QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e4d32"));
  // A program that cannot be started gives an empty string. QString compares null and empty as
  // equal, so this does not tell them apart.
  EXPECT_EQ(patchpilot::runCommand(QStringLiteral("/nonexistent/command uuid")), QString());
}

TEST_F(MachineIdTest, IdentifierFromUuidAdaptersOrInterfaces) {
  win::setNetworkAdapterSource([] {
    return std::vector<win::NetworkAdapter>{
        {"eno1", "PCI Ethernet adapter eno1", win::kAdapterTypeEthernet, kA},
        {"wlan0", "PCI wireless adapter wlan0", win::kAdapterTypeWireless, {1, 2, 3, 4, 5, 6}},
        {"enx0", "USB Ethernet adapter enx0", win::kAdapterTypeEthernet, kC},
        {"eno2", "PCI Ethernet adapter eno2", win::kAdapterTypeEthernet, kB},
        {"veth0", "virtual Ethernet adapter veth0", win::kAdapterTypeEthernet, {9, 9, 9, 9, 9, 9}},
        {"eno3", "PCI Ethernet adapter eno3", win::kAdapterTypeEthernet, {}},
    };
  });
  // The wired PCI adapters come before the USB one, and eno2 comes before eno1 although it is
  // listed later. The wireless adapter is dropped despite its PCI description, as are the virtual
  // one and eno3, which has no address. The bytes become upper-case pairs, 0x3c giving "3C".
  EXPECT_EQ(patchpilot::getAdapterMacs(),
            (QStringList{"3C:EC:EF:00:00:0B", "3C:EC:EF:00:00:0A", "00:E0:4C:00:00:0C"}));
  struct Case {
    const char* printed;
    const char* id;
  };
  // A valid UUID is returned unchanged. Each refused one falls back to the first entry of the
  // adapter list checked above, which is kB.
  const std::vector<Case> cases{
      {"4c4c4544-0042-3510-8052-b4c04f4e4d32", "4c4c4544-0042-3510-8052-b4c04f4e4d32"},
      {"00000000-0000-0000-0000-000000000000", "3C:EC:EF:00:00:0B"},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", "3C:EC:EF:00:00:0B"},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "3C:EC:EF:00:00:0B"},
      {"", "3C:EC:EF:00:00:0B"},
  };
  for (const Case& c : cases) {
    // Built anew in each round and destroyed at its end, so the script and the variable always
    // belong to the current case.
    UuidCommand command(root.path, c.printed);
    EXPECT_EQ(patchpilot::getMachineId(), QString::fromLatin1(c.id)) << c.printed;
  }

  // Only a virtual wired adapter and a wireless one: the interface list decides.
  win::setNetworkAdapterSource([] {
    return std::vector<win::NetworkAdapter>{
        {"veth0", "virtual Ethernet adapter veth0", win::kAdapterTypeEthernet, kA},
        {"wlan0", "PCI wireless adapter wlan0", win::kAdapterTypeWireless, kB},
    };
  });
  patchpilot::setInterfaceListSource([] {
    return QList<patchpilot::InterfaceEntry>{{"lo", "00:00:00:00:00:00"}, {"wlan0", "a4:c3:f0:00:00:02"}};
  });
  // This command stays in force to the end of the test, so both calls below get past the UUID and
  // the adapters to the interface list.
  UuidCommand zero(root.path, "00000000-0000-0000-0000-000000000000");
  // The first kept interface decides. An all-zero address is not a reason to skip one, so lo wins
  // over wlan0.
  EXPECT_EQ(patchpilot::getMachineId(), QStringLiteral("00:00:00:00:00:00"));
  patchpilot::setInterfaceListSource([] { return QList<patchpilot::InterfaceEntry>{}; });
  // With no UUID, no usable adapter and no interface, the identifier is empty.
  EXPECT_EQ(patchpilot::getMachineId(), QString());
}

TEST_F(MachineIdTest, InterfaceSkipWordsAndAddressLength) {
  // The first five are dropped for a word in the name, whatever its letter case: "VMWARE" and
  // "vmware0" both go. ib0 goes because its address has eight bytes instead of six, and eth1
  // because it has none. The two left keep their order and are turned to upper case.
  const QList<patchpilot::InterfaceEntry> interfaces{
      {"vmnet VMWARE adapter", "00:50:56:c0:00:01"},
      {"vmware0", "00:50:56:c0:00:02"},
      {"Teredo Tunneling", "00:00:00:00:00:e0"},
      {"Loopback Pseudo-Interface", "00:00:00:00:00:00"},
      {"isatap.x", "00:00:00:00:00:e1"},
      {"ib0", "80:00:02:08:fe:80:00:00"},
      {"eth0", "52:54:00:12:34:56"},
      {"eth1", ""},
      {"wlan0", "a4:c3:f0:00:00:02"},
  };
  EXPECT_EQ(patchpilot::interfaceMacs(interfaces), (QStringList{"52:54:00:12:34:56", "A4:C3:F0:00:00:02"}));
}
