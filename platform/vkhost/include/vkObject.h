#pragma once

#include "vkhost_export.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>

// Class IDs of the scene objects. A kind is a set of bits: an object is of a
// kind when its class ID holds every bit of the kind's ID.
namespace VK_TYPES {
using ClassId = std::uint64_t;
constexpr ClassId OBJECT = 0x000;
constexpr ClassId HIERARCHY_OBJECT = 0x001;
constexpr ClassId POINT_CLOUD = 0x101;  // 257
constexpr ClassId MESH = 0x201;         // 513
}  // namespace VK_TYPES

// The root of every scene object: a name, metadata, a unique ID and a class ID.
class VKHOST_EXPORT vkObject {
 public:
  explicit vkObject(const QString& name = QString());
  virtual ~vkObject() = default;
  vkObject(const vkObject&) = delete;
  vkObject& operator=(const vkObject&) = delete;

  virtual VK_TYPES::ClassId getClassID() const { return VK_TYPES::OBJECT; }
  bool isA(VK_TYPES::ClassId type) const { return getClassID() == type; }
  bool isKindOf(VK_TYPES::ClassId type) const { return (getClassID() & type) == type; }

  // IDs come from one process-wide counter: 1, 2, ... in creation order.
  unsigned getUniqueID() const { return m_uniqueId; }
  static unsigned lastUniqueID();

  const QString& getName() const { return m_name; }
  void setName(const QString& name) { m_name = name; }

  QVariant getMetaData(const QString& key) const { return m_metaData.value(key); }
  void setMetaData(const QString& key, const QVariant& value) { m_metaData.insert(key, value); }
  bool hasMetaData(const QString& key) const { return m_metaData.contains(key); }
  bool removeMetaData(const QString& key) { return m_metaData.remove(key) > 0; }
  const QVariantMap& metaData() const { return m_metaData; }

 private:
  QString m_name;
  QVariantMap m_metaData;
  unsigned m_uniqueId;
};
