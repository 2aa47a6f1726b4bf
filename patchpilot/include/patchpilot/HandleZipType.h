#pragma once
// The self-updater's worker: downloads the patch package (a ZIP archive)
// into the download folder, stops the running host program, extracts the
// package, deletes what its deletion list names, replaces the application's
// plug-in folder and copies the package's "Release" tree over the
// application folder. Texts, progress and the start and end of the
// installation go out as signals; everything runs on the GUI thread, the
// requests waiting in local event loops.
#include <QFile>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslError>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkAccessManager;

class HandleZipType : public QObject {
  Q_OBJECT

 public:
  explicit HandleZipType(QObject* parent = nullptr);
  ~HandleZipType() override;

  // Prepares the download folder and file and runs the request; returns
  // when the request, and what its end started, has returned.
  void downloadPackage(QUrl address);

  // Deletes the application files that releaseFolder/toberemoved.txt names
  // (semicolon-separated paths relative to the application folder; entries
  // that lead outside it are skipped).
  void removeListedFiles(const QString& releaseFolder);
  // Copies the source tree (hidden entries left out) onto the target,
  // replacing files when overwrite is set. False when the source does not
  // exist or anything failed to copy; every failure is logged with its path
  // and reason, and the rest is still copied.
  bool copyDirectory(const QString& source, const QString& target, bool overwrite);

  // The pause between extraction and the deletion of the plug-ins, which
  // gives the stopped host program time to end (3 s; tests set 0).
  void setInstallPauseMs(int ms) { installPauseMs_ = ms; }

  QString getDownloadDir() const { return downloadDir; }
  QString getFilePath() const { return filePath; }

 signals:
  void sendMsg(bool iserror, QString msg);
  void downLoadProgress(int progress);
  void installPackage(bool isstart);
  void installFailed(bool isstart);

 public slots:
  void startRequest(QUrl& requestedUrl);
  void httpFinished();
  void httpReadyRead();
  void httpError(QNetworkReply::NetworkError code);
  void networkReplyProgress(qint64 bytesRead, qint64 totalBytes);
  bool unzip(QString zipurl);
  void sslError(QList<QSslError> errors);
  void cancelDownload();

 private:
  std::unique_ptr<QFile> openForWriting(const QString& path);
  void install();
  bool extractArchive(const QString& archive, const QString& folder);

  QUrl url;
  QNetworkAccessManager* manager = nullptr;
  QNetworkReply* reply = nullptr;
  std::unique_ptr<QFile> file;
  QString fileName;
  QString filePath;
  QString downloadDir;
  int installPauseMs_ = 3000;
};
