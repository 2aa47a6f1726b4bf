/*
 * Downloads an update package, unpacks it and copies its content over the application folder,
 * reporting through signals. Control runs from downloadPackage to startRequest, whose reply
 * signals fill the file, and on to httpFinished, which either follows a redirect with another
 * startRequest or calls install. The members url, filePath, downloadDir, file and reply carry the
 * state between these steps; httpFinished clears the last two. The waiting is done in nested event
 * loops, so downloadPackage returns after the install has run or a failure has been signalled.
 */
#include "patchpilot/HandleZipType.h"

#include <zip.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QMetaType>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTextCodec>
#include <QThread>
#include <QtDebug>

#include <filesystem>
#include <system_error>

#include "common/ProductSettings.h"
#include "patchpilot/ExitFunction.h"
#include "patchpilot/TransportRule.h"
#include "patchpilot/UpdaterPaths.h"
#include "platform_win/Processes.h"

namespace {

// Removes a file or a whole folder; a link is removed itself, never followed.
void removeTree(const QString& path) {
  std::error_code ec;
  std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ec);
  if (ec) qWarning().noquote() << "Cannot remove" << path << ":" << QString::fromStdString(ec.message());
}

// The entry's path inside the extraction folder, or empty when the cleaned
// path is absolute or leads outside it. Backslashes of archives made on
// Windows count as separators.
QString confinedEntryPath(QString entry) {
  // Cleaning resolves the dots before the test: "a\..\..\b" becomes "a/../../b", then "../b", and
  // is refused, while "Release/x/../y" becomes "Release/y" and passes. A colon in second place
  // marks a drive path such as "C:/x".
  entry.replace(QLatin1Char('\\'), QLatin1Char('/'));
  const QString cleaned = QDir::cleanPath(entry);
  if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String("..") ||
      cleaned.startsWith(QLatin1Char('/')) || cleaned.startsWith(QLatin1String("../")) ||
      (cleaned.size() > 1 && cleaned.at(1) == QLatin1Char(':')))
    return QString();
  return cleaned;
}

}  // namespace

HandleZipType::HandleZipType(QObject* parent) : QObject(parent) {
  qRegisterMetaType<QNetworkReply::NetworkError>("QNetworkReply::NetworkError");
  qRegisterMetaType<QList<QSslError>>("QList<QSslError>");
}

HandleZipType::~HandleZipType() = default;

std::unique_ptr<QFile> HandleZipType::openForWriting(const QString& path) {
  auto opened = std::make_unique<QFile>(path);
  if (!opened->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    qWarning().noquote() << "Cannot open the package file" << path << ":" << opened->errorString();
    return nullptr;
  }
  return opened;
}

// Checks the address before touching the disk, then clears the download folder, opens the package
// file and starts the request. A refused address or a failed open ends in an error message through
// sendMsg, not in installFailed.
void HandleZipType::downloadPackage(QUrl address) {
  manager = new QNetworkAccessManager(this);
  const QString name = address.fileName(QUrl::FullyDecoded);
  if (!address.isValid() || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
    qWarning().noquote() << "No package file name in the address" << address.toString();
    emit sendMsg(true, tr("Network anomaly."));
    return;
  }
  if (!patchpilot::isPermittedServiceAddress(address)) {
    qWarning().noquote() << "Package address refused (neither https nor a loopback host):" << address.toString();
    emit sendMsg(true, tr("Network anomaly."));
    return;
  }
  fileName = name;
  emit sendMsg(false, tr("The installation package is downloading..."));

  downloadDir = patchpilot::productDataFolder() + QStringLiteral("/config/autoUpdatedir");
  removeTree(downloadDir);
  patchpilot::makeFolderForUser(downloadDir);

  filePath = downloadDir + QLatin1Char('/') + fileName;
  // removeTree logs a failure and goes on, so something may have survived above; opening a
  // leftover link for writing would write to the link's target.
  removeTree(filePath);
  std::unique_ptr<QFile> opened = openForWriting(filePath);
  if (!opened) {
    emit sendMsg(true, tr("Network anomaly."));
    return;
  }
  file = std::move(opened);
  startRequest(address);
}

