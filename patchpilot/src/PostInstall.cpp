/*
 * Carries out the last steps of an update through finishInstallation: it reads the version from
 * the application folder, records it for the desktop user, starts the host program and posts a use
 * report. The version is read once and feeds both the record and the report, so the new files must
 * already be in place by then. A failed record or start is logged and does not hold back the steps
 * after it.
 */
#include "patchpilot/PostInstall.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QUrl>
#include <QtDebug>

#include "common/ProductSettings.h"
#include "patchpilot/MachineId.h"
#include "patchpilot/TransportRule.h"
#include "patchpilot/UpdaterPaths.h"
#include "platform_win/DesktopUser.h"

namespace patchpilot {

InstalledVersion readInstalledVersion() {
  QSettings settings(applicationFolder() + QStringLiteral("/share/version/versionConfig.ini"), QSettings::IniFormat);
  settings.beginGroup(QStringLiteral("OrvikModelStart"));
  InstalledVersion installed;
  // A missing file or key raises no error; each value falls back to the default given with it.
  installed.version = settings.value(QStringLiteral("version"), QStringLiteral("0.9.2")).toString();
  installed.packageVersion = settings.value(QStringLiteral("packageversion"), QString()).toString();
  installed.sendQuestUrl = settings.value(QStringLiteral("sendQuestUrl"), QStringLiteral("/scanner/patch/uses/use")).toString();
  return installed;
}

QString versionText(const InstalledVersion& installed) {
  // Version "1.2.0" with package version "3" gives "1.2.0+3"; with an empty package version it
  // stays "1.2.0".
  return installed.packageVersion.isEmpty() ? installed.version
                                            : installed.version + QLatin1Char('+') + installed.packageVersion;
}

bool writeVersionRecord(const InstalledVersion& installed, int patchId) {
  const QString folder = productDataFolder() + QStringLiteral("/config");
  makeFolderForUser(folder);
  const QString path = folder + QStringLiteral("/config.ini");
  {
    // The block ends the life of the QSettings object before the file changes owner, so it cannot
    // touch the file after giveFileToUser.
    QSettings settings(path, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("OrvikModelStart"));
    settings.setValue(QStringLiteral("version"), installed.version);
    settings.setValue(QStringLiteral("packageversion"), installed.packageVersion);
    settings.setValue(QStringLiteral("Versionid"), patchId);
    settings.endGroup();
    // Writes now, so that status() tells the outcome; otherwise the write would wait for the
    // destructor, where a failure goes unseen.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
      qWarning().noquote() << "Cannot write the version record" << path;
      return false;
    }
  }
  return giveFileToUser(path);
}

bool restartHostProgram() {
  const std::string program = applicationFolder().toStdString() + "/" +
                              ql::common::productSetting(ql::common::settings::kHostProgramName);
  const bool started = ql::platform::win::startDetachedAs(program, {}, ql::platform::win::desktopUser());
  if (!started) qWarning().noquote() << "Cannot start the host program" << QString::fromStdString(program);
  return started;
}

// QJsonObject keeps its keys sorted, so the body reads macId, nexorimVersion, patchId whatever the
// order of insertion. The patch id travels as a string, "7" and not 7.
QByteArray useReportBody(const QString& patchIdText, const QString& macId, const QString& version) {
  QJsonObject report;
  report.insert(QStringLiteral("patchId"), patchIdText);
  report.insert(QStringLiteral("macId"), macId);
  report.insert(QStringLiteral("nexorimVersion"), version);
  return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

// Blocks until the reply has finished, successfully or not. The handler gets nullptr when the
// address is refused; otherwise it must read the reply during the call, since the reply goes away
// with the local manager.
void requestSendVersion(const QString& url, const QString& version, const QString& patchIdText,
                        const ReplyHandler& finished) {
  const QUrl address(url, QUrl::TolerantMode);
  if (!isPermittedServiceAddress(address)) {
    qWarning().noquote() << "Use report not sent, the address is neither https nor a loopback host:" << url;
    if (finished) finished(nullptr);
    return;
  }
  QNetworkAccessManager manager;
  QT_WARNING_PUSH
  QT_WARNING_DISABLE_DEPRECATED
  if (manager.networkAccessible() == QNetworkAccessManager::NotAccessible)
    manager.setNetworkAccessible(QNetworkAccessManager::Accessible);
  QT_WARNING_POP
  QNetworkRequest request(address);
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  QNetworkReply* reply = manager.post(request, useReportBody(patchIdText, getMachineId(), version));
  QEventLoop loop;
  // post() returns before the request is done, so connecting here still catches the signal that
  // ends the loop.
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
  if (finished) finished(reply);
  reply->deleteLater();
}

void finishInstallation(int patchId, const QString& baseUrl, const ReplyHandler& finished) {
  const InstalledVersion installed = readInstalledVersion();
  writeVersionRecord(installed, patchId);
  restartHostProgram();
  requestSendVersion(baseUrl + installed.sendQuestUrl, versionText(installed), QString::number(patchId), finished);
}

}  // namespace patchpilot
