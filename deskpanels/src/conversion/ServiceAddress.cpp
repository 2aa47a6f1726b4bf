#include "conversion/ServiceAddress.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEventLoop>
#include <QtCore/QLibrary>
#include <QtCore/QMutex>
#include <QtCore/QMutexLocker>
#include <QtCore/QTimer>
#include <QtCore/QtDebug>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QNetworkRequest>

#include <string>

#include "common/ProductSettings.h"

namespace service_address_detail {
namespace {

QMutex g_folderMutex;
QString g_folderOverride;

}  // namespace

QString libraryFolder() {
  {
    QMutexLocker lock(&g_folderMutex);
    if (!g_folderOverride.isEmpty()) return g_folderOverride;
  }
  return QCoreApplication::applicationDirPath();
}

void setLibraryFolderForTesting(const QString& folder) {
  QMutexLocker lock(&g_folderMutex);
  g_folderOverride = folder;
}

}  // namespace service_address_detail

namespace {

using RequestBaseAddress = bool (*)(std::string* base, int* flag, int kind);

// Asks the library for the base address; an empty text when it does not
// load, lacks the export or knows no address. The library is unloaded again.
QString baseAddress(int serviceKind) {
  QLibrary library(service_address_detail::libraryFolder() + QStringLiteral("/nodeprobe"));
  if (!library.load()) return QString();
  QString base;
  if (auto request = reinterpret_cast<RequestBaseAddress>(library.resolve("request_locale_biz"))) {
    std::string text;
    int flag = 1;
    if (request(&text, &flag, serviceKind)) base = QString::fromStdString(text);
  }
  library.unload();
  return base;
}

QString servicePath(ServiceProvider provider) {
  const ql::common::ProductSetting& setting = provider == SERVICE_COORDINATE_CONVERT
                                                  ? ql::common::settings::kCoordinateConvertPath
                                                  : ql::common::settings::kCoordinateModelPath;
  return QString::fromStdString(ql::common::productSetting(setting));
}

}  // namespace

QUrl getCurrentSuitableServer(ServiceProvider provider, int serviceKind, int timeoutMs) {
  QUrl result;
  const QString base = baseAddress(serviceKind);
  const QString candidate = base + servicePath(provider);
  qDebug().noquote() << "Web service base address:" << base;

  QEventLoop loop;
  QNetworkAccessManager manager;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);

  QNetworkReply* reply = manager.head(QNetworkRequest(QUrl(candidate)));
  QObject::connect(reply, &QNetworkReply::finished, &loop, [&result, &loop, reply, candidate]() {
    if (reply->error() == QNetworkReply::OperationCanceledError) {
      qDebug().noquote() << "User cancel:" << candidate;
      return;
    }
    if (result.isEmpty()) result = reply->request().url();
    loop.quit();
  });
  // Even a request that fails at once (no scheme) reports its end through
  // the loop.
  timer.start(timeoutMs);
  loop.exec();
  timer.stop();
  if (reply->isRunning()) reply->abort();
  // The reply goes later; the manager, its parent, takes it along at the
  // latest when the call returns.
  reply->deleteLater();
  return result;
}
