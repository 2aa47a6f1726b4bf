#pragma once
// The process-wide history of target coordinate systems: their parameter
// objects by name, most recent first, at most 20. It lives in memory and is
// kept in "config/CoordinateConversionHistory.json" below the application's
// default data folder (one JSON object from names to parameter objects).
//
// GUI thread only: no locking. A worker works on a copy taken on the GUI
// thread.
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QPair>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "deskpanels_export.h"

namespace KT::Widgets {

class JsonHistoryManager;
namespace detail {
void resetJsonHistory(const QString& filePath);
void dropJsonHistory();
}  // namespace detail

class DESKPANELS_EXPORT JsonHistoryManager {
 public:
  static constexpr int kMaxEntries = 20;

  // Created and loaded on the first call; saved and freed when the process
  // ends.
  static JsonHistoryManager& instance();

  JsonHistoryManager(const JsonHistoryManager&) = delete;
  JsonHistoryManager& operator=(const JsonHistoryManager&) = delete;

  // Entry names, front (most recent) first.
  QStringList names() const;
  // Ignores an empty object; otherwise removes the first entry of that name,
  // puts the new one at the front and drops the last beyond kMaxEntries.
  void addParameter(const QString& name, const QJsonObject& object);
  // A copy of the first entry's object; an empty object and the log line
  // "Target name not found in history." when there is none.
  QJsonObject findParameterByName(const QString& name) const;
  // Moves the entry to the front unless it is absent (logged as by
  // findParameterByName) or its object is empty.
  void moveParameterToFront(const QString& name);
  // Removes the first entry of that name; nothing when there is none.
  void removeParameterByName(const QString& name);

  // Replaces the list with the file's members, so that it runs in
  // descending key order; a missing or unreadable file or one that is not a
  // JSON object gives an empty history.
  void load();
  // Writes every entry as one indented JSON object, creating the "config"
  // folder when needed. The old file is replaced only by a complete new one;
  // false (logged with the path and the reason) when that fails.
  bool save() const;

  QString filePath() const { return filePath_; }

 private:
  explicit JsonHistoryManager(QString filePath);
  int indexOf(const QString& name) const;

  friend void detail::resetJsonHistory(const QString& filePath);
  friend void detail::dropJsonHistory();

  QString filePath_;
  QList<QPair<QString, QJsonObject>> entries_;
};

}  // namespace KT::Widgets