// Keeps the address in url, against which httpFinished resolves a relative redirect, then waits in
// a local event loop until the reply ends. httpFinished runs inside that loop, so an install it
// starts is over when exec returns, and a redirect nests a second call in the first.
void HandleZipType::startRequest(QUrl& requestedUrl) {
  url = requestedUrl;
  QT_WARNING_PUSH
  QT_WARNING_DISABLE_DEPRECATED
  if (manager->networkAccessible() == QNetworkAccessManager::NotAccessible)
    manager->setNetworkAccessible(QNetworkAccessManager::Accessible);
  QT_WARNING_POP
  // The default TLS configuration verifies the peer's chain and host name;
  // redirects are not followed by the manager but by httpFinished.
  QNetworkRequest request(url);
  reply = manager->get(request);
  QNetworkReply* current = reply;
  connect(current, &QNetworkReply::finished, this, &HandleZipType::httpFinished);
  connect(current, &QIODevice::readyRead, this, &HandleZipType::httpReadyRead);
  connect(current, &QNetworkReply::errorOccurred, this, &HandleZipType::httpError);
  connect(current, &QNetworkReply::sslErrors, this, &HandleZipType::sslError);
  connect(current, &QNetworkReply::downloadProgress, this, &HandleZipType::networkReplyProgress);
  QEventLoop loop;
  connect(current, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  loop.exec();
}

void HandleZipType::httpReadyRead() {
  if (file && file->isOpen() && reply) {
    const QByteArray bytes = reply->readAll();
    if (file->write(bytes) != bytes.size())
      qWarning().noquote() << "Cannot write the package file" << file->fileName() << ":" << file->errorString();
  }
}

// 50 of 200 bytes gives 25; an unknown or zero total gives -1, which
// MainWindow::onDownLoadProgress ignores.
void HandleZipType::networkReplyProgress(qint64 bytesRead, qint64 totalBytes) {
  // Without a total the value is -1, outside the bar's range.
  const int percent = totalBytes > 0 ? static_cast<int>(bytesRead * 100.0 / totalBytes) : -1;
  emit downLoadProgress(percent);
}

// This slot just reports: Qt emits finished after the error, and httpFinished then removes the
// partial file.
void HandleZipType::httpError(QNetworkReply::NetworkError code) {
  qWarning().noquote() << "Package request failed:" << static_cast<int>(code) << (reply ? reply->errorString() : QString());
  emit sendMsg(true, tr("网络异常"));
}

// Nothing here calls ignoreSslErrors, so Qt breaks off the connection and the request ends as an
// error in httpFinished.
void HandleZipType::sslError(QList<QSslError> errors) {
  for (const QSslError& e : errors) qWarning().noquote() << "TLS verification failed:" << e.errorString();
  emit sendMsg(true, tr("Network anomaly."));
}

// Closes the file first, so that the written package is flushed to disk before install opens it by
// name. An error then removes the partial file, a redirect starts over with the same filePath, and
// a plain success installs.
void HandleZipType::httpFinished() {
  QString remembered;
  if (file) {
    remembered = file->fileName();
    file->close();
    file.reset();
  }
  if (!reply) return;
  if (reply->error() != QNetworkReply::NoError) {
    if (!remembered.isEmpty()) QFile::remove(remembered);
    reply->deleteLater();
    reply = nullptr;
    emit sendMsg(true, tr("Network anomaly."));
    return;
  }
  const QVariant redirect = reply->attribute(QNetworkRequest::RedirectionTargetAttribute);
  reply->deleteLater();
  reply = nullptr;
  if (!redirect.isNull()) {
    // A relative target such as "/b/p.zip" keeps the scheme and host of url. The address rule is
    // applied again because a redirect can lead from https to plain http.
    QUrl target = url.resolved(redirect.toUrl());
    if (!patchpilot::isPermittedServiceAddress(target)) {
      qWarning().noquote() << "Redirect refused (neither https nor a loopback host):" << target.toString();
      emit sendMsg(true, tr("Network anomaly."));
      return;
    }
    // httpReadyRead may already have written the body of the redirect answer; reopening truncates
    // it, so the package starts at byte zero. The file keeps the name taken from the first
    // address.
    std::unique_ptr<QFile> reopened = openForWriting(filePath);
    if (!reopened) {
      emit sendMsg(true, tr("Network anomaly."));
      return;
    }
    file = std::move(reopened);
    startRequest(target);
    return;
  }
  install();
}

// Works in a fixed order: stop the host program, unpack, delete outdated files, copy, clean up.
// The bar goes through 0, 40, 60 and 90, and MainWindow sets 100 at the end. A failed unpacking or
// copy ends in installFailed, a completed one in installPackage(false).
void HandleZipType::install() {
  const std::string host = ql::common::productSetting(ql::common::settings::kHostProgramName);
  for (pid_t pid : ql::platform::win::terminateProcessesByExeName(host))
    qDebug().noquote() << "Stopped the host program, process" << pid;

  emit downLoadProgress(0);
  emit sendMsg(false, tr("Version is being installed, please wait."));
  QCoreApplication::processEvents();
  emit installPackage(true);

  if (filePath.isEmpty()) {
    emit downLoadProgress(40);
    return;
  }
  patchpilot::makeFolderForUser(downloadDir);
  // Unpacking comes before the first deletion in the application folder, so an unreadable archive
  // leaves the installed files as they were.
  const bool extracted = extractArchive(filePath, downloadDir);
  emit downLoadProgress(40);
  if (!extracted) {
    emit installFailed(false);
    return;
  }
  QFile::remove(filePath);
  if (installPauseMs_ > 0) QThread::msleep(static_cast<unsigned long>(installPauseMs_));

  const QString application = patchpilot::applicationFolder();
  // copyDirectory adds and replaces but does not delete, so plugins dropped from the release would
  // stay without this. The listed files also go before the copy, so one that is both listed and
  // shipped ends up in its new form.
  removeTree(application + QStringLiteral("/plugins"));
  const QString release = QDir::toNativeSeparators(downloadDir + QStringLiteral("/Release"));
  removeListedFiles(release);
  const bool copied = copyDirectory(release, QDir::toNativeSeparators(application), true);
  emit downLoadProgress(60);
  if (!copied) {
    qWarning().noquote() << "The installation failed; the download folder stays:" << downloadDir;
    emit installFailed(false);
    return;
  }
  removeTree(downloadDir);
  emit downLoadProgress(90);
  emit installPackage(false);
}

// Unpacks into the download folder without installing. It fills in downloadDir when that is still
// empty and does not clear what the folder already holds.
bool HandleZipType::unzip(QString zipurl) {
  if (zipurl.isEmpty()) return false;
  if (downloadDir.isEmpty()) downloadDir = patchpilot::productDataFolder() + QStringLiteral("/config/autoUpdatedir");
  patchpilot::makeFolderForUser(downloadDir);
  return extractArchive(zipurl, downloadDir);
}

// Writes the entries below folder, replacing files of the same name. The first failure stops the
// loop and gives false, with the files written so far left in place; an entry that leads outside
// is skipped and does not count as a failure.
bool HandleZipType::extractArchive(const QString& archive, const QString& folder) {
  int error = 0;
  zip_t* zip = zip_open(archive.toUtf8().constData(), ZIP_RDONLY, &error);
  if (zip == nullptr) {
    zip_error_t details;
    zip_error_init_with_code(&details, error);
    qWarning().noquote() << "Cannot open the package" << archive << ":" << zip_error_strerror(&details);
    zip_error_fini(&details);
    return false;
  }
  bool ok = true;
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  QByteArray buffer(64 * 1024, Qt::Uninitialized);
  for (zip_int64_t i = 0; ok && i < count; ++i) {
    const char* rawName = zip_get_name(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_GUESS);
    if (rawName == nullptr) {
      ok = false;
      break;
    }
    const QString name = QString::fromUtf8(rawName);
    const QString inside = confinedEntryPath(name);
    if (inside.isEmpty()) {
      qWarning().noquote() << "Package entry skipped, it leads outside the download folder:" << name;
      continue;
    }
    const QString target = folder + QLatin1Char('/') + inside;
    // The raw name is tested because cleaning strips the trailing separator: "Release/x/" has
    // become "Release/x" in inside.
    if (name.endsWith(QLatin1Char('/')) || name.endsWith(QLatin1Char('\\'))) {
      if (!QDir().mkpath(target)) {
        qWarning().noquote() << "Cannot make the folder" << target;
        ok = false;
      }
      continue;
    }
    if (!QDir().mkpath(QFileInfo(target).path())) {
      qWarning().noquote() << "Cannot make the folder of" << target;
      ok = false;
      break;
    }
    // Every entry becomes a regular file (a link entry's target text
    // included): a link could lead later writes or copies out of the tree.
    QFile out(target);
    zip_file_t* entry = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    if (entry == nullptr || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      qWarning().noquote() << "Cannot extract" << name << "to" << target << ":"
                           << (entry ? out.errorString() : QString::fromUtf8(zip_strerror(zip)));
      if (entry) zip_fclose(entry);
      ok = false;
      break;
    }
    for (;;) {
      // The result is a byte count, 0 at the end and negative on error. An empty entry gives 0 at
      // once and leaves an empty file.
      const zip_int64_t got = zip_fread(entry, buffer.data(), static_cast<zip_uint64_t>(buffer.size()));
      if (got < 0) {
        qWarning().noquote() << "Cannot read" << name << "from the package:" << zip_file_strerror(entry);
        ok = false;
        break;
      }
      if (got == 0) break;
      if (out.write(buffer.constData(), got) != got) {
        qWarning().noquote() << "Cannot write" << target << ":" << out.errorString();
        ok = false;
        break;
      }
    }
    zip_fclose(entry);
    out.close();
  }
  zip_close(zip);
  return ok;
}

// The list holds paths relative to the application folder, so "a.txt;lib/b.so" names two files.
// Entries are taken as they stand: a space or line break beside a semicolon belongs to the name.
// Without a list nothing is deleted.
void HandleZipType::removeListedFiles(const QString& releaseFolder) {
  QFile list(releaseFolder + QStringLiteral("/toberemoved.txt"));
  if (!list.exists() || !list.open(QIODevice::ReadOnly)) return;
  const QString text = QTextCodec::codecForLocale()->toUnicode(list.readAll());
  const QString application = QDir::cleanPath(patchpilot::applicationFolder());
  for (const QString& entry : text.split(QLatin1Char(';'), Qt::KeepEmptyParts)) {
    const QString path = application + QLatin1Char('/') + entry;
    // The slash after the folder matters: from "/opt/app", the entry "../app2/x" cleans to
    // "/opt/app2/x", which would pass a bare prefix test. An empty entry cleans to the folder
    // itself and is skipped silently.
    if (!QDir::cleanPath(path).startsWith(application + QLatin1Char('/'))) {
      if (!entry.isEmpty()) qWarning().noquote() << "Deletion list entry skipped, it leads outside the application folder:" << entry;
      continue;
    }
    if (!QFileInfo(path).isFile()) continue;
    QFile listed(path);
    if (!listed.remove()) qWarning().noquote() << "Cannot delete" << path << ":" << listed.errorString();
  }
}

// Goes on after a failed file, so false means that something is missing while the rest has been
// copied.
bool HandleZipType::copyDirectory(const QString& source, const QString& target, bool overwrite) {
  bool ok = true;
  if (!QDir().mkpath(target)) {
    qWarning().noquote() << "Cannot make the folder" << target;
    ok = false;
  }
  QDir sourceDir(source);
  if (!sourceDir.exists()) {
    qWarning().noquote() << "No folder to copy:" << source;
    return false;
  }
  for (const QFileInfo& info : sourceDir.entryInfoList()) {
    const QString name = info.fileName();
    // The default listing includes both dot entries, and following "." would recurse into the same
    // folder again and again.
    if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
    const QString destination = target + QLatin1Char('/') + name;
    if (info.isDir()) {
      if (!copyDirectory(info.filePath(), destination, true)) ok = false;
      continue;
    }
    const QFileInfo existing(destination);
    // QFile::copy refuses an existing destination. exists() follows links and is false for a
    // dangling one, hence the separate link test.
    if (overwrite && (existing.exists() || existing.isSymLink())) QFile::remove(destination);
    QFile from(info.filePath());
    if (!from.copy(destination)) {
      qWarning().noquote() << "Cannot copy" << info.filePath() << "to" << destination << ":" << from.errorString();
      ok = false;
    }
  }
  return ok;
}

// Both buttons of the main window lead here. The partial package stays on disk until the next
// downloadPackage clears the folder.
void HandleZipType::cancelDownload() {
  if (file) {
    file->close();
    file.reset();
  }
  patchpilot::exitProgram(1);
}
