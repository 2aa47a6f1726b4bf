/*
 * Finds a text that identifies the machine, trying sources in order of preference. getMachineId
 * first runs the configured command and accepts its output if isValidUuid does, then takes the
 * first MAC address from getAdapterMacs, then the first from getInterfaceMacs, and returns an
 * empty text when these fail too. The order inside the two MAC lists therefore decides the result.
 * The mutex guards the replaceable interface source.
 */
#include "patchpilot/MachineId.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QtDebug>

#include <mutex>

#include "common/ProductSettings.h"
#include "platform_win/NetworkAdapters.h"

namespace patchpilot {
namespace {

std::mutex g_interfaceMutex;
InterfaceListSource g_interfaceSource;

QList<InterfaceEntry> toolkitInterfaces() {
  QList<InterfaceEntry> list;
  for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
    list.append({i.humanReadableName(), i.hardwareAddress()});
  return list;
}

// The bytes 0, 26, 255 give "00:1A:FF"; an empty address gives an empty text, which getAdapterMacs
// skips.
QString macText(const std::vector<std::uint8_t>& address) {
  QStringList bytes;
  for (std::uint8_t b : address) bytes << QStringLiteral("%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
  return bytes.join(QLatin1Char(':'));
}

}  // namespace

QString runCommand(const QString& commandLine) {
  const QStringList words = QProcess::splitCommand(commandLine);
  if (words.isEmpty()) return QString();
  QProcess process;
  process.start(words.first(), words.mid(1), QIODevice::ReadWrite);
  process.waitForFinished(30000);
  QString text = QString::fromLocal8Bit(process.readAllStandardOutput());
  // A command still running after 30 seconds is killed; what it has printed by then is still used.
  if (process.state() != QProcess::NotRunning) {
    process.kill();
    process.waitForFinished(1000);
  }
  // Some commands print the queried name as a column header. For a command line ending in "get
  // uuid", the output "UUID", line break, "12AB" is reduced to "12AB". A command line ending in a
  // space gives an empty last word, and nothing is removed.
  const QString header = commandLine.split(QLatin1Char(' '), Qt::KeepEmptyParts).last();
  if (!header.isEmpty()) text.remove(header, Qt::CaseInsensitive);
  text.remove(QLatin1Char('\r'));
  text.remove(QLatin1Char('\n'));
  return text.simplified();
}

bool isValidUuid(const QString& text) {
  if (text.isEmpty()) return false;
  // Both texts fit the pattern below, so without this test getMachineId would return them instead
  // of going on to a MAC address.
  if (text.compare(QLatin1String("00000000-0000-0000-0000-000000000000"), Qt::CaseInsensitive) == 0 ||
      text.compare(QLatin1String("ffffffff-ffff-ffff-ffff-ffffffffffff"), Qt::CaseInsensitive) == 0)
    return false;
  static const QRegularExpression pattern(
      QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
  return pattern.match(text).hasMatch();
}

QStringList getAdapterMacs() {
  namespace win = ql::platform::win;
  QStringList macs;
  for (const win::NetworkAdapter& adapter : win::GetAdaptersInfo()) {
    const QString description = QString::fromStdString(adapter.description);
    const QString name = QString::fromStdString(adapter.name);
    if (adapter.type != win::kAdapterTypeEthernet || description.contains(QLatin1String("virtual"))) {
      qDebug().noquote() << "Description " + description + " type " + QString::number(adapter.type);
      continue;
    }
    const QString mac = macText(adapter.address);
    if (mac.isEmpty()) continue;
    const QString rest = name + " Description " + description + " mac address " + mac;
    // PCI adapters go to the front because getMachineId takes the first entry. Adapters found in
    // the order Ethernet A, PCI B, Bluetooth C, PCI D give D, B, A, C, so the last PCI adapter
    // found wins.
    if (description.contains(QLatin1String("PCI"))) {
      macs.prepend(mac);
      qDebug().noquote() << "PCI NetCar" + rest;
    } else if (description.contains(QLatin1String("Bluetooth"))) {
      macs.append(mac);
      qDebug().noquote() << "Bluetooth NetCar" + rest;
    } else {
      macs.append(mac);
      qDebug().noquote() << "Ethernet NetCar" + rest;
    }
  }
  return macs;
}

QStringList interfaceMacs(const QList<InterfaceEntry>& interfaces) {
  static const char* const skipWords[] = {"VMware", "Tunnel", "Tunneling", "Loopback", "Pseudo", "isatap"};
  QStringList macs;
  for (const InterfaceEntry& entry : interfaces) {
    bool skip = false;
    for (const char* word : skipWords)
      skip = skip || entry.humanReadableName.contains(QLatin1String(word), Qt::CaseInsensitive);
    if (skip) continue;
    const QString mac = entry.hardwareAddress.toUpper();
    // Six bytes of two digits and five separators make 17 characters; interfaces with an empty or
    // longer address drop out here.
    if (mac.size() == 17) macs.append(mac);
  }
  return macs;
}

QStringList getInterfaceMacs() {
  InterfaceListSource source;
  {
    // The source is copied under the lock and called after it is released, so it can call
    // setInterfaceListSource without a deadlock.
    std::lock_guard<std::mutex> lock(g_interfaceMutex);
    source = g_interfaceSource;
  }
  return interfaceMacs(source ? source() : toolkitInterfaces());
}

void setInterfaceListSource(InterfaceListSource source) {
  std::lock_guard<std::mutex> lock(g_interfaceMutex);
  g_interfaceSource = std::move(source);
}

QString getMachineId() {
  QString text = runCommand(QString::fromStdString(ql::common::productSetting(ql::common::settings::kMachineUuidCommand)));
  qDebug().noquote() << "ComputerUuid " + text;
  if (!isValidUuid(text)) text.clear();
  if (!text.isEmpty()) return text;
  const QStringList adapters = getAdapterMacs();
  if (!adapters.isEmpty()) {
    qDebug().noquote() << "ComputerUuid not exist,use HardwareEthernetMac!";
    return adapters.first();
  }
  qDebug().noquote() << "ComputerUuid not exist,use HardwareMac!";
  const QStringList interfaces = getInterfaceMacs();
  return interfaces.isEmpty() ? QString() : interfaces.first();
}

}  // namespace patchpilot
