/*
 * Saves a tree of vkHObject to a file and reads it back. A header of tag, version and flags comes
 * first, then for each object its class ID, its own block from toFile_MeOnly and its child count,
 * followed by its children. Save writes this recursively into a temporary file that takes the
 * target's name once complete. Load reads the same order with an explicit stack and hands the
 * caller a root that owns the whole tree. Both consult a mutex-guarded table of factories: Save
 * refuses a class without one, and Load makes its objects through it.
 */
#include "vkEntityFile.h"

#include "vkLog.h"
#include "vkPointCloud.h"

#include <QByteArray>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

namespace {

constexpr char kFileTag[4] = {'V', 'K', 'E', 'F'};
// The least one stored object takes: its class ID (8 bytes), the smallest
// own block (tag, version, ID, null name, two flags, metadata count: 22) and
// its child count (4).
constexpr qint64 kMinEntityBytes = 8 + 22 + 4;

std::mutex& factoryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Filled on first use, so RegisterClass also works during static initialization. The reference is
// unguarded: callers must hold factoryMutex() for as long as they use it.
std::map<VK_TYPES::ClassId, vkEntityFile::Factory>& factories() {
  static std::map<VK_TYPES::ClassId, vkEntityFile::Factory> table = {
      {VK_TYPES::HIERARCHY_OBJECT, [] { return new vkHObject(); }},
      {VK_TYPES::POINT_CLOUD, [] { return new vkPointCloud(); }},
  };
  return table;
}

// Returns a copy, empty for an unknown class, so the factory itself runs after the lock is
// released and may call RegisterClass.
vkEntityFile::Factory factoryOf(VK_TYPES::ClassId classID) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  const auto it = factories().find(classID);
  return it == factories().end() ? vkEntityFile::Factory() : it->second;
}

// Save and Load must agree on these settings whatever the Qt release or machine; another byte
// order would misread files already written.
void configure(QDataStream& stream) {
  stream.setVersion(QDataStream::Qt_5_15);
  stream.setByteOrder(QDataStream::BigEndian);
}

std::filesystem::path fsPath(const QString& path) { return std::filesystem::u8path(path.toUtf8().toStdString()); }

QByteArray utf8(const QString& text) { return text.toUtf8(); }

bool saveError(const QString& path, const QString& reason) {
  vkLog::Error("Entity file '%s' not saved: %s", utf8(path).constData(), utf8(reason).constData());
  return false;
}

vkHObject* loadError(const QString& path, const QString& reason) {
  vkLog::Error("Entity file '%s' not loaded: %s", utf8(path).constData(), utf8(reason).constData());
  return nullptr;
}

QString hexID(VK_TYPES::ClassId id) { return QStringLiteral("0x") + QString::number(id, 16); }

// Writes an object and, after it, its owned children depth first.
bool writeTree(QFile& file, const vkHObject& object, int depth, QString& reason) {
  if (depth > vkEntityFile::kMaxDepth) {
    reason = QStringLiteral("the tree is nested deeper than %1 levels").arg(vkEntityFile::kMaxDepth);
    return false;
  }
  const VK_TYPES::ClassId classID = object.getClassID();
  if (!factoryOf(classID)) {
    reason = QStringLiteral("no factory is registered for class %1 ('%2')").arg(hexID(classID), object.getName());
    return false;
  }
  // Children that are merely linked are left out, and the count written below is the size of this
  // list. With three children, one of them a link, the file says 2 and two subtrees follow.
  std::vector<const vkHObject*> owned;
  for (unsigned i = 0; i < object.getChildrenNumber(); ++i)
    if (object.isOwnedChild(object.getChild(i)))
      owned.push_back(object.getChild(i));
  {
    // QDataStream keeps no write buffer of its own, so this stream, the one inside toFile_MeOnly
    // and the next one append to the file in call order.
    QDataStream stream(&file);
    configure(stream);
    stream << quint64(classID);
  }
  if (!object.toFile_MeOnly(file)) {
    reason = QStringLiteral("the block of '%1' was not written").arg(object.getName());
    return false;
  }
  {
    QDataStream stream(&file);
    configure(stream);
    stream << quint32(owned.size());
  }
  for (const vkHObject* child : owned)
    if (!writeTree(file, *child, depth + 1, reason))
      return false;
  return true;
}

}  // namespace

void vkEntityFile::RegisterClass(VK_TYPES::ClassId classID, Factory factory) {
  std::lock_guard<std::mutex> lock(factoryMutex());
  factories()[classID] = std::move(factory);
}

