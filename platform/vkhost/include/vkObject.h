#pragma once

#include "vkUniqueIDGenerator.h"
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

// The root of every scene object: a name, metadata, an enabled flag, a
// unique ID and a class ID.
class VKHOST_EXPORT vkObject {
 public:
  explicit vkObject(const QString& name = QString());
  // vkUniqueIDGenerator::InvalidUniqueID (0xFFFFFFFF) takes the next ID of the
  // process-wide generator; any other value is kept as the object's ID.
  vkObject(const QString& name, unsigned uniqueID);
  virtual ~vkObject() = default;
  // A copy has the name, enabled flag and metadata of the original and an ID
  // of its own; an assignment keeps the ID of the object assigned to.
  vkObject(const vkObject& other);
  vkObject& operator=(const vkObject& other);

  virtual VK_TYPES::ClassId getClassID() const { return VK_TYPES::OBJECT; }
  bool isA(VK_TYPES::ClassId type) const { return getClassID() == type; }
  bool isKindOf(VK_TYPES::ClassId type) const { return (getClassID() & type) == type; }

  // IDs come from one process-wide counter: 1, 2, ... in creation order.
  unsigned getUniqueID() const { return m_uniqueId; }
  static unsigned lastUniqueID();
  // The process-wide counter of scene objects and drawables; made on first use.
  static vkUniqueIDGenerator::Shared GetUniqueIDGenerator();
  // Makes `generator` the process-wide counter (a plug-in takes the host's, so
  // that the objects of both never share an ID). IDs never repeat: the new
  // counter is first raised to the last ID the current one handed out. Null
  // changes nothing.
  static void SetUniqueIDGenerator(vkUniqueIDGenerator::Shared generator);

  // A disabled object is left out where only enabled ones count (boxes of a
  // tree); it stays in the tree.
  bool isEnabled() const { return m_enabled; }
  void setEnabled(bool state) { m_enabled = state; }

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
  bool m_enabled = true;
  unsigned m_uniqueId;
};
