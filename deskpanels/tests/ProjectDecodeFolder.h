#pragma once
// A temporary and application-data folder of one test's own, so that the
// project's decode folder is private, and a project stamp; the environment
// and the stamp are put back afterwards.
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include "ktwidgets/OrvikBasicUtil.h"
#include "ktwidgets/OrvikStyleManager.h"

class ProjectDecodeFolder {
 public:
  ProjectDecodeFolder() : oldTmp_(qgetenv("TMPDIR")), oldHome_(qgetenv("XDG_DATA_HOME")) {
    qputenv("TMPDIR", temp.filePath(QStringLiteral("tmp")).toUtf8());
    qputenv("XDG_DATA_HOME", temp.filePath(QStringLiteral("home")).toUtf8());
    QDir().mkpath(temp.filePath(QStringLiteral("tmp")));
    KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(QStringLiteral("工程%1").arg(::getpid()));
    decode = QDir::fromNativeSeparators(OrvikBasicUtil::getConfigDataDecodePath());
  }
  ~ProjectDecodeFolder() {
    KT::Widgets::OrvikStyleManager::instance()->setProjectTimeStamp(QString());
    qputenv("TMPDIR", oldTmp_);
    qputenv("XDG_DATA_HOME", oldHome_);
  }
  ProjectDecodeFolder(const ProjectDecodeFolder&) = delete;
  ProjectDecodeFolder& operator=(const ProjectDecodeFolder&) = delete;

  // The decode folder was made inside the test's own temporary folder.
  bool valid() const { return temp.isValid() && !decode.isEmpty() && decode.startsWith(temp.path()); }

  QTemporaryDir temp;
  QString decode;

 private:
  QByteArray oldTmp_, oldHome_;
};