bool vkEntityFile::Save(const QString& path, const vkHObject* root) {
  if (!root)
    return saveError(path, QStringLiteral("no object to save"));
  // Created beside the target so that the rename stays within one file system. Until then a file
  // already at the path is untouched, and each early return lets the destructor delete the
  // temporary one.
  QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
  if (!file.open())
    return saveError(path, QStringLiteral("cannot create a temporary file beside it (%1)").arg(file.errorString()));
  {
    QDataStream stream(&file);
    configure(stream);
    stream.writeRawData(kFileTag, sizeof kFileTag);
    stream << kCurrentVersion << quint32(0);
  }
  QString reason;
  if (!writeTree(file, *root, 1, reason))
    return saveError(path, reason);
  // writeTree does not check its own writes of class IDs and counts; their failures show up here,
  // after the flush has pushed out buffered bytes and before the target is replaced.
  if (!file.flush() || file.error() != QFileDevice::NoError)
    return saveError(path, QStringLiteral("write failed (%1)").arg(file.errorString()));
  const QString temporary = file.fileName();
  file.close();
  // Renamed by the file system, which replaces an existing file in one step
  // (QFile::rename refuses to overwrite one).
  std::error_code ec;
  std::filesystem::rename(fsPath(temporary), fsPath(path), ec);
  if (ec)
    return saveError(path, QStringLiteral("cannot rename the temporary file (%1)").arg(QString::fromStdString(ec.message())));
  // The file now belongs to the caller under its new name, so the destructor must no longer try to
  // remove it.
  file.setAutoRemove(false);
  return true;
}

vkHObject* vkEntityFile::Load(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return loadError(path, QStringLiteral("cannot open it (%1)").arg(file.errorString()));
  QDataStream stream(&file);
  configure(stream);
  char tag[sizeof kFileTag];
  quint32 version = 0;
  quint32 flags = 0;
  if (stream.readRawData(tag, sizeof tag) != sizeof tag || std::memcmp(tag, kFileTag, sizeof tag) != 0)
    return loadError(path, QStringLiteral("not an entity file"));
  // A stream keeps its first error, so one status check covers both reads.
  stream >> version >> flags;
  if (stream.status() != QDataStream::Ok)
    return loadError(path, QStringLiteral("the file is cut short"));
  if (version == 0 || version > kCurrentVersion)
    return loadError(path, QStringLiteral("file version %1 is not read here (%2 and older are)").arg(version).arg(kCurrentVersion));

  QMultiMap<unsigned, unsigned> oldToNew;
  QString reason;
  // One object with its child count; null with the reason on failure.
  auto readEntity = [&](quint32& children) -> std::unique_ptr<vkHObject> {
    quint64 classID = 0;
    stream >> classID;
    if (stream.status() != QDataStream::Ok) {
      reason = QStringLiteral("the file is cut short");
      return nullptr;
    }
    const Factory factory = factoryOf(classID);
    if (!factory) {
      reason = QStringLiteral("unknown class %1").arg(hexID(classID));
      return nullptr;
    }
    std::unique_ptr<vkHObject> object(factory());
    if (!object) {
      reason = QStringLiteral("the factory of class %1 made nothing").arg(hexID(classID));
      return nullptr;
    }
    // The block is read through the file, not through this stream. That works because QDataStream
    // reads no further than it is asked, which leaves the file position right for the child count
    // below.
    if (!object->fromFile_MeOnly(file, static_cast<short>(version), static_cast<int>(flags), oldToNew)) {
      reason = QStringLiteral("the block of an object of class %1 is cut short or corrupted").arg(hexID(classID));
      return nullptr;
    }
    stream >> children;
    if (stream.status() != QDataStream::Ok) {
      reason = QStringLiteral("the file is cut short");
      return nullptr;
    }
    // Rejects a corrupted count before any child is read. With 100 bytes left, 2 children (68
    // bytes) pass and 3 (102 bytes) do not.
    if (qint64(children) * kMinEntityBytes > file.bytesAvailable()) {
      reason = QStringLiteral("a child count of %1 is beyond the %2 bytes left").arg(children).arg(file.bytesAvailable());
      return nullptr;
    }
    return object;
  };

  struct Level {
    vkHObject* object;
    quint32 childrenLeft;
  };
  quint32 rootChildren = 0;
  std::unique_ptr<vkHObject> root = readEntity(rootChildren);
  if (!root)
    return loadError(path, reason);
  // Depth first without recursion: the stack holds the open objects.
  std::vector<Level> open{{root.get(), rootChildren}};
  while (!open.empty()) {
    Level& top = open.back();
    if (top.childrenLeft == 0) {
      open.pop_back();
      continue;
    }
    // Counted down before the push below, which may move the stack's storage and leave top
    // dangling.
    --top.childrenLeft;
    // The stack size is the depth of the parent, so the child would sit one level deeper. This is
    // the same limit that writeTree applies with the root at depth 1.
    if (static_cast<int>(open.size()) >= kMaxDepth)
      return loadError(path, QStringLiteral("objects are nested deeper than %1 levels").arg(kMaxDepth));
    quint32 children = 0;
    std::unique_ptr<vkHObject> child = readEntity(children);
    if (!child)
      return loadError(path, reason);
    // The child is added as owned, and released from the unique_ptr only once the parent has taken
    // it. From then on root owns it, so a later error return frees everything read so far.
    if (!top.object->addChild(child.get(), vkHObject::DP_PARENT_OF_OTHER))
      return loadError(path, QStringLiteral("an object cannot take its child"));
    vkHObject* added = child.release();
    open.push_back({added, children});
  }
  if (!file.atEnd())
    return loadError(path, QStringLiteral("%1 bytes follow the last object").arg(file.bytesAvailable()));
  return root.release();
}
