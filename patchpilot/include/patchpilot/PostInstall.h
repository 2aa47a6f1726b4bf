#pragma once
// What the self-updater does once a package is installed: records the new
// version in the product's config.ini, starts the host program again as the
// desktop user, and posts the use report to the patch service.
#include <QByteArray>
#include <QString>

#include <functional>

class QNetworkReply;

namespace patchpilot {

// The installed application's share/version/versionConfig.ini, group
// "OrvikModelStart".
struct InstalledVersion {
  QString version;         // "version", default "0.9.2"
  QString packageVersion;  // "packageversion", default empty
  QString sendQuestUrl;    // "sendQuestUrl", default "/scanner/patch/uses/use"
};

InstalledVersion readInstalledVersion();

// "version", followed by "+" and the package version when that is not empty.
QString versionText(const InstalledVersion& installed);

// Writes "version", "packageversion" and "Versionid" into the group
// "OrvikModelStart" of <product data folder>/config/config.ini, which the
// desktop user then owns. False when the file could not be written.
bool writeVersionRecord(const InstalledVersion& installed, int patchId);

// Starts <application folder>/<host program name> detached, as the desktop
// user when there is one. True when it was started.
bool restartHostProgram();

// The use report: compact JSON with sorted keys, "patchId" as text.
QByteArray useReportBody(const QString& patchIdText, const QString& macId, const QString& version);

using ReplyHandler = std::function<void(QNetworkReply* reply)>;

// Posts the use report (content type "application/json", default TLS) and
// waits in a local loop until it is answered; then calls finished with the
// reply, which is deleted afterwards. An address that is neither https nor a
// loopback host gets no request, and finished is called with null.
void requestSendVersion(const QString& url, const QString& version, const QString& patchIdText,
                        const ReplyHandler& finished);

// The steps after a successful installation, in order: read the installed
// version, write the record, restart the host program, post the use report
// to baseUrl + "sendQuestUrl".
void finishInstallation(int patchId, const QString& baseUrl, const ReplyHandler& finished);

}  // namespace patchpilot
