#pragma once

#include "vkHObject.h"
#include "vkhost_export.h"

#include <QString>

#include <functional>

// The host's entity files: a tree of scene objects stored one object after
// the other. The file starts with the tag "VKEF", the file version and the
// flags (big-endian 32-bit words); then, depth first from the root, each
// object's class ID (64 bits), its own block (vkHObject::toFile_MeOnly and
// the data its kind appends) and the number of its children that follow.
// Only the children an object owns are stored (a linked child belongs to its
// owner's file). Clouds store no points.
class VKHOST_EXPORT vkEntityFile {
 public:
  using Factory = std::function<vkHObject*()>;
  static constexpr quint32 kCurrentVersion = 1;
  // Deeper trees are refused by both sides, so that a file that was written
  // always loads and a crafted one cannot exhaust the stack.
  static constexpr int kMaxDepth = 256;

  // Writes the tree under a temporary name beside `path`, then renames it
  // over `path`: a failed save leaves an existing file as it was. False, with
  // the path and the reason in the log, for a null root, a class that no
  // factory makes, a tree deeper than kMaxDepth or a failed write.
  static bool Save(const QString& path, const vkHObject* root);
  // The tree of the file, owned by the caller; null with vkLog::Error naming
  // the path and the reason (not an entity file, a newer version, an unknown
  // class, a block that does not read, a child count beyond the bytes left,
  // a file cut short, data after the last object).
  static vkHObject* Load(const QString& path);
  // Makes the objects of a class ID when a file is loaded (a later
  // registration of the same ID replaces the earlier one). Nodes
  // (VK_TYPES::HIERARCHY_OBJECT) and clouds (VK_TYPES::POINT_CLOUD) are
  // registered from the start.
  static void RegisterClass(VK_TYPES::ClassId classID, Factory factory);
};
