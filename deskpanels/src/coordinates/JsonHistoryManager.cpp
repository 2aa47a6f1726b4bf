/*
 * Keeps named JSON parameter objects in a list, newest first, and persists them as one JSON object
 * whose members are the entry names. The process-wide instance is created and loaded on first use
 * and sits in a static unique_ptr whose deleter saves it at process end. Changes stay in memory
 * until then unless save() is called. The two detail functions swap or drop that instance and
 * switch the saving off while they do so.
 */
#include "deskpanels/JsonHistoryManager.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <QtCore/QSaveFile>

#include <spdlog/spdlog.h>

#include <memory>

#include "coordinates/JsonHistoryTesting.h"
#include "deskutils/ICore.h"

namespace KT::Widgets {

namespace {

QString defaultHistoryFile() {
  return QDir(KT::Core::ICore::getDefaultPath()).filePath(QStringLiteral("config/CoordinateConversionHistory.json"));
}

// Saves the history when it is freed at process end; the test seam frees
// replaced instances without saving.
struct HistoryDeleter {
  bool saveOnDelete = true;
  // Runs whenever the holder lets an instance go, so a plain reset() would write the old history
  // to its file.
  void operator()(JsonHistoryManager* history) const {
    if (saveOnDelete) history->save();
    delete history;
  }
};

std::unique_ptr<JsonHistoryManager, HistoryDeleter>& holder() {
  // The logger registry is made first so that it outlives the history,
  // whose save at process end may log.
  static spdlog::logger* const logger = spdlog::default_logger_raw();
  (void)logger;
  static std::unique_ptr<JsonHistoryManager, HistoryDeleter> history;
  return history;
}

}  // namespace

JsonHistoryManager::JsonHistoryManager(QString filePath) : filePath_(std::move(filePath)) {}

JsonHistoryManager& JsonHistoryManager::instance() {
  auto& history = holder();
  if (!history) {
    history.reset(new JsonHistoryManager(defaultHistoryFile()));
    history->load();
  }
  return *history;
}

void detail::resetJsonHistory(const QString& filePath) {
  auto& history = holder();
  // reset() runs the deleter on the old instance, so the flag must be off before it and on again
  // after it; otherwise the new instance would not be saved at process end.
  history.get_deleter().saveOnDelete = false;
  history.reset(new JsonHistoryManager(filePath.isEmpty() ? defaultHistoryFile() : filePath));
  history.get_deleter().saveOnDelete = true;
  history->load();
}

void detail::dropJsonHistory() {
  auto& history = holder();
  history.get_deleter().saveOnDelete = false;
  history.reset();
  history.get_deleter().saveOnDelete = true;
}

int JsonHistoryManager::indexOf(const QString& name) const {
  for (int i = 0; i < entries_.size(); ++i)
    if (entries_.at(i).first == name) return i;
  return -1;
}

QStringList JsonHistoryManager::names() const {
  QStringList list;
  for (const auto& entry : entries_) list.append(entry.first);
  return list;
}

// An empty object is refused because findParameterByName returns one to mean "not found". A known
// name is removed before it is put in front, so names stay unique: adding B to [A, B] gives [B,
// A].
void JsonHistoryManager::addParameter(const QString& name, const QJsonObject& object) {
  if (object.isEmpty()) return;
  const int old = indexOf(name);
  if (old >= 0) entries_.removeAt(old);
  entries_.prepend(qMakePair(name, object));
  while (entries_.size() > kMaxEntries) entries_.removeLast();
}

QJsonObject JsonHistoryManager::findParameterByName(const QString& name) const {
  const int i = indexOf(name);
  if (i < 0) {
    spdlog::warn("Target name not found in history.");
    return QJsonObject();
  }
  return entries_.at(i).second;
}

void JsonHistoryManager::moveParameterToFront(const QString& name) {
  // The lookup doubles as the guard: an absent name logs the warning and ends here, so indexOf
  // below cannot give -1 to move().
  if (findParameterByName(name).isEmpty()) return;
  const int i = indexOf(name);
  entries_.move(i, 0);
}

void JsonHistoryManager::removeParameterByName(const QString& name) {
  const int i = indexOf(name);
  if (i >= 0) entries_.removeAt(i);
}

void JsonHistoryManager::load() {
  // Cleared before the file is opened, so a missing or unreadable file leaves an empty history.
  entries_.clear();
  QFile file(filePath_);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return;
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
  if (error.error != QJsonParseError::NoError) {
    spdlog::warn("Conversion history {} is not JSON ({}); starting with an empty history",
                 filePath_.toStdString(), error.errorString().toStdString());
    return;
  }
  // Keys come in sorted order; each goes to the front.
  const QJsonObject root = document.object();
  // Members a, b, c end up as c, b, a. A root that is not an object reads as empty and adds
  // nothing.
  for (auto it = root.constBegin(); it != root.constEnd(); ++it) entries_.prepend(qMakePair(it.key(), it.value().toObject()));
}

bool JsonHistoryManager::save() const {
  const auto fail = [this](const QString& why) {
    spdlog::error("Conversion history not saved to {}: {}", filePath_.toStdString(), why.toStdString());
    return false;
  };
  const QString folder = QFileInfo(filePath_).absolutePath();
  if (!QDir().mkpath(folder)) return fail(QStringLiteral("cannot create the folder ") + folder);
  QJsonObject root;
  // QJsonObject orders its members by key, so the list order does not reach the file.
  for (const auto& entry : entries_) root.insert(entry.first, entry.second);
  // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure on
  // the way keeps the previous history.
  QSaveFile file(filePath_);
  if (!file.open(QIODevice::WriteOnly)) return fail(file.errorString());
  const QByteArray text = QJsonDocument(root).toJson(QJsonDocument::Indented);
  if (file.write(text) != text.size()) {
    file.cancelWriting();
    return fail(file.errorString());
  }
  if (!file.commit()) return fail(file.errorString());
  return true;
}

}  // namespace KT::Widgets
