// The object's own block of an entity file.
#include "vkHObject.h"
#include "vkLog.h"

#include <QDataStream>
#include <QFile>
#include <QMetaType>

#include <cstring>

namespace {

constexpr char kBlockTag[4] = {'V', 'K', 'H', 'O'};
constexpr quint32 kBlockVersion = 1;
// The least an entry of the metadata takes: an empty key (4 bytes), the
// value's type (4) and its null flag (1).
constexpr qint64 kMinMetaDataEntryBytes = 9;

QDataStream::Version streamVersion() { return QDataStream::Qt_5_15; }

// Metadata values the block stores: plain values, text and the geometry,
// colour and vector types. Containers are left out because their counts and
// nesting come from the file unchecked, window-system types (pixmaps, fonts,
// cursors) because reading one needs a running GUI application.
bool isStoredType(int type) {
  switch (type) {
    case QMetaType::UnknownType:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::QChar:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QDate:
    case QMetaType::QTime:
    case QMetaType::QDateTime:
    case QMetaType::QUrl:
    case QMetaType::QUuid:
    case QMetaType::QRect:
    case QMetaType::QRectF:
    case QMetaType::QSize:
    case QMetaType::QSizeF:
    case QMetaType::QLine:
    case QMetaType::QLineF:
    case QMetaType::QPoint:
    case QMetaType::QPointF:
    case QMetaType::QColor:
    case QMetaType::QMatrix4x4:
    case QMetaType::QVector2D:
    case QMetaType::QVector3D:
    case QMetaType::QVector4D:
    case QMetaType::QQuaternion:
      return true;
    default:
      return false;
  }
}

// The type of the value that starts at the device's position (a data-stream
// value begins with its big-endian type ID); -1 when the bytes are missing.
int peekValueType(QIODevice& in) {
  const QByteArray head = in.peek(4);
  if (head.size() != 4)
    return -1;
  const auto* b = reinterpret_cast<const unsigned char*>(head.constData());
  return static_cast<int>((quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]));
}

}  // namespace

bool vkHObject::toFile_MeOnly(QFile& out) const {
  for (auto it = metaData().cbegin(); it != metaData().cend(); ++it) {
    if (!isStoredType(it.value().userType())) {
      vkLog::Error("Entity file: metadata '%s' of '%s' has a type that is not stored (%s)",
                   it.key().toUtf8().constData(), getName().toUtf8().constData(), it.value().typeName());
      return false;
    }
  }
  QDataStream stream(&out);
  stream.setVersion(streamVersion());
  stream.setByteOrder(QDataStream::BigEndian);
  stream.writeRawData(kBlockTag, sizeof kBlockTag);
  stream << kBlockVersion << quint32(getUniqueID()) << getName() << isEnabled() << isVisible();
  stream << quint32(metaData().size());
  for (auto it = metaData().cbegin(); it != metaData().cend(); ++it)
    stream << it.key() << it.value();
  if (stream.status() != QDataStream::Ok || out.error() != QFileDevice::NoError) {
    vkLog::Error("Entity file: cannot write '%s' (%s)", out.fileName().toUtf8().constData(),
                 out.errorString().toUtf8().constData());
    return false;
  }
  return true;
}

bool vkHObject::fromFile_MeOnly(QFile& in, short /*dataVersion*/, int /*flags*/,
                                QMultiMap<unsigned, unsigned>& oldToNewIDMap) {
  QDataStream stream(&in);
  stream.setVersion(streamVersion());
  stream.setByteOrder(QDataStream::BigEndian);
  char tag[sizeof kBlockTag];
  if (stream.readRawData(tag, sizeof tag) != sizeof tag || std::memcmp(tag, kBlockTag, sizeof tag) != 0)
    return false;
  quint32 version = 0;
  quint32 storedID = 0;
  QString name;
  bool enabled = true;
  bool visible = true;
  quint32 count = 0;
  stream >> version;
  if (stream.status() != QDataStream::Ok || version == 0 || version > kBlockVersion)
    return false;
  stream >> storedID >> name >> enabled >> visible >> count;
  if (stream.status() != QDataStream::Ok || qint64(count) * kMinMetaDataEntryBytes > in.bytesAvailable())
    return false;
  QVariantMap meta;
  for (quint32 i = 0; i < count; ++i) {
    QString key;
    stream >> key;
    if (stream.status() != QDataStream::Ok || !isStoredType(peekValueType(in)))
      return false;
    QVariant value;
    stream >> value;
    if (stream.status() != QDataStream::Ok)
      return false;
    meta.insert(key, value);
  }

  setName(name);
  setEnabled(enabled);
  setVisible(visible);
  for (const QString& key : metaData().keys())
    removeMetaData(key);
  for (auto it = meta.cbegin(); it != meta.cend(); ++it)
    setMetaData(it.key(), it.value());
  oldToNewIDMap.insert(storedID, getUniqueID());
  return true;
}
