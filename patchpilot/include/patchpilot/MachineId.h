#pragma once
// The machine identifier that the self-updater sends with its use report:
// the hardware UUID printed by a command (the setting machine_uuid_command),
// else the address of the first Ethernet adapter, PCI adapters first, else
// the address of the first suitable network interface. Can be empty.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace patchpilot {

// The identifier.
QString getMachineId();

// Runs the command line (split like a shell's words, no shell), waits up to
// 30 s, decodes its standard output with the local 8-bit encoding, removes
// every occurrence of the command line's last word (letter case ignored: the
// column header of the UUID command), every CR and LF, and simplifies the
// white space.
QString runCommand(const QString& commandLine);

// A UUID in the 8-4-4-4-12 hexadecimal groups that is neither all zeros nor
// all F (either letter case).
bool isValidUuid(const QString& text);

// The address texts ("AA:BB:…") of the Ethernet adapters of the platform's
// adapter list, not virtual ones; PCI adapters in front (the last listed
// first), the others behind in list order.
QStringList getAdapterMacs();

// One network interface as the toolkit lists it.
struct InterfaceEntry {
  QString humanReadableName;
  QString hardwareAddress;
};
using InterfaceListSource = std::function<QList<InterfaceEntry>()>;

// The upper-case hardware addresses of 17 characters of the network
// interfaces whose names carry none of the skip words (VMware, Tunnel,
// Loopback, Pseudo, isatap; letter case ignored), in list order.
QStringList getInterfaceMacs();
QStringList interfaceMacs(const QList<InterfaceEntry>& interfaces);

// Replaces the toolkit's interface list (tests); an empty function restores it.
void setInterfaceListSource(InterfaceListSource source);

}  // namespace patchpilot
