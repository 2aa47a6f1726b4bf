#pragma once
#include <QDir>
#include <QString>
#include <QStringList>

#include "ktwidgets_export.h"

class QLineEdit;
class QToolButton;

// Where the application keeps its files: the per-user default folder (with
// config.ini), the temporary folder and the per-project folders below it,
// their clean-up, file listings, the container beside a cloud file, a write
// probe and two small style helpers. All operations are static.
//
// The per-project folders are named by the project time stamp of the style
// manager. A stamp that is no plain folder name (empty, ".", "..", or holding
// '/' or '\') gives empty paths and makes every clean-up remove nothing, so a
// stamp can never lead out of its parent folder.
class KTWIDGETS_EXPORT OrvikBasicUtil {
 public:
  // The product's data folder (the same as the utility library's default
  // path), native separators, created when missing; returned also when it
  // cannot be created.
  static QString getDefaultPath();

  // The drive choice: the emptiest writable local drive other than C:
  // (solid-state ones first) from the drive listing. Creates and returns
  // "<drive>/QLX Orvik Model-temp", else the platform temporary folder.
  static QString createTempPath();

  // The "temppath" of group "OrvikBasicUtil" in <default>/config/config.ini
  // (the drive choice, run on every call, is its default; the value read is
  // written back), created when missing. The platform temporary folder when
  // the stored folder cannot be had or fails the write probe; the stored
  // value stays then.
  static QString getDefaultTempPath();

  // <temp>/configdatadecodetemp/<stamp>, native separators, each level
  // created when missing. Empty for an unsafe stamp or a level that cannot be
  // created.
  static QString getConfigDataDecodePath();

  // <temp>/qlxprojectdata/<stamp>/project.Qlxm, native separators; the two
  // folders are created, the file is not. Empty as above.
  static QString getDefaultProjectTempDataPath();

  // Removes the decode folder of the project with its contents.
  static void cleanConfigDataDecodePath();
  // Removes the project's data file and data folder, then its decode folder.
  static void clearDefaultProjectTempData();
  // Removes the data and decode folders of every project.
  static void clearHistoryProjectTempData();

  // Appends the absolute path of every file below `dir` (no hidden entries),
  // depth first in the folder's sort order (by name, ignoring case, unless
  // the caller changed it). Links to folders are not descended into, so a
  // link loop ends.
  static void getAllFiles(const QDir& dir, QStringList& files);

  // The absolute path of the container beside a cloud file: for scan.las,
  // scan.info.qldata (preferred) or scan.qldata, names compared ignoring
  // case. Empty when there is none.
  static QString getConfigPathFromCloudPath(QString cloudPath);

  // True when the folder exists, reports itself writable and takes a probe
  // file. The probe is a new file of its own ("QLPointCloudUtiltest.txt", or
  // a unique variant when that name is taken); only that file is removed.
  static bool getPathWriteable(QString path);

  // Gives the button a theme icon: the normal, active and disabled pictures
  // are <theme>qssimage/<name>.png. A null button is left alone.
  static void setActionIcon(QToolButton* button, const QString& normal, const QString& active,
                            const QString& disabled);

  // A grey border when valid, a red one otherwise (the whole style sheet is
  // replaced). A null edit is left alone.
  static void setLineEditStyle(QLineEdit* edit, bool valid);
};
